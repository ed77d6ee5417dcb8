// Screens of a proposal before its full scoring: the touched clusters of the current and the
// proposed configuration, as the move's rows form them, are scored one after another against
// the acceptance cut-off, stopping as soon as the outcome is clear; and the family-size limit
// of a proposal.
#include <algorithm>
#include <cmath>

#include "configuration/configuration.hpp"
#include "configuration/move_row.hpp"
#include "configuration/move_side.hpp"
#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/move_caches.hpp"
#include "core/modules/search_work.hpp"
#include "core/random_numbers.hpp"
#include "core/sorting.hpp"
#include "likelihood/likelihood.hpp"
#include "search/move_verdict_internal.hpp"
#include "search/search_internal.hpp"

namespace kinrad {

namespace {

// Writes parent variant vv (1 current, 2 proposed) of the listed offspring into inferparent.
void write_variant(int4 vv) {
  auto& v = variables;
  auto& av = annealvariables;
  // For each sex s, every offspring on that sex's parent-change list takes the parent stored under
  // variant vv, so switching variants only rewrites these listed entries.
  for (int4 s = 1; s <= 2; ++s)
    for (int4 k = 1; k <= av.numindivparentage(s); ++k)
      v.inferparent(av.indivparentage(k, s), s) = av.inferparentage(k, s, vv);
}

// Reallocates only when the block is unallocated or too short. It then takes at least smplsize
// rows, so later calls with up to smplsize rows reuse it; for example, nrow 7 with smplsize 50
// gives a 50×4 block.
void fit_block(FArray<int4, 2>& a, int4 rows) {
  if (a.allocated() && a.size(1) >= rows) return;
  a.allocate(Dim(std::max(rows, variables.smplsize)), Dim(4));
}

// The screens meet the same clusters again and again (the current configuration's above all):
// their values come from those kept when they were scored before.
real8 engine_logl(real8 bound, int4 size) {
  real8 logl = 0.0;
  familylikelihood_reused(logl, bound, 1, 0, size);
  return logl;
}

// Each flag is a pointer to one of two shared targets (truetgt or falsetgt), so reading a flag
// dereferences it and setting one repoints it.
bool flagged(int4 o) {
  return *variables.selectedindivq(o).p;
}
void flag(int4 o, bool on) {
  auto& v = variables;
  v.selectedindivq(o).p = on ? &v.truetgt : &v.falsetgt;
}

}  // namespace

void aim_offspring_order(Verdict& vd, const FView<int4, 2>& win, int4 nrow) {
  sort_side_rows(vd, win, nrow);
  // indivorder is a view into vd.order starting at element 1, so it is valid only while vd.order
  // keeps its storage.
  variables.indivorder = FView<int4, 1>(&vd.order[1], {Dim(nrow)});
}

real8 screen_cluster_logl(int4 seedfamily, int4 nrow, real8 bound, int4& size) {
  int4 maxfam = 0;
  // Builds the cluster seeded by family seedfamily over the nrow rows. size receives its member
  // count, which the caller uses to know how many rows are covered.
  familybuild(seedfamily, nrow, 1, size, maxfam, 1, 0, 0, 0);
  return engine_logl(bound, size);
}

int4 screen_start() {
  auto& v = variables;
  int4& istart = move_caches.istart;
  // The value is cached in move_caches, with -1 meaning not yet computed.
  if (istart != -1) return istart;
  istart = 1;
  // istart becomes 2 (proposed variant first) when any locus has more than two observed alleles
  // and an other-error rate below 1e-8; otherwise it stays 1.
  for (int4 l = 1; l <= v.numloci; ++l)
    if (v.obsnumallele(l) > 2 && v.othererrorrate(l) < 1e-8) istart = 2;
  return istart;
}

void screen(RunState& rs, real8& cutoff, int4 nrow, int4 sizelimit, int4 destsize) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& vd = rs.verdict;
  (void)sizelimit;  // the family builder needs no size limit
  const int4 istart = screen_start();
  WindowSave keep;
  // The builder reads parents through this view of inferparent, so each write_variant below
  // changes what it builds.
  thread_cluster->inferparentprt = v.inferparent.view();

