// Parents proposed for an individual move: the draw frequencies against their stated
// probabilities (binomial tolerances of 4 standard deviations over 10^5 proposals), the lists
// derived by hand for small fixtures with known parents and haploid offspring, and the scratch
// marks left clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "configuration/configuration.hpp"
#include "configuration_fixture.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/random_numbers.hpp"
#include "support/proposal_builder.hpp"
#include "support/ran2_state.hpp"

namespace kinrad::test {
namespace {

using testing_support::build_individual_move;
using testing_support::IndividualMove;

struct Entry {
  int4 o, oldp, newp;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(int4 s) {
  const auto& av = annealvariables;
  std::vector<Entry> out;
  for (int4 k = 1; k <= av.numindivparentage(s); ++k)
    out.push_back(
        {av.indivparentage(k, s), av.inferparentage(k, s, 1), av.inferparentage(k, s, 2)});
  return out;
}

using testing_support::start_stream;

// n offspring in two sexes with nc1 and nc2 candidates, no known parents, every candidate free.
// fam1/fam2 give the families; parent1 the father of each paternal family id (0 unsampled).
void setup(const std::vector<int4>& fam1, const std::vector<int4>& fam2, int4 nc1, int4 nc2,
           const std::vector<int4>& parent1, int4 numsex = 2) {
  const int4 n = static_cast<int4>(fam1.size());
  setup_sample(SampleShape{n, numsex, 0, 0, nc1, nc2});
  auto& v = variables;
  auto& av = annealvariables;
  const int4 c = std::max(nc1, nc2);
  v.allcandidate = nc1 + nc2;
  v.indivparent.allocate(Dim(n), Dim(2));
  v.inferparent2.allocate(Dim(n), Dim(2));
  v.knownprntq.allocate(Dim(c), Dim(2));
  av.unassignedcnd.allocate(Dim(c), Dim(2));
  av.unassignedcnd.fill(1);
  v.selectedprntq.allocate(Dim(0, c));
  v.numbestcnd.allocate(Dim(n), Dim(2));
  v.bestcnd.allocate(Dim(n), Dim(10));
  v.prbbestcnd.allocate(Dim(n), Dim(10));
  v.prbbestcnd1.allocate(Dim(n), Dim(2));
  v.offploid.allocate(Dim(n));
  v.offploid.fill(2);
  v.smplsizedh(1) = 0;
  v.smplsizedh(2) = n;
  set_configuration(fam1, fam2);
  for (int4 o = 1; o <= n; ++o) {
    const int4 p = parent1[static_cast<std::size_t>(v.crindivloc(o, 1) - 1)];
    v.inferparent(o, 1) = p;
    v.inferparent2(o, 1) = p;
    if (p > 0) av.unassignedcnd(p, 1) = 0;
  }
}

struct Call {
  FStatic<int4, 1, 4> sizes{};
  FStatic<int4, 1, 4> numassign{};
  int4 movekind = 1;
  int4 movepos = 1;
  FStatic<int4, 1, 3> familymove{};
  int4 listlen = 0;
  FArray<int4, 2> eligible{};
  int4 knownsibside = 0;
  FStatic<int4, 1, 2> numunassigned{};
  int4 result = -1;

  Call() {
    sizes(3) = variables.smplsize;
    numassign(1) = 1;
    listlen = std::max(variables.numcandidate(1), variables.numcandidate(2)) + 1;
    eligible.allocate(Dim(0, listlen - 1), Dim(2));
    eligible(0, 1) = -1;
    eligible(0, 2) = -1;
  }
  int4 operator()() {
    parentageassign(sizes, numassign, movekind, movepos, familymove, listlen, eligible,
                    knownsibside, numunassigned, result);
    return result;
  }
};

void expect_scratch_clear() {
  const auto& v = variables;
  const auto& av = annealvariables;
  for (auto x : av.selectedprntidxq1) ASSERT_EQ(x, 0);
  for (auto x : av.selectedprntidxq2) ASSERT_EQ(x, 0);
  for (auto x : av.selectedprntidxq3) ASSERT_EQ(x, 0);
  for (auto x : v.selectedprntq) ASSERT_EQ(x, 0);
}

// 4 standard deviations of a binomial count of n trials at probability p.
double tolerance(double n, double p) {
  return 4.0 * std::sqrt(n * p * (1.0 - p));
}

constexpr int4 kProposals = 100000;

// Two full-sib families of three, each its own cluster, all parents unsampled.
void two_families(int4 nc1) {
  setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}, nc1, 5, {0, 0});
}

TEST(ParentageAssign, NoCandidatesClearsTheListsOfTheLastProposal) {
  setup({1, 1, 2}, {1, 1, 2}, 0, 0, {0, 0});
  build_individual_move({1, {}, 3, 1, 1});
  annealvariables.numindivparentage(1) = 3;  // left over from an earlier proposal
  annealvariables.numindivparentage(2) = 1;
  Call call;
  EXPECT_EQ(call(), 1);
  EXPECT_EQ(annealvariables.numindivparentage(1), 0);
  EXPECT_EQ(annealvariables.numindivparentage(2), 0);
}

// A move into a new paternal family: a candidate is drawn when ran2() < 0.1, and every one of
// the five is free, so the new family gets a sampled father with probability 0.1 exactly.
TEST(ParentageAssign, NewFamilyGetsASampledParentOneTimeInTen) {
  two_families(5);
  start_stream(4711);
  int4 sampled = 0;
  for (int4 t = 0; t < kProposals; ++t) {
    build_individual_move({1, {}, 3, 1, 1});
    Call call;
    ASSERT_EQ(call(), 1);
    const auto e1 = entries(1);
    ASSERT_LE(e1.size(), 1u);
    ASSERT_EQ(annealvariables.numindivparentage(2), 0);
    if (!e1.empty()) {
      ASSERT_EQ(e1[0].o, 1);
      ASSERT_EQ(e1[0].oldp, 0);
      ASSERT_GE(e1[0].newp, 1);
      ASSERT_LE(e1[0].newp, 5);
      ++sampled;
    }
    expect_scratch_clear();
  }
  EXPECT_NEAR(sampled, 0.1 * kProposals, tolerance(kProposals, 0.1));
}

// Offspring 4 moves into paternal family 1, whose father is candidate 3. With a sampled father
// q of its own, the destination keeps 3 unless ran2() < 0.11 (0.89); without one, unless
// ran2() < 0.01 (0.99). When it does not keep 3 the father is taken away (new parent 0).
TEST(ParentageAssign, ExistingFamilyKeepsItsSampledParent) {
  struct Row {
    int4 q;
    double keep;
  };
  for (const Row& row : {Row{4, 0.89}, Row{0, 0.99}}) {
    SCOPED_TRACE(row.q);
    setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 1, 1, 1}, 6, 6, {3, row.q});
    start_stream(97);
    int4 kept = 0;
    for (int4 t = 0; t < kProposals; ++t) {
      build_individual_move({4, {}, 1, 1, 1});
      Call call;
      ASSERT_EQ(call(), 1);
      const auto e1 = entries(1);
      bool keeps = row.q == 0;  // without an entry offspring 4 keeps 0 and family 1 keeps 3
      for (const Entry& e : e1) {
        if (e.o == 4) keeps = e.newp == 3;
        if (e.o <= 3) keeps = false;  // family 1 loses its father
      }
      if (keeps) ++kept;
      expect_scratch_clear();
    }
    EXPECT_NEAR(kept, row.keep * kProposals, tolerance(kProposals, row.keep));
  }
}

