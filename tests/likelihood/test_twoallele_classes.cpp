// The genotype-class columns the parents' priors read at two-allele loci, kept for every
// position at once under the version of the engine's inputs: what is read must be, bit for bit,
// what a fresh fill of that one position gives under the inputs in force, across changes of
// the inputs through their setters. Expected class frequencies by hand (Hardy-Weinberg with the
// inbreeding coefficient); the joint rows are compared with the fresh single-position fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/engine_inputs.hpp"
#include "core/modules/likelihood_seams.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "model/model.hpp"
#include "model/model_fixture.hpp"

namespace kinrad {
namespace {

class TwoAlleleClasses : public test::ModelTest {
 protected:
  // Loci 1, 3 and 4 have two alleles (positions 1, 2, 3); locus 2 has three.
  void setup(int4 candidates) {
    variables.allcandidate = candidates;
    test::setup_loci({{2, false, 0.1, 0.05, {0.3, 0.7}},
                      {3, false, 0.0, 0.0, {0.2, 0.3, 0.5}},
                      {2, true, 0.05, 0.1, {0.4, 0.6}},
                      {2, false, 0.0, 0.02, {0.55, 0.45}}});
    rows_ = candidates > 0 ? 12 : 3;
    variables.l2lb(2) = rows_;
    variables.locus2gtypefre.allocate(Dim(rows_), Dim(0, 0));
  }
  // The column a fresh fill of position pos alone writes.
  std::vector<real8> fresh(int4 pos) {
    computegtypefre(pos, pos);
    std::vector<real8> c;
    for (int4 r = 1; r <= rows_; ++r) c.push_back(variables.locus2gtypefre(r, 0));
    return c;
  }
  // Whether the column read for pos equals the fresh one bit for bit.
  void expect_fresh(int4 pos) {
    SCOPED_TRACE(testing::Message() << "position " << pos);
    const real8* kept = twoallele_class_column(pos);
    const std::vector<real8> f = fresh(pos);
    // A dominant locus (position 2) has two observed classes: rows 10-12 are not its own, and
    // nothing reads them.
    const int4 own = pos == 2 && rows_ == 12 ? 9 : rows_;
    for (int4 r = 0; r < own; ++r)
      EXPECT_EQ(std::memcmp(&kept[r], &f[static_cast<std::size_t>(r)], sizeof(real8)), 0)
          << "row " << r + 1 << ": " << kept[r] << " vs " << f[static_cast<std::size_t>(r)];
  }
  int4 rows_ = 3;
};

TEST_F(TwoAlleleClasses, KeptColumnsEqualFreshOnesAcrossInputChanges) {
  for (int4 candidates : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "candidates " << candidates);
    reset_all_modules();
    setup(candidates);
    set_inbreeding(0.0);  // the inputs take a version: the columns are kept from here on
    for (int4 pos = 1; pos <= 3; ++pos) expect_fresh(pos);
    // By hand, position 3 (locus 4, p = 0.55): p^2, 2pq, q^2.
    const real8* c = twoallele_class_column(3);
    EXPECT_NEAR(c[0], 0.3025, 1e-15);
    EXPECT_NEAR(c[1], 0.495, 1e-15);
    EXPECT_NEAR(c[2], 0.2025, 1e-15);

    // Each input in turn: the kept columns follow.
    set_inbreeding(0.2);
    for (int4 pos = 1; pos <= 3; ++pos) expect_fresh(pos);
    // F = 0.2, p = 0.3: ((1 - F) p + F) p, 2 (1 - F) p q, ((1 - F) q + F) q.
    c = twoallele_class_column(1);
    EXPECT_NEAR(c[0], 0.132, 1e-15);
    EXPECT_NEAR(c[1], 0.336, 1e-15);
    EXPECT_NEAR(c[2], 0.532, 1e-15);
    const std::vector<real8> p4{0.25, 0.75};
    set_allele_frequencies(4, p4);
    for (int4 pos = 1; pos <= 3; ++pos) expect_fresh(pos);
    c = twoallele_class_column(3);
    EXPECT_NEAR(c[0], 0.8 * 0.25 * 0.25 + 0.2 * 0.25, 1e-15);
    set_error_rates(1, 0.2, 0.1);
    for (int4 pos = 1; pos <= 3; ++pos) expect_fresh(pos);
  }
}

// A worker of the pool keeps its engine scratch from one analysis to the next, where the same
// inputs can take the same version under another row layout (candidates or none): the columns
// must then be those of the new layout, not the old ones read past their three rows.
TEST_F(TwoAlleleClasses, AThreadsKeptColumnsFollowTheNextAnalysisLayout) {
  LikelihoodWork worker;
  LikelihoodWork* const own = thread_likelihood_work;
  thread_likelihood_work = &worker;
  for (int4 candidates : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "candidates " << candidates);
    reset_all_modules();
    setup(candidates);
    set_inbreeding(0.0);
    for (int4 pos = 1; pos <= 3; ++pos) expect_fresh(pos);
  }
  thread_likelihood_work = own;
}

