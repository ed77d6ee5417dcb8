#pragma once
// The module `setgetgtype`.
#include <type_traits>

#include "core/farray.hpp"
#include "core/fixed_string.hpp"
#include "core/kinds.hpp"
#include "core/record_types.hpp"

namespace kinrad {

// Current packed genotype column: loci of at most two alleles hold 2-bit codes, eight
// individuals a word; other loci one genotype number a word.
struct Setgetgtype {
  FView<int2, 1> locusgtypeptr{};
};

// One instance per thread: the engine's threads evaluate loci of one family at once, each in
// its own work state. The thread that runs the analysis owns the instance the rest of the
// program sees; a worker's starts empty. It stays trivially destructible so that a use costs no
// guarded call (a thread_local with a destructor registers it at the first use of every thread).
static_assert(std::is_trivially_destructible_v<Setgetgtype>);
constinit inline thread_local Setgetgtype setgetgtype{};

}  // namespace kinrad
