// One annealing call: the set-up (run_setup.cpp: a restore from the checkpoints or a fresh start
// with the initial configuration, its score, the best copy and the first archive entry, the
// schedule), the temperature loop and the wrap-up with the final checkpoint.
//
// Only the first call of an analysis may restore. A restore keeps the restored configuration,
// scores, best copy and counters; it recomputes only what follows from them (unassigned
// candidates, cluster tables, the parent-offspring lists). A restored run that had already
// ended returns at once, so that the analysis goes on with its next run as it would have.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>

#include "configuration/configuration.hpp"
#include "core/clock.hpp"
#include "core/error_stop.hpp"
#include "core/format_write.hpp"
#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/search_work.hpp"
#include "core/screen.hpp"
#include "core/variables_routines.hpp"
#include "model/model.hpp"
#include "search/move_verdict_internal.hpp"
#include "search/search.hpp"
#include "search/search_internal.hpp"
#include "search/update_internal.hpp"

namespace kinrad {

namespace {

// The checkpoint of a run that has ended: a restart that restores it goes on with the next
// run instead of searching further in this one.
void final_checkpoint(RunState& rs) {
  checkpoint(rs, kRunEnd);
}

// A restored checkpoint written when its run had ended: the run's best configuration, archive,
// scores and search stream are those the run left, and nothing of it is left to search.
// Allele-frequency rounds are resumed this way only once the round loop has ended; before, a
// restart begins every run at the stored round.
bool restored_run_ended(const RunState& rs, bool fresh) {
  return !fresh && rs.cp.resumepoint == kRunEnd &&
         (variables.updateallelefre != 2 || rs.iround >= kRoundsEnded);
}

void wrap_up(RunState& rs, int4 iround) {
  auto& v = variables;
  if (v.displayq == 1) fwrite(std::cout, "(A)", "");
  update_at_round_end(rs, iround);
  final_checkpoint(rs);
  if (rs.splitside > 0) resetknownsib(rs.splitside);
  if (v.threadid == 0 && rs.crshown.numfs != -1) writemidresult(rs);
  v.timespent(1) += v.timespent(2);
}

}  // namespace

void anneal(int4& firstq, int4 iround) {
  auto& v = variables;
  RunState rs;
  prepare_call(rs, iround);
  bool fresh = true;
  if (firstq == 1 && v.restart == 1) {
    bool cutshort = false;
    fresh = !restore(rs, firstq, cutshort);
    if (cutshort) return;
  }
  if (fresh) fresh_start(rs, firstq);
  score_start(rs, fresh);
  if (restored_run_ended(rs, fresh)) return;
  // A round of allele frequencies whose call had ended goes on inside its last temperature.
  if (!fresh && rs.cp.resumepoint == kRunEnd) rs.cp.resumepoint = kInsideTemperature;

  if (configuration_fixed()) {
    {
      WindowSave keep;
      v.indivlocprt = v.btindivloc.view();
      thread_cluster->inferparentprt = v.btinferparent.view();
      v.loglikelihoodprt = &v.btloglikelihood;
      archiveconfigadd(1, v.crnumfamily(3));
    }
    rs.cp.archivechanged = 1;
    final_checkpoint(rs);
    return;
  }
  if (fresh) startparavalues(rs);
  if (v.krun == 1 && v.threadid == 0 && !std::filesystem::exists(progress_log_name()))
    write_progress_log_header();
  finish_setup(rs, iround, fresh);

  if (!temperature_loop(rs, iround)) {
    // The guard: no valid move from the initial configuration. The temporary sibship marks of
    // a refused move go, as at the end of every run.
    final_checkpoint(rs);
    if (rs.splitside > 0) resetknownsib(rs.splitside);
    return;
  }
  wrap_up(rs, iround);
}

}  // namespace kinrad