// Two analyses in one process can reach the same version with the same frequencies, error
// rates and inbreeding, and the same row layout, while their two-allele positions stand for other
// loci or a locus is dominant in one and codominant in the other: a thread that outlives the
// first must not hand its columns to the second. The second analysis's columns are compared with
// a fresh fill of each position alone, and position 1 of the remapped analysis by hand.
TEST_F(TwoAlleleClasses, AThreadsKeptColumnsAreNotThoseOfAnEarlierAnalysis) {
  struct Case {
    const char* name;
    std::vector<test::LocusSpec> first;
    std::vector<test::LocusSpec> second;
    real8 p1;  // the second analysis's allele-1 frequency at position 1
  };
  // The fingerprint reads the frequencies of every locus one after another, and the error rates
  // in locus order: both analyses present the same sequences. The remapped case moves the
  // two-allele locus, which takes a three-allele locus with an allele of frequency 0 to line the
  // frequencies up (nothing here reads that locus).
  const Case cases[] = {
      {"dominance",
       {{2, false, 0.1, 0.05, {0.3, 0.7}}, {2, false, 0.0, 0.02, {0.55, 0.45}}},
       {{2, true, 0.1, 0.05, {0.3, 0.7}}, {2, false, 0.0, 0.02, {0.55, 0.45}}},
       0.3},
      {"mapping",
       {{2, false, 0.0, 0.0, {0.3, 0.7}},
        {3, false, 0.0, 0.0, {0.0, 0.6, 0.4}},
        {2, false, 0.0, 0.0, {0.5, 0.5}}},
       {{3, false, 0.0, 0.0, {0.3, 0.7, 0.0}},
        {2, false, 0.0, 0.0, {0.6, 0.4}},
        {2, false, 0.0, 0.0, {0.5, 0.5}}},
       0.6},
  };
  LikelihoodWork worker;
  LikelihoodWork* const own = thread_likelihood_work;
  thread_likelihood_work = &worker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t version = 0;
    uint64_t fingerprint = 0;
    for (const std::vector<test::LocusSpec>* loci : {&c.first, &c.second}) {
      reset_all_modules();
      variables.allcandidate = 3;
      test::setup_loci(*loci);
      rows_ = 12;
      variables.l2lb(2) = rows_;
      variables.locus2gtypefre.allocate(Dim(rows_), Dim(0, 0));
      set_inbreeding(0.0);
      ASSERT_EQ(variables.locus2(0), 2);
      if (loci == &c.first) {
        for (int4 pos = 1; pos <= 2; ++pos) twoallele_class_column(pos);
        version = engine_inputs.version;
        fingerprint = engine_inputs.fingerprint;
      }
    }
    // The premise: the second analysis's version and fingerprint are the first's.
    ASSERT_EQ(engine_inputs.version, version);
    ASSERT_EQ(engine_inputs.fingerprint, fingerprint);
    // Position 1 by hand: p^2, 2pq, q^2.
    const real8* col = twoallele_class_column(1);
    const real8 p = c.p1;
    EXPECT_NEAR(col[0], p * p, 1e-15);
    EXPECT_NEAR(col[1], 2.0 * p * (1.0 - p), 1e-15);
    EXPECT_NEAR(col[2], (1.0 - p) * (1.0 - p), 1e-15);
    for (int4 pos = 1; pos <= 2; ++pos) {
      SCOPED_TRACE(testing::Message() << "position " << pos);
      const real8* kept = twoallele_class_column(pos);
      const std::vector<real8> f = fresh(pos);
      // A dominant position's rows 10-12 are not its own.
      const int4 rows = variables.dominantmarker(variables.locus2(pos)) != 0 ? 9 : rows_;
      for (int4 r = 0; r < rows; ++r)
        EXPECT_EQ(std::memcmp(&kept[r], &f[static_cast<std::size_t>(r)], sizeof(real8)), 0)
            << "row " << r + 1 << ": " << kept[r] << " vs " << f[static_cast<std::size_t>(r)];
    }
  }
  thread_likelihood_work = own;
}

