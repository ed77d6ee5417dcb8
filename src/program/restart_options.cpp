// Whether the checkpoints under the stem belong to the search this analysis asks for. The data
// copy has already settled that the data are the same; here the options the checkpoints
// recorded are compared with those in force. A checkpoint of other options (or one that
// recorded none) would hand back the earlier search's results as this one's, so it is deleted
// and the search starts afresh, with a line on the screen and in the error-message file naming
// what changed. With RST:0 the checkpoints go as well: every checkpoint, including the
// allele-frequency ones that data preparation reads, would otherwise steer the new search.
#include "program/restart_options.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "configuration/configuration.hpp"
#include "core/fixed_string.hpp"
#include "core/modules/run_memos.hpp"
#include "core/modules/variables.hpp"
#include "core/screen.hpp"
#include "core/text_utils.hpp"
#include "results/results.hpp"

namespace kinrad {

namespace {

std::string checkpoint_name(int4 k) {
  return std::string(trim(variables.midfilename(k).view()));
}

bool present(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::exists(name, ec);
}

// The search's checkpoints (state, archive, frequencies, scores), the per-run archive copies,
// and the result files they gave; with `marker` also the pairwise step's marker and results,
// which the step then writes again.
void delete_search_files(bool marker) {
  const auto& v = variables;
  for (int4 k = 1; k <= (marker ? 5 : 4); ++k) opendeletefile(checkpoint_name(k));
  const std::string archive = checkpoint_name(2);
  // Run copies are numbered from 1 without gaps.
  for (int4 run = 1; !archive.empty(); ++run) {
    const std::string name = archive + ".Run" + std::to_string(run);
    if (!present(name)) break;
    opendeletefile(name);
  }
  remove_result_files();
  if (!marker) return;
  for (const char* suffix : {".BestClone", ".PairwiseFullSibDyad", ".PairwiseHalfSibDyad",
                             ".PairwiseCloneDyad", ".PairwisePaternity", ".PairwiseMaternity"})
    opendeletefile(v.fname + suffix);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string r;
  for (const std::string& p : parts) r += (r.empty() ? "" : "; ") + p;
  return r;
}

}  // namespace

void check_search_options() {
  const auto& v = variables;
  if (v.threadid != 0) return;
  // The files a restore takes the search from: the state, and with rounds the frequencies.
  std::vector<std::string> kept;
  for (int4 k : {1, 3})
    if (present(checkpoint_name(k))) kept.push_back(checkpoint_name(k));
  if (kept.empty()) return;

  const std::string current = search_options_record();
  std::vector<std::string> changes;
  bool unrecorded = false;
  bool marker = false;
  for (const std::string& file : kept) {
    const std::string stored = stored_options_record(file);
    if (stored.empty()) unrecorded = true;
    if (options_shape_pairwise_step(stored, current)) marker = true;
    for (const std::string& c : changed_search_options(stored, current))
      if (std::find(changes.begin(), changes.end(), c) == changes.end()) changes.push_back(c);
  }

  if (v.restart != 1) {
    delete_search_files(marker);
    screen_write("(A)", "Starting the analysis of " + v.fname +
                            " afresh (RST:0): the checkpoints of its earlier search are deleted.");
    return;
  }
  if (!unrecorded && changes.empty()) return;
  delete_search_files(marker);
  if (unrecorded)
    run_memos.warnings.push_back(
        "The checkpoints of " + v.fname +
        " do not record the options of their search (an earlier version wrote them): the "
        "search starts afresh and they are deleted.");
  else
    run_memos.warnings.push_back("The options differ from those of the search whose checkpoints " +
                                 v.fname + " holds (" + joined(changes) +
                                 "): the search starts afresh and those checkpoints are deleted.");
}

}  // namespace kinrad
