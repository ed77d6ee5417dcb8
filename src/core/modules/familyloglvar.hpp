#pragma once
// The module `familyloglvar`.
#include "core/farray.hpp"
#include "core/fixed_string.hpp"
#include "core/kinds.hpp"
#include "core/record_types.hpp"

namespace kinrad {

// Per-locus work arrays of the family log likelihood.
struct Familyloglvar {
  // Sized by setfamilyloglvar for each family; contents belong to the per-locus routines.
  FArray<int4, 2> hsibflag{};  // (maxnumparent, 2)
  FArray<int4, 1> ldx{};       // (0:maxnumgenotype)
  FArray<int4, 1> lg{};        // (numfsibship)
  FArray<int2, 2> kg{};        // (3, numfsibship): two-allele genotype counts per family
  FArray<int2, 1> mdx{};       // (maxnumgenotype + 1)
  FArray<real8, 1> q{};        // (maxobsnumallele)

  // Sibship-size prior term of the family likelihood, set on first use and kept for the run:
  // the shape b (negative: not yet set) and the constant c derived from it.
  real8 priorshapeb = -1.0;
  real8 priorconstc = 0.0;
};

// The instance of the thread that runs the analysis, which every phase but the engine's loops
// on the work pool sees.
constinit inline Familyloglvar familyloglvar{};

// The instance of this thread: the engine reaches its work state only through this pointer so
// that the pool's workers, each given its own (see EngineThreadState), can evaluate loci of one
// family at once. A plain pointer rather than a thread_local instance: an object with a
// destructor costs a guarded call at every use, which the engine's inner routines cannot afford.
constinit inline thread_local Familyloglvar* thread_familyloglvar = &familyloglvar;

}  // namespace kinrad
