#include <cassert>
#include <cmath>

#include "core/engine_inputs.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "core/modules/work_growth.hpp"
#include "likelihood/fs_prob_error_internal.hpp"
#include "likelihood/work_arrays_internal.hpp"

namespace kinrad {

namespace {

// x to the integer power n >= 1 by repeated squaring (the same products, in the same order, as
// an integer power in the original arithmetic).
inline real8 integer_power(real8 x, int4 n) {
  real8 r = 1.0;
  for (;;) {
    if ((n & 1) != 0) r *= x;
    n >>= 1;
    if (n == 0) break;
    x *= x;
  }
  return r;
}

}  // namespace

void fsprobcompute21(int4 bk, int4 fam, int4 ng, int4 rows, int4 na, int4 numallele,
                     int4 othererror, std::array<real8, 2>& wsum) {
  Variables& v = variables;
  Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 col = lv.clusterfamilyloc(fam) + 1;
  const int4 a1 = lv.fsgtype(1, col);
  const int4 a2 = lv.fsgtype(2, col);
  const int4 n = lv.numfsgtype(col);
  const real8 w = lv.numfsgtypescaled(col);
  const int4 m = n <= 5 ? n : 1;

  FArray<real8, 4>* t = nullptr;
  int4 which = 0;
  if (a1 == a2) {
    if (a1 == 2 && numallele == 2) {
      t = &v.probgtypehom2;
      which = 1;
    } else {
      t = &v.probgtypehom3;
      which = 2;
    }
    wsum[0] += w;
  } else {
    if (na == 3) {
      t = &v.probgtypehet3;
      which = 4;
      if (othererror == 0) lv.fsprobdim(fam) = 5;
    } else {
      t = &v.probgtypehet2;
      which = 3;
    }
    wsum[1] += w;
  }
  const FArray<real8, 4>& shared = *t;
  const index_t ld = shared.ubound(1);
  assert(rows <= ld && ng <= shared.ubound(2));

  // A cache slab holds the powers of the weight it was filled with; loci of one block may
  // differ slightly in their error rates, and so in the weight a count is scaled to. The slabs
  // are this thread's own (slab 1, read from the shared table, is the family of one).
  FsSlabWeights& fw = thread_likelihood_work->fs_slab;
  FArray<real8, 4>& own = fw.slab[static_cast<std::size_t>(which - 1)];
  if (m >= 2) {
    FArray<real8, 3>& sw = fw.w;
    if (!sw.allocated() || sw.ubound(3) < bk) engine::grow(sw, {Dim(4), Dim(2, 5), Dim(bk)});
    if (fw.tables_version != v.class_tables_version || fw.analysis != engine_analysis) {
      sw.fill(0.0);
      fw.tables_version = v.class_tables_version;
      fw.analysis = engine_analysis;
    }
    if (!own.allocated() || own.ubound(1) != ld || own.ubound(2) != shared.ubound(2) ||
        own.ubound(4) < shared.ubound(4)) {
      own.allocate(Dim(ld), Dim(shared.ubound(2)), Dim(5), Dim(shared.ubound(4)));
      ++work_growth.count;
      for (int4 s = 2; s <= 5; ++s)
        for (index_t b = 1; b <= sw.ubound(3); ++b) sw(which, s, static_cast<int4>(b)) = 0.0;
    }
    real8& filled = sw(which, m, bk);
    if (filled == 0.0 || std::abs(w - filled) > 1e-12 * std::abs(w)) {
      for (int4 j = 1; j <= ng; ++j)
        for (int4 i = 1; i <= rows; ++i) own(i, j, m, bk) = std::pow(shared(i, j, 1, bk), w);
      filled = w;
    }
  }
  FArray<real8, 4>& tab = m >= 2 ? own : *t;

  if (m == n && lv.fsprobidx(fam) != 0) {
    lv.fsprobptr(fam).a.reseat(&tab(1, 1, m, bk), {Dim(1, ld), Dim(1, ng)});
    return;
  }
  const int4 loc = lv.fsprobloc(fam);
  if (m == n) {
    for (int4 j = 1; j <= ng; ++j)
      for (int4 i = 1; i <= rows; ++i) lv.fsprob(i, loc + j) = tab(i, j, m, bk);
    return;
  }
  const bool integral = std::abs(n - w) < 1e-10;
  auto power = [&](real8 x) { return integral ? integer_power(x, n) : std::pow(x, w); };
  if (v.haplodiploid == 1) {
    for (int4 j = 1; j <= ng; ++j)
      for (int4 i = 1; i <= rows; ++i) lv.fsprob(i, loc + j) = power(shared(i, j, 1, bk));
    return;
  }
  for (int4 j = 1; j <= ng; ++j) {
    for (int4 i = j; i <= ng; ++i) lv.fsprob(i, loc + j) = power(shared(i, j, 1, bk));
    for (int4 i = 1; i < j; ++i) lv.fsprob(i, loc + j) = lv.fsprob(j, loc + i);
  }
}

}  // namespace kinrad
