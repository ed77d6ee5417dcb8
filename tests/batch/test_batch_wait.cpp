// A process that has run its share waits for the others without using the processor, and a stop
// that comes while it waits ends the job as a stop during the runs does. Two processes under the
// MPI launcher with the stand-in main program: file 1 (process 1) sleeps, file 2 (process 0)
// ends at once, so process 0 waits for process 1 to come to the collection of the outcomes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_test_support.hpp"

namespace kinrad::batch {
namespace {

namespace fs = std::filesystem;
using batch_test::JobResult;
using batch_test::processes_in;
using batch_test::read_text;
using batch_test::recorded_runs;
using batch_test::start_job;
using batch_test::wait_job;
using batch_test::WorkDir;
using batch_test::write_text;

// The process ids of the runners working in `dir`.
std::vector<pid_t> runners_in(const fs::path& dir) {
  std::vector<pid_t> found;
  for (const std::string& p : processes_in(dir))
    if (p.ends_with(" KinradBatchRun\n")) found.push_back(std::atoi(p.c_str()));
  return found;
}

// The processor time (user and system) process pid has used, in seconds; -1 when it is gone.
double processor_seconds(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name, which may hold blanks, begin with the state (field 3);
  // utime and stime are fields 14 and 15, in clock ticks.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  for (int k = 3; k <= 13; ++k) in >> field;
  long long utime = 0, stime = 0;
  if (!(in >> utime >> stime)) return -1.0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Starts the job on the list "sleep<seconds>.dat", "quick.dat" and returns once both runs
// have begun and process 0's has had time to end (-1 when the job could not be started or the
// runs did not begin within 30 seconds).
pid_t start_waiting_job(int seconds) {
  const std::string sleeper = "sleep" + std::to_string(seconds) + ".dat";
  write_text(sleeper, "");
  write_text("quick.dat", "");
  write_text("list.txt", sleeper + "\nquick.dat\n");
  const pid_t job = start_job(2, {BATCH_STAND_IN_EXE, "list.txt"});
  if (job <= 0) return -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (recorded_runs().size() < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (recorded_runs().size() < 2) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return job;
}

// Process 0 waits a second and more for process 1's run; neither runner may spend a tenth of
// that on the processor (a wait that polls takes all of it).
TEST(BatchWait, AProcessThatHasRunItsShareWaitsWithoutUsingTheProcessor) {
  WorkDir dir("wait_idle");
  const pid_t job = start_waiting_job(3);
  ASSERT_GT(job, 0) << read_text("job.stderr");
  const std::vector<pid_t> runners = runners_in(dir.path());
  ASSERT_EQ(runners.size(), 2u);
  std::vector<double> before;
  for (const pid_t r : runners) before.push_back(processor_seconds(r));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<double> after;
  for (const pid_t r : runners) after.push_back(processor_seconds(r));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (std::size_t k = 0; k < runners.size(); ++k) {
    SCOPED_TRACE(runners[k]);
    ASSERT_GE(before[k], 0.0);
    ASSERT_GE(after[k], 0.0) << "a runner ended before the sleeping run did";
    EXPECT_LT(after[k] - before[k], 0.1 * wall);
  }
  const JobResult r = wait_job(job);
  EXPECT_EQ(r.status, 0) << read_text("job.stderr");
  EXPECT_TRUE(r.screen.ends_with("Project sleep3.dat: finished\nProject quick.dat: finished\n"))
      << r.screen;
}

// SIGTERM to the launcher while process 0 waits: process 1's run is stopped, the list (on
// standard error after a stop) tells both projects, the job fails and no process stays behind.
TEST(BatchWait, AStopWhileAProcessWaitsEndsTheJobWithTheList) {
  WorkDir dir("wait_stop");
  const pid_t job = start_waiting_job(30);
  ASSERT_GT(job, 0) << read_text("job.stderr");
  ::kill(job, SIGTERM);
  const JobResult r = wait_job(job);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(read_text("job.stderr")
                .find("Project sleep30.dat: stopped by signal SIGTERM\n"
                      "Project quick.dat: finished\n"),
            std::string::npos)
      << read_text("job.stderr");
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!processes_in(dir.path()).empty() && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(processes_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kinrad::batch
