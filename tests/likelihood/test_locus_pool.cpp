// The family likelihood with its loci evaluated on the work pool (those of more than two alleles,
// from the first or after it, and the two-allele loci after the first of them): the value, the
// stopping point and the thresholds left behind are those of one thread bit for bit, at any thread
// count, for two-sex and one-sex clusters, and a warm evaluation allocates nothing on any thread.
//
// The expected values are the one-thread sums of the same cluster: the one-thread path is the
// loop that the engine's own tests check against the brute-force oracle, so what these tests
// show is that the threads change nothing, which is the property under test.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/engine_inputs.hpp"
#include "core/modules.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/likelihood_seams.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/locus_pool_work.hpp"
#include "core/modules/variables.hpp"
#include "core/reuse_store.hpp"
#include "core/work_threads.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "likelihood/mixed_cluster.hpp"
#include "likelihood/oracle.hpp"
#include "model/model.hpp"
#include "support/counting_new.hpp"
#include "support/expect_stop.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using oracle::Markers;
using oracle::Shape;
using oracle::Species;
using testing_mixed::Kind;

// Modules reset, with the pool taking every family it may take, however quickly its loci are
// summed.
void fresh_modules() {
  reset_all_modules();
  likelihood_seams.locuspoolalways = 1;
}

// The cluster built as the oracle builds it, which resets the modules, and the pool then set
// again to take every family: left to the time of a locus, whether a family is pooled would
// depend on the machine's load.
oracle::Built build_pooled(const oracle::Cluster& c) {
  oracle::Built b = oracle::build(c);
  likelihood_seams.locuspoolalways = 1;
  return b;
}

class LocusPool : public testing_support::ModuleReset {
 protected:
  void SetUp() override { fresh_modules(); }
  void TearDown() override {
    variables.numworkthreads = 1;
    ModuleReset::TearDown();
  }
  testing_support::TempWorkDir dir{"locus_pool"};
};

// What a call leaves that the caller or a later call reads: the value and the thresholds.
struct Outcome {
  real8 logl = 0.0;
  int4 level = 0;
  real8 prec[3] = {0.0, 0.0, 0.0};
  bool operator==(const Outcome& o) const {
    return std::memcmp(&logl, &o.logl, sizeof logl) == 0 && level == o.level &&
           std::memcmp(prec, o.prec, sizeof prec) == 0;
  }
};

std::string show(const Outcome& o) {
  char b[160];
  std::snprintf(b, sizeof b, "%.17g (level %d, %.17g %.17g %.17g)", o.logl, o.level, o.prec[0],
                o.prec[1], o.prec[2]);
  return b;
}

// The family's value at a bound with `threads` threads, from the thresholds the build left.
Outcome evaluate(int4 threads, real8 bound, const real8 (&start)[3], int4 level, int4 checkflag) {
  Variables& v = variables;
  v.numworkthreads = threads;
  v.likelihoodprecision = level;
  v.prec1 = start[0];
  v.prec2 = start[1];
  v.prec3 = start[2];
  Outcome o;
  familylikelihood(o.logl, bound, checkflag, 0, 0);
  o.level = v.likelihoodprecision;
  o.prec[0] = v.prec1;
  o.prec[1] = v.prec2;
  o.prec[2] = v.prec3;
  return o;
}

// What the comparisons of a test met: sums the pool took part in, and sums whose layer
// peeling left thresholds other than the caller's.
struct Seen {
  int possible = 0;
  uint64_t pooled = 0;
  int leftover = 0;
};

