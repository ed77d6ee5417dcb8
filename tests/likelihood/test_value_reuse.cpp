// Reuse of the engine's values: the key of a full-sib table core and of a cluster value misses
// on a change of any input, a reused cluster value equals the fresh call's under any bound bit
// for bit, the writers of frequencies and error tables forget what was kept, and the sampled
// check stops the program when a kept value was corrupted.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/engine_inputs.hpp"
#include "core/modules.hpp"
#include "core/modules/engine_precision.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/fs_table_reuse_internal.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/oracle.hpp"
#include "model/model.hpp"
#include "support/expect_stop.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using testing_support::expect_stop;

class ValueReuse : public testing_support::ModuleReset {
 protected:
  testing_support::TempWorkDir dir{"value_reuse"};
};

bool same_bits(real8 a, real8 b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A family of three offspring classes at a locus of observation block 1.
struct TableCase {
  Fs2Call call{};
  int4 hd = 0;
  bool multi = true;
  int4 slot[3] = {5, 7, 2};
  int4 type[3] = {2, 2, 1};
  int4 choice[3] = {0, 1, 0};
  real8 weight[3] = {2.0, 1.0, 1.5};
  bool liveonly = false;  // tables written from the live pairs alone
};

TableCase base_case() {
  TableCase t;
  t.call.bk = 1;
  t.call.na = 3;
  t.call.ng = 6;
  t.call.nclass = 3;
  t.call.k = 3;
  t.call.npair = 21;
  t.call.nword = 1;
  t.call.numallele = 5;
  return t;
}

// Looks the case up (classes into the error routine's scratch) and, on a miss, keeps the core
// given.
bool lookup(const TableCase& t, FsCore& core) {
  FsErrorScratch& w = likelihood_work.fs_error;
  for (int4 c = 0; c < 3; ++c) {
    w.cslot[static_cast<std::size_t>(c)] = t.slot[c];
    w.ctype[static_cast<std::size_t>(c)] = t.type[c];
    w.cweight[static_cast<std::size_t>(c)] = t.weight[c];
  }
  return fs_core_find(t.call, t.hd, t.multi, t.choice, t.liveonly, core);
}

struct CoreBuffers {
  std::vector<int4> keep = std::vector<int4>(21, 0);
  std::vector<real8> sum = std::vector<real8>(21, 0.0);
  std::vector<real8> prob = std::vector<real8>(21, 0.0);
  std::vector<uint64_t> livepair = std::vector<uint64_t>(21, 0);
  std::vector<uint64_t> liveprob = std::vector<uint64_t>(21, 0);
  int4 nlive = 0;
  int4 top = 0;
  bool liveonly = false;
  FsCore core(int4 n) {
    FsCore c{21,
             n,
             false,
             -3.0,
             keep.data(),
             sum.data(),
             prob.data(),
             nlive,
             top,
             livepair.data(),
             liveprob.data(),
             liveonly};
    return c;
  }
};

// The core kept: pairs 2, 5 and 11 retained with their sums (best -3) and probabilities.
void keep_core(CoreBuffers& b) {
  b.keep[0] = 2;
  b.keep[1] = 5;
  b.keep[2] = 11;
  b.sum[2] = -3.0;
  b.sum[5] = -40.0;
  b.sum[11] = -700.5;
  b.prob[2] = 1.0;
  b.prob[5] = 0.7;
  b.prob[11] = 0.001;
  // Two of them live: pair 2 of genotypes (1, 3), pair 5 of (2, 2).
  b.nlive = 2;
  b.top = 3;
  b.livepair[0] = live_pair_word(2, 1, 3);
  b.livepair[1] = live_pair_word(5, 2, 2);
  b.liveprob[0] = std::bit_cast<uint64_t>(1.0);
  b.liveprob[1] = std::bit_cast<uint64_t>(0.7);
  fs_core_keep(b.core(3));
}

void table_constants() {
  variables.fsprobconst1.allocate(Dim(2), Dim(1));
  variables.fsprobconst1(1, 1) = -0.25;
  variables.fsprobconst1(2, 1) = -0.5;
}

TEST_F(ValueReuse, TableCoreIsFoundWithItsConstants) {
  table_constants();
  likelihood_reuse.check_every = 0;
  CoreBuffers b;
  FsCore c = b.core(0);
  const TableCase t = base_case();
  ASSERT_FALSE(lookup(t, c));
  keep_core(b);
  CoreBuffers got;
  FsCore g = got.core(0);
  likelihoodvar.loglikehoodconst = 1.0;
  ASSERT_TRUE(lookup(t, g));
  EXPECT_EQ(g.n, 3);
  EXPECT_FALSE(g.all);
  EXPECT_TRUE(same_bits(g.best, -3.0));
  EXPECT_EQ(got.keep[2], 11);
  EXPECT_TRUE(same_bits(got.sum[11], -700.5));
  EXPECT_TRUE(same_bits(got.prob[5], 0.7));
  // The classes' constants, added one by one: 1 + 2 x -0.5 + 1 x -0.5 + 1.5 x -0.25.
  real8 expect = 1.0;
  expect += 2.0 * -0.5;
  expect += 1.0 * -0.5;
  expect += 1.5 * -0.25;
  EXPECT_TRUE(same_bits(likelihoodvar.loglikehoodconst, expect));
  EXPECT_EQ(g.nlive, 2);
  EXPECT_EQ(g.top, 3);
}

// A core kept for tables of the live pairs alone keeps them without the retained pairs; the
// lookup reads them in place and fills no retained pair.
TEST_F(ValueReuse, TableCoreLivePairsAreReadInPlace) {
  table_constants();
  likelihood_reuse.check_every = 0;
  TableCase t = base_case();
  t.liveonly = true;
  CoreBuffers b;
  b.liveonly = true;
  FsCore c = b.core(0);
  ASSERT_FALSE(lookup(t, c));
  keep_core(b);
  CoreBuffers got;
  got.keep.assign(21, -7);
  got.liveonly = true;
  FsCore g = got.core(0);
  ASSERT_TRUE(lookup(t, g));
  EXPECT_EQ(g.n, 3);
  EXPECT_TRUE(same_bits(g.best, -3.0));
  ASSERT_EQ(g.nlive, 2);
  EXPECT_EQ(g.top, 3);
  EXPECT_EQ(live_pair_a(g.livepair[0]), 1);
  EXPECT_EQ(live_pair_b(g.livepair[0]), 3);
  EXPECT_EQ(static_cast<uint32_t>(g.livepair[1]), 5u);
  EXPECT_EQ(live_pair_a(g.livepair[1]), 2);
  EXPECT_EQ(live_pair_b(g.livepair[1]), 2);
  EXPECT_TRUE(same_bits(std::bit_cast<real8>(g.liveprob[1]), 0.7));
  EXPECT_EQ(got.keep[0], -7);
}

TEST_F(ValueReuse, TableCoreKeyMissesOnAnyInput) {
  table_constants();
  likelihood_reuse.check_every = 0;
  CoreBuffers b;
  FsCore c = b.core(0);
  ASSERT_FALSE(lookup(base_case(), c));
  keep_core(b);
  const std::vector<std::pair<const char*, std::function<void(TableCase&)>>> changes = {
      {"observation block", [](TableCase& t) { t.call.bk = 2; }},
      {"family alleles", [](TableCase& t) { t.call.na = 4; }},
      {"parent pairs", [](TableCase& t) { t.call.npair = 22; }},
      {"mask words", [](TableCase& t) { t.call.nword = 2; }},
      {"haploid fathers", [](TableCase& t) { t.hd = 1; }},
      {"two-allele locus", [](TableCase& t) { t.multi = false; }},
      {"class genotype", [](TableCase& t) { t.slot[1] = 8; }},
      {"class order", [](TableCase& t) { std::swap(t.slot[0], t.slot[1]); }},
      {"class type", [](TableCase& t) { t.type[2] = 2; }},
      {"class mask", [](TableCase& t) { t.choice[0] = 2; }},
      {"class weight, last bit", [](TableCase& t) { t.weight[2] = std::nextafter(1.5, 2.0); }},
      {"live pairs alone", [](TableCase& t) { t.liveonly = true; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TableCase t = base_case();
    change(t);
    CoreBuffers got;
    FsCore g = got.core(0);
    EXPECT_FALSE(lookup(t, g));
  }
  CoreBuffers got;
  FsCore g = got.core(0);
  EXPECT_TRUE(lookup(base_case(), g));
}

// A kept core that no longer equals the fresh one (here overwritten under its key) stops the
// program at the sampled check.
TEST_F(ValueReuse, CheckStopsOnACorruptedTableCore) {
  table_constants();
  likelihood_reuse.check_every = 0;
  CoreBuffers b;
  FsCore c = b.core(0);
  ASSERT_FALSE(lookup(base_case(), c));
  keep_core(b);
  // The same lookup under check: the fresh core equal to the kept one passes.
  likelihood_reuse.check_every = 1;
  CoreBuffers fresh;
  FsCore f = fresh.core(0);
  ASSERT_FALSE(lookup(base_case(), f));
  keep_core(fresh);
  // Corrupt one probability of the kept entry.
  likelihood_reuse.check_every = 0;
  CoreBuffers bad;
  FsCore x = bad.core(0);
  ASSERT_TRUE(lookup(base_case(), x));
  bad.prob[11] = 0.002;
  likelihood_reuse.fs.clear();
  ASSERT_FALSE(lookup(base_case(), x));
  fs_core_keep(x);
  likelihood_reuse.check_every = 1;
  CoreBuffers again;
  FsCore a = again.core(0);
  ASSERT_FALSE(lookup(base_case(), a));
  expect_stop([&] { keep_core(again); }, "FsProbCompute2");
}

// A two-family cluster (one shared father) at three loci with typing errors.
oracle::Cluster cluster() {
  oracle::Options o;
  o.markers = oracle::Markers::multi_error;
  o.loci = 3;
  o.pairs = {{1, 1}, {1, 2}, {2, 2}};
  o.max_family = 5;
  return oracle::random_cluster(11, o);
}

real8 fresh(real8 bound) {
  real8 logl = 0.0;
  familylikelihood(logl, bound, 1, 0, 0);
  return logl;
}

real8 current(real8 bound) {
  real8 logl = 0.0;
  familylikelihood_reused(logl, bound, 1, 0, 0);
  return logl;
}

TEST_F(ValueReuse, ClusterValueUnderAnyBoundIsTheFreshOne) {
  ASSERT_TRUE(oracle::build(cluster()).ok);
  likelihood_reuse.check_every = 0;
  const real8 full = current(-1e300);
  EXPECT_EQ(likelihood_counters.cluster_cache_hits, 0);
  EXPECT_TRUE(same_bits(current(-1e300), full));
  EXPECT_EQ(likelihood_counters.cluster_cache_hits, 1);
  // The running sums of the fresh call: bounds between them stop it at each locus in turn.
  const std::vector<real8> sums = likelihood_work.reuse.trace;
  ASSERT_EQ(sums.size(), 4u);
  std::vector<real8> bounds = {0.0, 1.0, full, full - 1e-9, -1e299};
  for (std::size_t i = 1; i < sums.size(); ++i) {
    bounds.push_back(0.5 * (sums[i - 1] + sums[i]));
    bounds.push_back(sums[i]);
  }
  for (real8 b : bounds) {
    SCOPED_TRACE(b);
    const int8 hits = likelihood_counters.cluster_cache_hits;
    const real8 kept = current(b);
    EXPECT_EQ(likelihood_counters.cluster_cache_hits, hits + 1);
    EXPECT_TRUE(same_bits(kept, fresh(b))) << kept;
  }
}

TEST_F(ValueReuse, ClusterKeyMissesOnAnyInput) {
  const oracle::Cluster c = cluster();
  ASSERT_TRUE(oracle::build(c).ok);
  likelihood_reuse.check_every = 0;
  current(-1e300);
  Variables& v = variables;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"member order",
       [&] {
         const FView<int2, 1> m = familystructure(1, 1);
         std::vector<int4> r;
         for (index_t i = m.size(1); i >= 1; --i) r.push_back(m(i));
         setfamilymembers(1, 1, r);
       }},
      {"precision", [&] { v.prec1 *= 0.5; }},
      {"likelihood precision", [&] { v.likelihoodprecision = 1; }},
      {"inbreeding", [&] { v.inbreeding = 0.01; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(oracle::frame(c));
    const int8 hits = likelihood_counters.cluster_cache_hits;
    current(-1e300);
    EXPECT_EQ(likelihood_counters.cluster_cache_hits, hits + 1) << "unchanged";
    const real8 saved[4] = {v.prec1, static_cast<real8>(v.likelihoodprecision), v.inbreeding, 0};
    change();
    current(-1e300);
    EXPECT_EQ(likelihood_counters.cluster_cache_hits, hits + 1) << "changed";
    v.prec1 = saved[0];
    v.likelihoodprecision = static_cast<int4>(saved[1]);
    v.inbreeding = saved[2];
  }
}

// A thread of the scoring team scores at thresholds of its own (thread_precision), which may be
// ahead of or behind variables': a value kept under one set of thresholds is not found under
// another, whichever of the two the thread works in, and is found again under the same ones.
TEST_F(ValueReuse, ClusterKeyIsTheThreadsOwnThresholds) {
  ASSERT_TRUE(oracle::build(cluster()).ok);
  likelihood_reuse.check_every = 0;
  struct Aim {
    ~Aim() { thread_precision = nullptr; }
  } aim;
  EnginePrecision same = precision_in_force();
  EnginePrecision other = same;
  other.prec1 *= 0.5;
  const auto lookups = [](EnginePrecision* p) {
    thread_precision = p;
    const int8 hits = likelihood_counters.cluster_cache_hits;
    current(-1e300);
    thread_precision = nullptr;
    return likelihood_counters.cluster_cache_hits - hits;
  };
  EXPECT_EQ(lookups(nullptr), 0) << "first value, under variables' thresholds";
  EXPECT_EQ(lookups(&same), 1) << "a copy of variables' thresholds";
  EXPECT_EQ(lookups(&other), 0) << "the thread's own thresholds, not variables'";
  EXPECT_EQ(lookups(&other), 1) << "kept under the thread's thresholds";
  EXPECT_TRUE(same_bits(variables.prec1, same.prec1)) << "variables' thresholds untouched";
  // The other way round: variables' thresholds moved while the thread keeps the old ones.
  variables.prec1 = other.prec1;
  EXPECT_EQ(lookups(&same), 1) << "the thread's thresholds, kept first";
  EXPECT_EQ(lookups(nullptr), 1) << "variables' thresholds now those kept second";
  variables.prec1 = same.prec1 * 0.25;
  EXPECT_EQ(lookups(&same), 1) << "variables' thresholds moved again";
}

// Every writer of the model inputs takes a new version: nothing kept before it is found after.
TEST_F(ValueReuse, WritersOfTablesAndFrequenciesForgetTheValues) {
  ASSERT_TRUE(oracle::build(cluster()).ok);
  likelihood_reuse.check_every = 0;
  const int4 nl = variables.numloci;
  auto frequencies = [] {
    std::vector<real8> p;
    const FView<real8, 1>& f = variables.obsallelefre(2).a;
    for (index_t a = 1; a <= f.size(); ++a) p.push_back(f(a));
    return p;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> writers = {
      {"observation tables", [&] { phenotypegivengenotype(1, nl); }},
      {"full-sib tables", [&] { initialfsprob(2, 1, nl); }},
      {"candidate likelihoods", [&] { singleparentlikelihood(variables.inbreeding); }},
      {"allele frequencies, unchanged", [&] { set_allele_frequencies(2, frequencies()); }},
      {"error rates, unchanged",
       [&] { set_error_rates(1, variables.droprate(1), variables.othererrorrate(1)); }},
      {"inbreeding, unchanged", [&] { set_inbreeding(variables.inbreeding); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    current(-1e300);
    const int8 hits = likelihood_counters.cluster_cache_hits;
    current(-1e300);
    ASSERT_EQ(likelihood_counters.cluster_cache_hits, hits + 1);
    EXPECT_GT(likelihood_reuse.fs.live_entries(engine_inputs_version()), 0);
    const uint64_t before = engine_inputs_version();
    write();
    EXPECT_GT(engine_inputs_version(), before);
    EXPECT_EQ(likelihood_reuse.fs.live_entries(engine_inputs_version()), 0);
    EXPECT_EQ(likelihood_reuse.cluster.live_entries(engine_inputs_version()), 0);
    current(-1e300);
    EXPECT_EQ(likelihood_counters.cluster_cache_hits, hits + 1);
  }
}

// A write of a model input past its setters is caught by the sampled check, before the stale
// value it leaves is used. (The inbreeding coefficient is in the cluster key as well, so a kept
// cluster value never outlives it.)
TEST_F(ValueReuse, CheckStopsOnAnInputWrittenPastItsSetter) {
  const std::vector<std::pair<const char*, std::function<void(real8)>>> writes = {
      {"allele frequency", [](real8 x) { variables.obsallelefre(1).a(1) = x; }},
      {"other error rate", [](real8 x) { variables.othererrorrate(2) = x; }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    reset_all_modules();
    ASSERT_TRUE(oracle::build(cluster()).ok);
    engine_tables_written();
    likelihood_reuse.check_every = 1;
    current(-1e300);
    current(-1e300);  // a reuse, checked: the inputs are those of the version
    write(0.03125);
    expect_stop([] { current(-1e300); }, "FamilyLikelihood");
    EXPECT_EQ(variables.errmsg(1).trimmed(),
              "The likelihood model changed without a new model version");
  }
}

TEST_F(ValueReuse, CheckStopsOnACorruptedClusterValue) {
  ASSERT_TRUE(oracle::build(cluster()).ok);
  likelihood_reuse.check_every = 1;
  const real8 full = current(-1e300);
  EXPECT_TRUE(same_bits(current(-1e300), full));  // checked and equal
  // The kept value overwritten under its key by a final value of -5.
  const std::vector<uint64_t> key = likelihood_work.reuse.ckey;
  const int4 n = static_cast<int4>(key.size());
  const uint64_t wrong[2] = {0, std::bit_cast<uint64_t>(-5.0)};
  int8 grown = 0;
  ASSERT_TRUE(likelihood_reuse.cluster.insert(engine_inputs_version(), reuse_hash(key.data(), n),
                                              key.data(), n, wrong, 2, grown));
  expect_stop([] { current(-1e300); }, "FamilyLikelihood");
}

}  // namespace
}  // namespace kinrad
