// The clusters of a proposal handed to the scoring team: built here, copied into a slot of the
// team's ring with the assigned parents they were built with, and scored there one after
// another against the falling bound, as the search would score them itself. What the team finds
// is read back in the order the proposals were handed in (speculation.cpp).
#include "core/modules/scoring_ahead.hpp"

#include <algorithm>
#include <cassert>
#include <memory>

#include "core/jobs_ahead.hpp"
#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/engine_precision.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/work_growth.hpp"
#include "likelihood/likelihood.hpp"
#include "search/search_internal.hpp"
#include "search/speculation_internal.hpp"

namespace kinrad {

namespace {

bool same_thresholds(const EnginePrecision& a, const EnginePrecision& b) {
  return a.level == b.level && a.prec1 == b.prec1 && a.prec2 == b.prec2 && a.prec3 == b.prec3;
}

// The job of a slot, on a thread of the team (or on the search's thread when it takes back a job
// not begun): the thread's own cluster state and thresholds aimed at the slot's while it scores.
void score_ahead(void*, int4 slot) {
  AheadJob& job = scoring_ahead.jobs[static_cast<std::size_t>(slot)];
  struct Aim {
    ClusterState* cluster = thread_cluster;
    EnginePrecision* precision = thread_precision;
    ~Aim() {
      thread_cluster = cluster;
      thread_precision = precision;
    }
  } aim;
  job.precision = job.start;
  thread_precision = &job.precision;
  Likelihoodvar& lv = *thread_likelihoodvar;
  if (job.dominant && !lv.domfsibsave.allocated()) {
    lv.domfsibsave.allocate(Dim(1));
    lv.domconstlogl.allocate(Dim(1));
  }
  real8 bound = job.bound;
  bool passed = true;
  try {
    for (int4 k = 0; k < job.count && passed; ++k) {
      AheadCluster& c = *job.clusters[static_cast<std::size_t>(k)];
      thread_cluster = &c.cluster;
      real8 logl = 0.0;
      familylikelihood_reused(logl, bound, c.checkflag, c.skipcheck, c.famsize);
      if (bound >= logl)
        passed = false;
      else
        bound -= logl;
    }
  } catch (const SharedGrowthNeeded&) {
    // The search scores the proposal itself, growing the tables where one thread would.
    passed = true;
  }
  job.passed = passed;
}

}  // namespace

void start_scoring_team(int4 slots) {
  ScoringAhead& sa = scoring_ahead;
  if (sa.jobs.size() < static_cast<std::size_t>(slots))
    sa.jobs.resize(static_cast<std::size_t>(slots));
  sa.team.start(std::max(variables.numworkthreads - 1, 0), slots, nullptr, &score_ahead);
}

AheadJob* open_ahead_job(RunState& rs, real8 bound) {
  if (!rs.spec.hiding) return nullptr;
  ScoringAhead& sa = scoring_ahead;
  assert(!sa.team.full());
  AheadJob& job = sa.jobs[static_cast<std::size_t>(sa.team.next_slot())];
  job.count = 0;
  job.bound = bound;
  job.start = precision_in_force();
  job.dominant = likelihoodvar.domfsibsave.allocated();
  job.passed = false;
  return &job;
}

void add_ahead_cluster(AheadJob& job, int4 checkflag, int4 skipcheck, int4 famsize) {
  const ClusterState& cs = *thread_cluster;
  // The window of the assigned parents looks into a table the search changes with every
  // proposal: the job keeps its own copy, taken with the first cluster (every cluster of a
  // proposal is built through the same window).
  if (job.count == 0 && cs.inferparentprt.associated()) {
    const FView<int4, 2>& w = cs.inferparentprt;
    if (!job.parents.allocated() || job.parents.lbound(1) != w.lbound(1) ||
        job.parents.ubound(1) != w.ubound(1) || job.parents.lbound(2) != w.lbound(2) ||
        job.parents.ubound(2) != w.ubound(2)) {
      job.parents.allocate(Dim(w.lbound(1), w.ubound(1)), Dim(w.lbound(2), w.ubound(2)));
      ++work_growth.count;
    }
    std::copy_n(w.data(), w.size(), job.parents.data());
  }
  const auto k = static_cast<std::size_t>(job.count++);
  if (job.clusters.size() <= k) {
    job.clusters.push_back(std::make_unique<AheadCluster>());
    ++work_growth.count;
  }
  AheadCluster& c = *job.clusters[k];
  copy_cluster_state(cs, c.cluster,
                     job.parents.allocated() ? job.parents.view() : FView<int4, 2>{});
  c.checkflag = checkflag;
  c.skipcheck = skipcheck;
  c.famsize = famsize;
}

int4 hand_in_ahead_job() {
  ScoringAhead& sa = scoring_ahead;
  const int4 slot = sa.team.next_slot();
  sa.team.hand_in();
  return slot;
}

bool oldest_ahead_job_ended() {
  return scoring_ahead.team.oldest_ended();
}

bool take_back_ahead_job(int4 slot) {
  ScoringAhead& sa = scoring_ahead;
  assert(sa.team.oldest_slot() == slot);
  sa.team.take_back();
  const AheadJob& job = sa.jobs[static_cast<std::size_t>(slot)];
  // Thresholds the scoring changed are those the search would have gone on with: the search goes
  // back to the proposal and scores it itself, as it does for one that passed.
  return job.passed || !same_thresholds(job.precision, job.start);
}

void drop_ahead_jobs() {
  scoring_ahead.team.drop_all();
}

}  // namespace kinrad
