#include <algorithm>
#include <cassert>

#include "configuration/configuration.hpp"
#include "configuration/configuration_internal.hpp"
#include "core/modules/annealvariables.hpp"
#include "core/modules/configuration_work.hpp"
#include "core/modules/move_caches.hpp"
#include "core/modules/variables.hpp"

namespace kinrad {

namespace {

// The record of slot c in the grouped-members pool, or nullptr when none is current.
const int4* group_record(int4 c) {
  const auto& g = move_caches.groupings;
  const auto u = static_cast<std::size_t>(c);
  if (u >= g.gen.size() || g.gen[u] != g.generation) return nullptr;
  return g.pool.data() + g.off[u];
}

// Keeps the grouping just built for slot c. The store is taken at its full size before the
// search (size_family_groups); when the pool is full the records are dropped and it fills again.
template <class Count, class List>
void keep_group(int4 c, int4 n, int4 nfam, const Count& count, const List& list) {
  auto& g = move_caches.groupings;
  if (g.pool.empty() || g.gen.size() <= static_cast<std::size_t>(c)) size_family_groups();
  if (g.gen.size() <= static_cast<std::size_t>(c)) return;
  const auto need = static_cast<std::size_t>(n + nfam + 2);
  if (g.used + need > g.pool.size()) {
    if (need > g.pool.size()) return;
    family_groups_changed();
  }
  const auto u = static_cast<std::size_t>(c);
  g.gen[u] = g.generation;
  g.off[u] = static_cast<int4>(g.used);
  int4* r = g.pool.data() + g.used;
  g.used += need;
  r[0] = n;
  r[1] = nfam;
  for (int4 f = 1; f <= nfam; ++f) r[1 + f] = count(f);
  for (int4 t = 1; t <= n; ++t) {
    r[1 + nfam + t] = list(t);
    g.slot[static_cast<std::size_t>(list(t))] = c;
  }
}

// Members of slot c grouped by full-sib family (family f after position loc(f)), keeping the
// order of the cluster's member list within a family. The moves ask for the same clusters again
// and again between changes of the configuration, so a grouping once built is kept and copied
// back (Debug builds rebuild it and check the copy).
template <class Count, class Loc, class List>
void group_members(int4 c, int4 nfam, Count& count, Loc& loc, List& list) {
  auto& v = variables;
  auto& w = configuration_work.family;
  const auto& id = annealvariables.indivclusterid;
  const auto& members = v.indivcluster(c);
  const auto n = static_cast<int4>(members.size());
  const int4* kept = group_record(c);
#ifdef NDEBUG
  if (kept != nullptr && kept[0] == n && kept[1] == nfam) {
    loc(0) = 0;
    int4 sum = 0;
    for (int4 f = 1; f <= nfam; ++f) {
      count(f) = kept[1 + f];
      loc(f) = static_cast<typename std::decay_t<decltype(loc(f))>>(sum);
      sum += kept[1 + f];
    }
    const int4* m = kept + 2 + nfam;
    for (int4 t = 1; t <= n; ++t) list(t) = static_cast<int2>(m[t - 1]);
    return;
  }
#endif
  for (int4 f = 1; f <= nfam; ++f) count(f) = 0;
  for (int4 t = 1; t <= n; ++t) ++count(id(members(t), 3));
  fit(w.fill, nfam);
  loc(0) = 0;
  int4 sum = 0;
  for (int4 f = 1; f <= nfam; ++f) {
    loc(f) = static_cast<typename std::decay_t<decltype(loc(f))>>(sum);
    w.fill[f] = sum;
    sum += count(f);
  }
  for (int4 t = 1; t <= n; ++t) {
    const int4 i = members(t);
    list(++w.fill[id(i, 3)]) = static_cast<int2>(i);
  }
#ifndef NDEBUG
  if (kept != nullptr) {
    assert(kept[0] == n && kept[1] == nfam);
    for (int4 f = 1; f <= nfam; ++f) assert(kept[1 + f] == count(f));
    for (int4 t = 1; t <= n; ++t) assert(kept[1 + nfam + t] == list(t));
    return;
  }
#endif
  keep_group(c, n, nfam, count, list);
}

// A cluster with one parent of each sex: one family holding every member.
template <class Count, class Loc, class List>
void one_family(int4 c, Count& count, Loc& loc, List& list) {
  const auto& members = variables.indivcluster(c);
  const auto n = static_cast<int4>(members.size());
  count(1) = n;
  loc(0) = 0;
  loc(1) = 0;
  for (int4 t = 1; t <= n; ++t) list(t) = members(t);
}

// The tables of one side of the move, side 1 or 2, which share one layout. familyidx is
// written into `parents`: a store the side-1 view is then aimed at, side 2's own table.
struct SideTables {
  int4& nfam;
  FStatic<int4, 1, 2>& nparent;
  FArray<int4, 1>& size;
  FArray<int2, 1>& start;
  FArray<int2, 1>& member;
  FArray<int4, 1>& parentid;
  FArray<int4, 1>& parents;
};

inline SideTables side_tables(int4 side) {
  auto& av = annealvariables;
  if (side == 1)
    return {av.numberfsfamily1, av.nparent1,   av.numfamilymember1, av.sibloc1,
            av.familymember1,   av.parentidx1, av.familyidx1_store};
  return {av.numberfsfamily2, av.nparent2,   av.numfamilymember2, av.familymemberloc2,
          av.familymember2,   av.parentidx2, av.familyidx2};
}

// Side 1's own tables beyond the common layout: the partner lists, the views onto them, one
// offspring and the other role of each parent, and where each parent id stands.
void build_side1_partners(int4 c, int4 nfam, int4 p1, int4 p2, bool small) {
  auto& v = variables;
  auto& av = annealvariables;
  const int4 np = p1 + p2;
  grow_array(v.parentchd, 1, np);
  grow_array(av.lparent1, 1, np);
  if (small) {
    const int4 first = v.indivcluster(c)(1);
    if (av.numpartner1.size(1) < 1) av.numpartner1.allocate(Dim(1), Dim(2));
    av.numpartner1(1, 1) = 1;
    av.numpartner1(1, 2) = 1;
    av.partner1 = FView<int4, 1>(av.partner1tgt.data(), {Dim(1, 2)});
    av.locpartner1 = FView<int4, 1>(av.locpartner1tgt.data(), {Dim(1, 2)});
    av.familyidx1 = FView<int4, 1>(av.familyidx1tgt.data(), {Dim(1, 2)});
    v.parentchd(1) = first;
    v.parentchd(2) = first;
    const bool selfer = v.numsex == 1 && av.parentidx1(1) == av.parentidx1(2);
    av.lparent1(1) = selfer ? 2 : 0;
    av.lparent1(2) = selfer ? 1 : 0;
    return;
  }
  // Mates of each parent: the family blocks of the cluster tables.
  const auto& blk = v.indivclustern(c);
  const auto& fams = v.indivclusterm(c);
  if (av.numpartner1.size(1) < std::max(p1, p2))
    av.numpartner1.allocate(Dim(std::max(p1, p2)), Dim(2));
  for (int4 k = 1; k <= p1; ++k) av.numpartner1(k, 1) = blk(k + 1) - blk(k);
  for (int4 k = 1; k <= p2; ++k) av.numpartner1(k, 2) = blk(p1 + k + 1) - blk(p1 + k);
  grow_array(av.partner1_store, 1, 2 * nfam);
  grow_array(av.locpartner1_store, 1, np + 1);
  for (int4 x = 1; x <= 2 * nfam; ++x) av.partner1_store(x) = fams(x);
  for (int4 x = 1; x <= np + 1; ++x) av.locpartner1_store(x) = blk(x);
  av.partner1 = window(av.partner1_store, 1, 2 * nfam);
  av.locpartner1 = window(av.locpartner1_store, 1, np + 1);
  av.familyidx1 = window(av.familyidx1_store, 1, 2 * nfam);
  // Where each parent id stands, so that a move finds the families of the parents it touches
  // through their partner lists rather than by testing every family of the cluster.
  auto& pos = move_caches;
  int4 topid = 1;
  for (int4 j = 1; j <= np; ++j) topid = std::max(topid, av.parentidx1(j));
  fit(pos.side1pos1, topid);
  fit(pos.side1pos2, topid);
  for (int4 j = 1; j <= np; ++j) {
    const int4 pid = std::max(av.parentidx1(j), 0);
    (j <= p1 ? pos.side1pos1 : pos.side1pos2)[static_cast<std::size_t>(pid)] = j <= p1 ? j : j - p1;
  }
  for (int4 j = 1; j <= np; ++j) {
    v.parentchd(j) = v.indivcluster1(c)(fams(blk(j) + 1));
    av.lparent1(j) = 0;
  }
  if (v.numsex == 1) {
    const auto& link = v.indivclusterj(c);
    for (int4 k = 1; k <= p1; ++k) av.lparent1(k) = link(k) != 0 ? p1 + link(k) : 0;
    for (int4 j = 1; j <= p2; ++j) av.lparent1(p1 + j) = link(p1 + j);
  }
}

// The picture of cluster `id` in slot c on one side of the move: its families with their
// members grouped, its parents' ids and each family's parents. A cluster of fewer than 3
// parents (or one without family lists) is one family of one father and one mother. The side
// is a template argument so that each side's tables are known where they are written.
template <int4 side>
void build_side(int4 id, int4 c) {
  auto& v = variables;
  auto& av = annealvariables;
  const SideTables t = side_tables(side);
  const auto& members = v.indivcluster(c);
  const auto n = static_cast<int4>(members.size());
  const int4 p1 = av.clustersize(1, id);
  const int4 p2 = av.clustersize(2, id);
  grow_array(t.member, 1, n);
  const bool small = p1 + p2 < 3 || !v.indivcluster1.allocated();
  if (small) {
    const int4 first = members(1);
    t.nfam = 1;
    t.nparent(1) = 1;
    t.nparent(2) = 1;
    grow_array(t.size, 1, 1);
    grow_array(t.start, 0, 1);
    one_family(c, t.size, t.start, t.member);
    grow_array(t.parentid, 1, 2);
    t.parentid(1) = v.crindivloc(first, 1);
    t.parentid(2) = v.crindivloc(first, 2);
    grow_array(t.parents, 1, 2);
    t.parents(1) = 1;
    t.parents(2) = 1;
  } else {
    const auto nfam = static_cast<int4>(v.indivcluster1(c).size());
    t.nfam = nfam;
    t.nparent(1) = p1;
    t.nparent(2) = p2;
    grow_array(t.size, 1, nfam);
    grow_array(t.start, 0, nfam);
    group_members(c, nfam, t.size, t.start, t.member);
    grow_array(t.parentid, 1, p1 + p2);
    grow_array(t.parents, 1, 2 * nfam);
    const auto& par = v.indivclusterf(c);
    for (int4 f = 1; f <= nfam; ++f) {
      const int4 i = v.indivcluster1(c)(f);
      t.parentid(par(f, 1)) = v.crindivloc(i, 1);
      t.parentid(p1 + par(f, 2)) = v.crindivloc(i, 2);
      t.parents(f) = par(f, 1);
      t.parents(nfam + f) = par(f, 2);
    }
  }
  if constexpr (side == 1) build_side1_partners(c, t.nfam, t.nparent(1), t.nparent(2), small);
}

// The family structure of the engine for cluster `id` in slot c, from the member list and the
// members' local indices.
void build_engine_structure(int4 id, int4 c) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& w = configuration_work.family;
  const auto& members = v.indivcluster(c);
  const auto n = static_cast<int4>(members.size());
  const bool tiny = av.clustersizet(id) < 2;
  int4 nfam = 1;
  if (!tiny)
    for (int4 t = 1; t <= n; ++t) nfam = std::max(nfam, av.indivclusterid(members(t), 3));
  w.nparent(1) = tiny ? 1 : av.clustersize(1, id);
  w.nparent(2) = tiny ? 1 : av.clustersize(2, id);
  w.maxnumpartner(1) = tiny ? 1 : av.clustersize(5, id);
  w.maxnumpartner(2) = tiny ? 1 : av.clustersize(6, id);
  fit(w.famparent1, nfam);
  fit(w.famparent2, nfam);
  fit(w.famloc, nfam + 1);
  fit(w.fill, nfam + 1);
  fit(w.member, n);
  std::fill_n(w.fill.begin(), nfam + 2, 0);
  for (int4 t = 1; t <= n; ++t) {
    const int4 i = members(t);
    const int4 f = tiny ? 1 : av.indivclusterid(i, 3);
    if (w.fill[f] == 0) {
      w.famparent1[f] = tiny ? 1 : av.indivclusterid(i, 1);
      w.famparent2[f] = tiny ? 1 : av.indivclusterid(i, 2);
    }
    ++w.fill[f];
  }
  int4 largest = 0;
  w.famloc[1] = 0;
  for (int4 f = 1; f <= nfam; ++f) {
    largest = std::max(largest, w.fill[f]);
    w.famloc[f + 1] = w.famloc[f] + w.fill[f];
    w.fill[f] = w.famloc[f];
  }
  for (int4 t = 1; t <= n; ++t) {
    const int4 i = members(t);
    w.member[++w.fill[tiny ? 1 : av.indivclusterid(i, 3)]] = static_cast<int2>(i);
  }
  w.numberfsfamily = nfam;
  w.nmember = n;
  w.maxfamsize = largest;
  publish_family_structure(1, false);
}

}  // namespace

