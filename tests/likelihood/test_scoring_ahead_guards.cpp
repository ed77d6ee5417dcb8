// What a job of the scoring team may not touch: state the search's thread shares with the jobs
// running at the same time. The jobs run here on the test's own thread (inside_job_ahead set as
// a team thread has it, or a team of no threads, whose jobs the caller runs when it takes them
// back), so that what a job would have done to the shared state shows without a race.
// - The shared scale tables (scale2, power2) grow on the search's thread alone: a job that needs
//   them larger gives up with SharedGrowthNeeded, leaves their extent as it was, and its verdict
//   sends the search back to the proposal.
// - The memo of single inbred offspring (inbindivlogl) is neither read nor written by a job: its
//   value is the one the search's thread computes for the memo.
#include <gtest/gtest.h>

#include <cstring>

#include "core/jobs_ahead.hpp"
#include "core/modules.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/scoring_ahead.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/oracle.hpp"
#include "search/search_internal.hpp"
#include "search/speculation_internal.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

class ScoringAheadGuards : public testing_support::ModuleReset {
 protected:
  testing_support::TempWorkDir dir{"scoring_ahead_guards"};
  void TearDown() override {
    inside_job_ahead = false;
    drop_ahead_jobs();
    testing_support::ModuleReset::TearDown();
  }
};

bool same_bits(real8 a, real8 b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A two-family cluster (one shared father) of families of up to six at three loci (the scale
// tables serve two-allele loci).
oracle::Cluster cluster(oracle::Options o = {}) {
  o.markers = oracle::Markers::snp_error;
  o.loci = 3;
  if (o.pairs.empty()) o.pairs = {{1, 1}, {1, 2}};
  return oracle::random_cluster(84, o);
}

// The scale tables shrunk below what the framed cluster needs (kept zero-based, as grown).
void shrink_scale_tables() {
  variables.scale2.allocate(Dim(0, 1));
  variables.power2.allocate(Dim(0, 1));
}

struct Extents {
  index_t scale2 = -1;
  index_t power2 = -1;
  bool operator==(const Extents&) const = default;
};

Extents extents() {
  const Variables& v = variables;
  return {v.scale2.allocated() ? v.scale2.ubound(1) : -1,
          v.power2.allocated() ? v.power2.ubound(1) : -1};
}

TEST_F(ScoringAheadGuards, JobThatNeedsLargerScaleTablesGivesUpAndLeavesThem) {
  ASSERT_TRUE(oracle::build(cluster()).ok);
  shrink_scale_tables();
  const Extents before = extents();
  inside_job_ahead = true;
  real8 logl = 0.0;
  EXPECT_THROW(familylikelihood(logl, -1e300, 1, 0, 0), SharedGrowthNeeded);
  inside_job_ahead = false;
  EXPECT_TRUE(extents() == before)
      << "scale2 to " << extents().scale2 << ", power2 to " << extents().power2;
  // On the search's thread the same call grows them.
  familylikelihood(logl, -1e300, 1, 0, 0);
  EXPECT_GT(extents().scale2, before.scale2);
}

// The verdict of a job, handed in and taken back through a team of no threads (the job runs on
// the caller as it is taken back): whether the search goes back to the proposal. The bound 0
// lies above every log likelihood, so a job scored to the end fails it.
bool verdict(bool& passed) {
  RunState rs;
  rs.spec.hiding = true;
  AheadJob* job = open_ahead_job(rs, 0.0);
  if (job == nullptr) return false;
  add_ahead_cluster(*job, 1, 0, 0);
  const int4 slot = hand_in_ahead_job();
  const bool back = take_back_ahead_job(slot);
  passed = scoring_ahead.jobs[static_cast<std::size_t>(slot)].passed;
  return back;
}

TEST_F(ScoringAheadGuards, JobThatNeedsLargerScaleTablesSendsTheSearchBack) {
  ASSERT_TRUE(oracle::build(cluster()).ok);
  variables.numworkthreads = 1;
  start_scoring_team(1);
  ASSERT_EQ(scoring_ahead.team.workers(), 0);
  bool passed = true;
  verdict(passed);
  EXPECT_FALSE(passed) << "scored to the end, the cluster fails the bound";

  // Scored afresh (not the value the first job kept), with tables too small for the cluster.
  likelihood_reuse.cluster.clear();
  shrink_scale_tables();
  const Extents before = extents();
  passed = false;
  EXPECT_TRUE(verdict(passed));
  EXPECT_TRUE(passed);
  EXPECT_TRUE(extents() == before);
}

// One offspring alone, inbreeding allowed: its value comes from the memo of single inbred
// offspring, which the search's thread fills.
TEST_F(ScoringAheadGuards, JobNeitherReadsNorWritesTheInbredOffspringMemo) {
  oracle::Options o;
  o.pairs = {{1, 1}};
  o.max_family = 1;
  oracle::Cluster c = cluster(o);
  c.allowinbreeding = true;
  c.inbreeding = 0.05;
  ASSERT_TRUE(oracle::build(c).ok);
  ASSERT_EQ(c.families.size(), 1u);
  ASSERT_EQ(c.families[0].members.size(), 1u);
  const int4 i = c.families[0].members[0];
  Variables& v = variables;
  v.inbindivlogl.allocate(Dim(v.smplsize));
  v.inbindivlogl.fill(1.0);  // nothing kept
  const auto score = [] {
    real8 logl = 0.0;
    familylikelihood(logl, -1e300, 1, 0, 1);
    return logl;
  };

  inside_job_ahead = true;
  const real8 job = score();
  inside_job_ahead = false;
  EXPECT_TRUE(same_bits(v.inbindivlogl(i), 1.0)) << "the job kept " << v.inbindivlogl(i);

  // The search's thread computes the same value and keeps it.
  EXPECT_TRUE(same_bits(score(), job));
  const real8 kept = v.inbindivlogl(i);
  EXPECT_FALSE(same_bits(kept, 1.0)) << "the memo is in use";
  EXPECT_TRUE(same_bits(score(), job));

  // A memo the search's thread holds for another state of the model is not the job's.
  v.inbindivlogl(i) = kept - 7.0;
  inside_job_ahead = true;
  EXPECT_TRUE(same_bits(score(), job));
  inside_job_ahead = false;
  EXPECT_TRUE(same_bits(v.inbindivlogl(i), kept - 7.0));
}

}  // namespace
}  // namespace kinrad
