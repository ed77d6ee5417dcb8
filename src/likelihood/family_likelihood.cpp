// The family likelihood: the call the configuration model, the search and the pairwise step make
// for every family they score. Families that Mendel rules out are rejected before any per-locus
// work, families of one or two offspring are answered from stored values, and the locus sum
// stops as soon as the caller's bound can no longer be reached.
#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/error_stop.hpp"
#include "core/format_write.hpp"
#include "core/jobs_ahead.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/dyad_tables.hpp"
#include "core/modules/familyloglvar.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_seams.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/locus_pool_work.hpp"
#include "core/modules/variables.hpp"
#include "core/modules/work_growth.hpp"
#include "core/random_numbers.hpp"
#include "core/text_utils.hpp"
#include "core/work_threads.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/likelihood_internal.hpp"

namespace kinrad {

namespace {

constexpr real8 kImpossible = -1e300;
// The time the loci left of a family must be expected to take (the time of the locus just
// summed, times their number) for the work pool to take them. Loops that follow one another cost
// the pool a microsecond or two, but its members have usually fallen asleep between two families,
// and waking them, each copying the family's set-up and watching for more work afterwards is a
// cost of its own for every family, whatever its loci: with some 200 us of loci left (8 loci of
// 30 us) a whole analysis at 8 threads took a fifth more processor time than on one, with 1 ms
// left that cost is a few percent of the family's time.
constexpr std::chrono::microseconds kPooledLociTime{1000};
// Families of at least this many offspring share one entry of the time of a locus.
constexpr int4 kLocusTimeSizes = 1024;
// A dyad-table entry at or below this is the single-precision -1e38 of an impossible or
// excluded pair.
constexpr real8 kImpossiblePair = -9.9e37;

// The first two offspring of the family in the order of its full-sib families (sex-1 parents
// ascending, then their mates ascending), and the number of full-sib families with offspring.
struct FirstMembers {
  int4 families = 0;
  int4 i = 0;
  int4 j = 0;
};

// The time one locus of a family of the size in hand last took, in microseconds (0 before any).
float& locus_time() {
  ClusterState& cs = *thread_cluster;
  std::vector<float>& t = locus_pool_work.locus_time;
  if (t.empty()) {
    t.assign(kLocusTimeSizes, 0.0f);
    ++work_growth.count;
  }
  return t[static_cast<std::size_t>(std::clamp(cs.numchild, 0, kLocusTimeSizes - 1))];
}

float microseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<float, std::micro>(d).count();
}

FirstMembers first_members() {
  ClusterState& cs = *thread_cluster;
  FirstMembers r;
  for (int4 p1 = 1; p1 <= cs.nparent(1); ++p1)
    for (int4 p2 = 1; p2 <= cs.nparent(2); ++p2) {
      const int4 n = cs.nchild(p1, p2);
      if (n <= 0) continue;
      ++r.families;
      const FView<int2, 1> list = familystructure(p1, p2);
      if (r.families == 1) {
        r.i = list(1);
        if (n >= 2) r.j = list(2);
      } else if (r.families == 2) {
        r.j = list(1);  // the second family's first member replaces a second full sib
      }
    }
  return r;
}

// Whether offspring k has a known parent from the input or an assigned candidate.
bool has_parent_information(int4 k) {
  ClusterState& cs = *thread_cluster;
  const Variables& v = variables;
  if (v.indivparent.allocated() && (v.indivparent(k, 1) > 0 || v.indivparent(k, 2) > 0))
    return true;
  const FView<int4, 2>& a = cs.inferparentprt;
  if (a.associated() && k >= a.lbound(1) && k <= a.ubound(1) && (a(k, 1) != 0 || a(k, 2) != 0))
    return true;
  return false;
}

real8 widen_pair(real4 x) {
  const real8 d = x;
  return d <= kImpossiblePair ? kImpossible : d;
}

using TwoAlleleRanges = std::array<std::array<int4, 2>, 2>;

// The two-allele loci from position p of range `from` on, in the order of the sum, listed in
// the pool's scratch (its room grown to every two-allele locus once).
std::span<const int4> twoallele_loci_from(const TwoAlleleRanges& ranges, int4 from, int4 p) {
  const Variables& v = variables;
  std::vector<int4>& list = locus_pool_work.loci;
  if (list.capacity() < static_cast<std::size_t>(v.locus2(0))) {
    list.reserve(static_cast<std::size_t>(v.locus2(0)));
    ++work_growth.count;
  }
  list.clear();
  for (int4 ri = from; ri < 2; ++ri) {
    const auto& r = ranges[static_cast<std::size_t>(ri)];
    for (int4 q = ri == from ? p : r[0]; q >= 1 && q <= r[1]; ++q) list.push_back(v.locus2(q));
  }
  return list;
}

[[noreturn]] void nonfinite_stop(real8 logl) {
  std::string text = fwrite_string("*", logl);
  const auto first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string{} : text.substr(first);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  stop_with_lines("FamilyLikelihood", {"Error in likelihood calculation, LogL = " + text});
}

// Runs the Mendelian checks in their order; false when one rules the family out.
bool family_passes_checks(int4 checkflag, int4 skipcheck) {
  const Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  int4 ok = 1;
  const bool domfree = v.locusdomnoerror.allocated() && v.locusdomnoerror(0) > 0;
  const bool bothknown = cs.anyknownprtq(2) != 0 && cs.anyknownprtq(3) != 0;
  if (v.alldommarkers != 0) {
    if (bothknown && domfree) genotypecheckpdom(ok);
    return ok == 1;
  }
  if (v.maxobsnumallele >= 3 && cs.numfsibship >= 2) {
    selfingcheck(ok);
    if (ok != 1) return false;
  }
  locussort(ok, skipcheck);
  if (ok != 1) return false;
  if (checkflag == 1 && v.locuscodomnoerrorloc(3) > v.locuscodomnoerrorloc(1)) {
    if (v.genotypecheckq != 0) {
      genotypecheck(ok, std::min(2 * v.maxobsnumallele - 3, cs.numchild));
      if (ok != 1) return false;
    }
    if (cs.anyknownprtq(1) != 0) {
      genotypecheckp(ok, 0);
      if (ok != 1) return false;
    }
  }
  if (bothknown && domfree) genotypecheckpdom(ok);
  return ok == 1;
}

}  // namespace

