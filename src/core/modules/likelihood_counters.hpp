#pragma once
// Event counts of the likelihood engine and the search's scoring, read by the benchmarks: how
// many family likelihoods a proposal costs, how many full-sib tables they build, and how often a
// remembered value spares a computation. Plain 64-bit counters incremented where the event
// happens (an add each, nothing else); the program never reads them. reset_all_modules clears
// them with the modules. Included only by its users.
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
};

constinit inline LikelihoodCounters likelihood_counters{};

// The counters this thread raises the events of one locus in: those above, or, while a member
// of the pool evaluates a locus of a family, that locus's own counts, which the thread that
// asked for the loci adds to those above afterwards.
constinit inline thread_local LikelihoodCounters* thread_likelihood_counters = &likelihood_counters;

}  // namespace kinrad
