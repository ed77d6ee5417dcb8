// Clusters built and scored on threads of their own at the same time: each thread frames its
// clusters in its own cluster state (through its thread_cluster pointer), aims the window of
// the assigned parents at a table of its own, and scores them in its own engine state, while the
// other threads do the same with other clusters of the same sample. Every value, stopped sum and
// threshold left behind equals, bit for bit, what the same cluster gives when it is framed and
// scored alone on the thread that runs the analysis, in the process-wide instances; through
// familylikelihood and through the stored-value path, for a sample of loci of many alleles with
// typing errors and one of two-allele loci, at every precision.
//
// The expected values are the one-thread values of the same clusters: the one-thread path is
// what the engine's own tests check against the brute-force oracle, so these tests show that
// a cluster's value depends on nothing another thread's cluster writes, the property under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_inputs.hpp"
#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/engine_precision.hpp"
#include "core/modules/engine_thread_state.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/likelihood_seams.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/oracle.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using oracle::Markers;

class ClusterThreads : public testing_support::ModuleReset {
 protected:
  testing_support::TempWorkDir dir{"cluster_threads"};
};

// One cluster of the sample: some of the drawn cluster's full-sib families, their parents
// numbered afresh within each sex in order of first appearance, with the candidates the drawn
// cluster gives them.
struct Sub {
  int4 np1 = 0;
  int4 np2 = 0;
  std::vector<oracle::Family> families;
  std::vector<int> father_candidate;
  std::vector<int> mother_candidate;
};

Sub sub_cluster(const oracle::Cluster& c, const std::vector<std::size_t>& picked) {
  Sub s;
  std::vector<int> fmap(c.fathers.size() + 1, 0), mmap(c.mothers.size() + 1, 0);
  for (std::size_t k : picked) {
    oracle::Family f = c.families[k];
    if (fmap[static_cast<std::size_t>(f.father)] == 0) {
      fmap[static_cast<std::size_t>(f.father)] = ++s.np1;
      s.father_candidate.push_back(c.fathers[static_cast<std::size_t>(f.father - 1)].candidate);
    }
    if (mmap[static_cast<std::size_t>(f.mother)] == 0) {
      mmap[static_cast<std::size_t>(f.mother)] = ++s.np2;
      s.mother_candidate.push_back(c.mothers[static_cast<std::size_t>(f.mother - 1)].candidate);
    }
    f.father = fmap[static_cast<std::size_t>(f.father)];
    f.mother = mmap[static_cast<std::size_t>(f.mother)];
    s.families.push_back(f);
  }
  return s;
}

// Frames the cluster in this thread's cluster state as a trial frame does, with the window of
// the assigned parents aimed at `par` (rows of the cluster's members filled, the rest 0).
void frame(const Sub& s, FArray<int4, 2>& par) {
  const Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  setfamilystruc(0, std::max(s.np1, s.np2));
  cs.nparent(1) = s.np1;
  cs.nparent(2) = s.np2;
  cs.nchild.fill(0);
  cs.numberfsfamily = 0;
  if (!par.allocated()) par.allocate(Dim(v.smplsize), Dim(2));
  par.fill(0);
  for (const oracle::Family& f : s.families) {
    cs.nchild(f.father, f.mother) = static_cast<int2>(f.members.size());
    setfamilymembers(f.father, f.mother, std::vector<int4>(f.members.begin(), f.members.end()));
    for (int m : f.members) {
      par(m, 1) =
          v.offploid(m) == 1 ? 0 : s.father_candidate[static_cast<std::size_t>(f.father - 1)];
      par(m, 2) = s.mother_candidate[static_cast<std::size_t>(f.mother - 1)];
    }
  }
  cs.inferparentprt = par.view();
}

bool same(const EnginePrecision& a, const EnginePrecision& b) {
  return a.level == b.level && std::memcmp(&a.prec1, &b.prec1, sizeof(real8)) == 0 &&
         std::memcmp(&a.prec2, &b.prec2, sizeof(real8)) == 0 &&
         std::memcmp(&a.prec3, &b.prec3, sizeof(real8)) == 0;
}

