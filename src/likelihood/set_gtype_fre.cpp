#include <algorithm>

#include "core/engine_inputs.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/likelihood_seams.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "likelihood/work_arrays_internal.hpp"
#include "model/model.hpp"

namespace kinrad {

namespace {

// Frequencies of a parent's candidate alleles a(1..m) into f(1..m): the last code 0 stands for
// every allele not listed and gets the rest of the mass (never below 0).
void candidate_frequencies(const int1* a, int4 m, const FView<real8, 1>& fr, real8* f) {
  real8 sum = 0.0;
  for (int4 i = 0; i < m; ++i) {
    if (a[i] > 0) {
      f[i] = fr(a[i]);
      sum += f[i];
    } else {
      f[i] = 0.0;
    }
  }
  if (m >= 1 && a[m - 1] == 0) f[m - 1] = m == 1 ? 1.0 : std::max(1.0 - sum, 0.0);
}

// Untyped diploid prior over the pairs of a(1..m), row by row.
void diploid_prior(const real8* f, int4 m, real8 F, real8* out) {
  const real8 outbred = 1.0 - F;
  int4 k = 0;
  for (int4 i = 0; i < m; ++i) {
    out[k++] = f[i] * std::max(F + outbred * f[i], 1e-6);
    // Evaluated as (2 f_i) f_j (1 - F), left to right, whatever j is.
    const real8 twice = 2.0 * f[i];
    for (int4 j = i + 1; j < m; ++j) out[k++] = twice * f[j] * outbred;
  }
}

}  // namespace

const real8* twoallele_class_column(int4 pos) {
  Variables& v = variables;
  if (engine_inputs.taken) {
    // Every position's column at once, for every locus and cluster until the inputs change:
    // refilling one column per locus would repeat the same arithmetic at every call. The
    // thread's own columns, never the shared table, which another thread may be refilling.
    // An engine thread outlives the analysis, and the next one can take the same version and
    // inputs with another row layout (candidates, ploidy) or other loci behind the positions.
    // The layout is shared: the pool lays it out before its threads start.
    if (!v.locus2gtypefre.allocated()) computegtypefre(0, 0);
    TwoAlleleClasses& k = thread_likelihood_work->twoallele_classes;
    const int4 n = v.locus2(0);
    const index_t rows = v.locus2gtypefre.size(1);
    if (k.version != engine_inputs.version || k.fingerprint != engine_inputs.fingerprint ||
        k.analysis != engine_analysis || !k.table.allocated() || k.table.size(1) != rows ||
        pos < k.first || pos - k.first >= k.table.size(2)) {
      const int8 most = likelihood_seams.twoallele_classes_max_bytes > 0
                            ? likelihood_seams.twoallele_classes_max_bytes
                            : twoallele_classes_max_bytes;
      const bool all = rows * n * static_cast<int8>(sizeof(real8)) <= most;
      k.first = all ? 1 : pos;
      twoallele_class_columns(k.table, k.first, all ? n : pos);
      k.version = engine_inputs.version;
      k.fingerprint = engine_inputs.fingerprint;
      k.analysis = engine_analysis;
    }
    return &k.table(1, pos - k.first);
  }
  // Before the inputs have a version nothing is kept: the shared table, a position at a time.
  if (!v.locus2gtypefre.allocated() || pos - v.l2lb(1) < 0 ||
      pos - v.l2lb(1) > v.locus2gtypefre.ubound(2))
    computegtypefre(pos, pos);
  return &v.locus2gtypefre(1, pos - v.l2lb(1));
}

void setgtypefre(int4 locus, int4 numallele, real8& logl) {
  Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 nall = cs.nallparent;
  const int4 n = lv.hsprobloc(nall + 1);
  engine::grow(lv.crrtgenotypefre, Dim(std::max(n, 1)));
  real8* const out = &lv.crrtgenotypefre(1) - 1;  // out[hsprobloc(j) + g]
  const FView<real8, 1>& fr = v.obsallelefre(locus).a;
  const bool selfing = v.allowinbreeding == v.numsex;
  const bool dominant = v.dominantmarker(locus) != 0;
  real8 f[128];
  auto inbcoe = [&](int4 s, int4 p) { return selfing ? lv.prntinbcoe(p, s) : v.inbreeding; };
  auto alleles = [&](int4 j) { return &lv.allelehs(lv.allelehsloc(j) + 1); };

  if (lv.infergtypesex != 0) {
    // Inference mode: one parent's genotype is fixed (or the two parents of a full-sib
    // family), every other parent gets its untyped prior with inbreeding always applied; typed
    // parents are weighted by their observation.
    for (int4 s = 1; s <= 2; ++s) {
      for (int4 p = 1; p <= cs.nparent(s); ++p) {
        const int4 j = cs.npstartloc1(s) + p;
        const int1* a = alleles(j);
        const int4 m = lv.allelehsnum(j);
        real8* b = out + lv.hsprobloc(j);
        const bool haploid = v.ploidy(s) == 1;
        const int4 dim = lv.hsprobdim(j);
        if (m >= 1 && a[0] < 0) {
          b[1] = 1.0;
          continue;
        }
        candidate_frequencies(a, m, fr, f);
        const bool first = s == lv.infergtypesex && p == lv.infergtypeprnt;
        const bool mate = s == lv.infer_mate_sex && p == lv.infer_mate_prnt;
        const bool fixed = first || mate;
        const FStatic<int4, 1, 2>& fixedg = first ? lv.infergtype : lv.infer_mate_gtype;
        if (fixed) {
          // An allele outside the list is one of those the pooled code 0 stands for.
          auto code = [&](int4 x) {
            for (int4 i = 0; i < m; ++i)
              if (a[i] == x) return x;
            return 0;
          };
          for (int4 g = 1; g <= dim; ++g) b[g] = 0.0;
          if (haploid) {
            const int4 x = code(fixedg(1));
            for (int4 i = 0; i < m; ++i)
              if (a[i] == x) b[i + 1] = 1.0;
          } else {
            int4 x = code(fixedg(1));
            int4 y = code(fixedg(2));
            int4 g = 0;
            for (int4 i = 0; i < m; ++i) {
              for (int4 k = i; k < m; ++k) {
                ++g;
                if ((a[i] == x && a[k] == y) || (a[i] == y && a[k] == x)) b[g] = 1.0;
              }
            }
          }
        } else if (haploid) {
          for (int4 i = 0; i < m; ++i) b[i + 1] = f[i];
        } else {
          diploid_prior(f, m, inbcoe(s, p), b + 1);
        }
        if (lv.knownprt(j) > 0 && lv.prntgtype(1, j) > 0) {
          const int4 o[2] = {lv.prntgtype(1, j), dominant ? 0 : lv.prntgtype(2, j)};
          if (haploid) {
            for (int4 i = 0; i < m; ++i) b[i + 1] *= prbgtophaploid(a[i], o[0], locus);
          } else {
            int4 g = 0;
            for (int4 i = 0; i < m; ++i)
              for (int4 k = i; k < m; ++k) b[++g] *= prbgtop(a[i], a[k], o, locus);
          }
        }
        if (fixed) {
          bool any = false;
          for (int4 g = 1; g <= dim; ++g) any = any || b[g] > 1e-300;
          if (!any) {
            logl = -1e300;
            return;
          }
        }
      }
    }
    // The other role of a monoecious individual carries the same fixed genotype. Copied once
    // both sexes are written: copied earlier, a fixed sex-1 role would be overwritten by its
    // sex-2 role's untyped prior.
    auto copy_to_other_role = [&](int4 s, int4 p) {
      if (s == 0 || v.numsex != 1 || !cs.parentjdx.allocated() || cs.parentjdx(p, s) == 0) return;
      const int4 j = cs.npstartloc1(s) + p;
      const int4 other = cs.npstartloc1(3 - s) + cs.parentjdx(p, s);
      const real8* b = out + lv.hsprobloc(j);
      real8* c = out + lv.hsprobloc(other);
      for (int4 g = 1; g <= std::min<int4>(lv.hsprobdim(j), lv.hsprobdim(other)); ++g) c[g] = b[g];
    };
    copy_to_other_role(lv.infergtypesex, lv.infergtypeprnt);
    copy_to_other_role(lv.infer_mate_sex, lv.infer_mate_prnt);
    return;
  }

  if (numallele == 2) {
    // Whole rows of the genotype-class tables (population inbreeding, also for selfing
    // parents).
    const real8* col = twoallele_class_column(v.locus2loc(locus));
    for (int4 s = 1; s <= 2; ++s) {
      const bool haploid = v.ploidy(s) == 1;
      if (!haploid && lv.allprntgtypemissingq != 0) {
        for (int4 j = cs.npstartloc1(s) + 1; j <= nall; ++j) {
          real8* b = out + lv.hsprobloc(j);
          for (int4 r = 1; r <= 3; ++r) b[r] = col[r - 1];
        }
        return;
      }
      for (int4 p = 1; p <= cs.nparent(s); ++p) {
        const int4 j = cs.npstartloc1(s) + p;
        real8* b = out + lv.hsprobloc(j);
        const int4 g1 = lv.knownprt(j) > 0 ? lv.prntgtype(1, j) : 0;
        if (haploid) {
          const int4 r0 = v.l2lb(2) + (g1 > 0 ? 2 * g1 : 0);
          b[1] = col[r0];
          b[2] = col[r0 + 1];
        } else {
          const int4 g = g1 <= 0 ? 0 : (dominant ? g1 : g1 + lv.prntgtype(2, j) - 1);
          for (int4 r = 1; r <= 3; ++r) b[r] = col[3 * g + r - 1];
        }
      }
    }
    return;
  }

  // Loci of more than two alleles.
  const bool errors = v.locuserror(locus) != 0;
  for (int4 s = 1; s <= 2; ++s) {
    if (s == 2 && cs.genotypefreshortcut == 1) {
      // A single parent pair without known parents: both parents have the same list, so the
      // mother's block is a copy of the father's.
      const int4 m = lv.allelehsnum(1);
      const int4 cnt = v.ploidy(1) == 1 ? m : v.genotypenum(std::max(m, 1));
      real8* b1 = out + lv.hsprobloc(1);
      real8* b2 = out + lv.hsprobloc(cs.npstartloc1(2) + 1);
      for (int4 g = 1; g <= std::min<int4>(cnt, lv.hsprobdim(cs.npstartloc1(2) + 1)); ++g)
        b2[g] = b1[g];
      break;
    }
    for (int4 p = 1; p <= cs.nparent(s); ++p) {
      const int4 j = cs.npstartloc1(s) + p;
      const int1* a = alleles(j);
      const int4 m = lv.allelehsnum(j);
      real8* b = out + lv.hsprobloc(j);
      if (m >= 1 && a[0] < 0) {
        b[1] = 1.0;
        continue;
      }
      candidate_frequencies(a, m, fr, f);
      const bool typed = lv.knownprt(j) > 0 && lv.prntgtype(1, j) > 0;
      const int4 g1 = lv.prntgtype(1, j);
      const int4 g2 = lv.prntgtype(2, j);
      const real8 F = v.allowinbreeding == 1 ? inbcoe(s, p) : 0.0;
      if (v.ploidy(s) == 1) {
        if (!typed) {
          for (int4 i = 0; i < m; ++i) b[i + 1] = f[i];
        } else if (!errors) {
          b[1] = fr(g1);
        } else {
          for (int4 i = 0; i < m; ++i) b[i + 1] = f[i] * prbgtophaploid(a[i], g1, locus);
        }
        continue;
      }
      if (!typed) {
        diploid_prior(f, m, F, b + 1);
      } else if (!errors) {
        if (g1 == g2) {
          b[1] = fr(g1) * std::max(F + (1.0 - F) * fr(g1), 1e-6);
        } else {
          b[1] = 0.0;
          b[2] = 2.0 * fr(g1) * fr(g2) * (1.0 - F);
          b[3] = 0.0;
        }
      } else {
        diploid_prior(f, m, inbcoe(s, p), b + 1);
        const int4 e3 = v.markererror3(locus);
        int4 g = 0;
        for (int4 i = 0; i < m; ++i) {
          for (int4 k = i; k < m; ++k) {
            real8 w;
            if (g1 == g2) {
              const int4 c = i == k ? (a[i] == g1 ? 2 : 0) : (a[i] == g1) + (a[k] == g1);
              w = v.prbgtophom(c, e3);
            } else {
              const int4 c = i == k ? ((a[i] == g1 || a[i] == g2) ? 3 : 0)
                                    : (a[i] == g1 || a[i] == g2) + (a[k] == g1 || a[k] == g2);
              w = v.prbgtophet(c, e3);
            }
            b[++g] *= w;
          }
        }
      }
    }
  }
}

}  // namespace kinrad
