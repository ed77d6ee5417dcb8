// An error stop raised on the locus pool's members: with every kept full-sib table rechecked and
// a model input written past its setter, the pooled loci of a family stop the program on the
// members that find their tables. The stop reaches the caller with the recheck's own message in
// the error lines, at 3 threads as at one (the message is the recheck's text, written out by
// hand).
#include <gtest/gtest.h>

#include <string>

#include "core/modules.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/likelihood_seams.hpp"
#include "core/modules/locus_pool_work.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "likelihood/oracle.hpp"
#include "support/expect_stop.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

class LocusPoolStop : public testing_support::ModuleReset {
 protected:
  void TearDown() override {
    variables.numworkthreads = 1;
    ModuleReset::TearDown();
  }
  testing_support::TempWorkDir dir{"locus_pool_stop"};
};

TEST_F(LocusPoolStop, ARecheckThatFailsOnAMemberGivesTheCallerItsMessage) {
  for (const int4 threads : {1, 3}) {
    SCOPED_TRACE(threads);
    oracle::Options o;
    o.shape = oracle::Shape::two_cycles;
    o.markers = oracle::Markers::multi_error;
    o.loci = 6;
    o.sampled_parents = 1;
    ASSERT_TRUE(oracle::build(oracle::random_cluster(8900, o)).ok);
    // Every family pooled from its first locus on; every kept value rechecked.
    likelihood_seams.locuspoolalways = 2;
    likelihood_reuse.check_every = 1;
    variables.numworkthreads = threads;
    real8 logl = 0.0;
    familylikelihood_reused(logl, -1e300, 1, 0, 0);  // keeps the loci's full-sib tables
    ASSERT_GT(logl, -1e300);
    // The cluster's own value is not found again: the loci are summed afresh and find their
    // tables, each rechecked where it is found.
    likelihood_reuse.cluster.clear();
    const uint64_t pooled = locus_pool_work.family;
    variables.othererrorrate(2) = 0.03125;
    testing_support::expect_stop([&] { familylikelihood_reused(logl, -1e300, 1, 0, 0); },
                                 "FsProbCompute2");
    if (threads > 1) {
      EXPECT_GT(locus_pool_work.family, pooled);
    }
    EXPECT_EQ(std::string(variables.errmsg(1).trimmed()),
              "The likelihood model changed without a new model version");
    for (index_t k = 2; k <= 5; ++k) EXPECT_TRUE(variables.errmsg(k).blank()) << k;
    reset_all_modules();
  }
}

}  // namespace
}  // namespace kinrad
