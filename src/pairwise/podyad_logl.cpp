// The two scorers of the parentage-threshold simulation: the parent-offspring dyad log
// likelihood of a candidate with the simulated offspring, and the trio log likelihood of the
// offspring with a candidate and its known other parent through the family likelihood engine.
// Both memoise per-locus values that depend only on the candidate's genotype and stop as soon
// as the sum falls below the caller's bound.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/error_stop.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/setgetgtype.hpp"
#include "core/modules/simuvariables.hpp"
#include "core/modules/variables.hpp"
#include "core/packed_genotypes.hpp"
#include "likelihood/likelihood.hpp"
#include "model/model.hpp"
#include "pairwise/delta_simulation_internal.hpp"

namespace kinrad {

namespace {

constexpr real8 kImpossible = -1e300;

// Exactly one gene identical by descent: parent and offspring.
constexpr std::array<real8, 9> kParentOffspring{0, 0, 0, 0, 0, 0, 0, 1, 0};

// Position of the unordered pair of two diploid 2-bit codes among the ten pairs of four codes.
constexpr int1 kPairIndex[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};

int4 pair_position(int4 a, int4 b, int4 n) {
  return b - ((a - 1 - 2 * n) * a) / 2 - n;
}

// The candidate's genotype number (a 2-bit code read as its genotype number at two-allele
// loci) from the simulation's candidate columns or the packed store.
int4 candidate_code(int4 locus, int4 sex, int4 candidate) {
  const Variables& v = variables;
  if (v.cndgtype3.allocated()) return v.cndgtype3(locus, sex);
  setgetgtype.locusgtypeptr = v.cndgtype2(locus).a;
  int2 g = 0;
  getgtype(g, candidate + (sex - 1) * v.numcandidate(1), v.obsnumallele(locus));
  return g;
}

// The value of one locus of the parent-offspring dyad: offspring alleles (o1, o2), the parent's
// (p1, p2), either missing (first allele 0).
real8 locus_value(int4 locus, int4 o1, int4 o2, int4 p1, int4 p2, int4 pploidy, int4 offploidy) {
  real8 value = 0.0;
  if (o1 <= 0) {
    const int4 g[2] = {p1, p2};
    probsinglegtype(0.0, pploidy, locus, g, value);
  } else if (p1 <= 0) {
    const int4 g[2] = {o1, o2};
    probsinglegtype(0.0, offploidy, locus, g, value);
  } else if (offploidy == 2) {
    // A haploid parent enters the dyad model as a haploid member (no second allele).
    value =
        prbpdyad(o1, o2, p1, pploidy == 2 ? p2 : 0, kParentOffspring, locus, (pploidy - 1) * p2);
  } else {
    value = prbpdyad(p1, p2, o1, 0, kParentOffspring, locus, 0);
  }
  return value;
}

// The slot of the two-allele memo of an offspring code o and a candidate code g.
int4 memo_slot(int4 o, int4 g, bool bothdiploid, int4 offploidy) {
  return bothdiploid ? kPairIndex[o][g] : (offploidy + 2) * g + o;
}

// The alleles of a two-allele code: 0 missing, 1 and 2 homozygotes, 3 the heterozygote.
constexpr int4 kCodeAlleles[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};

}  // namespace

void compute_podyad_logl(int4 mode, int4 sex, real8& logl, real8 bound, int4 offploidy) {
  const Variables& v = variables;
  Simuvariables::DeltaSimulation& d = simuvariables.delta;
  const int4 pploidy = v.ploidy(sex);
  const bool bothdiploid = pploidy == 2 && offploidy == 2;
  const bool memo3 = d.podyadlogl3.allocated();
  logl = 0.0;
  real8 product = 1.0;
  const real8 threshold = std::exp(bound);
  const int4 n2 = v.locus2.allocated() ? v.locus2(0) : 0;
  const int4 n3 = v.locus3.allocated() ? v.locus3(0) : 0;

  // Parent pair (p1, p2) and the memo slot of a value, then the value itself.
  auto score = [&](int4 locus, int4 p1, int4 p2, real8* memo) -> real8 {
    const int4 o1 = d.simoffgtype(1, locus);
    const int4 o2 = d.simoffgtype(2, locus);
    const bool kept = o1 > 0 && p1 > 0 && offploidy == 2 && memo != nullptr;
    if (kept && *memo > -0.5) return *memo;
    const real8 value = locus_value(locus, o1, o2, p1, p2, pploidy, offploidy);
    if (kept) *memo = value;
    return value;
  };
  // product and logl after one more locus; true when the sum cannot reach the bound.
  auto add = [&](real8 value) -> bool {
    product *= value;
    if (product <= threshold) {
      logl = bound;
      return true;
    }
    if (product < 1e-200) {
      logl += std::log(product);
      product = 1.0;
      if (logl < bound) return true;
    }
    return false;
  };

  // Two-allele loci: memo look-ups over raw storage, the memo (pair index, position).
  FArray<real8, 3>& memo2 = d.dyadlogl2;
  real8* memo2data = mode <= 0 ? memo2.data() : d.dyadlogl0.data();
  const index_t stride = mode <= 0 ? memo2.size(1) : d.dyadlogl0.size(1);
  const int4* loci2 = n2 > 0 ? &v.locus2(1) : nullptr;
  const int1* cand = d.simcndgtype.data();
  const int2* offcode = d.simoffgtype2.data();
  for (int4 pos = 1; pos <= n2; ++pos) {
    const int4 l = loci2[pos - 1];
    int4 g = 0;
    int4 p1 = 0;
    int4 p2 = 0;
    if (mode > 0) {
      g = std::min(candidate_code(l, sex, mode), 3);
      if (g > 0) {
        p1 = g == 3 ? 1 : g;
        p2 = g == 3 ? 2 : g;
      }
    } else {
      p1 = cand[2 * (l - 1)];
      p2 = cand[2 * (l - 1) + 1];
      g = p1 <= 0 ? 0 : (pploidy == 2 && p1 != p2 ? 3 : p1);
    }
    const int4 o = offcode[l - 1];
    if (g == 0 && o == 0) continue;
    const int4 k = memo_slot(o, g, bothdiploid, offploidy);
    real8& entry = memo2data[k + stride * (pos - 1)];
    real8 value = entry;
    if (!(value >= -0.5)) {
      value = score(l, p1, p2, nullptr);
      entry = value;
    }
    if (add(value)) return;
  }
  for (int4 k3 = 1; k3 <= n3; ++k3) {
    const int4 l = v.locus3(k3);
    const int4 n = v.obsnumallele(l);
    int4 p1 = 0;
    int4 p2 = 0;
    if (mode > 0) {
      const int4 g = candidate_code(l, sex, mode);
      if (g > 0) {
        p1 = v.genotypeid(1, g);
        p2 = v.genotypeid(2, g);
      }
    } else {
      p1 = d.simcndgtype(1, l);
      p2 = d.simcndgtype(2, l);
    }
    if (p1 > p2) std::swap(p1, p2);
    if (p1 <= 0 && d.simoffgtype(1, l) <= 0) continue;
    real8* memo = nullptr;
    if (memo3 && p1 > 0) {
      memo = &d.podyadlogl3(d.podyadloc(k3) + (p2 - p1) + 1 + ((p1 - 1) * (2 - p1 + 2 * n)) / 2);
    }
    if (add(score(l, p1, p2, memo))) return;
  }
  logl += std::log(product);
}

void PodyadAhead::prepare(int4 sex, int4 offploidy_) {
  const Variables& v = variables;
  const Simuvariables::DeltaSimulation& d = simuvariables.delta;
  offploidy = offploidy_;
  const int4 pploidy = v.ploidy(sex);
  bothdiploid = pploidy == 2 && offploidy == 2;
  n2 = v.locus2.allocated() ? v.locus2(0) : 0;
  stride = d.dyadlogl2.size(1);
  table.assign(static_cast<std::size_t>(stride * std::max(n2, 1)), -1.0);
  unsure.assign(table.size(), 0);
  const real8* memo = d.dyadlogl2.data();
  const int4 top = offploidy == 2 ? 3 : 2;
  for (int4 pos = 1; pos <= n2; ++pos) {
    const int4 l = v.locus2(pos);
    for (int4 o = 0; o <= top; ++o)
      for (int4 g = 0; g <= 3; ++g) {
        if (g == 0 && o == 0) continue;
        const auto at =
            static_cast<std::size_t>(memo_slot(o, g, bothdiploid, offploidy) + stride * (pos - 1));
        if (memo[at] >= -0.5) {
          table[at] = memo[at];
          continue;
        }
        const real8 value = locus_value(l, kCodeAlleles[o][0], kCodeAlleles[o][1],
                                        kCodeAlleles[g][0], kCodeAlleles[g][1], pploidy, offploidy);
        // Two pairs of codes share a slot: when their values differ in any bit, the slot holds
        // whichever the simulation scores first, which only the scorer itself can tell.
        if (table[at] >= -0.5 && std::memcmp(&table[at], &value, sizeof value) != 0) unsure[at] = 1;
        table[at] = value;
      }
  }
}

void PodyadAhead::refresh() {
  const real8* memo = simuvariables.delta.dyadlogl2.data();
  for (std::size_t at = 0; at < table.size(); ++at)
    if (unsure[at] != 0 && memo[at] >= -0.5) {
      table[at] = memo[at];
      unsure[at] = 0;
    }
}

PodyadChain PodyadAhead::chain(const int1* offspring, const int1* cand) const {
  const Variables& v = variables;
  PodyadChain out;
  real8 logl = 0.0;
  real8 product = 1.0;
  real8 lowest = std::numeric_limits<real8>::infinity();
  bool seen = false;  // a locus scored since the last reset
  const int4* loci2 = n2 > 0 ? &v.locus2(1) : nullptr;
  for (int4 pos = 1; pos <= n2; ++pos) {
    const int4 l = loci2[pos - 1];
    const int1* off = offspring + 2 * (l - 1);
    const int4 o = off[0] <= 0 ? 0 : (off[1] != off[0] ? 3 : off[0]);
    const int4 p1 = cand[2 * (l - 1)];
    const int4 p2 = cand[2 * (l - 1) + 1];
    const int4 g = p1 <= 0 ? 0 : (p1 != p2 ? 3 : p1);
    if (g == 0 && o == 0) continue;
    const auto at =
        static_cast<std::size_t>(memo_slot(o, g, bothdiploid, offploidy) + stride * (pos - 1));
    if (unsure[at] != 0) {
      out.chunks = -1;
      return out;
    }
    product *= table[at];
    lowest = std::min(lowest, product);
    seen = true;
    // No bound lets a walk go past a product of 0 (an excluded parent): the rest is not needed.
    if (product <= 0.0) {
      out.zero = true;
      break;
    }
    if (product < 1e-200) {
      if (out.chunks == PodyadChain::kChunks) {
        out.chunks = -1;
        return out;
      }
      logl += std::log(product);
      product = 1.0;
      out.lowest[out.chunks] = lowest;
      out.sum[out.chunks] = logl;
      ++out.chunks;
      lowest = std::numeric_limits<real8>::infinity();
      seen = false;
    }
  }
  out.tail = seen;
  out.lowest[out.chunks] = lowest;
  out.logl = logl + std::log(product);
  return out;
}

real8 podyad_bounded(const PodyadChain& c, real8 bound) {
  const real8 threshold = std::exp(bound);
  for (int4 k = 0; k < c.chunks; ++k) {
    if (c.lowest[k] <= threshold) return bound;
    if (c.sum[k] < bound) return c.sum[k];
  }
  return c.tail && c.lowest[c.chunks] <= threshold ? bound : c.logl;
}

void pairwisefamilylikelihood(real8& logl, real8 bound, int4 checkflag, int4 sex) {
  Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  Simuvariables::DeltaSimulation& d = simuvariables.delta;
  // The engine's own routines unless a test put stand-ins in the seam.
  const TrioEngineCalls& seam = trio_engine_calls;
  const TrioEngineCalls engine{
      seam.genotypecheckp != nullptr ? seam.genotypecheckp : &genotypecheckp,
      seam.genotypecheckpdom != nullptr ? seam.genotypecheckpdom : &genotypecheckpdom,
      seam.familylocuslogl != nullptr ? seam.familylocuslogl : &familylocuslogl};

  int4 status = 0;
  preparevariable(status, 0, 0, 1);
  if (status != 0) stoponerror(0, "PairwiseFamilyLikelihood");

  int4 ok = 1;
  if (checkflag == 1 && v.locuscodomnoerrorloc(3) > v.locuscodomnoerrorloc(1) &&
      cs.anyknownprtq(1) != 0) {
    engine.genotypecheckp(ok, 0);
    if (ok == 0) {
      logl = kImpossible;
      return;
    }
  }
  if ((ok == 0 || ok == 1) && v.locusdomnoerror.allocated() && v.locusdomnoerror(0) > 0 &&
      cs.anyknownprtq(2) != 0 && cs.anyknownprtq(3) != 0) {
    engine.genotypecheckpdom(ok);
    if (ok == 0) {
      logl = kImpossible;
      return;
    }
  }

  logl = 0.0;
  for (int4 l = 1; l <= v.numloci; ++l) {
    const int4 n = v.obsnumallele(l);
    if (n <= 1) continue;
    const int4 g = candidate_code(l, sex, 1);
    if (g < 1) continue;
    real8* entry = nullptr;
    if (n == 2) {
      entry = &d.locuslogl2(std::min(g, 3), v.locus2loc(l));
    } else {
      // Candidates none of whose alleles occur in the offspring or the other parent share one
      // value: a homozygote the entry G + 1, a heterozygote G + 2. Others are kept by their
      // genotype position at this locus.
      const int4 big = v.genotypenum(n);
      const int4 c1 = v.genotypeid(1, g);
      const int4 c2 = v.genotypeid(2, g);
      const int1* par = &d.simprntgtype(1, l, 3 - sex);
      const int1* off = &d.simoffgtype(1, l);
      auto in = [](int4 a, const int1* pair) { return a == pair[0] || a == pair[1]; };
      int4 slot = pair_position(std::min(c1, c2), std::max(c1, c2), n);
      if (g > v.maxobsnumallele) {
        if (!in(c1, par) && !in(c2, par) && !in(c1, off) && !in(c2, off)) slot = big + 2;
      } else if (!in(c1, par) && !in(c1, off)) {
        slot = big + 1;
      }
      entry = &d.locuslogl3(v.locus3loc(l)).a(slot);
    }
    real8 value = *entry;
    if (value > 0.0) {
      engine.familylocuslogl(l, n, v.genotypenum(n), value);
      *entry = value;
    }
    logl += value;
    if (logl < bound) return;
  }
}

}  // namespace kinrad