real8 family_prior_term() {
  const Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  const Likelihoodvar& lv = *thread_likelihoodvar;
  const int4 n = cs.numchild;
  if (v.priortype == 1) {
    const bool selfing = v.allowinbreeding == v.numsex && cs.parentjdx.allocated();
    real8 sum = v.factorial(n);
    for (int4 i = 1; i <= cs.numfsibship; ++i) {
      const real8 x = v.factorial(lv.clusterfamilysize(i));
      sum += x;
      if (selfing) {
        const int4 p1 = lv.clusterfamily(1, i);
        // A selfed family counts twice.
        if (p1 >= 1 && p1 <= cs.parentjdx.ubound(1) &&
            cs.parentjdx(p1, 1) == lv.clusterfamily(2, i))
          sum += x;
      }
    }
    return -0.0625 * sum;
  }
  Familyloglvar& fl = *thread_familyloglvar;
  if (fl.priorshapeb < 0.0) {
    fl.priorshapeb = 0.25;
    fl.priorconstc = gammln(2.25) + gammln(1.5) - gammln(1.25) - gammln(0.25);
  }
  const real8 b = fl.priorshapeb;
  return (fl.priorconstc + gammln(n + b) - gammln(n + 2.0 * b + 2.0)) * n * 0.125;
}

void usepairwiselogl(int4& flag, real8& logl, int4 famsize) {
  Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  flag = 0;
  if (famsize != 1 && !(famsize == v.numsex && v.allowinbreeding == 0)) return;
  const FirstMembers fm = first_members();
  const int4 i = fm.i;
  const int4 j = famsize == 2 ? fm.j : 0;
  if (i <= 0 || (famsize == 2 && j <= 0)) return;
  if (v.allcandidate >= 1) {
    if (has_parent_information(i)) return;
    if (famsize == 2 && has_parent_information(j)) return;
  }
  if (famsize == 1) {
    if (v.allowinbreeding == 0) {
      logl = v.indivlogl(i);
    } else {
      const bool self = v.numsex == 1 && cs.parentjdx.allocated() && cs.parentjdx(1, 1) != 0;
      // A job of the scoring team neither reads nor fills the memo, which the search's thread
      // fills at the same time: it computes the value afresh (the memo's value, by its key).
      real8 fresh = 1.0;
      real8& entry = inside_job_ahead ? fresh : self ? v.inbindivloglself(i) : v.inbindivlogl(i);
      if (entry > 0.1) {
        // The memo keeps the family value without its prior term: the caller adds that once.
        real8 x = 0.0;
        familylikelihood(x, kImpossible, 1, 0, -1);
        entry = x <= kImpossible ? kImpossible : x - family_prior_term();
      }
      logl = entry;
    }
    flag = 1;
    return;
  }
  if (v.updateallelefre == 1 || v.maxobsnumallele != 2 || !prbfspair_allocated()) return;
  const int4 lo = std::min(i, j);
  const int4 hi = std::max(i, j);
  if (fm.families == 1) {
    logl = v.offploid(lo) + v.offploid(hi) == 3 ? widen_pair(prbmhsibpair(lo, hi))
                                                : widen_pair(prbfspair(lo, hi));
  } else if (cs.nparent(1) != 1 && cs.nparent(2) != 1) {
    logl = v.indivlogl(lo) + v.indivlogl(hi);
  } else if (cs.nparent(2) == 1 && cs.nparent(1) != 1 && v.haplodiploid == 1) {
    logl = widen_pair(prbmhsibpair(lo, hi));
  } else {
    logl = prbhspair_allocated() ? widen_pair(prbhspair(hi, lo)) : widen_pair(prbfspair(hi, lo));
  }
  flag = 1;
}