// Builds the cluster and checks its value at several bounds (none, and bounds that stop the
// sum early, midway and late) at 2, 3 and 8 threads against one thread, from the thresholds of
// the precision and from thresholds whose prec2 and prec3 differ from those the layer peeling
// leaves (as the results phase sets them).
// An impossible cluster is compared without a bound: the sum then goes on past an impossible
// locus, and the Mendel checks are left out (checkflag 0) when asked, so that the loci
// themselves find the impossibility (some only in the peeling, after the absorb list).
void compare_thread_counts(const oracle::Cluster& c, Seen& seen, int4 checkflag = 1) {
  if (!build_pooled(c).ok) return;
  const Variables& v = variables;
  const real8 own[3] = {v.prec1, v.prec2, v.prec3};
  const real8 odd[3] = {v.prec1, 3.0 * v.prec1, 0.5 * v.prec3};
  const int4 level = v.likelihoodprecision;
  const Outcome whole = evaluate(1, -1e300, own, level, checkflag);
  std::vector<real8> bounds{-1e300};
  if (whole.logl > -1e300) {
    ++seen.possible;
    bounds.insert(bounds.end(), {0.9 * whole.logl, 0.5 * whole.logl, 0.1 * whole.logl});
  }
  for (const auto* start : {&own, &odd})
    for (real8 bound : bounds) {
      SCOPED_TRACE(bound);
      const Outcome one = evaluate(1, bound, *start, level, checkflag);
      if (std::memcmp(one.prec, *start, sizeof one.prec) != 0) ++seen.leftover;
      const uint64_t before = locus_pool_work.family;
      // The pool from the second locus (the first chose the absorb list) and, where at least
      // three loci of many alleles let it, from the first.
      const bool from_first = v.locus3.allocated() && v.locus3(0) >= 3;
      for (int4 from : {1, 2}) {
        if (from == 2 && !from_first) continue;
        for (int4 threads : {2, 3, 8}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, pooled from locus " +
                       std::to_string(from));
          likelihood_seams.locuspoolalways = from;
          const Outcome many = evaluate(threads, bound, *start, level, checkflag);
          EXPECT_TRUE(many == one) << show(many) << " against " << show(one);
          // A second call on warm threads gives the same again.
          const Outcome again = evaluate(threads, bound, *start, level, checkflag);
          EXPECT_TRUE(again == one) << show(again) << " against " << show(one);
        }
      }
      likelihood_seams.locuspoolalways = 1;
      seen.pooled += locus_pool_work.family - before;
    }
}

struct PoolCase {
  const char* name;
  Species species;
  Markers markers;
  Shape shape;
  int sampled;
  double missing;
  int precision;
};

// Draws two clusters of each case (of `loci` loci) and compares them; the seeds follow on from
// `seed`. With `leftover`, some sums of the cases must leave the layer peeling's thresholds.
void compare_cases(std::span<const PoolCase> cases, std::uint32_t seed, int loci = 7,
                   bool leftover_expected = true) {
  int leftover = 0;
  for (const PoolCase& pc : cases) {
    Seen seen;
    for (int rep = 0; rep < 2; ++rep) {
      SCOPED_TRACE(std::string(pc.name) + " seed " + std::to_string(seed));
      fresh_modules();
      oracle::Options o;
      o.shape = pc.shape;
      o.species = pc.species;
      o.markers = pc.markers;
      o.loci = loci;
      o.sampled_parents = pc.sampled;
      o.missing = pc.missing;
      oracle::Cluster c = oracle::random_cluster(seed++, o);
      c.likelihoodprecision = pc.precision;
      compare_thread_counts(c, seen);
    }
    EXPECT_GT(seen.possible, 0) << pc.name << ": no possible cluster drawn";
    EXPECT_GT(seen.pooled, 0u) << pc.name << ": the pool took no sum";
    leftover += seen.leftover;
  }
  // Some sums left the layer peeling's thresholds.
  if (leftover_expected) {
    EXPECT_GT(leftover, 0);
  }
}

// Loci of more than two alleles, error-free and with typing errors, on clusters that the simple
// peeling completes and on clusters with cycles (the layer stage, whose thresholds the sum
// must leave as one thread leaves them), at every precision, for every species (one-sex
// clusters decide their vector copies again on every member). The cases are split over two
// tests to keep each short.
TEST_F(LocusPool, DiploidValueStopAndThresholdsAreThoseOfOneThread) {
  const PoolCase cases[] = {
      {"diploid_free_tree", Species::diploid, Markers::multi_free, Shape::tree, 0, 0.0, 0},
      {"diploid_free_cycles", Species::diploid, Markers::multi_free, Shape::two_cycles, 1, 0.0, 1},
      {"diploid_error_cycle", Species::diploid, Markers::multi_error, Shape::cycle3x3, 2, 0.1, 2},
      {"diploid_many_ladder", Species::diploid, Markers::many_error, Shape::ladder, 0, 0.0, 3},
      {"diploid_error_random", Species::diploid, Markers::multi_error, Shape::random_graph, 1, 0.3,
       0},
  };
  compare_cases(cases, 8400);
}

