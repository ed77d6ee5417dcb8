// The initial inbreeding estimate on simulated samples. Expected values come from how the
// samples are made: Hardy-Weinberg genotypes carry no homozygote excess (F near 0), samples of
// homozygotes only carry the largest one (F = 1, reported as 0.99), and heterozygotes shown as
// homozygotes by dropout alone carry an excess that the dropout weighting takes away.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/modules.hpp"
#include "core/modules/variables.hpp"
#include "model/inbreeding_estimate_internal.hpp"
#include "model/model.hpp"
#include "model/model_fixture.hpp"

namespace kinrad::test {
namespace {

const std::vector<real8> freq4{0.1, 0.2, 0.3, 0.4};

// Draws an allele from the frequencies.
int draw(std::mt19937& rng, const std::vector<real8>& p) {
  std::discrete_distribution<int> d(p.begin(), p.end());
  return d(rng) + 1;
}

// Sets n diploid offspring, no candidates, and the given genotypes per locus.
void setup_sample(const std::vector<LocusSpec>& loci,
                  const std::vector<std::vector<Genotype>>& genotypes) {
  Variables& v = variables;
  const int4 n = static_cast<int4>(genotypes.at(0).size());
  v.smplsize = n;
  v.numsex = 2;
  v.ploidy(1) = 2;
  v.ploidy(2) = 2;
  v.offploid.allocate(Dim(n));
  v.offploid.fill(2);
  v.smplsizedh(2) = n;
  v.displayq = 0;
  setup_loci(loci);
  pack(v.indivgtype2, v.indivgtype2tgt, genotypes);
  v.alldommarkers = 1;
  for (const LocusSpec& s : loci)
    if (!s.dominant) v.alldommarkers = 0;
}

// Hardy-Weinberg genotypes at every locus; each heterozygote shows as one of its homozygotes
// with probability t each (dropout of the other allele).
std::vector<std::vector<Genotype>> simulate(int4 loci, int4 n, real8 t, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<real8> u(0.0, 1.0);
  std::vector<std::vector<Genotype>> g(static_cast<std::size_t>(loci));
  for (auto& column : g) {
    for (int4 i = 0; i < n; ++i) {
      int a = draw(rng, freq4);
      int b = draw(rng, freq4);
      if (a > b) std::swap(a, b);
      if (a != b) {
        const real8 x = u(rng);
        if (x < t)
          b = a;
        else if (x < 2 * t)
          a = b;
      }
      column.emplace_back(a, b);
    }
  }
  return g;
}

class Inbreeding : public ModelTest {};

TEST_F(Inbreeding, HardyWeinbergSampleGivesNearZero) {
  std::vector<LocusSpec> loci(10, LocusSpec{4, false, 0.0, 0.0, freq4});
  setup_sample(loci, simulate(10, 500, 0.0, 11u));
  real8 f = 1.0;
  initialinbcoe(f);
  EXPECT_LT(std::fabs(f), 0.03);
}

TEST_F(Inbreeding, AllHomozygousGives099) {
  std::vector<LocusSpec> loci(3, LocusSpec{4, false, 0.0, 0.0, freq4});
  std::vector<std::vector<Genotype>> g(3);
  for (int4 i = 0; i < 40; ++i)
    for (int4 l = 0; l < 3; ++l) {
      const int a = (i + l) % 4 + 1;
      g[static_cast<std::size_t>(l)].emplace_back(a, a);
    }
  setup_sample(loci, g);
  real8 f = 0.0;
  initialinbcoe(f);
  EXPECT_EQ(f, 0.99);
}

TEST_F(Inbreeding, HomozygoteExcessFromDropoutAloneGivesNearZero) {
  // d = 0.2: a heterozygote shows as either homozygote with probability d/(1 + d) = 1/6 each,
  // which without the weighting would read as F of about 0.3.
  const real8 d = 0.2;
  std::vector<LocusSpec> loci(10, LocusSpec{4, false, d, 0.0, freq4});
  setup_sample(loci, simulate(10, 500, d / (1.0 + d), 12u));
  real8 f = 1.0;
  initialinbcoe(f);
  EXPECT_LT(std::fabs(f), 0.05);
}

TEST_F(Inbreeding, InbredSampleIsRecovered) {
  // Half the individuals are fully inbred (a homozygote of one drawn allele): F = 0.5.
  std::mt19937 rng(13u);
  std::vector<LocusSpec> loci(10, LocusSpec{4, false, 0.0, 0.0, freq4});
  std::vector<std::vector<Genotype>> g(10);
  for (auto& column : g)
    for (int4 i = 0; i < 600; ++i) {
      int a = draw(rng, freq4);
      int b = i % 2 == 0 ? a : draw(rng, freq4);
      if (a > b) std::swap(a, b);
      column.emplace_back(a, b);
    }
  setup_sample(loci, g);
  real8 f = 0.0;
  initialinbcoe(f);
  EXPECT_NEAR(f, 0.5, 0.05);
}

TEST_F(Inbreeding, NoCodominantInformationGivesZero) {
  struct Row {
    const char* name;
    std::vector<LocusSpec> loci;
    std::vector<std::vector<Genotype>> g;
  };
  const std::vector<Genotype> dom{{1, 1}, {1, 1}, {2, 2}};
  const Row rows[] = {
      {"all dominant", {LocusSpec{2, true, 0.0, 0.0, {0.5, 0.5}}}, {dom}},
      {"a monomorphic codominant locus",
       {LocusSpec{1, false, 0.0, 0.0, {1.0}}},
       {{{1, 1}, {1, 1}, {1, 1}}}},
      {"untyped", {LocusSpec{3, false, 0.0, 0.0, {0.2, 0.3, 0.5}}}, {{{0, 0}, {0, 0}, {0, 0}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_all_modules();
    setup_sample(r.loci, r.g);
    real8 f = 0.7;
    initialinbcoe(f);
    EXPECT_EQ(f, 0.0);
  }
}

TEST_F(Inbreeding, ScreenLineWhenDisplaying) {
  std::vector<LocusSpec> loci(1, LocusSpec{4, false, 0.0, 0.0, freq4});
  setup_sample(loci, simulate(1, 50, 0.0, 14u));
  variables.displayq = 1;
  testing::internal::CaptureStdout();
  real8 f = 0.0;
  initialinbcoe(f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Estimating initial inbreeding coefficient...\n");
}

// The fixed point of the estimate with each observed homozygote weighed at the current F, on
// two loci given as tables of genotype counts with dropout 0.05. The reference solves the fixed
// point's equations naively: for a given F, the frequencies p of each locus are iterated from
// uniform until p(a) = (C(a) - z(a)) / sum(C - z), with C and H from the counts weighed at F
// and p and z(a) = H(a) F / ((1 - F) p(a) + F); then r(F) = (mean over the loci of
// sum z / N) - F, whose root above 0 (F = 0 is always a trivial one) is found by bisection.
// The weight at F = 0 discounts the homozygotes too much: its estimate lies below.
TEST_F(Inbreeding, WeightAtCurrentFReachesTheFixedPoint) {
  struct Count {
    Genotype g;
    int n;
  };
  const std::vector<std::vector<Count>> tables{
      {{{1, 1}, 60}, {{2, 2}, 25}, {{3, 3}, 15}, {{1, 2}, 50}, {{1, 3}, 30}, {{2, 3}, 20}},
      {{{1, 1}, 40},
       {{2, 2}, 20},
       {{3, 3}, 10},
       {{4, 4}, 5},
       {{1, 2}, 30},
       {{1, 3}, 25},
       {{1, 4}, 20},
       {{2, 3}, 20},
       {{2, 4}, 15},
       {{3, 4}, 15}}};
  const real8 d = 0.05;
  std::vector<LocusSpec> loci{LocusSpec{3, false, d, 0.0, {0.5, 0.3, 0.2}},
                              LocusSpec{4, false, d, 0.0, freq4}};
  std::vector<std::vector<Genotype>> g(2);
  for (std::size_t l = 0; l < 2; ++l)
    for (const Count& c : tables[l])
      for (int i = 0; i < c.n; ++i) g[l].push_back(c.g);
  ASSERT_EQ(g[0].size(), g[1].size());
  setup_sample(loci, g);

  auto residual = [&](real8 F) {
    real8 sum = 0.0;
    for (std::size_t l = 0; l < 2; ++l) {
      const int k = loci[l].k;
      std::vector<real8> het(size_t(k), 0.0), hom(size_t(k), 0.0);
      real8 n = 0.0;
      for (const Count& c : tables[l]) {
        n += c.n;
        if (c.g.first == c.g.second) {
          hom[size_t(c.g.first - 1)] += c.n;
        } else {
          het[size_t(c.g.first - 1)] += c.n;
          het[size_t(c.g.second - 1)] += c.n;
        }
      }
      std::vector<real8> p(size_t(k), 1.0 / k), z(size_t(k), 0.0);
      for (int it = 0; it < 100000; ++it) {
        std::vector<real8> cc = het, hh(size_t(k), 0.0);
        for (int a = 0; a < k; ++a) {
          const real8 t = d / (1.0 + d);
          const real8 w = (F + (1 - F) * p[size_t(a)]) /
                          (F + (1 - F) * p[size_t(a)] + 2 * (1 - F) * (1 - p[size_t(a)]) * t);
          hh[size_t(a)] = hom[size_t(a)] * w;
          for (int x = 0; x < k; ++x)
            cc[size_t(x)] += x == a ? hom[size_t(a)] * (1 + w) : hom[size_t(a)] * (1 - w) / (k - 1);
        }
        real8 total = 0.0, change = 0.0;
        std::vector<real8> q(static_cast<std::size_t>(k));
        for (int a = 0; a < k; ++a) {
          z[size_t(a)] = hh[size_t(a)] * F / ((1 - F) * p[size_t(a)] + F);
          q[size_t(a)] = cc[size_t(a)] - z[size_t(a)];
          total += q[size_t(a)];
        }
        for (int a = 0; a < k; ++a) {
          change = std::max(change, std::fabs(q[size_t(a)] / total - p[size_t(a)]));
          p[size_t(a)] = q[size_t(a)] / total;
        }
        if (change < 1e-15) break;
      }
      real8 sz = 0.0;
      for (real8 x : z) sz += x;
      sum += sz / n;
    }
    return sum / 2.0 - F;
  };
  real8 lo = 1e-6, hi = 0.95;
  ASSERT_GT(residual(lo), 0.0);
  ASSERT_LT(residual(hi), 0.0);
  for (int it = 0; it < 100; ++it) {
    const real8 mid = 0.5 * (lo + hi);
    (residual(mid) > 0.0 ? lo : hi) = mid;
  }
  const real8 fixed_point = 0.5 * (lo + hi);

  real8 f = 0.0;
  initialinbcoe(f, HomozygoteWeight::at_current_inbreeding);
  // The iteration stops once a round moves F by at most 0.001 of its value.
  EXPECT_NEAR(f, fixed_point, 0.002);
  real8 f0 = 0.0;
  initialinbcoe(f0);
  EXPECT_LT(f0, f - 0.005);
}

TEST_F(Inbreeding, InbfuncUsesNoNegativeF) {
  std::vector<LocusSpec> loci(2, LocusSpec{4, false, 0.0, 0.0, freq4});
  setup_sample(loci, simulate(2, 30, 0.0, 15u));
  EXPECT_EQ(inbfunc(-0.3), inbfunc(0.0));
  EXPECT_GT(inbfunc(0.0), 0.0);
  // Two offspring: 1/1 and 1/2 at one locus with p = (0.3, 0.7), F = 0: -(ln 0.09 + ln 0.42).
  reset_all_modules();
  setup_sample({LocusSpec{2, false, 0.0, 0.0, {0.3, 0.7}}}, {{{1, 1}, {1, 2}}});
  EXPECT_NEAR(inbfunc(0.0), -(std::log(0.09) + std::log(0.42)), 1e-12);
  // Haploid offspring are left out.
  variables.offploid(2) = 1;
  EXPECT_NEAR(inbfunc(0.0), -std::log(0.09), 1e-12);
}

}  // namespace
}  // namespace kinrad::test
