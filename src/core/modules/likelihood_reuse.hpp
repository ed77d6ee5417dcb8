#pragma once
// Values of the likelihood engine kept for reuse, bit for bit: the core of full-sib tables
// (keyed by the family's offspring classes at the locus and everything else the table reads)
// and the values of clusters of the current configuration (keyed by the cluster's complete
// family structure and assignments, the call's arguments, the precision and the inbreeding
// coefficient). Not design state: reset_all_modules resets it with the modules. Included only by
// its users.
//
// What the values rest on beyond their keys (allele frequencies, error rates and the tables
// built from them) is owned by core/engine_inputs.hpp: every kept value records the model
// version it was computed under, and a value of another version is never found. The precision
// is in the cluster key and is not read by the table cores, so a change of it (by the caller,
// or by the engine within a locus) invalidates nothing. Nor does a change of the current
// configuration: a cluster's key holds its whole structure and the candidates assigned to its
// members, so a kept value stays the value of that key whatever else the configuration holds.
//
// The stores are shared by the engine's threads (locked, bounded in total); what one thread
// has in hand (keys, a found payload, a cluster's running sums) lives in its work state,
// likelihood_work.reuse.
#include <cstdint>

#include "core/engine_inputs.hpp"
#include "core/kinds.hpp"
#include "core/modules/work_growth.hpp"
#include "core/reuse_store.hpp"

namespace kinrad {

struct LikelihoodReuse {
  // Bounds of the two stores (64-bit words of arena, slots); memory is taken as entries are
  // written, up to them. A capacity of 0 turns a store off; tests do so to compare analyses
  // with and without reuse. The full-sib store is read a few hundred times per scored proposal:
  // an arena of 8 MiB runs faster than one of 16 (measured: the hit rate hardly differs, and the
  // smaller one stays nearer the core), one of 4 no faster.
  int8 fs_words = int8{1} << 20;  // 8 MiB of full-sib table cores
  int4 fs_slots = 1 << 15;
  // Small clusters (the few families round a proposed offspring) recur long after they were
  // first scored, across many changes of the configuration, and a kept value is valid whatever
  // configuration it meets: the cluster store is worth its room. Measured against 4 MiB with
  // 8192 slots over whole analyses of 235-300 offspring: 32 MiB took 4-7 % less processor time,
  // 64 MiB with 524288 slots 6-12 %, 128 MiB 8-11 %.
  int8 cluster_words = int8{1} << 23;  // 64 MiB of cluster values
  int4 cluster_slots = 1 << 19;        // 16 MiB of slots
  // Shards of each store (each behind its own lock): more let threads that look up values at
  // once wait less for each other, at the cost of a little more memory for small samples. The
  // loci of a family on 8 threads look up full-sib cores at once: behind one lock a whole
  // analysis (120 offspring x 20 loci, method 1) took 233 s at 8 threads, 212 s behind 16; one
  // thread ran as fast behind 16 as behind one. Cluster values are looked up by the thread that
  // scores the cluster alone, so that store keeps one shard: each shard grows its own tables,
  // and sixteen of them kept growing into the warm part of a run.
  int4 fs_shards = 16;
  int4 cluster_shards = 1;
  // Every check_every-th reuse (per thread) is recomputed afresh and compared bit for bit, and
  // the model inputs with those of the version in force; a mismatch is the error stop. 0: no
  // check. Debug builds check a sample by default.
#ifdef NDEBUG
  int4 check_every = 0;
#else
  int4 check_every = 16;
#endif
  bool configured = false;
  SharedReuseStore fs{};
  SharedReuseStore cluster{};
};

inline LikelihoodReuse likelihood_reuse{};

// Configures the stores on first use (their bounds as set in likelihood_reuse). Called by the
// thread that runs the analysis before the engine's threads use them.
inline void likelihood_reuse_ready() {
  LikelihoodReuse& r = likelihood_reuse;
  if (r.configured) return;
  r.fs.configure(r.fs_words, r.fs_slots, r.fs_shards);
  r.cluster.configure(r.cluster_words, r.cluster_slots, r.cluster_shards);
  r.configured = true;
  ++work_growth.count;
}

// Whether this reuse is one the check recomputes (count: the thread's count of reuses seen).
inline bool reuse_checked_now(int8& count) {
  const int4 every = likelihood_reuse.check_every;
  if (every <= 0) return false;
  return ++count % every == 0;
}

}  // namespace kinrad