// Offspring o has the known father p, the one known parent of the sample: it lives in
// indivparent and inferparent2 of o alone, never in its assignment.
void known_father(int4 o, int4 p) {
  auto& v = variables;
  v.indivparent(o, 1) = p;
  v.inferparent(o, 1) = 0;
  v.inferparent2(o, 1) = p;
  v.knownprntq(p, 1) = 1;
  annealvariables.unassignedcnd(p, 1) = 0;
  v.numknownprnt(1) = 1;
  v.numknownprnt(3) = 1;
  v.anyknownprntq(1) = 1;
}

// A known parent lives in indivparent (and inferparent2) of its own offspring only; the other
// members of its family hold it as their assigned parent. Offspring 4 has the known father 2
// and shares family 2 with 5 and 6, who hold him. Offspring 1 (father q of family 1) moves into
// family 2. By hand: the destination keeps 2 and offspring 1 alone takes him, (1, q, 2), with no
// entry for 4; a proposal that takes the father away from the destination (ran2() < 0.11 with
// q = 3) is refused, since 4 keeps him. With q = 0 the taken-away father (ran2() < 0.01) is
// no change for offspring 1, so family 2 is carried its known father all the same. Without
// any assigned candidate (no proposals are drawn) the carrying still runs.
TEST(ParentageAssign, OffspringJoiningAKnownParentTakesIt) {
  struct Row {
    int4 q;
    int4 numassign;
    double admissible;  // share of admissible proposals
  };
  for (const Row& row : {Row{3, 1, 0.89}, Row{0, 1, 1.0}, Row{0, 0, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "q " << row.q << " numassign " << row.numassign);
    setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 1, 1, 1}, 6, 6, {row.q, 2});
    known_father(4, 2);
    start_stream(4242);
    int4 admissible = 0;
    const int4 proposals = 20000;
    for (int4 t = 0; t < proposals; ++t) {
      build_individual_move({1, {}, 2, 1, 1});
      Call call;
      call.numassign(1) = row.numassign;
      if (call() == 1) {
        ++admissible;
        ASSERT_EQ(entries(1), (std::vector<Entry>{{1, row.q, 2}})) << "proposal " << t;
        ASSERT_EQ(annealvariables.numindivparentage(2), 0);
      }
      expect_scratch_clear();
    }
    EXPECT_NEAR(admissible, row.admissible * proposals, tolerance(proposals, row.admissible));
  }
}

// Offspring 4 with the known father 2, alone in family 2, moves into family 1 (unsampled
// father; offspring 1 to 3). By hand: family 1 takes the known father, so 1, 2 and 3 get
// (o, 0, 2) and 4 none, whatever the draws and whether or not any candidate is assigned.
TEST(ParentageAssign, KnownParentReachesTheFamilyItJoins) {
  for (int4 numassign : {0, 1}) {
    SCOPED_TRACE(numassign);
    for (int4 seed = 1; seed <= 300; ++seed) {
      setup({1, 1, 1, 2, 3, 3}, {1, 1, 1, 1, 1, 1}, 6, 6, {0, 0, 0});
      known_father(4, 2);
      start_stream(seed);
      build_individual_move({4, {}, 1, 1, 1});
      Call call;
      call.numassign(1) = numassign;
      ASSERT_EQ(call(), 1) << "seed " << seed;
      auto got = entries(1);
      std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) { return a.o < b.o; });
      ASSERT_EQ(got, (std::vector<Entry>{{1, 0, 2}, {2, 0, 2}, {3, 0, 2}})) << "seed " << seed;
      ASSERT_EQ(annealvariables.numindivparentage(2), 0);
      expect_scratch_clear();
    }
  }
}

// A family move of family 2 (known father 2 of offspring 4, held by 5 and 6) moved through
// offspring 5: a new sampled father would replace the known one, and taking him away (new
// father 0) would leave 4 alone with him. Every such proposal is refused.
TEST(ParentageAssign, FamilyMoveNeverTakesAKnownParentAway) {
  int4 unsampled = 0;
  for (int4 seed = 1; seed <= 2000; ++seed) {
    setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 1, 1, 1}, 6, 6, {0, 2});
    known_father(4, 2);
    start_stream(seed);
    testing_support::build_family_move(5, 3, 1);
    Call call;
    call.familymove(3) = 1;
    call.numunassigned(1) = 5;
    ASSERT_EQ(call(), 0) << "seed " << seed << ", new father " << call.familymove(2);
    if (call.familymove(2) == 0) ++unsampled;
    expect_scratch_clear();
  }
  EXPECT_GT(unsampled, 0);  // the draw of the unsampled father (1 in 100) was met
}

// Which candidates a new family receives: up to 9 candidates uniformly; from 10 on, the best
// candidate list of the moving offspring. Expected shares by hand: uniform 1/9 each; a list of
// two with cumulative 0.25, 1.0 gives 7 a quarter and 8 the rest; a full list (probability 0.6
// that the list is used) gives the five listed 0.6 + 0.4 * 5/20 of the draws in all.
TEST(ParentageAssign, CandidateDrawUsesTheListsFromTenCandidates) {
  struct Row {
    const char* name;
    int4 nc;
    int4 listed;
    std::map<int4, double> share;  // candidate (0: any listed one) -> share of the draws
  };
  const std::vector<Row> rows = {
      {"nine uniform", 9, 0, {{1, 1 / 9.}, {5, 1 / 9.}, {9, 1 / 9.}}},
      {"ten, empty list", 10, 0, {}},
      {"ten, list of two", 10, 2, {{7, 0.25}, {8, 0.75}}},
      {"twenty, full list", 20, 5, {{0, 0.7}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    two_families(row.nc);
    auto& v = variables;
    v.numbestcnd(1, 1) = static_cast<int1>(row.listed);
    if (row.listed == 2) {
      v.bestcnd(1, 1) = 7;
      v.bestcnd(1, 2) = 8;
      v.prbbestcnd(1, 1) = 0.25;
      v.prbbestcnd(1, 2) = 1.00000001;
    } else if (row.listed == 5) {
      for (int4 j = 1; j <= 5; ++j) {
        v.bestcnd(1, j) = static_cast<int2>(10 + j);
        v.prbbestcnd(1, j) = 0.2 * j + (j == 5 ? 1e-8 : 0.0);
      }
      v.prbbestcnd1(1, 1) = 0.6f;
    }
    start_stream(31337);
    std::map<int4, int4> count;
    int4 drawn = 0;
    for (int4 t = 0; t < kProposals; ++t) {
      build_individual_move({1, {}, 3, 1, 1});
      Call call;
      ASSERT_EQ(call(), 1);
      for (const Entry& e : entries(1)) {
        ++drawn;
        ++count[e.newp];
        if (e.newp >= 11 && e.newp <= 15) ++count[0];
      }
    }
    if (row.share.empty()) {
      EXPECT_EQ(drawn, 0);
      continue;
    }
    if (row.listed == 2) {
      EXPECT_EQ(count[7] + count[8], drawn);
    }
    for (const auto& [c, p] : row.share)
      EXPECT_NEAR(count[c], p * drawn, tolerance(drawn, p)) << "candidate " << c;
  }
}

// Offspring 4 has the known father 2 and moves from family 2 (father 2) into family 1
// (father 3). By hand: its own entry is dropped (a known parent stays); the known father is
// bound to family 1, so offspring 5 and 6, staying in family 2, lose him (2 -> 0); family 1
// takes offspring 4's recorded father 2 in place of 3, for offspring 1, 2 and 3. Whatever the
// draws, the lists are the same.
TEST(ParentageAssign, KnownParentTravelsWithItsOffspring) {
  setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 1, 1, 1}, 6, 6, {3, 2});
  auto& v = variables;
  v.indivparent(4, 1) = 2;
  v.knownprntq(2, 1) = 1;
  v.numknownprnt(1) = 1;
  v.numknownprnt(3) = 1;
  v.anyknownprntq(1) = 1;
  const std::vector<Entry> expected = {{5, 2, 0}, {6, 2, 0}, {1, 3, 2}, {2, 3, 2}, {3, 3, 2}};
  for (int4 seed = 1; seed <= 200; ++seed) {
    start_stream(seed);
    build_individual_move({4, {}, 1, 1, 1});
    Call call;
    ASSERT_EQ(call(), 1);
    ASSERT_EQ(entries(1), expected) << "seed " << seed;
    ASSERT_EQ(annealvariables.numindivparentage(2), 0);
    expect_scratch_clear();
  }
}

