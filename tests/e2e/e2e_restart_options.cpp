// An analysis run again in the folder of an earlier one resumes or rewrites only the analysis
// asked for:
// - a finished analysis run again with one search option changed (seed, run length, method,
//   precision, or the seed given as RND:) searches anew: it ends with the best configuration of
//   the same options analysed in a clean folder, names the change on the screen and in
//   "Kinrad2.ErrorMessage", and never hands back the earlier search's results;
// - a finished analysis run again with the same options says that it only writes its results
//   again, and writes the same best configuration;
// - RST:0 in a used folder gives the analysis of a clean folder;
// - under method 0 with allele-frequency rounds, a finished analysis run again searches no new
//   round, and one stopped in its result step is completed by the same command;
// - a method-2 analysis with allele frequencies updated during the run, stopped right after the
//   checkpoint of an update and started again, writes every result file as the uninterrupted
//   analysis does, ".Ne" included (its bounds come from the analysis's own seed).
//
// Expected values: the files of the same project and options analysed without interruption in
// a fresh folder (the program's own result for that analysis; the cases show that the restart
// reaches it, not how it is computed). The project is the example's first 20 offspring with
// their candidates, one run of the shortest length (record 16 = 0).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <map>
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
using kinrad::testing_support::copy_dir;
using kinrad::testing_support::ProgramDir;
using kinrad::testing_support::signal_on_file;
using kinrad::testing_support::SignalOutcome;
using kinrad::testing_support::write_example_first_20;

const std::string kStem = "kinrad2_example";

// The example cut to its first 20 offspring without known relationships, one run of length 0,
// with the records of `changes` (record number -> value) replaced.
void write_project(const fs::path& dir, const std::map<int, std::string>& changes) {
  write_example_first_20(dir, changes,
                         "0  1 ! known paternity\n0  1 ! known maternity\n"
                         "0 ! known paternal sibships\n0 ! known maternal sibships\n"
                         "0 ! excluded paternity\n0 ! excluded maternity\n"
                         "0 ! excluded paternal sibships\n0 ! excluded maternal sibships\n");
}

// Every result file of a folder (name -> contents): the files of the stem but the checkpoints,
// caches, the progress log, the lock and the data copy.
std::map<std::string, std::string> results(const fs::path& dir) {
  static const std::vector<std::string> kept = {
      ".MidResult",   ".data",        ".GtypeData", "DyadLogL",     ".PairCluster",
      ".BestPrntCND", ".InbAlleleFr", ".Lock",      "SelfSelfLogL", "SelfOutLogL"};
  std::map<std::string, std::string> r;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(kStem + ".")) continue;
    bool skip = false;
    for (const std::string& k : kept) skip = skip || name.find(k) != std::string::npos;
    if (!skip) r[name] = contents(e.path());
  }
  return r;
}

const std::string kChanged = "The options differ from those of the search";
const std::string kFinished = "has finished: its results are written again";

struct OptionCase {
  const char* name;
  std::map<int, std::string> records;  // the changed project records
  std::vector<std::string> args;       // the changed command line
  const char* label;                   // how the screen names the change
};

