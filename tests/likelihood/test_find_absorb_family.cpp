// The absorb list on family graphs drawn by hand; the expected lists follow the passes over the
// fathers and then the mothers worked through on paper for each graph.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/full_sib_internal.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "likelihood/oracle.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using oracle::Cluster;

// A parent by role: sex 1 father, 2 mother, and index within the role.
struct Role {
  int sex;
  int index;
};

// One row of the expected absorb list: the parent summed out, the parent it is summed into, and
// the family, named by its father and mother, whose table carries the step; checked against
// iabsorb(1, j), iabsorb(2, j) and nabsorb(j).
struct Entry {
  Role absorbed;
  Role into;
  std::array<int, 2> family;  // father and mother of the family
};

// A hand-drawn graph. In the one-family case, father 1 and mother 1 share family (1, 1), and the
// single expected entry sums the father into the mother through that family.
struct Case {
  const char* name;
  int numsex;
  bool selfing;
  int fathers, mothers;
  std::vector<std::array<int, 2>> families;
  std::vector<std::array<int, 2>> same;  // monoecious: one individual in both roles
  std::vector<Entry> expected;
  int selfed = 0;  // mabsorb(3)
};

// Builds a one-locus cluster in which each family has exactly one offspring of genotype 1/2; the
// family's offspring list holds that offspring's 1-based index, which is the offspring count just
// after the push.
Cluster graph(const Case& k) {
  Cluster c;
  c.numsex = k.numsex;
  c.allowinbreeding = k.selfing;
  c.loci = {{false, 3, {}, 0.0, 0.0}};
  c.fathers.resize(static_cast<size_t>(k.fathers));
  c.mothers.resize(static_cast<size_t>(k.mothers));
  c.same = k.same;
  for (const auto& f : k.families) {
    c.offspring.push_back({oracle::Genotype{1, 2}});
    c.offploid.push_back(2);
    c.families.push_back({f[0], f[1], {static_cast<int>(c.offspring.size())}});
  }
  c.filler = {{oracle::Genotype{2, 3}}};
  return c;
}

// Maps a role and index to the joint parent number by adding the index to the start offset of that
// sex, so it can only be called once the cluster has been set up.
int joint(Role r) {
  return thread_cluster->npstartloc1(r.sex) + r.index;
}

TEST(FindAbsorbFamily, CaseTable) {
  const std::vector<Case> cases = {
      {"one family: the father into the mother",
       2,
       false,
       1,
       1,
       {{1, 1}},
       {},
       {{{1, 1}, {2, 1}, {1, 1}}}},
      {"a father with two single-family mothers: both mothers in the sex-2 pass",
       2,
       false,
       1,
       2,
       {{1, 1}, {1, 2}},
       {},
       {{{2, 1}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 2}}}},
      {"a 2 x 2 cycle: nothing absorbed", 2, false, 2, 2, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}, {}, {}},
      {"a chain M1-F1-M2-F2-M3 across two passes",
       2,
       false,
       2,
       3,
       {{1, 1}, {1, 2}, {2, 2}, {2, 3}},
       {},
       {{{2, 1}, {1, 1}, {1, 1}},
        {{2, 3}, {1, 2}, {2, 3}},
        {{1, 1}, {2, 2}, {1, 2}},
        {{1, 2}, {2, 2}, {2, 2}}}},
      {"monoecious: an individual with families in both roles is never absorbed",
       1,
       false,
       2,
       2,
       {{1, 1}, {2, 2}},
       {{1, 2}},
       {{{1, 2}, {2, 2}, {2, 2}}, {{2, 1}, {1, 1}, {1, 1}}}},
      {"selfing: the selfed family is counted apart",
       1,
       true,
       2,
       1,
       {{1, 1}, {2, 1}},
       {{1, 1}},
       {{{1, 2}, {2, 1}, {2, 1}}},
       1},
  };
  // Each case resets every module and runs in its own temporary directory, so no state carries
  // over from the case before.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_all_modules();
    testing_support::TempWorkDir dir{"absorb_list"};
    const Cluster c = graph(k);
    const oracle::Built b = oracle::build(c);
    ASSERT_TRUE(b.ok) << b.error;
    real8 logl = 0.0;
    // Sets up locus 1 from its observed allele count and genotype count; this must happen before
    // the absorb list is searched.
    familylocus_setup(1, variables.obsnumallele(1),
                      variables.genotypenum(variables.obsnumallele(1)), logl);
    Likelihoodvar& lv = likelihoodvar;
    // A value of -1 in the first slot means the list has not yet been built.
    ASSERT_EQ(lv.nabsorb(1), -1);
    std::vector<int> hsib, fsib;
    // These are snapshots of hsib and fsib taken before the search, used below to show that it
    // restores both.
    for (int p = 1; p <= thread_cluster->nallparent; ++p) hsib.push_back(lv.hsib(p));
    for (int f = 1; f <= thread_cluster->numfsibship; ++f) fsib.push_back(lv.fsib(f));
    findabsorbfamily();
    ASSERT_EQ(lv.mabsorb(1), static_cast<int>(k.expected.size()));
    for (size_t j = 0; j < k.expected.size(); ++j) {
      SCOPED_TRACE("entry " + std::to_string(j + 1));
      const Entry& e = k.expected[j];
      const int jj = static_cast<int>(j + 1);
      EXPECT_EQ(lv.iabsorb(1, jj), joint(e.absorbed));
      EXPECT_EQ(lv.iabsorb(2, jj), joint(e.into));
      EXPECT_EQ(lv.nabsorb(jj), lv.fsibid(e.family[0], e.family[1]));
    }
    // The families left over, in increasing order, complete the list.
    std::vector<int> rest;
    // Families left out of the absorbed part, and flagged fsib 1 beforehand, must fill slots
    // mabsorb(1)+1 through mabsorb(2) in increasing order.
    for (int f = 1; f <= thread_cluster->numfsibship; ++f) {
      bool listed = false;
      for (int j = 1; j <= lv.mabsorb(1); ++j) listed = listed || lv.nabsorb(j) == f;
      if (!listed && fsib[static_cast<size_t>(f - 1)] == 1) rest.push_back(f);
    }
    ASSERT_EQ(lv.mabsorb(2) - lv.mabsorb(1), static_cast<int>(rest.size()));
    for (size_t i = 0; i < rest.size(); ++i)
      EXPECT_EQ(lv.nabsorb(lv.mabsorb(1) + static_cast<int>(i) + 1), rest[i]);
    // mabsorb(3) counts the selfed families; only the selfing case expects 1.
    EXPECT_EQ(lv.mabsorb(3), k.selfed);
    // hsib and fsib are left as they were found.
    for (int p = 1; p <= thread_cluster->nallparent; ++p)
      EXPECT_EQ(lv.hsib(p), hsib[static_cast<size_t>(p - 1)]);
    for (int f = 1; f <= thread_cluster->numfsibship; ++f)
      EXPECT_EQ(lv.fsib(f), fsib[static_cast<size_t>(f - 1)]);
  }
  // The final reset keeps this test's cluster out of later tests.
  reset_all_modules();
}

}  // namespace
}  // namespace kinrad
