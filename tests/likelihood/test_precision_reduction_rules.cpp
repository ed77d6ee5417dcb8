// The rules that drop the most at precision 1, transcribed literally and naively here from
// their statement and applied to the three clusters on which the engine at precision 1 falls
// furthest below the exact ln L in the random cyclic campaigns (3 x 3 matings of three fathers
// and three mothers):
//  - the genotype-set reduction: each parent weighed by its prior and, for each of its full-sib
//    families, the family's offspring term summed over the mate's prior; the genotypes above a
//    relative cut kept, heaviest first, at most 3 x precision + 10; at a locus of more than two
//    alleles with errors a second weighing with every prior restricted to the kept genotypes.
//    The exact sum over the kept genotypes (the oracle's enumeration restricted to them) is what
//    the rules leave of the locus;
//  - in the layer peeling, the revisit rule (a layer reached again passes over the conditioning
//    genotypes whose sums so far are negligible) and, below precision 2 at dominant loci, the
//    third genotype of a conditioning parent not visited once a path is found: applied to the
//    exact value of every branch of the two conditioning parents, chosen by the peeling's own
//    rule.
//
// Nothing here reads an engine table: priors, observations and family terms come from the
// oracle's enumeration (oracle::locus_terms), the engine only gives the value compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "core/modules/cluster_state.hpp"
#include "likelihood/precision_campaign.hpp"

