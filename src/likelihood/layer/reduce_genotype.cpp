// Genotype-set reduction of the parents left to the layer peeling. Weights are the parent's
// prior times, for each remaining full-sib family, the family's table summed over the mate's
// prior; genotypes below a relative cut are dropped and the rest kept heaviest first, at most
// 3 x likelihoodprecision + 10 of them.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/modules/cluster_state.hpp"
#include "core/modules/engine_precision.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "core/sorting.hpp"
#include "likelihood/full_sib_internal.hpp"
#include "likelihood/layer/layer_internal.hpp"
#include "likelihood/work_arrays_internal.hpp"

namespace kinrad {

namespace {

// std::pow(0.1, n) for the exponents n = -kTenthRange..kTenthRange of the relative cut of loci of
// many alleles, worked out once by the library's pow itself (a running product of tenths rounds
// differently). The base is read through a volatile so that the compiler does not fold the
// calls with its own arithmetic.
constexpr int4 kTenthRange = 40;
const std::array<real8, 2 * kTenthRange + 1> kTenthPowers = [] {
  volatile real8 tenth = 0.1;
  std::array<real8, 2 * kTenthRange + 1> t{};
  for (int4 n = -kTenthRange; n <= kTenthRange; ++n)
    t[static_cast<std::size_t>(n + kTenthRange)] = std::pow(tenth, n);
  return t;
}();

real8 tenth_power(int4 n) {
  if (n < -kTenthRange || n > kTenthRange) return std::pow(0.1, n);
  return kTenthPowers[static_cast<std::size_t>(n + kTenthRange)];
}

int4 father_of(int4 f) {
  ClusterState& cs = *thread_cluster;
  return cs.npstartloc1(1) + thread_likelihoodvar->clusterfamily(1, f);
}
int4 mother_of(int4 f) {
  ClusterState& cs = *thread_cluster;
  return cs.npstartloc1(2) + thread_likelihoodvar->clusterfamily(2, f);
}

// The largest of w[0..n-1] and +0.0, as a running std::max from +0.0 gives it, kept in four
// running maxima side by side: the chain of comparisons, not their number, bounds the loop. The
// grouping does not change the value: every running maximum passes over a NaN alike, -0.0 never
// displaces the starting +0.0, and equal positive values are the same bits.
real8 largest(const real8* w, int4 n) {
  real8 a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  int4 g = 0;
  for (; g + 4 <= n; g += 4) {
    a0 = std::max(a0, w[g]);
    a1 = std::max(a1, w[g + 1]);
    a2 = std::max(a2, w[g + 2]);
    a3 = std::max(a3, w[g + 3]);
  }
  for (; g < n; ++g) a0 = std::max(a0, w[g]);
  return std::max(std::max(a0, a1), std::max(a2, a3));
}

real8* prior_of(int4 p) {
  return &thread_likelihoodvar->crrtgenotypefre(thread_likelihoodvar->hsprobloc(p) + 1);
}
real8* weights_of(int4 p) {
  return &thread_likelihoodvar->parentsum(1, p);
}

// The parent's own class of position g in family table t (p the family's father or not), and
// the mask and extent of its side.
bool class_allowed(const FamilyTable& t, bool pfather, int4 g) {
  const int4* cls = pfather ? t.fcls : t.mcls;
  const int4 c = cls ? cls[g - 1] : g;
  const int4 n = pfather ? t.rows : t.cols;
  return c >= 1 && c <= n && has_bit(pfather ? t.rowmask : t.colmask, c);
}

// Calls each(f, pfather) for every remaining family of parent p, and in a one-pool species for
// the families of the same individual in its other role when weighed in both.
template <class Each>
void for_families(int4 p, bool both, Each&& each) {
  const Likelihoodvar& lv = *thread_likelihoodvar;
  for (int4 i = 1; i <= lv.layernummate(p, 0); ++i) {
    const int4 f = lv.layermate(i, p, 0);
    each(f, father_of(f) == p);
  }
  if (!both) return;
  const int4 o = other_role_joint(p);
  if (o <= 0) return;
  for (int4 i = 1; i <= lv.layernummate(o, 0); ++i) {
    const int4 f = lv.layermate(i, o, 0);
    each(f, father_of(f) == o);
  }
}

// One side of a family table read by a parent's genotype position, its kind resolved once for
// a loop over many positions: index(g) is father_index(g) or mother_index(g) of the table.
struct Side {
  const int4* cls = nullptr;
  int4 n = 0;
  uint16_t mask = 0;
  bool masked = false;
  bool direct = false;
};
Side side_of(const FamilyTable& t, bool father) {
  Side s;
  s.cls = father ? t.fcls : t.mcls;
  s.n = father ? t.rows : t.cols;
  s.mask = father ? t.rowmask : t.colmask;
  s.masked = t.masked;
  s.direct = t.direct;
  return s;
}
template <bool Direct, bool Cls, bool Masked>
inline std::ptrdiff_t side_index(const Side& s, int4 g) {
  if constexpr (Direct) return g - 1;
  const int4 x = Cls ? s.cls[g - 1] : g;
  if (x < 1 || x > s.n || (Masked && !has_bit(s.mask, x))) return -1;
  return x - 1;
}
// Calls body(index) with index the side's index function for its kind.
template <class Body>
void with_side(const Side& s, Body&& body) {
  if (s.direct) return body([&](int4 g) { return side_index<true, false, false>(s, g); });
  if (s.cls != nullptr) {
    if (s.masked) return body([&](int4 g) { return side_index<false, true, true>(s, g); });
    return body([&](int4 g) { return side_index<false, true, false>(s, g); });
  }
  if (s.masked) return body([&](int4 g) { return side_index<false, false, true>(s, g); });
  return body([&](int4 g) { return side_index<false, false, false>(s, g); });
}

// For each of p's genotypes alive[k], the sum over the mate's listed genotypes i of the table
// entry times the mate's weight, in the order of i: the sum of the distinct row it reads,
// sums[gslot[k]], or outside when gslot[k] is -1 (sums and gslot in the scratch, rowsum and
// genoslot); returns the largest sum, at least +0.0. An entry outside the table counts as 0.0
// times the weight, as a read through the table gives. With finite weights the scratch holds the
// offsets and weights of the ninside entries inside the table (compactoffset, compactweight), else
// those of every entry (mateoffset, matevalid, mateweight).
//
// The same operations, fewer of them:
// - a sum starts at +0.0 and, rounding to nearest, can never become -0.0, so adding a term +0.0
//   leaves it as it is. A term of an entry outside the table is +0.0 or -0.0 whenever the
//   weight is finite; those terms are then left out, and a genotype outside the table gets
//   +0.0, the sum of such terms;
// - genotypes that read the same row of the table have one sum, worked out once, and the
//   largest sum is taken over the distinct sums (a maximum that starts at +0.0 and passes over
//   a NaN does not depend on the order in which the values come);
// - four rows are summed side by side (the last group padded with repeats whose sums are
//   dropped): each sum still runs over i in order.
real8 mate_sums(const FamilyTable& t, bool pfather, int4 ng, const int4* alive, int4 nalive,
                int4 nmate, int4 ninside, bool finite, real8& outside) {
  ReduceScratch& rs = thread_likelihood_work->reduce;
  const int1* valid = rs.matevalid.data();
  const real8* wm = rs.mateweight.data();
  const std::ptrdiff_t* off = finite ? rs.compactoffset.data() : rs.mateoffset.data();
  const real8* x = finite ? rs.compactweight.data() : wm;
  const int4 n = finite ? ninside : nmate;
  const bool select = !finite && n > 0 && [&] {
    for (int4 i = 0; i < nmate; ++i)
      if (valid[i] == 0) return true;
    return false;
  }();

  // The distinct rows the live genotypes read, in the order first met.
  const int4 bound = std::max({t.rows, t.cols, ng, 1});
  if (rs.rowslot.size(1) < bound || rs.rowindex.size(1) <= bound || rs.genoslot.size(1) < nalive) {
    engine::grow(rs.rowslot, Dim(bound));
    engine::grow(rs.rowindex, Dim(bound + 1));  // a place to spare after the last row
    engine::grow(rs.rowsum, Dim(bound));
    engine::grow(rs.genoslot, Dim(std::max(bound, nalive)));
  }
  int4* slot = rs.rowslot.data();
  std::ptrdiff_t* row = rs.rowindex.data();
  int4* gslot = rs.genoslot.data();
  int4 nrow = 0;
  bool anyoutside = false;
  with_side(side_of(t, pfather), [&](auto at) {
    for (int4 k = 0; k < nalive; ++k) {
      const std::ptrdiff_t idx = at(alive[k]);
      if (idx < 0) {
        gslot[k] = -1;
        anyoutside = true;
        continue;
      }
      // Without a branch (which genotypes bring a new row follows no pattern): the row is
      // listed in the place after the last, which counts only when it is new.
      int4& sl = slot[idx];
      const bool fresh = sl == 0;
      row[nrow] = idx;
      nrow += fresh ? 1 : 0;
      sl = fresh ? nrow : sl;
      gslot[k] = sl - 1;
    }
  });
  const std::ptrdiff_t step = pfather ? 1 : t.ld;
  real8* sums = rs.rowsum.data();
  // Rows d.. summed side by side, four or eight at a time (the last group padded with repeats
  // whose sums are dropped): each sum is a chain of additions whose latency, not their number,
  // bounds the loop, so five to eight rows take one pass of eight rather than two of four. The
  // sums are named one by one so that they stay in registers.
  auto sum4 = [&](int4 d) {
    const int4 group = std::min(4, nrow - d);
    const real8* r[4];
    for (int4 u = 0; u < 4; ++u) r[u] = t.base + row[d + std::min(u, group - 1)] * step;
    real8 s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    if (!select) {
      for (int4 i = 0; i < n; ++i) {
        const std::ptrdiff_t c = off[i];
        const real8 w = x[i];
        s0 += r[0][c] * w;
        s1 += r[1][c] * w;
        s2 += r[2][c] * w;
        s3 += r[3][c] * w;
      }
    } else {
      // An entry outside the table has offset 0: its row's first entry is read and not used.
      for (int4 i = 0; i < n; ++i) {
        const bool ok = valid[i] != 0;
        const std::ptrdiff_t c = off[i];
        const real8 w = x[i];
        const real8 e0 = r[0][c], e1 = r[1][c], e2 = r[2][c], e3 = r[3][c];
        s0 += (ok ? e0 : 0.0) * w;
        s1 += (ok ? e1 : 0.0) * w;
        s2 += (ok ? e2 : 0.0) * w;
        s3 += (ok ? e3 : 0.0) * w;
      }
    }
    const real8 sv[4] = {s0, s1, s2, s3};
    for (int4 u = 0; u < group; ++u) sums[d + u] = sv[u];
  };
  auto sum8 = [&](int4 d) {
    const int4 group = std::min(8, nrow - d);
    const real8* r[8];
    for (int4 u = 0; u < 8; ++u) r[u] = t.base + row[d + std::min(u, group - 1)] * step;
    const real8 *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
    const real8 *r4 = r[4], *r5 = r[5], *r6 = r[6], *r7 = r[7];
    real8 s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    for (int4 i = 0; i < n; ++i) {
      const std::ptrdiff_t c = off[i];
      const real8 w = x[i];
      s0 += r0[c] * w;
      s1 += r1[c] * w;
      s2 += r2[c] * w;
      s3 += r3[c] * w;
      s4 += r4[c] * w;
      s5 += r5[c] * w;
      s6 += r6[c] * w;
      s7 += r7[c] * w;
    }
    const real8 sv[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    for (int4 u = 0; u < group; ++u) sums[d + u] = sv[u];
  };
  for (int4 d = 0; d < nrow;) {
    // Weights that are not all finite take the selecting loop, four rows at a time.
    if (select || nrow - d <= 4) {
      sum4(d);
      d += 4;
    } else {
      sum8(d);
      d += 8;
    }
  }
  for (int4 d = 0; d < nrow; ++d) slot[row[d]] = 0;
  // A genotype outside the table: every term 0.0 times the weight.
  outside = 0.0;
  if (anyoutside && !finite)
    for (int4 i = 0; i < nmate; ++i) outside += 0.0 * wm[i];
  real8 top = 0.0;
  for (int4 d = 0; d < nrow; ++d) top = std::max(top, sums[d]);
  if (anyoutside) top = std::max(top, outside);
  return top;
}

// The mate q's genotypes that count, ascending: those of positive weight among its kept ones
// (every genotype before a reduction), into mate; returns their number.
int4 mate_genotypes(int4 q, int4* mate) {
  const Likelihoodvar& lv = *thread_likelihoodvar;
  const real8* wq = prior_of(q);
  const int4 nq = lv.hsprobdim(q);
  const int4 listed = lv.selectedpnum(q);
  int4 n = 0;
  if (listed == 0) {
    for (int4 j = 1; j <= nq; ++j)
      if (wq[j - 1] > 1e-300) mate[n++] = j;
    return n;
  }
  // The kept list in ascending order without repeats, by insertion (it is short).
  for (int4 i = 1; i <= listed; ++i) {
    const int4 j = lv.idxselectedp(i, q);
    if (j < 1 || j > nq || !(wq[j - 1] > 1e-300)) continue;
    int4 at = n;
    while (at > 0 && mate[at - 1] > j) --at;
    if (at > 0 && mate[at - 1] == j) continue;
    for (int4 m = n; m > at; --m) mate[m] = mate[m - 1];
    mate[at] = j;
    ++n;
  }
  return n;
}

// Phase 1 for parent p of role s; false when the locus is impossible.
bool weigh(int4 p, int4 s, int4 err, int4 numallele, const LocusKind& kind) {
  ClusterState& cs = *thread_cluster;
  const Variables& v = variables;
  Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 ng = lv.hsprobdim(p);
  real8* w = weights_of(p);
  const real8* prior = prior_of(p);
  const bool codominant = !kind.dominant;
  const bool haplo = v.haplodiploid == 1;
  bool both = false;

  // No allele of its own here: one pooled genotype.
  if (codominant && lv.allelehs(lv.allelehsloc(p) + 1) == -1) {
    for (int4 g = 1; g <= ng; ++g) w[g - 1] = g == 1 ? 1.0 : 0.0;
    return true;
  }
  if (v.numsex == 1) {
    const int4 o = other_role_joint(p);
    if (o > 0 && lv.hsib(o) > 0) {
      if (s == 2) return true;  // weighed in its first role, copied in phase 2
      both = true;
    }
  }
  const bool smallgraph = lv.numparent(1) < 5 && !both;
  // Error-free two-allele locus, diploid: the parent's compatibility mask over its genotypes
  // (in a one-sex species for a parent weighed in one role only).
  if (err == 0 && codominant && numallele == 2 && !haplo && !both && lv.userowsnp.allocated() &&
      lv.userowsnp.ubound(1) >= p) {
    const uint16_t mask = static_cast<uint16_t>(lv.userowsnp(p));
    for (int4 g = 1; g <= ng; ++g) w[g - 1] = prior[g - 1] > 1e-300 && has_bit(mask, g) ? 1 : 0;
    return true;
  }
  // Error-free codominant loci of a small graph: compatibility alone.
  if (err == 0 && codominant && smallgraph && !kind.twoallele && !haplo) {
    const bool typed = lv.prntgtype(1, p) > 0;
    const real8 top = largest(prior, ng);
    for (int4 g = 1; g <= ng; ++g)
      w[g - 1] = typed ? (prior[g - 1] > 1e-300 ? 1.0 : 0.0) : (prior[g - 1] > 1e-30 * top ? 1 : 0);
    bool impossible = false;
    for_families(p, false, [&](int4 f, bool pfather) {
      const FamilyTable t = locus_family_table(f, kind);
      if (t.neutral) return;
      for (int4 g = 1; g <= ng; ++g) {
        if (w[g - 1] == 0.0 || class_allowed(t, pfather, g)) continue;
        // A typed parent's observed genotype outside a family's table: impossible.
        if (typed) impossible = true;
        w[g - 1] = 0.0;
      }
    });
    return !impossible;
  }
  if (err == 0 && codominant && smallgraph && haplo) {
    for (int4 g = 1; g <= ng; ++g) w[g - 1] = 1.0;
    for_families(p, false, [&](int4 f, bool pfather) {
      const FamilyTable t = locus_family_table(f, kind);
      if (t.neutral) return;
      for (int4 g = 1; g <= ng; ++g)
        if (w[g - 1] != 0.0 && !class_allowed(t, pfather, g)) w[g - 1] = 0.0;
    });
    return true;
  }

  // General case: prior times each family's factor.
  for (int4 g = 0; g < ng; ++g) w[g] = prior[g];
  if (kind.dominant && cs.maxfsibsize >= 101)
    for (int4 g = 0; g < ng; ++g) w[g] *= 1e200;
  const real8 m = largest(w, ng);
  if (m <= 1e-300) return false;
  if (m <= 1e-50)
    for (int4 g = 0; g < ng; ++g) w[g] /= m;
  const bool listed = lv.selectedpnum(p) != 0;
  int4* alive = &lv.indexgtype(1);
  int4 nalive = 0;
  if (listed) {
    for (int4 i = 1; i <= lv.selectedpnum(p); ++i) alive[nalive++] = lv.idxselectedp(i, p);
  } else {
    for (int4 g = 1; g <= ng; ++g) alive[nalive++] = g;
  }
  bool failed = false;
  for_families(p, both, [&](int4 f, bool pfather) {
    if (failed || nalive == 0) return;
    if (codominant && lv.numallelefs(f) == 1) return;
    const FamilyTable t = locus_family_table(f, kind);
    if (t.neutral) return;
    const int4 q = pfather ? mother_of(f) : father_of(f);
    const real8* wq = prior_of(q);
    // The mate's genotypes that count, listed once for all of p's (ascending, as summed), in
    // the scratch of phase 2 (free while weighing), with each entry t(g, j) (p the father) or
    // t(j, g) read through its two storage offsets, the mate's worked out once for all of p's
    // genotypes: those inside the table with their weights, compacted.
    ReduceScratch& rs = thread_likelihood_work->reduce;
    int4* mate = &lv.reduceorder(1);
    std::ptrdiff_t* co = rs.compactoffset.data();
    real8* cw = rs.compactweight.data();
    const std::ptrdiff_t scale = pfather ? t.ld : 1;
    bool finite = true;
    int4 nmate = 0;
    int4 inside = 0;
    with_side(side_of(t, !pfather), [&](auto at) {
      auto take = [&](int4 j) {
        const real8 x = wq[j - 1];
        finite = finite && x <= std::numeric_limits<real8>::max();
        const std::ptrdiff_t y = at(j);
        if (y < 0) return;
        co[inside] = y * scale;
        cw[inside] = x;
        ++inside;
      };
      if (lv.selectedpnum(q) == 0) {
        // Every genotype of positive weight, ascending (mate_genotypes without a kept list).
        const int4 nq = lv.hsprobdim(q);
        for (int4 j = 1; j <= nq; ++j) {
          if (!(wq[j - 1] > 1e-300)) continue;
          mate[nmate++] = j;
          take(j);
        }
      } else {
        nmate = mate_genotypes(q, mate);
        for (int4 i = 0; i < nmate; ++i) take(mate[i]);
      }
    });
    if (!finite) {
      for (int4 i = 0; i < nmate; ++i) {
        const std::ptrdiff_t o = pfather ? t.mother_offset(mate[i]) : t.father_offset(mate[i]);
        rs.mateoffset(i + 1) = o < 0 ? 0 : o;
        rs.matevalid(i + 1) = o < 0 ? 0 : 1;
        rs.mateweight(i + 1) = wq[mate[i] - 1];
      }
    }
    real8 outside = 0.0;
    const real8 top = mate_sums(t, pfather, ng, alive, nalive, nmate, inside, finite, outside);
    if (kind.dominant && top < 1e-300) {
      failed = true;
      return;
    }
    // Each live genotype's factor: its row's sum, relative to the largest when that is small.
    const bool relative = top > 1e-300 && top < (kind.dominant ? 0.001 : 0.01);
    const real8* sums = rs.rowsum.data();
    const int4* gslot = rs.genoslot.data();
    int4 kept = 0;
    for (int4 k = 0; k < nalive; ++k) {
      const int4 g = alive[k];
      real8 x = gslot[k] < 0 ? outside : sums[gslot[k]];
      if (relative) x /= top;
      w[g - 1] *= x;
      // Without a branch (which genotypes die follows no pattern): alive[kept] was read.
      const bool dead = w[g - 1] <= 1e-300;
      w[g - 1] = dead ? 0.0 : w[g - 1];
      alive[kept] = g;
      kept += dead ? 0 : 1;
    }
    nalive = kept;
  });
  if (failed || nalive == 0) return false;
  return true;
}

}  // namespace

void reduce_clear() {
  ClusterState& cs = *thread_cluster;
  Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 np = std::max(cs.nallparent, 1);
  const int4 ng = std::max(lv.maxhsprobdim, 3);
  engine::grow(lv.parentsum, Dim(ng), Dim(np));
  engine::grow(lv.parentslot, Dim(np));
  engine::grow(lv.selectedpnum, Dim(np));
  engine::grow(lv.idxselectedp, Dim(ng), Dim(np));
  engine::grow(lv.indexgtype, Dim(ng));
  engine::grow(lv.reducevalue, Dim(ng));
  engine::grow(lv.reduceorder, Dim(ng));
  engine::grow(thread_likelihood_work->reduce.mateoffset, Dim(ng));
  engine::grow(thread_likelihood_work->reduce.matevalid, Dim(ng));
  engine::grow(thread_likelihood_work->reduce.mateweight, Dim(ng));
  engine::grow(thread_likelihood_work->reduce.compactoffset, Dim(ng));
  engine::grow(thread_likelihood_work->reduce.compactweight, Dim(ng));
  for (int4 p = 1; p <= np; ++p) lv.selectedpnum(p) = 0;
}

void reducengenotype(int4 locus, int4 err, int4 numallele, real8& logl) {
  const Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  Likelihoodvar& lv = *thread_likelihoodvar;
  logl = -1e300;
  LocusKind kind;
  kind.twoallele = lv.crrtmarkertype <= 2;
  kind.dominant = lv.crrtmarkerdomq == 1;
  kind.errors = !kind.dominant && err != 0;

  // Phase 1: weights.
  for (int4 s = 1; s <= 2; ++s) {
    for (int4 k = 1; k <= lv.parentprt(0, s); ++k) {
      const int4 p = lv.parentprt(k, s);
      lv.parentslot(p) = -1.0;
      if (lv.selectedpnum(p) == 1) continue;
      if (v.numsex == 1 && s == 2) {
        const int4 o = other_role_joint(p);
        if (o > 0 && lv.hsib(o) > 0) continue;  // weighed in its first role, copied in phase 2
      }
      if (!weigh(p, s, err, numallele, kind)) return;
      const int4 ng = lv.hsprobdim(p);
      real8* w = weights_of(p);
      real8 top = largest(w, ng);
      if (top <= 1e-300) return;
      // The smallest weight only where it is asked.
      auto low = [&] {
        real8 x = 1e308;
        for (int4 g = 0; g < ng; ++g) x = std::min(x, w[g]);
        return x;
      };
      if (kind.dominant && err > 0 && cs.maxfsibsize > 10 && low() < 1e-300) {
        // Keep every phenotype class reachable in large dominant families with errors.
        for (int4 g = 0; g < ng; ++g) w[g] += 1e-90 * top;
        top += 1e-90 * top;
      }
      lv.parentslot(p) = top;
    }
  }

  // Phase 2: one parent pool, the role-2 column of an individual weighed in role 1. In every
  // one-sex family, not only in those with a selfing parent: the role-2 column of an
  // individual holding both roles is weighed nowhere else, and selecting from an unweighed
  // column would keep arbitrary genotypes or call the locus impossible.
  if (v.numsex == 1) {
    for (int4 k = 1; k <= lv.parentprt(0, 2); ++k) {
      const int4 p = lv.parentprt(k, 2);
      const int4 o = other_role_joint(p);
      if (o <= 0 || lv.hsib(o) <= 0) continue;
      for (int4 g = 1; g <= lv.hsprobdim(p); ++g) lv.parentsum(g, p) = lv.parentsum(g, o);
      lv.parentslot(p) = lv.parentslot(o);
    }
  }

  // Phase 3: the relative cut.
  real8 t =
      (lv.infergtypeprnt != 0 || lv.crrtmarkertype == 2) ? 0.1 * engine_prec1() : engine_prec1();
  // Dominant markers at the higher precisions cut between 1e-4 and 1e-3 of the parent's
  // heaviest genotype. A caller asking for a finer cut than its precision's own (the exact
  // setting of the engine's tests) is not raised to 1e-4: that would make it inexact.
  if (kind.dominant && engine_precision_level() > 1) {
    t = std::min(t, 0.001);
    if (engine_prec1() >= 0.99 * std::pow(0.1, 2 * engine_precision_level()))
      t = std::max(t, 0.0001);
  }
  if (lv.crrtmarkertype <= 2 && err > 0 && cs.maxfsibsize > 10) {
    // For dominant markers the fourth power underflows to 0: nothing is cut.
    const real8 x = kind.dominant ? 1e-96 : t * t * t * t;
    const real8 y = x / cs.maxfsibsize;
    t = std::min(t, y * y * y * y);
  }
  if (numallele > 2 && v.othererrorrate(locus) < 0.001) {
    t = std::sqrt(v.othererrorrate(locus)) * t;
    if (v.droprate(locus) > 0.01) t = std::min(t, 0.001);
  }

  // Phase 4: selection.
  lv.maxselectedp = 0;
  const int4 cap = 3 * engine_precision_level() + 10;
  const real8 oer = v.othererrorrate(locus);
  for (int4 s = 1; s <= 2; ++s) {
    if (s == 2 && cs.numchildh > 0) t *= 0.0001;
    for (int4 k = 1; k <= lv.parentprt(0, s); ++k) {
      const int4 p = lv.parentprt(k, s);
      const int4 ng = lv.hsprobdim(p);
      real8* w = weights_of(p);
      real8 big = lv.parentslot(p);
      if (big < 0.0) {
        big = largest(w, ng);
        if (big <= 1e-300) return;
      }
      int4 positive = 0;
      for (int4 g = 0; g < ng; ++g) positive += w[g] > 0.0 ? 1 : 0;
      real8 cut = big * t;
      if (numallele > 5 && engine_precision_level() <= 2 && std::isfinite(big)) {
        int e = 0;
        static_cast<void>(std::frexp(big, &e));
        const int4 n = static_cast<int4>(std::lround(2.0 - 0.030303 * e));
        cut = big * std::max(1e-6, std::min(t, tenth_power(n)));
      }
      if (lv.crrtmarkertype <= 2 && lv.numparent(1) > 20 && ng >= 2) {
        if (kind.dominant) {
          if (w[0] > cut && w[1] > cut) {
            w[0] = 0.0;
            real8* prior = prior_of(p);
            prior[1] += prior[0];
          }
        } else if (ng == 3 && w[0] > cut && w[1] > cut && w[2] > cut) {
          if (lv.numparent(1) > 30) {
            w[0] = w[2] = 0.0;
          } else if (w[0] <= w[2]) {
            w[0] = 0.0;
          } else {
            w[2] = 0.0;
          }
        }
      }
      int4* kept = &lv.reduceorder(1);
      int4 c = 0;
      for (int4 g = 1; g <= ng; ++g) {
        kept[c] = g;
        c += w[g - 1] > cut ? 1 : 0;
      }
      int2* out = &lv.idxselectedp(1, p);
      int4 n = c;
      if (ng <= 3 && c == ng) {
        for (int4 g = 1; g <= ng; ++g) out[g - 1] = static_cast<int2>(g);
      } else if (c == 1) {
        out[0] = static_cast<int2>(kept[0]);
      } else if (c == 2) {
        const bool swap = w[kept[1] - 1] > w[kept[0] - 1];
        out[0] = static_cast<int2>(kept[swap ? 1 : 0]);
        out[1] = static_cast<int2>(kept[swap ? 0 : 1]);
      } else if (c > 2) {
        real8* neg = &lv.reducevalue(1);
        for (int4 i = 0; i < c; ++i) neg[i] = -w[kept[i] - 1];
        int4* order = &lv.indexgtype(1);
        indexx(c, neg, order);
        n = std::min(c, cap);
        if (lv.infergtypesex > 0 && v.fulllikelihoodmethodq == 0)
          n = std::min<int4>(
              n, 2 + static_cast<int4>(std::lround((1.0 - std::exp(-1.0 / lv.numparent(1))) * n)));
        if ((n > 10 || (n > 5 && n == ng)) && oer > 0.1)
          n = static_cast<int4>(std::lround(n * (1.0 - oer)));
        for (int4 i = 0; i < n; ++i) out[i] = static_cast<int2>(kept[order[i] - 1]);
      }
      if (n < positive) lv.layercut = 1;
      if (n == 0) return;
      lv.selectedpnum(p) = static_cast<int2>(n);
      lv.maxselectedp = std::max(lv.maxselectedp, n);
    }
  }
  logl = 0.0;
}

}  // namespace kinrad