TEST_F(LocusPool, OtherSpeciesValueStopAndThresholdsAreThoseOfOneThread) {
  const PoolCase cases[] = {
      {"haplodiploid_free", Species::haplodiploid, Markers::multi_free, Shape::cycle2x3, 1, 0.1, 1},
      {"haplodiploid_error", Species::haplodiploid, Markers::multi_error, Shape::star, 2, 0.0, 3},
      {"inbred_error", Species::inbred, Markers::multi_error, Shape::cycle2x2, 0, 0.1, 2},
      {"monoecious_untyped_early", Species::monoecious, Markers::multi_free, Shape::chain, 1, 0.3,
       1},
      {"monoecious_error_cycles", Species::monoecious, Markers::multi_error, Shape::two_cycles, 1,
       0.1, 0},
      {"selfing_free", Species::selfing, Markers::multi_free, Shape::random_graph, 0, 0.1, 3},
  };
  compare_cases(cases, 8450);
}

// Two-allele loci only: codominant and dominant, error-free and with typing errors, for every
// species, on trees and on graphs with cycles, at every precision. The first two-allele locus
// sets up what the others reuse on the calling thread; the pool takes the rest.
TEST_F(LocusPool, TwoAlleleValueStopAndThresholdsAreThoseOfOneThread) {
  const PoolCase cases[] = {
      {"snp_free_cycles", Species::diploid, Markers::snp_free, Shape::two_cycles, 1, 0.1, 0},
      {"snp_error_ladder", Species::diploid, Markers::snp_error, Shape::ladder, 0, 0.0, 1},
      {"snp_haplodiploid", Species::haplodiploid, Markers::snp_error, Shape::cycle2x3, 2, 0.1, 2},
      {"snp_inbred", Species::inbred, Markers::snp_free, Shape::random_graph, 1, 0.3, 3},
      {"snp_monoecious", Species::monoecious, Markers::snp_error, Shape::cycle3x3, 1, 0.1, 1},
      {"snp_selfing", Species::selfing, Markers::snp_free, Shape::tree, 0, 0.0, 2},
      {"dominant_free_cycles", Species::diploid, Markers::dominant_free, Shape::two_cycles, 1, 0.1,
       3},
      {"dominant_error_star", Species::diploid, Markers::dominant_error, Shape::star, 2, 0.0, 0},
      {"dominant_haplodiploid", Species::haplodiploid, Markers::dominant_error, Shape::cycle2x2, 0,
       0.1, 1},
      {"dominant_monoecious", Species::monoecious, Markers::dominant_free, Shape::chain, 1, 0.3, 2},
  };
  compare_cases(cases, 8470, 9, false);
}

// Projects of loci of the given kinds, drawn from `seed` on, with untyped early loci, and Mendel
// errors that make some loci impossible, for two-sex and one-sex clusters.
void compare_mixed(const std::vector<Kind>& kinds, std::uint32_t seed) {
  Seen seen;
  for (Species sp : {Species::diploid, Species::haplodiploid, Species::monoecious}) {
    for (Shape sh : {Shape::star, Shape::two_cycles, Shape::random_graph}) {
      for (int errors : {0, 1, 4}) {
        SCOPED_TRACE(seed);
        fresh_modules();
        oracle::Options o;
        o.shape = sh;
        o.species = sp;
        o.sampled_parents = 1;
        oracle::Cluster c = oracle::random_cluster(seed, o);
        std::mt19937 r(seed++);
        testing_mixed::resimulate(c, kinds, r, 5, 0.3);
        if (errors > 0) testing_mixed::inject_errors(c, r, errors);
        compare_thread_counts(c, seen, errors > 1 ? 0 : 1);
      }
    }
  }
  EXPECT_GT(seen.possible, 0);
  EXPECT_GT(seen.pooled, 0u);
}

// Loci of every kind in one project: the pool takes the loci of many alleles after the first,
// then the two-allele loci after the first of them.
TEST_F(LocusPool, MixedLociKindsAreThoseOfOneThread) {
  compare_mixed({Kind::multi, Kind::snp, Kind::multi, Kind::multi, Kind::dominant, Kind::multi,
                 Kind::snp, Kind::multi},
                8500);
}

