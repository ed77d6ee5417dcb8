// A batch stopped as users stop one: Ctrl-C at the terminal (SIGINT to the launcher's process
// group), `kill` (SIGTERM to the launcher) and the terminal closed (SIGHUP to the group), each
// while two analyses run. The launcher passes every one of them on to the runner's processes as
// SIGTERM, so every running analysis reports "stopped by signal SIGTERM". Afterwards no
// analysis may still run and no stem may be locked; the outcome list (on standard error after
// a stop) names every project once (the two running ones stopped, the two waiting ones not
// run) and the job fails. The same
// command then finishes every project with the results of the uninterrupted batch, which is
// the expected value, run once in a folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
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
using batch_test::run_job;
using batch_test::start_job;
using batch_test::wait_job;
using batch_test::WorkDir;
using batch_test::write_text;

constexpr int kProjects = 4;

// Project k: 24 offspring of four full-sib families at 4 loci of 6 alleles, drawn from parents
// by a small congruential generator seeded by k, with its own stem "s<k>" and seed, a medium run
// (record 16: 2), one run, and no allele-frequency update (record 6: 0). Each analysis searches
// for several seconds (Release), long enough to be stopped in its search with time to spare: the
// launcher passes a stop on about a second after it receives it. A search this short writes no
// checkpoint before its end, so the same command searches the stopped projects again from their
// start, with the same seed.
void write_projects() {
  std::string list;
  for (int k = 1; k <= kProjects; ++k) {
    std::uint32_t x = 100 + k;
    auto draw = [&x](int m) {
      x = (x * 1103515245u + 12345u) % 2147483648u;
      return static_cast<int>((x >> 8) % static_cast<std::uint32_t>(m));
    };
    constexpr int kOffspring = 24, kLoci = 4, kAlleles = 6, kFamilies = 4;
    int parent[kFamilies][2][kLoci][2];
    for (auto& family : parent)
      for (auto& sex : family)
        for (auto& locus : sex)
          for (int& allele : locus) allele = draw(kAlleles) + 1;
    const std::string stem = "s" + std::to_string(k);
    std::string text = stem + " ! dataset name\n" + stem + " ! output file name\n" +
                       std::to_string(kOffspring) + " ! offspring\n" + std::to_string(kLoci) +
                       " ! loci\n" + std::to_string(1000 + k) +
                       " ! seed\n0\n2\n0\n0\n0 0\n0\n0\n0\n0\n1\n2 ! length of run\n0\n1000\n0\n"
                       "1\n1\n@\n0@\n0@\n0@\n";
    for (int i = 0; i < kOffspring; ++i) {
      text += "O" + std::to_string(i + 1);
      for (int l = 0; l < kLoci; ++l)
        for (int s = 0; s < 2; ++s)
          text += " " + std::to_string(parent[i % kFamilies][s][l][draw(2)]);
      text += "\n";
    }
    text += "0.5 0.5\n0 0\n0 0\n0 0\n0\n0\n0\n0\n0\n0\n";
    const std::string name = "p" + std::to_string(k) + ".dat";
    write_text(name, text);
    list += name + "\n";
  }
  write_text("list.txt", list);
}

// The result files of an analysis, by name.
std::map<std::string, std::string> results() {
  static const char* const suffixes[] = {".BestCluster",
                                         ".BestFSFamily",
                                         ".BestConfig",
                                         ".BestConfig_Ordered",
                                         ".ConfigArchive",
                                         ".ParentPair",
                                         ".Distribution",
                                         ".FullSibDyad",
                                         ".HalfSibDyad",
                                         ".Paternity",
                                         ".Maternity",
                                         ".OffGenotype",
                                         ".DadGenotype",
                                         ".MumGenotype",
                                         ".AlleleFreq",
                                         ".ErrorRate",
                                         ".BestClone",
                                         ".PairwisePaternity",
                                         ".PairwiseMaternity",
                                         ".PairwiseFullSibDyad",
                                         ".PairwiseHalfSibDyad",
                                         ".PairwiseCloneDyad",
                                         ".Ne"};
  std::map<std::string, std::string> files;
  for (int k = 1; k <= kProjects; ++k)
    for (const char* suffix : suffixes) {
      const std::string name = "s" + std::to_string(k) + suffix;
      if (fs::exists(name)) files[name] = read_text(name);
    }
  return files;
}

