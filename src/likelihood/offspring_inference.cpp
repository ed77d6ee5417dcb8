// Posterior genotypes of the offspring of the family in hand at one locus, each given all the
// data with its own observation counted once.
//
// An offspring's genotype depends on the rest of the cluster only through its two parents'
// genotypes, so P(G = g | data) is proportional to P(obs | g) times the sum over the parent pairs
// (x, y) of P(x, y | data) / P(obs | x, y) times the chance that x and y give g: the pair's weight
// from every other member of the cluster. The pairs' posterior weights come from the parents'
// posteriors where they are independent (a parent with a single possible genotype, or one without
// a typed offspring, whose offspring then are all untyped), from the family likelihood with both
// parents fixed otherwise, and in a lone full-sib family whose parents show nothing themselves
// by direct enumeration over the pairs. A son's pairs are his mother's genotypes, a selfed
// family's the genotypes of its one parent.
#include "core/modules/cluster_state.hpp"
#include "likelihood/genotype_inference_internal.hpp"

namespace kinrad::inference_detail {

namespace {

// Weights of parent pairs below this share of the posterior are left out: a parent's genotype
// below it changes no stored place.
constexpr real8 kSupport = 1e-10;

}  // namespace

// Stores the sorted posterior of offspring o.
void Inference::put_child(int4 o, const real8* w, int4 ng, bool haploid) const {
  Variables& v = variables;
  const int4 na = n;
  store_sorted(
      w, ng, thread_likelihoodvar->infer_index.data(), thread_likelihoodvar->infer_work.data(),
      [&](int4 g, int4& a, int4& b) {
        if (haploid) {
          a = b = g;
          return;
        }
        diploid_alleles(g, na, a, b);
      },
      [&](int4 kk, real4 pr, int4 a, int4 b) {
        v.estchildgtypeprb(kk, o) = pr;
        v.estchildgtype(1, kk, o) = static_cast<int1>(a);
        v.estchildgtype(2, kk, o) = static_cast<int1>(b);
      });
}

// Offspring o's genotype is a/b for certain (0/0: unknown at a one-allele locus).
void Inference::put_exact(int4 o, int4 a, int4 b) const {
  Variables& v = variables;
  for (int4 kk = 1; kk <= v.numestgenotype; ++kk) {
    v.estchildgtypeprb(kk, o) = kk == 1 && a > 0 ? 1.0f : 0.0f;
    v.estchildgtype(1, kk, o) = static_cast<int1>(kk == 1 ? a : 0);
    v.estchildgtype(2, kk, o) = static_cast<int1>(kk == 1 ? b : 0);
  }
}

// An earlier member of the family with the same ploidy, data and parents as offspring o, whose
// result o shares (0: none).
int4 Inference::earlier_twin(const FView<int2, 1>& members, int4 m, int4 o,
                             const int4 og[2]) const {
  const Variables& v = variables;
  int4 same = 0;
  for (int4 e = 1; e < m && same == 0; ++e) {
    const int4 oe = members(e);
    if (v.offploid(oe) != v.offploid(o)) continue;
    int4 ge[2];
    offspring_genotype(oe, locus, ge);
    if (ge[0] != og[0] || ge[1] != og[1]) continue;
    bool eq = true;
    for (int4 s = 1; s <= 2; ++s)
      eq = eq && v.indivparent(oe, s) == v.indivparent(o, s) &&
           v.inferparent(oe, s) == v.inferparent(o, s);
    if (eq) same = oe;
  }
  return same;
}

// The genotypes of joint parent j (ng of them) whose posterior is at least kSupport.
void Inference::support(int4 j, int4 ng, std::vector<int4>& out) const {
  const real8* w = post(j);
  out.clear();
  for (int4 g = 1; g <= ng; ++g)
    if (w[g] >= kSupport) out.push_back(g);
}

void Inference::add_pair(int4 x, int4 y, real8 w) const {
  Likelihoodvar& lv = *thread_likelihoodvar;
  if (!(w > 0.0)) return;
  lv.infer_pairs.push_back(x);
  lv.infer_pairs.push_back(y);
  lv.infer_pairw.push_back(w);
}

// The four equally likely genotypes an offspring of the pair (x, y) receives: a son his
// mother's alleles (x unused); a daughter of a haploid father his allele x with each of the
// mother's; otherwise one allele of each parent (a selfed family's pair is (x, x)).
void Inference::children(int4 x, int4 y, bool haploid, int4 kids[4]) const {
  int4 c[2];
  diploid_alleles(y, n, c[0], c[1]);
  if (haploid) {
    kids[0] = kids[2] = c[0];
    kids[1] = kids[3] = c[1];
    return;
  }
  int4 a[2];
  if (variables.ploidy(1) == 1)
    a[0] = a[1] = x;
  else
    diploid_alleles(x, n, a[0], a[1]);
  for (int4 u = 0; u < 2; ++u)
    for (int4 k = 0; k < 2; ++k)
      kids[2 * u + k] = pair_number(std::min(a[u], c[k]), std::max(a[u], c[k]), n);
}

// The genotype whose family likelihood stands for that of diploid genotype g, as the parent's
// own posterior takes them: with r the representative of the alleles the parent's families do
// not show (0: none) and u the first allele outside the gathered ones, a gathered allele x with
// one not gathered stands as x/r (r/u when x is r), two not gathered as r/r or r/u.
int4 Inference::canonical(int4 g, int4 ngath, int4 r, int4 u) const {
  if (r == 0 || u == 0) return g;
  int4 a = 0, b = 0;
  diploid_alleles(g, n, a, b);
  const bool ga = is_gathered(a, ngath), gb = is_gathered(b, ngath);
  if (ga && gb) return g;
  if (!ga && !gb)
    return a == b ? pair_number(r, r, n) : pair_number(std::min(r, u), std::max(r, u), n);
  const int4 x = ga ? a : b;
  const int4 y = x == r ? u : r;
  return pair_number(std::min(x, y), std::max(x, y), n);
}

// Each supported genotype of parent i of sex s (side 0 the father, 1 the mother) mapped to the
// genotype evaluated for it, and the list of those genotypes with their places.
void Inference::canonical_genotypes(int4 side, int4 s, int4 i, const std::vector<int4>& sup) const {
  Likelihoodvar& lv = *thread_likelihoodvar;
  const std::size_t stride = static_cast<std::size_t>(ngd) + 1;
  int4* canon = lv.infer_canon.data() + static_cast<std::size_t>(side) * stride;
  int4* slot = lv.infer_slot.data() + static_cast<std::size_t>(side) * stride;
  for (int4 g = 0; g <= ngd; ++g) slot[g] = 0;
  int4 ngath = 0, r = 0, u = 0;
  const bool reduced = variables.ploidy(s) == 2 && !dominant;
  if (reduced) {
    ngath = gather_alleles(s, i, joint(s, i), r);
    for (int4 a = 1; a <= n && u == 0 && r > 0; ++a)
      if (!is_gathered(a, ngath)) u = a;
  }
  int4 places = 0;
  for (int4 g : sup) {
    canon[g] = reduced ? canonical(g, ngath, r, u) : g;
    if (slot[canon[g]] == 0) {
      slot[canon[g]] = ++places;
      lv.infer_canonlist.push_back(canon[g]);
    }
  }
}

// The pairs of the family (p1, p2) weighed by the family likelihood with both parents fixed,
// each genotype evaluated through the one that stands for it, times the parents' priors.
void Inference::engine_pairs(int4 p1, int4 p2) const {
  Likelihoodvar& lv = *thread_likelihoodvar;
  const FView<real8, 1>& pf = *p;
  const std::size_t stride = static_cast<std::size_t>(ngd) + 1;
  fit(lv.infer_canon, 2 * stride);
  fit(lv.infer_slot, 2 * stride);
  lv.infer_canonlist.clear();
  canonical_genotypes(0, 1, p1, lv.infer_support);
  const std::size_t n1 = lv.infer_canonlist.size();
  canonical_genotypes(1, 2, p2, lv.infer_support2);
  const std::size_t n2 = lv.infer_canonlist.size() - n1;
  fit(lv.infer_pairlogl, n1 * n2);
  const bool haploid_father = variables.ploidy(1) == 1;
  lv.infergtypesex = 1;
  lv.infergtypeprnt = p1;
  lv.infer_mate_sex = 2;
  lv.infer_mate_prnt = p2;
  real8 top = kImpossible;
  for (std::size_t x = 0; x < n1; ++x) {
    int4 a = lv.infer_canonlist[x], b = a;
    if (!haploid_father) diploid_alleles(lv.infer_canonlist[x], n, a, b);
    for (std::size_t y = 0; y < n2; ++y) {
      diploid_alleles(lv.infer_canonlist[n1 + y], n, lv.infer_mate_gtype(1),
                      lv.infer_mate_gtype(2));
      const real8 l = evaluate(a, b);
      lv.infer_pairlogl[x * n2 + y] = l;
      top = std::max(top, l);
    }
  }
  lv.infer_mate_sex = 0;
  lv.infer_mate_prnt = 0;
  const int4* canon1 = lv.infer_canon.data();
  const int4* canon2 = lv.infer_canon.data() + stride;
  const int4* slot1 = lv.infer_slot.data();
  const int4* slot2 = lv.infer_slot.data() + stride;
  for (int4 x : lv.infer_support) {
    const real8 qx = haploid_father ? pf(x) : q[x];
    const std::size_t sx = static_cast<std::size_t>(slot1[canon1[x]] - 1);
    for (int4 y : lv.infer_support2) {
      const real8 l = lv.infer_pairlogl[sx * n2 + static_cast<std::size_t>(slot2[canon2[y]] - 1)];
      if (l > -1e250 && l > top - 100.0) add_pair(x, y, std::exp(l - top) * qx * q[y]);
    }
  }
}

// The pairs of a lone full-sib family whose two parents show nothing themselves, by direct
// enumeration: for father genotype x and mother genotype y of the support (the genotypes of
// posterior at least kSupport of the father, and so of the mother, his mirror image), the weight
// q(x) q(y) times every member's chance of its observation given x and y. Their marginal
// posteriors are mirror images (either may carry either of the two genotypes), so the pairs
// cannot come from the marginals.
void Inference::lone_family_pairs(const FView<int2, 1>& members, int4 nc) const {
  Likelihoodvar& lv = *thread_likelihoodvar;
  const std::size_t ns = lv.infer_support.size();
  const std::size_t stride = static_cast<std::size_t>(ngd) + 1;
  fit(lv.infer_pairlogl, ns * ns);
  fit(lv.infer_obsprob, stride * static_cast<std::size_t>(nc));
  for (int4 m = 1; m <= nc; ++m) {
    real8* pr = lv.infer_obsprob.data() + static_cast<std::size_t>(m - 1) * stride;
    int4 og[2];
    offspring_genotype(members(m), locus, og);
    const int4 ob[2] = {og[0], dominant ? 0 : og[1]};
    for (int4 a = 1; a <= n; ++a)
      for (int4 b = a; b <= n; ++b)
        pr[pair_number(a, b, n)] = og[0] > 0 ? prbgtop(a, b, ob, locus) : 1.0;
  }
  real8 top = kImpossible;
  for (std::size_t x = 0; x < ns; ++x) {
    for (std::size_t y = 0; y < ns; ++y) {
      int4 kids[4];
      children(lv.infer_support[x], lv.infer_support[y], false, kids);
      real8 lj = std::log(q[lv.infer_support[x]]) + std::log(q[lv.infer_support[y]]);
      for (int4 m = 1; m <= nc && lj > kImpossible; ++m) {
        const real8* pr = lv.infer_obsprob.data() + static_cast<std::size_t>(m - 1) * stride;
        real8 t = 0.0;
        for (int4 g : kids) t += 0.25 * pr[g];
        lj = t > 0.0 ? lj + std::log(t) : kImpossible;
      }
      lv.infer_pairlogl[x * ns + y] = lj;
      top = std::max(top, lj);
    }
  }
  for (std::size_t x = 0; x < ns; ++x)
    for (std::size_t y = 0; y < ns; ++y) {
      const real8 lj = lv.infer_pairlogl[x * ns + y];
      if (lj > kImpossible) add_pair(lv.infer_support[x], lv.infer_support[y], std::exp(lj - top));
    }
}

// The parent pairs of family (p1, p2) with their weights given all the data, for its sons
// (haploid) or its other offspring.
void Inference::family_pairs(int4 p1, int4 p2, bool haploid, bool selfed,
                             const FView<int2, 1>& members, int4 nc) const {
  Likelihoodvar& lv = *thread_likelihoodvar;
  lv.infer_pairs.clear();
  lv.infer_pairw.clear();
  const int4 j1 = joint(1, p1), j2 = joint(2, p2);
  if (haploid) {
    support(j2, ngd, lv.infer_support2);
    for (int4 y : lv.infer_support2) add_pair(0, y, post(j2)[y]);
    return;
  }
  if (selfed) {
    support(j1, ngd, lv.infer_support);
    for (int4 x : lv.infer_support) add_pair(x, x, post(j1)[x]);
    return;
  }
  support(j1, ng_of(1), lv.infer_support);
  support(j2, ngd, lv.infer_support2);
  // Parents are independent given the data when one of them has a single possible genotype, or
  // no typed offspring (nothing then ties him to the other).
  const bool independent = data[j1] == 0 || data[j2] == 0 || lv.infer_support.size() <= 1 ||
                           lv.infer_support2.size() <= 1;
  if (independent) {
    for (int4 x : lv.infer_support)
      for (int4 y : lv.infer_support2) add_pair(x, y, post(j1)[x] * post(j2)[y]);
  } else if (joint_parents) {
    lone_family_pairs(members, nc);
  } else {
    engine_pairs(p1, p2);
  }
}

// Offspring o's posterior: each pair's weight without o's own observation, spread over the
// genotypes the pair gives, times o's observation; normalised and stored.
void Inference::offspring_posterior(int4 o, const int4 og[2], bool haploid) const {
  Likelihoodvar& lv = *thread_likelihoodvar;
  real8* const cpost = lv.infer_child.data();
  real8* const pr = lv.infer_prior.data();
  const int4 ng = haploid ? n : ngd;
  const int4 ob[2] = {og[0], dominant ? 0 : og[1]};
  for (int4 a = 1; a <= n; ++a) {
    if (haploid) {
      pr[a] = og[0] > 0 ? prbgtophaploid(a, og[0], locus) : 1.0;
      continue;
    }
    for (int4 b = a; b <= n; ++b)
      pr[pair_number(a, b, n)] = og[0] > 0 ? prbgtop(a, b, ob, locus) : 1.0;
  }
  for (int4 g = 1; g <= ng; ++g) cpost[g] = 0.0;
  const std::size_t npairs = lv.infer_pairw.size();
  for (std::size_t k = 0; k < npairs; ++k) {
    int4 kids[4];
    children(lv.infer_pairs[2 * k], lv.infer_pairs[2 * k + 1], haploid, kids);
    real8 t = 0.0;
    for (int4 g : kids) t += 0.25 * pr[g];
    if (!(t > 0.0)) continue;
    const real8 share = 0.25 * lv.infer_pairw[k] / t;
    for (int4 g : kids) cpost[g] += share;
  }
  real8 sum = 0.0;
  for (int4 g = 1; g <= ng; ++g) {
    cpost[g] *= pr[g];
    sum += cpost[g];
  }
  if (sum > 1e-30)
    for (int4 g = 1; g <= ng; ++g) cpost[g] /= sum;
  put_child(o, cpost, ng, haploid);
}

// The offspring of family (p1, p2), sons after the others; the pairs of each ploidy are made
// once per family.
void Inference::offspring_family(int4 p1, int4 p2) {
  Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  const int4 nc = cs.nchild(p1, p2);
  const FView<int2, 1> members = familystructure(p1, p2);
  const bool selfed = v.numsex == 1 && cs.parentjdx.allocated() && cs.parentjdx(p1, 1) == p2;
  for (int4 pass = 0; pass < 2; ++pass) {
    const bool haploid = pass == 1;
    bool made = false;
    for (int4 m = 1; m <= nc; ++m) {
      const int4 o = members(m);
      if ((v.offploid(o) == 1) != haploid) continue;
      int4 og[2];
      offspring_genotype(o, locus, og);
      if (n == 1) {
        put_exact(o, og[0] > 0 ? 1 : 0, og[0] > 0 ? 1 : 0);
        continue;
      }
      const int4 same = earlier_twin(members, m, o, og);
      if (same > 0) {
        for (int4 kk = 1; kk <= v.numestgenotype; ++kk) {
          v.estchildgtypeprb(kk, o) = v.estchildgtypeprb(kk, same);
          v.estchildgtype(1, kk, o) = v.estchildgtype(1, kk, same);
          v.estchildgtype(2, kk, o) = v.estchildgtype(2, kk, same);
        }
        continue;
      }
      if (og[0] > 0 && errorfree && !dominant) {
        if (haploid)
          put_exact(o, og[0], og[0]);
        else
          put_exact(o, std::min(og[0], og[1]), std::max(og[0], og[1]));
        continue;
      }
      if (!made) {
        made = true;
        family_pairs(p1, p2, haploid, selfed, members, nc);
      }
      offspring_posterior(o, og, haploid);
    }
  }
}

// The offspring, family by family.
void Inference::offspring_posteriors() {
  ClusterState& cs = *thread_cluster;
  Likelihoodvar& lv = *thread_likelihoodvar;
  fit(lv.infer_prior, static_cast<std::size_t>(ngd) + 1);
  for (int4 p1 = 1; p1 <= np1; ++p1)
    for (int4 p2 = 1; p2 <= cs.nparent(2); ++p2)
      if (cs.nchild(p1, p2) > 0) offspring_family(p1, p2);
}

}  // namespace kinrad::inference_detail