// What one call leaves: its value and the thresholds it leaves in force. A value found stored
// leaves the thresholds as they were and one computed afresh as the layer peeling leaves them,
// and whether another thread stored it first is a matter of timing: after the stored-value
// path only the value counts (its callers read nothing else).
struct Outcome {
  real8 logl = 0.0;
  EnginePrecision left{};
  bool stored_path = false;
  bool operator==(const Outcome& o) const {
    return std::memcmp(&logl, &o.logl, sizeof logl) == 0 && (stored_path || same(left, o.left));
  }
};

// The calls made for each cluster: fresh and through the stored values, without a bound and at
// a bound that stops the sum about halfway (taken from the cluster's value alone).
constexpr int kCalls = 4;
using Outcomes = std::array<Outcome, kCalls>;

// Frames and scores the cluster with the thresholds `start` in force at each call; the
// thresholds are those of variables when `own` is null, else *own (a thread's copy).
Outcomes score(const Sub& s, FArray<int4, 2>& par, const EnginePrecision& start,
               EnginePrecision* own, real8 half) {
  Outcomes r;
  for (int k = 0; k < kCalls; ++k) {
    frame(s, par);
    if (own != nullptr) *own = start;
    engine_precision_level() = start.level;
    engine_prec1() = start.prec1;
    engine_prec2() = start.prec2;
    engine_prec3() = start.prec3;
    const real8 bound = k < 2 ? -1e300 : half;
    if (k % 2 == 0)
      familylikelihood(r[static_cast<std::size_t>(k)].logl, bound, 1, 0, 0);
    else
      familylikelihood_reused(r[static_cast<std::size_t>(k)].logl, bound, 1, 0, 0);
    r[static_cast<std::size_t>(k)].stored_path = k % 2 == 1;
    r[static_cast<std::size_t>(k)].left = {engine_precision_level(), engine_prec1(), engine_prec2(),
                                           engine_prec3()};
  }
  return r;
}

struct Fixture {
  const char* name;
  Markers markers;
  int loci;
};

