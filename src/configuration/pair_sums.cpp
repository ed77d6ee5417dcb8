// Running sums of the pairwise score, for two sexes without haploid offspring or selfing under
// the pairwise method. Per offspring o they hold what the offspring sharing a parent with o add
// to the score beyond two unrelated individuals: the sum of (pair value - indivlogl(o) -
// indivlogl(x)) over those x, full-sib values where x shares both parents, half-sib values
// where it shares one. With them the change of a move needs no table read for the moving
// offspring's present relatives, only for those of the proposed configuration; an accepted
// move then brings the sums of the offspring whose relatives it changed up to date.
//
// Impossible pair values (below -1e30, possibly infinite) are counted apart and never enter a
// sum, where one of them would swamp every other term and could not be taken out again. A move
// whose moving offspring has one among its present relatives is scored the plain way.
#include <algorithm>

#include "configuration/configuration.hpp"
#include "configuration/configuration_internal.hpp"
#include "configuration/pair_score_internal.hpp"
#include "core/modules.hpp"
#include "core/modules/configuration_work.hpp"
#include "core/modules/move_caches.hpp"
#include "pairwise/pairwise.hpp"

namespace kinrad {

namespace {

constexpr real8 impossible_value = -1e30;

// The value of a pair that shares both parents (full sibs) or one (half sibs); both tables
// are symmetric under the readings the sums are kept for.
inline real8 related_value(int4 a, int4 x, bool both) {
  return both ? static_cast<real8>(prbfspair(a, x)) : static_cast<real8>(prbhspair(a, x));
}

// Adds (sign +1) or takes out (-1) the relative x of o with pair value value.
inline void count_relative(PairSums& w, int4 o, int4 x, real8 value, int4 sign) {
  const auto& v = variables;
  const auto u = static_cast<std::size_t>(o);
  w.relcount[u] += sign;
  if (value < impossible_value)
    w.relimpossible[u] += sign;
  else
    w.relsum[u] += sign * (value - v.indivlogl(o) - v.indivlogl(x));
}

// Offspring listed by their family id in column col of crindivloc: the members of id f are
// fammember[famstart[f] .. famstart[f + 1] - 1].
void list_by_family(PairScoreWork& w, int4 col) {
  const auto& v = variables;
  const int4 n = v.smplsize;
  int4 top = 0;
  for (int4 i = 1; i <= n; ++i) top = std::max(top, v.crindivloc(i, col));
  fit(w.famstart, top + 2);
  fit(w.fammember, n);
  std::fill_n(w.famstart.begin(), top + 3, 0);
  for (int4 i = 1; i <= n; ++i) ++w.famstart[static_cast<std::size_t>(v.crindivloc(i, col)) + 1];
  for (int4 f = 1; f <= top + 1; ++f)
    w.famstart[static_cast<std::size_t>(f)] += w.famstart[static_cast<std::size_t>(f) - 1];
  for (int4 i = 1; i <= n; ++i) {
    auto& at = w.famstart[static_cast<std::size_t>(v.crindivloc(i, col))];
    w.fammember[static_cast<std::size_t>(at++)] = i;
  }
  // Each start moved to the next family's; shift them back.
  for (int4 f = top + 1; f >= 1; --f)
    w.famstart[static_cast<std::size_t>(f)] = w.famstart[static_cast<std::size_t>(f) - 1];
  w.famstart[0] = 0;
}

// The sums of every offspring from the current configuration.
void rebuild_pair_sums() {
  const auto& v = variables;
  auto& w = configuration_work.pair_score;
  auto& ps = move_caches.pair_sums;
  const int4 n = v.smplsize;
  size_pair_sums();
  std::fill_n(ps.relsum.begin(), n + 1, 0.0);
  std::fill_n(ps.relimpossible.begin(), n + 1, 0);
  std::fill_n(ps.relcount.begin(), n + 1, 0);
  // Relatives through the sex-1 parent (full sibs among them), then those through the sex-2
  // parent alone.
  for (int4 col = 1; col <= 2; ++col) {
    list_by_family(w, col);
    for (int4 o = 1; o <= n; ++o) {
      const int4 f = v.crindivloc(o, col);
      const int4 other = v.crindivloc(o, 3 - col);
      for (int4 k = w.famstart[static_cast<std::size_t>(f)];
           k < w.famstart[static_cast<std::size_t>(f) + 1]; ++k) {
        const int4 x = w.fammember[static_cast<std::size_t>(k)];
        if (x == o) continue;
        const bool both = v.crindivloc(x, 3 - col) == other;
        if (col == 2 && both) continue;
        count_relative(ps, o, x, related_value(o, x, both), 1);
      }
    }
  }
  ps.valid = true;
}

}  // namespace

bool pair_sums_kept() {
  const auto& v = variables;
  return v.fulllikelihoodmethodq == 0 && v.numsex == 2 && v.haplodiploid == 0 &&
         v.allowinbreeding != v.numsex && v.prbfspairlower == 1;
}

void size_pair_sums() {
  auto& w = configuration_work.pair_score;
  auto& ps = move_caches.pair_sums;
  const int4 n = variables.smplsize;
  fit(ps.relsum, n);
  fit(ps.relimpossible, n);
  fit(ps.relcount, n);
  fit(w.famstart, n + 2);
  fit(w.fammember, n);
  fit(w.fullrel, n);
  fit(w.halfrel, n);
}

void pair_sums_stale() {
  move_caches.pair_sums.valid = false;
}

bool pair_change_by_sums(real8* out, int4 ne, int4 n3) {
  auto& v = variables;
  auto& w = configuration_work.pair_score;
  const auto& ps = move_caches.pair_sums;
  const int4* eo = w.eo.data();
  const int4 *ec1 = w.ec1.data(), *ec2 = w.ec2.data();
  const int4 *ep1 = w.ep1.data(), *ep2 = w.ep2.data();
  // A move that changes no family pair changes no pair: nothing is added, as pair by pair.
  int4 first = 0;
  while (first < ne && ec1[first] == ep1[first] && ec2[first] == ep2[first]) ++first;
  if (first == ne) return true;
  if (!ps.valid) rebuild_pair_sums();
  fit(w.fullrel, ne);
  fit(w.halfrel, ne);
  // The change is the moving offspring's relatives among the staying entries in the proposal,
  // less their present relatives (the sums), plus each pair of moving offspring in both states:
  // its present value is taken out of the sums of both members, but the pair is only one.
  // Moving offspring with equal present and proposed pairs (a group) share their relatives.
  real8 present = 0.0, proposed = 0.0;
  for (int4 gs = 0; gs < n3;) {
    const int4 c1 = ec1[gs], c2 = ec2[gs], p1 = ep1[gs], p2 = ep2[gs];
    int4 ge = gs + 1;
    while (ge < n3 && ec1[ge] == c1 && ec2[ge] == c2 && ep1[ge] == p1 && ep2[ge] == p2) ++ge;
    // The group's present relatives among all entries (itself included), which must be all of
    // them, and its relatives among the staying entries in the proposal: full sibs first.
    int4 found = 0, nfull = 0, nhalf = 0;
    real8 ilrel = 0.0;
    for (int4 e = 0; e < ne; ++e) {
      if (ec1[e] == c1 || ec2[e] == c2) ++found;
      if (e < n3) continue;
      const bool r1 = ep1[e] == p1, r2 = ep2[e] == p2;
      if (!r1 && !r2) continue;
      ilrel += v.indivlogl(eo[e]);
      if (r1 && r2)
        w.fullrel[static_cast<std::size_t>(nfull++)] = eo[e];
      else
        w.halfrel[static_cast<std::size_t>(nhalf++)] = eo[e];
    }
    const int4 nrel = nfull + nhalf;
    for (int4 i = gs; i < ge; ++i) {
      const int4 a = eo[i];
      const auto u = static_cast<std::size_t>(a);
      if (ps.relimpossible[u] != 0 || found - 1 != ps.relcount[u]) return false;
      const real8 ila = v.indivlogl(a);
      present += ps.relsum[u];
      real8 s = 0.0;
      for (int4 k = 0; k < nfull; ++k) s += prbfspair(a, w.fullrel[static_cast<std::size_t>(k)]);
      for (int4 k = 0; k < nhalf; ++k) s += prbhspair(a, w.halfrel[static_cast<std::size_t>(k)]);
      s -= nrel * ila + ilrel;
      // Full sibs of the same group stay full sibs.
      for (int4 j = i + 1; j < ge; ++j)
        s += 2.0 * (static_cast<real8>(prbfspair(a, eo[j])) - ila - v.indivlogl(eo[j]));
      for (int4 j = ge; j < n3; ++j) {
        const int4 b = eo[j];
        const real8 ilab = ila + v.indivlogl(b);
        const bool q1 = ec1[j] == c1, q2 = ec2[j] == c2;
        if (q1 || q2) s += related_value(a, b, q1 && q2) - ilab;
        const bool r1 = ep1[j] == p1, r2 = ep2[j] == p2;
        if (r1 || r2) s += related_value(a, b, r1 && r2) - ilab;
      }
      proposed += s;
    }
    gs = ge;
  }
  out[0] += present;
  out[1] += proposed;
  return true;
}

void pair_sums_accept(int4 n) {
  auto& w = configuration_work.pair_score;
  auto& ps = move_caches.pair_sums;
  if (!ps.valid || !pair_sums_kept()) return;
  const int4 ne = gather_move_entries(n);
  const auto& av = annealvariables;
  const int4 n3 = std::min(av.numindivlocidx(3), ne);
  const int4* eo = w.eo.data();
  const int4 *ec1 = w.ec1.data(), *ec2 = w.ec2.data();
  const int4 *ep1 = w.ep1.data(), *ep2 = w.ep2.data();
  // The entries must hold every present relative of the moving offspring; otherwise the sums
  // are built afresh when next needed.
  for (int4 i = 0; i < n3; ++i) {
    int4 found = 0;
    for (int4 e = 0; e < ne; ++e)
      if (e != i && (ec1[e] == ec1[i] || ec2[e] == ec2[i])) ++found;
    if (found != ps.relcount[static_cast<std::size_t>(eo[i])] ||
        ps.relimpossible[static_cast<std::size_t>(eo[i])] != 0) {
      pair_sums_stale();
      return;
    }
  }
  // The staying entries lose the moving offspring they were related to and gain those they
  // are related to in the proposal.
  for (int4 i = 0; i < n3; ++i) {
    const int4 a = eo[i];
    for (int4 e = n3; e < ne; ++e) {
      const int4 x = eo[e];
      const bool c1 = ec1[e] == ec1[i], c2 = ec2[e] == ec2[i];
      if (c1 || c2) count_relative(ps, x, a, related_value(a, x, c1 && c2), -1);
      const bool p1 = ep1[e] == ep1[i], p2 = ep2[e] == ep2[i];
      if (p1 || p2) count_relative(ps, x, a, related_value(a, x, p1 && p2), 1);
    }
  }
  // The moving offspring's sums anew, over every entry in the proposal.
  for (int4 i = 0; i < n3; ++i) {
    const int4 a = eo[i];
    const auto u = static_cast<std::size_t>(a);
    ps.relsum[u] = 0.0;
    ps.relimpossible[u] = 0;
    ps.relcount[u] = 0;
    for (int4 e = 0; e < ne; ++e) {
      if (e == i) continue;
      const bool p1 = ep1[e] == ep1[i], p2 = ep2[e] == ep2[i];
      if (p1 || p2) count_relative(ps, a, eo[e], related_value(a, eo[e], p1 && p2), 1);
    }
  }
}

}  // namespace kinrad