// Codominant and dominant two-allele loci in one project.
TEST_F(LocusPool, CodominantAndDominantTwoAlleleLociAreThoseOfOneThread) {
  compare_mixed(
      {Kind::snp, Kind::dominant, Kind::snp, Kind::snp, Kind::dominant, Kind::snp, Kind::dominant},
      8530);
}

// A one-sex cluster decides at the first locus that changes an absorption's receiving vector
// whether the vector is copied to the other role of that individual; an absorption whose
// family is untyped at the first loci is decided by a later locus, which the pool hands to a
// member. Individual X (father 3 and mother 2) receives, as a mother, a typed family and then
// the lone offspring of a second family, untyped at the first three loci, and as a father a
// third family: what X received as a mother must reach the vector of X as a father, at every
// locus the pool takes, for loci of many alleles and for SNPs.
TEST_F(LocusPool, OneSexVectorCopiesDecidedByLaterLociAreThoseOfOneThread) {
  using oracle::Genotype;
  Seen seen;
  std::uint32_t seed = 8950;
  for (Kind kind : {Kind::multi, Kind::snp}) {
    for (int rep = 0; rep < 4; ++rep) {
      SCOPED_TRACE(seed);
      fresh_modules();
      oracle::Cluster c;
      c.numsex = 1;
      c.fathers.resize(3);
      c.mothers.resize(2);
      c.same = {{3, 2}};
      c.families = {{1, 2, {}}, {2, 2, {}}, {3, 1, {}}};
      for (int family : {0, 0, 1, 2, 2}) {
        c.offspring.emplace_back();
        c.offploid.push_back(2);
        c.families[static_cast<std::size_t>(family)].members.push_back(
            static_cast<int>(c.offspring.size()));
      }
      std::mt19937 r(seed++);
      testing_mixed::resimulate(c, std::vector<Kind>(6, kind), r, 4, 0.0);
      for (std::size_t l = 0; l < 3; ++l) c.offspring[2][l] = Genotype{0, 0};
      compare_thread_counts(c, seen);
    }
  }
  EXPECT_GT(seen.possible, 0);
  EXPECT_GT(seen.pooled, 0u);
}

