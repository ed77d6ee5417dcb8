// The order of the random draws of the parent proposals, pinned down: 10^4 proposals on
// random two-sex configurations are replayed by a plain re-implementation written here from
// the stated rules (maps and vectors, no module scratch), which reads the same deviates from
// a copy of the search stream. Every proposal's lists must agree, and a hash of all of them
// must equal the value the replay gives; any change in the number or order of draws moves
// every later proposal and breaks both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "configuration/configuration.hpp"
#include "configuration_fixture.hpp"
#include "core/random_numbers.hpp"
#include "support/proposal_builder.hpp"
#include "support/ran2_state.hpp"

namespace kinrad::test {
namespace {

struct Entry {
  int4 o, oldp, newp;
  bool operator==(const Entry&) const = default;
};

struct Lists {
  int4 result = 1;
  std::vector<Entry> e[3];  // e[1], e[2]: the lists of sex 1 and 2
};

using testing_support::Ran2State;

constexpr int4 kN = 16;    // offspring
constexpr int4 kNc1 = 12;  // fathers: drawn through the best-candidate lists
constexpr int4 kNc2 = 6;   // mothers: drawn uniformly

// The configuration as the replay sees it, copied out of the module state once.
struct World {
  int4 fam[kN + 1][3]{};
  int4 par[kN + 1][3]{};
  int4 numfam[3]{};
  int4 nc[3]{0, kNc1, kNc2};
  int4 free[kNc1 + 1][3]{};  // unassignedcnd
  int4 nbest[kN + 1]{};
  int4 best[kN + 1][6]{};
  double cum[kN + 1][6]{};
  float prb1[kN + 1]{};
};

// The replay of one proposal. u() returns the next deviate of the copied stream.
struct ReplayProposal {
  const World& w;
  Ran2State stream;
  std::set<int4> proposed;  // candidates proposed in this move, per sex (cleared per sex)
  real8 u() { return stream.draw(); }
  int4 uniform(int4 n) { return static_cast<int4>(static_cast<double>(n) * u() + 1.0); }
  // The candidate draw for offspring o of sex s (0: none).
  int4 draw(int4 o, int4 s) {
    if (w.nc[s] <= 9) return uniform(w.nc[s]);
    const int4 k = w.nbest[o];
    if (k == 0) return 0;
    if (k == 5) {
      const real8 x = u();
      if (!(x <= static_cast<real8>(w.prb1[o]) || x < 0.0001)) return uniform(w.nc[s]);
    }
    if (k == 1) return w.best[o][1];
    const real8 x = u();
    for (int4 j = 1; j <= k; ++j)
      if (x <= w.cum[o][j]) return w.best[o][j];
    return w.best[o][1];
  }
  bool usable(int4 c, int4 s) const {
    return c >= 1 && w.free[c][s] >= 1 && proposed.count(c) == 0;
  }
};

struct Row {
  int4 o, f[3];
};

// The individual move: rows of list 3 (moving), 2 and 1 as the builder wrote them.
Lists replay_individual(const World& w, Ran2State& stream, const std::vector<Row> (&list)[4]) {
  ReplayProposal r{w, stream, {}};
  Lists out;
  bool retaken = false;
  for (int4 s = 1; s <= 2; ++s) {
    r.proposed.clear();
    std::map<int4, int4> decided;
    for (const Row& row : list[3]) {
      const int4 o = row.o, d = row.f[s];
      if (d == w.fam[o][s]) continue;
      if (!decided.count(d)) {
        int4 newp = 0;
        if (d > w.numfam[s]) {
          if (r.u() < 0.1) {
            const int4 c = r.draw(o, s);
            if (r.usable(c, s)) newp = c;
          }
        } else {
          int4 p = 0;
          for (int4 j = 1; j <= kN && p == 0; ++j)
            if (w.fam[j][s] == d) p = w.par[j][s];
          const int4 q = w.par[o][s];
          if (p == 0)
            for (const Row& other : list[3])
              if (other.o != o && other.f[s] == d && w.par[other.o][s] > 0 &&
                  w.par[other.o][s] != q) {
                p = w.par[other.o][s];
                break;
              }
          const real8 x = r.u();
          if (x >= (q >= 1 ? 0.11 : 0.01)) {
            newp = p;
          } else if (p > 0) {
            newp = 0;
            retaken = true;
          } else if (q >= 1 && r.u() > 0.75) {
            newp = q;
          } else {
            const int4 c = r.draw(o, s);
            if (r.usable(c, s)) newp = c;
          }
          // The destination's present members must learn of a new parent, also of one that
          // a moved offspring brings along without an entry of its own.
          const bool wasempty = [&] {
            for (int4 j = 1; j <= kN; ++j)
              if (w.fam[j][s] == d && w.par[j][s] > 0) return false;
            return true;
          }();
          if (newp > 0 && wasempty) retaken = true;
        }
        decided[d] = newp;
        if (newp > 0) r.proposed.insert(newp);
      }
      if (decided[d] != w.par[o][s]) out.e[s].push_back({o, w.par[o][s], decided[d]});
    }
  }
  stream = r.stream;
  if (out.e[1].empty() && out.e[2].empty() && !retaken) return out;
  // The parents reach the other members of the touched families.
  for (int4 s = 1; s <= 2; ++s) {
    std::set<int4> marked;
    std::map<int4, int4> parent;  // family id -> its parent in the proposal
    for (const Entry& e : out.e[s]) {
      marked.insert(e.o);
      int4 fam = 0;
      for (const Row& row : list[3])
        if (row.o == e.o) fam = row.f[s];
      if (!parent.count(fam)) parent[fam] = e.newp;
    }
    int4 before = -1;
    for (int4 l = 3; l >= 1; --l)
      for (const Row& row : list[l]) {
        const int4 f = row.f[s];
        if (f != before && !marked.count(row.o) && (!parent.count(f) || parent[f] == 0))
          parent[f] = w.par[row.o][s];
        before = f;
      }
    for (int4 l = 3; l >= 1; --l)
      for (const Row& row : list[l]) {
        if (marked.count(row.o) || !parent.count(row.f[s])) continue;
        if (parent[row.f[s]] == w.par[row.o][s]) continue;
        marked.insert(row.o);
        out.e[s].push_back({row.o, w.par[row.o][s], parent[row.f[s]]});
      }
    std::erase_if(out.e[s], [](const Entry& e) { return e.oldp == e.newp; });
  }
  // The configuration the proposal leaves, over the offspring of the move tables (the rows the
  // proposal reaches; the search lists every member of the touched families there): one parent
  // per family and one family per sampled parent, in each sex, or the proposal is refused.
  for (int4 s = 1; s <= 2; ++s) {
    std::map<int4, int4> famparent, parentfam;
    for (int4 l = 1; l <= 3; ++l)
      for (const Row& row : list[l]) {
        const int4 o = row.o, f = row.f[s];
        int4 p = w.par[o][s];
        for (const Entry& e : out.e[s])
          if (e.o == o) p = e.newp;
        if (famparent.try_emplace(f, p).first->second != p) out.result = 0;
        if (p > 0 && parentfam.try_emplace(p, f).first->second != f) out.result = 0;
      }
  }
  if (out.result == 0) out.e[1].clear(), out.e[2].clear();
  return out;
}

// Whether offspring a and b lie in one cluster: linked through shared paternal or maternal
// families (a union of the offspring by their family ids).
bool same_cluster(const World& w, int4 a, int4 b) {
  int4 root[kN + 1];
  for (int4 o = 1; o <= kN; ++o) root[o] = o;
  const auto find = [&](int4 o) {
    while (root[o] != o) o = root[o];
    return o;
  };
  for (int4 o = 1; o <= kN; ++o)
    for (int4 q = 1; q < o; ++q)
      if (w.fam[o][1] == w.fam[q][1] || w.fam[o][2] == w.fam[q][2]) root[find(o)] = find(q);
  return find(a) == find(b);
}

// The family move of side s of offspring mi; eligible is the replay's own list, built here
// from the configuration at every family move. A listed candidate who already heads a sex-s
// family of another cluster ends the move with result 2 and no entries (the caller's join).
Lists replay_family(const World& w, Ran2State& stream, int4 mi, int4 s, int4 numunassigned,
                    std::vector<int4>& eligible) {
  ReplayProposal r{w, stream, {}};
  Lists out;
  const int4 old = w.par[mi][s];
  int4 newp = -1;
  if (old > 0 && r.u() >= 0.99) newp = 0;
  if (newp < 0) {
    if (numunassigned == 0 || (w.nc[s] > 9 && w.nbest[mi] == 0)) {
      out.result = 0;
      stream = r.stream;
      return out;
    }
    eligible.clear();
    for (int4 c = 1; c <= w.nc[s]; ++c)
      if (w.free[c][s] >= 1) eligible.push_back(c);
    const auto n = static_cast<int4>(eligible.size());
    const auto any = [&]() { return eligible[static_cast<std::size_t>(r.uniform(n) - 1)]; };
    if (n == 0) {
      out.result = 0;
    } else if (n == 1) {
      newp = eligible[0];
    } else if (w.nc[s] <= 9) {
      newp = any();
    } else {
      const int4 k = w.nbest[mi];
      bool fromlist = true;
      if (k == 5) {
        const real8 x = r.u();
        fromlist = x <= static_cast<real8>(w.prb1[mi]) || x < 0.0001;
      }
      if (!fromlist) {
        newp = any();
      } else {
        int4 c = w.best[mi][1];
        if (k > 1) {
          const real8 x = r.u();
          for (int4 j = 1; j <= k; ++j)
            if (x <= w.cum[mi][j]) {
              c = w.best[mi][j];
              break;
            }
        }
        int4 head = 0;  // an offspring of the family c heads
        for (int4 o = 1; o <= kN && head == 0; ++o)
          if (w.par[o][s] == c) head = o;
        if (!r.usable(c, s) && c != old && head > 0 && !same_cluster(w, head, mi)) {
          out.result = 2;
          stream = r.stream;
          return out;
        }
        newp = r.usable(c, s) ? c : any();
      }
    }
  }
  stream = r.stream;
  if (out.result == 0) return out;
  if (newp != old)
    for (int4 o = 1; o <= kN; ++o)
      if (w.fam[o][s] == w.fam[mi][s]) out.e[s].push_back({o, old, newp});
  return out;
}

// FNV-1a over 32-bit words.
struct Hash {
  std::uint64_t h = 1469598103934665603ull;
  void add(int4 x) {
    for (int k = 0; k < 4; ++k) {
      h ^= static_cast<std::uint64_t>((static_cast<std::uint32_t>(x) >> (8 * k)) & 0xffu);
      h *= 1099511628211ull;
    }
  }
  void add(const Lists& l) {
    add(l.result);
    for (int4 s = 1; s <= 2; ++s) {
      add(static_cast<int4>(l.e[s].size()));
      for (const Entry& e : l.e[s]) {
        add(e.o);
        add(e.oldp);
        add(e.newp);
      }
    }
  }
};

// A random configuration: 5 paternal and 5 maternal family ids, each family with a sampled
// parent half of the time (father f + 7, mother f), best-candidate lists of the fathers.
void random_world(std::mt19937& rng, World& w) {
  setup_sample(SampleShape{kN, 2, 0, 0, kNc1, kNc2});
  auto& v = variables;
  auto& av = annealvariables;
  v.allcandidate = kNc1 + kNc2;
  v.indivparent.allocate(Dim(kN), Dim(2));
  v.inferparent2.allocate(Dim(kN), Dim(2));
  v.knownprntq.allocate(Dim(kNc1), Dim(2));
  av.unassignedcnd.allocate(Dim(kNc1), Dim(2));
  v.selectedprntq.allocate(Dim(0, kNc1));
  v.numbestcnd.allocate(Dim(kN), Dim(2));
  v.bestcnd.allocate(Dim(kN), Dim(10));
  v.prbbestcnd.allocate(Dim(kN), Dim(10));
  v.prbbestcnd1.allocate(Dim(kN), Dim(2));
  v.offploid.allocate(Dim(kN));
  v.offploid.fill(2);
  v.smplsizedh(2) = kN;
  std::vector<int4> a(kN), b(kN);
  for (;;) {
    std::set<int4> ia, ib;
    for (std::size_t i = 0; i < kN; ++i) {
      a[i] = static_cast<int4>(rng() % 5) + 1;
      b[i] = static_cast<int4>(rng() % 5) + 1;
      ia.insert(a[i]);
      ib.insert(b[i]);
    }
    if (ia.size() == 5 && ib.size() == 5) break;  // ids contiguous, as in the search
  }
  set_configuration(a, b);
  w = World{};
  int4 p[3][6]{};
  for (int4 f = 1; f <= 5; ++f) {
    if (rng() % 2) p[1][f] = f + 7;
    if (rng() % 2) p[2][f] = f;
  }
  for (int4 c = 1; c <= kNc1; ++c)
    for (int4 s = 1; s <= 2; ++s) av.unassignedcnd(c, s) = w.free[c][s] = c <= w.nc[s] ? 1 : 0;
  for (int4 o = 1; o <= kN; ++o)
    for (int4 s = 1; s <= 2; ++s) {
      w.fam[o][s] = v.crindivloc(o, s);
      const int4 q = p[s][w.fam[o][s]];
      w.par[o][s] = v.inferparent(o, s) = v.inferparent2(o, s) = q;
      if (q > 0) av.unassignedcnd(q, s) = w.free[q][s] = 0;
    }
  for (int4 s = 1; s <= 2; ++s) w.numfam[s] = v.crnumfamily(s);
  for (int4 o = 1; o <= kN; ++o) {
    const int4 k = static_cast<int4>(rng() % 6);
    v.numbestcnd(o, 1) = static_cast<int1>(k);
    w.nbest[o] = k;
    for (int4 j = 1; j <= k; ++j) {
      w.best[o][j] = static_cast<int4>(rng() % kNc1) + 1;
      w.cum[o][j] = j == k ? 1.00000001 : 0.15 * j;
      v.bestcnd(o, j) = static_cast<int2>(w.best[o][j]);
      v.prbbestcnd(o, j) = w.cum[o][j];
    }
    v.prbbestcnd1(o, 1) = w.prb1[o] = 0.65f;
  }
}

std::vector<Row> rows_of(int4 l) {
  const auto& av = annealvariables;
  std::vector<Row> out;
  for (int4 k = 1; k <= av.numindivlocidx(l); ++k) {
    const int4 i = av.indivlocidx(k, l);
    const auto& t = l == 1 ? av.indivloc1 : av.indivloc2;
    out.push_back({t(i, 4), {0, t(i, 1), t(i, 2)}});
  }
  return out;
}

Lists lists_of(int4 result) {
  const auto& av = annealvariables;
  Lists l;
  l.result = result;
  if (result != 1) return l;
  for (int4 s = 1; s <= 2; ++s)
    for (int4 k = 1; k <= av.numindivparentage(s); ++k)
      l.e[s].push_back(
          {av.indivparentage(k, s), av.inferparentage(k, s, 1), av.inferparentage(k, s, 2)});
  return l;
}

TEST(ParentageAssignReplay, TenThousandProposalsFollowTheStatedOrderOfDraws) {
  std::mt19937 rng(20261210);
  auto& v = variables;
  World w;
  Hash program, replay;
  std::vector<int4> eligible[3];
  FArray<int4, 2> elist;
  int4 rejected = 0, withentries = 0;
  for (int4 t = 0; t < 10000; ++t) {
    if (t % 100 == 0) {
      random_world(rng, w);
      testing_support::start_stream(4242);  // a fresh stream per configuration
      elist.allocate(Dim(0, kNc1), Dim(2));
      elist(0, 1) = elist(0, 2) = -1;
      eligible[1].clear();
      eligible[2].clear();
    }
    FStatic<int4, 1, 4> sizes{};
    FStatic<int4, 1, 4> numassign{};
    numassign(1) = 1;
    int4 movekind = 0, movepos = 1, listlen = kNc1 + 1, knownsibside = 0, result = -1;
    FStatic<int4, 1, 3> familymove{};
    FStatic<int4, 1, 2> numunassigned{};
    for (int4 s = 1; s <= 2; ++s)
      for (int4 c = 1; c <= w.nc[s]; ++c) numunassigned(s) += w.free[c][s];
    const int4 o = static_cast<int4>(rng() % kN) + 1;
    const Ran2State start = Ran2State::save();
    Ran2State stream = start;
    Lists want;
    if (rng() % 4 == 0) {
      const int4 s = static_cast<int4>(rng() % 2) + 1;
      familymove(3) = s;
      sizes(3) = kN;
      testing_support::build_family_move(o, v.crindivloc(o, 1), v.crindivloc(o, 2));
      want = replay_family(w, stream, o, s, numunassigned(s), eligible[s]);
    } else {
      testing_support::IndividualMove m;
      m.offspring = o;
      for (int4 j = 1; j <= kN; ++j)
        if (j != o && w.fam[j][1] == w.fam[o][1] && w.fam[j][2] == w.fam[o][2] && rng() % 2)
          m.sibs.push_back(j);
      const int4 other = static_cast<int4>(rng() % kN) + 1;
      switch (rng() % 3) {
        case 0:  // another family of the cluster of `other`, or a new paternal family
          m.dest1 = rng() % 3 ? w.fam[other][1] : v.crnumfamily(1) + 1;
          m.dest2 = w.fam[other][2];
          m.destcluster = v.crindivloc(other, 3);
          break;
        case 1:  // a new maternal family there
          m.dest1 = w.fam[other][1];
          m.dest2 = v.crnumfamily(2) + 1;
          m.destcluster = v.crindivloc(other, 3);
          break;
        default:  // a new cluster
          m.dest1 = v.crnumfamily(1) + 1;
          m.dest2 = v.crnumfamily(2) + 1;
          m.destcluster = 0;
      }
      if (m.dest1 == w.fam[o][1] && m.dest2 == w.fam[o][2]) continue;
      movekind = testing_support::build_individual_move(m);
      sizes(3) = annealvariables.numindiv(2);
      sizes(4) = annealvariables.numindiv(1);
      const std::vector<Row> list[4] = {{}, rows_of(1), rows_of(2), rows_of(3)};
      want = replay_individual(w, stream, list);
    }
    start.restore();  // the program draws the same deviates as the replay did
    parentageassign(sizes, numassign, movekind, movepos, familymove, listlen, elist, knownsibside,
                    numunassigned, result);
    const Lists got = lists_of(result);
    ASSERT_EQ(got.result, want.result) << "proposal " << t;
    for (int4 s = 1; s <= 2; ++s)
      ASSERT_EQ(got.e[s], want.e[s]) << "proposal " << t << " sex " << s;
    // The stream has moved on by exactly the draws of the replay.
    const Ran2State after = Ran2State::save();
    ASSERT_EQ(after.idum3, stream.idum3) << "proposal " << t;
    ASSERT_TRUE(after == stream) << "proposal " << t;
    program.add(got);
    replay.add(want);
    rejected += result == 0 ? 1 : 0;
    withentries += got.e[1].size() + got.e[2].size() > 0 ? 1 : 0;
  }
  EXPECT_EQ(program.h, replay.h);
  // The replay's own hash of its 10^4 proposals, printed by the replay above (the independent
  // derivation) and frozen here: it also catches a change of the fixture's draws, of the
  // builder's row order or of the generator that both sides would share. Refrozen when the
  // replay learnt that a parent brought along reaches the destination's members and that a
  // proposal leaving a family two parents, or a parent two families, is refused (about 2% of
  // these proposals; the draws themselves did not change). Refrozen when the family move
  // learnt to rebuild its eligible list at every move and to end with result 2 when the listed
  // candidate heads a family of another cluster (the draws before that point unchanged).
  EXPECT_EQ(replay.h, 0x17f23b910deb7501ull) << std::hex << replay.h;
  EXPECT_GT(rejected, 10);
  EXPECT_GT(withentries, 2000);
}

}  // namespace
}  // namespace kinrad::test