void familylikelihood(real8& logl, real8 bound, int4 checkflag, int4 skipcheck, int4 famsize) {
  Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  ++thread_likelihood_counters->familylikelihood_calls;
  // A call recorded for the cluster store records its own sums, not those of the call it makes
  // for a memo entry.
  ReuseScratch& reuse = thread_likelihood_work->reuse;
  const bool trace = reuse.trace_on;
  reuse.trace_on = false;
  logl = kImpossible;
  if (std::max(cs.nparent(1), cs.nparent(2)) > 10000) return;
  if (famsize >= 0) {
    int4 status = 0;
    preparevariable(status, cs.numberfsfamily, 0, 0);
    if (status != 0) stoponerror(0, "FamilyLikelihood");
  }
  // Posterior-genotype inference leaves a genotype fixed until the next preparation: a caller
  // that prepares nothing must not inherit it.
  assert(famsize >= 0 || thread_likelihoodvar->infergtypesex == 0);
  if (v.anymonogamy == 0 && cs.numfsibship > 10000) return;
  const real8 prior = family_prior_term();
  if (famsize == 1 || famsize == 2) {
    int4 flag = 0;
    real8 x = 0.0;
    usepairwiselogl(flag, x, famsize);
    if (flag == 1) {
      logl = x <= kImpossible ? kImpossible : prior + x;
      return;
    }
  }
  if (!family_passes_checks(checkflag, skipcheck)) return;
  if (v.allowinbreeding == v.numsex) selfinggen_est();

  // Loci of more than two alleles first: they reject impossible families soonest.
  real8 s = prior;
  if (trace) {
    reuse.trace_sum = true;
    reuse.trace.push_back(s);
  }
  bool stopped = false;
  const int4 n3 = v.locus3.allocated() ? v.locus3(0) : 0;
  // The pool pays only when the loci take far longer than waking the threads for them. A family
  // of a size whose loci took long enough last time goes to the pool whole, its absorb list
  // chosen first; otherwise the first locus is summed here, and the time it took decides whether
  // the pool takes the others.
  const bool pooling = v.numworkthreads > 1 && !inside_work_piece;
  const int4 seam = likelihood_seams.locuspoolalways;
  const bool always = seam >= 1;
  bool worthwhile = pooling && n3 >= 3 && always;
  bool from_first = false;
  if (pooling && n3 >= 3 &&
      (seam == 2 ||
       (seam == 0 && locus_time() * static_cast<float>(n3) >= microseconds(kPooledLociTime))) &&
      absorb_list_before_loci() && locus_pool_serves(n3)) {
    from_first = true;
    stopped = pooled_locus_sum(std::span<const int4>(&v.locus3(1), static_cast<std::size_t>(n3)), s,
                               bound, trace ? &reuse.trace : nullptr);
    // What the loci took, not what the pool cost: on a busy machine that cost alone would keep
    // pooling families too small for it.
    locus_time() = static_cast<float>(locus_pool_work.busy_total / n3);
  }
  for (int4 i = 1; i <= n3 && !from_first; ++i) {
    if (worthwhile && i > 1 && locus_pool_serves(n3 - i + 1)) {
      stopped = pooled_locus_sum(
          std::span<const int4>(&v.locus3(i), static_cast<std::size_t>(n3 - i + 1)), s, bound,
          trace ? &reuse.trace : nullptr);
      break;
    }
    const int4 l = v.locus3(i);
    const int4 k = v.obsnumallele(l);
    real8 x = 0.0;
    if (pooling && n3 >= 3 && !worthwhile) {
      const auto t0 = std::chrono::steady_clock::now();
      familylocuslogl(l, k, v.genotypenum(k), x);
      const auto t = std::chrono::steady_clock::now() - t0;
      if (i == 1) locus_time() = microseconds(t);
      worthwhile = t * (n3 - i) >= kPooledLociTime;
    } else {
      familylocuslogl(l, k, v.genotypenum(k), x);
    }
    s += x;
    if (trace) reuse.trace.push_back(s);
    if (s < bound) {
      stopped = true;
      break;
    }
  }
  // Two-allele loci, the positions of the first range then those of the second. The first of
  // them sets up what the others reuse (on the calling thread, whose set-up the pool's members
  // copy), and the pool may take the rest as above, timed afresh: a two-allele locus is much
  // quicker than one of many alleles.
  const int4 n2 = v.locus2.allocated() ? v.locus2(0) : 0;
  if (!stopped && s > bound && n2 >= 1) {
    const TwoAlleleRanges ranges{{{v.snploc(3), v.snploc(4)}, {v.snploc(1), v.snploc(2)}}};
    int4 total = 0;
    for (const auto& r : ranges)
      if (r[0] >= 1) total += std::max(r[1] - r[0] + 1, 0);
    bool worthwhile2 = pooling && total >= 3 && always;
    bool pooled = false;
    int4 done = 0;
    for (int4 ri = 0; ri < 2 && !stopped && !pooled; ++ri) {
      const auto& r = ranges[static_cast<std::size_t>(ri)];
      for (int4 p = r[0]; p >= 1 && p <= r[1]; ++p) {
        if (worthwhile2 && done >= 1 && locus_pool_serves(total - done)) {
          stopped = pooled_locus_sum(twoallele_loci_from(ranges, ri, p), s, bound,
                                     trace ? &reuse.trace : nullptr);
          pooled = true;
          break;
        }
        real8 x = 0.0;
        if (pooling && total >= 3 && !worthwhile2) {
          const auto t0 = std::chrono::steady_clock::now();
          familylocuslogl(v.locus2(p), 2, v.genotypenum(2), x);
          worthwhile2 =
              (std::chrono::steady_clock::now() - t0) * (total - done - 1) >= kPooledLociTime;
        } else {
          familylocuslogl(v.locus2(p), 2, v.genotypenum(2), x);
        }
        ++done;
        s += x;
        if (trace) reuse.trace.push_back(s);
        if (s < bound) {
          stopped = true;
          break;
        }
      }
    }
  }
  logl = s;
  if (std::isnan(logl) || std::fabs(logl) > std::numeric_limits<real8>::max()) nonfinite_stop(logl);
}

}  // namespace kinrad
