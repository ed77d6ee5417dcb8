// An analysis of three runs killed (SIGKILL, no chance to clean up) at a point of any phase and
// then started again with the same command ends as the uninterrupted analysis of the same data
// and seed: the same ".BestConfig" and ".ConfigArchive", and every run copy headed by the same
// best score, so that each run took the path it took without the kill.
//
// The kill points are file events of the uninterrupted analysis (files renamed into place,
// watched with inotify), counted in the order that analysis made them, so that a kill lands at
// the same point of the program every time: the end of the pairwise step; a checkpoint inside
// the first run; the final checkpoint of the first and of the second run (written when the run
// has ended, before its archive copy); the copy of the first run's archive; the first
// checkpoint of the second run (written at the end of its first temperature); a checkpoint of
// the third run; the result step. One chain is killed twice: inside the first run, then again
// right after the restarted analysis copied the second run's archive.
//
// Expected values: the files of the same project analysed once without interruption in another
// fresh folder. The project is the example's first 20 offspring with its candidates, with
// allele frequencies updated during the runs (record 6), three runs (record 15) of the
// shortest length (record 16).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/example_project.hpp"
#include "support/program_process.hpp"
#include "support/signal_on_file.hpp"

namespace fs = std::filesystem;

namespace {

using kinrad::testing_support::contents;
using kinrad::testing_support::ProgramDir;
using kinrad::testing_support::signal_on_file;
using kinrad::testing_support::SignalOutcome;
using kinrad::testing_support::write_example_first_20;

const std::string kStem = "kinrad2_example";
const std::vector<std::string> kArgs = {"VER:0"};

std::string first_line(const fs::path& p) {
  const std::string text = contents(p);
  return text.substr(0, text.find('\n'));
}

// The example project cut to its first 20 offspring (their known parent and exclusion lines
// kept, the lines naming later offspring left out), three runs of length 0.
void write_project(const fs::path& dir) {
  write_example_first_20(dir, {{15, "3"}},
                         "2  1 ! known paternity\nOff_04  Male_02\nOff_15  Male_01\n"
                         "1  1 ! known maternity\nOff_20  Female_03\n"
                         "0 ! known paternal sibships\n0 ! known maternal sibships\n"
                         "1 ! excluded paternity\nOff_18  2  Male_02 Male_06\n"
                         "0 ! excluded maternity\n0 ! excluded paternal sibships\n"
                         "0 ! excluded maternal sibships\n");
}

struct Outcome {
  std::string best, archive;
  std::vector<std::string> runs;  // first line of each run copy: the run's best score
};

Outcome outcome(const fs::path& dir) {
  Outcome o;
  o.best = contents(dir / (kStem + ".BestConfig"));
  o.archive = contents(dir / (kStem + ".ConfigArchive"));
  for (int r = 1; r <= 3; ++r)
    o.runs.push_back(first_line(dir / (kStem + ".MidResult3.Run" + std::to_string(r))));
  return o;
}

// Kills the program started in `dir` at the n-th file renamed into place (1-based, counted over
// every name); true when the kill landed.
bool kill_at_event(const ProgramDir& dir, int n, const std::string& screen) {
  int seen = 0;
  const SignalOutcome o = signal_on_file(
      dir, kArgs, IN_MOVED_TO, [&](std::string_view) { return ++seen == n; }, 1, SIGKILL, screen);
  return o.sent && o.status == 128 + SIGKILL;
}

// The position (1-based) of the k-th event named `name` (k < 0: counted from the back) among
// `events`, optionally only among those after the first event named `after` or before the first
// named `before`.
int position(const std::vector<std::string>& events, const std::string& name, int k,
             const std::string& after = "", const std::string& before = "") {
  std::size_t from = 0, to = events.size();
  for (std::size_t j = 0; j < events.size(); ++j) {
    if (!after.empty() && from == 0 && events[j] == after) from = j + 1;
    if (!before.empty() && to == events.size() && events[j] == before) to = j;
  }
  std::vector<int> at;
  for (std::size_t j = from; j < to; ++j)
    if (events[j] == name) at.push_back(static_cast<int>(j) + 1);
  if (at.empty()) return -1;
  const int i = k > 0 ? k - 1 : static_cast<int>(at.size()) + k;
  return i >= 0 && i < static_cast<int>(at.size()) ? at[static_cast<std::size_t>(i)] : -1;
}

TEST(MultiRunResumeSlow, EveryKillPointEndsWithTheUninterruptedResult) {
  // The uninterrupted analysis, with the order of the files it renamed into place.
  ProgramDir whole("multirun_whole");
  write_project(whole.path());
  std::vector<std::string> events;
  const SignalOutcome ref = signal_on_file(
      whole, kArgs, IN_MOVED_TO,
      [&](std::string_view name) {
        events.emplace_back(name);
        return false;
      },
      1, SIGKILL);
  ASSERT_FALSE(ref.sent);
  ASSERT_EQ(ref.status, 0) << contents(whole.path() / "Kinrad2.ErrorMessage");
  const Outcome want = outcome(whole.path());
  ASSERT_FALSE(want.best.empty());
  for (const auto& r : want.runs) ASSERT_FALSE(r.empty());

  const std::string state = kStem + ".MidResult2";
  const std::string run1 = kStem + ".MidResult3.Run1", run2 = kStem + ".MidResult3.Run2";
  struct Point {
    const char* what;
    int at;
  };
  const std::vector<Point> points = {
      {"end of the pairwise step", position(events, kStem + ".MidResult6", 1)},
      {"third checkpoint of run 1", position(events, state, 3)},
      {"final checkpoint of run 1", position(events, state, -1, "", run1)},
      {"archive copy of run 1", position(events, run1, 1)},
      {"first checkpoint of run 2", position(events, state, 1, run1)},
      {"final checkpoint of run 2", position(events, state, -1, run1, run2)},
      {"a checkpoint of run 3", position(events, state, 3, run2)},
      {"the result step", position(events, kStem + ".BestConfig", 1)},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    ASSERT_GT(p.at, 0) << "no such event in the uninterrupted analysis";
    ProgramDir dir(std::string("multirun_") + std::to_string(p.at));
    write_project(dir.path());
    ASSERT_TRUE(kill_at_event(dir, p.at, ".screen1")) << "the analysis ended before the kill";
    ASSERT_EQ(dir.run(kArgs), 0) << contents(dir.path() / "Kinrad2.ErrorMessage");
    const Outcome got = outcome(dir.path());
    EXPECT_EQ(got.best, want.best);
    EXPECT_EQ(got.archive, want.archive);
    // A kill in the result step restarts after the best run's archive was reloaded into the
    // archive file; the last run's copy is then made again from it, which changes no result.
    const std::size_t runs = p.at == points.back().at ? 2 : 3;
    for (std::size_t r = 0; r < runs; ++r) EXPECT_EQ(got.runs[r], want.runs[r]) << "run " << r + 1;
  }

  {
    SCOPED_TRACE("killed twice");
    ProgramDir dir("multirun_twice");
    write_project(dir.path());
    ASSERT_TRUE(kill_at_event(dir, position(events, state, 3), ".screen1"));
    // The restarted analysis makes its own events; the second kill follows its copy of the
    // second run's archive.
    int seen = 0;
    const SignalOutcome o = signal_on_file(
        dir, kArgs, IN_MOVED_TO, [&](std::string_view name) { return name == run2 && ++seen == 1; },
        1, SIGKILL, ".screen2");
    ASSERT_TRUE(o.sent);
    ASSERT_EQ(o.status, 128 + SIGKILL);
    ASSERT_EQ(ProgramDir::wait(dir.start(kArgs, "", ".screen3")), 0)
        << contents(dir.path() / "Kinrad2.ErrorMessage");
    const Outcome got = outcome(dir.path());
    EXPECT_EQ(got.best, want.best);
    EXPECT_EQ(got.archive, want.archive);
    EXPECT_EQ(got.runs, want.runs);
  }
}

}  // namespace