// The thresholds a layer peeling leaves in variables (prec2 and prec3 taken from the caller's
// prec1) are left by the pooled loci as by the same loci summed one after another, also when
// the loci before them left none: the pooled sum from the second locus on, from thresholds
// whose prec2 and prec3 differ from the caller's prec1, against those loci summed in a loop.
TEST_F(LocusPool, PooledLociLeaveTheThresholdsOfTheLoopOverTheSameLoci) {
  int compared = 0;
  for (std::uint32_t seed = 8800; seed < 8806; ++seed) {
    SCOPED_TRACE(seed);
    fresh_modules();
    oracle::Options o;
    o.shape = seed % 2 == 0 ? Shape::two_cycles : Shape::cycle3x3;
    o.markers = Markers::multi_free;
    o.loci = 5;
    oracle::Cluster c = oracle::random_cluster(seed, o);
    if (!build_pooled(c).ok) continue;
    Variables& v = variables;
    real8 logl = 0.0;
    familylikelihood(logl, -1e300, 1, 0, 0);  // the checks and the absorb list of the family
    if (logl <= -1e300 || v.locus3(0) < 3) continue;
    const real8 prec1 = v.prec1;
    auto odd = [&] {
      v.prec1 = prec1;
      v.prec2 = 3.0 * prec1;
      v.prec3 = 0.25 * prec1;
    };
    odd();
    real8 loop = 0.0;
    for (int4 i = 2; i <= v.locus3(0); ++i) {
      const int4 l = v.locus3(i);
      real8 x = 0.0;
      familylocuslogl(l, v.obsnumallele(l), v.genotypenum(v.obsnumallele(l)), x);
      loop += x;
    }
    const Outcome one{loop, v.likelihoodprecision, {v.prec1, v.prec2, v.prec3}};
    ASSERT_NE(one.prec[1], 3.0 * prec1);  // the layer peeling ran and left its thresholds
    for (int4 threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      v.numworkthreads = threads;
      odd();
      real8 sum = 0.0;
      const std::span<const int4> rest(&v.locus3(2), static_cast<std::size_t>(v.locus3(0) - 1));
      EXPECT_FALSE(pooled_locus_sum(rest, sum, -1e300, nullptr));
      const Outcome many{sum, v.likelihoodprecision, {v.prec1, v.prec2, v.prec3}};
      EXPECT_TRUE(many == one) << show(many) << " against " << show(one);
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// The cluster's value through the kept values, unbounded, at `threads` threads.
real8 kept_value(int4 threads) {
  variables.numworkthreads = threads;
  real8 logl = 0.0;
  familylikelihood_reused(logl, -1e300, 1, 0, 0);
  return logl;
}

// The sampled check of kept values runs under threads: with every reuse checked, the table
// cores the pooled loci find are recomputed on the members that find them, a kept cluster value
// is recomputed by a pooled sum, and both agree; the running sums kept for the cluster are
// those of one thread; and a corrupted kept value stops the program at 3 threads as at one.
TEST_F(LocusPool, KeptValuesAreCheckedUnderThreads) {
  oracle::Options o;
  o.shape = Shape::two_cycles;
  o.markers = Markers::multi_error;
  o.loci = 6;
  o.sampled_parents = 1;
  ASSERT_TRUE(build_pooled(oracle::random_cluster(8900, o)).ok);
  likelihood_reuse.check_every = 1;
  const real8 one = kept_value(1);
  ASSERT_GT(one, -1e300);
  const std::vector<real8> sums = likelihood_work.reuse.trace;
  ASSERT_GE(sums.size(), 4u);
  likelihood_reuse.cluster.clear();
  likelihood_counters = LikelihoodCounters{};
  const real8 many = kept_value(3);  // kept afresh by a pooled sum
  EXPECT_EQ(std::memcmp(&many, &one, sizeof one), 0);
  EXPECT_EQ(likelihood_work.reuse.trace, sums);
  EXPECT_GT(likelihood_counters.fs_cache_hits, 0);  // table cores found, and checked, by members
  const real8 again = kept_value(3);                // found and checked by a pooled sum
  EXPECT_EQ(std::memcmp(&again, &one, sizeof one), 0);
  EXPECT_EQ(likelihood_counters.cluster_cache_hits, 1);
  const std::vector<uint64_t> key = likelihood_work.reuse.ckey;
  const int4 n = static_cast<int4>(key.size());
  const uint64_t wrong[2] = {0, std::bit_cast<uint64_t>(-5.0)};
  int8 grown = 0;
  ASSERT_TRUE(likelihood_reuse.cluster.insert(engine_inputs_version(), reuse_hash(key.data(), n),
                                              key.data(), n, wrong, 2, grown));
  testing_support::expect_stop([&] { kept_value(3); }, "FamilyLikelihood");
}

// The same check for two-allele loci on a one-sex and a two-sex cluster: a cluster value kept
// from a pooled sum of two-allele loci is that of one thread, with the running sums of one
// thread, and is rechecked by a pooled sum without a stop.
TEST_F(LocusPool, KeptValuesOfTwoAlleleLociAreCheckedUnderThreads) {
  struct KeptCase {
    const char* name;
    Species species;
    Markers markers;
  };
  const KeptCase cases[] = {{"snp_error", Species::diploid, Markers::snp_error},
                            {"dominant_monoecious", Species::monoecious, Markers::dominant_free}};
  for (const KeptCase& kc : cases) {
    SCOPED_TRACE(kc.name);
    fresh_modules();
    oracle::Options o;
    o.shape = Shape::two_cycles;
    o.species = kc.species;
    o.markers = kc.markers;
    o.loci = 8;
    o.sampled_parents = 1;
    ASSERT_TRUE(build_pooled(oracle::random_cluster(8910, o)).ok);
    likelihood_reuse.check_every = 1;
    const real8 one = kept_value(1);
    ASSERT_GT(one, -1e300);
    const std::vector<real8> sums = likelihood_work.reuse.trace;
    likelihood_reuse.cluster.clear();
    likelihood_counters = LikelihoodCounters{};
    const uint64_t before = locus_pool_work.family;
    const real8 many = kept_value(3);  // kept afresh by a pooled sum
    EXPECT_GT(locus_pool_work.family, before);
    EXPECT_EQ(std::memcmp(&many, &one, sizeof one), 0);
    EXPECT_EQ(likelihood_work.reuse.trace, sums);
    const real8 again = kept_value(3);  // found and checked by a pooled sum
    EXPECT_EQ(std::memcmp(&again, &one, sizeof one), 0);
    EXPECT_EQ(likelihood_counters.cluster_cache_hits, 1);
  }
}

// Once every member has met the family's loci, an evaluation allocates nothing on any thread:
// the copies of the family's set-up, the window's slots and the list of two-allele loci reuse
// their storage, and the genotype-class table of the two-allele positions keeps its shape. A
// member the machine wakes late meets a locus late, so the test waits for the allocations to
// stop rather than naming the evaluation after which they must. Loci of many alleles, of two
// alleles (codominant and dominant), and a one-sex cluster.
// Once the inputs have a version, every thread reads genotype-class columns of its own: the
// shared table is then left as it is before a window, and filled whole only where the threads
// read it (inputs without a version). The value is that of one thread in every mode, also with
// the threads' columns bounded to one position at a time.
TEST_F(LocusPool, SharedTwoAlleleTableIsFilledOnlyWhenThreadsReadIt) {
  oracle::Options o;
  o.shape = Shape::two_cycles;
  o.species = Species::diploid;
  o.markers = Markers::snp_error;
  o.loci = 9;
  o.sampled_parents = 1;
  o.missing = 0.1;
  const oracle::Cluster c = oracle::random_cluster(8610, o);
  struct Mode {
    const char* name;
    bool versioned;
    int8 bound;  // of the columns a thread keeps (0: the program's)
    bool whole;  // the shared table filled whole by the pooled sum
  };
  const Mode modes[] = {{"versioned", true, 0, false},
                        {"versioned_one_position", true, 1, false},
                        {"without_version", false, 0, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(build_pooled(c).ok);
    Variables& v = variables;
    ASSERT_GT(v.locus2(0), 2);
    const real8 own[3] = {v.prec1, v.prec2, v.prec3};
    const int4 level = v.likelihoodprecision;
    const Outcome one = evaluate(1, -1e300, own, level, 1);
    if (!m.versioned) engine_inputs = EngineInputs{};
    likelihood_seams.twoallele_classes_max_bytes = m.bound;
    computegtypefre(0, 0);
    const uint64_t before = locus_pool_work.family;
    for (int4 threads : {3, 8}) {
      SCOPED_TRACE(threads);
      const Outcome many = evaluate(threads, -1e300, own, level, 1);
      EXPECT_TRUE(many == one) << show(many) << " against " << show(one);
    }
    EXPECT_GT(locus_pool_work.family, before);
    EXPECT_EQ(v.locus2gtypefre.size(2) == v.locus2(0), m.whole);
    // And one thread after them.
    const Outcome again = evaluate(1, -1e300, own, level, 1);
    EXPECT_TRUE(again == one) << show(again) << " against " << show(one);
  }
}

TEST_F(LocusPool, WarmEvaluationAllocatesNothingOnAnyThread) {
  struct WarmCase {
    const char* name;
    Species species;
    Markers markers;
  };
  const WarmCase cases[] = {{"multi", Species::diploid, Markers::multi_error},
                            {"snp", Species::diploid, Markers::snp_error},
                            {"dominant", Species::haplodiploid, Markers::dominant_free},
                            {"monoecious_snp", Species::monoecious, Markers::snp_free}};
  for (const WarmCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    fresh_modules();
    oracle::Options o;
    o.shape = Shape::two_cycles;
    o.species = wc.species;
    o.markers = wc.markers;
    o.loci = 8;
    o.sampled_parents = 1;
    oracle::Cluster c = oracle::random_cluster(8600, o);
    ASSERT_TRUE(build_pooled(c).ok);
    variables.numworkthreads = 4;
    real8 logl = 0.0;
    const uint64_t before_pool = locus_pool_work.family;
    for (int i = 0; i < 20; ++i) familylikelihood(logl, -1e300, 1, 0, 0);
    ASSERT_GT(logl, -1e300);
    EXPECT_GT(locus_pool_work.family, before_pool);  // the pool took the loci
    int quiet = 0;
    for (int i = 0; i < 400 && quiet < 10; ++i) {
      const long before = testing_support::allocation_count();
      familylikelihood(logl, -1e300, 1, 0, 0);
      quiet = testing_support::allocation_count() == before ? quiet + 1 : 0;
    }
    EXPECT_EQ(quiet, 10);
  }
}

// The event counts a benchmark reads are those of one thread: every family table the loci the
// sum reaches asked for is counted once in the program's counters (with no stop, each locus
// once), and none of a locus past the stop, which one thread never evaluates. The stops fall
// inside the one window of 20 loci, so that a window's loci past the stop are there to miscount.
TEST_F(LocusPool, CountsOfThePooledLociReachTheProgramsCountersAsOnOneThread) {
  oracle::Options o;
  o.shape = Shape::tree;
  o.markers = Markers::multi_free;
  o.loci = 20;
  oracle::Cluster c = oracle::random_cluster(8700, o);
  ASSERT_TRUE(build_pooled(c).ok);
  real8 whole = 0.0;
  variables.numworkthreads = 1;
  familylikelihood(whole, -1e300, 1, 0, 0);
  ASSERT_GT(whole, -1e300);
  likelihood_seams.locuspoolalways = 2;
  for (const real8 bound : {-1e300, 0.5 * whole, 0.1 * whole}) {
    SCOPED_TRACE(bound);
    real8 logl = 0.0;
    variables.numworkthreads = 1;
    likelihood_counters = LikelihoodCounters{};
    familylikelihood(logl, bound, 1, 0, 0);
    const int8 one = likelihood_counters.fs_families_scored;
    ASSERT_GT(one, 0);
    for (const int4 threads : {3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      variables.numworkthreads = threads;
      likelihood_counters = LikelihoodCounters{};
      familylikelihood(logl, bound, 1, 0, 0);
      EXPECT_EQ(likelihood_counters.fs_families_scored, one);
    }
  }
  likelihood_seams.locuspoolalways = 1;
}

// The members keep a family's two-allele index maps and table locations for that family's later
// loci only: a larger family framed after a smaller one on the same warm threads, each with
// loci the members take, is summed as by one thread (the expected value, as above).
TEST_F(LocusPool, LargerTwoAlleleFamilyAfterASmallerOneOnWarmThreadsIsThatOfOneThread) {
  oracle::Cluster c;
  for (int l = 0; l < 8; ++l) c.loci.push_back({false, 2, {}, 0.0, 0.0});
  for (int i = 0; i < 12; ++i) {
    std::vector<oracle::Genotype> g;
    for (int l = 0; l < 8; ++l) g.push_back({(i + l) % 3 == 0 ? 2 : 1, (i * l) % 2 + 1});
    c.offspring.push_back(g);
    c.offploid.push_back(2);
  }
  oracle::Cluster small = c;
  small.fathers.assign(1, {});
  small.mothers.assign(1, {});
  small.families = {{1, 1, {1, 2}}};
  oracle::Cluster big = c;
  big.fathers.assign(3, {});
  big.mothers.assign(3, {});
  big.families = {
      {1, 1, {1, 2, 3}}, {1, 2, {4, 5}}, {2, 2, {6, 7}}, {2, 3, {8, 9, 10}}, {3, 3, {11, 12}}};
  ASSERT_TRUE(build_pooled(small).ok);
  const Variables& v = variables;
  const real8 own[3] = {v.prec1, v.prec2, v.prec3};
  const int4 level = v.likelihoodprecision;
  const auto before = locus_pool_work.family;
  const Outcome s1 = evaluate(1, -1e300, own, level, 1);
  EXPECT_EQ(evaluate(3, -1e300, own, level, 1), s1) << show(s1);
  const auto small_pooled = locus_pool_work.family;
  EXPECT_GT(small_pooled, before);  // the members took loci of the smaller family
  ASSERT_TRUE(oracle::frame(big));
  likelihood_seams.locuspoolalways = 1;
  const Outcome b1 = evaluate(1, -1e300, own, level, 1);
  ASSERT_GT(b1.logl, -1e300);
  const Outcome b3 = evaluate(3, -1e300, own, level, 1);
  EXPECT_EQ(b3, b1) << show(b3) << " vs " << show(b1);
  EXPECT_GT(locus_pool_work.family, small_pooled);  // and of the larger
}

}  // namespace
}  // namespace kinrad