// Draws a cluster of several families (a cycle and more), builds its sample at the given
// precision, and checks the clusters made of some of its families on 2 and 3 threads at once
// against each alone.
void check_sample(const Fixture& fx, int precision, std::uint32_t seed) {
  oracle::Options o;
  o.markers = fx.markers;
  o.loci = fx.loci;
  o.sampled_parents = 1;
  o.missing = 0.1;
  o.pairs = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 1}, {4, 3}};
  o.max_family = 5;
  oracle::Cluster c = oracle::random_cluster(seed, o);
  c.likelihoodprecision = precision;
  ASSERT_TRUE(oracle::build(c).ok);
  // A version of the engine's inputs, as the search takes before it scores: each thread then
  // keeps its own columns of the two-allele classes rather than refilling the shared table.
  engine_tables_written();
  likelihood_reuse_ready();
  variables.numworkthreads = 1;
  const EnginePrecision start = precision_in_force();

  std::vector<Sub> subs;
  const std::size_t nf = c.families.size();
  for (std::size_t k = 0; k < nf; ++k) subs.push_back(sub_cluster(c, {k}));
  for (std::size_t k = 0; k + 1 < nf; ++k) subs.push_back(sub_cluster(c, {k, k + 1}));
  subs.push_back(sub_cluster(c, {0, 1, 2, 3, 4, 5}));  // the cycle
  std::vector<std::size_t> all(nf);
  for (std::size_t k = 0; k < nf; ++k) all[k] = k;
  subs.push_back(sub_cluster(c, all));

  // Alone, on this thread, in the process-wide instances; stored values are dropped after, so
  // that the threads compute theirs afresh before they find them stored.
  std::vector<Outcomes> alone;
  std::vector<real8> half;
  std::vector<FArray<int4, 2>> par(subs.size());
  int possible = 0;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    real8 whole = 0.0;
    frame(subs[i], par[i]);
    familylikelihood(whole, -1e300, 1, 0, 0);
    if (whole > -1e300) ++possible;
    half.push_back(whole > -1e300 ? 0.5 * whole : -1e300);
    alone.push_back(score(subs[i], par[i], start, nullptr, half.back()));
  }
  EXPECT_GE(possible, 3) << fx.name << ": too few possible clusters drawn";
  likelihood_reuse = LikelihoodReuse{};
  likelihood_reuse_ready();
  const EnginePrecision after = precision_in_force();

  for (int threads : {2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    constexpr int kRounds = 8;
    std::latch ready(threads);
    // Per thread and round, each cluster's outcomes, in the thread's own order.
    std::vector<std::vector<Outcomes>> got(static_cast<std::size_t>(threads));
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) {
      team.emplace_back([&, t] {
        auto cluster = std::make_unique<ClusterState>();
        auto engine = std::make_unique<EngineThreadState>();
        EnginePrecision thresholds{};
        LikelihoodCounters counters{};
        thread_cluster = cluster.get();
        engine->bind();
        thread_precision = &thresholds;
        thread_likelihood_counters = &counters;
        std::vector<FArray<int4, 2>> own(subs.size());
        std::vector<Outcomes>& mine = got[static_cast<std::size_t>(t)];
        ready.arrive_and_wait();  // all at once
        // Each thread starts at another cluster, so that different clusters are in hand at once.
        for (int round = 0; round < kRounds; ++round)
          for (std::size_t j = 0; j < subs.size(); ++j) {
            const std::size_t i = (j + static_cast<std::size_t>(t) * 3) % subs.size();
            mine.push_back(score(subs[i], own[i], start, &thresholds, half[i]));
          }
      });
    }
    for (std::thread& th : team) th.join();
    for (int t = 0; t < threads; ++t) {
      const std::vector<Outcomes>& mine = got[static_cast<std::size_t>(t)];
      ASSERT_EQ(mine.size(), kRounds * subs.size());
      for (std::size_t n = 0; n < mine.size(); ++n) {
        const std::size_t i = (n % subs.size() + static_cast<std::size_t>(t) * 3) % subs.size();
        for (int k = 0; k < kCalls; ++k) {
          const Outcome& a = alone[i][static_cast<std::size_t>(k)];
          const Outcome& b = mine[n][static_cast<std::size_t>(k)];
          EXPECT_TRUE(a == b) << fx.name << " thread " << t << " cluster " << i << " call " << k
                              << ": " << b.logl << " against " << a.logl;
        }
      }
    }
  }
  // The threads wrote nothing of the analysing thread's precision.
  EXPECT_TRUE(same(precision_in_force(), after));

  // The pool's members evaluate loci of a cluster held in an instance of its own, while the
  // process-wide instance holds another cluster: they read the caller's.
  frame(subs.back(), par.back());
  ClusterState own;
  struct Aim {
    explicit Aim(ClusterState* c) { thread_cluster = c; }
    ~Aim() { thread_cluster = &cluster_state; }
  } aim(&own);
  variables.numworkthreads = 3;
  likelihood_seams.locuspoolalways = 1;
  std::vector<FArray<int4, 2>> own_par(subs.size());
  for (std::size_t i = 0; i + 1 < subs.size(); ++i) {
    const Outcomes pooled = score(subs[i], own_par[i], start, nullptr, half[i]);
    for (int k = 0; k < kCalls; ++k)
      EXPECT_TRUE(pooled[static_cast<std::size_t>(k)] == alone[i][static_cast<std::size_t>(k)])
          << fx.name << " pooled cluster " << i << " call " << k;
  }
  variables.numworkthreads = 1;
  likelihood_seams.locuspoolalways = 0;
}

TEST_F(ClusterThreads, ClustersScoredAtOnceOnThreadsOfTheirOwnAreThoseScoredAlone) {
  const Fixture fixtures[] = {{"many alleles with errors", Markers::multi_error, 4},
                              {"two alleles with errors", Markers::snp_error, 8}};
  std::uint32_t seed = 8400;
  for (const Fixture& fx : fixtures) {
    for (int precision = 0; precision <= 3; ++precision) {
      SCOPED_TRACE(std::string(fx.name) + ", precision " + std::to_string(precision));
      check_sample(fx, precision, seed++);
    }
  }
}

}  // namespace
}  // namespace kinrad
