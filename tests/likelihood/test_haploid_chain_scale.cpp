// A haplodiploid cluster of four haploid fathers and three mothers at a five-allele locus with
// typing errors, whose layer peeling sums a chain father - mother - father - mother in which a
// row of the chain falls below the smallest normal number (positions of haploid fathers far
// from their sons' alleles carry weights near 1e-100). The locus value must stay finite at
// every precision. The family tables keep only the parent pairs within a factor e^-23 of their
// best (the others count 1e-100), which here drops most of the value, so the brute-force sum
// over every genotype of every parent bounds the engine's value from above rather than equals
// it (with that cut-off lifted the exact-mode value equals the sum to 1e-6).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/modules.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/oracle.hpp"
#include "support/engine_compare.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using oracle::Cluster;

// Offspring genotypes (allele labels 1..5; a son shows (a, 0)) and the full-sib families, as a
// simulated haplodiploid sample left them when the search scored this configuration.
Cluster chain_cluster(int precision) {
  Cluster c;
  c.haplodiploid = true;
  c.likelihoodprecision = precision;
  c.loci = {{false, 5, {}, 0.01, 0.01}};
  const int g[60][2] = {{2, 3}, {2, 3}, {3, 4}, {3, 4}, {2, 0}, {2, 3}, {3, 4}, {3, 4}, {3, 4},
                        {3, 4}, {3, 3}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {2, 0}, {1, 4}, {1, 4},
                        {1, 4}, {1, 4}, {1, 4}, {4, 5}, {1, 4}, {1, 3}, {5, 0}, {1, 3}, {1, 0},
                        {1, 0}, {1, 3}, {3, 5}, {1, 3}, {2, 4}, {2, 4}, {2, 4}, {2, 4}, {4, 4},
                        {2, 0}, {2, 4}, {2, 4}, {3, 4}, {3, 4}, {2, 0}, {2, 3}, {3, 4}, {2, 3},
                        {4, 0}, {3, 4}, {5, 0}, {1, 3}, {1, 0}, {1, 0}, {3, 5}, {3, 5}, {3, 5},
                        {3, 5}, {3, 5}, {1, 0}, {1, 3}, {1, 4}, {5, 0}};
  for (const auto& x : g) {
    c.offspring.push_back({{x[0], x[1]}});
    c.offploid.push_back(x[1] == 0 ? 1 : 2);
  }
  c.fathers.resize(4);
  c.mothers.resize(3);
  c.families = {{1, 1, {1, 2, 3, 6, 8, 10, 14, 41, 43, 44, 45}},
                {1, 3, {5, 33, 35, 36, 37, 39, 46}},
                {2, 1, {7, 9, 12, 13, 40, 47}},
                {2, 2, {4, 15}},
                {2, 3, {32}},
                {3, 1, {11}},
                {3, 3, {34, 38, 42}},
                {4, 1, {26, 29, 30, 31, 49, 53, 54, 55, 56}},
                {4, 2, {24, 52}},
                {4, 3, {17, 18, 19, 20, 21, 22, 23, 25, 50, 51, 57, 58, 59, 60}}};
  return c;
}

TEST(HaploidChainScale, LocusValueFiniteAndBoundedByEnumeration) {
  // Precisions 1 to 3, then 3 with no relative cut-off in the layer stage.
  for (int precision = 1; precision <= 4; ++precision) {
    SCOPED_TRACE("precision " + std::to_string(precision));
    reset_all_modules();
    testing_support::TempWorkDir dir{"haploid_chain"};
    const Cluster c = chain_cluster(std::min(precision, 3));
    const oracle::Built b = oracle::build(c);
    ASSERT_TRUE(b.ok) << b.error;
    if (precision == 4) oracle::exact_mode();
    const double got = testing_support::engine_logl(1);
    ASSERT_TRUE(std::isfinite(got)) << got;
    const double ref = oracle::locus_logl(c, 1);
    EXPECT_LE(got, ref + 1e-6 * std::fabs(ref));
  }
}

}  // namespace
}  // namespace kinrad
