#pragma once
// Event counts of the likelihood engine and the search's scoring, read by the benchmarks: how
// many family likelihoods a proposal costs, how many full-sib tables they build, and how often a
// remembered value spares a computation. Plain 64-bit counters incremented where the event
// happens (an add each, nothing else); the program never reads them. reset_all_modules clears
// them with the modules. Every event is raised through thread_likelihood_counters, never in the
// global record directly: the threads of the pool raise their own counts, which the thread that
// handed out the loop adds to its own when the loop ends. Included only by its users.
#include "core/kinds.hpp"

namespace kinrad {

struct LikelihoodCounters {
  int8 familylikelihood_calls = 0;  // calls of familylikelihood
  int8 fs_families_scored = 0;      // full-sib family x locus tables asked for (typed families)
  int8 fs_cache_lookups = 0;        // full-sib tables looked up among remembered ones
  int8 fs_cache_hits = 0;           // ... and found there
  int8 cluster_cache_lookups = 0;   // cluster values looked up among remembered ones
  int8 cluster_cache_hits = 0;      // ... and found there
  int8 proposals_scored = 0;        // proposals that reached the scoring of the search

  // Adds `o`'s counts to these.
  void add(const LikelihoodCounters& o) {
    familylikelihood_calls += o.familylikelihood_calls;
    fs_families_scored += o.fs_families_scored;
    fs_cache_lookups += o.fs_cache_lookups;
    fs_cache_hits += o.fs_cache_hits;
    cluster_cache_lookups += o.cluster_cache_lookups;
    cluster_cache_hits += o.cluster_cache_hits;
    proposals_scored += o.proposals_scored;
  }
  bool any() const {
    return (familylikelihood_calls | fs_families_scored | fs_cache_lookups | fs_cache_hits |
            cluster_cache_lookups | cluster_cache_hits | proposals_scored) != 0;
  }
};

constinit inline LikelihoodCounters likelihood_counters{};

// The counters this thread raises its events in: those above on the thread that runs the
// analysis; on a worker of the pool, the worker's own, which the pool adds to those of the thread
// that handed out the loop when the loop ends; while a member evaluates a locus of a family, that
// locus's own counts, which the thread that asked for the loci adds to its own afterwards.
constinit inline thread_local LikelihoodCounters* thread_likelihood_counters = &likelihood_counters;

}  // namespace kinrad
