#pragma once
// The clusters of proposals scored on other threads while the search goes on: per slot of the
// team's ring, the clusters of one proposal as the search built them (copies of its cluster
// state), the assigned parents they were built with, the bound of the first, the precision in
// force, and what the scoring found. Not design state; reset_all_modules ends the team and
// empties the slots. Included only by its users.
#include <memory>
#include <vector>

#include "core/farray.hpp"
#include "core/jobs_ahead.hpp"
#include "core/kinds.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/engine_precision.hpp"

namespace kinrad {

struct AheadCluster {
  ClusterState cluster{};
  int4 checkflag = 0;
  int4 skipcheck = 0;
  int4 famsize = 0;
};

struct AheadJob {
  // The proposal's clusters in the order the search scores them (count in use; the entries grow
  // with the largest proposal and keep their tables).
  std::vector<std::unique_ptr<AheadCluster>> clusters{};
  int4 count = 0;
  FArray<int4, 2> parents{};    // the assigned parents the clusters' window looked into
  real8 bound = 0.0;            // the first cluster's bound; each value lowers it for the next
  EnginePrecision start{};      // the thresholds in force when the job was handed in
  EnginePrecision precision{};  // ... and as the scoring left them
  // Every cluster's value lay above its bound, or the scoring needed what only the search's
  // thread may do: the search goes back to the proposal and scores it itself.
  bool passed = false;
  // The sample has dominant loci: the analysis's engine state was given their per-family cache
  // at set-up, which a team thread's own state gets before it scores.
  bool dominant = false;
};

struct ScoringAhead {
  JobsAhead team{};
  std::vector<AheadJob> jobs{};  // (slots of the team)
};

inline ScoringAhead scoring_ahead{};

}  // namespace kinrad