// Haplodiploid: diploid offspring 1 leaves father 5 (family 1) for family 2 of another
// cluster; offspring 2 and 3, staying with father 5, are haploid. Whenever the proposal takes
// 5 from offspring 1, each of them gets the entry (o, 5, 0); haploid offspring get no other
// sex-1 entries.
TEST(ParentageAssign, HaploidOffspringLeftWithAFatherLoseHim) {
  setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}, 6, 6, {5, 0});
  auto& v = variables;
  v.haplodiploid = 1;
  v.offploid(2) = 1;
  v.offploid(3) = 1;
  v.smplsizedh(1) = 2;
  v.smplsizedh(2) = 4;
  int4 left = 0;
  for (int4 seed = 1; seed <= 2000; ++seed) {
    start_stream(seed);
    build_individual_move({1, {}, 2, 2, 2});
    Call call;
    call.movekind = 2;
    call.sizes(4) = 3;
    ASSERT_EQ(call(), 1);
    const auto e1 = entries(1);
    bool leaves = false;
    int4 n2 = 0, n3 = 0;
    for (const Entry& e : e1) {
      if (e.o == 1 && e.oldp == 5) leaves = true;
      if (e.o == 2) n2 += (e == Entry{2, 5, 0}) ? 1 : 100;
      if (e.o == 3) n3 += (e == Entry{3, 5, 0}) ? 1 : 100;
    }
    ASSERT_EQ(n2, leaves ? 1 : 0) << "seed " << seed;
    ASSERT_EQ(n3, leaves ? 1 : 0) << "seed " << seed;
    if (leaves) ++left;
    expect_scratch_clear();
  }
  // Offspring 1 keeps father 5 only after ran2() < 0.11 and a second draw > 0.75.
  EXPECT_GT(left, 1500);
}

// Family move of paternal family 1 (offspring 1-3, father 3) with five candidates: candidate 2
// is a known parent and 3 a parent already, so by hand the eligible list is 1, 4, 5. The father
// is taken away when ran2() >= 0.99; otherwise one of the three is drawn uniformly. Every
// member gets the same change.
TEST(ParentageAssign, FamilyMoveDrawsFromTheEligibleList) {
  setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}, 5, 5, {3, 0});
  variables.knownprntq(2, 1) = 1;
  start_stream(2024);
  std::map<int4, int4> count;
  Call call;
  call.familymove(3) = 1;
  call.numunassigned(1) = 3;
  for (int4 t = 0; t < kProposals; ++t) {
    testing_support::build_family_move(1, 3, 1);
    ASSERT_EQ(call(), 1);
    const auto e1 = entries(1);
    ASSERT_EQ(e1.size(), 3u);
    for (int4 k = 0; k < 3; ++k) {
      ASSERT_EQ(e1[static_cast<std::size_t>(k)].o, k + 1);
      ASSERT_EQ(e1[static_cast<std::size_t>(k)].oldp, 3);
      ASSERT_EQ(e1[static_cast<std::size_t>(k)].newp, e1[0].newp);
    }
    ASSERT_EQ(call.familymove(1), 3);
    ASSERT_EQ(call.familymove(2), e1[0].newp);
    ++count[e1[0].newp];
    if (t % 1000 == 0) expect_scratch_clear();
  }
  EXPECT_EQ(call.eligible(0, 1), 3);
  EXPECT_EQ(call.eligible(1, 1), 1);
  EXPECT_EQ(call.eligible(2, 1), 4);
  EXPECT_EQ(call.eligible(3, 1), 5);
  EXPECT_EQ(count[0] + count[1] + count[4] + count[5], kProposals);
  EXPECT_NEAR(count[0], 0.01 * kProposals, tolerance(kProposals, 0.01));
  for (int4 c : {1, 4, 5})
    EXPECT_NEAR(count[c], 0.33 * kProposals, tolerance(kProposals, 0.33)) << c;
}

