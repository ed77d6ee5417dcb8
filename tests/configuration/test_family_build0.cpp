// The picture of one cluster built from the cluster tables: the move-side tables (sides 1 and
// 2) against a recount from crindivloc, and the engine's structure (side 0) against the
// structure familybuild gathers from the configuration itself, families compared as sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "configuration/configuration.hpp"
#include "configuration_fixture.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/move_caches.hpp"
#include "likelihood/likelihood.hpp"
#include "support/cluster_consistency.hpp"

namespace kinrad::test {
namespace {

using testing_support::check_family_structure;
using testing_support::recount_cluster;
using testing_support::RecountedCluster;
using testing_support::scratch_marks_clear;

using Families = std::map<std::pair<int4, int4>, std::set<int4>>;  // parent ids -> members

// The engine's structure as families keyed by their parents' family ids.
Families engine_families() {
  // Each pair (i, k) of parent numbers of sexes 1 and 2 is tried, and empty pairs are skipped.
  // Keying each family by its members' shared crindivloc ids lets two structures be compared even
  // when they number the parents differently.
  const auto& v = variables;
  ClusterState& cs = *thread_cluster;
  Families out;
  for (int4 i = 1; i <= cs.nparent(1); ++i)
    for (int4 k = 1; k <= cs.nparent(2); ++k) {
      if (cs.nchild(i, k) == 0) continue;
      const FView<int2, 1> list = familystructure(i, k);
      EXPECT_EQ(list.size(), cs.nchild(i, k));
      std::set<int4> members;
      for (index_t t = 1; t <= list.size(); ++t) members.insert(list(t));
      // The set is ordered, so this is the smallest member. Every member of one family has the
      // same two parent ids, so any member would give the same key.
      const int4 first = *members.begin();
      out[{v.crindivloc(first, 1), v.crindivloc(first, 2)}] = members;
    }
  return out;
}

struct SideView {
  // The parent counts per sex, np1 and np2, set how parentidx is split: positions 1..np1 hold
  // sex-1 ids, and the next np2 positions hold sex-2 ids.
  int4 nfam = 0, np1 = 0, np2 = 0;
  std::vector<std::vector<int4>> members;
  std::vector<int4> parentidx;                   // joint positions
  // This holds each family's local parent numbers, as (sex 1, sex 2).
  std::vector<std::pair<int4, int4>> familyidx;  // per family
};

// The recount: families and parents numbered by first appearance over the cluster's member
// list (ascending offspring, as setinitcluster leaves it), members ascending.
SideView recount_side(int4 id) {
  // Offspring are visited in ascending order, so the families and parents are numbered in the
  // order the cluster's member list first shows them.
  std::vector<int4> order;
  for (int4 i = 1; i <= variables.smplsize; ++i)
    if (variables.crindivloc(i, 3) == id) order.push_back(i);
  const RecountedCluster r = recount_cluster(order);
  SideView s;
  s.np1 = static_cast<int4>(r.local1.size());
  s.np2 = static_cast<int4>(r.local2.size());
  s.nfam = static_cast<int4>(r.fam.size());
  // A cluster with fewer than three parents in all is reported as one parent per side. This is
  // what the side tables are expected to hold for such a cluster.
  if (s.np1 + s.np2 < 3) s.np1 = s.np2 = 1;
  for (int4 f = 1; f <= s.nfam; ++f) {
    // The recount's per-family vectors are read from index 1, so their element 0 is never copied.
    s.members.push_back(r.members[static_cast<std::size_t>(f)]);
    s.familyidx.push_back(r.parents[static_cast<std::size_t>(f)]);
  }
  for (int4 k = 1; k <= s.np1; ++k)
    s.parentidx.push_back(r.first_ids1[static_cast<std::size_t>(k)]);
  for (int4 k = 1; k <= s.np2; ++k)
    s.parentidx.push_back(r.first_ids2[static_cast<std::size_t>(k)]);
  return s;
}

SideView program_side1() {
  const auto& av = annealvariables;
  SideView s;
  // The family count and parent counts come straight from the side-1 tables. They are not derived
  // from the member lists.
  s.nfam = av.numberfsfamily1;
  s.np1 = av.nparent1(1);
  s.np2 = av.nparent1(2);
  for (int4 f = 1; f <= s.nfam; ++f) {
    std::vector<int4> list;
    for (int4 t = 1; t <= av.numfamilymember1(f); ++t)
      list.push_back(av.familymember1(av.sibloc1(f) + t));
    s.members.push_back(list);
    // familyidx1 keeps the sex-1 numbers of all families first, then the sex-2 numbers, so family
    // f's pair sits at f and nfam + f.
    s.familyidx.emplace_back(av.familyidx1(f), av.familyidx1(s.nfam + f));
  }
  for (int4 j = 1; j <= s.np1 + s.np2; ++j) s.parentidx.push_back(av.parentidx1(j));
  return s;
}

SideView program_side2() {
  const auto& av = annealvariables;
  SideView s;
  s.nfam = av.numberfsfamily2;
  s.np1 = av.nparent2(1);
  s.np2 = av.nparent2(2);
  for (int4 f = 1; f <= s.nfam; ++f) {
    std::vector<int4> list;
    for (int4 t = 1; t <= av.numfamilymember2(f); ++t)
      list.push_back(av.familymember2(av.familymemberloc2(f) + t));
    s.members.push_back(list);
    s.familyidx.emplace_back(av.familyidx2(f), av.familyidx2(av.numberfsfamily2 + f));
  }
  for (int4 j = 1; j <= s.np1 + s.np2; ++j) s.parentidx.push_back(av.parentidx2(j));
  return s;
}

void expect_side(const SideView& got, const SideView& want) {
  EXPECT_EQ(got.nfam, want.nfam);
  EXPECT_EQ(got.np1, want.np1);
  EXPECT_EQ(got.np2, want.np2);
  // The vectors compare element by element, so the tables must match the recount's numbering and
  // order exactly, not just as sets.
  EXPECT_EQ(got.members, want.members);
  EXPECT_EQ(got.familyidx, want.familyidx);
  EXPECT_EQ(got.parentidx, want.parentidx);
}

// Mates, their blocks, one offspring per parent and the role links of side 1, recounted.
void expect_side1_partners(const SideView& want) {
  const auto& v = variables;
  const auto& av = annealvariables;
  const int4 np1 = want.np1;
  for (int4 j = 1; j <= want.np1 + want.np2; ++j) {
    // This maps joint position j to a sex and a local number. For example, with np1 = 3, j = 5
    // gives s = 2 and k = 2.
    const int s = j <= np1 ? 1 : 2;
    const int4 k = j <= np1 ? j : j - np1;
    std::vector<int4> fams;
    // These are the families that have local parent k of sex s, in family order. This is the order
    // partner1 is expected to list them in.
    for (int4 f = 1; f <= want.nfam; ++f) {
      const auto& pr = want.familyidx[static_cast<std::size_t>(f - 1)];
      if ((s == 1 ? pr.first : pr.second) == k) fams.push_back(f);
    }
    // numpartner1 is indexed by (local number, sex), while the partner list is found through the
    // joint position. ASSERT stops here, so fams[0] below is never read from an empty vector.
    ASSERT_EQ(av.numpartner1(k, s), static_cast<int4>(fams.size())) << "parent " << j;
    for (std::size_t x = 0; x < fams.size(); ++x)
      EXPECT_EQ(av.partner1(av.locpartner1(j) + static_cast<int4>(x) + 1), fams[x]);
    // parentchd holds one offspring per parent: the first member of the parent's first family.
    EXPECT_EQ(v.parentchd(j), want.members[static_cast<std::size_t>(fams[0] - 1)][0]);
    // The same individual in the other role.
    int4 other = 0;
    // The same id can fill both roles only in a one-pool species. Otherwise lparent1 must be 0. If
    // an id repeats, the last match is kept.
    if (v.numsex == 1) {
      const int4 id = want.parentidx[static_cast<std::size_t>(j - 1)];
      const int4 from = s == 1 ? np1 + 1 : 1;
      const int4 to = s == 1 ? want.np1 + want.np2 : np1;
      for (int4 q = from; q <= to; ++q)
        if (want.parentidx[static_cast<std::size_t>(q - 1)] == id) other = q;
    }
    EXPECT_EQ(av.lparent1(j), other) << "parent " << j;
  }
}

// The parent positions of side 1 against crindivloc: every parent id of the cluster's members
// is found at a position whose entry of parentidx1 names it, and an id of another cluster's
// member is not (its entry, left from an earlier build, no longer matches parentidx1).
void expect_side1_positions(int4 id) {
  const auto& v = variables;
  const auto& av = annealvariables;
  const auto& w = move_caches;
  if (av.numberfsfamily1 < 2) return;  // one family: the move reads its two ids directly
  const auto found = [&](int4 s, int4 pid) {
    const auto& pos = s == 1 ? w.side1pos1 : w.side1pos2;
    // An id beyond the position array counts as not found and does not index past the end.
    if (pid < 1 || static_cast<std::size_t>(pid) >= pos.size()) return false;
    const int4 k = pos[static_cast<std::size_t>(pid)];
    // parentidx1 is laid out jointly, so local parent k of sex 2 sits at np1 + k.
    return k >= 1 && k <= av.nparent1(s) && av.parentidx1((s - 1) * av.nparent1(1) + k) == pid;
  };
  for (int4 i = 1; i <= v.smplsize; ++i)
    for (int4 s = 1; s <= 2; ++s) {
      SCOPED_TRACE("offspring " + std::to_string(i) + ", sex " + std::to_string(s));
      // A parent must be found exactly when offspring i lies in the cluster being built.
      EXPECT_EQ(found(s, v.crindivloc(i, s)), v.crindivloc(i, 3) == id);
    }
}

struct SpeciesCase {
  const char* name;
  int4 numsex, mono1, mono2;
  double pself;
};

TEST(FamilyBuild0, SidesMatchARecountAndSideZeroMatchesFamilyBuild) {
  const SpeciesCase cases[] = {
      {"dioecious", 2, 0, 0, 0.0},
      {"monoecious with selfing", 1, 0, 0, 0.3},
      {"mothers monogamous", 2, 0, 1, 0.0},
      {"double monogamy", 2, 1, 1, 0.0},
  };
  // The fixed seed makes every run and failure repeatable.
  std::mt19937 rng(7);
  for (const SpeciesCase& sc : cases) {
    for (int run = 0; run < 12; ++run) {
      SCOPED_TRACE(std::string(sc.name) + ", run " + std::to_string(run));
      // The sample size runs from 5 to 54 offspring.
      const int4 n = 5 + static_cast<int4>(rng() % 50);
      setup_sample({n, sc.numsex, sc.mono1, sc.mono2, 0, 0});
      random_configuration(rng, std::max(2, n / 4), std::max(2, n / 5), sc.pself);
      setinitcluster();
      auto& v = variables;
      ClusterState& cs = *thread_cluster;
      auto& av = annealvariables;
      for (int4 id = 1; id <= v.crnumfamily(3); ++id) {
        SCOPED_TRACE("cluster " + std::to_string(id));
        // The recount is taken from crindivloc before any build, so it does not depend on the
        // tables under test.
        const SideView want = recount_side(id);
        familybuild0(id, 1);
        EXPECT_EQ(av.focalclusteridx(1), v.indivclusterindex(id));
        expect_side(program_side1(), want);
        expect_side1_partners(want);
        expect_side1_positions(id);
        familybuild0(id, 2);
        expect_side(program_side2(), want);
        // The builds for sides 1 and 2 must leave no scratch marks for the next cluster.
        ASSERT_TRUE(scratch_marks_clear());

        familybuild0(id, 0);
        EXPECT_EQ(check_family_structure(id), "");
        // A snapshot is taken before familybuild rebuilds the side-0 structure, so the two can be
        // compared afterwards.
        const Families from_tables = engine_families();
        const int4 np1 = cs.nparent(1), np2 = cs.nparent(2);
        // The same cluster gathered by familybuild from the configuration itself.
        v.indivlocprt = v.crindivloc.view();
        v.indivorder = v.number1tgt.view();
        int4 first = 0;
        // The loop runs downward, so first ends as the cluster's smallest offspring, and its sex-1
        // parent seeds the gathering.
        for (int4 i = v.smplsize; i >= 1; --i)
          if (v.crindivloc(i, 3) == id) first = i;
        int4 nmember = 0, maxfamsize = 0;
        familybuild(v.crindivloc(first, 1), v.smplsize, 0, nmember, maxfamsize, 1, 0, 0, 0);
        EXPECT_EQ(nmember, av.clustersizet(id));
        EXPECT_EQ(np1, cs.nparent(1));
        EXPECT_EQ(np2, cs.nparent(2));
        // Families are compared as sets keyed by parent ids, so the two builds may number their
        // parents differently.
        EXPECT_EQ(from_tables, engine_families());
        EXPECT_EQ(check_family_structure(id), "");
        ASSERT_TRUE(scratch_marks_clear());
      }
    }
  }
  reset_all_modules();
}

TEST(FamilyBuild0, RepeatedCallForTheSameClusterChangesNothing) {
  setup_sample({8, 2, 0, 0, 0, 0});
  // Offspring 1–4 are linked through parents 1 and 2 of both sexes, 5–7 through sex-1 parent 3,
  // and 8 shares no parent.
  set_configuration({1, 1, 2, 2, 3, 3, 3, 4}, {1, 2, 2, 1, 3, 4, 4, 5});
  setinitcluster();
  auto& av = annealvariables;
  for (int4 side : {1, 2}) {
    SCOPED_TRACE(side);
    familybuild0(1, side);
    EXPECT_EQ(av.lastfamilyid(side), 1);
    EXPECT_EQ(av.focalclusteridx(side), 1);
    auto& list = side == 1 ? av.familymember1 : av.familymember2;
    const int2 kept = list(1);
    list(1) = -5;  // a rebuild would overwrite it
    // A second call for the same cluster on the same side does not rebuild: focalclusteridx reads
    // 0, and the planted value survives.
    familybuild0(1, side);
    EXPECT_EQ(av.focalclusteridx(side), 0);
    EXPECT_EQ(list(1), -5);
    list(1) = kept;
    // A different cluster is rebuilt, and both its index and lastfamilyid follow it.
    familybuild0(2, side);
    EXPECT_EQ(av.focalclusteridx(side), 2);
    EXPECT_EQ(av.lastfamilyid(side), 2);
  }
  reset_all_modules();
}

TEST(FamilyBuild0, RecountNoticesADamagedStructure) {
  setup_sample({6, 2, 0, 0, 0, 0});
  // Offspring 1–4 form cluster 1, and offspring 5 and 6, full sibs of parents (3, 3), form cluster
  // 2.
  set_configuration({1, 1, 2, 2, 3, 3}, {1, 2, 2, 1, 3, 3});
  setinitcluster();
  familybuild0(1, 0);
  ASSERT_EQ(check_family_structure(1), "");
  // The structure still holds cluster 1's families, so checking it against cluster 2 must report a
  // mismatch.
  EXPECT_NE(check_family_structure(2), "");  // another cluster's families
  // Emptying one family, both its count and its index, must be caught by the check.
  thread_cluster->nchild(1, 2) = 0;
  thread_cluster->familystructure_index(1, 2) = 0;
  EXPECT_NE(check_family_structure(1), "");
  reset_all_modules();
}

TEST(FamilyBuild0, SmallClustersAreSetUpDirectly) {
  // One selfing parent of one pool (offspring 1, 2) and a one-offspring cluster (3).
  setup_sample({3, 1, 0, 0, 0, 0});
  // Equal ids (4, 4) make offspring 1 and 2 selfed offspring of one parent, and offspring 3 is
  // alone with parents 6 and 7.
  set_configuration({4, 4, 6}, {4, 4, 7});
  setinitcluster();
  ClusterState& cs = *thread_cluster;
  auto& av = annealvariables;
  familybuild0(1, 1);
  EXPECT_EQ(av.numberfsfamily1, 1);
  EXPECT_EQ(av.nparent1(1), 1);
  EXPECT_EQ(av.nparent1(2), 1);
  // Equal data pointers show partner1 uses partner1tgt's storage.
  EXPECT_EQ(av.partner1.data(), av.partner1tgt.data());
  EXPECT_EQ(av.locpartner1(2), 1);
  // The single selfing parent fills both joint positions, and lparent1 links them to each other: 1
  // to 2 and 2 to 1.
  EXPECT_EQ(av.lparent1(1), 2);
  EXPECT_EQ(av.lparent1(2), 1);
  familybuild0(2, 0);
  EXPECT_EQ(cs.nparent(1), 1);
  EXPECT_EQ(cs.nparent(2), 1);
  EXPECT_EQ(cs.nchild(1, 1), 1);
  ASSERT_EQ(familystructure(1, 1).size(), 1);
  // Cluster 2's only family, (1, 1), holds offspring 3 alone.
  EXPECT_EQ(familystructure(1, 1)(1), 3);
  reset_all_modules();
}

}  // namespace
}  // namespace kinrad::test