  // The two variants of the rows of both parts.
  fit_block(vd.block1, nrow);
  fit_block(vd.block2, nrow);
  // Both blocks hold the same offspring in the same row, part 1 then part 2. block1 holds current
  // family ids and block2 holds the proposed ids; r < nrow keeps the fill inside the block.
  int4 r = 0;
  for (int4 k = 1; k <= 2; ++k)
    for (int4 t = 1; t <= av.numindiv(k) && r < nrow; ++t) {
      const MoveRow row(k, t);
      const int4 o = row.offspring();
      ++r;
      vd.block1(r, 1) = v.crindivloc(o, 1);
      vd.block1(r, 2) = v.crindivloc(o, 2);
      vd.block1(r, 3) = 0;
      vd.block1(r, 4) = o;
      vd.block2(r, 1) = row.family(1);
      vd.block2(r, 2) = row.family(2);
      vd.block2(r, 3) = 0;
      vd.block2(r, 4) = o;
    }
  // The walk below seeds clusters in part order; each is built over the rows in offspring
  // order (both blocks hold the same offspring row by row).
  aim_offspring_order(vd, vd.block1.view(), nrow);
  // Whole clusters whose current value is stored.
  const int4 c1raw = v.crindivloc(av.moveindiv, 3);
  // The own cluster counts as stored only when the rows hold all of it. For example, size 5 with 3
  // part-1 rows and 2 moving rows gives c1 = c1raw; otherwise c1 = 0.
  const int4 c1 = av.numindiv(1) + av.numindivlocidx(3) == av.clustersizet(c1raw) ? c1raw : 0;
  const int4 h = av.hostfamily(3);
  // The host cluster is stored only when it is a distinct existing cluster, the moving count
  // equals destsize, and its size equals the list-2 count.
  const int4 c2 = h >= 1 && h <= v.crnumfamily(3) && h != c1raw &&
                          av.numindivlocidx(3) == destsize &&
                          av.clustersizet(h) == av.numindivlocidx(2)
                      ? h
                      : 0;
  const bool forward = av.numindiv(1) < av.numindiv(2);
  // Offspring flagged during a pass are recorded here and unflagged at the end of that pass, so
  // the next pass starts with no flags.
  auto& marked = search_work.order;
  for (int4 pass = 1; pass <= 2; ++pass) {
    const int4 vv = pass == 1 ? istart : 3 - istart;
    // vv 1 gives sign -1, adding the current logl to cutoff; vv 2 gives sign +1, subtracting the
    // proposed logl. With istart 2 the passes run vv 2 then vv 1.
    const real8 sign = 2.0 * vv - 3.0;
    write_variant(vv);
    FArray<int4, 2>& blk = vv == 1 ? vd.block1 : vd.block2;
    v.indivlocprt = blk.view();
    marked.clear();
    int4 scored = 0;
    for (int4 t = 1; t <= nrow; ++t) {
      const int4 row = forward ? t : nrow - t + 1;
      const int4 o = blk(row, 4);
      // A flagged offspring already lies in a scored cluster; skipping it counts each cluster
      // once.
      if (flagged(o)) continue;
      const int4 cur = v.crindivloc(o, 3);
      real8 logl = 0.0;
      int4 size = 0;
      // Stored values are used only in the current-variant pass, and only for the whole clusters
      // c1 and c2.
      const bool stored = vv == 1 && cur != 0 && (cur == c1 || cur == c2);
      if (stored) {
        logl = v.crfamilylogl(cur);
        size = av.clustersizet(cur);
      } else {
        // The bound is passed only when the proposed pass follows the current pass (istart 1);
        // otherwise -1e299 imposes none.
        const real8 bound = istart == 1 && vv == 2 ? cutoff - 0.0001 : -1e299;
        logl = screen_cluster_logl(blk(row, 1), nrow, bound, size);
      }
      cutoff -= sign * logl;
      // The cluster's value is applied before the stop test. The pass also stops when this cluster
      // covers the last unscored rows, so its members are never flagged.
      if ((istart == 1 && cutoff > 1e-300) || (istart == 2 && cutoff >= 1e200) ||
          scored + size >= nrow)
        break;
      scored += size;
      if (stored) {
        const auto& members = v.indivcluster(v.indivclusterindex(cur));
        for (index_t x = 1; x <= members.size(1); ++x) {
          flag(members(x), true);
          marked.push_back(members(x));
        }
      } else {
        for (int4 f = 1; f <= thread_cluster->numberfsfamily; ++f) {
          const auto& m = thread_cluster->familymember(f).a;
          for (index_t x = 1; x <= m.size(1); ++x) {
            flag(m(x), true);
            marked.push_back(m(x));
          }
        }
      }
    }
    for (int4 o : marked) flag(o, false);
    // A cutoff at or above 1e200 ends screening without the second pass.
    if (cutoff >= 1e200) break;
  }
  // With istart 2 the second pass wrote the current parents; this puts the proposed ones back into
  // inferparent.
  if (istart == 2) write_variant(2);
}

