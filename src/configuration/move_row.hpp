#pragma once
// One row of the move tables read through one view. Side 1 rows live in indivloc1 (the
// configuration's rows, or the members a move leaves behind), side 2 rows in indivloc2 (the
// proposal, moving rows first); the columns are the offspring's paternal (1) and maternal (2)
// family ids, its cluster id where a table needs one (3) and the offspring number (4). The
// move lists of indivlocidx name rows by the part they play: list 1 rows are side 1 rows,
// lists 2 and 3 side 2 rows. The view reads the table when asked, so it sees later writes.
#include "core/kinds.hpp"
#include "core/modules/annealvariables.hpp"

namespace kinrad {

struct MoveRow {
  const FArray<int4, 2>* table = nullptr;
  int4 row = 0;

  MoveRow(int4 side, int4 r)
      : table(side == 1 ? &annealvariables.indivloc1 : &annealvariables.indivloc2), row(r) {}
  // The family id of the offspring's sex-s parent (s = 1, 2).
  int4 family(int4 s) const { return (*table)(row, s); }
  int4 cluster() const { return (*table)(row, 3); }
  int4 offspring() const { return (*table)(row, 4); }
};

// The number of rows on move list `list` (1..3).
inline int4 listed_rows(int4 list) {
  return annealvariables.numindivlocidx(list);
}

// Row k (1..listed_rows(list)) of move list `list`.
inline MoveRow listed_row(int4 list, int4 k) {
  return MoveRow(list == 1 ? 1 : 2, annealvariables.indivlocidx(k, list));
}

}  // namespace kinrad
