// The pairwise step and its dyad tables on several threads: every file they write (the dyad
// table caches, the sibship, clone and parentage files, the pair clusters, the marker with the
// start temperature and log priors) must be byte for byte the file of one thread, for 2, 3 and
// 8 threads. The one-thread run is the reference: it runs the pieces of every split loop in
// order on the calling thread, as the step did before it was split, and the other tests of this
// folder check its values against independent derivations.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pairwise/dyad_sample.hpp"
#include "support/project_file.hpp"

namespace kinrad::pairtest {
namespace {

namespace fs = std::filesystem;

// Every file the analysis left in the working folder, but the project itself.
std::map<std::string, std::string> outputs() {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator("."))
    if (e.is_regular_file() && e.path().filename() != "kinrad2.dat")
      out[e.path().filename().string()] = testing_support::read_text(e.path().string());
  return out;
}

void remove_outputs() {
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename() != "kinrad2.dat") fs::remove_all(e.path());
}

// The project with clone inference (item 11) switched on.
std::string with_clones(const readtest::ProjectFile& p) {
  std::vector<std::string> r = p.records();
  r[10] = "1";
  std::string s;
  for (const auto& l : r) s += l + "\n";
  return s;
}

// The per-analysis set-up and the pairwise step on `threads` threads; the files they wrote.
std::map<std::string, std::string> step_files(const std::string& project, int4 threads) {
  remove_outputs();
  if (!prepare(project, false)) return {};
  variables.numworkthreads = threads;
  testing::internal::CaptureStdout();
  analysis_tables();
  pairrelation();
  testing::internal::GetCapturedStdout();
  return outputs();
}

struct Case {
  const char* what;
  SampleSpec spec;
  bool clones = false;
  // Known parents of some offspring, in the project's own notation (items 30, 31).
  std::string knownpaternity = "0 0";
};

void expect_same_files_at_every_thread_count(const Case& c) {
  SCOPED_TRACE(c.what);
  readtest::ProjectFile p = projectof(c.spec);
  p.knownpaternity = c.knownpaternity;
  const std::string project = c.clones ? with_clones(p) : p.text();
  const std::map<std::string, std::string> one = step_files(project, 1);
  ASSERT_FALSE(one.empty());
  ASSERT_TRUE(one.count("myout.MidResult6")) << "the step did not complete";
  for (const int4 threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const std::map<std::string, std::string> many = step_files(project, threads);
    ASSERT_EQ(many.size(), one.size());
    for (const auto& [name, text] : one) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(many.count(name));
      EXPECT_TRUE(many.at(name) == text) << "differs from one thread";
    }
  }
}

// 60 offspring (so that the pair clusters are written) of two SNPs and three loci of more
// alleles, four candidates of each sex.
SampleSpec base(const char* method) {
  SampleSpec s;
  s.n = 60;
  s.method = method;
  s.seed = 7;
  return s;
}

// The suites ending in Slow run whole threshold simulations several times over (a few seconds
// in a Release build); the others stay small enough for the sanitized pass.
class PairwiseThreads : public PairTest {};
class PairwiseThreadsSlow : public PairTest {};

TEST_F(PairwiseThreadsSlow, FullLikelihoodMethodWithAndWithoutCandidates) {
  // Method 1 scores pairs by the focal-offspring tables, method 2 reads the dyad tables.
  SampleSpec none = base("1");
  none.fathers = none.mothers = 0;
  for (const Case& c :
       {Case{"method 1, candidates", base("1")}, Case{"method 1, no candidates", none},
        Case{"method 2, candidates", base("2")}})
    expect_same_files_at_every_thread_count(c);
}

TEST_F(PairwiseThreadsSlow, SnpDataDrawTheSimulatedCandidatesAhead) {
  // Loci of two alleles: the threshold simulation draws its unrelated candidates on the
  // threads, each from the place in the random stream where it would be drawn on one thread.
  SampleSpec s = base("1");
  s.alleles = std::vector<int>(12, 2);
  s.error = 0.02;
  expect_same_files_at_every_thread_count(Case{"twelve SNPs, method 1", s});
  // A known mother adds the trio statistic, scored by the engine between the candidates.
  expect_same_files_at_every_thread_count(
      Case{"twelve SNPs, known fathers (trios for mothers)", s, false, "2 0\nO3 M1\nO9 M2"});
}

TEST_F(PairwiseThreadsSlow, SnpReplicatesPlannedAheadThatStopEarly) {
  // So many SNPs that a true parent soon leads every unrelated candidate by far: replicates
  // with their true parent stop after a few candidates and the remaining replicates are
  // filled early, so replicates planned ahead on the assumption that each takes all its
  // candidates are found out and dropped, and planning starts again from the stream's state.
  SampleSpec s = base("1");
  s.n = 20;
  s.alleles = std::vector<int>(4000, 2);
  s.missing = 0.02;
  s.error = 0.0;
  expect_same_files_at_every_thread_count(Case{"1500 SNPs", s});
}

TEST_F(PairwiseThreads, OneParentPoolWithSelfing) {
  SampleSpec s = base("2");
  s.sexes = "1";
  s.inbreeding = "1";
  expect_same_files_at_every_thread_count(Case{"one sex, selfing, method 2", s});
}

TEST_F(PairwiseThreads, DominantLoci) {
  SampleSpec s = base("1");
  s.alleles = {2, 2, 2, 2, 4};
  s.dominant = {1, 3};
  expect_same_files_at_every_thread_count(Case{"two dominant loci, method 1", s});
}

TEST_F(PairwiseThreadsSlow, HaplodiploidWithSons) {
  // Pairs with a son are scored by trial families on the main thread, between the others.
  SampleSpec s = base("1");
  s.haplodiploid = "1";
  s.haploid = 0.3;
  expect_same_files_at_every_thread_count(Case{"haplodiploid, 30 % sons, method 1", s});
  s.method = "2";
  expect_same_files_at_every_thread_count(Case{"haplodiploid, 30 % sons, method 2", s});
}

TEST_F(PairwiseThreadsSlow, KnownParentsAndClones) {
  // Pairs with a known parent are scored by trial families; full sibs get the clone test.
  SampleSpec s = base("1");
  s.error = 0.05;
  expect_same_files_at_every_thread_count(
      Case{"known fathers and clones, method 1", s, true, "3 0\nO2 M1\nO17 M2\nO40 M3"});
}

}  // namespace
}  // namespace kinrad::pairtest