void screen2(RunState& rs, real8& cutoff, int4 hostpos1, int4 hostpos2, int4 sizelimit) {
  auto& v = variables;
  auto& av = annealvariables;
  (void)sizelimit;
  bool listed = false;
  for (int4 s = 1; s <= 2 && !listed; ++s)
    for (int4 k = 1; k <= av.numindivparentage(s) && !listed; ++k)
      listed = av.indivparentage(k, s) == av.moveindiv;
  // Returns with cutoff unchanged when the moving offspring is on neither sex's parent-change
  // list.
  if (!listed) return;
  WindowSave keep;
  thread_cluster->inferparentprt = v.inferparent.view();
  const MoveSide sd(1);
  int4 r = 0;
  for (int4 f = 1; f <= sd.nfam; ++f) {
    const int4 a = sd.parent(f, 1);
    const int4 b = sd.parent(f, 2);
    // Keeps a side-1 family when its parent of sex 1 is at hostpos1 or its parent of sex 2 is at
    // hostpos2.
    if (a != hostpos1 && b != hostpos2) continue;
    for (int4 t = 1; t <= sd.size(f); ++t) {
      ++r;
      av.indivloc1(r, 1) = sd.id(1, a);
      av.indivloc1(r, 2) = sd.id(2, b);
      av.indivloc1(r, 3) = 0;
      av.indivloc1(r, 4) = sd.member(f, t);
    }
  }
  // No rows leave cutoff unchanged.
  if (r == 0) return;
  v.indivlocprt = av.indivloc1.view();
  aim_offspring_order(rs.verdict, v.indivlocprt, r);
  int4 size = 0;
  int4 maxfam = 0;
  // One cluster is built over all r rows. Both variants below are scored on that cluster, with
  // only inferparent switched between them.
  familybuild(0, r, 1, size, maxfam, 1, 0, 0, 0);
  write_variant(1);
  cutoff += engine_logl(-1e300, size);
  write_variant(2);
  // The proposed value is subtracted with bound cutoff - 0.0001, after the current value was added
  // unbounded.
  cutoff -= engine_logl(cutoff - 0.0001, size);
}

