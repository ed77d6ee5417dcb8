#pragma once
// Values of the likelihood engine kept for reuse, bit for bit: the core of full-sib tables
// (keyed by the family's offspring classes at the locus and everything else the table reads)
// and the values of clusters of the current configuration (keyed by the cluster's complete
// family structure and assignments). Not design state: reset_all_modules resets it with the
// modules. Included only by its users.
//
// What the stores depend on beyond their keys is invalidated by note_model_change(), which every
// writer of allele frequencies, error rates, the inbreeding coefficient, the precision and the
// tables built from them calls. A change of the current configuration invalidates nothing: a
// cluster's key holds its whole structure and the candidates assigned to its members, so a
// kept value stays the value of that key whatever else the configuration holds.
#include <cstdint>
#include <vector>

#include "core/kinds.hpp"
#include "core/modules/work_growth.hpp"
#include "core/reuse_store.hpp"

namespace kinrad {

struct LikelihoodReuse {
  // Sizes of the two stores (64-bit words of arena, slots). A capacity of 0 turns a store off;
  // tests do so to compare analyses with and without reuse. The full-sib store is read a few
  // hundred times per scored proposal: an arena of 8 MiB runs faster than one of 16 (measured:
  // the hit rate hardly differs, and the smaller one stays nearer the core), one of 4 no faster.
  int8 fs_words = int8{1} << 20;  // 8 MiB of full-sib table cores
  int4 fs_slots = 1 << 15;
  // Small clusters (the few families round a proposed offspring) recur long after they were
  // first scored, across many changes of the configuration, and a kept value is valid whatever
  // configuration it meets: the cluster store is worth its room. Measured against 4 MiB with
  // 8192 slots over whole analyses of 235-300 offspring: 32 MiB took 4-7 % less processor time,
  // 64 MiB with 524288 slots 6-12 %, 128 MiB 8-11 %.
  int8 cluster_words = int8{1} << 23;  // 64 MiB of cluster values
  int4 cluster_slots = 1 << 19;        // 16 MiB of slots
  // Every check_every-th reuse is recomputed afresh and compared bit for bit; a mismatch is the
  // error stop. 0: no check. Debug builds check a sample by default.
#ifdef NDEBUG
  int4 check_every = 0;
#else
  int4 check_every = 16;
#endif
  int8 check_count = 0;  // reuses seen by the check's sampling
  bool configured = false;
  // The key in hand, and the entry a sampled check compares with the fresh value (nullptr none).
  std::vector<uint64_t> key{};   // of the full-sib table in hand
  std::vector<uint64_t> ckey{};  // of the cluster in hand
  uint64_t hash = 0;
  int4 keylen = 0;
  std::vector<uint64_t> fresh{};
  const uint64_t* pending = nullptr;
  int4 pendinglen = 0;
  // The running sums of the family likelihood being recorded for the cluster store: the prior
  // term, then the sum after each locus in the order summed. trace_on: recording;
  // trace_sum: the call reached the locus sum (else its value is final whatever the bound).
  std::vector<real8> trace{};
  bool trace_on = false;
  bool trace_sum = false;
  ReuseStore fs{};
  ReuseStore cluster{};
};

constinit inline LikelihoodReuse likelihood_reuse{};

// Configures the stores on first use (their sizes as set in likelihood_reuse).
inline void likelihood_reuse_ready() {
  LikelihoodReuse& r = likelihood_reuse;
  if (r.configured) return;
  r.fs.configure(r.fs_words, r.fs_slots);
  r.cluster.configure(r.cluster_words, r.cluster_slots);
  r.configured = true;
  // The stores' storage is taken once, like a work array's growth.
  ++work_growth.count;
}

// Allele frequencies, error rates, the inbreeding coefficient or a table built from them
// changed: nothing kept is valid any more.
inline void note_model_change() {
  likelihood_reuse.fs.clear();
  likelihood_reuse.cluster.clear();
}

// Whether this reuse is one the check recomputes.
inline bool reuse_checked_now() {
  LikelihoodReuse& r = likelihood_reuse;
  if (r.check_every <= 0) return false;
  return ++r.check_count % r.check_every == 0;
}

}  // namespace kinrad
