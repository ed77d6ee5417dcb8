/*
 * Turns a family's full-sib table into its contribution at a locus in one of three ways. The table
 * from build_fs_table is stored in the family's own columns (or replaced by the number of a shared
 * standard table), absorbed into the receiving parent's genotype vector, or summed straight into
 * the locus log likelihood. The last happens when the pure full-sib shortcut is 1 or maxnumparent
 * equals the haplodiploid flag. The absorbed and receiving parents are read at entry j of the
 * absorb list filled by findabsorbfamily.
 */
#include <cmath>

#include "core/modules/cluster_state.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/full_sib_internal.hpp"

namespace kinrad {

namespace {

// Log likelihood reported when the summed probability is at most 1e-300.
constexpr real8 kImpossible = -1e300;

// The shared standard table (1 to 3) that holds this family's table, 0 none.
int4 shared_table(int4 ifs, int4 nallele, int4 ngtype) {
  const Variables& v = variables;
  const Likelihoodvar& lv = *thread_likelihoodvar;
  if (v.haplodiploid == 1) return 0;
  // Only a locus whose last family allele maps to 0 can share a table; nobs then counts the
  // remaining alleles.
  const bool pooled = lv.allelefs(lv.locallelefs(ifs) + nallele) == 0;
  if (!pooled) return 0;
  const int4 nobs = nallele - 1;
  const int4 nhom = lv.numfsgenotype(2, ifs);
  real8 total = 0.0;
  const int4 at0 = lv.clusterfamilyloc(ifs);
  for (int4 k = 1; k <= ngtype; ++k) total += lv.numfsgtypescaled(at0 + k);
  if (nobs == 1 && total < 1.01) return 3;
  if (nobs == 2 && nhom == 0 && total < 1.01) return 1;
  if (nobs == 3 && nhom == 0 && ngtype == 2 && total > 1.9999 && total < 2.0001) return 2;
  return 0;
}

}  // namespace

void fsprobcompute1(int4 ifs, int4 nallele, int4 ngtype, real8& logl, int4 j, int4 flag,
                    bool& complete) {
  Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  Likelihoodvar& lv = *thread_likelihoodvar;
  complete = false;
  logl = -1.0;
  const bool whole = lv.purefsshortcut == 1 || cs.maxnumparent == v.haplodiploid;
  // A flag of 0 is needed for absorption, so a non-zero flag keeps even an absorb-list family in
  // table mode.
  const bool absorb = !whole && j <= lv.mabsorb(1) && flag == 0;

  FsTable tab;
  build_fs_table(ifs, false, tab);
  lv.loglikehoodconst -= tab.taken;

  if (!whole && !absorb) {
    const int4 shared = shared_table(ifs, nallele, ngtype);
    // Once fsprobidx is 0 the family's own columns at fsprobloc are always written, even when a
    // shared table would fit.
    if (shared > 0 && lv.fsprobidx(ifs) != 0) {
      lv.fsprobidx(ifs) = static_cast<int1>(shared);
    } else {
      const int4 loc = lv.fsprobloc(ifs);
      for (int4 c = 1; c <= tab.cols; ++c)
        for (int4 r = 1; r <= tab.rows; ++r) lv.fsprob(r, loc + c) = tab.at(r, c);
    }
    lv.fsprobdim(ifs) = static_cast<int2>(tab.cols);
    lv.equirowcol(ifs, 1) = static_cast<int2>(tab.rowmask);
    if (v.haplodiploid == 1) lv.equirowcol(ifs, 2) = static_cast<int2>(tab.colmask);
    return;
  }

  // Class weights of the parent summed out, then the factor of each class of the parent that
  // goes on (tables are read with the father's classes as rows whichever parent is summed out).
  const int4 q = lv.iabsorb(1, j);
  const int4 r = lv.iabsorb(2, j);
  const int4 sq = q <= cs.nparent(1) ? 1 : 2;
  const int4 sr = 3 - sq;
  std::array<real8, kMaxFsClass + 1> a{};
  std::array<real8, kMaxFsClass + 1> b{};
  const int4 qdim = sq == 1 ? tab.rows : tab.cols;
  const int4 rdim = sr == 1 ? tab.rows : tab.cols;
  {
    const int4* cls = &lv.idxtgt(lv.idxloc(2 * ifs + sq - 3) + 1);
    const real8* w = &lv.crrtgenotypefre(lv.hsprobloc(q) + 1);
    // Example: q's genotypes in classes 1, 1, 2 with weights 0.2, 0.3, 0.5 give a[1] = 0.5 and
    // a[2] = 0.5; classes outside 1..qdim add nothing.
    for (int4 i = 0; i < lv.hsprobdim(q); ++i) {
      const int4 c = cls[i];
      if (c >= 1 && c <= qdim) a[c] += w[i];
    }
  }
  for (int4 k = 1; k <= rdim; ++k) {
    real8 s = 0.0;
    if (sq == 1) {
      for (int4 c = 1; c <= qdim; ++c) s += a[c] * tab.at(c, k);
    } else {
      for (int4 c = 1; c <= qdim; ++c) s += tab.at(k, c) * a[c];
    }
    b[k] = s;
  }
  const int4* rcls = &lv.idxtgt(lv.idxloc(2 * ifs + sr - 3) + 1);
  real8* rv = &lv.crrtgenotypefre(lv.hsprobloc(r) + 1);
  const int4 nr = lv.hsprobdim(r);

  if (whole) {
    real8 p = 0.0;
    for (int4 i = 0; i < nr; ++i) {
      const int4 c = rcls[i];
      if (c >= 1 && c <= rdim && b[c] > 0.0) p += b[c] * rv[i];
    }
    // The log of the summed probability is combined with the locus constant, which already has
    // tab.taken subtracted.
    logl = p > 1e-300 ? std::log(p) + lv.loglikehoodconst : kImpossible;
    complete = true;
    return;
  }

  // Rescaling applies only with more than two parents beyond maxnumparent and no monogamy; the log
  // of the sum moves into loglikehoodconst, so the product is unchanged.
  const bool rescale = cs.nallparent - cs.maxnumparent > 2;
  real8 s = 0.0;
  for (int4 i = 0; i < nr; ++i) {
    if (rv[i] > 1e-300) {
      const int4 c = rcls[i];
      rv[i] *= (c >= 1 && c <= rdim) ? b[c] : 0.0;
      s += rv[i];
    }
  }
  if (rescale && s > 1e-300 && s < 1e-6 && v.anymonogamy == 0) {
    lv.loglikehoodconst += std::log(s);
    for (int4 i = 0; i < nr; ++i) rv[i] /= s;
  }
  // Trailing entries under 1e-300 are cut from r's dimension; if every entry is, the dimension
  // stays as it was.
  int4 last = 0;
  for (int4 i = nr; i >= 1; --i) {
    if (rv[i - 1] >= 1e-300) {
      last = i;
      break;
    }
  }
  if (last > 0) lv.hsprobdim(r) = static_cast<int2>(last);
  // A dimension of 0 marks the family's table as already absorbed.
  lv.fsprobdim(ifs) = 0;

  // One individual acting in both roles keeps one vector.
  if (v.numsex == 1) {
    const int4 o = other_role_joint(r);
    if (o > 0 && lv.hsib(o) > 0) {
      lv.hsprobdim(o) = lv.hsprobdim(r);
      real8* ov = &lv.crrtgenotypefre(lv.hsprobloc(o) + 1);
      // The copy is limited to the space between o's block and the next one.
      const int4 room = lv.hsprobloc(o + 1) - lv.hsprobloc(o);
      for (int4 i = 0; i < lv.hsprobdim(r) && i < room; ++i) ov[i] = rv[i];
    }
  }
}

}  // namespace kinrad
