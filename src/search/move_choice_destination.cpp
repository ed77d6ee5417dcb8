// The destination full-sib family of an individual move inside the destination cluster the
// choice has drawn. Each case of the cluster (own, another, new) and of the monogamy and selfing
// of the species is one small rule; destination_family picks the rule. The draws keep the order
// of the choice: one seed gives one search path.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "configuration/configuration.hpp"
#include "core/modules.hpp"
#include "core/real_integer_power.hpp"
#include "search/move_choice.hpp"
#include "search/move_choice_internal.hpp"
#include "search/search_internal.hpp"

namespace kinrad {

using namespace move_choice_parts;

namespace {

// A new cluster.
bool dest_new_cluster(RunState& rs) {
  // New parents get ids beyond the current counts, and both positions are 1. A selfing draw under
  // prbself gives both sides the id crnumfamily(1)+1. Without selfing, side 2 gets
  // crnumfamily(2)+3−numsex. Example: one sex with crnumfamily(2)=5 gives 7.
  auto& v = variables;
  auto& av = annealvariables;
  if (can_self()) {
    if (rs.prbself(av.moveindiv) > u()) {
      av.hostfamily(1) = av.hostfamily(2) = v.crnumfamily(1) + 1;
    } else {
      av.hostfamily(1) = v.crnumfamily(1) + 1;
      av.hostfamily(2) = v.crnumfamily(2) + 2;
    }
  } else {
    av.hostfamily(1) = v.crnumfamily(1) + 1;
    av.hostfamily(2) = v.crnumfamily(2) + 3 - v.numsex;
  }
  rs.choice.hostfamilyid(1) = rs.choice.hostfamilyid(2) = 1;
  return true;
}

// Own cluster of one full-sib family, a species that can self, no monogamous sex.
bool dest_own_single_selfing(RunState& rs) {
  // A selfed family keeps the parent on a drawn side k and takes a new parent on the other side. A
  // lone offspring becomes selfed on parent k. Otherwise two draws are made first: one under 0.5
  // gives selfing on k, and the other case keeps k with a new mate.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  ch.hostfamilyid(1) = ch.hostfamilyid(2) = 1;
  const int4 newid = v.crnumfamily(1) + 1;
  if (av.movefamily(1) == av.movefamily(2)) {
    const int4 k = side_of(u());
    av.hostfamily(k) = av.movefamily(k);
    av.hostfamily(3 - k) = newid;
  } else if (ch.fssize == 1) {
    const int4 k = side_of(u());
    av.hostfamily(1) = av.hostfamily(2) = av.movefamily(k);
  } else {
    const real8 x = u();
    const int4 k = side_of(u());
    if (x < 0.5) {
      av.hostfamily(1) = av.hostfamily(2) = av.movefamily(k);
    } else {
      av.hostfamily(k) = av.movefamily(k);
      av.hostfamily(3 - k) = newid;
    }
  }
  return true;
}

// Own cluster, no monogamous sex (every case but the one above).
bool dest_own_polygamous(RunState& rs) {
  // For a haploid offspring the move is rejected when side 2 has a single parent or its sibship is
  // done. It is also rejected when its known mother is found by known_mothers_fill.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  if (v.offploid(mi) == 1) {
    if (av.nparent1(2) == 1 || v.sibshipdone(2) != 0) return false;
    if (v.indivparent(mi, 2) > 0 &&
        known_mothers_fill(
            ch, av.numberfsfamily1, [](int4 f, int4 t) { return MoveSide(1).member(f, t); },
            [](int4 f) { return annealvariables.numfamilymember1(f); }, av.nparent1(2)))
      return false;
  }
  // A negative movepos(2) after findhostfamilyid rejects the choice.
  findhostfamilyid(rs, 1, ch.movepos);
  if (ch.movepos(2) < 0) return false;
  // A host pair equal to the own parents is rejected.
  if (av.hostfamily(1) == av.movefamily(1) && av.hostfamily(2) == av.movefamily(2)) return false;
  if (v.haplodiploid == 1) {
    // In a haplodiploid species, a new side-1 host is, on a draw under 0.5, swapped for the own
    // side-1 parent plus a new side-2 parent.
    if (av.hostfamily(1) > v.crnumfamily(1)) {
      if (u() < 0.5) {
        ch.hostfamilyid(1) = ch.movepos(2);
        ch.hostfamilyid(2) = av.nparent1(2) + 1;
        av.hostfamily(1) = av.movefamily(1);
        av.hostfamily(2) = v.crnumfamily(2) + 1;
      }
    } else if (av.hostfamily(2) <= v.crnumfamily(2) && v.offploid(mi) == 2) {
      // The chance is 0.25 when side 1 is kept and the half-sib family exceeds the full-sib
      // family. It is 0.5 when both hosts differ, and the draw is made only when the chance is
      // positive.
      real8 p = 0.0;
      if (av.hostfamily(1) == av.movefamily(1) && ch.hssize(2) > ch.fssize)
        p = 0.25;
      else if (av.hostfamily(1) != av.movefamily(1) && av.hostfamily(2) != av.movefamily(2))
        p = 0.5;
      if (p > 0.0 && u() < p) {
        ch.hostfamilyid(2) = ch.movepos(3);
        av.hostfamily(2) = av.movefamily(2);
        if (av.hostfamily(1) == av.movefamily(1)) {
          const int4 n1 = av.nparent1(1);
          assert(n1 >= 2);
          int4 pos = 0;
          // With two side-1 parents the other one is taken, for example position 1 gives 2. With
          // more, positions are redrawn until they differ from the own position.
          if (n1 == 2) {
            pos = 3 - ch.movepos(2);
          } else {
            do pos = pick(n1, u());
            while (pos == ch.movepos(2));
          }
          ch.hostfamilyid(1) = pos;
          av.hostfamily(1) = MoveSide(1).id(1, pos);
        }
      }
    }
  }
  return true;
}

// Another cluster, both sexes monogamous, a species that cannot self: the destination
// cluster's full-sib family.
bool dest_other_monogamous(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  // Both sexes are monogamous, so the first member of the destination's first family gives both
  // host parents.
  const int4 m = MoveSide(2).member(1, 1);
  av.hostfamily(1) = v.crindivloc(m, 1);
  av.hostfamily(2) = v.crindivloc(m, 2);
  rs.choice.hostfamilyid(1) = rs.choice.hostfamilyid(2) = 1;
  return true;
}

// Another cluster, no monogamous sex: join as a half sib or search a full-sib family.
bool dest_other_polygamous(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  // cool is ratiotemprature^(tmr−1).
  const real8 cool = real_integer_power(rs.sched.ratiotemprature, rs.cp.tmr - 1);
  const int4 own = ch.ownclustersize, host = ch.hostclustersize;
  // A half-sib join is considered only when the two clusters hold more than 2 offspring. Example:
  // own 3 and host 1 give p = max(0.125+0.25, 0.05(1+cool)) = 0.375, which is halved with known
  // sibship.
  if (own + host > 2) {
    real8 p = std::max(0.5 / (own + 1) + 0.5 / (host + 1), 0.05 * (1.0 + cool));
    if (ch.knownsibside > 0) p *= 0.5;
    real8 x = u();
    // Each selfed family in the destination divides the draw, so joining gets likelier.
    if (can_self() && av.movefamily(1) != av.movefamily(2)) {
      int4 selfed = 0;
      for (int4 f = 1; f <= av.numberfsfamily2; ++f) {
        const int4 m = MoveSide(2).member(f, 1);
        if (v.crindivloc(m, 1) == v.crindivloc(m, 2)) ++selfed;
      }
      x /= static_cast<real8>(1 + selfed);
    }
    ch.halfsibjoin = p * (1.0 - 0.25 * cool) > x ? 1 : 0;
    // A haploid offspring with only haploid full sibs never joins. Otherwise a refusal gets a
    // second chance of 0.25, or 0.0625 with known sibship.
    if (v.haplodiploid == 1) {
      bool diploid = false;
      for (int4 t = 1; t <= ch.fssize && !diploid; ++t)
        diploid = v.offploid(MoveSide(1).member(ch.movepos(1), t)) == 2;
      if (v.offploid(mi) == 1 && !diploid) {
        ch.halfsibjoin = 0;
      } else if (ch.halfsibjoin == 0) {
        const real8 q = ch.knownsibside > 0 ? 0.0625 : 0.25;
        ch.halfsibjoin = q > u() ? 1 : 0;
      }
    }
  }
  if (ch.halfsibjoin == 0) {
    if (v.offploid(mi) == 1 && v.indivparent(mi, 2) > 0 &&
        known_mothers_fill(
            ch, av.numberfsfamily2, [](int4 f, int4 t) { return MoveSide(2).member(f, t); },
            [](int4 f) { return annealvariables.numfamilymember2(f); }, av.nparent2(2)))
      return false;
    findhostfamilyid(rs, 2, ch.movepos);
    if (ch.movepos(2) < 0) return false;
    // A new side-2 host, on a draw under 0.5, is swapped for a new side-1 parent plus a randomly
    // picked existing side-2 parent.
    if (v.haplodiploid == 1 && ch.hostfamilyid(2) > av.nparent2(2) && u() < 0.5) {
      const int4 pos = pick(av.nparent2(2), u());
      ch.hostfamilyid(1) = av.nparent2(1) + 1;
      ch.hostfamilyid(2) = pos;
      av.hostfamily(1) = v.crnumfamily(1) + 1;
      av.hostfamily(2) = av.parentidx2(av.nparent2(1) + pos);
    }
    return true;
  }
  // Join as a half sib: keep the own parent on one side, share one on side t.
  int4 t = 0;
  // t is the side shared with the destination. A finished sibship or a haploid offspring fixes t.
  if (v.sibshipdone(1) != 0) {
    t = 2;
  } else if (v.sibshipdone(2) != 0 || v.offploid(mi) == 1) {
    t = 1;
  } else {
    const int4 a1 = std::max(v.inferparent(mi, 1), v.indivparent(mi, 1));
    const int4 a2 = std::max(v.inferparent(mi, 2), v.indivparent(mi, 2));
    const real8 x = u();
    // A known or inferred parent on exactly one side means sharing the other side, on a draw under
    // 0.9.
    if ((a1 > 0) != (a2 > 0) && x < 0.9) {
      t = a1 > 0 ? 2 : 1;
    } else {
      // Example: hssize (1,3) and nparent2 (2,2) give r = 5/8, so t=2 when the draw is 5/8 or
      // more.
      const real8 r =
          static_cast<real8>(ch.hssize(2) + av.nparent2(1)) /
          static_cast<real8>(av.nparent2(1) + av.nparent2(2) + ch.hssize(1) + ch.hssize(2));
      t = r <= u() ? 2 : 1;
    }
  }
  // The kept own parent takes the position just past the destination's list on that side.
  av.hostfamily(3 - t) = av.movefamily(3 - t);
  ch.hostfamilyid(3 - t) = av.nparent2(3 - t) + 1;
  int4 list = t;
  // In one sex, on a draw under 0.5, the shared parent comes from the other side's list.
  if (v.numsex == 1 && u() < 0.5) list = 3 - t;
  const int4 n = av.nparent2(list);
  // A list shorter than 2 gives position 1 with no draw.
  const int4 pos = n < 2 ? 1 : pick(n, u());
  ch.hostfamilyid(t) = pos;
  av.hostfamily(t) = av.parentidx2((list - 1) * av.nparent2(1) + pos);
  return true;
}

// Own cluster of one full-sib family, a species that can self, a monogamous sex.
bool dest_own_single_selfing_monogamous(RunState& rs) {
  // Side k is drawn and gets position 1, and the other side gets position 2. A selfed family keeps
  // movefamily(1) on k with a new mate. Otherwise the offspring becomes selfed on parent k.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 k = side_of(u());
  ch.hostfamilyid(k) = 1;
  ch.hostfamilyid(3 - k) = 2;
  if (av.movefamily(1) == av.movefamily(2)) {
    av.hostfamily(k) = av.movefamily(1);
    av.hostfamily(3 - k) = v.crnumfamily(1) + 1;
  } else {
    av.hostfamily(1) = av.hostfamily(2) = av.movefamily(k);
  }
  return true;
}

// Own cluster with a monogamous sex (every case but the one above).
bool dest_own_monogamous(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  // Side k is redrawn and side 3−k keeps the own parent. k is 1 when sex 1 is monogamous, and 2
  // otherwise.
  int4 k = 2 - v.monogamy(1);
  bool drawn = false;
  if (can_self()) {
    k = side_of(u());
    // With selfing, a draw under 0.1 puts the first listed parent of side 3−k on side k and ends
    // the rule.
    if (u() < 0.1) {
      const int4 id = MoveSide(1).id(3 - k, 1);
      av.hostfamily(k) = id;
      ch.hostfamilyid(k) = MoveSide(1).position(k, id);
      drawn = true;
    }
  }
  av.hostfamily(3 - k) = av.movefamily(3 - k);
  ch.hostfamilyid(3 - k) = 1;
  if (drawn) return true;
  const int4 nk = av.nparent1(k);
  for (;;) {
    // Positions above nk become nk+1, a new parent. Example: nk=4 gives a new parent for draws of
    // 2/3 or more. The own position is redrawn, and with a negative sibship id, families holding
    // any negative id on side k are redrawn.
    const int4 pos = std::min(static_cast<int4>(u() * nk * 1.5 + 1.0), nk + 1);
    if (pos == ch.movepos(k + 1)) continue;
    ch.hostfamilyid(k) = pos;
    if (pos > nk) {
      av.hostfamily(k) = v.crnumfamily(k) + 1;
      return true;
    }
    if (v.knownsibship(mi, k) < 0) {
      bool negative = false;
      for (int4 t = 1; t <= av.numfamilymember1(pos) && !negative; ++t)
        negative = v.knownsibship(MoveSide(1).member(pos, t), k) < 0;
      if (negative) continue;
    }
    av.hostfamily(k) = MoveSide(1).id(k, pos);
    return true;
  }
}

// After the own-cluster rules with a monogamous sex in a species that can self: a chance of a
// selfed destination, then the monogamy of the destination parents.
bool own_monogamous_selfing_after(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const bool new1 = av.hostfamily(1) > v.crnumfamily(1);
  const bool new2 = av.hostfamily(2) > v.crnumfamily(2);
  // When the hosts differ and are not both new, a draw under 0.2 makes them selfed. The new side
  // takes the other's id. If neither is new, t = 2 − lround(draw), so a draw under 0.5 gives side
  // 2.
  if (av.hostfamily(1) != av.hostfamily(2) && !(new1 && new2) && u() < 0.2) {
    const int4 t = new1 ? 1 : (new2 ? 2 : 2 - static_cast<int4>(std::lround(u())));
    av.hostfamily(t) = av.hostfamily(3 - t);
    ch.hostfamilyid(t) = MoveSide(1).position(t, av.hostfamily(t));
  }
  if (av.hostfamily(1) == av.hostfamily(2)) return true;
  // Each existing monogamous host must have every family of its own cluster with a mate that is
  // one of the host pair, or the choice is rejected.
  for (int4 s = 1; s <= 2; ++s) {
    if (v.monogamy(s) != 1 || av.hostfamily(s) > v.crnumfamily(s)) continue;
    for (int4 f = 1; f <= av.numberfsfamily1; ++f) {
      if (MoveSide(1).id(s, MoveSide(1).parent(f, s)) != av.hostfamily(s)) continue;
      const int4 mate = MoveSide(1).id(3 - s, MoveSide(1).parent(f, 3 - s));
      if (mate != av.hostfamily(s) && mate != av.hostfamily(3 - s)) return false;
    }
  }
  return true;
}

// Another cluster, one monogamous sex k.
bool dest_other_one_monogamous(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  // k is the monogamous sex and j is the other, whose host always comes from the destination's
  // first family.
  const int4 k = 2 - v.monogamy(1);
  const int4 j = 3 - k;
  const int4 nk = av.nparent2(k);
  const int4 first = MoveSide(2).member(1, 1);
  auto side_j_of_first = [&] {
    av.hostfamily(j) = v.crindivloc(first, j);
    ch.hostfamilyid(j) = MoveSide(2).parent(1, j);
  };
  const real8 x = u();
  // A draw under 0.1, or 0.2 with known sibship, makes a half-sib join on a position from nk+1,
  // where nk+1 means new. Example: own 10 and host 20 give q = 0.75 + 0.8·cool, and a second draw
  // is made only when q < 1.
  if (x < (ch.knownsibside > 0 ? 0.2 : 0.1)) {
    const int4 pos = pick(nk + 1, u());
    ch.hostfamilyid(k) = pos;
    av.hostfamily(k) =
        pos > nk ? v.crnumfamily(k) + 1 : av.parentidx2((k - 1) * av.nparent2(1) + pos);
    side_j_of_first();
    ch.halfsibjoin = 1;
    const real8 q = 5.0 / ch.ownclustersize + 5.0 / ch.hostclustersize +
                    0.8 * real_integer_power(rs.sched.ratiotemprature, rs.cp.tmr - 1);
    if (q < 1.0) ch.halfsibjoin = u() < q ? 1 : 0;
    return true;
  }
  // The first draw x is reused for the position, with the same formula as own-cluster moves, and
  // redrawn while negative sibship ids clash.
  int4 pos = std::min(static_cast<int4>(x * nk * 1.5 + 1.0), nk + 1);
  for (;;) {
    if (pos > nk) {
      ch.hostfamilyid(k) = pos;
      av.hostfamily(k) = v.crnumfamily(k) + 1;
      side_j_of_first();
      return true;
    }
    bool negative = false;
    if (v.knownsibship(mi, k) < 0)
      for (int4 t = 1; t <= av.numfamilymember2(pos) && !negative; ++t)
        negative = v.knownsibship(MoveSide(2).member(pos, t), k) < 0;
    if (!negative) break;
    pos = std::min(static_cast<int4>(u() * nk * 1.5 + 1.0), nk + 1);
  }
  const int4 m = MoveSide(2).member(pos, 1);
  if (!can_self()) {
    av.hostfamily(k) = v.crindivloc(m, k);
    av.hostfamily(j) = v.crindivloc(m, j);
  } else {
    if (av.numberfsfamily2 > 1) (void)u();  // drawn, its value not used by this rule
    // With selfing, a selfed destination family gives a new parent on k and its parent on j.
    // Otherwise selfing on one of its parents uses 0.8 when moveindiv's family is selfed and 0.2
    // when it is not.
    if (v.crindivloc(m, 1) == v.crindivloc(m, 2)) {
      av.hostfamily(k) = v.crnumfamily(k) + 1;
      av.hostfamily(j) = v.crindivloc(m, 1);
    } else {
      const real8 p = av.movefamily(1) == av.movefamily(2) ? 0.8 : 0.2;
      if (p > u()) {
        av.hostfamily(1) = av.hostfamily(2) = v.crindivloc(m, side_of(u()));
      } else {
        av.hostfamily(1) = v.crindivloc(m, 1);
        av.hostfamily(2) = v.crindivloc(m, 2);
      }
    }
  }
  // Host positions come from the destination's side-2 tables.
  ch.hostfamilyid(1) = MoveSide(2).position(1, av.hostfamily(1));
  ch.hostfamilyid(2) = MoveSide(2).position(2, av.hostfamily(2));
  return true;
}

// Another cluster, both sexes monogamous, a species that can self.
bool dest_other_monogamous_selfing(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 nf = av.numberfsfamily2;
  auto selfed = [&](int4 m) { return v.crindivloc(m, 1) == v.crindivloc(m, 2); };
  auto take = [&](int4 m) {
    av.hostfamily(1) = v.crindivloc(m, 1);
    av.hostfamily(2) = v.crindivloc(m, 2);
  };
  auto self_on = [&](int4 m) {
    av.hostfamily(1) = av.hostfamily(2) = v.crindivloc(m, side_of(u()));
  };
  // With one family, a selfed one keeps its parent on side 1 and, on a draw under 0.25, also on
  // side 2, otherwise a new parent. A non-selfed one is taken on a draw under 0.25 and otherwise
  // selfed on a drawn side.
  if (nf == 1) {
    const int4 m = MoveSide(2).member(1, 1);
    if (selfed(m)) {
      av.hostfamily(1) = v.crindivloc(m, 1);
      av.hostfamily(2) = u() < 0.25 ? v.crindivloc(m, 1) : v.crnumfamily(1) + 1;
    } else if (u() < 0.25) {
      take(m);
    } else {
      self_on(m);
    }
  } else if (nf == 2) {
    // Under 0.25 takes family 1, 0.5 and above selfs on the first non-selfed of the two, and the
    // range between takes family 2.
    const real8 x = u();
    const int4 m1 = MoveSide(2).member(1, 1), m2 = MoveSide(2).member(2, 1);
    if (x < 0.25)
      take(m1);
    else if (x >= 0.5)
      self_on(selfed(m1) ? m2 : m1);
    else
      take(m2);
  } else {
    take(MoveSide(2).member(pick(3, u()), 1));
  }
  ch.hostfamilyid(1) = MoveSide(2).position(1, av.hostfamily(1));
  ch.hostfamilyid(2) = MoveSide(2).position(2, av.hostfamily(2));
  return true;
}

}  // namespace

bool destination_family(RunState& rs) {
  // The dispatch is on movekind, then on whether the destination is the own cluster holding a
  // single family, on anymonogamy and allmonogamy, and on selfing. Own-cluster moves with a
  // monogamous sex and selfing also pass own_monogamous_selfing_after.
  const auto& v = variables;
  const auto& av = annealvariables;
  const int4 kind = rs.choice.movekind;
  if (kind == 3) return dest_new_cluster(rs);
  if (kind == 1) {
    const bool single = av.numberfsfamily1 == 1;
    if (v.anymonogamy == 0) {
      if (single && can_self()) return dest_own_single_selfing(rs);
      return dest_own_polygamous(rs);
    }
    const bool ok =
        single && can_self() ? dest_own_single_selfing_monogamous(rs) : dest_own_monogamous(rs);
    if (!ok) return false;
    return can_self() ? own_monogamous_selfing_after(rs) : true;
  }
  if (v.allmonogamy == 1)
    return can_self() ? dest_other_monogamous_selfing(rs) : dest_other_monogamous(rs);
  if (v.anymonogamy == 0) return dest_other_polygamous(rs);
  return dest_other_one_monogamous(rs);
}

}  // namespace kinrad
