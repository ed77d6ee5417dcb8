// The full-sib table of a family at a codominant locus with typing errors and at most 8 alleles
// in the family: each parent pair's log probability of the offspring classes is a weighted sum
// of precomputed category values (100 x ln), pairs hopeless for some class masked out first.
// The table is then written (or absorbed at once into a parent, or summed to the locus
// likelihood when the cluster is this one family) relative to the best pair.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "core/modules/cluster_state.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/fs_prob_error_internal.hpp"
#include "likelihood/fs_table_reuse_internal.hpp"
#include "likelihood/work_arrays_internal.hpp"

namespace kinrad {

namespace {

// 100 x ln of an impossible category, as stored: -1e38 rounded to single precision.
constexpr real8 kNoCategory = -9.999999680285692e37;
// Categories of a class: at most 2 x 5 (heterozygous, diploid).
constexpr int4 kMaxCategory = 10;
// A pair whose summed exponent lies this far (hundredths of ln units) below the best pair is
// taken as zero unless the branch needs every pair.
constexpr real8 kCutoff = -2300.0;

// exp(d / 100) in single precision, as the tables were designed for: the rounding decides which
// pairs vanish and the last digits of the results. Far below the range of float's exp the
// conversion itself would be undefined, and the value is 0 anyway.
inline real8 pair_probability(real8 d) {
  if (!(d >= -1e4)) return 0.0;
  const float x = static_cast<float>(d) * 0.01f;
  return static_cast<real8>(std::exp(x));
}

}  // namespace

const FView<int2, 2>& prbindex_of(int4 na) {
  const Variables& v = variables;
  Likelihoodvar& lv = *thread_likelihoodvar;
  if (!lv.prbindex.allocated() || lv.prbindex.ubound(1) < na) {
    // Tables already built keep their storage; only the holders are re-created.
    engine::grow(lv.prbindex, Dim(8));
    for (int4 m = 2; m <= 8; ++m) {
      FArray<int2, 2>& s = lv.prbindex_store[static_cast<std::size_t>(m)];
      if (s.allocated()) lv.prbindex(m).a = s.view();
    }
  }
  FView<int2, 2>& t = lv.prbindex(na).a;
  if (t.associated()) return t;
  const int4 ng = na * (na + 1) / 2;
  const bool haplo = v.haplodiploid == 1;
  const int4 e = haplo ? na * ng : ng * (ng + 1) / 2;
  FArray<int2, 2>& s = lv.prbindex_store[static_cast<std::size_t>(na)];
  s.allocate(Dim(2), Dim(e));
  int4 p = 0;
  for (int4 a = 1; a <= (haplo ? na : ng); ++a) {
    for (int4 b = haplo ? 1 : a; b <= ng; ++b) {
      ++p;
      s(1, p) = static_cast<int2>(a);
      s(2, p) = static_cast<int2>(b);
    }
  }
  t = s.view();
  return t;
}

void list_used_genotypes(int4 fam, int4 limit, int4 top) {
  Likelihoodvar& lv = *thread_likelihoodvar;
  const FsErrorScratch& w = thread_likelihood_work->fs_error;
  int4 u = 0;
  for (int4 g = 1; g <= top; ++g) u += w.used(g);
  if (std::max(2 * u, 10) >= limit) return;
  lv.fsgtypeidx(0, fam) = static_cast<int2>(u);
  if (u <= 9) {
    int4 j = 0;
    for (int4 g = 1; g <= top; ++g)
      if (w.used(g) != 0) lv.fsgtypeidx(++j, fam) = static_cast<int2>(g);
    return;
  }
  for (index_t i = lv.fsgtypejdx.lbound(1); i <= lv.fsgtypejdx.ubound(1); ++i)
    lv.fsgtypejdx(i, fam) = 0;
  int4 first = 0;
  int4 last = 0;
  for (int4 g = 1; g <= top; ++g) {
    if (w.used(g) == 0) continue;
    if (first == 0) first = g;
    last = g;
    const uint32_t bit = 1u << ((g - 1) % 32);
    lv.fsgtypejdx((g - 1) / 32 + 1, fam) =
        static_cast<int4>(static_cast<uint32_t>(lv.fsgtypejdx((g - 1) / 32 + 1, fam)) | bit);
  }
  lv.fsgtypeidx(1, fam) = static_cast<int2>(first);
  lv.fsgtypeidx(2, fam) = static_cast<int2>(last);
}

namespace {

// The genotype pair (a, b) of 0-based pair number p, read straight from the index table's
// contiguous column-major storage (a at 2p, b at 2p + 1).
struct PairIndex {
  const int2* d;
  explicit PairIndex(const FView<int2, 2>& ix) : d(ix.data()) {}
  int4 a(int4 p) const { return d[2 * static_cast<std::ptrdiff_t>(p)]; }
  int4 b(int4 p) const { return d[2 * static_cast<std::ptrdiff_t>(p) + 1]; }
};

// One call's view of the family: the retained parent pairs and their summed category values.
struct Fs2Pass {
  const Fs2Call& call;
  int4 na = 0;  // family alleles
  int4 ng = 0;  // family genotypes
  int4 e = 0;   // parent pairs
  int4 hd = 0;  // haplodiploid
  bool multi = false;
  int4 ncat[3] = {0, 0, 0};  // categories of a homozygous / heterozygous class
  const real8* catv[3] = {nullptr, nullptr, nullptr};  // category values, 1-based
  int4* keep = nullptr;                                // retained pairs, 0-based, increasing
  int4 n = 0;                                          // retained pairs
  bool all = false;                                    // every pair retained (keep unused)
  real8* sum = nullptr;   // summed category values of each pair, 100 x ln
  real8* prob = nullptr;  // each retained pair's probability relative to the best pair
  real8 best = 0.0;       // largest sum
  int4 loc = 0;           // the family's first table column
  // The live pairs (see FsCore); with liveonly the table is written from them alone and keep,
  // sum and prob are not read.
  bool liveonly = false;
  int4 nlive = 0;
  int4 top = 0;
  const uint64_t* livepair = nullptr;
  const uint64_t* liveprob = nullptr;
};

// Grows the scratch to this family.
void grow_scratch(const Fs2Call& call) {
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 e = call.npair;
  const int4 ng = call.ng;
  engine::grow(w.allelemap, Dim(0, 127));
  engine::grow(w.sum, Dim(std::max(e, 1)));
  engine::grow(w.prob, Dim(std::max(e, 1)));
  engine::grow(w.keep, Dim(std::max(e, 1)));
  engine::grow(w.livepair, Dim(std::max(e, 1)));
  engine::grow(w.liveprob, Dim(std::max(e, 1)));
  engine::grow(w.mask, Dim(std::max(call.nword, 1)));
  engine::grow(w.scaled, Dim(kMaxCategory * std::max(call.nclass, 1)));
  engine::grow(w.da, Dim(std::max(ng, 1)));
  engine::grow(w.qb, Dim(std::max(ng, 1)));
  engine::grow(w.used, Dim(std::max(ng, 1)));
}

// Local indices of the family's alleles, each class's type, weight and category vector.
void class_slots(const Fs2Pass& f) {
  const Likelihoodvar& lv = *thread_likelihoodvar;
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 fam = f.call.fam;
  const int4 na = f.na;
  const bool multi = f.multi;
  if (multi) {
    const int4 base = lv.locallelefs(fam);
    for (int4 i = 1; i <= na; ++i) w.allelemap(lv.allelefs(base + i)) = i;
  }
  const int4 col0 = lv.clusterfamilyloc(fam);
  for (int4 c = 0; c < f.call.nclass; ++c) {
    const int4 a1 = lv.fsgtype(1, col0 + c + 1);
    const int4 a2 = lv.fsgtype(2, col0 + c + 1);
    w.cweight[c] = lv.numfsgtypescaled(col0 + c + 1);
    w.ctype[c] = a1 == a2 ? 1 : 2;
    if (multi) {
      int4 i = w.allelemap(a1);
      int4 j = w.allelemap(a2);
      if (i > j) std::swap(i, j);
      w.cslot[c] = f.call.k + (i == j ? i : na * i - i * (i + 1) / 2 + j);
    } else {
      w.cslot[c] = a1 == a2 ? a1 : 3;
    }
  }
}

// Masks of the hopeless pairs: the union of the slots' masks of classes whose best and worst
// categories lie too far apart; false when no class masks anything.
// The mask class c contributes: 0 none, 1 the pairs of its last category, 2 those of its last
// two. The family's largest size enters the table only through these choices.
int4 mask_choice(const Fs2Pass& f, int4 c) {
  ClusterState& cs = *thread_cluster;
  const FsErrorScratch& w = thread_likelihood_work->fs_error;
  if (!f.multi) return 0;
  const real8 thr = -1842.07 - cs.maxfsibsize;
  const int4 t = w.ctype[c];
  const real8* cv = f.catv[t];
  const int4 ct = f.ncat[t];
  const real8 wc = w.cweight[c];
  const int4 r = t == 1 ? 1 : 4;
  if ((cv[ct] - cv[r]) * wc >= thr) return 0;
  if (t == 2 && (cv[ct - 1] - cv[4]) * wc < 2.0 * thr * (f.hd + 1)) return 2;
  return 1;
}

bool mask_hopeless_pairs(const Fs2Pass& f) {
  const Variables& v = variables;
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 nword = f.call.nword;
  bool masked = false;
  assert(f.na >= 3);
  for (int4 c = 0; c < f.call.nclass; ++c) {
    const int4 choice = mask_choice(f, c);
    if (choice == 0) continue;
    const FArray<int4, 1>* m =
        choice == 2 ? &v.dadmumoffprbkdx(w.cslot[c]).a : &v.dadmumoffprbjdx(w.cslot[c]).a;
    const int4* src = m->data();
    if (!masked) {
      for (int4 i = 0; i < nword; ++i) w.mask(i + 1) = static_cast<uint32_t>(src[i]);
      masked = true;
    } else {
      for (int4 i = 0; i < nword; ++i) w.mask(i + 1) |= static_cast<uint32_t>(src[i]);
    }
  }
  return masked;
}

// The retained pairs, 0-based, in increasing order: those the mask leaves clear.
int4 retained_pairs(const Fs2Pass& f) {
  const FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 e = f.e;
  int4* keep = f.keep;
  int4 n = 0;
  for (int4 word = 0; word < f.call.nword; ++word) {
    const uint32_t bits = w.mask(word + 1);
    const int4 first = 32 * word;
    const int4 last = std::min(first + 32, e);
    if (bits == 0u) {
      for (int4 p = first; p < last; ++p) keep[n++] = p;
    } else if (bits != 0xffffffffu) {
      // The clear bits below the word's last pair, lowest first.
      uint32_t clear = ~bits;
      if (last - first < 32) clear &= (1u << (last - first)) - 1u;
      for (; clear != 0u; clear &= clear - 1u) keep[n++] = first + std::countr_zero(clear);
    }
  }
  return n;
}

// Weighted category sums per retained pair, and each class's constant into the locus
// constant; the scaled category values are reused while type and weight stay. Each pair's sum
// is taken over the classes in their order in one go (the first class's value, then each
// further class's added), so every class keeps its own scaled values.
void category_sums(const Fs2Pass& f) {
  const Variables& v = variables;
  Likelihoodvar& lv = *thread_likelihoodvar;
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 bk = f.call.bk;
  const int4 e = f.e;
  const int4 n = f.n;
  const int4 nc = f.call.nclass;
  const int4* keep = f.keep;
  real8* sum = f.sum;
  constexpr std::size_t kMaxClass = std::tuple_size_v<decltype(w.ctype)>;
  const real8* use[kMaxClass];
  const int1* cat[kMaxClass];
  real8* sv = w.scaled.data();
  const real8* last = nullptr;  // the scaled values of the last type and weight
  int4 lasttype = 0;
  real8 lastweight = 0.0;
  for (int4 c = 0; c < nc; ++c) {
    const int4 t = w.ctype[c];
    const real8 wc = w.cweight[c];
    lv.loglikehoodconst += wc * v.fsprobconst1(t, bk);
    const real8* cv = f.catv[t];
    use[c] = cv + 1;
    if (std::abs(wc - 1.0) >= 1e-16) {
      if (t != lasttype || std::abs(wc - lastweight) > 1e-30) {
        for (int4 i = 1; i <= f.ncat[t]; ++i) sv[i - 1] = wc * cv[i];
        last = sv;
        sv += kMaxCategory;
        lasttype = t;
        lastweight = wc;
      }
      use[c] = last;
    }
    cat[c] = v.dadmumoffprbidx(w.cslot[c]).a.data();
#ifndef NDEBUG
    for (int4 i = 0; i < e; ++i) assert(cat[c][i] >= 1 && cat[c][i] <= f.ncat[t]);
#endif
  }
  auto pair_sum = [&](int4 p) {
    real8 s = use[0][cat[0][p] - 1];
    for (int4 c = 1; c < nc; ++c) s += use[c][cat[c][p] - 1];
    return s;
  };
  if (f.all) {
    for (int4 p = 0; p < e; ++p) sum[p] = pair_sum(p);
  } else {
    for (int4 i = 0; i < n; ++i) sum[keep[i]] = pair_sum(keep[i]);
  }
}

// The largest sum of a retained pair, taken in four interleaved runs: the same value as one run
// in pair order; only a largest value of zero could differ in its sign, and it is then taken as
// that run would, the first zero.
real8 best_pair(const Fs2Pass& f) {
  const real8* sum = f.sum;
  real8 best = -1e300;
  if (f.all) {
    real8 m[4] = {best, best, best, best};
    const int4 e = f.e;
    int4 p = 0;
    for (; p + 4 <= e; p += 4)
      for (int4 k = 0; k < 4; ++k) m[k] = std::max(m[k], sum[p + k]);
    for (; p < e; ++p) m[0] = std::max(m[0], sum[p]);
    best = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    if (best == 0.0)
      for (p = 0; p < e; ++p)
        if (sum[p] == 0.0) return sum[p];
  } else {
    const int4* keep = f.keep;
    const int4 n = f.n;
    real8 m[4] = {best, best, best, best};
    int4 i = 0;
    for (; i + 4 <= n; i += 4)
      for (int4 k = 0; k < 4; ++k) m[k] = std::max(m[k], sum[keep[i + k]]);
    for (; i < n; ++i) m[0] = std::max(m[0], sum[keep[i]]);
    best = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    if (best == 0.0)
      for (i = 0; i < n; ++i)
        if (sum[keep[i]] == 0.0) return sum[keep[i]];
  }
  return best;
}

// Each retained pair's probability relative to the best pair, whichever branch reads it.
void pair_probabilities(const Fs2Pass& f) {
  if (f.all) {
    for (int4 p = 0; p < f.e; ++p) f.prob[p] = pair_probability(f.sum[p] - f.best);
  } else {
    for (int4 i = 0; i < f.n; ++i) f.prob[f.keep[i]] = pair_probability(f.sum[f.keep[i]] - f.best);
  }
}

// Calls add(p, a, b) for every retained pair p of genotypes a <= b, in pair order.
template <class Add>
void for_each_pair(const Fs2Pass& f, Add add) {
  if (f.all) {
    int4 p = 0;
    for (int4 a = 1; a <= f.ng; ++a)
      for (int4 b = a; b <= f.ng; ++b, ++p) add(p, a, b);
    return;
  }
  const PairIndex ix(prbindex_of(f.na));
  for (int4 i = 0; i < f.n; ++i) {
    const int4 a = ix.a(f.keep[i]);
    const int4 b = ix.b(f.keep[i]);
    add(f.keep[i], a, b);
  }
}

// Whether retained pair p lies above the cut-off below the best pair (a live pair).
bool live_pair(const Fs2Pass& f, int4 p) {
  return f.sum[p] - f.best > kCutoff;
}

// The live pairs of a diploid family, in pair order, with their highest genotype, into the
// scratch.
void list_live_pairs(Fs2Pass& f) {
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  uint64_t* lp = w.livepair.data();
  uint64_t* lq = w.liveprob.data();
  int4 n = 0;
  int4 top = 0;
  for_each_pair(f, [&](int4 p, int4 a, int4 b) {
    if (!live_pair(f, p)) return;
    lp[n] = live_pair_word(p, a, b);
    lq[n] = std::bit_cast<uint64_t>(f.prob[p]);
    ++n;
    top = std::max(top, b);
  });
  f.nlive = n;
  f.top = top;
  f.livepair = lp;
  f.liveprob = lq;
}

// Calls add(a, b, pr) for every pair the table keeps, in pair order: the live pairs, or with
// every each retained pair, a dead one too.
template <class Add>
void for_each_kept(const Fs2Pass& f, bool every, Add add) {
  if (f.liveonly && !every) {
    for (int4 i = 0; i < f.nlive; ++i) {
      const uint64_t u = f.livepair[i];
      add(live_pair_a(u), live_pair_b(u), std::bit_cast<real8>(f.liveprob[i]));
    }
    return;
  }
  for_each_pair(f, [&](int4 p, int4 a, int4 b) {
    if (!every && !live_pair(f, p)) return;
    add(a, b, f.prob[p]);
  });
}

// Haploid fathers always get a table: mother genotype by father allele.
void haploid_father_table(const Fs2Pass& f) {
  Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 na = f.na;
  const int4 ng = f.ng;
  const int4 loc = f.loc;
  const real8 best = f.best;
  const real8* sum = f.sum;
  if (f.all) {
    int4 p = 0;
    for (int4 a = 1; a <= na; ++a) {
      for (int4 b = 1; b <= ng; ++b, ++p) {
        const real8 d = sum[p] - best;
        lv.fsprob(a, loc + b) = d > kCutoff ? f.prob[p] : 1e-100;
      }
    }
    return;
  }
  const int4 n = f.n;
  const int4* keep = f.keep;
  const PairIndex ix(prbindex_of(na));
  int4 maxb = 0;
  int4 live = 0;
  for (int4 i = 0; i < n; ++i) {
    if (sum[keep[i]] - best > kCutoff) {
      maxb = std::max<int4>(maxb, ix.b(keep[i]));
      ++live;
    }
  }
  // Below two live pairs the kept block is floored at 1e-20 rather than cleared.
  const real8 fill = live < 2 ? 1e-20 : 0.0;
  for (int4 b = 1; b <= maxb; ++b)
    for (int4 a = 1; a <= na; ++a) lv.fsprob(a, loc + b) = fill;
  for (int4 i = 0; i < n; ++i) {
    const int4 p = keep[i];
    const real8 d = sum[p] - best;
    lv.fsprob(ix.a(p), loc + ix.b(p)) = d > kCutoff ? f.prob[p] : 1e-100;
  }
  lv.fsprobdim(f.call.fam) = static_cast<int2>(maxb);
}

// Gathers a parent's genotype distribution onto the family's ng local genotypes.
void gather_parent(int4 parent, int4 slot, int4 ng, real8* out) {
  const Likelihoodvar& lv = *thread_likelihoodvar;
  for (int4 g = 0; g < ng; ++g) out[g] = 0.0;
  const real8* fre = &lv.crrtgenotypefre(lv.hsprobloc(parent) + 1);
  const int4* to = &lv.idxtgt(lv.idxloc(slot) + 1);
  for (int4 i = 0; i < lv.hsprobdim(parent); ++i) out[to[i] - 1] += fre[i];
}

// The cluster is this one family: the locus log likelihood summed over the parent pairs.
void finish_single_family(const Fs2Pass& f, real8& logl) {
  const Likelihoodvar& lv = *thread_likelihoodvar;
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 ng = f.ng;
  const int4 shortcut = lv.purefsshortcut;
  real8 total = 0.0;
  real8* d1 = w.da.data();
  real8* d2 = w.qb.data();
  if (shortcut == 2) {
    gather_parent(1, 0, ng, d1);
    gather_parent(2, 1, ng, d2);
  } else {
    for (int4 g = 0; g < ng; ++g) d1[g] = d2[g] = lv.crrtgenotypefre(g + 1);
  }
  for_each_kept(f, false, [&](int4 a, int4 b, real8 pr) {
    if (a == b) {
      total += pr * d1[a - 1] * d2[a - 1];
    } else if (shortcut == 2) {
      total += pr * (d1[a - 1] * d2[b - 1] + d1[b - 1] * d2[a - 1]);
    } else {
      total += 2.0 * pr * d1[a - 1] * d2[b - 1];
    }
  });
  logl = total <= 1e-300 ? -1e300 + lv.loglikehoodconst : std::log(total) + lv.loglikehoodconst;
}

// Whether the family is absorbed into its parents at once: the absorb list says so, or one of
// them has no other family (and, with one parent pool, neither acts in the other role).
bool absorbed_now(const Fs2Call& call) {
  ClusterState& cs = *thread_cluster;
  const Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 x = lv.clusterfamily(1, call.fam);
  const int4 y = lv.clusterfamily(2, call.fam);
  if (call.pos <= lv.mabsorb(1) && call.noabsorb == 0) return true;
  if (!lv.selfprnt.allocated() || lv.selfprnt(0) == 0)
    return lv.hsib2(x) == 1 || lv.hsib2(cs.npstartloc1(2) + y) == 1;
  return cs.parentjdx(x, 1) <= 0 && cs.parentjdx(y, 1) <= 0 && cs.parentjdx(x, 2) <= 0 &&
         cs.parentjdx(y, 2) <= 0 &&
         (lv.hsib2(cs.npstartloc1(1) + x) == 1 || lv.hsib2(cs.npstartloc1(2) + y) == 1);
}

// Absorbs the family through its absorbed parent into the receiving parent's distribution
// (rescaled when it grows tiny), copied to the receiver's other role.
void absorb_family(const Fs2Pass& f) {
  const Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  Likelihoodvar& lv = *thread_likelihoodvar;
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 fam = f.call.fam;
  const int4 ng = f.ng;
  const int4 pa = lv.iabsorb(1, f.call.pos);
  const int4 pb = lv.iabsorb(2, f.call.pos);
  const int4 sexa = pa > cs.nparent(1) ? 2 : 1;
  const int4 sexb = 3 - sexa;
  real8* da = w.da.data();
  real8* q = w.qb.data();
  gather_parent(pa, 2 * (fam - 1) + sexa - 1, ng, da);
  for (int4 g = 0; g < ng; ++g) q[g] = 0.0;
  const bool everypair = cs.maxfsibsize > 99;
  for_each_kept(f, everypair, [&](int4 a, int4 b, real8 pr) {
    q[a - 1] += pr * da[b - 1];
    if (a != b) q[b - 1] += pr * da[a - 1];
  });
  real8* fb = &lv.crrtgenotypefre(lv.hsprobloc(pb) + 1);
  const int4* to = &lv.idxtgt(lv.idxloc(2 * (fam - 1) + sexb - 1) + 1);
  const int4 nb = lv.hsprobdim(pb);
  real8 s = 0.0;
  int4 lastu = 1;
  // Without branches (which genotypes the family rules out follows no pattern): a genotype
  // already at most 1e-300 keeps its weight, and a term left out adds +0.0 to a sum that
  // starts at +0.0, which leaves it as it is.
  for (int4 u = 1; u <= nb; ++u) {
    const real8 x = fb[u - 1];
    const bool live = x > 1e-300;
    const real8 y = live ? x * q[live ? to[u - 1] - 1 : 0] : x;
    fb[u - 1] = y;
    const bool kept = live && y > 1e-300;
    s += kept ? y : 0.0;
    lastu = kept ? u : lastu;
  }
  // Trailing genotypes the family rules out are dropped from the receiving parent.
  if (lastu < nb && nb > 3) lv.hsprobdim(pb) = static_cast<int2>(lastu);
  if (s > 1e-300 && s < 1e-50) {
    lv.loglikehoodconst += std::log(s);
    for (int4 u = 0; u < lv.hsprobdim(pb); ++u) fb[u] /= s;
  }
  lv.fsprobdim(fam) = 0;
  if (v.numsex == 1) {
    const int4 within = pb - cs.npstartloc1(sexb);
    const int4 twin = cs.parentjdx(within, sexb);
    if (twin > 0) {
      const int4 other = cs.npstartloc1(3 - sexb) + twin;
      if (lv.hsib(other) > 0) {
        real8* ft = &lv.crrtgenotypefre(lv.hsprobloc(other) + 1);
        for (int4 u = 0; u < lv.hsprobdim(other); ++u) ft[u] = fb[u];
      }
    }
  }
}

// Table mode with every pair retained: the full symmetric table (a two-allele locus keeps the
// pairs below the cut-off too).
void full_table(const Fs2Pass& f) {
  Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 ng = f.ng;
  const int4 loc = f.loc;
  const real8 best = f.best;
  const real8* sum = f.sum;
  const bool every = lv.crrtmarkertype == 2;
  if (f.liveonly && !every) {
    for (int4 b = 1; b <= ng; ++b)
      for (int4 a = 1; a <= ng; ++a) lv.fsprob(a, loc + b) = 0.0;
    for_each_kept(f, false, [&](int4 a, int4 b, real8 pr) {
      lv.fsprob(a, loc + b) = pr;
      lv.fsprob(b, loc + a) = pr;
    });
    return;
  }
  int4 p = 0;
  for (int4 a = 1; a <= ng; ++a) {
    for (int4 b = a; b <= ng; ++b, ++p) {
      const real8 d = sum[p] - best;
      const real8 pr = (every || d > kCutoff) ? f.prob[p] : 0.0;
      lv.fsprob(a, loc + b) = pr;
      lv.fsprob(b, loc + a) = pr;
    }
  }
}

// Table mode with masked pairs: the table trimmed to the highest genotype of a live pair.
void trimmed_table(const Fs2Pass& f) {
  Likelihoodvar& lv = *thread_likelihoodvar;
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  const int4 fam = f.call.fam;
  const int4 ng = f.ng;
  const int4 loc = f.loc;
  int4 top = f.top;
  if (!f.liveonly) {
    top = 0;
    for_each_kept(f, false, [&](int4, int4 b, real8) { top = std::max(top, b); });
  }
  lv.fsprobdim(fam) = static_cast<int2>(top);
  for (int4 b = 1; b <= top; ++b)
    for (int4 a = 1; a <= top; ++a) lv.fsprob(a, loc + b) = 0.0;
  const bool listing = ng > 10 && top < ng - 2;
  if (listing)
    for (int4 g = 1; g <= ng; ++g) w.used(g) = 0;
  for_each_kept(f, false, [&](int4 a, int4 b, real8 pr) {
    lv.fsprob(a, loc + b) = pr;
    lv.fsprob(b, loc + a) = pr;
    if (listing) {
      w.used(a) = 1;
      w.used(b) = 1;
    }
  });
  if (listing) list_used_genotypes(fam, ng, top);
}

// The family's table core from those kept, when its classes were met before at this locus.
bool reused_table_core(Fs2Pass& f) {
  int4 choice[64];
  for (int4 c = 0; c < f.call.nclass; ++c) choice[c] = mask_choice(f, c);
  FsCore core{f.e, 0, false, 0.0, f.keep, f.sum, f.prob};
  if (!fs_core_find(f.call, f.hd, f.multi, choice, f.liveonly, core)) return false;
  f.n = core.n;
  f.all = core.all;
  f.best = core.best;
  f.nlive = core.nlive;
  f.top = core.top;
  f.livepair = core.livepair;
  f.liveprob = core.liveprob;
  return true;
}

// Keeps the fresh core for the next family that shows the same classes.
void keep_table_core(const Fs2Pass& f) {
  fs_core_keep(FsCore{f.e, f.n, f.all, f.best, f.keep, f.sum, f.prob, f.nlive, f.top, f.livepair,
                      f.liveprob, f.liveonly});
}

}  // namespace

void fsprobcompute2(const Fs2Call& call, int4& status, real8& logl) {
  ClusterState& cs = *thread_cluster;
  const Variables& v = variables;
  Likelihoodvar& lv = *thread_likelihoodvar;
  FsErrorScratch& w = thread_likelihood_work->fs_error;
  status = 1;
  Fs2Pass f{call};
  f.na = call.na;
  f.ng = call.ng;
  f.e = call.npair;
  f.hd = v.haplodiploid;
  f.multi = call.numallele > 2;
  assert(call.nclass >= 2 && call.nclass <= static_cast<int4>(w.ctype.size()));

  grow_scratch(call);
  class_slots(f);
  // Category values of the block, 100 x ln: homozygote part, then heterozygote part.
  const real8* vals = &v.dadmumoffprb(v.dadmumoffprbloc(call.bk) + 1);
  f.ncat[1] = 6 - f.hd;
  f.ncat[2] = f.multi ? 2 * (5 - f.hd) : 3;
  f.catv[1] = vals - 1;
  f.catv[2] = vals + (6 - f.hd) - 1;

  f.keep = w.keep.data();
  f.sum = w.sum.data();
  f.prob = w.prob.data();
  // Every table but those of haploid fathers, two-allele loci and the absorption into a parent
  // of a large family (which reads the dead pairs too) is written from the live pairs alone.
  f.liveonly = f.multi && f.hd == 0 && cs.maxfsibsize <= 99;
  if (!reused_table_core(f)) {
    const bool masked = f.multi && mask_hopeless_pairs(f);
    f.n = masked ? retained_pairs(f) : 0;
    f.all = !masked;
    if (f.all) f.n = f.e;
    category_sums(f);
    f.best = f.n == 0 ? kNoCategory : best_pair(f);
    if (f.n > 0 && f.best > kNoCategory) {
      pair_probabilities(f);
      if (f.liveonly) list_live_pairs(f);
    }
    keep_table_core(f);
  }

  if (f.n == 0) return;
  if (f.best <= kNoCategory) return;
  lv.loglikehoodconst += f.best * 0.01;
  status = 0;
  f.loc = lv.fsprobloc(call.fam);

  if (f.hd == 1)
    haploid_father_table(f);
  else if (lv.purefsshortcut >= 1)
    finish_single_family(f, logl);
  else if (absorbed_now(call))
    absorb_family(f);
  else if (f.all)
    full_table(f);
  else
    trimmed_table(f);
}

}  // namespace kinrad
