#pragma once
// Reuse of the core of full-sib tables at codominant loci with typing errors: the retained
// parent pairs, their summed category values and the best of them, which depend on nothing but
// the family's offspring classes (their genotypes in the family's allele numbering and their
// scaled counts), the locus's observation block and the mask each class contributes. The
// family's members, its cluster and its parents do not enter, so one family met in many
// clusters, or two families showing the same classes, share one entry.
#include <cstdint>

#include "core/kinds.hpp"
#include "likelihood/fs_prob_error_internal.hpp"

namespace kinrad {

// The core of one family's table, in the error routine's scratch.
struct FsCore {
  int4 e = 0;        // parent pairs
  int4 n = 0;        // retained pairs
  bool all = false;  // every pair retained (keep unused)
  real8 best = 0.0;  // largest sum of a retained pair
  int4* keep = nullptr;
  real8* sum = nullptr;
  real8* prob = nullptr;  // each retained pair's probability (when the best is a value)
};

// Looks up the core of the family whose classes lie in likelihood_work.fs_error (cslot, ctype,
// cweight; choice: each class's mask, 0 none); true when found, with core filled and the
// classes' constants added to loglikehoodconst as a fresh computation adds them. A sampled check
// answers false instead and fs_core_keep then compares the fresh core with the kept one.
bool fs_core_find(const Fs2Call& call, int4 hd, bool multi, const int4* choice, FsCore& core);

// Keeps a freshly computed core under the key of the last fs_core_find (or checks it).
void fs_core_keep(const FsCore& core);

}  // namespace kinrad
