#include "core/error_stop.hpp"
#include "core/modules/annealvariables.hpp"
#include "core/modules/variables.hpp"
#include "search/search.hpp"

namespace kinrad {

namespace {

// The analysis set-up takes every table once and tests the allocation: a failure, or a table
// left over from an earlier set-up, stops through the memory flag instead of ending the program
// unreported. An annealing call takes what is missing, and a table of fixed extent again when
// its extent is not the sample's (a test may have set one up by hand).
struct Take {
  MoveTablesFor when;
  template <class T, int R, class... D>
  void fixed(FArray<T, R>& a, D... dims) const {
    if (when == MoveTablesFor::analysis) {
      if (a.allocated() || !a.try_allocate(dims...)) stoponerror(0, "Initialize");
      return;
    }
    if (a.allocated() && same_extents(a, dims...)) return;
    a.allocate(dims...);
  }
  // A table kept as it stands once taken (the side tables grow to each cluster's size).
  template <class T, int R, class... D>
  void kept(FArray<T, R>& a, D... dims) const {
    if (when == MoveTablesFor::analysis) {
      fixed(a, dims...);
      return;
    }
    if (!a.allocated()) a.allocate(dims...);
  }
  template <class T, int R, class... D>
  static bool same_extents(const FArray<T, R>& a, D... dims) {
    int k = 0;
    return ((a.size(++k) == Dim(dims).extent()) && ...);
  }
};

}  // namespace

void allocate_move_tables(MoveTablesFor when) {
  auto& v = variables;
  auto& av = annealvariables;
  const int4 n = v.smplsize;
  const Take take{when};
  // The move tables.
  take.fixed(av.indivloc1, Dim(n), Dim(4));
  take.fixed(av.indivloc2, Dim(n), Dim(4));
  take.fixed(av.indivloc3, Dim(n), Dim(4));
  take.fixed(av.indivlocidx, Dim(n), Dim(3));
  take.kept(av.numindivlocidx, Dim(3));
  take.fixed(av.indivclusterid, Dim(n), Dim(3));
  take.fixed(av.clustersize, Dim(6), Dim(n));
  take.kept(av.clustersizet, Dim(n));
  // The move-side tables, grown to each cluster's size as the sides are built.
  take.fixed(av.familyidx2, Dim(2 * n));
  take.kept(av.numpartner1, Dim(1), Dim(2));
  take.kept(av.parentidx1, Dim(2));
  take.kept(av.parentidx2, Dim(2));
  take.kept(v.parentchd, Dim(2));
  take.kept(av.numfamilymember1, Dim(1));
  take.kept(av.numfamilymember2, Dim(1));
  take.kept(av.familymember1, Dim(1));
  take.kept(av.sibloc1, Dim(0, 1));
  set_default_move_targets();
  av.indivloc12(1) = av.indivloc1.view();
  av.indivloc12(2) = av.indivloc2.view();
  // The cluster tables: one slot per possible cluster and some to spare, all free.
  if (when == MoveTablesFor::annealing_call && v.indivcluster.allocated()) return;
  const int4 m = n + 100;
  take.fixed(v.indivcluster, Dim(m));
  // With both sexes monogamous a cluster is one family, and the per-sex lists are never used.
  if (!(v.allmonogamy == 1 && v.numsex == 2)) {
    take.fixed(v.indivcluster1, Dim(m));
    take.fixed(v.indivcluster2, Dim(m));
    take.fixed(v.indivclustern, Dim(m));
    take.fixed(v.indivclusterm, Dim(m));
    take.fixed(v.indivclusterf, Dim(m));
    if (v.numsex == 1) take.fixed(v.indivclusterj, Dim(m));
  }
  take.fixed(v.indivclusterindex, Dim(n));
  take.fixed(v.indivclusteridx, Dim(0, m));
  v.indivclusteridx.fill(-1);
  v.indivclusteridx(0) = 0;
}

}  // namespace kinrad