// The columns a thread keeps are bounded: a sample whose positions would take more than the
// bound has each thread fill the position in hand alone, with the same values bit for bit (the
// fresh fill of that one position). The bound is lowered through the seam around the size of
// this sample's three columns: at that size every position is kept, one byte below it one.
TEST_F(TwoAlleleClasses, ColumnsOverTheBoundAreFilledOnePositionAtATime) {
  for (int4 candidates : {0, 3}) {
    setup(candidates);
    const int8 all = int8{rows_} * 3 * static_cast<int8>(sizeof(real8));
    struct Bound {
      int8 bytes;
      index_t kept;  // columns a thread holds
    };
    const Bound bounds[] = {{0, 3}, {all, 3}, {all - 1, 1}, {1, 1}};
    for (const Bound& b : bounds) {
      SCOPED_TRACE(testing::Message() << "candidates " << candidates << ", bound " << b.bytes);
      reset_all_modules();
      setup(candidates);
      likelihood_seams.twoallele_classes_max_bytes = b.bytes;
      set_inbreeding(0.1);
      const kinrad::TwoAlleleClasses& k = thread_likelihood_work->twoallele_classes;
      for (int4 pos : {3, 1, 2, 2, 1}) {
        expect_fresh(pos);
        EXPECT_EQ(k.table.size(2), b.kept);
      }
      // The inputs change under the same position in hand: its column follows.
      set_allele_frequencies(1, std::vector<real8>{0.8, 0.2});
      expect_fresh(1);
      // By hand, position 1 (F = 0.1, p = 0.8): ((1 - F) p + F) p, 2 (1 - F) p q.
      const real8* c = twoallele_class_column(1);
      EXPECT_NEAR(c[0], (0.9 * 0.8 + 0.1) * 0.8, 1e-15);
      EXPECT_NEAR(c[1], 2.0 * 0.9 * 0.8 * 0.2, 1e-15);
    }
  }
}

TEST_F(TwoAlleleClasses, WithoutAVersionNothingIsKept) {
  setup(0);
  engine_inputs = EngineInputs{};  // as before the inputs were first versioned
  ASSERT_FALSE(engine_inputs.taken);
  variables.inbreeding = 0.0;
  expect_fresh(2);
  // Position 2 (locus 3, dominant, p = 0.4) by hand.
  const real8* c = twoallele_class_column(2);
  EXPECT_NEAR(c[0], 0.16, 1e-15);
  EXPECT_NEAR(c[1], 0.48, 1e-15);
  EXPECT_NEAR(c[2], 0.36, 1e-15);
  EXPECT_EQ(thread_likelihood_work->twoallele_classes.version, 0u);
  EXPECT_FALSE(thread_likelihood_work->twoallele_classes.table.allocated());
}

}  // namespace
}  // namespace kinrad