// Rejections of a family move of paternal family 2 (offspring 4-6, no sampled father).
TEST(ParentageAssign, FamilyMoveRejections) {
  struct Row {
    const char* name;
    int4 nc;
    int4 unassigned;
    int4 known;     // offspring 5's known father (0: none)
    int4 excluded;  // candidates 1..excluded already parents
    int4 result;
    int4 listcount;  // eligible(0, 1) afterwards
  };
  const std::vector<Row> rows = {
      {"no unassigned candidates", 5, 0, 0, 0, 0, -1},
      {"ten candidates, empty best list", 10, 10, 0, 0, 0, -1},
      {"every candidate a parent", 5, 5, 0, 5, 0, 0},
      {"a member with a known father", 5, 5, 1, 1, 0, 4},
      {"admissible", 5, 5, 0, 1, 1, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}, row.nc, 5, {0, 0});
    auto& v = variables;
    for (int4 c = 1; c <= row.excluded; ++c) annealvariables.unassignedcnd(c, 1) = 0;
    if (row.known > 0) {
      v.indivparent(5, 1) = row.known;
      v.knownprntq(row.known, 1) = 1;
      v.numknownprnt(1) = 1;
      v.anyknownprntq(1) = 1;
    }
    start_stream(5);
    testing_support::build_family_move(4, 3, 2);
    Call call;
    call.familymove(3) = 1;
    call.numunassigned(1) = row.unassigned;
    EXPECT_EQ(call(), row.result);
    EXPECT_EQ(call.eligible(0, 1), row.listcount);
    expect_scratch_clear();
  }
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// Against a brute-force sum: for every candidate, scan all offspring for it as a parent.
TEST(ComputeParentLogl, EqualsASumOverTheFreeCandidates) {
  for (int4 numsex : {2, 1}) {
    SCOPED_TRACE(numsex);
    std::mt19937 rng(static_cast<unsigned>(7 + numsex));
    for (int4 trial = 0; trial < 50; ++trial) {
      const int4 n = 8, nc1 = 6, nc2 = numsex == 1 ? 0 : 5;
      setup_sample(SampleShape{n, numsex, 0, 0, nc1, nc2});
      auto& v = variables;
      v.allcandidate = nc1 + nc2;
      v.knownprntq.allocate(Dim(6), Dim(2));
      v.candidatelogl.allocate(Dim(6), Dim(2));
      v.selectedprntq.allocate(Dim(0, 6));
      thread_cluster->inferparentprt = v.inferparent.view();
      const int4 pool = numsex == 1 ? nc1 : 0;
      for (int4 i = 1; i <= n; ++i)
        for (int4 s = 1; s <= 2; ++s) {
          const int4 nc = pool > 0 ? pool : v.numcandidate(s);
          v.inferparent(i, s) =
              static_cast<int4>(rng() % static_cast<unsigned>(3 * nc + 1)) - 2 * nc;
          if (v.inferparent(i, s) < 0) v.inferparent(i, s) = 0;
        }
      for (int4 c = 1; c <= 6; ++c)
        for (int4 s = 1; s <= 2; ++s) {
          v.candidatelogl(c, s) = -1.0 - static_cast<double>(rng() % 1000) / 7.0;
          v.knownprntq(c, s) = rng() % 5 == 0 ? 1 : 0;
        }
      double want = 0.0;
      for (int4 s = 1; s <= numsex; ++s)
        for (int4 c = 1; c <= v.numcandidate(s); ++c) {
          bool used = false;
          for (int4 i = 1; i <= n; ++i)
            for (int4 r = 1; r <= 2; ++r)
              if ((numsex == 1 || r == s) && v.inferparent(i, r) == c) used = true;
          const bool known = v.knownprntq(c, s) > 0 || (numsex == 1 && v.knownprntq(c, 2) > 0);
          if (!used && !known) want += v.candidatelogl(c, s);
        }
      real8 logl = 1.0;
      computeparentlogl(logl);
      EXPECT_DOUBLE_EQ(logl, want) << "trial " << trial;
      for (auto x : v.selectedprntq) ASSERT_EQ(x, 0);
    }
  }
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// Random configurations with sampled fathers and mothers on some families, known parents on
// some offspring (their family's parent), haploid offspring, and random moves of one
// offspring with some full sibs inside its cluster, to another cluster or to a new one.
TEST(ParentageAssign, InvariantsOverRandomProposals) {
  std::mt19937 rng(99);
  int4 admissible = 0, changed = 0;
  for (int4 trial = 0; trial < 3000; ++trial) {
    const int4 n = 14, nc = 12;
    std::vector<int4> a(n), b(n);
    for (int4 i = 0; i < n; ++i) {
      a[static_cast<std::size_t>(i)] = static_cast<int4>(rng() % 5) + 1;
      b[static_cast<std::size_t>(i)] = static_cast<int4>(rng() % 5) + 1;
    }
    // Family ids contiguous from 1, as in the search.
    for (auto* col : {&a, &b}) {
      std::map<int4, int4> id;
      for (int4& x : *col) {
        if (!id.count(x)) id[x] = static_cast<int4>(id.size()) + 1;
        x = id[x];
      }
    }
    // Family f of sex s gets candidate f + 6 (s = 1) or f + 6 (s = 2) with chance 1/2.
    std::vector<int4> p1(6, 0), p2(6, 0);
    for (int4 f = 0; f < 6; ++f) {
      if (rng() % 2) p1[static_cast<std::size_t>(f)] = f + 6;
      if (rng() % 2) p2[static_cast<std::size_t>(f)] = f + 6;
    }
    setup(a, b, nc, nc, p1);
    auto& v = variables;
    auto& av = annealvariables;
    for (int4 o = 1; o <= n; ++o) {
      const int4 p = p2[static_cast<std::size_t>(v.crindivloc(o, 2) - 1)];
      v.inferparent(o, 2) = p;
      v.inferparent2(o, 2) = p;
      if (p > 0) av.unassignedcnd(p, 2) = 0;
    }
    for (int4 o = 1; o <= n; ++o)
      for (int4 s = 1; s <= 2; ++s)
        if (v.inferparent(o, s) > 0 && rng() % 4 == 0) {
          v.indivparent(o, s) = v.inferparent(o, s);
          v.knownprntq(v.inferparent(o, s), s) = 1;
          v.numknownprnt(s) = 1;
          v.anyknownprntq(s) = 1;
        }
    for (int4 o = 1; o <= n; ++o)
      if (rng() % 5 == 0) {
        v.offploid(o) = 1;
        v.haplodiploid = 1;
      }
    v.smplsizedh(1) = 0;
    for (int4 o = 1; o <= n; ++o) v.smplsizedh(1) += v.offploid(o) == 1 ? 1 : 0;
    v.smplsizedh(2) = n - v.smplsizedh(1);
    // A short best list for every offspring and sex, drawn from free candidates 1..5.
    for (int4 o = 1; o <= n; ++o)
      for (int4 s = 1; s <= 2; ++s) {
        const int4 k = static_cast<int4>(rng() % 6);
        v.numbestcnd(o, s) = static_cast<int1>(k);
        for (int4 j = 1; j <= k; ++j) {
          v.bestcnd(o, (s - 1) * 5 + j) = static_cast<int2>(rng() % 12 + 1);
          v.prbbestcnd(o, (s - 1) * 5 + j) = j == k ? 1.00000001 : 0.2 * j;
        }
        v.prbbestcnd1(o, s) = 0.7f;
      }
    // The move.
    const int4 o = static_cast<int4>(rng() % n) + 1;
    testing_support::IndividualMove m;
    m.offspring = o;
    for (int4 j = 1; j <= n; ++j)
      if (j != o && v.crindivloc(j, 1) == v.crindivloc(o, 1) &&
          v.crindivloc(j, 2) == v.crindivloc(o, 2) && rng() % 2)
        m.sibs.push_back(j);
    const int4 t = rng() % 3;
    const int4 other = static_cast<int4>(rng() % n) + 1;
    if (t == 0 || v.crindivloc(other, 3) == v.crindivloc(o, 3)) {
      m.dest1 = rng() % 3 ? v.crindivloc(other, 1) : v.crnumfamily(1) + 1;
      m.dest2 = v.crindivloc(other, 2);
      m.destcluster = v.crindivloc(other, 3);
      if (m.dest1 > v.crnumfamily(1) && v.crindivloc(other, 3) != v.crindivloc(o, 3))
        m.dest1 = v.crindivloc(other, 1);
    } else if (t == 1) {
      m.dest1 = v.crindivloc(other, 1);
      m.dest2 = v.crindivloc(other, 2);
      m.destcluster = v.crindivloc(other, 3);
    } else {
      m.dest1 = v.crnumfamily(1) + 1;
      m.dest2 = v.crnumfamily(2) + 1;
      m.destcluster = 0;
    }
    const int4 kind = testing_support::build_individual_move(m);
    start_stream(trial + 1);
    Call call;
    call.movekind = kind;
    call.sizes(4) = n;
    if (call() != 1) {
      expect_scratch_clear();
      continue;
    }
    ++admissible;
    for (int4 s = 1; s <= 2; ++s) {
      std::map<int4, int4> finalparent;  // offspring -> parent after the move
      for (const Entry& e : entries(s)) {
        ++changed;
        SCOPED_TRACE(trial);
        ASSERT_NE(e.oldp, e.newp);
        ASSERT_LT(v.indivparent(e.o, s), 1) << "a known parent replaced, trial " << trial;
        ASSERT_FALSE(finalparent.count(e.o)) << "two entries for one offspring";
        if (s == 1 && v.offploid(e.o) == 1) {
          ASSERT_EQ(e.newp, 0);
        }
        if (e.newp > 0 && e.newp <= 5) {
          ASSERT_EQ(v.knownprntq(e.newp, s), 0);
        }
        finalparent[e.o] = e.newp;
      }
      // The moving offspring and the sibs it takes share their new parent of each sex unless
      // a known parent, or the absence of a father of a haploid, sets one apart.
      std::map<int4, int4> shared;
      std::vector<int4> movers = m.sibs;
      movers.push_back(o);
      for (int4 x : movers) {
        if (v.indivparent(x, s) >= 1 || (s == 1 && v.offploid(x) == 1)) continue;
        const int4 p = finalparent.count(x) ? finalparent[x] : v.inferparent(x, s);
        if (!shared.count(0)) shared[0] = p;
        ASSERT_EQ(shared[0], p) << "trial " << trial << " sex " << s;
      }
    }
    expect_scratch_clear();
  }
  EXPECT_GT(admissible, 1000);
  EXPECT_GT(changed, 1000);
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// One parent pool that can self: an offspring moved into a selfed family (both ids equal)
// ends with one parent in both roles, its known parent when it has one.
TEST(ParentageAssign, SelfedOffspringGetsOneParentInBothRoles) {
  for (int4 known : {0, 2}) {
    SCOPED_TRACE(known);
    int4 checked = 0;
    for (int4 seed = 1; seed <= 3000; ++seed) {
      // Families by pool id: offspring 1-2 (1, 2), 3-4 (2, 3), 5-6 (3, 3) selfed.
      setup({1, 1, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, 6, 0, {0, 0, 0}, 1);
      auto& v = variables;
      v.allowinbreeding = 1;
      if (known > 0) {
        v.indivparent(1, 2) = known;
        v.inferparent(1, 2) = known;
        v.inferparent2(1, 2) = known;
        v.knownprntq(known, 2) = 1;
        v.numknownprnt(2) = 1;
        v.anyknownprntq(2) = 1;
        annealvariables.unassignedcnd(known, 2) = 0;
      }
      start_stream(seed);
      // Offspring 1 moves into a new selfed family 4.
      build_individual_move({1, {}, 4, 4, 0});
      Call call;
      call.movekind = 3;
      if (call() != 1) continue;
      int4 p[3] = {0, v.inferparent(1, 1), v.inferparent(1, 2)};
      for (int4 r = 1; r <= 2; ++r)
        for (const Entry& e : entries(r))
          if (e.o == 1) p[r] = e.newp;
      ASSERT_EQ(p[1], p[2]) << "seed " << seed;
      if (known > 0) {
        ASSERT_EQ(p[1], known) << "seed " << seed;
      }
      if (p[1] > 0) ++checked;
      expect_scratch_clear();
    }
    EXPECT_GT(checked, 100);
  }
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// The draws of one proposal, read from a copy of the stream: the stream itself is the
// project's generator, checked elsewhere against independently derived sequences.
struct Replay {
  int4 seed;
  std::vector<double> u;
  explicit Replay(int4 s) : seed(s) {
    start_stream(s);
    for (int4 k = 0; k < 8; ++k) u.push_back(ran2());
    start_stream(s);
  }
};

// One parent pool that can self, six candidates, nobody known: offspring 1 moves alone into a
// new selfed family 4. By hand from the stated order of draws: role 1 draws a candidate when
// u1 < 0.1 (c1 = int(6 u + 1)); role 2 likewise with the next draws; when both drew and the
// candidates differ, one more draw u decides: lround(u) = 1 keeps c1, 0 gives c2 to both
// roles. A role-2 candidate without a role-1 one gives way to the role-1 parent (none).
TEST(ParentageAssign, OnePoolCoinSettlesTwoDifferentCandidates) {
  int4 coins = 0, kept = 0;
  for (int4 seed = 1; seed <= 20000; ++seed) {
    setup({1, 1, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, 6, 0, {0, 0, 0}, 1);
    variables.allowinbreeding = 1;
    const Replay r(seed);
    std::size_t i = 0;
    int4 c1 = 0, c2 = 0;
    if (r.u[i++] < 0.1) c1 = static_cast<int4>(6.0 * r.u[i++] + 1.0);
    if (r.u[i++] < 0.1) c2 = static_cast<int4>(6.0 * r.u[i++] + 1.0);
    int4 want = c1;
    if (c1 > 0 && c2 > 0 && c1 != c2) {
      ++coins;
      const double coin = r.u[i++];
      want = coin >= 0.5 ? c1 : c2;
      if (coin >= 0.5) ++kept;
    }
    build_individual_move({1, {}, 4, 4, 0});
    Call call;
    call.movekind = 3;
    ASSERT_EQ(call(), 1);
    const std::vector<Entry> expected =
        want > 0 ? std::vector<Entry>{{1, 0, want}} : std::vector<Entry>{};
    ASSERT_EQ(entries(1), expected) << "seed " << seed;
    ASSERT_EQ(entries(2), expected) << "seed " << seed;
    // The draws after the proposal follow the ones it used.
    ASSERT_EQ(ran2(), r.u[i]) << "seed " << seed;
    expect_scratch_clear();
  }
  // Both roles draw about 1 % of the time, and differ in 5 of 6 of those cases.
  EXPECT_GT(coins, 100);
  EXPECT_NEAR(kept, 0.5 * coins, tolerance(coins, 0.5));
}

// Haplodiploid: diploid offspring 1 (father 5, with haploid sibs 2 and 3) moves into paternal
// family 2 of the other cluster, whose offspring 4-6 are all haploid. By hand from the draws:
// u1 >= 0.11 keeps the destination's unsampled father (entry 1: 5 -> 0); otherwise a second
// draw > 0.75 brings 5 along (no entry), else a candidate int(6 u + 1) is drawn (5 is taken,
// so it gives 0). When offspring 1 loses 5, one more draw u <= 0.5 lets 5 follow it: no
// sex-1 entry survives (haploid offspring have no father entries). Otherwise 5 stays with
// the haploid sibs only, and each of them loses him.
TEST(ParentageAssign, HaploidOnlyFatherMayFollowADiploidOffspring) {
  int4 follow = 0, stay = 0;
  for (int4 seed = 1; seed <= 4000; ++seed) {
    setup({1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}, 6, 6, {5, 0});
    auto& v = variables;
    v.haplodiploid = 1;
    for (int4 o : {2, 3, 4, 5, 6}) v.offploid(o) = 1;
    v.smplsizedh(1) = 5;
    v.smplsizedh(2) = 1;
    const Replay r(seed);
    std::size_t i = 0;
    int4 newp = -1;  // -1: 5 comes along
    if (r.u[i++] >= 0.11) {
      newp = 0;
    } else if (r.u[i++] <= 0.75) {
      const int4 c = static_cast<int4>(6.0 * r.u[i++] + 1.0);
      newp = c == 5 ? 0 : c;
    }
    std::vector<Entry> expected;
    if (newp >= 0) {
      if (r.u[i++] <= 0.5) {
        ++follow;
      } else {
        ++stay;
        expected = {{1, 5, newp}, {2, 5, 0}, {3, 5, 0}};
      }
    }
    build_individual_move({1, {}, 2, 2, 2});
    Call call;
    call.movekind = 2;
    call.sizes(4) = 3;
    ASSERT_EQ(call(), 1);
    ASSERT_EQ(entries(1), expected) << "seed " << seed;
    expect_scratch_clear();
  }
  EXPECT_NEAR(follow, 0.5 * (follow + stay), tolerance(follow + stay, 0.5));
}

// A father that a moved offspring brings along. Offspring 1 (with sib 2 in paternal family 1,
// father 5) moves into paternal family 2 of the other cluster (offspring 3 and 4, no sampled
// father); no mothers are candidates. By hand from the draws: u1 >= 0.11 keeps the
// destination's unsampled father; otherwise a second draw > 0.75 brings 5 along, else a
// candidate int(6 u + 1) is drawn (5 is taken, so it gives 0). Whatever the destination gets,
// its members 3 and 4 get too. When the sib travels as well, family 1 is left empty and 5 may
// go along; when it stays, bringing 5 along would leave 5 the father of two families (2 with
// the moved offspring, 1 with the sib), and the proposal is refused.
TEST(ParentageAssign, BroughtAlongFatherReachesTheDestinationOrIsRefused) {
  for (const bool sibtravels : {true, false}) {
    SCOPED_TRACE(sibtravels ? "sib travels" : "sib stays");
    int4 brought = 0;
    for (int4 seed = 1; seed <= 2000; ++seed) {
      setup({1, 1, 2, 2}, {1, 1, 2, 2}, 6, 0, {5, 0});
      const Replay r(seed);
      std::size_t i = 0;
      int4 newp = 0;
      bool along = false;
      if (r.u[i++] < 0.11) {
        if (r.u[i++] > 0.75) {
          along = true;
          newp = 5;
        } else {
          const int4 c = static_cast<int4>(6.0 * r.u[i++] + 1.0);
          newp = c == 5 ? 0 : c;
        }
      }
      std::vector<Entry> expected;
      const std::vector<int4> moved = sibtravels ? std::vector<int4>{1, 2} : std::vector<int4>{1};
      for (int4 o : moved)
        if (newp != 5) expected.push_back({o, 5, newp});
      if (newp > 0)
        for (int4 o : {3, 4}) expected.push_back({o, 0, newp});
      IndividualMove m{1, {}, 2, 2, 2};
      if (sibtravels) m.sibs = {2};
      m.search_rows = true;
      build_individual_move(m);
      Call call;
      call.movekind = 2;
      call.sizes(3) = static_cast<int4>(moved.size());
      call.sizes(4) = 2;
      if (along) ++brought;
      if (along && !sibtravels) {
        ASSERT_EQ(call(), 0) << "seed " << seed;
      } else {
        ASSERT_EQ(call(), 1) << "seed " << seed;
        ASSERT_EQ(entries(1), expected) << "seed " << seed;
      }
      // The draws after the proposal follow the ones it used.
      ASSERT_EQ(ran2(), r.u[i]) << "seed " << seed;
      expect_scratch_clear();
    }
    // About 0.11 * 0.25 of the proposals bring the father along.
    EXPECT_NEAR(brought, 2000 * 0.0275, tolerance(2000, 0.0275));
  }
}

// One parent pool: family id 4 has parent 5 through the offspring that hold it in role 2
// (offspring 2 and 3, families 3 and 4). Offspring 1 (families 1 and 2, no sampled parent)
// moves alone into role-1 family 4. The id names one parent in both roles, so by hand from
// the one draw u1: u1 >= 0.01 keeps the destination's parent 5, which offspring 1 takes in
// role 1 (entry 0 -> 5). Otherwise the destination's parent is taken away, a decision that
// reaches the other members only through entries, and offspring 1 (unsampled parent already)
// has none: the proposal would leave id 4 with parent 0 in role 1 and 5 in role 2, and is
// refused.
TEST(ParentageAssign, OnePoolDestinationParentIsFoundInTheOtherRole) {
  int4 taken = 0;
  for (int4 seed = 1; seed <= 4000; ++seed) {
    setup({1, 3, 3}, {2, 4, 4}, 6, 0, {0, 0, 0, 0}, 1);
    auto& v = variables;
    auto& av = annealvariables;
    v.crnumfamily(1) = v.crnumfamily(2) = 4;  // one pool numbers the ids of both roles together
    for (int4 o : {2, 3}) v.inferparent(o, 2) = v.inferparent2(o, 2) = 5;
    av.unassignedcnd(5, 1) = av.unassignedcnd(5, 2) = 0;
    const Replay r(seed);
    const bool keeps = r.u[0] >= 0.01;
    IndividualMove m{1, {}, 4, 2, v.crindivloc(2, 3)};
    m.search_rows = true;
    build_individual_move(m);
    Call call;
    call.movekind = 2;
    call.sizes(3) = 1;
    call.sizes(4) = 2;
    if (keeps) {
      ASSERT_EQ(call(), 1) << "seed " << seed;
      ASSERT_EQ(entries(1), (std::vector<Entry>{{1, 0, 5}})) << "seed " << seed;
      ASSERT_EQ(entries(2), std::vector<Entry>{}) << "seed " << seed;
    } else {
      ++taken;
      ASSERT_EQ(call(), 0) << "seed " << seed;
    }
    ASSERT_EQ(ran2(), r.u[1]) << "seed " << seed;
    expect_scratch_clear();
  }
  EXPECT_GT(taken, 10);
}

// One parent pool that can self; offspring 1 (families 1 and 2, known role-1 parent 3, the
// parent of family 1) moves alone into a new selfed family 4. By hand, whatever the draws:
// family 4 is bound to 3 in role 1, so in role 2 offspring 1 takes 3 (entry 0 -> 3), and
// offspring 2, staying in family 1, loses 3. With a known role-2 parent 5 as well, family 4
// cannot hold both known parents: the proposal is rejected.
TEST(ParentageAssign, KnownParentBindsASelfedFamilyInBothRoles) {
  for (int4 known2 : {0, 5}) {
    SCOPED_TRACE(known2);
    for (int4 seed = 1; seed <= 500; ++seed) {
      setup({1, 1, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, 6, 0, {3, 0, 0}, 1);
      auto& v = variables;
      v.allowinbreeding = 1;
      v.indivparent(1, 1) = 3;
      v.knownprntq(3, 1) = 1;
      v.numknownprnt(1) = 1;
      v.anyknownprntq(1) = 1;
      if (known2 > 0) {
        v.indivparent(1, 2) = known2;
        v.inferparent2(1, 2) = known2;
        v.knownprntq(known2, 2) = 1;
        v.numknownprnt(2) = 1;
        v.anyknownprntq(2) = 1;
      }
      start_stream(seed);
      build_individual_move({1, {}, 4, 4, 0});
      Call call;
      call.movekind = 3;
      if (known2 > 0) {
        ASSERT_EQ(call(), 0) << "seed " << seed;
      } else {
        ASSERT_EQ(call(), 1) << "seed " << seed;
        ASSERT_EQ(entries(1), (std::vector<Entry>{{2, 3, 0}})) << "seed " << seed;
        ASSERT_EQ(entries(2), (std::vector<Entry>{{1, 0, 3}})) << "seed " << seed;
      }
      expect_scratch_clear();
    }
  }
}

// Family move of pool family 3 (offspring 5 and 6 selfed in it, offspring 3 and 4 with it in
// role 2), no sampled parent, candidates 1-4 eligible (5 and 6 parents elsewhere). By hand:
// both roles' members get the drawn candidate, so the selfed members keep one parent in both
// roles and the move passes. When offspring 5 has the known role-2 parent 5 (so it gets no
// role-2 entry), a new sampled parent other than 5 in role 1 would leave it with two parents:
// rejected.
TEST(ParentageAssign, FamilyMoveKeepsSelfedMembersWithOneParent) {
  for (int4 known : {0, 5}) {
    SCOPED_TRACE(known);
    for (int4 seed = 1; seed <= 300; ++seed) {
      setup({1, 1, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, 6, 0, {0, 0, 0}, 1);
      auto& v = variables;
      v.allowinbreeding = 1;
      if (known > 0) {
        v.indivparent(5, 2) = known;
        v.knownprntq(known, 2) = 1;
        v.numknownprnt(2) = 1;
        v.anyknownprntq(2) = 1;
      }
      for (int4 c : {5, 6})
        for (int4 r = 1; r <= 2; ++r) annealvariables.unassignedcnd(c, r) = 0;
      start_stream(seed);
      testing_support::build_family_move(5, 4, 3);
      Call call;
      call.familymove(3) = 1;
      call.numunassigned(1) = 4;
      if (known > 0) {
        ASSERT_EQ(call(), 0) << "seed " << seed;
        expect_scratch_clear();
        continue;
      }
      ASSERT_EQ(call(), 1) << "seed " << seed;
      const int4 c = call.familymove(2);
      ASSERT_GE(c, 1);
      ASSERT_LE(c, 4);
      ASSERT_EQ(entries(1), (std::vector<Entry>{{5, 0, c}, {6, 0, c}})) << "seed " << seed;
      ASSERT_EQ(entries(2), (std::vector<Entry>{{3, 0, c}, {4, 0, c}, {5, 0, c}, {6, 0, c}}))
          << "seed " << seed;
      expect_scratch_clear();
    }
  }
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// A family move read through the family tables of the moving offspring's cluster, as the
// search leaves them: the entries hold exactly the members of the moved parent's full-sib
// families (by hand below), each family's members together and ascending. One parent pool:
// the pool id also heads families in role 2, whose members take the same change there.
TEST(ParentageAssign, FamilyMoveWalksTheFamilyTablesOfItsCluster) {
  struct Row {
    const char* name;
    int4 numsex;
    std::vector<int4> fam1, fam2;
    std::vector<std::vector<int4>> role1, role2;  // expected full-sib groups per role
  };
  const std::vector<Row> rows = {
      // Father 1 with mothers 2 ({1, 3}) and 1 ({2}).
      {"two sexes", 2, {1, 1, 1, 2, 2}, {2, 1, 2, 1, 3}, {{1, 3}, {2}}, {}},
      // Pool id 1 heads (1, 2) = {1, 2} in role 1, and (2, 1) = {3}, (3, 1) = {4} in role 2.
      {"one pool", 1, {1, 1, 2, 3, 3}, {2, 2, 1, 1, 3}, {{1, 2}}, {{3}, {4}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setup(row.fam1, row.fam2, 5, row.numsex == 2 ? 5 : 0, {0, 0, 0}, row.numsex);
    setinitcluster();
    familybuild0(1, 1);
    const auto& av = annealvariables;
    ASSERT_EQ(variables.crnumfamily(3), 1);
    start_stream(17);
    testing_support::build_family_move(1, 3, 3);
    Call call;
    call.familymove(3) = 1;
    call.numunassigned(1) = 5;
    call.movepos = av.numberfsfamily1 == 1 ? 1 : av.indivclusterid(1, 3);
    ASSERT_EQ(call(), 1);
    const int4 c = call.familymove(2);
    ASSERT_GE(c, 1);
    for (int4 r = 1; r <= 2; ++r) {
      const auto& groups = r == 1 ? row.role1 : row.role2;
      const auto got = entries(r);
      // Each expected group appears as one contiguous ascending run, in some order.
      std::vector<Entry> want;
      std::size_t at = 0;
      while (at < got.size()) {
        bool found = false;
        for (const auto& g : groups)
          if (g[0] == got[at].o) {
            for (int4 o : g) want.push_back({o, 0, c});
            found = true;
          }
        ASSERT_TRUE(found) << "offspring " << got[at].o;
        at = want.size();
      }
      ASSERT_EQ(got, want) << "role " << r;
      std::size_t total = 0;
      for (const auto& g : groups) total += g.size();
      ASSERT_EQ(got.size(), total) << "role " << r;
    }
    expect_scratch_clear();
  }
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// The destination's present parent read through the family tables of the cluster that holds
// it equals the one found by scanning the whole configuration: random proposals give the same
// lists, and use the same draws, with the tables built as the move choice leaves them and with
// no tables at all.
TEST(ParentageAssign, FamilyTablesAndAScanGiveTheSameProposals) {
  std::mt19937 rng(4321);
  int4 compared = 0, withentries = 0;
  for (int4 trial = 0; trial < 600; ++trial) {
    const int4 n = 12;
    std::vector<int4> a(n), b(n);
    for (;;) {
      std::set<int4> ia, ib;
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        a[i] = static_cast<int4>(rng() % 5) + 1;
        b[i] = static_cast<int4>(rng() % 5) + 1;
        ia.insert(a[i]);
        ib.insert(b[i]);
      }
      if (ia.size() == 5 && ib.size() == 5) break;
    }
    std::vector<int4> p1(5, 0);
    for (int4 f = 0; f < 5; ++f)
      if (rng() % 2) p1[static_cast<std::size_t>(f)] = f + 1;
    setup(a, b, 8, 8, p1);
    auto& v = variables;
    auto& av = annealvariables;
    for (int4 o = 1; o <= n; ++o) {
      const int4 q = v.crindivloc(o, 2) % 2 == 0 ? v.crindivloc(o, 2) + 3 : 0;
      v.inferparent(o, 2) = v.inferparent2(o, 2) = q;
      if (q > 0) av.unassignedcnd(q, 2) = 0;
    }
    setinitcluster();
    const int4 o = static_cast<int4>(rng() % n) + 1;
    const int4 other = static_cast<int4>(rng() % n) + 1;
    testing_support::IndividualMove m{
        o, {}, v.crindivloc(other, 1), v.crindivloc(other, 2), v.crindivloc(other, 3)};
    if (m.dest1 == v.crindivloc(o, 1) && m.dest2 == v.crindivloc(o, 2)) continue;
    for (int4 j = 1; j <= n; ++j)
      if (j != o && v.crindivloc(j, 1) == v.crindivloc(o, 1) &&
          v.crindivloc(j, 2) == v.crindivloc(o, 2) && rng() % 2)
        m.sibs.push_back(j);
    std::vector<Entry> lists[2][3];
    double next[2];
    for (int4 pass = 0; pass < 2; ++pass) {
      const int4 kind = build_individual_move(m);
      if (pass == 0) {
        familybuild0(v.crindivloc(o, 3), 1);
        if (kind == 2) familybuild0(m.destcluster, 2);
      } else {
        av.lastfamilyid(1) = av.lastfamilyid(2) = 0;  // no tables: the scan
      }
      start_stream(trial + 1);
      Call call;
      call.movekind = kind;
      call.sizes(4) = n;
      lists[pass][0] = {{call(), 0, 0}};
      lists[pass][1] = entries(1);
      lists[pass][2] = entries(2);
      next[pass] = ran2();
      expect_scratch_clear();
    }
    for (int4 k = 0; k < 3; ++k) ASSERT_EQ(lists[0][k], lists[1][k]) << "trial " << trial;
    ASSERT_EQ(next[0], next[1]) << "trial " << trial;
    ++compared;
    if (!lists[0][1].empty() || !lists[0][2].empty()) ++withentries;
  }
  EXPECT_GT(compared, 400);
  EXPECT_GT(withentries, 200);
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// The travel rule of the test builder against the draws replayed by hand: one draw u0 for the
// family; below 0.5, each other member in ascending order travels when its own draw is below
// 0.9 (own cluster) or 0.2 (elsewhere); otherwise nobody travels and only u0 is drawn.
TEST(ProposalBuilder, TravellingSibsFollowTheDraws) {
  // Offspring 1-4 one full-sib family, 5-6 another (one cluster each).
  setup({1, 1, 1, 1, 2, 2}, {1, 1, 1, 1, 2, 2}, 0, 0, {0, 0});
  for (int4 dest : {1, 2}) {
    SCOPED_TRACE(dest);
    const double p = dest == 1 ? 0.9 : 0.2;
    for (int4 seed = 1; seed <= 300; ++seed) {
      start_stream(seed);
      std::vector<double> u;
      for (int4 k = 0; k < 5; ++k) u.push_back(ran2());
      std::vector<int4> want;
      std::size_t used = 1;
      if (u[0] < 0.5) {
        for (int4 o : {1, 3, 4})
          if (u[used++] < p) want.push_back(o);
      }
      start_stream(seed);
      ASSERT_EQ(testing_support::draw_travelling_sibs(2, dest), want) << "seed " << seed;
      ASSERT_EQ(ran2(), u[used]) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// One parent pool that can self: random configurations (some offspring selfed), sampled
// parents on some pool ids, known parents on some offspring (their family's parent), random
// moves of one offspring with some full sibs, selfed destinations among them. Whatever the
// draws: no known parent is replaced, a parent new to the configuration is a free candidate
// and no known parent, every entry changes a parent, one entry per
// offspring and role, a moved offspring proposed selfed ends with one parent in both roles,
// and the scratch marks are clear.
TEST(ParentageAssign, InvariantsOverRandomSelfingProposals) {
  std::mt19937 rng(2718);
  int4 admissible = 0, selfed = 0;
  for (int4 trial = 0; trial < 3000; ++trial) {
    const int4 n = 10, k = 4;
    std::vector<int4> a(n), b(n);
    for (;;) {
      std::set<int4> ids;
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        a[i] = static_cast<int4>(rng() % k) + 1;
        b[i] = rng() % 4 == 0 ? a[i] : static_cast<int4>(rng() % k) + 1;
        ids.insert(a[i]);
        ids.insert(b[i]);
      }
      if (static_cast<int4>(ids.size()) == k) break;
    }
    std::vector<int4> pool(static_cast<std::size_t>(k), 0);  // parent of each pool id
    for (int4 f = 0; f < k; ++f)
      if (rng() % 2) pool[static_cast<std::size_t>(f)] = f + 5;
    setup(a, b, 10, 0, pool, 1);
    auto& v = variables;
    auto& av = annealvariables;
    v.allowinbreeding = 1;
    for (int4 o = 1; o <= n; ++o) {
      const int4 p = pool[static_cast<std::size_t>(v.crindivloc(o, 2) - 1)];
      v.inferparent(o, 2) = v.inferparent2(o, 2) = p;
      if (p > 0) av.unassignedcnd(p, 1) = av.unassignedcnd(p, 2) = 0;
    }
    for (int4 o = 1; o <= n; ++o)
      for (int4 r = 1; r <= 2; ++r)
        if (v.inferparent(o, r) > 0 && rng() % 4 == 0) {
          const int4 p = v.inferparent(o, r);
          v.indivparent(o, r) = p;
          v.inferparent(o, r) = 0;  // a known parent lives in indivparent and inferparent2
          v.knownprntq(p, 1) = v.knownprntq(p, 2) = 1;
          v.numknownprnt(r) = 1;
          v.anyknownprntq(r) = 1;
        }
    const int4 o = static_cast<int4>(rng() % n) + 1;
    testing_support::IndividualMove m;
    m.offspring = o;
    for (int4 j = 1; j <= n; ++j)
      if (j != o && v.crindivloc(j, 1) == v.crindivloc(o, 1) &&
          v.crindivloc(j, 2) == v.crindivloc(o, 2) && rng() % 2)
        m.sibs.push_back(j);
    const int4 other = static_cast<int4>(rng() % n) + 1;
    const int4 fresh = k + 1;
    switch (rng() % 4) {
      case 0:  // selfed by an existing pool parent
        m.dest1 = m.dest2 = v.crindivloc(other, 1 + static_cast<int4>(rng() % 2));
        break;
      case 1:  // selfed by a new one
        m.dest1 = m.dest2 = fresh;
        break;
      case 2:  // the family of another offspring
        m.dest1 = v.crindivloc(other, 1);
        m.dest2 = v.crindivloc(other, 2);
        break;
      default:  // a new parent beside an existing one
        m.dest1 = v.crindivloc(other, 1);
        m.dest2 = fresh;
    }
    if (m.dest1 == v.crindivloc(o, 1) && m.dest2 == v.crindivloc(o, 2)) continue;
    bool inside = true;  // every id of the destination in the moving offspring's cluster
    for (int4 d : {m.dest1, m.dest2}) {
      bool found = d == fresh;
      for (int4 j = 1; j <= n; ++j)
        if ((v.crindivloc(j, 1) == d || v.crindivloc(j, 2) == d) &&
            v.crindivloc(j, 3) == v.crindivloc(o, 3))
          found = true;
      inside = inside && found;
    }
    m.destcluster = inside ? v.crindivloc(o, 3) : v.crindivloc(other, 3);
    const int4 kind = build_individual_move(m);
    start_stream(trial + 1);
    Call call;
    call.movekind = kind;
    call.sizes(4) = n;
    const int4 result = call();
    expect_scratch_clear();
    if (result != 1) continue;
    ++admissible;
    std::map<int4, int4> after[3];
    for (int4 r = 1; r <= 2; ++r)
      for (const Entry& e : entries(r)) {
        SCOPED_TRACE(trial);
        ASSERT_NE(e.oldp, e.newp);
        ASSERT_EQ(e.oldp, v.inferparent(e.o, r));
        ASSERT_LT(v.indivparent(e.o, r), 1) << "a known parent replaced";
        // A parent new to the configuration is a drawn candidate: free and no known parent
        // (known parents are recorded parents of their offspring, so they never are new).
        bool recorded = false;
        for (int4 x = 1; x <= n; ++x)
          for (int4 t = 1; t <= 2; ++t) recorded = recorded || v.inferparent2(x, t) == e.newp;
        if (e.newp > 0 && !recorded) {
          ASSERT_EQ(v.knownprntq(e.newp, 1) + v.knownprntq(e.newp, 2), 0);
          ASSERT_GE(av.unassignedcnd(e.newp, 1), 1);
        }
        ASSERT_FALSE(after[r].count(e.o)) << "two entries for one offspring";
        after[r][e.o] = e.newp;
      }
    if (m.dest1 != m.dest2) continue;
    std::vector<int4> movers = m.sibs;
    movers.push_back(o);
    for (int4 x : movers) {
      int4 p[3];
      for (int4 r = 1; r <= 2; ++r) {
        p[r] = after[r].count(x) ? after[r][x] : v.inferparent(x, r);
        if (v.indivparent(x, r) > 0) p[r] = v.indivparent(x, r);
      }
      ASSERT_EQ(p[1], p[2]) << "trial " << trial << " offspring " << x;
      ++selfed;
    }
  }
  EXPECT_GT(admissible, 700);
  EXPECT_GT(selfed, 300);
}

}  // namespace
}  // namespace kinrad::test