namespace kinrad {
namespace {

using oracle::LocusTerms;

// What the rules need of the locus besides the terms.
struct LocusFacts {
  int nallele = 0;
  bool dominant = false;
  int maxfamily = 0;  // the largest full-sib family
  bool errors = false;
  double otherrate = 0.0;
  double droprate = 0.0;
  int precision = 1;
  double prec1 = 1e-4;  // the analysis's relative cut-off at that precision
};

struct Reduction {
  std::vector<std::vector<double>> prior;   // per individual: prior x own observation
  std::vector<std::vector<double>> weight;  // the weights of the last weighing
  std::vector<double> slot;                 // the largest weight, -1 when not weighed
  std::vector<std::vector<int>> kept;       // genotype indices, heaviest first; empty: none yet
};

// The distinct observed alleles of a family's offspring at the locus.
int family_alleles(const oracle::Cluster& c, const oracle::Family& f, int locus) {
  std::set<int> a;
  for (int m : f.members)
    for (int x : c.offspring[static_cast<size_t>(m - 1)][static_cast<size_t>(locus - 1)])
      if (x > 0) a.insert(x);
  return static_cast<int>(a.size());
}

// One call of the reduction; false when the locus is found impossible.
bool reduce_once(const oracle::Cluster& c, int locus, const LocusTerms& t, const LocusFacts& x,
                 Reduction& r) {
  const size_t np = t.people.size();
  // Weights: the prior, times for each full-sib family the offspring term summed over the
  // mate's prior (restricted to the mate's kept genotypes once it has some).
  for (size_t i = 0; i < np; ++i) {
    r.slot[i] = -1.0;
    if (r.kept[i].size() == 1) continue;  // not weighed again
    const size_t ng = t.people[i].g.size();
    std::vector<double>& w = r.weight[i];
    w = r.prior[i];
    double m = *std::max_element(w.begin(), w.end());
    if (m <= 1e-300) return false;
    if (m <= 1e-50)
      for (double& y : w) y /= m;
    std::vector<size_t> alive;
    if (r.kept[i].empty()) {
      for (size_t g = 0; g < ng; ++g) alive.push_back(g);
    } else {
      for (int g : r.kept[i]) alive.push_back(static_cast<size_t>(g));
    }
    for (size_t fi = 0; fi < t.families.size(); ++fi) {
      const LocusTerms::Fam& f = t.families[fi];
      const bool father = static_cast<size_t>(f.father) == i;
      if (!father && static_cast<size_t>(f.mother) != i) continue;
      // (At two-allele loci every family's allele list is both alleles.)
      if (x.nallele > 2 && family_alleles(c, c.families[fi], locus) == 1) continue;
      const size_t q = static_cast<size_t>(father ? f.mother : f.father);
      const size_t nq = t.people[q].g.size();
      std::vector<double> wq(nq, 0.0);
      for (size_t h = 0; h < nq; ++h) {
        const bool listed = r.kept[q].empty() || std::find(r.kept[q].begin(), r.kept[q].end(),
                                                           static_cast<int>(h)) != r.kept[q].end();
        wq[h] = listed ? r.prior[q][h] : 0.0;
      }
      // Every mate genotype when the first and last weights are not negligible, else those
      // above 1e-300 and 1e-10 of the largest met before.
      std::vector<bool> use(nq, true);
      if (!(wq.front() > 1e-50 && wq.back() > 1e-50)) {
        double before = 0.0;
        for (size_t h = 0; h < nq; ++h) {
          use[h] = wq[h] > 1e-300 && wq[h] > 1e-10 * before;
          before = std::max(before, wq[h]);
        }
      }
      std::vector<double> v(ng, 0.0);
      double top = 0.0;
      for (size_t g : alive) {
        double s = 0.0;
        for (size_t h = 0; h < nq; ++h) {
          if (!use[h]) continue;
          const size_t a = father ? g : h;
          const size_t b = father ? h : g;
          s += std::exp(f.logtab[a * t.people[static_cast<size_t>(f.mother)].g.size() + b]) * wq[h];
        }
        v[g] = s;
        top = std::max(top, s);
      }
      if (x.dominant && top < 1e-300) return false;
      if (top > 1e-300 && top < (x.dominant ? 0.001 : 0.01))
        for (double& y : v) y /= top;
      std::vector<size_t> still;
      for (size_t g : alive) {
        w[g] *= v[g];
        if (w[g] <= 1e-300) {
          w[g] = 0.0;
        } else {
          still.push_back(g);
        }
      }
      alive = still;
      if (alive.empty()) return false;
    }
    r.slot[i] = *std::max_element(w.begin(), w.end());
    if (r.slot[i] <= 1e-300) return false;
  }
  // The relative cut.
  double cutrate = x.nallele == 2 && !x.dominant ? 0.1 * x.prec1 : x.prec1;
  if (x.dominant && x.precision > 1) cutrate = std::min(std::max(cutrate, 1e-4), 1e-3);
  if (x.nallele == 2 && x.errors && x.maxfamily > 10) {
    const double y = (x.dominant ? 1e-96 : std::pow(cutrate, 4)) / x.maxfamily;
    cutrate = std::min(cutrate, y * y * y * y);
  }
  if (x.nallele > 2 && x.otherrate < 0.001) {
    cutrate = std::sqrt(x.otherrate) * cutrate;
    if (x.droprate > 0.01) cutrate = std::min(cutrate, 0.001);
  }
  // Selection.
  const size_t cap = static_cast<size_t>(3 * x.precision + 10);
  for (size_t i = 0; i < np; ++i) {
    const std::vector<double>& w = r.weight[i];
    const size_t ng = w.size();
    double big = r.slot[i];
    if (big < 0.0) big = *std::max_element(w.begin(), w.end());
    if (big <= 1e-300) return false;
    double cut = big * cutrate;
    if (x.nallele > 5 && x.precision <= 2 && std::isfinite(big)) {
      const int e = static_cast<int>(std::floor(std::log2(big))) + 1;  // big = m 2^e, m in [0.5, 1)
      const int n = static_cast<int>(std::lround(2.0 - 0.030303 * e));
      cut = big * std::max(1e-6, std::min(cutrate, std::pow(0.1, n)));
    }
    std::vector<int> above;
    for (size_t g = 0; g < ng; ++g)
      if (w[g] > cut) above.push_back(static_cast<int>(g));
    // Nothing dropped from three genotypes: genotype order.
    if (ng <= 3 && above.size() == ng) {
      r.kept[i] = above;
      continue;
    }
    // Heaviest first, genotype order on equal weights (std::sort: this executable's
    // replaced allocation functions do not cover the temporary buffer of std::stable_sort).
    std::sort(above.begin(), above.end(), [&w](int a, int b) {
      const double wa = w[static_cast<size_t>(a)], wb = w[static_cast<size_t>(b)];
      return wa != wb ? wa > wb : a < b;
    });
    size_t n = std::min(above.size(), cap);
    if ((n > 10 || (n > 5 && n == ng)) && x.otherrate > 0.1)
      n = static_cast<size_t>(std::lround(static_cast<double>(n) * (1.0 - x.otherrate)));
    if (n == 0) return false;
    r.kept[i].assign(above.begin(), above.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return true;
}

// The genotypes the reduction's rules keep of every parent individual (indices of
// oracle::locus_terms, heaviest first); false when the rules call the locus impossible.
bool reduced_sets(const oracle::Cluster& c, int locus, const LocusFacts& x,
                  std::vector<std::vector<int>>& kept,
                  std::vector<std::vector<double>>* weights = nullptr) {
  const LocusTerms t = oracle::locus_terms(c, locus);
  const size_t np = t.people.size();
  Reduction r;
  r.slot.assign(np, -1.0);
  r.kept.assign(np, {});
  r.weight.resize(np);
  for (const auto& p : t.people) {
    std::vector<double> w;
    for (double l : p.logw) w.push_back(std::exp(l));
    r.prior.push_back(std::move(w));
  }
  if (!reduce_once(c, locus, t, x, r)) return false;
  if (x.errors && x.nallele > 2) {
    // The second weighing: every prior restricted to the genotypes kept by the first.
    for (size_t i = 0; i < np; ++i)
      for (size_t g = 0; g < r.prior[i].size(); ++g)
        if (std::find(r.kept[i].begin(), r.kept[i].end(), static_cast<int>(g)) == r.kept[i].end())
          r.prior[i][g] = 0.0;
    if (!reduce_once(c, locus, t, x, r)) return false;
  }
  kept = r.kept;
  if (weights) *weights = r.weight;
  return true;
}

std::vector<std::vector<bool>> flags(const LocusTerms& t,
                                     const std::vector<std::vector<int>>& kept) {
  std::vector<std::vector<bool>> keep(t.people.size());
  for (size_t i = 0; i < t.people.size(); ++i) {
    keep[i].assign(t.people[i].g.size(), false);
    for (int g : kept[i]) keep[i][static_cast<size_t>(g)] = true;
  }
  return keep;
}

// ln L left by the reduction's rules at the locus (-1e300 when they call it impossible).
double reduced_logl(const oracle::Cluster& c, int locus, const LocusFacts& x) {
  std::vector<std::vector<int>> kept;
  if (!reduced_sets(c, locus, x, kept)) return -1e300;
  return oracle::locus_logl_within(c, locus, flags(oracle::locus_terms(c, locus), kept));
}

LocusFacts facts_at(int locus, int prec) {
  const Variables& v = variables;
  LocusFacts x;
  x.nallele = v.obsnumallele(locus);
  x.dominant = v.dominantmarker(locus) != 0;
  x.maxfamily = thread_cluster->maxfsibsize;
  x.errors = v.locuserror(locus) != 0;
  x.otherrate = v.othererrorrate(locus);
  x.droprate = v.droprate(locus);
  x.precision = prec;
  x.prec1 = prec < 1 ? 0.05 : std::pow(0.1, 2 * prec);
  return x;
}

// The campaign's worst locus at precision 1 (two sexes, several alleles with errors: seed 80,
// locus 2, 1.77 below exact). The rules applied literally keep 1 to 3 of the 6 genotypes of each
// parent and leave a sum about 1.77 below the exact one: the deficit is the design's. The
// engine agrees with the rules' sum to within the layer peeling's cut-offs at every precision.
TEST(ReductionRules, WorstTwoSexLocusWithErrorsIsWhatTheRulesLeave) {
  testing_support::TempWorkDir dir{"reduction_rules"};
  reset_all_modules();
  const oracle::Cluster c = campaign::cluster_of(false, oracle::Markers::multi_error, 80);
  const oracle::Built b = oracle::build(c);
  ASSERT_TRUE(b.ok) << b.error;
  const int locus = 2;
  const Variables& v = variables;
  ASSERT_EQ(v.obsnumallele(locus), 3);
  ASSERT_NE(v.locuserror(locus), 0);
  const double exact = oracle::locus_logl(c, locus);
  double deficit1 = 0.0;
  for (int prec = 0; prec <= 3; ++prec) {
    SCOPED_TRACE("precision " + std::to_string(prec));
    const double rules = reduced_logl(c, locus, facts_at(locus, prec));
    campaign::set_precision(prec);
    const double got = campaign::engine_logl(locus);
    std::printf("precision %d: exact %.4f rules %.4f (deficit %.4f) engine %.4f (deficit %.4f)\n",
                prec, exact, rules, exact - rules, got, exact - got);
    ASSERT_GT(rules, -1e299);
    // The engine sums what the rules keep, less what the layer cut-offs (a millionth of a
    // layer's best at these loci) drop, never more.
    EXPECT_LE(got, rules + 1e-6);
    EXPECT_GE(got, rules - 0.01);
    if (prec == 1) deficit1 = exact - rules;
  }
  EXPECT_GT(deficit1, 1.5);
}

// The conditioning parent of a layer, chosen as the layer peeling's rule states for a sample
// without known parents: among the parents with the most mates left, the largest key, the
// number of offspring of all its families times n less its smallest offspring number (the first
// in scan order, fathers first, on equal keys). `gone` holds the parents already conditioned.
size_t conditioning_parent(const oracle::Cluster& c, const LocusTerms& t,
                           const std::vector<size_t>& gone) {
  const int n = static_cast<int>(c.offspring.size());
  auto out = [&gone](size_t i) { return std::find(gone.begin(), gone.end(), i) != gone.end(); };
  size_t best = t.people.size();
  int bestmates = -1;
  long bestkey = 0;
  for (size_t i = 0; i < t.people.size(); ++i) {
    if (out(i)) continue;
    int mates = 0, score = 0, first = n;
    for (size_t f = 0; f < t.families.size(); ++f) {
      const auto& fam = t.families[f];
      const bool father = static_cast<size_t>(fam.father) == i;
      if (!father && static_cast<size_t>(fam.mother) != i) continue;
      score += static_cast<int>(c.families[f].members.size());
      for (int m : c.families[f].members) first = std::min(first, m);
      if (!out(static_cast<size_t>(father ? fam.mother : fam.father))) ++mates;
    }
    const long key = static_cast<long>(score) * n - first;
    if (mates > bestmates || (mates == bestmates && key > bestkey)) {
      best = i;
      bestmates = mates;
      bestkey = key;
    }
  }
  return best;
}

// The campaign's second worst two-sex locus at precision 1 (seed 122, locus 2, 1.46 below
// exact) is not the reduction's: its kept genotypes leave a sum 0.005 below exact. Its graph
// (three fathers, each mated to the same three mothers) is peeled in two layers, conditioning a
// father in each; the rest is summed out exactly. A layer reached again through the next
// genotype of the layer above passes over the genotypes whose sums so far are below prec3 (a
// thousandth once a path is found at precision 1) of the layer's largest: here genotypes of the
// second father that the first genotype of the first father makes negligible, and that the
// later ones make the bulk of the locus. Applied literally to the exact branch values, that rule
// alone leaves 1.56 below exact; the engine, whose other cut-offs also act (a branch they drop on
// the first visit records no sum and is never passed over afterwards), 1.46.
TEST(ReductionRules, RevisitedLayerPassesOverWhatWasNegligibleBefore) {
  testing_support::TempWorkDir dir{"reduction_rules_revisit"};
  reset_all_modules();
  const oracle::Cluster c = campaign::cluster_of(false, oracle::Markers::multi_error, 122);
  const oracle::Built b = oracle::build(c);
  ASSERT_TRUE(b.ok) << b.error;
  const int locus = 2;
  const double exact = oracle::locus_logl(c, locus);
  const LocusTerms t = oracle::locus_terms(c, locus);
  std::vector<std::vector<int>> kept;
  ASSERT_TRUE(reduced_sets(c, locus, facts_at(locus, 1), kept));
  const double reduced = oracle::locus_logl_within(c, locus, flags(t, kept));
  EXPECT_LT(exact - reduced, 0.01);
  // Two layers: the first conditioning parent, then the second.
  const size_t A = conditioning_parent(c, t, {});
  const size_t B = conditioning_parent(c, t, {A});
  ASSERT_EQ(t.people[A].role[0], 3);  // father 3: 17 offspring
  ASSERT_EQ(t.people[B].role[0], 2);  // father 2: 9 offspring
  // The exact value of each branch (a, b) over the kept genotypes of everyone else.
  const std::vector<int>& ka = kept[A];
  const std::vector<int>& kb = kept[B];
  std::vector<std::vector<double>> branch(ka.size(), std::vector<double>(kb.size()));
  double top = -1e300;
  for (size_t i = 0; i < ka.size(); ++i) {
    for (size_t j = 0; j < kb.size(); ++j) {
      auto keep = flags(t, kept);
      keep[A].assign(keep[A].size(), false);
      keep[A][static_cast<size_t>(ka[i])] = true;
      keep[B].assign(keep[B].size(), false);
      keep[B][static_cast<size_t>(kb[j])] = true;
      branch[i][j] = oracle::locus_logl_within(c, locus, keep);
      top = std::max(top, branch[i][j]);
    }
  }
  // Layer 1 visits the first father's genotypes heaviest first; layer 2 visits all of the
  // second father's on its first visit and then passes over those whose sums are below a
  // thousandth of the largest (a value not at 0: a branch that added nothing is visited).
  std::vector<double> sum(kb.size(), 0.0);
  double total = 0.0;
  for (size_t i = 0; i < ka.size(); ++i) {
    const double threshold = i == 0 ? 0.0 : 1e-3 * *std::max_element(sum.begin(), sum.end());
    for (size_t j = 0; j < kb.size(); ++j) {
      if (sum[j] > 1e-300 && sum[j] < threshold) continue;
      const double x = branch[i][j] <= -1e299 ? 0.0 : std::exp(branch[i][j] - top);
      sum[j] += x;
      total += x;
    }
  }
  const double rule = std::log(total) + top;
  campaign::set_precision(1);
  const double got = campaign::engine_logl(locus);
  std::printf("exact %.4f reduced %.4f revisit rule %.4f (deficit %.4f) engine %.4f (%.4f)\n",
              exact, reduced, rule, exact - rule, got, exact - got);
  EXPECT_GT(exact - rule, 1.0);
  EXPECT_NEAR(got, rule, 0.15);
  EXPECT_LE(got, reduced);
}

// The campaign's worst two-sex dominant locus with errors at precision 1 (seed 14, locus 2, 0.75
// below exact). The reduction drops next to nothing (0.0001); the graph (three fathers, each
// mated to the same three mothers) is peeled in two layers conditioning a mother in each (the
// typed mother 3, then mother 1), a parent that kept all three genotypes visited by decreasing
// reduction weight. Below precision 2, once a path is found, the third genotype (two copies of
// the second allele) of such a conditioning parent is no longer visited. That rule, with the
// revisit rule above, applied to the exact branch values leaves 0.74 below exact; the engine,
// with its other cut-offs, 0.75.
TEST(ReductionRules, DominantThirdGenotypeNotVisitedOnceAPathIsFound) {
  testing_support::TempWorkDir dir{"reduction_rules_dominant"};
  reset_all_modules();
  const oracle::Cluster c = campaign::cluster_of(false, oracle::Markers::dominant_error, 14);
  const oracle::Built b = oracle::build(c);
  ASSERT_TRUE(b.ok) << b.error;
  const int locus = 2;
  ASSERT_NE(variables.dominantmarker(locus), 0);
  const double exact = oracle::locus_logl(c, locus);
  const LocusTerms t = oracle::locus_terms(c, locus);
  std::vector<std::vector<int>> kept;
  std::vector<std::vector<double>> weight;
  ASSERT_TRUE(reduced_sets(c, locus, facts_at(locus, 1), kept, &weight));
  const double reduced = oracle::locus_logl_within(c, locus, flags(t, kept));
  const size_t A = conditioning_parent(c, t, {});
  const size_t B = conditioning_parent(c, t, {A});
  ASSERT_EQ(t.people[A].role[1], 3);
  ASSERT_EQ(t.people[B].role[1], 1);
  auto by_weight = [&weight](size_t p, std::vector<int> list) {
    if (list.size() == 3)
      std::sort(list.begin(), list.end(), [&weight, p](int g, int h) {
        const double wg = weight[p][static_cast<size_t>(g)];
        const double wh = weight[p][static_cast<size_t>(h)];
        return wg != wh ? wg > wh : g < h;
      });
    return list;
  };
  const std::vector<int> ka = by_weight(A, kept[A]);
  const std::vector<int> kb = by_weight(B, kept[B]);
  std::vector<std::vector<double>> branch(ka.size(), std::vector<double>(kb.size()));
  double top = -1e300;
  for (size_t i = 0; i < ka.size(); ++i) {
    for (size_t j = 0; j < kb.size(); ++j) {
      auto keep = flags(t, kept);
      keep[A].assign(keep[A].size(), false);
      keep[A][static_cast<size_t>(ka[i])] = true;
      keep[B].assign(keep[B].size(), false);
      keep[B][static_cast<size_t>(kb[j])] = true;
      branch[i][j] = oracle::locus_logl_within(c, locus, keep);
      top = std::max(top, branch[i][j]);
    }
  }
  // The third genotype (both alleles the second) of a parent that kept all three.
  auto third = [](const std::vector<int>& list, int g) { return list.size() == 3 && g == 2; };
  std::vector<double> sum(kb.size(), 0.0);
  double total = 0.0;
  bool found = false;
  for (size_t i = 0; i < ka.size(); ++i) {
    if (found && third(kept[A], ka[i])) continue;
    const double threshold = i == 0 ? 0.0 : 1e-3 * *std::max_element(sum.begin(), sum.end());
    for (size_t j = 0; j < kb.size(); ++j) {
      if (sum[j] > 1e-300 && sum[j] < threshold) continue;
      if (found && third(kept[B], kb[j])) continue;
      const double x = branch[i][j] <= -1e299 ? 0.0 : std::exp(branch[i][j] - top);
      sum[j] += x;
      total += x;
      found = found || x > 0.0;
    }
  }
  const double rule = std::log(total) + top;
  campaign::set_precision(1);
  const double got = campaign::engine_logl(locus);
  std::printf("exact %.4f reduced %.4f rules %.4f (deficit %.4f) engine %.4f (%.4f)\n", exact,
              reduced, rule, exact - rule, got, exact - got);
  EXPECT_LT(exact - reduced, 0.01);
  EXPECT_GT(exact - rule, 0.5);
  EXPECT_NEAR(got, rule, 0.05);
  EXPECT_LE(got, reduced);
}

}  // namespace
}  // namespace kinrad