void size_family_groups() {
  const auto& v = variables;
  auto& g = move_caches.groupings;
  // A sample has at most one cluster per offspring; the slot table may hold a few more. The
  // records of every cluster of a sample (members, families and two counts each) fit into the
  // pool at once.
  const auto slots =
      static_cast<std::size_t>(std::max<index_t>(v.indivcluster.size(), v.smplsize)) + 2;
  const auto n = static_cast<std::size_t>(std::max(v.smplsize, 1));
  if (g.gen.size() < slots) {
    g.gen.assign(slots, 0);
    g.off.assign(slots, 0);
  }
  if (g.slot.size() < n + 1) g.slot.assign(n + 1, 0);
  if (g.pool.size() < 4 * n + 2 * slots) g.pool.resize(4 * n + 2 * slots);
  family_groups_changed();
}

void family_groups_changed() {
  auto& g = move_caches.groupings;
  ++g.generation;
  g.used = 0;
}

void familybuild0(int4 clusterid, int4 side) {
  auto& v = variables;
  auto& av = annealvariables;
  if (side == 1 || side == 2) {
    if (clusterid == av.lastfamilyid(side)) {
      av.focalclusteridx(side) = 0;
      return;
    }
    av.lastfamilyid(side) = clusterid;
    const int4 c = v.indivclusterindex(clusterid);
    av.focalclusteridx(side) = c;
    if (side == 1)
      build_side<1>(clusterid, c);
    else
      build_side<2>(clusterid, c);
  } else {
    build_engine_structure(clusterid, v.indivclusterindex(clusterid));
  }
  check_scratch_marks_clear();
}

}  // namespace kinrad