void findfamilysizelimit(int4& sizelimit, int4 flag_) {
  auto& v = variables;
  auto& av = annealvariables;
  // A positive flag_ raises the limit to the host cluster's size.
  if (flag_ > 0) sizelimit = std::max(sizelimit, av.clustersize(3, av.hostfamily(3)));
  const int4 n2 = listed_rows(2);
  const int4 nrows = n2 + listed_rows(3);
  // With no more rows than the limit, no family can exceed it.
  if (nrows <= sizelimit) return;
  // The staying rows, then the moving ones.
  const auto row = [&](int4 t) { return t <= n2 ? listed_row(2, t) : listed_row(3, t - n2); };
  int4 largest = 0;
  if (v.anymonogamy != 0) {
    const int4 s = v.monogamy(1) != 0 ? 1 : 2;
    // Counts must be zero on entry. The distinct ids are listed in indivloc3 column 1 so that only
    // those entries are reset afterwards.
    auto& count = av.selectedprntidxq1;
    int4 nid = 0;
    for (int4 t = 1; t <= nrows; ++t) {
      const int4 id = row(t).family(s);
      if (count(id) == 0) av.indivloc3(++nid, 1) = id;
      largest = std::max(largest, ++count(id));
    }
    for (int4 k = 1; k <= nid; ++k) count(av.indivloc3(k, 1)) = 0;
  } else {
    const int4 n = v.smplsize;
    // The key multiplier keeps family(2)*m + family(1) distinct per pair while family(1) < m. For
    // example, n 50 with two sexes gives m 100, so the pair (3, 7) has key 703.
    const int4 m = (3 - v.numsex) * n + std::min(n, 100);
    auto& keys = search_work.keys;
    if (keys.size() < static_cast<std::size_t>(nrows) + 1)
      keys.resize(static_cast<std::size_t>(std::max(nrows, n)) + 1);
    for (int4 t = 1; t <= nrows; ++t) {
      const MoveRow rt = row(t);
      av.indivloc3(t, 1) = rt.family(2) * m + rt.family(1);
      keys[static_cast<std::size_t>(t)] = av.indivloc3(t, 1);
    }
    indexx(nrows, &keys[1], &av.indivloc3(1, 2));
    int4 run = 0;
    for (int4 t = 1; t <= nrows; ++t) {
      const int4 k = av.indivloc3(av.indivloc3(t, 2), 1);
      // Equal keys are adjacent in sorted order, so runs count rows per family pair. For example,
      // keys 703, 703, 705 give runs 1, 2, 1 and largest 2.
      run = t > 1 && k == av.indivloc3(av.indivloc3(t - 1, 2), 1) ? run + 1 : 1;
      largest = std::max(largest, run);
    }
  }
  sizelimit = std::max(sizelimit, largest);
}

// The screening step of the full-likelihood methods: false when the proposal is refused.
bool screen_proposal(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  const MoveChoice& ch = rs.choice;
  const Proposal& pr = rs.proposal;
  // The product is 0 unless both parent counts exceed 1.
  const auto product = [](int4 a, int4 b) { return std::min(a, b) > 1 ? a * b : 0; };
  int4 k = product(av.nparent1(1), av.nparent1(2));
  if (ch.hostclustersize > 0) k = std::max(k, product(av.nparent2(1), av.nparent2(2)));
  // Small parent tables skip screening. For example, 4 fathers by 5 mothers gives 20, which with
  // two sexes is at most 30, so the proposal passes.
  if ((3 - v.numsex) * k <= 30) return true;
  const int4 m = av.movingtype == 1 ? av.numindiv(1) + av.numindiv(2) : 0;
  // An individual move whose movers make up at least half of the touched clusters' sizes is not
  // screened.
  if (2 * m >= ch.ownclustersize + ch.hostclustersize) return true;
  const auto& cp = rs.cp;
  // b is the acceptance quantity before the likelihood terms. The screens add current cluster
  // values and subtract proposed ones, and the proposal survives only if b ends below 0.
  real8 b = (cp.oldcndlogl - pr.newcndlogl) + (cp.oldlogprior - pr.newlogprior) +
            std::log(ran2()) * cp.lociscale * cp.temperature *
                (std::log(rs.sched.iterlmt / static_cast<real8>(cp.itr)) + 1.0);
  int4 f = av.clustersize(3, ch.owncluster);
  if (av.movingtype == 2) {
    screen2(rs, b, ch.movepos(2), ch.movepos(3), f);
  } else {
    if (av.numindiv(2) > 0) findfamilysizelimit(f, ch.hostclustersize);
    screen(rs, b, av.numindiv(1) + av.numindiv(2), f, av.numindivlocidx(3));
  }
  return b < 0.0;
}

}  // namespace kinrad
