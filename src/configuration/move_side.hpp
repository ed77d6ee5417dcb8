#pragma once
// One side of the move tables read through one view: side 1 pictures the moving offspring's
// own cluster, side 2 a destination cluster (familybuild0 builds both in one layout). Parents
// are addressed by position within their role s (1..n[s]), families by local index (1..nfam).
// The counts are taken when the view is made: make a new one after the side is rebuilt.
#include "core/kinds.hpp"
#include "core/modules/annealvariables.hpp"

namespace kinrad {

struct MoveSide {
  int4 side = 1;
  int4 n[3] = {0, 0, 0};  // parents of role 1 and 2
  int4 nfam = 0;

  MoveSide() = default;
  explicit MoveSide(int4 which) : side(which) {
    const auto& av = annealvariables;
    n[1] = which == 1 ? av.nparent1(1) : av.nparent2(1);
    n[2] = which == 1 ? av.nparent1(2) : av.nparent2(2);
    nfam = which == 1 ? av.numberfsfamily1 : av.numberfsfamily2;
  }
  // The position of the role-s parent of family f.
  int4 parent(int4 f, int4 s) const {
    const auto& av = annealvariables;
    const int4 j = (s - 1) * nfam + f;
    return side == 1 ? av.familyidx1(j) : av.familyidx2(j);
  }
  // The family id (a crindivloc column value) of the role-s parent at position pos.
  int4 id(int4 s, int4 pos) const {
    const auto& av = annealvariables;
    const int4 j = (s - 1) * n[1] + pos;
    return side == 1 ? av.parentidx1(j) : av.parentidx2(j);
  }
  int4 size(int4 f) const {
    const auto& av = annealvariables;
    return side == 1 ? av.numfamilymember1(f) : av.numfamilymember2(f);
  }
  // Members listed before family f.
  int4 start(int4 f) const {
    const auto& av = annealvariables;
    return side == 1 ? av.sibloc1(f) : av.familymemberloc2(f);
  }
  // Member t (1..size(f)) of family f.
  int4 member(int4 f, int4 t) const {
    const auto& av = annealvariables;
    return side == 1 ? av.familymember1(av.sibloc1(f) + t)
                     : av.familymember2(av.familymemberloc2(f) + t);
  }
  // The position of family id x among the parents of role s, n[s] + 1 when it is not one.
  int4 position(int4 s, int4 x) const {
    for (int4 k = 1; k <= n[s]; ++k)
      if (id(s, k) == x) return k;
    return n[s] + 1;
  }
};

}  // namespace kinrad
