// Whole analyses in-process with the search running ahead of its full-likelihood verdicts at
// depths 1, 3 and 8: every file an analysis writes must be the file of the plain search (depth
// 0), byte for byte but for the clock fields, while the speculating search did go back to the
// iteration of verdicts that passed (a count of returns above zero), so that the comparison is
// not passed by a search that never hid anything. The rows are small simulated projects of
// both full-likelihood methods with one and two sexes, candidates, in-run allele-frequency
// updates, dominant loci and a haplodiploid species.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/command_line.hpp"
#include "core/modules/search_seams.hpp"
#include "program/main_program.hpp"
#include "support/module_reset.hpp"
#include "support/pauses.hpp"
#include "support/run_stage.hpp"
#include "support/simulated_rows.hpp"
#include "support/temp_dir.hpp"

namespace kinrad::test {
namespace {

using namespace testing_support;

// The analysis of a project with the search ahead of its verdicts by `depth` iterations: the
// files it wrote, and what the speculation did in `tally`.
std::map<std::string, std::string> analysis(const SimulatedRow& r, const std::string& text,
                                            int depth, SpeculationTally& tally) {
  RecordedPauses pauses;
  TempWorkDir dir(std::string("speculation_") + r.name + "_" + std::to_string(depth));
  write_text("kinrad2.dat", text);
  reset_all_modules();
  search_seams.speculation_depth = depth;
  set_command_line({"RND:4321", "THR:1", "VER:0"});
  const StageOutcome o = run_stage([] { run_sequence(); });
  EXPECT_FALSE(o.stopped) << o.errorfile;
  tally = search_seams.speculation_tally;
  std::map<std::string, std::string> files = results_of(dir.path());
  reset_all_modules();
  return files;
}

class SpeculationSlow : public ::testing::TestWithParam<SimulatedRow> {};

TEST_P(SpeculationSlow, EveryResultFileIsTheFileOfThePlainSearch) {
  const SimulatedRow& r = GetParam();
  const std::string text = project(r);
  SpeculationTally tally;
  const std::map<std::string, std::string> plain = analysis(r, text, 0, tally);
  ASSERT_TRUE(plain.count("myout.BestConfig")) << "the analysis did not write its results";
  EXPECT_EQ(tally.hidden, 0) << "the plain search hid a verdict";
  for (const int depth : {1, 3, 8}) {
    SCOPED_TRACE(depth);
    const std::map<std::string, std::string> ahead = analysis(r, text, depth, tally);
    EXPECT_GT(tally.hidden, 0);
    EXPECT_GT(tally.revealed_passed, 0) << "the search never went back";
    EXPECT_EQ(tally.reruns, tally.revealed_passed);
    // A return drops the later hidden verdicts unrevealed; the end of the call leaves none.
    EXPECT_GE(tally.hidden, tally.revealed_refused + tally.revealed_passed);
    EXPECT_EQ(tally.found[static_cast<std::size_t>(SyncKind::end)], 0);
    // At depth 1 a verdict is due at the very next iteration: no sync point finds two.
    if (depth == 1) {
      for (int k = 1; k < kSyncKinds; ++k)
        EXPECT_LE(tally.found[static_cast<std::size_t>(k)],
                  tally.syncs[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(ahead.size(), plain.size());
    for (const auto& [name, content] : plain) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(ahead.count(name)) << "not written";
      EXPECT_TRUE(ahead.at(name) == content) << "differs from the plain search";
    }
  }
}

// name, method, precision, sexes, inbreeding, haplodiploid, candidates, update, dominant,
// alleles, loci, offspring
const SimulatedRow kRows[] = {
    {"full_likelihood", 1, 1},
    {"full_likelihood_candidates_updates", 1, 3, 2, 0, 0, 4, 1},
    {"full_likelihood_one_sex_selfing_candidates", 1, 2, 1, 1, 0, 4, 0, 0, 6, 6, 16},
    {"full_likelihood_dominant", 1, 1, 2, 0, 0, 4, 0, 2},
    {"guided_candidates_updates", 2, 1, 2, 0, 0, 4, 1},
    {"guided_haplodiploid_candidates", 2, 2, 2, 0, 1, 4, 0},
    {"guided_one_sex", 2, 3, 1, 0, 0, 0, 1, 0, 6, 6, 16},
};

INSTANTIATE_TEST_SUITE_P(Rows, SpeculationSlow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SimulatedRow>& i) {
                           return i.param.name;
                         });

}  // namespace
}  // namespace kinrad::test
