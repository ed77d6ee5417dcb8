// The options record the checkpoints end with: the options in force as "name=value" fields, the
// record found again in a checkpoint file, the changes named for the user, and which changes
// reach the pairwise step. Expected texts are written out by hand from the values set (the
// prior's values as "(ES24.16)" gives them: 5.0 is 5.0000000000000000E+00).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "configuration/configuration.hpp"
#include "core/modules/variables.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad::test {
namespace {

using testing_support::ModuleReset;
using testing_support::TempWorkDir;

// Each test starts from these values. Every value differs from the one the change table sets, so
// each change shows up as exactly one named difference.
class CheckpointOptions : public ModuleReset {
 protected:
  void SetUp() override {
    ModuleReset::SetUp();
    auto& v = variables;
    v.i_seed = 1234;
    v.updateallelefre = 1;
    v.allowclone = 0;
    v.fsscaleq = 1;
    v.priortype = 0;
    v.numrun = 3;
    v.lengthrun = 2;
    v.fulllikelihoodmethodq = 1;
    v.quicksearchq = 1;  // method 2: the pairwise score guides the full likelihood
    v.likelihoodprecision = 3;
    v.iarchive = 1;
    v.simuq = 0;
  }
};

TEST_F(CheckpointOptions, TheRecordListsTheOptionsInForce) {
  EXPECT_EQ(search_options_record(),
            "Options seed=1234 update=1 clones=0 scaling=1 prior=0 runs=3 length=2 method=2 "
            "precision=3 archive=1 simulation=0");
  // With priortype 2 the prior field carries both prior values after slashes, in the E+00 form.
  // Setting quicksearchq to 0 turns method 2 into method 1.
  variables.priortype = 2;
  variables.ewenmeannumprnt(1) = 5.0;
  variables.ewenmeannumprnt(2) = 2.5;
  variables.quicksearchq = 0;
  EXPECT_EQ(search_options_record(),
            "Options seed=1234 update=1 clones=0 scaling=1 "
            "prior=2/5.0000000000000000E+00/2.5000000000000000E+00 runs=3 length=2 method=1 "
            "precision=3 archive=1 simulation=0");
  // The spaces around " method=0 " make the match cover the whole field. It cannot match the tail
  // of another name or the start of a longer value.
  variables.fulllikelihoodmethodq = 0;
  EXPECT_NE(search_options_record().find(" method=0 "), std::string::npos);
}

TEST_F(CheckpointOptions, EachChangedOptionIsNamedWithBothValues) {
  // The stored record is taken once, from the SetUp values, before any row changes anything.
  const std::string stored = search_options_record();
  struct Row {
    const char* name;
    void (*change)();
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"seed", [] { variables.i_seed = -7; }, "random seed (item 5 or RND:) 1234 -> -7"},
      {"runs", [] { variables.numrun = 1; }, "number of runs (item 15) 3 -> 1"},
      {"length", [] { variables.lengthrun = 4; }, "run length (item 16) 2 -> 4"},
      {"method", [] { variables.quicksearchq = 0; }, "analysis method (item 20) 2 -> 1"},
      {"precision", [] { variables.likelihoodprecision = 0; },
       "likelihood precision (item 21) 3 -> 0"},
      {"update", [] { variables.updateallelefre = 0; },
       "allele-frequency updating (item 6) 1 -> 0"},
      {"scaling", [] { variables.fsscaleq = 0; }, "full-sibship size scaling (item 12) 1 -> 0"},
      {"archive", [] { variables.iarchive = 0; }, "archive of good configurations (ARC:) 1 -> 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // SetUp runs again before each row. This restores the base options, so only this row's single
    // change differs from the stored record.
    SetUp();
    r.change();
    const std::vector<std::string> changes =
        changed_search_options(stored, search_options_record());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], r.expected);
  }
  // Once the base values are restored, the current record equals the stored one and nothing is
  // named.
  SetUp();
  EXPECT_TRUE(changed_search_options(stored, search_options_record()).empty());
  // A record without a field (an older one) names it as not recorded.
  const auto missing = changed_search_options("Options seed=1234", search_options_record());
  ASSERT_FALSE(missing.empty());
  EXPECT_EQ(missing[0], "allele-frequency updating (item 6) not recorded -> 1");
}

TEST_F(CheckpointOptions, OnlyOptionsOfThePairwiseStepDeleteItsMarker) {
  const std::string stored = search_options_record();
  variables.i_seed = 99;
  variables.numrun = 1;
  variables.lengthrun = 0;
  variables.iarchive = 0;
  // Seed, runs, length and archive all changed, and none of them reaches the pairwise step.
  EXPECT_FALSE(options_shape_pairwise_step(stored, search_options_record()));
  // Method 2 becoming 1 does reach the pairwise step.
  variables.quicksearchq = 0;
  EXPECT_TRUE(options_shape_pairwise_step(stored, search_options_record()));
  // An empty stored record, as returned when none was found, counts as shaping the pairwise step.
  EXPECT_TRUE(options_shape_pairwise_step("", stored));
}

TEST_F(CheckpointOptions, TheStoredRecordIsTheLastOptionsRecordOfTheFile) {
  TempWorkDir dir("checkpoint_options");
  {
    std::ofstream f("state", std::ios::binary);
    // The file holds two Options lines among other lines. The last one is expected; binary mode
    // keeps the first line's \r\n as written.
    f << "60\n1,2,3,\nOptions seed=1 runs=1\r\n  -1.5E+00\nOptions seed=2 runs=1\nRounds ended 0\n";
  }
  EXPECT_EQ(stored_options_record("state"), "Options seed=2 runs=1");
  {
    std::ofstream f("old", std::ios::binary);
    // "OptionsX=1" lacks the space after "Options", so it is not taken as a record.
    f << "60\n1,2,3,\nOptionsX=1\n";
  }
  EXPECT_EQ(stored_options_record("old"), "");
  // A file that does not exist also yields the empty record.
  EXPECT_EQ(stored_options_record("absent"), "");
}

}  // namespace
}  // namespace kinrad::test
