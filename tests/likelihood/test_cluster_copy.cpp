// The copy of a cluster's state that a thread of the scoring team scores: its parent-pair tables
// cover the parents in use only, however large the search's tables have grown, and the copy
// scores to the original's value bit for bit; a warm copy allocates nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/work_growth.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/oracle.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

class ClusterCopy : public testing_support::ModuleReset {
 protected:
  testing_support::TempWorkDir dir{"cluster_copy"};
  void TearDown() override {
    thread_cluster = &cluster_state;
    testing_support::ModuleReset::TearDown();
  }
};

real8 score(ClusterState& cs) {
  thread_cluster = &cs;
  real8 logl = 0.0;
  familylikelihood(logl, -1e300, 1, 0, 0);
  thread_cluster = &cluster_state;
  return logl;
}

// `from`'s pair tables re-made at (n1 + extra1, n2 + extra2), the block of the parents in use
// kept and every cell outside it set to `junk` (a reader that strayed outside would meet
// families that do not exist).
template <class T>
void widen(FArray<T, 2>& a, int4 n1, int4 n2, int4 extra1, int4 extra2, T junk) {
  FArray<T, 2> w(Dim(n1 + extra1), Dim(n2 + extra2));
  w.fill(junk);
  for (int4 j = 1; j <= n2; ++j)
    for (int4 i = 1; i <= n1; ++i) w(i, j) = a(i, j);
  a = std::move(w);
}

TEST_F(ClusterCopy, PairTablesCoverTheParentsInUseAndScoreAsTheOriginal) {
  oracle::Options o;
  o.markers = oracle::Markers::multi_error;
  o.loci = 3;
  o.pairs = {{1, 1}, {1, 2}, {2, 2}, {3, 2}};
  ASSERT_TRUE(oracle::build(oracle::random_cluster(31, o)).ok);
  ClusterState& from = cluster_state;
  const real8 alone = score(from);
  const int4 n1 = from.nparent(1);
  const int4 n2 = from.nparent(2);
  widen<int2>(from.nchild, n1, n2, 40, 25, 3);
  widen<int4>(from.familystructure_index, n1, n2, 40, 25, 1);
  const real8 wide = score(from);
  EXPECT_TRUE(std::memcmp(&wide, &alone, sizeof wide) == 0) << "the search's wide tables";

  ClusterState copy;
  copy_cluster_state(from, copy, from.inferparentprt);
  EXPECT_EQ(copy.nchild.size(1), n1);
  EXPECT_EQ(copy.nchild.size(2), n2);
  EXPECT_EQ(copy.familystructure_index.size(1), n1);
  EXPECT_EQ(copy.familystructure_index.size(2), n2);
  EXPECT_LE(copy.familymember.size(), from.familymember_count);
  const real8 copied = score(copy);
  EXPECT_TRUE(std::memcmp(&copied, &alone, sizeof copied) == 0) << copied << " vs " << alone;

  // Again into the warm copy: nothing re-made, the same value.
  const int8 grown = work_growth.count;
  copy_cluster_state(from, copy, from.inferparentprt);
  EXPECT_EQ(work_growth.count, grown);
  const real8 again = score(copy);
  EXPECT_TRUE(std::memcmp(&again, &alone, sizeof again) == 0);
}

}  // namespace
}  // namespace kinrad