const std::vector<std::string>& job_args() {
  static const std::vector<std::string> args = {KINRAD2P_EXE, "list.txt"};
  return args;
}

// The results of the batch run without interruption.
const std::map<std::string, std::string>& uninterrupted() {
  static const std::map<std::string, std::string> files = [] {
    WorkDir dir("stop_reference");
    write_projects();
    const JobResult r = run_job(2, job_args());
    EXPECT_EQ(r.status, 0) << r.screen << read_text("job.stderr");
    return results();
  }();
  return files;
}

std::vector<std::string> files_ending(const std::string& suffix) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().ends_with(suffix)) found.push_back(e.path().filename());
  return found;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct StopCase {
  const char* name;
  int signo;
  bool group;  // to the launcher's process group (as a terminal sends it), else to the launcher
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class BatchStopSlow : public ::testing::TestWithParam<StopCase> {};

TEST_P(BatchStopSlow, StopsTheRunningAnalysesCleanlyAndTheSameCommandFinishesTheBatch) {
  const StopCase& c = GetParam();
  const std::map<std::string, std::string>& expected = uninterrupted();
  ASSERT_TRUE(expected.contains("s1.BestConfig"));

  WorkDir dir(std::string("stop_") + c.name);
  write_projects();
  const pid_t job = start_job(2, job_args());
  ASSERT_GT(job, 0);
  // Files 1 and 2 run first (on processes 1 and 0); both are in their search once the marker
  // of their finished pairwise step is in place.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (!(fs::exists("s1.MidResult6") && fs::exists("s2.MidResult6")) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool searching = fs::exists("s1.MidResult6") && fs::exists("s2.MidResult6");
  const bool ended = fs::exists("s1.BestConfig") || fs::exists("s2.BestConfig");
  ::kill(c.group ? -job : job, c.signo);
  const JobResult r = wait_job(job);
  ASSERT_TRUE(searching) << "no search began\n" << r.screen << read_text("job.stderr");
  ASSERT_FALSE(ended) << "an analysis ended before the signal: the projects are too short";

  EXPECT_NE(r.status, 0);
  // The launcher can return while a process of the runner is still on its way out (it waits
  // for the others before ending); an orphan that goes on is one still there seconds later.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!processes_in(dir.path()).empty() && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(processes_in(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(files_ending(".Lock"), std::vector<std::string>{});
  EXPECT_EQ(files_ending(".part"), std::vector<std::string>{});
  EXPECT_TRUE(read_text("Kinrad2.ErrorMessage")
                  .starts_with("Program stopped by signal SIGTERM (termination request)\n"))
      << read_text("Kinrad2.ErrorMessage");
  // The list of a stopped batch comes on standard error, whose room the analysis's progress
  // lines cannot have taken.
  const std::string list = "\n" + read_text("job.stderr");
  for (int k = 1; k <= kProjects; ++k) {
    SCOPED_TRACE(k);
    const std::string project = "Project p" + std::to_string(k) + ".dat: ";
    EXPECT_EQ(count(list, "\n" + project), 1) << list;
    const std::string outcome = k <= 2 ? "stopped by signal SIGTERM" : "not run";
    EXPECT_NE(list.find("\n" + project + outcome + "\n"), std::string::npos) << list;
  }
  EXPECT_FALSE(fs::exists("s3.MidResult"));
  EXPECT_FALSE(fs::exists("s4.MidResult"));

  const JobResult again = run_job(2, job_args());
  EXPECT_EQ(again.status, 0) << again.screen << read_text("job.stderr");
  for (int k = 1; k <= kProjects; ++k)
    EXPECT_NE(again.screen.find("\nProject p" + std::to_string(k) + ".dat: finished\n"),
              std::string::npos)
        << again.screen;
  const std::map<std::string, std::string> files = results();
  EXPECT_EQ(files.size(), expected.size());
  for (const auto& [name, text] : expected) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(files.contains(name));
    if (files.contains(name)) {
      EXPECT_EQ(files.at(name), text);
    }
  }
  EXPECT_EQ(processes_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchStopSlow,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, true},
                                           StopCase{"Kill", SIGTERM, false},
                                           StopCase{"TerminalClosed", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<StopCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace kinrad::batch
