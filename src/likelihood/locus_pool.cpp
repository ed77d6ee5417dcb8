// The loci of one family evaluated on the work pool. Each locus starts from the family's set-up,
// the caller's precision and nothing another locus left that it reads (its tables, layers and
// absorptions are rebuilt at every locus), so the members of the pool evaluate a window of loci
// at once, each in its own engine state holding a copy of the family's set-up, and the calling
// thread adds their terms in locus order and tests the bound after each, as the one-thread sum
// does: the sum, the stop and what the loci leave behind are those of one thread. Terms computed
// past the stop are dropped. A window holds twice as many loci as the pool has members, so that
// members that come free late still find work, and the last window takes the few loci that
// would be left after it.
//
// What a locus keeps for later loci of the family is either set up before the pool takes over
// and copied to the members (the genotype lists of a locus of many alleles by the member that
// takes the locus), or the same whichever locus fills it:
// - the two-allele lists and genotype spaces (the set-up later two-allele loci reuse) are built
//   by the first two-allele locus, which the calling thread sums, and copied;
// - the two-allele index maps and table locations are the family's alone: a member builds them
//   afresh at its first two-allele locus of the family (its copy of the set-up starts without
//   them) and keeps them for the others;
// - the entries of the absorb list that close a tree of the family graph are found with the
//   absorb list, and copied with it;
// - the genotype-class columns of the two-allele positions are each thread's own under a
//   version of the engine's inputs; without a version every thread reads the shared table,
//   which the calling thread then fills for every position before the window, so that no locus
//   re-shapes it;
// - a dominant family's cached table is a memo of the block and the family's two counts, so a
//   member that computes it afresh finds the values the cache would give;
// - a one-sex cluster decides at its first locus that reaches an absorption whether the vector is
//   copied to the other role of the receiving individual; the answer rests on the individual's
//   families still unabsorbed there, which the absorb list alone fixes (the counts start from the
//   family's at every locus, and every locus takes the same families off before), so a member
//   that decides it again decides the same.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <span>

#include "core/copy_shape.hpp"
#include "core/engine_inputs.hpp"
#include "core/error_stop.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/engine_precision.hpp"
#include "core/modules/engine_thread_state.hpp"
#include "core/modules/familyloglvar.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/locus_pool_work.hpp"
#include "core/modules/variables.hpp"
#include "core/modules/work_growth.hpp"
#include "core/work_threads.hpp"
#include "likelihood/full_sib_internal.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "model/model.hpp"

