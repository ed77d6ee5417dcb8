// What an analysis does when its screen goes away, when a file name is refused, and what a
// change of the data leaves of the earlier results:
// - a screen whose reader is gone (a pipe closed before the first line, or `| head -1`) stops
//   the screen output only: the analysis writes its results and ends with status 0;
// - an IFN: value longer than 500 characters is an error stop (status 1, the refusal in
//   "Kinrad2.ErrorMessage") before anything is read or written under a stem;
// - after a change of the data, an analysis stopped in its search or killed in its result step
//   leaves no result file of the earlier data: every result file present was written by the
//   analysis of the new data.
//
// Expected values: the statuses are the program's rules (0 for an analysis that ends, 1 for an
// error stop, 128 + the signal for one ended by a signal); the refusal's text is the program's
// own message for a name of 501 characters (4 + 497 built here); the result files are those of
// the results table and the pairwise step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "results/results.hpp"
#include "support/example_project.hpp"
#include "support/program_process.hpp"
#include "support/signal_on_file.hpp"

namespace fs = std::filesystem;

namespace {

using kinrad::testing_support::contents;
using kinrad::testing_support::ProgramDir;
using kinrad::testing_support::signal_on_file;
using kinrad::testing_support::SignalOutcome;

// The small project (20 offspring at three loci, two runs, stem "myout"): it searches, writes
// checkpoints and every result file in well under a second.
const fs::path kSmall =
    fs::path(KINRAD_E2E_CASES_DIR) / "small_project_runs_to_the_end" / "input" / "kinrad2.dat";
const std::string kStem = "myout";

// Starts the program in `dir` with its standard output on the write end of a pipe whose read
// end is already closed: every screen write fails. Returns the exit status (128 + a signal).
int run_with_closed_screen(const ProgramDir& dir, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, (dir.path() / ".stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string cmd = "cd '" + dir.path().string() + "' && exec '" + KINRAD2P_EXE + "'";
  for (const auto& a : args) cmd += " " + a;
  cmd += " THR:1";
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  return rc == 0 ? ProgramDir::wait(pid) : -1;
}

// The reference: the small project run with its screen on a file.
struct Reference {
  std::string best, cluster;
};
Reference reference() {
  ProgramDir dir("screen_reference");
  fs::copy_file(kSmall, dir.path() / "kinrad2.dat");
  EXPECT_EQ(dir.run({"VER:0"}), 0) << contents(dir.path() / "Kinrad2.ErrorMessage");
  return {contents(dir.path() / (kStem + ".BestConfig")),
          contents(dir.path() / (kStem + ".BestCluster"))};
}

TEST(ScreenGoneSlow, TheAnalysisGoesOnToItsResults) {
  const Reference ref = reference();
  ASSERT_FALSE(ref.best.empty());

  {
    SCOPED_TRACE("a pipe closed before the first line");
    ProgramDir dir("screen_closed");
    fs::copy_file(kSmall, dir.path() / "kinrad2.dat");
    // With the banner: its first line is the first failed write.
    EXPECT_EQ(run_with_closed_screen(dir, {}), 0) << contents(dir.path() / ".stderr");
    EXPECT_FALSE(fs::exists(dir.path() / "Kinrad2.ErrorMessage"));
    EXPECT_FALSE(fs::exists(dir.path() / (kStem + ".Lock")));
    EXPECT_EQ(contents(dir.path() / (kStem + ".BestConfig")), ref.best);
    EXPECT_EQ(contents(dir.path() / (kStem + ".BestCluster")), ref.cluster);
    EXPECT_TRUE(fs::exists(dir.path() / (kStem + ".Ne")));
    EXPECT_EQ(contents(dir.path() / ".stderr"), "");
  }
  {
    SCOPED_TRACE("the screen piped into head -1");
    ProgramDir dir("screen_head");
    fs::copy_file(kSmall, dir.path() / "kinrad2.dat");
    // head takes the banner's first (empty) line and quits while the banner pauses for the
    // next second; the program's status goes to a file of its own.
    const std::string shell = "{ '" + std::string(KINRAD2P_EXE) +
                              "' THR:1 2> .stderr; echo $? > .status; } | head -1 > .head";
    const std::string cmd = "cd '" + dir.path().string() + "' && " + shell;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(contents(dir.path() / ".status"), "0\n");
    EXPECT_EQ(contents(dir.path() / ".head"), "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "Kinrad2.ErrorMessage"));
    EXPECT_EQ(contents(dir.path() / (kStem + ".BestConfig")), ref.best);
    EXPECT_EQ(contents(dir.path() / ".stderr"), "");
  }
}

TEST(RefusedFileName, AnOverLongInputFileNameStopsBeforeAnything) {
  ProgramDir dir("refused_name");
  // A project the default name would find: it must not be analysed.
  fs::copy_file(kSmall, dir.path() / "kinrad2.dat");
  const std::string name = "dir/" + std::string(497, 'x');
  EXPECT_EQ(dir.run({"VER:0", "IFN:" + name}), 1);
  const std::string error = contents(dir.path() / "Kinrad2.ErrorMessage");
  EXPECT_EQ(error,
            "Error in reading parameters from keyboard! The argument IFN: input file name has "
            "501 characters, more than the 500 a file name may have.\n"
            "The argument is refused and nothing is analysed.\n"
            "Program stopped in subroutine GetCommands, dataset = .\n");
  const std::string screen = contents(dir.path() / ".stdout");
  EXPECT_NE(screen.find("The argument is refused and nothing is analysed.\n"), std::string::npos)
      << screen;
  // Nothing was read or written under a stem: the folder holds the project, the screen and the
  // error file only.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string f = e.path().filename().string();
    if (f != "kinrad2.dat" && f != "Kinrad2.ErrorMessage" && !f.starts_with(".stdout"))
      left.push_back(f);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// Every result file name of the stem: the results table and the pairwise step's files.
std::vector<std::string> result_names() {
  std::vector<std::string> r;
  for (const auto& f : kinrad::result_files()) r.push_back(kStem + std::string(f.suffix));
  for (const char* s : {".BestClone", ".PairwiseFullSibDyad", ".PairwiseHalfSibDyad",
                        ".PairwiseCloneDyad", ".PairwisePaternity", ".PairwiseMaternity"})
    r.push_back(kStem + s);
  return r;
}

bool search_checkpoint(std::string_view name) {
  return name == kStem + ".MidResult2";
}
bool genotype_temporary(std::string_view name) {
  return name.starts_with(kStem + ".OffGenotype.") && name.ends_with(".part");
}

TEST(ChangedDataSlow, AStoppedAnalysisLeavesNoResultOfTheEarlierData) {
  struct Case {
    const char* what;
    int signo;
    std::uint32_t events;
    bool (*at)(std::string_view);
  };
  const std::vector<Case> cases = {
      {"SIGINT in the search", SIGINT, IN_MOVED_TO, search_checkpoint},
      {"SIGKILL in the result step", SIGKILL, IN_CREATE, genotype_temporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramDir dir(std::string("changed_data_") + std::to_string(c.signo));
    fs::copy_file(kSmall, dir.path() / "kinrad2.dat");
    ASSERT_EQ(dir.run({"VER:0"}), 0) << contents(dir.path() / "Kinrad2.ErrorMessage");
    // Every result file of the first analysis dated two days back.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    int before = 0;
    for (const auto& name : result_names()) {
      if (!fs::exists(dir.path() / name)) continue;
      fs::last_write_time(dir.path() / name, old);
      ++before;
    }
    ASSERT_GT(before, 10);
    // The data change: one allele of the first offspring.
    std::string text = contents(dir.path() / "kinrad2.dat");
    const std::size_t at = text.find("\nO1 1 2 ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "\nO1 1 1 ");
    {
      std::ofstream out(dir.path() / "kinrad2.dat", std::ios::binary | std::ios::trunc);
      out << text;
    }
    const SignalOutcome o = signal_on_file(dir, {"VER:0"}, c.events, c.at, 1, c.signo);
    ASSERT_TRUE(o.sent) << "the analysis ended before the event";
    EXPECT_EQ(o.status, 128 + c.signo);
    for (const auto& name : result_names()) {
      const fs::path p = dir.path() / name;
      if (!fs::exists(p)) continue;
      EXPECT_GT(fs::last_write_time(p), old) << name << " of the earlier data";
    }
    if (c.signo == SIGINT) {
      // Stopped in the search: no result of the result step at all.
      for (const auto& f : kinrad::result_files())
        EXPECT_FALSE(fs::exists(dir.path() / (kStem + std::string(f.suffix)))) << f.suffix;
    }
  }
}

}  // namespace
