#pragma once
// The small readers the files of the move choice share: the draws of the search stream as the
// choice makes them, the side-1 and side-2 tables of familybuild0 read by family, parent
// position and member, and the two stages of the choice that live in their own files.
#include <cmath>
#include <cstddef>

#include "configuration/move_side.hpp"
#include "core/kinds.hpp"
#include "core/modules.hpp"
#include "search/move_choice.hpp"
#include "search/move_stages.hpp"

namespace kinrad {

struct RunState;

namespace move_choice_parts {

inline real8 u() {
  return choice_draw();
}
inline int4 pick(int4 n, real8 x) {
  return static_cast<int4>(static_cast<real8>(n) * x + 1.0);
}
inline int4 side_of(real8 x) {
  return static_cast<int4>(std::lround(x)) + 1;
}

inline bool can_self() {
  return variables.numsex == variables.allowinbreeding;
}

inline bool has_known_sibship(int4 i) {
  const auto& ks = variables.knownsibship;
  return ks(i, 1) != 0 || ks(i, 2) != 0;
}

// Counts the distinct known mothers of the full-sib families of one side's cluster (for each
// family the known mother of its first member that has one); true as soon as the count
// reaches `limit`.
template <class Members, class Size>
inline bool known_mothers_fill(MoveChoice& ch, int4 nfam, Members member, Size size, int4 limit) {
  const auto& v = variables;
  int4 count = 0;
  bool full = false;
  for (int4 f = 1; f <= nfam && !full; ++f) {
    for (int4 t = 1; t <= size(f); ++t) {
      const int4 k = v.indivparent(member(f, t), 2);
      if (k <= 0) continue;
      if (ch.candmark(k) == 0) {
        ch.candmark(k) = 1;
        ch.marked(++count) = k;
        if (count >= limit) full = true;
      }
      break;
    }
  }
  for (int4 t = 1; t <= count; ++t) ch.candmark(ch.marked(t)) = 0;
  return full;
}

}  // namespace move_choice_parts

// The destination full-sib family of an individual move, once the destination cluster is
// known: one small rule per case of the own, another or a new cluster and of the monogamy and
// selfing of the species; false: retry.
bool destination_family(RunState& rs);

// Splits moveindiv's full-sib family at a locus: who moves with it (rs.choice.moving) and who
// stays (rs.choice.staying), with the split's test type and locus.
void split_at_locus(RunState& rs);

}  // namespace kinrad
