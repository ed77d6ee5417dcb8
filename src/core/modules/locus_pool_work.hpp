#pragma once
// Scratch of the family likelihood's locus sum on the work pool: the engine state the calling
// thread takes loci in while the pool's workers take others, and what each locus of a window
// leaves for the calling thread to add in locus order. Not design state; reset_all_modules
// resets it. Included only by its users.
#include <cstdint>
#include <exception>
#include <vector>

#include "core/kinds.hpp"
#include "core/modules/engine_precision.hpp"
#include "core/modules/engine_thread_state.hpp"
#include "core/modules/likelihood_counters.hpp"

namespace kinrad {

struct LocusPoolWork {
  // The calling thread's engine state while it takes loci of a window: its own instances stay
  // as the family's set-up left them, the copy every member takes the set-up from.
  EngineThreadState caller{};
  // Per locus of the window (grown to the window's size once): its term, the thresholds it left,
  // its event counts, and its failure (an error stop raised only if the sum reaches the locus).
  std::vector<real8> term{};
  std::vector<EnginePrecision> precision{};
  std::vector<LikelihoodCounters> counts{};
  std::vector<std::exception_ptr> failure{};
  std::vector<float> busy{};  // the microseconds its evaluation took, negative when skipped
  // The microseconds the loci of the last pooled sum would take on one thread, without what
  // waking and waiting for the pool costs: their number times the mean time of those evaluated.
  real8 busy_total = 0.0;
  // The sum of the window as far as its pieces have ended in locus order, added by whichever
  // thread ends a piece (one at a time, the one that sets `adding`), so that once it falls below
  // the bound the loci after the stop are not begun. Per slot, the number of the window whose
  // piece there has ended; `need` is the last slot the sum may reach (the window's last, or the
  // stop); `added` slots are in `sum`. The flags are read and written as atomics (atomic_ref).
  std::vector<uint64_t> ended{};
  uint64_t window = 0;
  int4 need = 0;
  int4 adding = 0;
  int4 added = 0;
  real8 sum = 0.0;
  // Per member of the pool: the number of the family set-up its instances hold a copy of.
  std::vector<uint64_t> member_family{};
  // The two-allele loci the pool takes, in the order of the sum (room for all of them).
  std::vector<int4> loci{};
  uint64_t family = 0;  // number of the family set-up in hand (counts every pooled sum)
  // Per number of offspring of a family (the last entry for all larger): the time one of its
  // loci last took, in microseconds, 0 before any; whether a family's loci go to the pool from
  // the first is read from it.
  std::vector<float> locus_time{};
};

inline LocusPoolWork locus_pool_work{};

}  // namespace kinrad