namespace kinrad {

namespace {

// same_shape, then `from`'s storage copied, up to subscript `last` of the last dimension when
// given (the family's extent of an array grown for larger ones).
template <class T, int R>
void mirror(const FArray<T, R>& from, FArray<T, R>& to, index_t last = -2147483647) {
  if (!same_shape(from, to)) return;
  index_t n = from.size();
  if (last != -2147483647 && from.size(R) > 0) {
    const index_t stride = n / from.size(R);
    const index_t cols = std::clamp<index_t>(last - from.lbound(R) + 1, 0, from.size(R));
    n = stride * cols;
  }
  std::copy_n(from.data(), n, to.data());
}

// The family's set-up as the preparation, the checks and the absorb list (chosen by the first
// locus or before any) left it in `from`, copied into another thread's instances. Arrays the loci
// fill for themselves only take their room; the caches of dominant loci start empty.
void copy_family_setup(const Likelihoodvar& from, Likelihoodvar& to) {
  ClusterState& cs = *thread_cluster;
  const index_t nfs = std::max(cs.numfsibship, 1);
  const index_t nall = std::max(cs.nallparent, 1);
  to.allprntgtypemissingq = from.allprntgtypemissingq;
  to.firstdomlocusidx = from.firstdomlocusidx;
  to.firstsnplocusidx = from.firstsnplocusidx;
  to.twoallelemapsq = 0;  // the member's maps and tables are those of its last family
  to.maxnummate = from.maxnummate;
  to.numlayer = from.numlayer;
  to.indivg12 = from.indivg12;
  to.infergtype = from.infergtype;
  to.infergtypeprnt = from.infergtypeprnt;
  to.infergtypesex = from.infergtypesex;
  to.inferg2 = from.inferg2;
  to.infer_mate_sex = from.infer_mate_sex;
  to.infer_mate_prnt = from.infer_mate_prnt;
  to.infer_mate_gtype = from.infer_mate_gtype;
  to.mabsorb = from.mabsorb;
  to.fsfamilygtype_k = from.fsfamilygtype_k;
  to.ng2selfnum = from.ng2selfnum;
  to.dominant_cache_block = 0;

  mirror(from.selfprnt, to.selfprnt);
  mirror(from.idxloc, to.idxloc);
  mirror(from.mate1, to.mate1, nall);
  mirror(from.fsib, to.fsib);
  mirror(from.clusterfamily, to.clusterfamily, nfs);
  mirror(from.clusterfamilysize, to.clusterfamilysize);
  mirror(from.fsibnodata, to.fsibnodata);
  mirror(from.fsibid, to.fsibid, std::max(cs.nparent(2), 1));
  mirror(from.hsib, to.hsib);
  mirror(from.hsib2, to.hsib2);
  mirror(from.knownprt, to.knownprt);
  mirror(from.prntgtype, to.prntgtype, nall);
  mirror(from.userowsnp, to.userowsnp);
  mirror(from.familyindiv, to.familyindiv);
  mirror(from.familyindivll, to.familyindivll, std::max(cs.numchild, 1));
  mirror(from.numgtypeh, to.numgtypeh, std::max(cs.nparent(2), 1));
  mirror(from.hapgtype, to.hapgtype, std::max(cs.nparent(2), 1));
  mirror(from.nabsorb, to.nabsorb);
  mirror(from.iabsorb, to.iabsorb, nfs);
  mirror(from.peelclose, to.peelclose, nfs);
  mirror(from.parentprt, to.parentprt);
  mirror(from.locallelefs, to.locallelefs);
  mirror(from.numallelefs, to.numallelefs);
  mirror(from.allelefs, to.allelefs);
  mirror(from.allelehs, to.allelehs);  // the two-allele parents' list, set once per family
  mirror(from.clusterfamilyloc, to.clusterfamilyloc);
  mirror(from.numfsgtype, to.numfsgtype);
  mirror(from.fsgtype, to.fsgtype, from.clusterfamilyloc(nfs + 1));
  mirror(from.numfsgtypescaled, to.numfsgtypescaled);
  mirror(from.equirowcol, to.equirowcol);
  mirror(from.fsprobdim, to.fsprobdim);
  mirror(from.hsprobdim, to.hsprobdim);
  mirror(from.hsprobloc, to.hsprobloc);
  mirror(from.prntinbcoe, to.prntinbcoe);
  mirror(from.fsprobidx, to.fsprobidx);
  mirror(from.flagsnp, to.flagsnp);
  mirror(from.copyfre, to.copyfre);
  mirror(from.hsibcopy, to.hsibcopy);  // work of the peeling, grown with the absorb list
  mirror(from.fsibcopy, to.fsibcopy);
  mirror(from.fsprobloc, to.fsprobloc);
  mirror(from.allelehsnum, to.allelehsnum);
  mirror(from.allelehsloc, to.allelehsloc);
  mirror(from.scaleidx, to.scaleidx);
  mirror(from.ng2selfidx, to.ng2selfidx);
  mirror(from.ng2self, to.ng2self);
  // The genotype lists of the loci of more than two alleles, found by the checks: a locus reads
  // only its own, which copy_genotype_lists copies when a member takes the locus.
  same_shape(from.fsfamilygtype, to.fsfamilygtype);
  // The dominant cache starts empty; the full-sib table holders point nowhere until a locus
  // sets them.
  if (from.domfsibsave.allocated()) {
    mirror(from.domfsibsave, to.domfsibsave);
    mirror(from.domconstlogl, to.domconstlogl);
    std::fill_n(to.domfsibsave.data(), to.domfsibsave.size(), -1);
  } else {
    to.domfsibsave.deallocate();
    to.domconstlogl.deallocate();
  }
  if (!from.fsprobptr.allocated()) {
    to.fsprobptr.deallocate();
  } else {
    if (!to.fsprobptr.allocated() || to.fsprobptr.lbound(1) != from.fsprobptr.lbound(1) ||
        to.fsprobptr.ubound(1) != from.fsprobptr.ubound(1)) {
      to.fsprobptr.allocate(Dim(from.fsprobptr.lbound(1), from.fsprobptr.ubound(1)));
      ++work_growth.count;
    }
    for (Dpdim2& d : to.fsprobptr) d.a = {};
  }
}

// The genotype lists of the family's full-sib families at position pos3 of the loci of more than
// two alleles, the only part of them that locus reads (each family's at its own locus), copied
// from the family's set-up in `from` when a member is about to evaluate the locus. Copying them
// for every locus with the rest of the set-up would copy those of the loci the member never
// takes, most of the set-up by size.
void copy_genotype_lists(const Likelihoodvar& from, Likelihoodvar& to, int4 pos3) {
  ClusterState& cs = *thread_cluster;
  const FArray<int2, 4>& a = from.fsfamilygtype;
  if (!a.allocated() || pos3 < a.lbound(4) || pos3 > a.ubound(4)) return;
  const index_t nfs = std::min<index_t>(cs.numfsibship, a.ubound(3));
  if (nfs < 1) return;
  std::copy_n(&a(a.lbound(1), 1, 1, pos3), a.size(1) * a.size(2) * nfs,
              &to.fsfamilygtype(a.lbound(1), 1, 1, pos3));
}

bool same_precision(const EnginePrecision& a, const EnginePrecision& b) {
  return a.level == b.level && std::memcmp(&a.prec1, &b.prec1, sizeof(real8)) == 0 &&
         std::memcmp(&a.prec2, &b.prec2, sizeof(real8)) == 0 &&
         std::memcmp(&a.prec3, &b.prec3, sizeof(real8)) == 0;
}

// The calling thread's engine pointers, put back when the window ends (also on an error stop).
struct CallerBinding {
  Likelihoodvar* lv = thread_likelihoodvar;
  Familyloglvar* fl = thread_familyloglvar;
  Absorbvar* ab = thread_absorbvar;
  LikelihoodWork* work = thread_likelihood_work;
  void restore() const {
    thread_likelihoodvar = lv;
    thread_familyloglvar = fl;
    thread_absorbvar = ab;
    thread_likelihood_work = work;
  }
  ~CallerBinding() { restore(); }
};

// A member's cluster pointer aimed at the calling thread's cluster for one piece, so that the
// member reads the family the caller scores, and put back when the piece ends (also when it
// fails).
struct ClusterAim {
  ClusterState* const kept = thread_cluster;
  explicit ClusterAim(ClusterState* cluster) { thread_cluster = cluster; }
  ClusterAim(const ClusterAim&) = delete;
  ClusterAim& operator=(const ClusterAim&) = delete;
  ~ClusterAim() { thread_cluster = kept; }
};

}  // namespace

bool locus_pool_serves(int4 loci) {
  if (loci < 2 || variables.numworkthreads <= 1 || inside_work_piece) return false;
  // Posterior-genotype inference fixes genotypes between calls: it stays on the one-thread sum.
  const Likelihoodvar& lv = *thread_likelihoodvar;
  return lv.infergtypesex == 0 && lv.infergtypeprnt == 0 && lv.nabsorb.allocated() &&
         lv.nabsorb(1) != -1;
}

bool absorb_list_before_loci() {
  const Variables& v = variables;
  Likelihoodvar& lv = *thread_likelihoodvar;
  if (!lv.nabsorb.allocated()) return false;
  if (lv.nabsorb(1) != -1) return true;
  if (lv.selfprnt.allocated() && lv.selfprnt(0) > 0 && v.numsex == v.allowinbreeding) return false;
  // The choice reads the graph's counts as a locus's set-up leaves them (nothing of the locus's
  // own data), and the set-up reads nothing the choice writes: chosen here, it is the list the
  // first locus would choose, and every locus then starts as it would after that choice.
  graph_counts_at_locus_start();
  findabsorbfamily();
  return true;
}

namespace {

// Fills the genotype-class table of the two-allele positions for all of them when a locus of
// `loci` would find its position outside it (the one-thread sum re-fills it a position at a
// time, from the same inputs). Whole, it stays so until the inputs change. Once the inputs have
// a version each thread reads columns of its own, and only the table's row layout is shared.
void cover_twoallele_positions(std::span<const int4> loci) {
  Variables& v = variables;
  if (!v.locus2.allocated() || v.locus2(0) < 1) return;
  if (engine_inputs.taken) {
    if (!v.locus2gtypefre.allocated()) computegtypefre(0, 0);
    return;
  }
  for (int4 l : loci) {
    if (v.obsnumallele(l) != 2) continue;
    const int4 p = v.locus2loc(l);
    if (!v.locus2gtypefre.allocated() || p - v.l2lb(1) < 0 ||
        p - v.l2lb(1) > v.locus2gtypefre.ubound(2)) {
      computegtypefre(1, v.locus2(0));
      return;
    }
  }
}

// Adds the terms of the window's pieces that have ended, in locus order, to the running sum of the
// window, testing the bound after each as the sum after the window does (the same additions from
// the same start, so the same stop); a stop, or a failure the sum would raise, lowers `need` so
// that later pieces are not begun. Called by the thread that has just ended a piece: if another
// thread is adding, that one sees the piece (it looks again after it stops adding).
void add_ended_terms(LocusPoolWork& w, real8 bound) {
  const std::atomic_ref<int4> adding(w.adding);
  const std::atomic_ref<int4> need(w.need);
  for (;;) {
    if (adding.exchange(1) != 0) return;
    int4 k = w.added;
    const int4 last = need.load(std::memory_order_relaxed);
    while (k <= last &&
           std::atomic_ref<uint64_t>(w.ended[static_cast<std::size_t>(k)]).load() == w.window) {
      const auto slot = static_cast<std::size_t>(k);
      ++k;
      if (w.failure[slot] || (w.sum += w.term[slot]) < bound) {
        need.store(k - 1, std::memory_order_relaxed);
        break;
      }
    }
    w.added = k;
    adding.store(0);
    // A piece that ended while this thread added (and found it adding) is added now.
    if (k > need.load(std::memory_order_relaxed) ||
        std::atomic_ref<uint64_t>(w.ended[static_cast<std::size_t>(k)]).load() != w.window)
      return;
  }
}

}  // namespace

bool pooled_locus_sum(std::span<const int4> loci, real8& s, real8 bound,
                      std::vector<real8>* trace) {
  Variables& v = variables;
  LocusPoolWork& w = locus_pool_work;
  WorkPool& pool = work_pool();
  const int4 members = pool.size();
  const int4 window = 2 * members;
  // A window may take up to members - 1 loci more, the last few that would leave most members
  // idle in a window of their own.
  const auto slots = static_cast<std::size_t>(window + members);
  if (w.term.size() < slots) {
    w.term.resize(slots);
    w.precision.resize(slots);
    w.counts.resize(slots);
    w.failure.resize(slots);
    w.busy.resize(slots);
    w.ended.resize(slots, 0);
    ++work_growth.count;
  }
  if (w.member_family.size() < static_cast<std::size_t>(members)) {
    w.member_family.resize(static_cast<std::size_t>(members), 0);
    ++work_growth.count;
  }
  ++w.family;
  w.busy_total = 0.0;
  real8 busy = 0.0;
  int4 evaluated = 0;
  const Likelihoodvar* source = thread_likelihoodvar;
  ClusterState* const cluster = thread_cluster;
  cover_twoallele_positions(loci);
  const auto n = static_cast<int4>(loci.size());
  bool stopped = false;
  int4 next = 0;
  const CallerBinding kept;
  while (next < n && !stopped) {
    const int4 left = n - next;
    const int4 count = left - window < members ? left : window;
    const EnginePrecision start = precision_in_force();
    ++w.window;
    w.need = count - 1;
    w.added = 0;
    w.sum = s;
    auto piece = [&](int4 k, int4 member) {
      const auto m = static_cast<std::size_t>(member);
      const auto slot = static_cast<std::size_t>(k);
      // Past the stop the sum has already found: the term would be dropped.
      if (k > std::atomic_ref<int4>(w.need).load(std::memory_order_relaxed)) {
        w.busy[slot] = -1.0f;
        return;
      }
      if (member == 0) w.caller.bind();
      const ClusterAim aim(cluster);
      if (w.member_family[m] != w.family) {
        copy_family_setup(*source, *thread_likelihoodvar);
        setfamilyloglvar();
        w.member_family[m] = w.family;
      }
      w.precision[slot] = start;
      w.counts[slot] = LikelihoodCounters{};
      w.failure[slot] = nullptr;
      w.busy[slot] = 0.0f;
      EnginePrecision* const precision = thread_precision;
      LikelihoodCounters* const counters = thread_likelihood_counters;
      thread_precision = &w.precision[slot];
      thread_likelihood_counters = &w.counts[slot];
      try {
        const int4 l = loci[static_cast<std::size_t>(next + k)];
        const int4 na = v.obsnumallele(l);
        if (na > 2) copy_genotype_lists(*source, *thread_likelihoodvar, v.locus3loc(l));
        real8 x = 0.0;
        const auto t0 = std::chrono::steady_clock::now();
        familylocuslogl(l, na, v.genotypenum(na), x);
        w.busy[slot] =
            std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - t0).count();
        w.term[slot] = x;
      } catch (const std::exception&) {
        // Raised on the calling thread only if the sum reaches this locus.
        w.failure[slot] = std::current_exception();
      }
      thread_precision = precision;
      thread_likelihood_counters = counters;
      std::atomic_ref<uint64_t>(w.ended[slot]).store(w.window);
      add_ended_terms(w, bound);
    };
    // After the last window the members have nothing to watch for: the calling thread goes on
    // alone (the rest of the family, the rest of the proposal) before it pools loci again.
    pool.run(count, piece, next + count < n);
    // The calling thread's own instances again, for what follows the window.
    kept.restore();
    for (int4 k = 0; k < count; ++k) {
      const float t = w.busy[static_cast<std::size_t>(k)];
      if (t < 0.0f) continue;
      busy += t;
      ++evaluated;
    }
    for (int4 k = 0; k < count && !stopped; ++k) {
      const auto slot = static_cast<std::size_t>(k);
      // The counts of the loci the sum reaches, as on one thread.
      thread_likelihood_counters->add(w.counts[slot]);
      if (w.failure[slot]) rethrow_taken_failure(w.failure[slot]);
      // The thresholds a layer peeling leaves behind, as the one-thread sum leaves them.
      const EnginePrecision& p = w.precision[slot];
      if (!same_precision(p, start)) {
        v.likelihoodprecision = p.level;
        v.prec1 = p.prec1;
        v.prec2 = p.prec2;
        v.prec3 = p.prec3;
      }
      s += w.term[slot];
      if (trace != nullptr) trace->push_back(s);
      if (s < bound) stopped = true;
    }
    next += count;
  }
  if (evaluated > 0) w.busy_total = busy / evaluated * n;
  return stopped;
}

}  // namespace kinrad
