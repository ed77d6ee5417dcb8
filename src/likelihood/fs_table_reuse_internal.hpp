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
  // The live pairs of a diploid family (those above the cut-off below the best pair), in pair
  // order: each as its pair number, low 32 bits, and its two genotypes (16 bits each, the lower
  // first), with its probability's bits beside it; top is the highest genotype of a live pair.
  // Listed by the table routine for a fresh core of tables written from the live pairs alone
  // (none for other cores); a found core's point into the thread's copy of it
  // (likelihood_work.reuse.found), valid until the thread's next lookup.
  int4 nlive = 0;
  int4 top = 0;
  const uint64_t* livepair = nullptr;
  const uint64_t* liveprob = nullptr;
  // Kept for tables written from the live pairs alone: the retained pairs, sums and
  // probabilities are neither kept nor read back.
  bool liveonly = false;
};

inline uint64_t live_pair_word(int4 p, int4 a, int4 b) {
  return static_cast<uint32_t>(p) | (static_cast<uint64_t>(static_cast<uint16_t>(a)) << 32) |
         (static_cast<uint64_t>(static_cast<uint16_t>(b)) << 48);
}
inline int4 live_pair_a(uint64_t u) {
  return static_cast<int4>((u >> 32) & 0xffffu);
}
inline int4 live_pair_b(uint64_t u) {
  return static_cast<int4>(u >> 48);
}

// Looks up the core of the family whose classes lie in likelihood_work.fs_error (cslot, ctype,
// cweight; choice: each class's mask, 0 none); true when found, with core filled and the
// classes' constants added to loglikehoodconst as a fresh computation adds them. With
// liveonly the core is one kept with liveonly (the caller reads the live pairs alone), and the
// retained pairs, sums and probabilities are not filled. A sampled check answers false instead and
// fs_core_keep then compares the fresh core with the kept one.
bool fs_core_find(const Fs2Call& call, int4 hd, bool multi, const int4* choice, bool liveonly,
                  FsCore& core);

// Keeps a freshly computed core under the key of the last fs_core_find (or checks it).
void fs_core_keep(const FsCore& core);

}  // namespace kinrad
