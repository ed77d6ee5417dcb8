#pragma once
// Caches over the current configuration that the moves read, kept from one move to the next:
// not design state, and not scratch either, since their contents stay meaningful between uses.
// Each is valid while the configuration stands as it was when the entry was written; an
// accepted move keeps them up by its own updates, and every other change of the configuration
// goes through configuration_changed (configuration/configuration.hpp), which drops what the
// change leaves stale. reset_all_modules resets them with the modules. Included only by their
// users.
#include <cstddef>
#include <vector>

#include "core/kinds.hpp"

namespace kinrad {

// The pairwise score's running sums per offspring (1..n): over the offspring sharing a parent
// with it, the sum of (pair value - both single terms) with impossible values left out, their
// number, and the number of impossible values. valid: built from the configuration as it
// stands (a rebuild at first use otherwise).
struct PairSums {
  std::vector<real8> relsum{};
  std::vector<int4> relcount{}, relimpossible{};
  bool valid = false;
};

// The members of each cluster slot grouped by full-sib family, as the move tables take them,
// kept from one build of the slot to the next while its member list and its members' local
// family indices stay as they were: per slot the generation it was stored in (0: none) and its
// record in the pool (member count, family count, the families' sizes, the members family after
// family), and per offspring the slot whose record lists it. Moving the generation on drops
// every record at once.
struct FamilyGroupings {
  int8 generation = 1;
  std::size_t used = 0;
  std::vector<int8> gen{};
  std::vector<int4> slot{};
  std::vector<int4> off{}, pool{};
};

struct MoveCaches {
  PairSums pair_sums{};
  FamilyGroupings groupings{};
  // Side 1 of the move tables: per family id of sex (role) 1 and 2, the position of that parent
  // among the side's parents of its sex in the build that last held it. An entry is current
  // while the side's parentidx1 still names that id at that position, which every reader tests.
  std::vector<int4> side1pos1{}, side1pos2{};
  // The variant of the likelihood screens scored first, from the loci of the data (-1: not yet
  // set).
  int4 istart = -1;
};

inline MoveCaches move_caches{};

}  // namespace kinrad