TEST(RestartOptionsSlow, AChangedOptionSearchesAnewAndSaysSo) {
  // The finished analysis every case starts from: method 1, precision 1, seed 1234, item 6 = 0.
  const std::map<int, std::string> base = {{6, "0"}};
  ProgramDir first("options_first");
  write_project(first.path(), base);
  ASSERT_EQ(first.run({"VER:0"}), 0) << contents(first.path() / "Kinrad2.ErrorMessage");
  const std::string old_best = contents(first.path() / (kStem + ".BestConfig"));
  ASSERT_FALSE(old_best.empty());

  const std::vector<OptionCase> cases = {
      {"seed", {{5, "777"}}, {}, "random seed (item 5 or RND:) 1234 -> 777"},
      {"length", {{16, "1"}}, {}, "run length (item 16) 0 -> 1"},
      {"method", {{20, "2"}}, {}, "analysis method (item 20) 1 -> 2"},
      {"precision", {{21, "2"}}, {}, "likelihood precision (item 21) 1 -> 2"},
      {"rnd", {}, {"RND:4321"}, "random seed (item 5 or RND:) 1234 -> 4321"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, std::string> records = base;
    for (const auto& [k, val] : c.records) records[k] = val;
    std::vector<std::string> args = {"VER:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    // The new options analysed in a clean folder: the result the changed run must reach.
    ProgramDir clean(std::string("options_clean_") + c.name);
    write_project(clean.path(), records);
    ASSERT_EQ(clean.run(args), 0) << contents(clean.path() / "Kinrad2.ErrorMessage");

    ProgramDir again(std::string("options_again_") + c.name);
    copy_dir(first.path(), again.path());
    write_project(again.path(), records);
    ASSERT_EQ(again.run(args), 0) << contents(again.path() / "Kinrad2.ErrorMessage");
    const std::string screen = contents(again.path() / ".stdout");
    EXPECT_NE(screen.find(kChanged), std::string::npos) << screen.substr(0, 2000);
    EXPECT_NE(screen.find(c.label), std::string::npos) << screen.substr(0, 2000);
    EXPECT_EQ(screen.find(kFinished), std::string::npos);
    const std::string error_file = contents(again.path() / "Kinrad2.ErrorMessage");
    EXPECT_NE(error_file.find(c.label), std::string::npos) << error_file;
    EXPECT_EQ(contents(again.path() / (kStem + ".BestConfig")),
              contents(clean.path() / (kStem + ".BestConfig")));
  }

  // The same options again: no search, the same result, and the screen says so.
  ProgramDir same("options_same");
  copy_dir(first.path(), same.path());
  ASSERT_EQ(same.run({"VER:0"}), 0);
  const std::string screen = contents(same.path() / ".stdout");
  EXPECT_NE(screen.find(kFinished), std::string::npos) << screen.substr(0, 2000);
  EXPECT_NE(screen.find("RST:0 starts it afresh"), std::string::npos);
  EXPECT_EQ(screen.find(kChanged), std::string::npos);
  EXPECT_EQ(contents(same.path() / (kStem + ".BestConfig")), old_best);
}

// Method 2 with allele frequencies updated during the run (record 6 = 1): the update changes
// the frequencies, the scores and the archive, and the checkpoint written right after it must
// carry the run on exactly. Every checkpoint of the run is a kill point.
TEST(RestartOptionsSlow, AResumeAfterAFrequencyUpdateEndsAsTheUninterruptedAnalysis) {
  const std::map<int, std::string> project = {{6, "1"}, {20, "2"}};
  ProgramDir whole("freq_update_whole");
  write_project(whole.path(), project);
  int checkpoints = 0;
  const SignalOutcome ref = signal_on_file(
      whole, {"VER:0"}, IN_MOVED_TO,
      [&](std::string_view name) {
        if (name == kStem + ".MidResult2") ++checkpoints;
        return false;
      },
      1, SIGKILL);
  ASSERT_FALSE(ref.sent);
  ASSERT_EQ(ref.status, 0) << contents(whole.path() / "Kinrad2.ErrorMessage");
  // At least one checkpoint after an update and before the run's final one.
  ASSERT_GE(checkpoints, 2);
  const auto want = results(whole.path());

  // RST:0 in the used folder: the analysis of the clean folder.
  {
    ProgramDir used("freq_update_rst0");
    copy_dir(whole.path(), used.path());
    ASSERT_EQ(used.run({"VER:0", "RST:0"}), 0);
    EXPECT_NE(contents(used.path() / ".stdout").find("afresh (RST:0)"), std::string::npos);
    EXPECT_EQ(results(used.path()), want);
  }

  for (int n = 1; n < checkpoints; ++n) {
    SCOPED_TRACE("killed after checkpoint " + std::to_string(n));
    ProgramDir dir("freq_update_kill_" + std::to_string(n));
    write_project(dir.path(), project);
    const SignalOutcome k = signal_on_file(
        dir, {"VER:0"}, IN_MOVED_TO,
        [](std::string_view name) { return name == kStem + ".MidResult2"; }, n, SIGKILL);
    ASSERT_TRUE(k.sent);
    ASSERT_EQ(k.status, 128 + SIGKILL);
    ASSERT_EQ(ProgramDir::wait(dir.start({"VER:0"}, "", ".stdout2")), 0)
        << contents(dir.path() / "Kinrad2.ErrorMessage");
    EXPECT_NE(contents(dir.path() / ".stdout2").find("Resuming the analysis of " + kStem),
              std::string::npos);
    const auto got = results(dir.path());
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, text] : want) {
      SCOPED_TRACE(name);
      EXPECT_EQ(got.at(name), text);
    }
  }
}

// Method 0 with allele-frequency rounds (record 6 = 1, record 20 = 0).
TEST(RestartOptionsSlow, FinishedRoundsAreNotSearchedAgainAndAStoppedResultStepIsRepaired) {
  const std::map<int, std::string> project = {{6, "1"}, {20, "0"}};
  ProgramDir whole("rounds_whole");
  write_project(whole.path(), project);
  ASSERT_EQ(whole.run({"VER:0"}), 0) << contents(whole.path() / "Kinrad2.ErrorMessage");
  const auto want = results(whole.path());
  const std::string frequencies = contents(whole.path() / (kStem + ".MidResult4"));
  // The round loop is recorded as ended (round 6 follows the last).
  EXPECT_NE(frequencies.find("Rounds ended"), std::string::npos) << frequencies;

  // Run again: no round is searched, the same results.
  ASSERT_EQ(ProgramDir::wait(whole.start({"VER:0"}, "", ".stdout2")), 0);
  const std::string screen = contents(whole.path() / ".stdout2");
  EXPECT_NE(screen.find(kFinished), std::string::npos) << screen.substr(0, 2000);
  EXPECT_EQ(screen.find("Updating allele frequency"), std::string::npos);
  EXPECT_EQ(contents(whole.path() / (kStem + ".MidResult4")), frequencies);
  EXPECT_EQ(results(whole.path()), want);

  // Killed in the result step (at its first result file), then the same command: the results.
  ProgramDir stopped("rounds_result_step");
  write_project(stopped.path(), project);
  const SignalOutcome k = signal_on_file(
      stopped, {"VER:0"}, IN_MOVED_TO,
      [](std::string_view name) { return name == kStem + ".BestConfig"; }, 1, SIGKILL);
  ASSERT_TRUE(k.sent);
  ASSERT_EQ(k.status, 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(stopped.path() / (kStem + ".Ne")));
  ASSERT_EQ(ProgramDir::wait(stopped.start({"VER:0"}, "", ".stdout2")), 0)
      << contents(stopped.path() / "Kinrad2.ErrorMessage");
  EXPECT_EQ(results(stopped.path()), want);
}

}  // namespace
