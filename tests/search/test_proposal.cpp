// The proposal stage on moves chosen by hand: every admitted proposal is recounted from the
// proposed configuration built explicitly (current families with the list-3 rows applied,
// current parents with the change lists applied) by the configuration model's
// whole-configuration routines, and its undo leaves the state bit-identical; small cases
// derived by hand for the rows, the haploid alignment, the travel chances and the family-move
// selfing refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "configuration/move_row.hpp"
#include "core/random_numbers.hpp"
#include "search/proposal_check.hpp"
#include "support/ran2_state.hpp"

namespace kinrad::test {
namespace {

using testing_support::start_stream;

// Family ids of sex s (one pool: of either role) among the offspring of cluster c.
std::vector<int4> ids_in_cluster(int4 c, int4 s) {
  const auto& v = variables;
  std::set<int4> ids;
  for (int4 o = 1; o <= v.smplsize; ++o) {
    if (v.crindivloc(o, 3) != c) continue;
    if (v.numsex == 1) {
      ids.insert(v.crindivloc(o, 1));
      ids.insert(v.crindivloc(o, 2));
    } else {
      ids.insert(v.crindivloc(o, s));
    }
  }
  return {ids.begin(), ids.end()};
}

// A random move of the kinds the move choice makes. false: none drawn this time.
bool random_move(std::mt19937& rng, HandMove& m) {
  const auto& v = variables;
  const int4 n = v.smplsize;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto pick = [&](const std::vector<int4>& x) {
    return x[std::uniform_int_distribution<std::size_t>(0, x.size() - 1)(rng)];
  };
  m = HandMove{};
  m.offspring = std::uniform_int_distribution<int4>(1, n)(rng);
  const int4 mi = m.offspring;
  const int4 own = v.crindivloc(mi, 3);
  const int4 newid1 = v.crnumfamily(1) + 1;
  const int4 newid2 = v.numsex == 1 ? v.crnumfamily(1) + 2 : v.crnumfamily(2) + 1;
  const double r = u(rng);
  if (r < 0.2) {
    m.type = 2;
    m.familyside = u(rng) < 0.5 ? 1 : 2;
    return true;
  }
  const bool dmono = v.numsex == 2 && v.allmonogamy == 1;
  if (dmono && r < 0.55) {
    // Both sexes monogamous: a cluster is one full-sib family, which a move joins whole.
    if (v.crnumfamily(3) < 2) return false;
    int4 c2 = own;
    while (c2 == own) c2 = std::uniform_int_distribution<int4>(1, v.crnumfamily(3))(rng);
    m.destcluster = c2;
    m.dest1 = ids_in_cluster(c2, 1)[0];
    m.dest2 = ids_in_cluster(c2, 2)[0];
  } else if (r < 0.55) {
    // Inside the own cluster: existing parents of the cluster or one new parent.
    m.destcluster = own;
    std::vector<int4> a = ids_in_cluster(own, 1), b = ids_in_cluster(own, 2);
    a.push_back(newid1);
    b.push_back(v.numsex == 1 ? newid1 : newid2);
    m.dest1 = pick(a);
    m.dest2 = pick(b);
    if (m.dest1 == newid1 && (m.dest2 == newid1 || m.dest2 == newid2)) return false;
    if (m.dest1 == v.crindivloc(mi, 1) && m.dest2 == v.crindivloc(mi, 2)) return false;
  } else if (r < 0.85 && v.crnumfamily(3) > 1 && !dmono) {
    int4 c2 = own;
    while (c2 == own) c2 = std::uniform_int_distribution<int4>(1, v.crnumfamily(3))(rng);
    m.destcluster = c2;
    std::vector<int4> a = ids_in_cluster(c2, 1), b = ids_in_cluster(c2, 2);
    if (u(rng) < 0.3) {
      // Half-sib join: one parent of the destination, the other kept.
      m.halfsibjoin = 1;
      const int4 t = u(rng) < 0.5 ? 1 : 2;
      m.dest1 = t == 1 ? pick(a) : v.crindivloc(mi, 1);
      m.dest2 = t == 2 ? pick(b) : v.crindivloc(mi, 2);
    } else {
      if (u(rng) < 0.3)
        a.push_back(newid1);
      else if (u(rng) < 0.5)
        b.push_back(newid2);
      m.dest1 = pick(a);
      m.dest2 = pick(b);
    }
  } else {
    m.destcluster = v.crnumfamily(3) + 1;
    m.dest1 = newid1;
    m.dest2 = newid2;
  }
  // A known sibship of the moving offspring may be honoured: the building step then decides
  // who travels.
  const int4 k1 = v.knownsibship(mi, 1), k2 = v.knownsibship(mi, 2);
  if ((k1 != 0 || k2 != 0) && m.halfsibjoin == 0 && u(rng) < 0.8) {
    m.knownsibside = k1 != 0 && (k2 == 0 || u(rng) < 0.5) ? 1 : 2;
    return true;
  }
  // Who travels: drawn by the building step, or handed on by the choice.
  const double w = u(rng);
  if (w < 0.3) {
    m.moving = {mi};
  } else if (w < 0.45) {
    for (int4 o = 1; o <= n; ++o)
      if (v.crindivloc(o, 1) == v.crindivloc(mi, 1) && v.crindivloc(o, 2) == v.crindivloc(mi, 2))
        m.moving.push_back(o);
  }
  return true;
}

// Chooses the hand-made move and checks its proposal.
void check_one(RunState& rs, const HandMove& m, ProposalTally& tally) {
  choose_by_hand(rs, m);
  check_proposal(rs, m, tally);
}

struct ShapeCase {
  const char* name;
  PropShape shape;
};

class ProposalRecount : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void TearDown() override { reset_all_modules(); }
};

// Expected values: recount() of the proposed configuration, built in the test from the rows
// and change lists (see the file head).
TEST_P(ProposalRecount, AdmittedProposalsMatchTheRecountAndUndoCompletely) {
  const PropShape& ps = GetParam().shape;
  std::mt19937 rng(20261210u + static_cast<unsigned>(ps.numsex * 7 + ps.priortype));
  ProposalTally tally;
  for (int start = 0; start < 60; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    setup_proposal_sample(ps, rng);
    start_stream(1000 + start);
    RunState rs;
    derive_run_state(rs);
    for (int k = 0; k < 40; ++k) {
      HandMove m;
      if (!random_move(rng, m)) continue;
      SCOPED_TRACE("move " + std::to_string(k) + " offspring " + std::to_string(m.offspring) +
                   " type " + std::to_string(m.type) + " to (" + std::to_string(m.dest1) + "," +
                   std::to_string(m.dest2) + "," + std::to_string(m.destcluster) + ")");
      check_one(rs, m, tally);
      if (HasFailure()) return;
    }
  }
  std::printf("%s: %d proposals, %d admitted, %d changing parents, %d honouring a sibship\n",
              GetParam().name, tally.proposals, tally.admitted, tally.parentchanges,
              tally.honoured);
  if (ps.knownsib > 0.0) {
    EXPECT_GT(tally.honoured, 100);
  }
  for (const auto& [fault, count] : tally.invalid)
    std::printf("  admitted but invalid for the validator (%s): %d\n", fault.c_str(), count);
  EXPECT_GT(tally.parentchanges, 0);
  const bool dmono = GetParam().shape.mono1 == 1 && GetParam().shape.mono2 == 1;
  EXPECT_EQ(tally.kinds.size(), dmono ? 3u : 4u) << "not every movekind was admitted";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ProposalRecount,
    ::testing::Values(ShapeCase{"dioecious", PropShape{}},
                      ShapeCase{"dioecious_noprior", PropShape{.priortype = 0}},
                      ShapeCase{"monogamous_mothers", PropShape{.mono2 = 1}},
                      ShapeCase{"monogamous", PropShape{.mono1 = 1, .mono2 = 1, .k1 = 7}},
                      ShapeCase{"haplodiploid", PropShape{.haploids = 4}},
                      ShapeCase{"known_sibships", PropShape{.knownsib = 0.5}},
                      ShapeCase{"pool_selfing",
                                PropShape{.numsex = 1, .allowinbreeding = 1, .k1 = 9}},
                      ShapeCase{"pool", PropShape{.numsex = 1, .k1 = 9}}),
    [](const ::testing::TestParamInfo<ShapeCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

// The rows of the search against those of the test proposal builder (written apart, from the
// same rules) for moves whose travellers the choice hands on: lists 1 and 2 in order, list 3
// as a set (the builder writes the moving offspring first).
TEST(ProposalRows, TheSearchWritesTheBuildersRows) {
  for (const int4 numsex : {2, 1}) {
    SCOPED_TRACE("numsex " + std::to_string(numsex));
    std::mt19937 rng(4242u + static_cast<unsigned>(numsex));
    int compared = 0;
    std::set<int4> kinds;
    for (int start = 0; start < 40; ++start) {
      PropShape ps;
      ps.numsex = numsex;
      // No selfing: the builder does not draw selfed travellers.
      ps.allowinbreeding = 0;
      ps.k1 = numsex == 1 ? 12 : 5;
      setup_proposal_sample(ps, rng);
      start_stream(77 + start);
      RunState rs;
      derive_run_state(rs);
      for (int k = 0; k < 20; ++k) {
        HandMove m;
        if (!random_move(rng, m) || m.type != 1 || m.halfsibjoin != 0) continue;
        auto& v = variables;
        auto& av = annealvariables;
        // Travellers: the moving offspring and some of its full sibs.
        testing_support::IndividualMove b;
        b.offspring = m.offspring;
        b.search_rows = true;
        m.moving = {m.offspring};
        for (int4 o = 1; o <= v.smplsize; ++o)
          if (o != m.offspring && v.crindivloc(o, 1) == v.crindivloc(m.offspring, 1) &&
              v.crindivloc(o, 2) == v.crindivloc(m.offspring, 2) && rng() % 2 == 0) {
            m.moving.push_back(o);
            b.sibs.push_back(o);
          }
        b.dest1 = m.dest1;
        b.dest2 = m.dest2;
        b.destcluster = m.destcluster > v.crnumfamily(3) ? 0 : m.destcluster;
        testing_support::build_individual_move(b);
        using Rows = std::vector<std::array<int4, 3>>;
        const auto list_rows = [&](int4 list) {
          Rows r;
          const auto& t = list == 1 ? av.indivloc1 : av.indivloc2;
          for (int4 j = 1; j <= av.numindivlocidx(list); ++j) {
            const int4 row = av.indivlocidx(j, list);
            r.push_back({t(row, 4), t(row, 1), t(row, 2)});
          }
          return r;
        };
        const Rows w1 = list_rows(1), w2 = list_rows(2);
        Rows w3 = list_rows(3);
        choose_by_hand(rs, m);
        const bool admitted = build_proposal(rs);
        Rows g3 = list_rows(3);
        std::sort(w3.begin(), w3.end());
        std::sort(g3.begin(), g3.end());
        SCOPED_TRACE("offspring " + std::to_string(m.offspring) + " kind " +
                     std::to_string(rs.choice.movekind));
        EXPECT_EQ(list_rows(1), w1);
        EXPECT_EQ(list_rows(2), w2);
        EXPECT_EQ(g3, w3);
        kinds.insert(rs.choice.movekind);
        ++compared;
        if (admitted) undo_proposal(rs);
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(kinds.size(), 3u);
  }
}

class ProposalCases : public ::testing::Test {
 protected:
  void TearDown() override { reset_all_modules(); }
};

// The sample of the small cases: fam1/fam2 by hand, n = their size, candidates as asked.
RunState small_sample(const std::vector<int4>& fam1, const std::vector<int4>& fam2, int4 numsex = 2,
                      int4 allowinbreeding = 0) {
  std::mt19937 rng(1);
  PropShape ps;
  ps.n = static_cast<int4>(fam1.size());
  ps.numsex = numsex;
  ps.allowinbreeding = allowinbreeding;
  ps.ncand = 0;
  ps.priortype = 0;
  setup_proposal_sample(ps, rng);
  set_configuration(fam1, fam2);
  setinitcluster();
  RunState rs;
  derive_run_state(rs);
  return rs;
}

// Haploid offspring joining a mother take the paternal placeholder of her other haploid
// offspring in list 2; diploid list-3 rows, or a list 3 without haploids, change nothing.
// Cases: rows (offspring, father, mother, list) written by hand, expected fathers of list 3.
TEST_F(ProposalCases, HaploidAlignmentTable) {
  struct Row {
    int4 o, f1, f2, list;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<int4> want3;  // fathers of list 3 afterwards, in list order
  };
  const std::vector<Case> cases = {
      {"haploid joins a mother with haploid sons", {{1, 9, 3, 3}, {2, 7, 3, 2}, {3, 7, 3, 2}}, {7}},
      {"first haploid son of the mother decides", {{1, 9, 3, 3}, {2, 6, 3, 2}, {3, 7, 3, 2}}, {6}},
      {"diploid sons of the mother give nothing", {{1, 9, 3, 3}, {5, 7, 3, 2}}, {9}},
      {"all-diploid list 3 changes nothing", {{5, 9, 3, 3}, {2, 7, 3, 2}}, {9}},
      {"another mother's haploid sons give nothing", {{1, 9, 3, 3}, {2, 7, 4, 2}}, {9}},
      {"two haploids, two mothers",
       {{1, 9, 3, 3}, {4, 8, 4, 3}, {2, 7, 3, 2}, {3, 5, 4, 2}},
       {7, 5}},
  };
  small_sample({1, 1, 1, 1, 2, 2}, {1, 1, 1, 2, 2, 2});
  auto& v = variables;
  auto& av = annealvariables;
  for (int4 o = 1; o <= 4; ++o) v.offploid(o) = 1;  // offspring 5 and 6 diploid
  v.smplsizedh(1) = 4;
  v.smplsizedh(2) = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    av.numindivlocidx.fill(0);
    int4 r = 0;
    for (const Row& x : c.rows) {
      ++r;
      av.indivloc2(r, 1) = x.f1;
      av.indivloc2(r, 2) = x.f2;
      av.indivloc2(r, 4) = x.o;
      av.indivlocidx(++av.numindivlocidx(x.list), x.list) = r;
    }
    adjusthapconfig();
    std::vector<int4> got;
    for (int4 k = 1; k <= av.numindivlocidx(3); ++k)
      got.push_back(av.indivloc2(av.indivlocidx(k, 3), 1));
    EXPECT_EQ(got, c.want3);
    for (auto x : av.selectedprntidxq1) ASSERT_EQ(x, 0);
  }
}

// With the travellers left to the building step and no honoured sibship, each other member
// travels with chance 0.5 x 0.9 inside the own cluster and 0.5 x 0.2 elsewhere (one family
// draw u0 < 0.5, then a member draw below p), and with chance >= 0.5 nobody travels (u0 >=
// 0.5). Tolerance: 4 binomial standard deviations over 10^4 proposals.
TEST_F(ProposalCases, TravelChances) {
  // Family (1, 1) of six offspring and family (2, 1) of two: one cluster; (3, 2) another.
  RunState rs = small_sample({1, 1, 1, 1, 1, 1, 2, 2, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 2, 2});
  start_stream(31);
  for (const int4 dest : {1, 2, 3}) {
    SCOPED_TRACE("destination cluster " + std::to_string(dest));
    HandMove m;
    m.offspring = 3;
    m.destcluster = dest;
    m.dest1 = dest == 1 ? 2 : (dest == 2 ? 3 : 4);
    m.dest2 = dest == 1 ? 1 : (dest == 2 ? 2 : 3);
    const double p = 0.5 * (dest == 1 ? 0.9 : 0.2);
    const int trials = 10000;
    std::vector<int> moved(11, 0);
    int alone = 0;
    for (int t = 0; t < trials; ++t) {
      choose_by_hand(rs, m);
      const bool ok = build_proposal(rs);
      int others = 0;
      for (int4 x : rs.proposal.movelist)
        if (x < 0 && -x != 3) {
          ++moved[static_cast<std::size_t>(-x)];
          ++others;
        }
      if (others == 0) ++alone;
      if (ok) undo_proposal(rs);
    }
    for (int4 o : {1, 2, 4, 5, 6}) {
      const double sd = std::sqrt(trials * p * (1 - p));
      EXPECT_NEAR(moved[static_cast<std::size_t>(o)], trials * p, 4 * sd) << "member " << o;
    }
    EXPECT_EQ(moved[7] + moved[8] + moved[9] + moved[10], 0);
    // Nobody travels: u0 >= 0.5, or u0 < 0.5 and all five draws fail.
    const double q = 0.5 + 0.5 * std::pow(1.0 - (dest == 1 ? 0.9 : 0.2), 5);
    EXPECT_NEAR(alone, trials * q, 4 * std::sqrt(trials * q * (1 - q)));
  }
}

// Honoured known sibship (side 1, both parents changing): a member sharing the moving
// offspring's known sibships in both sexes always travels, one sharing it in one sex travels
// with chance 0.5, one sharing neither never.
TEST_F(ProposalCases, HonouredSibshipTravel) {
  RunState rs = small_sample({1, 1, 1, 1, 2}, {1, 1, 1, 1, 2});
  auto& v = variables;
  // Known sibships: offspring 1 (the mover) (5, 6); 2 shares both; 3 shares the paternal one;
  // 4 shares none.
  const int4 ks[5][2] = {{5, 6}, {5, 6}, {5, 0}, {0, 0}, {0, 0}};
  for (int4 o = 1; o <= 5; ++o)
    for (int4 s = 1; s <= 2; ++s) v.knownsibship(o, s) = ks[o - 1][s - 1];
  start_stream(5);
  HandMove m;
  m.offspring = 1;
  m.destcluster = 3;
  m.dest1 = 3;
  m.dest2 = 3;
  m.knownsibside = 1;
  const int trials = 10000;
  std::array<int, 6> moved{};
  for (int t = 0; t < trials; ++t) {
    choose_by_hand(rs, m);
    const bool ok = build_proposal(rs);
    for (int4 x : rs.proposal.movelist)
      if (x < 0) ++moved[static_cast<std::size_t>(-x)];
    if (ok) undo_proposal(rs);
  }
  EXPECT_EQ(moved[1], trials);
  EXPECT_EQ(moved[2], trials);
  EXPECT_NEAR(moved[3], trials * 0.5, 4 * std::sqrt(trials * 0.25));
  EXPECT_EQ(moved[4], 0);
}

// A move to another cluster that honours a known sibship must not leave the destination and
// the rest of the own cluster sharing a parent: they would be one cluster kept and scored as
// two. Such a proposal is refused. Cases worked out by hand from the row rules:
// - offspring 1 (1,1) moves to the family (3,3) of offspring 4 honouring the paternal sibship it
//   shares with offspring 2 (1,2), which goes to father 3 keeping mother 2; offspring 3 has
//   mother 2 too (linked) or a mother of its own (control);
// - offspring 1 (1,1) joins the cluster of offspring 3 (2,2) as a half sib, taking father 2 and
//   keeping mother 1, honouring its maternal sibship; its full sib offspring 2 stays with mother
//   1 when it is outside the sibship (linked) and always travels when it shares both known
//   sibships (control).
TEST_F(ProposalCases, HonouredSibshipNeverLinksTheTwoSides) {
  struct Case {
    const char* name;
    std::vector<int4> fam1, fam2;
    std::vector<std::array<int4, 2>> known;  // per offspring: known paternal, maternal sibship
    int4 dest1, dest2, destof, halfsibjoin, side;
    bool admitted;
  };
  const std::vector<Case> cases = {{"mother 2 keeps offspring 3",
                                    {1, 1, 2, 3},
                                    {1, 2, 2, 3},
                                    {{5, 0}, {5, 0}, {0, 0}, {0, 0}},
                                    3,
                                    3,
                                    4,
                                    0,
                                    1,
                                    false},
                                   {"mother 2 has offspring 2 alone",
                                    {1, 1, 2, 3},
                                    {1, 2, 4, 3},
                                    {{5, 0}, {5, 0}, {0, 0}, {0, 0}},
                                    3,
                                    3,
                                    4,
                                    0,
                                    1,
                                    true},
                                   {"the full sib stays with mother 1",
                                    {1, 1, 2},
                                    {1, 1, 2},
                                    {{0, 5}, {0, 0}, {0, 0}},
                                    2,
                                    1,
                                    3,
                                    1,
                                    2,
                                    false},
                                   {"the full sib travels",
                                    {1, 1, 2},
                                    {1, 1, 2},
                                    {{6, 5}, {6, 5}, {0, 0}},
                                    2,
                                    1,
                                    3,
                                    1,
                                    2,
                                    true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState rs = small_sample(c.fam1, c.fam2);
    auto& v = variables;
    for (int4 o = 1; o <= static_cast<int4>(c.known.size()); ++o)
      for (int4 s = 1; s <= 2; ++s)
        v.knownsibship(o, s) =
            c.known[static_cast<std::size_t>(o - 1)][static_cast<std::size_t>(s - 1)];
    start_stream(11);
    HandMove m;
    m.offspring = 1;
    m.destcluster = v.crindivloc(c.destof, 3);
    m.dest1 = c.dest1;
    m.dest2 = c.dest2;
    m.halfsibjoin = c.halfsibjoin;
    m.knownsibside = c.side;
    int admitted = 0;
    for (int t = 0; t < 100; ++t) {
      choose_by_hand(rs, m);
      if (!build_proposal(rs)) continue;
      ++admitted;
      undo_proposal(rs);
    }
    EXPECT_EQ(admitted, c.admitted ? 100 : 0);
  }
}

// A known sibship spread over two full-sib families of its father, moved inside its cluster to
// the cluster's other father: its member in the father's other family goes along, keeping its
// mother. Left behind it would split the sibship, so every such proposal was refused and the
// sibship could never reach that father (nor, with known parents, merge with the family of its
// true candidate father). The sample, built by hand: father 1 has the families (1,1) = {1, 2}
// and (1,2) = {3}, father 2 has (2,1) = {4} and (2,3) = {5}; mother 1 makes them one cluster.
// Expected list-3 rows (offspring, father, mother) derived by hand from the row rule: the
// moving offspring at the destination, every other member of its known paternal sibship at the
// destination father with its own mother; nobody else travels (offspring 2 is in no sibship).
// Every proposal is admitted and passes the independent recount.
TEST_F(ProposalCases, HonouredSibshipOfSeveralMatesTravelsWhole) {
  struct Case {
    const char* name;
    std::vector<int4> known1;  // known paternal sibship per offspring
    int4 mover, dest1, dest2;
    std::set<std::array<int4, 3>> moving;
  };
  const std::vector<Case> cases = {
      {"a sibship of father 1 goes to father 2", {5, 0, 5, 0, 0}, 1, 2, 1, {{1, 2, 1}, {3, 2, 2}}},
      {"the offspring of a known father go to father 1",
       {0, 0, 0, -1, -1},
       4,
       1,
       1,
       {{4, 1, 1}, {5, 1, 3}}},
      {"father kept, mother changed: nobody is carried", {5, 0, 5, 0, 0}, 1, 1, 3, {{1, 1, 3}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState rs = small_sample({1, 1, 1, 2, 2}, {1, 1, 2, 1, 3});
    auto& v = variables;
    auto& av = annealvariables;
    for (int4 o = 1; o <= 5; ++o) v.knownsibship(o, 1) = c.known1[static_cast<std::size_t>(o - 1)];
    finish_constraints();
    start_stream(17);
    HandMove m;
    m.offspring = c.mover;
    m.destcluster = v.crindivloc(c.mover, 3);
    m.dest1 = c.dest1;
    m.dest2 = c.dest2;
    m.knownsibside = 1;
    int admitted = 0;
    for (int t = 0; t < 50; ++t) {
      choose_by_hand(rs, m);
      if (!build_proposal(rs)) continue;
      ++admitted;
      std::set<std::array<int4, 3>> moving;
      for (int4 k = 1; k <= av.numindivlocidx(3); ++k) {
        const int4 r = av.indivlocidx(k, 3);
        moving.insert({av.indivloc2(r, 4), av.indivloc2(r, 1), av.indivloc2(r, 2)});
      }
      EXPECT_EQ(moving, c.moving);
      undo_proposal(rs);
    }
    EXPECT_EQ(admitted, 50);
    ProposalTally tally;
    check_one(rs, m, tally);
    EXPECT_EQ(tally.admitted, 1);
  }
}

// One parent pool with selfing: a selfed family moving to a new parent makes each further
// traveller selfed (both ids the larger destination id) with chance 0.5.
TEST_F(ProposalCases, MonoeciousSelfingDraw) {
  RunState rs = small_sample({1, 1, 1, 1, 2}, {1, 1, 1, 1, 3}, 1, 1);
  start_stream(9);
  HandMove m;
  m.offspring = 2;
  m.destcluster = 1;
  m.dest1 = 4;  // new
  m.dest2 = 1;
  m.moving = {1, 2, 3, 4};
  const int trials = 10000;
  int selfed = 0, rows = 0;
  for (int t = 0; t < trials; ++t) {
    choose_by_hand(rs, m);
    const bool ok = build_proposal(rs);
    const auto& av = annealvariables;
    for (int4 k = 1; k <= av.numindivlocidx(3); ++k) {
      const int4 r = av.indivlocidx(k, 3);
      if (av.indivloc2(r, 4) == 2) {
        EXPECT_EQ(av.indivloc2(r, 1), 4);
        EXPECT_EQ(av.indivloc2(r, 2), 1);
        continue;
      }
      ++rows;
      if (av.indivloc2(r, 1) == 4 && av.indivloc2(r, 2) == 4)
        ++selfed;
      else
        EXPECT_TRUE(av.indivloc2(r, 1) == 4 && av.indivloc2(r, 2) == 1);
    }
    if (ok) undo_proposal(rs);
  }
  EXPECT_EQ(rows, 3 * trials);
  EXPECT_NEAR(selfed, rows * 0.5, 4 * std::sqrt(rows * 0.25));
}

// Keeping an applied proposal: no undo is left pending, the family marks are clear and the
// eligible lists of the sexes whose parents changed are stale; the parents stay proposed.
TEST_F(ProposalCases, CommitKeepsTheProposal) {
  std::mt19937 rng(8);
  PropShape ps;
  setup_proposal_sample(ps, rng);
  RunState rs;
  derive_run_state(rs);
  start_stream(21);
  int committed = 0;
  for (int t = 0; t < 400 && committed < 20; ++t) {
    HandMove m;
    if (!random_move(rng, m)) continue;
    choose_by_hand(rs, m);
    if (!build_proposal(rs)) continue;
    const auto& av = annealvariables;
    if (av.numindivparentage(1) + av.numindivparentage(2) == 0) {
      undo_proposal(rs);
      continue;
    }
    rs.proposal.eligible(0, 1) = 3;  // as if built
    rs.proposal.eligible(0, 2) = 3;
    const std::vector<int4> par = current_parents();
    commit_proposal(rs);
    ++committed;
    EXPECT_FALSE(rs.proposal.pending);
    for (int4 s = 1; s <= 2; ++s)
      EXPECT_EQ(rs.proposal.eligible(0, s), av.numindivparentage(s) > 0 ? -1 : 3);
    for (auto x : variables.selectedfamily) ASSERT_EQ(x, 0);
    undo_proposal(rs);  // nothing left to undo
    EXPECT_EQ(current_parents(), par);
    // The next proposal starts from the configuration as it was (the move tables are not
    // applied here), with the run's counts derived afresh.
    setup_proposal_sample(ps, rng);
    derive_run_state(rs);
  }
  EXPECT_GT(committed, 0);
}

// A family move to a selfed pair in a pool without selfing is refused before any parent is
// proposed: no draw is taken and the change lists are not written.
TEST_F(ProposalCases, FamilyMoveSelfingRefusal) {
  RunState rs = small_sample({1, 1, 2, 2}, {2, 2, 3, 3}, 1, 0);
  auto& av = annealvariables;
  HandMove m;
  m.type = 2;
  m.offspring = 1;
  m.familyside = 1;
  choose_by_hand(rs, m);
  av.hostfamily(1) = av.hostfamily(2) = 2;
  av.numindivparentage(1) = 7;  // a stale value parentageassign would reset
  start_stream(3);
  const auto idum = variables.idum3;
  const auto w = rs.cp.moveweight(1, 2);
  EXPECT_FALSE(build_proposal(rs));
  EXPECT_EQ(variables.idum3, idum);
  EXPECT_EQ(av.numindivparentage(1), 7);
  EXPECT_EQ(rs.cp.moveweight(1, 2), w);
}

// With family moves off and no candidate assigned, an individual move may still propose a
// candidate for a new family; with family moves on the gate stays closed.
TEST_F(ProposalCases, FirstCandidateWithFamilyMovesOff) {
  for (const real8 threshold : {1.0, 0.5}) {
    SCOPED_TRACE(threshold);
    std::mt19937 rng(3);
    PropShape ps;
    ps.ncand = 3;
    setup_proposal_sample(ps, rng);
    set_parents({});
    RunState rs;
    derive_run_state(rs);
    rs.sched.fammovethreshold = threshold;
    ASSERT_EQ(rs.cp.curnumassign(1) + rs.cp.curnumassign(2), 0);
    start_stream(17);
    int assigned = 0;
    for (int t = 0; t < 2000; ++t) {
      HandMove m;
      m.offspring = 1 + t % variables.smplsize;
      m.destcluster = variables.crnumfamily(3) + 1;
      m.dest1 = variables.crnumfamily(1) + 1;
      m.dest2 = variables.crnumfamily(2) + 1;
      m.moving = {m.offspring};
      choose_by_hand(rs, m);
      if (!build_proposal(rs)) continue;
      if (rs.proposal.newnumassign(1) + rs.proposal.newnumassign(2) > 0) ++assigned;
      undo_proposal(rs);
    }
    if (threshold >= 1.0) {
      EXPECT_GT(assigned, 0);
    } else {
      EXPECT_EQ(assigned, 0);
    }
  }
}

// Two clusters: offspring 1-4 are the full sibs of sampled father 3 (paternal family 1) and
// sampled mother 4; offspring 5-8 the full sibs of an unsampled father (paternal family 2) and
// an unsampled mother (maternal family 2), and with `third`, offspring 9-10 share that mother
// with a father of their own (paternal family 3, sampled candidate 6), in the same cluster.
// ncand candidates per sex; with more than 9, best-candidate lists name candidate `listed` for
// offspring 5-8 and none for the others.
RunState candidate_families(int4 ncand, int4 listed, bool third) {
  std::mt19937 rng(1);
  PropShape ps;
  ps.n = third ? 10 : 8;
  ps.ncand = ncand;
  ps.priortype = 0;
  setup_proposal_sample(ps, rng);
  std::vector<int4> fam1{1, 1, 1, 1, 2, 2, 2, 2}, fam2{1, 1, 1, 1, 2, 2, 2, 2};
  std::map<std::pair<int4, int4>, int4> parents{{{1, 1}, 3}, {{2, 1}, 4}};
  if (third) {
    fam1.insert(fam1.end(), {3, 3});
    fam2.insert(fam2.end(), {2, 2});
    parents[{1, 3}] = 6;
  }
  set_configuration(fam1, fam2);
  setinitcluster();
  set_parents(parents);
  auto& v = variables;
  v.numbestcnd.fill(0);
  for (int4 o = 5; o <= 8; ++o) {
    v.numbestcnd(o, 1) = 1;
    v.bestcnd(o, 1) = listed;
    v.prbbestcnd(o, 1) = 1.0;
    v.prbbestcnd1(o, 1) = 1.0f;
  }
  RunState rs;
  derive_run_state(rs);
  return rs;
}

// The pairwise step names sampled father 3 for the family of an unsampled father in another
// cluster, while 3 already has a family. A family move on that father's side cannot give the
// family a parent who heads another family; it becomes the join of 3's family, the mother kept.
// Expected by hand: list 3 holds offspring 5-8 with the ids (1, 2) (3's paternal family, their
// own maternal one); the destination keeps its parent 3 unless the existing-family rule gives
// it up, for moved offspring without a sampled parent with chance 0.01, so about 99 % of the
// proposals give 5-8 the father 3, and no other offspring changes its parent then. Counts,
// candidate term and prior of each proposal agree with the recount of the proposed
// configuration.
TEST_F(ProposalCases, FamilyMoveJoinsTheFamilyOfItsListedCandidate) {
  RunState rs = candidate_families(10, 3, false);
  auto& v = variables;
  auto& av = annealvariables;
  start_stream(23);
  const int trials = 400;
  int withfather = 0;
  for (int t = 0; t < trials; ++t) {
    SCOPED_TRACE(t);
    HandMove m;
    m.type = 2;
    m.offspring = 5 + t % 4;
    m.familyside = 1;
    choose_by_hand(rs, m);
    const StateSnapshot before = StateSnapshot::take(rs);
    const std::vector<int4> fam0 = current_families(), par0 = current_parents();
    ASSERT_TRUE(build_proposal(rs));
    ASSERT_EQ(av.movingtype, 1);
    ASSERT_EQ(rs.choice.halfsibjoin, 1);
    ASSERT_EQ(av.numindivlocidx(3), 4);
    std::vector<int4> fam = fam0;
    for (int4 k = 1; k <= 4; ++k) {
      const MoveRow row = listed_row(3, k);
      EXPECT_EQ(row.offspring(), 4 + k);
      EXPECT_EQ(row.family(1), 1);
      EXPECT_EQ(row.family(2), 2);
      fam[static_cast<std::size_t>(row.offspring() - 1)] = 1;
    }
    // The destination keeps 3 for all eight, or gives him up for all eight.
    const std::vector<int4> par = current_parents();
    const int4 father = v.inferparent(5, 1) == 3 ? 3 : 0;
    for (int4 o = 1; o <= 8; ++o) {
      EXPECT_EQ(v.inferparent(o, 1), father) << o;
      EXPECT_EQ(v.inferparent(o, 2), o <= 4 ? 4 : 0) << o;
    }
    if (father == 3) ++withfather;
    const Recount want = recount(fam, par);
    EXPECT_EQ(rs.proposal.newnumfamily(1), want.numfamily(1));
    EXPECT_EQ(rs.proposal.newnumfamily(2), want.numfamily(2));
    for (int4 k = 1; k <= 4; ++k) EXPECT_EQ(rs.proposal.newnumassign(k), want.numassign(k)) << k;
    EXPECT_NEAR(rs.proposal.newcndlogl - rs.cp.oldcndlogl,
                want.cndlogl - recount(fam0, par0).cndlogl, 1e-9);
    EXPECT_NEAR(rs.proposal.newlogprior, want.logprior, 1e-9);
    undo_proposal(rs);
    EXPECT_TRUE(StateSnapshot::take(rs) == before);
  }
  EXPECT_GE(withfather, 380);
  EXPECT_LT(withfather, trials);
}

// Two clusters: offspring 1-4 are the full sibs of sampled father 3 (paternal family 1) and
// sampled mother 4 (maternal family 1); offspring 5-8 (paternal family 2, unsampled) and 9-10
// (paternal family 3, sampled candidate 6) share one unsampled mother (maternal family 2), as
// when an unsampled mother has gathered the families of two true mothers. The pairwise step's
// mother lists name candidate 4 for offspring 5-8, and for 9-10 candidate `second`.
RunState gathered_families(int4 second) {
  std::mt19937 rng(1);
  PropShape ps;
  ps.n = 10;
  ps.ncand = 10;
  ps.priortype = 0;
  setup_proposal_sample(ps, rng);
  set_configuration({1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, {1, 1, 1, 1, 2, 2, 2, 2, 2, 2});
  setinitcluster();
  set_parents({{{1, 1}, 3}, {{2, 1}, 4}, {{1, 3}, 6}});
  auto& v = variables;
  v.numbestcnd.fill(0);
  for (int4 o = 5; o <= 10; ++o) {
    v.numbestcnd(o, 2) = 1;
    v.bestcnd(o, 6) = o <= 8 ? 4 : second;
    v.prbbestcnd(o, 6) = 1.0;
    v.prbbestcnd1(o, 2) = 1.0f;
  }
  RunState rs;
  derive_run_state(rs);
  return rs;
}

// A family move on the mother's side of offspring 5-8, whose lists name mother 4 of another
// cluster, joins 4's family with their father kept. The unsampled mother's other family (9-10)
// goes along only when its members name 4 too; otherwise it keeps her, so that the family of 4
// is not bound to families that are not hers. Expected by hand: list 3 holds 5-8 with the ids
// (2, 1), and with `second` = 4 also 9-10 with (3, 1); otherwise 9-10 stay in list 2 with
// (3, 2), their mother unsampled and their father 6. The destination keeps its mother 4 for
// the moved offspring in at least 99 % of the proposals (moved offspring without a sampled
// mother give her up with chance 0.01, and offspring 1-4 staying in her family may give her
// back). Counts, candidate term and prior of each proposal agree with the recount of the
// proposed configuration.
TEST_F(ProposalCases, FamilyMoveJoinTakesOnlyTheFamiliesThatNameTheCandidate) {
  for (const int4 second : {8, 4}) {
    SCOPED_TRACE(second);
    RunState rs = gathered_families(second);
    auto& v = variables;
    auto& av = annealvariables;
    start_stream(29);
    const int trials = 600;
    const int4 moved = second == 4 ? 6 : 4;
    int withmother = 0;
    for (int t = 0; t < trials; ++t) {
      SCOPED_TRACE(t);
      HandMove m;
      m.type = 2;
      m.offspring = 5 + t % 4;
      m.familyside = 2;
      choose_by_hand(rs, m);
      const StateSnapshot before = StateSnapshot::take(rs);
      const std::vector<int4> fam0 = current_families(), par0 = current_parents();
      ASSERT_TRUE(build_proposal(rs));
      ASSERT_EQ(av.movingtype, 1);
      ASSERT_EQ(rs.choice.halfsibjoin, 1);
      ASSERT_EQ(av.numindivlocidx(3), moved);
      std::vector<int4> fam = fam0;
      for (int4 k = 1; k <= moved; ++k) {
        const MoveRow row = listed_row(3, k);
        const int4 o = row.offspring();
        EXPECT_EQ(row.family(1), o <= 8 ? 2 : 3) << o;
        EXPECT_EQ(row.family(2), 1) << o;
        fam[static_cast<std::size_t>(v.smplsize + o - 1)] = 1;
      }
      int4 stay = 0;
      for (int4 k = 1; k <= av.numindivlocidx(2); ++k) {
        const MoveRow row = listed_row(2, k);
        if (row.offspring() < 9) continue;
        ++stay;
        EXPECT_EQ(row.family(1), 3);
        EXPECT_EQ(row.family(2), 2);
      }
      EXPECT_EQ(stay, second == 4 ? 0 : 2);
      const int4 mother = v.inferparent(5, 2) == 4 ? 4 : 0;
      for (int4 o = 5; o <= 10; ++o) {
        EXPECT_EQ(v.inferparent(o, 1), o <= 8 ? 0 : 6) << o;
        EXPECT_EQ(v.inferparent(o, 2), o <= 4 + moved ? mother : 0) << o;
      }
      if (mother == 4) ++withmother;
      const Recount want = recount(fam, current_parents());
      EXPECT_EQ(rs.proposal.newnumfamily(1), want.numfamily(1));
      EXPECT_EQ(rs.proposal.newnumfamily(2), want.numfamily(2));
      for (int4 k = 1; k <= 4; ++k) EXPECT_EQ(rs.proposal.newnumassign(k), want.numassign(k)) << k;
      EXPECT_NEAR(rs.proposal.newcndlogl - rs.cp.oldcndlogl,
                  want.cndlogl - recount(fam0, par0).cndlogl, 1e-9);
      EXPECT_NEAR(rs.proposal.newlogprior, want.logprior, 1e-9);
      undo_proposal(rs);
      EXPECT_TRUE(StateSnapshot::take(rs) == before);
    }
    EXPECT_GE(withmother, 570);
  }
}

// The candidates a family move offers are free to become a parent, whatever the list held
// before: a list kept from an earlier configuration that names only candidate 3 (now the
// father of offspring 1-4) is rebuilt, and a listed candidate who heads a family of the own
// cluster (6, the father of offspring 9-10) is replaced by a draw from the rebuilt list.
// Expected by hand: the free fathers are every candidate but 3 (and 6 when it has a family).
TEST_F(ProposalCases, FamilyMoveOffersOnlyFreeCandidates) {
  struct Case {
    const char* name;
    int4 ncand, listed;
    bool third, stale;
  };
  for (const Case c : {Case{"few candidates, stale list", 5, 0, false, true},
                       Case{"listed father of the own cluster", 10, 6, true, false}}) {
    SCOPED_TRACE(c.name);
    RunState rs = candidate_families(c.ncand, c.listed, c.third);
    auto& v = variables;
    start_stream(31);
    std::set<int4> offered;
    for (int t = 0; t < 300; ++t) {
      HandMove m;
      m.type = 2;
      m.offspring = 5 + t % 4;
      m.familyside = 1;
      choose_by_hand(rs, m);
      if (c.stale && rs.proposal.eligible.allocated()) {
        rs.proposal.eligible(0, 1) = 1;
        rs.proposal.eligible(1, 1) = 3;
      }
      if (!build_proposal(rs)) continue;
      ASSERT_EQ(annealvariables.movingtype, 2);
      offered.insert(v.inferparent(5, 1));
      undo_proposal(rs);
    }
    std::set<int4> free;
    for (int4 k = 1; k <= c.ncand; ++k)
      if (k != 3 && !(c.third && k == 6)) free.insert(k);
    EXPECT_EQ(offered, free);
  }
}

}  // namespace
}  // namespace kinrad::test

namespace kinrad::test {
namespace {

using testing_support::Ran2State;

// The draws of who travels and of the selfed travellers, re-implemented from the rules: one
// family draw u0; per further member (ascending) the honoured-sibship tie (a draw >= 0.5 when
// it shares one sex only) or, without an honoured sibship and u0 < 0.5, a draw below p (0.9
// own cluster, 0.2 elsewhere); then, inside the own cluster of a selfing pool, a selfed mover
// joining a new parent makes each further mover selfed on a draw <= 0.5. Returns the list-3
// rows (offspring, ids) the draws give, in row order.
std::vector<std::array<int4, 3>> replay_draws(const HandMove& m, int4 wholesibshipsex) {
  const auto& v = variables;
  const int4 n = v.smplsize;
  const int4 mi = m.offspring;
  const int4 mf1 = v.crindivloc(mi, 1), mf2 = v.crindivloc(mi, 2);
  const int4 own = v.crindivloc(mi, 3);
  std::vector<int4> members, movers;
  for (int4 o = 1; o <= n; ++o)
    if (v.crindivloc(o, 1) == mf1 && v.crindivloc(o, 2) == mf2) members.push_back(o);
  const int4 ks = m.knownsibside;
  const int4 hf[3] = {0, m.dest1, m.dest2};
  const int4 mf[3] = {0, mf1, mf2};
  if (ks > 0 && ks == wholesibshipsex) {
    movers = {mi};
  } else {
    const double p = m.destcluster == own ? 0.9 : 0.2;
    const int4 r = v.numsex == 1 && m.dest1 == mf2 && m.dest2 == mf1 ? ks : 0;
    const double u0 = ran2();
    const bool honoured = ks > 0 && v.knownsibship(mi, ks) != 0;
    for (int4 o : members) {
      bool moves = o == mi;
      if (o != mi && honoured) {
        for (int4 k = 1; k <= 2; ++k) {
          if (r > 0 && k != r) continue;
          const int4 id = v.knownsibship(mi, k);
          if (id == 0 || hf[k] == mf[k] || v.knownsibship(o, k) != id) continue;
          const int4 other = v.knownsibship(mi, 3 - k);
          if (other != 0 && v.knownsibship(o, 3 - k) == other) {
            moves = true;
          } else {
            moves = ran2() >= 0.5;
          }
          break;
        }
      } else if (o != mi && u0 < 0.5) {
        moves = ran2() < p;
      }
      if (moves) movers.push_back(o);
    }
  }
  std::vector<std::array<int4, 3>> rows;
  const bool selfdraw = m.destcluster == own && v.numsex == v.allowinbreeding &&
                        movers.size() > 1 && mf1 == mf2 &&
                        (m.dest1 > v.crnumfamily(1) || m.dest2 > v.crnumfamily(1));
  for (int4 o : movers) {
    if (m.halfsibjoin == 0 && selfdraw && o != mi && ran2() <= 0.5) {
      const int4 h = std::max(m.dest1, m.dest2);
      rows.push_back({o, h, h});
    } else {
      rows.push_back({o, m.dest1, m.dest2});
    }
  }
  return rows;
}

// Replay: 10^4 proposals whose travellers the building step draws, for two sexes with known
// sibships and for a selfing pool; the rows of the moving family in list 3 equal the replay's.
TEST(ProposalReplay, TravellersAndSelfedRowsFollowTheStream) {
  for (const PropShape ps :
       {PropShape{.knownsib = 0.5}, PropShape{.numsex = 1, .allowinbreeding = 1, .k1 = 9}}) {
    SCOPED_TRACE("numsex " + std::to_string(ps.numsex));
    std::mt19937 rng(99u + static_cast<unsigned>(ps.numsex));
    int replayed = 0;
    for (int start = 0; start < 250 && replayed < 10000; ++start) {
      setup_proposal_sample(ps, rng);
      start_stream(500 + start);
      RunState rs;
      derive_run_state(rs);
      for (int k = 0; k < 60; ++k) {
        HandMove m;
        if (!random_move(rng, m) || m.type != 1 || m.halfsibjoin != 0) continue;
        m.moving.clear();
        choose_by_hand(rs, m);
        const Ran2State stream = Ran2State::save();
        const bool ok = build_proposal(rs);
        const auto& av = annealvariables;
        std::vector<std::array<int4, 3>> got;
        for (int4 j = 1; j <= av.numindivlocidx(3); ++j) {
          const int4 r = av.indivlocidx(j, 3);
          const int4 o = av.indivloc2(r, 4);
          if (variables.crindivloc(o, 1) == av.movefamily(1) &&
              variables.crindivloc(o, 2) == av.movefamily(2))
            got.push_back({o, av.indivloc2(r, 1), av.indivloc2(r, 2)});
        }
        if (ok) undo_proposal(rs);
        const Ran2State after = Ran2State::save();
        stream.restore();
        const auto want = replay_draws(m, rs.wholesibshipsex);
        after.restore();
        ASSERT_EQ(got, want) << "offspring " << m.offspring << " kind " << rs.choice.movekind;
        ++replayed;
      }
    }
    EXPECT_GE(replayed, 10000);
  }
}

}  // namespace
}  // namespace kinrad::test
