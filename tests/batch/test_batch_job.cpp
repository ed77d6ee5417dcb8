// Whole jobs of the built KinradBatchRun under the MPI launcher, in a fresh working directory:
// with the stand-in main program, which records which process ran which file, and with the
// built Kinrad2p on two small project files. The expected shares follow from file i going to
// process i mod (number of processes), listed by hand for each row.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "batch_test_support.hpp"

extern char** environ;

namespace kinrad::batch {
namespace {

namespace fs = std::filesystem;
using batch_test::JobResult;
using batch_test::read_text;
using batch_test::recorded_runs;
using batch_test::run_job;
using batch_test::WorkDir;
using batch_test::write_text;

// The input files each process's runs received, in the order it ran them, keyed by the TID:
// value; every run must have been given the stand-in's name and exactly IFN:, TID: and the
// thread count `threads` (one thread unless the runner was given THR).
std::map<std::string, std::vector<std::string>> runs_by_process(
    const std::string& threads = "THR:1") {
  std::map<std::string, std::vector<std::string>> by;
  for (const auto& run : recorded_runs()) {
    EXPECT_EQ(run.size(), 4u);
    if (run.size() != 4) continue;
    EXPECT_EQ(run[0], BATCH_STAND_IN_EXE);
    EXPECT_EQ(run[1].substr(0, 4), "IFN:");
    EXPECT_EQ(run[2].substr(0, 4), "TID:");
    EXPECT_EQ(run[3], threads);
    by[run[2].substr(4)].push_back(run[1].substr(4));
  }
  return by;
}

// The outcome list of process 0 at the end of a job whose every run finished.
std::string finished_lines(int n) {
  std::string lines;
  for (int i = 1; i <= n; ++i) lines += "Project f" + std::to_string(i) + ".dat: finished\n";
  return lines;
}

std::string numbered_list(int n) {
  std::string list;
  for (int i = 1; i <= n; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    write_text(name, "");
    list += name + "\n";
  }
  return list;
}

TEST(BatchJob, FileIGoesToProcessIModTheNumberOfProcesses) {
  struct Row {
    const char* what;
    int np;
    int nfiles;
    std::map<std::string, std::vector<std::string>> shares;
    std::string screen;
  };
  const std::string head = "Reading kinrad input file names...\n";
  const std::vector<Row> rows = {
      {"one process runs every file in list order",
       1,
       3,
       {{"0", {"f1.dat", "f2.dat", "f3.dat"}}},
       head + "     3 files to run by     1 threads.\n" + "Thread 0 running data = f1.dat\n" +
           "Thread 0 running data = f2.dat\n" + "Thread 0 running data = f3.dat\n"},
      {"two files on two processes",
       2,
       2,
       {{"1", {"f1.dat"}}, {"0", {"f2.dat"}}},
       head + "     2 files to run by     2 threads.\n" + "Thread 0 running data = f2.dat\n"},
      {"seven files on three processes",
       3,
       7,
       {{"1", {"f1.dat", "f4.dat", "f7.dat"}},
        {"2", {"f2.dat", "f5.dat"}},
        {"0", {"f3.dat", "f6.dat"}}},
       head + "     7 files to run by     3 threads.\n" + "Thread 0 running data = f3.dat\n" +
           "Thread 0 running data = f6.dat\n"},
      {"twelve files on four processes",
       4,
       12,
       {{"1", {"f1.dat", "f5.dat", "f9.dat"}},
        {"2", {"f2.dat", "f6.dat", "f10.dat"}},
        {"3", {"f3.dat", "f7.dat", "f11.dat"}},
        {"0", {"f4.dat", "f8.dat", "f12.dat"}}},
       head + "    12 files to run by     4 threads.\n" + "Thread 0 running data = f4.dat\n" +
           "Thread 0 running data = f8.dat\n" + "Thread 0 running data = f12.dat\n"},
      {"more processes than files: 3 and 0 start nothing",
       4,
       2,
       {{"1", {"f1.dat"}}, {"2", {"f2.dat"}}},
       head + "     2 files to run by     4 threads.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WorkDir dir("job");
    write_text("list.txt", numbered_list(row.nfiles));
    const JobResult r = run_job(row.np, {BATCH_STAND_IN_EXE, "list.txt"});
    EXPECT_EQ(r.status, 0) << read_text("job.stderr");
    // Process 0 ends with every project's outcome, in list order, whichever process ran it.
    EXPECT_EQ(r.screen, row.screen + finished_lines(row.nfiles));
    EXPECT_EQ(runs_by_process(), row.shares);
  }
}

TEST(BatchJob, AThreadCountGivenToTheRunnerReachesEveryRun) {
  WorkDir dir("job_threads");
  write_text("list.txt", numbered_list(3));
  const JobResult r = run_job(2, {BATCH_STAND_IN_EXE, "list.txt", "THR:4"});
  EXPECT_EQ(r.status, 0) << read_text("job.stderr");
  const std::map<std::string, std::vector<std::string>> expected = {{"1", {"f1.dat", "f3.dat"}},
                                                                    {"0", {"f2.dat"}}};
  EXPECT_EQ(runs_by_process("THR:4"), expected);
}

TEST(BatchJob, FailingRunsFailTheJobWhileTheOtherFilesStillRun) {
  WorkDir dir("job_fail");
  // fail.dat makes the stand-in exit with status 3 and signal.dat makes it die by a signal;
  // both fall to process 1, whose last file still runs.
  for (const char* f : {"fail.dat", "a b;c.dat", "signal.dat", "ok.dat", "last.dat"})
    write_text(f, "");
  write_text("list.txt", "fail.dat\n'a b;c.dat'\nsignal.dat\nok.dat\nlast.dat\n");
  const JobResult r = run_job(2, {BATCH_STAND_IN_EXE, "list.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.screen,
            "Reading kinrad input file names...\n"
            "     5 files to run by     2 threads.\n"
            "Thread 0 running data = a b;c.dat\n"
            "Thread 0 running data = ok.dat\n"
            "Project fail.dat: failed: exit status 3\n"
            "Project a b;c.dat: finished\n"
            "Project signal.dat: failed: ended by signal SIGTERM\n"
            "Project ok.dat: finished\n"
            "Project last.dat: finished\n");
  const std::map<std::string, std::vector<std::string>> expected = {
      {"1", {"fail.dat", "signal.dat", "last.dat"}}, {"0", {"a b;c.dat", "ok.dat"}}};
  EXPECT_EQ(runs_by_process(), expected);
}

TEST(BatchJob, BadListStopsEveryProcessBeforeAnyRunAndFailsTheJob) {
  WorkDir dir("job_stop");
  for (const char* f : {"a.dat", "b.dat", "d.dat"}) write_text(f, "");
  write_text("list.txt", "a.dat\nb.dat\nc.dat\nd.dat\ne.dat\n");
  const JobResult r = run_job(3, {BATCH_STAND_IN_EXE, "list.txt"});
  EXPECT_NE(r.status, 0);
  // Only process 0 writes, once.
  EXPECT_EQ(r.screen,
            "Reading kinrad input file names...\n"
            "Kinrad input file, c.dat, does not exist!\n"
            "Program stopping!\n");
  EXPECT_FALSE(fs::exists("stand_in.log"));
}

TEST(BatchJob, RealJobWritesEachProjectUnderItsOwnStemAndOnlyTidZeroShows) {
  WorkDir dir("job_real");
  // The program is given by its bare name, as a user in the directory of the runs would.
  fs::copy_file(KINRAD2P_EXE, "Kinrad2p");
  for (const char* f : {"pop_a.dat", "pop_b.dat"})
    fs::copy_file(fs::path(KINRAD_TEST_DATA_DIR) / f, f);
  write_text("list.txt", "pop_a.dat\npop_b.dat\n");
  const JobResult r = run_job(2, {"Kinrad2p", "list.txt"});
  EXPECT_EQ(r.status, 0) << r.screen << read_text("job.stderr");
  // pop_a.dat names the stem pop_a_out and pop_b.dat the stem pop_b_out; every analysis
  // leaves its data copy under its stem.
  for (const char* f :
       {"pop_a_out.data", "pop_a_out.GtypeData", "pop_b_out.data", "pop_b_out.GtypeData"}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(fs::exists(f));
    EXPECT_GT(fs::file_size(f), 0u);
  }
  // File 2 ran on process 0 with TID:0 and shows its progress; file 1 ran with TID:1 and is
  // silent. pop_b.dat holds 6 offspring at 3 loci.
  const std::string head =
      "Reading kinrad input file names...\n"
      "     2 files to run by     2 threads.\n"
      "Thread 0 running data = pop_b.dat\n";
  EXPECT_EQ(r.screen.substr(0, head.size()), head);
  EXPECT_NE(r.screen.find("Opening & reading data input file: pop_b.dat\n"), std::string::npos);
  EXPECT_NE(r.screen.find("Reading 6 offspring genotypes at 3 loci...\n"), std::string::npos);
  EXPECT_NE(r.screen.find("Output to file : pop_b_out\n"), std::string::npos);
  // Only the outcome list, at the end, names the project of process 1.
  const std::string list = "Project pop_a.dat: finished\nProject pop_b.dat: finished\n";
  ASSERT_TRUE(r.screen.ends_with(list)) << r.screen;
  EXPECT_EQ(r.screen.substr(0, r.screen.size() - list.size()).find("pop_a"), std::string::npos);
}

// A failed project's message is kept under its own name before the next analysis in the folder
// can remove "Kinrad2.ErrorMessage", the list gives its first line (the input's warnings passed
// over), and a finished project loses the kept message of an earlier failure. The message text
// is the stand-in's own.
TEST(BatchJob, FailedProjectKeepsItsMessageAndTheListTellsEveryOutcome) {
  WorkDir dir("job_message");
  for (const char* f : {"message.dat", "clear.dat", "fail.dat"}) write_text(f, "");
  write_text("clear.dat.ErrorMessage", "an earlier failure\n");
  write_text("list.txt", "message.dat\nclear.dat\nfail.dat\n");
  const JobResult r = run_job(1, {BATCH_STAND_IN_EXE, "list.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.screen.ends_with(
      "Project message.dat: failed: Error in reading the ID and genotypes of male candidate 3 "
      "(message in message.dat.ErrorMessage)\n"
      "Project clear.dat: finished\n"
      "Project fail.dat: failed: exit status 3\n"))
      << r.screen;
  // clear.dat removed the shared file after message.dat wrote it.
  EXPECT_FALSE(fs::exists("Kinrad2.ErrorMessage"));
  EXPECT_EQ(read_text("message.dat.ErrorMessage"),
            "Warning: offspring O1 & known father F1 have mismatched genotypes at loci: L1! "
            "Beyond the tolerance of 0 loci, the known father is dropped.\n"
            "\n"
            "Error in reading the ID and genotypes of male candidate 3\n"
            "Program stopped in subroutine ReadData, dataset = stand_in_out.\n");
  EXPECT_FALSE(fs::exists("clear.dat.ErrorMessage"));
  // fail.dat wrote no message: there is none to keep.
  EXPECT_FALSE(fs::exists("fail.dat.ErrorMessage"));
}

// Started on its own, without the launcher, with its screen a pipe whose reader is gone: the
// runner loses its screen lines, not its runs.
TEST(BatchJob, RunnerWithoutLauncherGoesOnWhenItsScreenIsAClosedPipe) {
  WorkDir dir("job_closed_pipe");
  write_text("list.txt", numbered_list(3));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> cmd = {KINRADBATCHRUN_EXE, BATCH_STAND_IN_EXE, "list.txt"};
  std::vector<char*> argv;
  for (std::string& c : cmd) argv.push_back(c.data());
  argv.push_back(nullptr);
  // As in the launched jobs: MPI's start-up allocations are no leaks of the runner.
  const char* options = std::getenv("ASAN_OPTIONS");
  batch_test::ScopedEnv asan("ASAN_OPTIONS",
                             std::string(options ? options : "") + ":detect_leaks=0");
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::map<std::string, std::vector<std::string>> expected = {
      {"0", {"f1.dat", "f2.dat", "f3.dat"}}};
  EXPECT_EQ(runs_by_process(), expected);
}

}  // namespace
}  // namespace kinrad::batch
