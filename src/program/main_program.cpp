#include "program/main_program.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include "configuration/configuration.hpp"
#include "core/clock.hpp"
#include "core/command_line.hpp"
#include "core/error_stop.hpp"
#include "core/fixed_string.hpp"
#include "core/format_write.hpp"
#include "core/modules/variables.hpp"
#include "core/screen.hpp"
#include "core/stem_lock.hpp"
#include "core/stop_signal.hpp"
#include "core/variables_routines.hpp"
#include "input/input.hpp"
#include "likelihood/likelihood.hpp"
#include "model/model.hpp"
#include "pairwise/pairwise.hpp"
#include "program/merge_file.hpp"
#include "program/prepare_analysis.hpp"
#include "program/run_archive.hpp"
#include "results/results.hpp"
#include "search/search.hpp"

namespace kinrad {

void initializethreads() {
  variables.threadid = 0;
  variables.numthreads = 1;
  for (auto& line : variables.errmsg) line = "";
  variables.fname.clear();
}

void run_loop(int4 round0, int4& firstq, const RunLoopCalls& calls) {
  real8 roundlogl[6] = {0, 0, 0, 0, 0, 0};  // indexed by round 1..5
  for (variables.krun = 1; variables.krun <= variables.numrun; ++variables.krun) {
    calls.anneal(firstq, round0);
    roundlogl[round0] = variables.btloglikelihood;
    for (int4 r = round0 + 1;; ++r) {
      if (firstq == -1) return;
      firstq = 0;
      if (r > 5) break;
      calls.anneal(firstq, r);
      roundlogl[r] = variables.btloglikelihood;
      const real8 a = roundlogl[r];
      const real8 b = roundlogl[r - 1];
      // Two zero values give a NaN, which fails the test: the rounds go on.
      if (std::fabs(a - b) / (std::fabs(a) + std::fabs(b)) < 0.01) {
        firstq = -1;
        return;
      }
    }
    if (variables.numrun > 1 && variables.threadid == 0) calls.savearchive(variables.krun);
  }
}

namespace {

bool state_checkpoint_present() {
  std::error_code ec;
  return std::filesystem::exists(std::string(trim(variables.midfilename(1).view())), ec);
}

}  // namespace

void run_phase(std::string_view name, const std::function<void()>& phase) {
  try {
    phase();
  } catch (const std::bad_alloc&) {
    stoponerror(0, name);
  }
}

// The phase a stop by signal names, and a poll of the signal between phases.
void enter_phase(std::string_view routine) {
  stop_signal.routine = routine;
  stop_if_signalled();
}

void run_sequence() {
  initializethreads();
  getcommands();
  if (variables.showversion == 1 && variables.displayq == 1) displayversion();
  const int4 threads = variables.numworkthreads;
  screen_write("(A)",
               "Running on " + itoc(threads) + (threads == 1 ? " thread..." : " threads..."));
  prepare_analysis();

  // The pairwise step writes its marker file when it completes; with a whole marker present it
  // is skipped whatever the restart option says. A marker that cannot be read whole (cut
  // short, overwritten) counts as missing: the step runs again and rewrites it.
  enter_phase("PairRelation");
  if (!pairwise_marker_whole()) pairrelation();
  if (variables.smplsize > 49) setcluster();
  enter_phase("ANNEAL");

  int4 round0 = 5;
  bool roundsended = false;
  int4 loopend = 0;
  if (variables.updateallelefre == 2) {
    int4 status = 0;
    int4 storedround = 0;
    // Only the stored round: the frequencies in force are those every table was built from.
    readmidresult4(status, storedround, false);
    if (status != 0) {
      round0 = 1;
    } else if (rounds_finished(loopend) && state_checkpoint_present()) {
      // The round loop had ended: the result step again, from the last round's checkpoint.
      roundsended = true;
    } else {
      // A round above 5 without the mark: the loop was stopped after some run's last round,
      // so the run in the state checkpoint goes on in the last round.
      round0 = std::min(storedround, 5);
    }
  }

  if (variables.locus2.allocated() && variables.locus2(0) > 2 * variables.numthreads) setgtype2();

  int4 firstq = 1;
  variables.krun = 1;
  variables.bestlogl = -1e300;
  if (roundsended) {
    anneal(firstq, kRoundsEnded);
    firstq = loopend;
  } else {
    run_loop(round0, firstq,
             RunLoopCalls{[](int4& fq, int4 round) { anneal(fq, round); },
                          [](int4 krun) { savearchive(krun); }});
    // Before the result step, so that a stop inside it is repaired by the same command. A loop
    // cut short on request (RCS:1) is not finished: without the option the search goes on.
    if (variables.updateallelefre == 2 && variables.runcutshortq != 1) mark_rounds_finished(firstq);
  }

  enter_phase("Output");
  selectrun(firstq);
  output();
  if (variables.numthreads > 1) mergefile(0, 3);
  enter_phase("SibNe");
  if (variables.threadid == 0) sibne();
  // A signal after the last poll of the estimate still ends the analysis as a stop.
  stop_if_signalled();
  // A failure message of an earlier analysis of this stem no longer describes its files.
  if (variables.threadid == 0) remove_stale_error_file(variables.fname, stem_lock.since);
  screen_write("(/2A)", "Output to file : ", variables.fname);
}

int kinrad2p_main(int argc, const char* const* argv) {
#ifdef SIGXFSZ
  // A file-size limit makes the write fail, which the writers report, instead of killing the
  // process without a word and leaving its temporary files.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // A screen that went away (the reader of a pipe quit, as `head` or a pager does) is no reason
  // to lose the analysis: the write fails instead of killing the process, the failed stream
  // takes no further screen output, and the results are written to their files as usual.
  std::signal(SIGPIPE, SIG_IGN);
  install_stop_signals();
  set_command_line(argc, argv);
  int status = 0;
  try {
    run_sequence();
  } catch (const ProgramStop& stop) {
    // The pause lets a reader of a closing window see an error; a stop the user asked for
    // needs none, and an MPI launcher ends the processes of a stopped job about a second after
    // it passes the signal on, so the lock must be released before then.
    status = report_program_stop(stop, stop_signal.signo != 0 ? 0 : 2);
  } catch (const std::bad_alloc&) {
    // An allocation outside the phases that name themselves.
    status = report_program_stop(ProgramStop(ProgramStop::Kind::error, 0, "Kinrad2p"));
  }
  release_output_stem();
  std::cout.flush();
  // Stopped by SIGINT, SIGTERM or SIGHUP: the stop is reported and the lock released; the
  // process now ends by that signal.
  end_by_stop_signal();
  return status;
}

}  // namespace kinrad
