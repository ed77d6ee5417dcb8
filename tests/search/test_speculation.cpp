// The search ahead of its full-likelihood verdicts on the small project (20 offspring, 3 loci,
// full likelihood, 2 runs of the shortest length), in-process: at depth 3 every file the
// analysis writes is the file of the plain search (depth 0; clock fields masked), the search
// hid verdicts and went back to the iterations of those that passed, and each sync point that
// found hidden verdicts is one the plain search reaches (the counts add up). The simulated
// projects of both methods run in the slow suite.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <numeric>
#include <string>

#include "core/command_line.hpp"
#include "core/modules/search_seams.hpp"
#include "program/main_program.hpp"
#include "search/search_internal.hpp"
#include "search/speculation_internal.hpp"
#include "support/module_reset.hpp"
#include "support/pauses.hpp"
#include "support/project_file.hpp"
#include "support/result_files.hpp"
#include "support/run_stage.hpp"
#include "support/temp_dir.hpp"

namespace kinrad::test {
namespace {

using namespace testing_support;

std::map<std::string, std::string> analysis(int depth, SpeculationTally& tally) {
  RecordedPauses pauses;
  TempWorkDir dir("speculation_" + std::to_string(depth));
  write_text(
      "kinrad2.dat",
      with_shortest_run(read_text(std::string(KINRAD_TESTS_DIR) +
                                  "/e2e/cases/small_project_runs_to_the_end/input/kinrad2.dat")));
  reset_all_modules();
  search_seams.speculation_depth = depth;
  set_command_line({"VER:0", "THR:1"});
  const StageOutcome o = run_stage([] { run_sequence(); });
  EXPECT_FALSE(o.stopped) << o.errorfile;
  tally = search_seams.speculation_tally;
  std::map<std::string, std::string> files = results_of(dir.path());
  reset_all_modules();
  return files;
}

TEST(Speculation, RunsAheadOfItsVerdictsWithThePlainSearchsResults) {
  SpeculationTally tally;
  const std::map<std::string, std::string> plain = analysis(0, tally);
  ASSERT_TRUE(plain.count("myout.BestConfig"));
  EXPECT_EQ(tally.iterations, 0);
  for (const int depth : {3}) {
    SCOPED_TRACE(depth);
    const std::map<std::string, std::string> ahead = analysis(depth, tally);
    EXPECT_GT(tally.hidden, 0);
    EXPECT_GT(tally.revealed_passed, 0) << "the search never went back";
    EXPECT_EQ(tally.reruns, tally.revealed_passed);
    // Each verdict is revealed once, unless a return dropped it first.
    EXPECT_GE(tally.hidden, tally.revealed_refused + tally.revealed_passed);
    // The verdicts found pending are those revealed (a sync stops at the first pass).
    const int8 found = std::accumulate(tally.found.begin(), tally.found.end(), int8{0});
    EXPECT_GE(found, tally.revealed_refused + tally.revealed_passed);
    // Nothing is left hidden at the end of a call.
    EXPECT_EQ(tally.found[static_cast<std::size_t>(SyncKind::end)], 0);
    EXPECT_EQ(ahead.size(), plain.size());
    for (const auto& [name, content] : plain) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(ahead.count(name)) << "not written";
      EXPECT_TRUE(ahead.at(name) == content) << "differs from the plain search";
    }
  }
}

// A verdict counts into the pass rate once: the run again of an iteration whose hidden verdict
// passed (counted when it was read) finds it again and leaves the rate alone; the next
// iteration's verdicts count again.
class SpeculationRate : public ModuleReset {};

TEST_F(SpeculationRate, CountsAPassedVerdictOnce) {
  RunState rs;
  Speculation& sp = rs.spec;
  sp.depth = 4;
  sp.ring.resize(4);
  sp.passes_ahead = 2.0;
  // 341/512: 2 / rate = 1024/341 = 3.003, three ahead, the least distance that hides. Counted
  // twice, the rate would be 341/512 + (171/512)/256 = 87467/131072, 2 / rate = 2.997: two
  // ahead, and the next iteration would not hide.
  const real8 rate = 341.0 / 512.0;
  sp.passrate = rate;
  rs.cp.numiterate = 7;
  sp.rerun = 7;
  ASSERT_FALSE(speculation_head(rs));
  EXPECT_FALSE(sp.hiding) << "the run again hides nothing";
  note_verdict(sp, true);
  EXPECT_EQ(sp.passrate, rate);
  rs.cp.numiterate = 8;
  ASSERT_FALSE(speculation_head(rs));
  EXPECT_TRUE(sp.hiding);
  note_verdict(sp, true);
  EXPECT_EQ(sp.passrate, 87467.0 / 131072.0);
}

// The distance ahead: the passes wanted over the pass rate, truncated, at most 16 and at most the
// ring; a depth the seam sets whatever the rate. Distances worked out by hand.
TEST_F(SpeculationRate, GoesAsFarAheadAsThePassesWantedComeIn) {
  struct Case {
    int4 depth;
    bool adaptive;
    real8 passes, rate;
    int4 distance;
  };
  const Case cases[] = {
      {56, true, 2.0, 0.25, 8},    // 2 / 0.25
      {56, true, 2.0, 0.3, 6},     // 6.67
      {56, true, 2.0, 0.01, 16},   // 200: the farthest
      {8, true, 2.0, 0.01, 8},     // 200: the ring of a team of one
      {8, true, 0.1, 0.04, 2},     // a tenth of a pass: 2.5, short of hiding
      {56, true, 0.1, 0.008, 12},  // 12.5
      {56, false, 2.0, 0.25, 56},  // the seam's depth
  };
  for (const Case& c : cases) {
    Speculation sp;
    sp.depth = c.depth;
    sp.adaptive = c.adaptive;
    sp.passes_ahead = c.passes;
    sp.passrate = c.rate;
    EXPECT_EQ(ahead_limit(sp), c.distance) << c.depth << " " << c.passes << " " << c.rate;
  }
}

}  // namespace
}  // namespace kinrad::test
