// The first stage of an iteration: what moves (one offspring, part or all of its full-sib
// family, or its whole full-sib family on one parent side) and where it goes. Every draw of
// the search stream below is one call in a fixed order, and a draw under a condition is made
// only when the condition holds: one seed gives one search path, and a checkpointed run goes
// on along the same path.
#include "search/move_choice.hpp"

#include <algorithm>
#include <cmath>

#include "configuration/configuration.hpp"
#include "core/modules.hpp"
#include "core/real_integer_power.hpp"
#include "search/move_choice_internal.hpp"
#include "search/search_internal.hpp"

namespace kinrad {

using namespace move_choice_parts;

namespace {

// --- Which offspring, what kind of move -------------------------------------------------

void draw_kind_and_offspring(RunState& rs) {
  // Sets movingtype to 1 for a move of moveindiv alone or 2 for a family move, picks the parent
  // side of a family move, then picks moveindiv and reads its cluster and its family on each
  // parent side from crindivloc.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const real8 x = rs.sched.fammovethreshold;
  av.movingtype = 1;
  ch.familyside = 0;
  // The draw is made only when fammovethreshold is below 1, so a threshold of 1 or more always
  // gives movingtype 1 and uses no draw. Example: x = 0.8 and rate = 0.2 give a bar of 0.8 +
  // 0.5·0.2·0.2 = 0.82, so a family move needs a draw of 0.82 or more.
  if (x < 1.0 && u() >= x + 0.5 * av.rate * (1.0 - x)) av.movingtype = 2;
  if (av.movingtype == 2) {
    const real8 sp = rs.sched.sideprob;
    // A sideprob below 1e-300 gives side 2 and one above 1 gives side 1, each with no draw.
    // Between these, side 1 is taken when the draw is under sideprob.
    if (sp < 1e-300)
      ch.familyside = 2;
    else if (sp > 1.0)
      ch.familyside = 1;
    else
      ch.familyside = sp > u() ? 1 : 2;
  }
  const int4 n = v.smplsize;
  const auto& w = rs.cp.moveweight;
  // Offspring are chosen by rejection. Each attempt uses two draws: one proposes i, and one
  // accepts it when it is under sqrt(w(i,1)/w(i,2)). Example: w(i,1)=1 and w(i,2)=4 accept on a
  // draw under 0.5, and a ratio of 1 or more always accepts. The loop repeats until an offspring
  // is accepted.
  for (;;) {
    const int4 i = pick(n, u());
    const real8 r = std::sqrt(static_cast<real8>(w(i, 1)) / static_cast<real8>(w(i, 2)));
    if (r > u()) {
      av.moveindiv = i;
      break;
    }
  }
  const int4 mi = av.moveindiv;
  // Column 3 of crindivloc is the cluster, and columns 1 and 2 are the family index on each parent
  // side.
  ch.owncluster = v.crindivloc(mi, 3);
  av.movefamily(1) = v.crindivloc(mi, 1);
  av.movefamily(2) = v.crindivloc(mi, 2);
}

// The own cluster's tables and the sizes of moveindiv's families in it.
void own_cluster(RunState& rs) {
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  // All reads below of numberfsfamily1, numfamilymember1, partner1 and the other side-1 tables
  // come after this call for the own cluster, so it must come first.
  familybuild0(ch.owncluster, 1);
  // With one full-sib family every position is 1, and both half-sib sizes equal the full-sib size.
  if (av.numberfsfamily1 == 1) {
    ch.movepos(1) = ch.movepos(2) = ch.movepos(3) = 1;
    ch.fssize = ch.hssize(1) = ch.hssize(2) = av.numfamilymember1(1);
  } else {
    ch.movepos(1) = av.indivclusterid(mi, 3);
    ch.movepos(2) = av.indivclusterid(mi, 1);
    ch.movepos(3) = av.indivclusterid(mi, 2);
    ch.fssize = av.numfamilymember1(ch.movepos(1));
    for (int4 s = 1; s <= 2; ++s) {
      // A single parent on side s is shared by every family of the cluster, so the half-sib size
      // is the cluster size.
      if (av.nparent1(s) == 1) {
        ch.hssize(s) = av.clustersizet(ch.owncluster);
        continue;
      }
      const int4 pos = ch.movepos(s + 1);
      // In locpartner1, side-1 parents come first and side-2 parents are offset by nparent1(1).
      // Example: nparent1(1)=3 with side 2 at position 2 gives j=5. The sum then adds up the
      // family sizes of all partners of that parent.
      const int4 j = (s - 1) * av.nparent1(1) + pos;
      int4 sum = 0;
      for (int4 t = 1; t <= av.numpartner1(pos, s); ++t)
        sum += av.numfamilymember1(av.partner1(av.locpartner1(j) + t));
      ch.hssize(s) = sum;
    }
  }
  ch.ownclustersize = av.clustersizet(ch.owncluster);
  // rs.splitside is set by temporary_split. When it is nonzero, resetknownsib is called for that
  // side here, before this iteration can split again.
  if (rs.splitside > 0) resetknownsib(rs.splitside);
  // fspos is moveindiv's position inside its full-sib family. It stays 1 if the scan does not find
  // it.
  ch.fspos = 1;
  const int4 f = ch.movepos(1);
  for (int4 t = 1; t <= ch.fssize; ++t)
    if (MoveSide(1).member(f, t) == mi) {
      ch.fspos = t;
      break;
    }
}

// --- Destination cluster ------------------------------------------------------------------

bool destination_cluster(RunState& rs) {
  // dest ranges over 1..C for existing clusters, and C+1 means a new cluster. The first draw, x,
  // is made before any branch.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  const int4 C = v.crnumfamily(3);
  real8 x = u();
  int4 dest = 0;
  if (v.allmonogamy == 0 && v.offploid(mi) == 2) {
    // When inferred selfing is possible, doubling x makes staying in the own cluster less likely.
    if (can_self() && v.inferparent(mi, 1) > 0 && v.inferparent(mi, 1) == v.inferparent(mi, 2))
      x *= 2.0;
    // The draw stays in the own cluster when it is under (1 − 0.95/sqrt(families))·withinfactor.
    // Example: 4 full-sib families and a factor of 1 give 0.525, and a single family gives 0.05.
    if ((1.0 - 0.95 / std::sqrt(static_cast<real8>(av.numberfsfamily1))) * rs.cp.withinfactor > x) {
      dest = ch.owncluster;
    } else {
      // k extra slots are added to the pick, and every value above C is clamped to C+1, the new
      // cluster. Example: C=40 and fssize=2 give lround(max(4,2)/2)=2, so the pick runs over 43
      // values.
      const int4 k = static_cast<int4>(
          std::lround(std::max(0.1 * static_cast<real8>(C), 2.0) / static_cast<real8>(ch.fssize)));
      dest = std::min(C + 1, pick(C + k + 1, u()));
    }
  } else {
    if (v.fulllikelihoodmethodq == 0) {
      // Example: x=0.9, rate=0.5 and C=10 give lround(13.5)=14, which is clamped to 10, plus 1
      // gives 11, a new cluster.
      dest = std::min(C, static_cast<int4>(std::lround(x * (1.0 + av.rate) * C))) + 1;
    } else {
      // For a haploid offspring with rate 0 the span is 2C+1, so draws in the upper half land in
      // the new cluster.
      const real8 span = static_cast<real8>(C) * (3 - v.offploid(mi) + av.rate) + 1.0;
      dest = std::min(C + 1, static_cast<int4>(x * span + 1.0));
    }
    // When every sex is monogamous and selfing is impossible, landing on the own cluster rejects
    // the whole choice.
    if (v.allmonogamy == 1 && !can_self() && dest == ch.owncluster) return false;
  }
  if (dest == ch.owncluster) {
    ch.movekind = 1;
  } else if (dest > C) {
    ch.movekind = 3;
  } else {
    ch.movekind = 2;
    // An existing destination is rejected when the own cluster is more than 100 times its size.
    if (ch.ownclustersize > 100 * av.clustersizet(dest)) return false;
    // With more than 50 clusters and a listed pair for moveindiv, the destination may be replaced
    // by the cluster of a randomly listed partner. The chance is 0.99·ratiotemprature^(tmr−1) −
    // 1/C, and the draw is made only when that value exceeds 0.01.
    if (C > 50 && v.paircluster.allocated() && v.paircluster(mi).a.size() > 0) {
      const real8 p = 0.99 * real_integer_power(rs.sched.ratiotemprature, rs.cp.tmr - 1) -
                      1.0 / static_cast<real8>(C);
      if (p > 0.01 && p > u()) {
        const auto& list = v.paircluster(mi).a;
        const int4 m = list(pick(static_cast<int4>(list.ubound(1)), u()));
        if (v.crindivloc(m, 3) != ch.owncluster) dest = v.crindivloc(m, 3);
      }
    }
  }
  // hostfamily(3) carries the destination cluster into destination_family and the later checks.
  av.hostfamily(3) = dest;
  return true;
}

// --- The temporary split of a half-sib family ------------------------------------------------

bool passes_split_test(int4 type, int2 gm, int2 g, int4 a, int2& h) {
  // gm is an offspring's genotype index and gid(1..2, ·) are its two alleles. Type 0 passes all
  // offspring, type 1 needs the same genotype as g, and type 3 needs allele a. Type 2 passes g
  // itself and the first typed genotype sharing an allele with g. That genotype is kept in h, and
  // from then on only it passes. An untyped gm (≤0) fails types 2 and 3.
  const auto& gid = variables.genotypeid;
  switch (type) {
    case 0:
      return true;
    case 1:
      return gm == g;
    case 3:
      return gm > 0 && (gid(1, gm) == a || gid(2, gm) == a);
    case 2: {
      if (gm == g) return true;
      if (gm <= 0) return false;
      if (h == 0) {
        const int4 a1 = gid(1, g), a2 = gid(2, g), b1 = gid(1, gm), b2 = gid(2, gm);
        if (a1 == b1 || a1 == b2 || a2 == b1 || a2 == b2) {
          h = gm;
          return true;
        }
        return false;
      }
      return gm == h;
    }
    default:
      return false;
  }
}

void temporary_split(RunState& rs) {
  // Splits a half-sib family by giving temporary sibship ids to some offspring of moveindiv's
  // parent on one side. That side is saved in rs.splitside so that own_cluster can reset it in the
  // next iteration.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  // The split runs only for an own-cluster move, only when moveindiv has no known sibship, and
  // only when its full-sib family is smaller than both half-sib families.
  if (ch.movekind != 1 || has_known_sibship(mi) || ch.fssize >= ch.hssize(1) ||
      ch.fssize >= ch.hssize(2))
    return;
  // x stays 2.0 with no draw when a full sib has known sibship, so the split then needs the
  // product below to exceed 2.
  real8 x = 2.0;
  bool sibs = false;
  for (int4 t = 1; t <= ch.fssize && !sibs; ++t)
    sibs = has_known_sibship(MoveSide(1).member(ch.movepos(1), t));
  if (!sibs) x = u();
  // The constants pass through float, so they are the float values nearest 0.05 and 0.2, not the
  // doubles. Example: two sexes, rate 0.2 and knownsibfrac 0 give (0.05+0.1)·1.1 ≈ 0.165.
  const real8 base = v.numsex == 2 ? static_cast<real8>(0.05f) : static_cast<real8>(0.2f);
  if (!((base + 0.5 * av.rate) * (static_cast<real8>(1.1f) - rs.knownsibfrac) > x)) return;
  const int4 side = side_of(u());
  rs.splitside = side;
  ch.carrycount(1) = ch.carrycount(2) = 0;
  // The locus test.
  int4 type = 0;
  int2 g = 0;
  int4 a = 0;
  const real8 y = u();
  // The locus test needs a draw under 0.95 − locusratio and a typed moveindiv. The same draw y
  // then picks the type: type 1 for a dominant marker or y<0.25, type 3 for y≥0.75 with allele a
  // drawn from g's two, and type 2 otherwise.
  if (0.95 - rs.locusratio > y && ch.typed(mi) != 0) {
    int4 partner = 0;
    int4 locus = 0;
    findlocus(rs, ch.owncluster, 0, partner, g, locus);
    ch.splitlocus = locus;
    if (v.dominantmarker(locus) == 1 || y < 0.25) {
      type = 1;
    } else if (y >= 0.75) {
      type = 3;
      a = v.genotypeid(side_of(u()), g);
    } else {
      type = 2;
    }
  }
  ch.splittype = type;
  // The parents swept: moveindiv's parent on the split side, and with one parent pool the same
  // individual in the other role.
  int2 h = 0;
  // Each offspring in the families of the parent at pos on side s is taken if it has no known
  // sibship on s and passes the test. moveindiv always passes. A taken offspring gets tempsibid on
  // side s and is listed in column s of setknownsibindiv, with carrycount(s) as the running count.
  // h is shared across both sweeps.
  auto sweep = [&](int4 s, int4 pos) {
    const int4 j = (s - 1) * av.nparent1(1) + pos;
    for (int4 t = 1; t <= av.numpartner1(pos, s); ++t) {
      const int4 f = av.partner1(av.locpartner1(j) + t);
      for (int4 q = 1; q <= av.numfamilymember1(f); ++q) {
        const int4 m = MoveSide(1).member(f, q);
        if (v.knownsibship(m, s) != 0) continue;
        const bool pass = m == mi || type == 0 ||
                          passes_split_test(type, offspring_genotype(m, ch.splitlocus), g, a, h);
        if (!pass) continue;
        v.knownsibship(m, s) = ch.tempsibid;
        ++ch.carrycount(s);
        v.setknownsibindiv(ch.carrycount(s), s) = m;
      }
    }
  };
  sweep(side, ch.movepos(side + 1));
  // With one sex, the same individual can also be a parent in the other role, so its families
  // there are swept too.
  if (v.numsex == 1) {
    const int4 other = 3 - side;
    const int4 id = av.movefamily(side);
    for (int4 k = 1; k <= av.nparent1(other); ++k)
      if (MoveSide(1).id(other, k) == id) {
        sweep(other, k);
        break;
      }
  }
  // Row 0 of setknownsibindiv holds the count for each side.
  v.setknownsibindiv(0, 1) = ch.carrycount(1);
  v.setknownsibindiv(0, 2) = ch.carrycount(2);
}

// --- The known sibship of moveindiv ---------------------------------------------------------

bool known_sibship_counts(RunState& rs) {
  // Records which side of moveindiv has known sibship and how many of its full sibs that sibship
  // carries with it. It returns false when the move would take away the whole own cluster.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  const int4 k1 = v.knownsibship(mi, 1), k2 = v.knownsibship(mi, 2);
  // With sibship known on both sides, the side is lround(draw+1): side 1 for a draw under 0.5,
  // side 2 otherwise.
  if (k1 == 0 && k2 == 0)
    ch.knownsibside = 0;
  else if (k2 == 0)
    ch.knownsibside = 1;
  else if (k1 == 0)
    ch.knownsibside = 2;
  else
    ch.knownsibside = static_cast<int4>(std::lround(u() + 1.0));
  ch.carrycount(1) = ch.carrycount(2) = 0;
  for (int4 s = 1; s <= 2; ++s) {
    const int4 ks = v.knownsibship(mi, s);
    if (ks == 0) continue;
    // The carried count matters for an own-cluster move only when selfing is impossible and side s
    // is monogamous. For another cluster it matters when side s is monogamous, and for a new
    // cluster when the own cluster holds no more than the full-sib family.
    bool count = false;
    switch (ch.movekind) {
      case 1:
        count = !can_self() && v.monogamy(s) == 1;
        break;
      case 2:
        count = v.monogamy(s) == 1;
        break;
      default:
        count = ch.ownclustersize <= ch.fssize;
    }
    if (!count) continue;
    if (rs.wholesibshipsex == s) {
      ch.carrycount(s) = ch.fssize;
    } else if (ch.hssize(s) != ch.fssize) {
      int4 c = 0;
      for (int4 t = 1; t <= ch.fssize; ++t)
        if (v.knownsibship(MoveSide(1).member(ch.movepos(1), t), s) == ks) ++c;
      ch.carrycount(s) = c;
    } else {
      ch.carrycount(s) = v.knownsibshipsize(mi, s);
    }
  }
  const int4 c = ch.ownclustersize;
  // An own-cluster move is rejected when the carried sibs on a monogamous side fill the cluster,
  // or when the cluster has one member. Example: cluster size 3 and carrycount(1)=3 on a
  // monogamous side 1 return false.
  if (ch.movekind == 1 && !can_self()) {
    if ((v.monogamy(1) == 1 && c == ch.carrycount(1)) ||
        (v.monogamy(2) == 1 && c == ch.carrycount(2)) || c == 1)
      return false;
  } else if (ch.movekind == 3) {
    if (c == 1 || c == ch.carrycount(1) || c == ch.carrycount(2)) return false;
  } else if (ch.movekind == 2) {
    // A negative sibship id carried on side s, with the opposite sex monogamous, rejects the move
    // if any member of the destination cluster has a known parent on s.
    int4 s = 0;
    if (v.monogamy(2) == 1 && ch.carrycount(1) > 0 && k1 < 0)
      s = 1;
    else if (v.monogamy(1) == 1 && ch.carrycount(2) > 0 && k2 < 0)
      s = 2;
    if (s > 0) {
      const auto& members = v.indivcluster(v.indivclusterindex(av.hostfamily(3)));
      for (index_t t = 1; t <= members.ubound(1); ++t)
        if (v.indivparent(members(t), s) > 0) return false;
    }
  }
  return true;
}

// --- Checks once the destination is known ----------------------------------------------------

// True when an offspring of destination parent `id` (sex s) has a known parent of sex s other
// than K.
bool other_known_parent(const RunState& rs, int4 s, int4 id, int4 K) {
  const auto& v = variables;
  auto bad = [&](int4 m) { return v.indivparent(m, s) > 0 && v.indivparent(m, s) != K; };
  // Own-cluster moves read the side-1 tables and other moves read the destination's side-2 tables.
  const MoveSide sd(rs.choice.movekind == 1 ? 1 : 2);
  for (int4 f = 1; f <= sd.nfam; ++f) {
    if (sd.id(s, sd.parent(f, s)) != id) continue;
    for (int4 t = 1; t <= sd.size(f); ++t)
      if (bad(sd.member(f, t))) return true;
  }
  return false;
}

// Whether side 1 (own) or side 2 (other) holds a full-sib family of the pair (a, b).
bool holds_pair(int4 side, int4 a, int4 b) {
  const MoveSide sd(side);
  for (int4 f = 1; f <= sd.nfam; ++f)
    if (sd.id(1, sd.parent(f, 1)) == a && sd.id(2, sd.parent(f, 2)) == b) return true;
  return false;
}
// Returns the side-1 family whose parents are a on side 1 and b on side 2, or 0 if there is none.
int4 pair_family1(int4 a, int4 b) {
  const MoveSide sd(1);
  for (int4 f = 1; f <= sd.nfam; ++f)
    if (sd.id(1, sd.parent(f, 1)) == a && sd.id(2, sd.parent(f, 2)) == b) return f;
  return 0;
}

bool checks_after_destination(RunState& rs) {
  // Runs after destination_family and may adjust hostfamily. It returns false to reject the
  // choice.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  const auto& ks = v.knownsibship;
  // A host index above crnumfamily(s) is a new parent, so exists(s) is true only for an existing
  // one.
  auto exists = [&](int4 s) { return av.hostfamily(s) <= v.crnumfamily(s); };
  // For a diploid own-cluster move with both hosts existing and sibship not known on both sides,
  // one side is replaced by a new parent when the draw is under ratiotemprature^tmr. A monogamous
  // side or the side without known sibship is preferred, and a draw decides only when neither
  // applies.
  if (ch.movekind == 1 && v.offploid(mi) == 2 && !(ks(mi, 1) != 0 && ks(mi, 2) != 0) && exists(1) &&
      exists(2) && real_integer_power(rs.sched.ratiotemprature, rs.cp.tmr) > u()) {
    int4 s = 0;
    if (v.monogamy(1) == 1)
      s = 1;
    else if (v.monogamy(2) == 1 || ks(mi, 1) != 0)
      s = 2;
    else if (ks(mi, 2) != 0)
      s = 1;
    else
      s = side_of(u());
    av.hostfamily(s) = v.crnumfamily(s) + 1;
    ch.hostfamilyid(s) = av.nparent1(s) + 1;
  }
  // With a whole sibship tied to one sex, an own-cluster move must keep moveindiv's parent on that
  // side.
  if (ch.movekind == 1 && rs.wholesibshipsex > 0 &&
      av.hostfamily(rs.wholesibshipsex) != av.movefamily(rs.wholesibshipsex))
    return false;
  // In a one-sex species the host pair may be swapped to (b,a). For own-cluster moves, the draw
  // happens only when such a family exists and its first member has no known sibship. For
  // other-cluster moves the draw is always made first.
  if (v.numsex == 1 && av.hostfamily(1) != av.hostfamily(2) && !has_known_sibship(mi) &&
      exists(1) && exists(2)) {
    const int4 a = av.hostfamily(1), b = av.hostfamily(2);
    bool reverse = false;
    if (ch.movekind == 1) {
      const int4 f = pair_family1(b, a);
      reverse = f > 0 && !has_known_sibship(MoveSide(1).member(f, 1)) && u() <= 0.5;
    } else if (ch.movekind == 2) {
      reverse = u() > 0.5 && holds_pair(2, b, a);
    }
    if (reverse) {
      // Reversed onto moveindiv's own full-sib family the move would leave it where it is:
      // that is retried, as when the destination search itself lands there.
      if (b == av.movefamily(1) && a == av.movefamily(2)) return false;
      av.hostfamily(1) = b;
      av.hostfamily(2) = a;
      for (int4 s = 1; s <= 2; ++s)
        ch.hostfamilyid(s) = ch.movekind == 1 ? MoveSide(1).position(s, av.hostfamily(s))
                                              : MoveSide(2).position(s, av.hostfamily(s));
    }
  }
  // On each side where moveindiv has a known parent K and the host is a different existing parent,
  // the move is rejected if that parent's offspring have some other known parent.
  if (v.anyknownprntq(1) != 0 || v.anyknownprntq(2) != 0) {
    for (int4 s = 1; s <= 2; ++s) {
      const int4 K = v.indivparent(mi, s);
      if (!exists(s) || av.hostfamily(s) == av.movefamily(s) || K <= 0) continue;
      if (other_known_parent(rs, s, av.hostfamily(s), K)) return false;
    }
  }
  // In one sex without inbreeding, a host pair of identical parents is rejected.
  if (v.numsex == 1 && v.allowinbreeding == 0 && av.hostfamily(1) == av.hostfamily(2)) return false;
  return true;
}

// --- Who moves with moveindiv -----------------------------------------------------------------

bool whole_family_flag(RunState& rs) {
  // Returns whether the whole full-sib family moves with moveindiv. rule_d gives a base chance of
  // (rate/fs + 0.1·a + near)/d, where a is 1 when some full sib has an inferred parent on a side
  // with candidates. Example: fs=4, rate 0.4, a=1, another cluster and no selfing give
  // (0.1+0.1+0.1)/2 = 0.15.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  const int4 fs = ch.fssize;
  const auto& hf = av.hostfamily;
  const auto& mf = av.movefamily;
  const bool exist1 = hf(1) <= v.crnumfamily(1), exist2 = hf(2) <= v.crnumfamily(2);
  auto rule_d = [&] {
    int4 a = 0;
    for (int4 s = 1; s <= 2 && a == 0; ++s) {
      if (v.numcandidate(s) <= 0) continue;
      const int4 last = v.numknownprnt(s) == 0 ? 1 : fs;
      for (int4 t = 1; t <= last; ++t)
        if (v.inferparent(MoveSide(1).member(ch.movepos(1), t), s) > 0) {
          a = 1;
          break;
        }
    }
    const real8 d = can_self() && hf(1) == hf(2) ? 4.0 : 2.0;
    const real8 near = hf(3) == ch.owncluster ? 0.2 : 0.1;
    return (av.rate / fs + 0.1 * a + near) / d > u();
  };
  // If one own parent is kept and the other side is new, an own-cluster move uses (0.25·n +
  // 0.25)/fs, where n counts the inferparent2 sides set. Example: fs=2 and n=1 give 0.25.
  if ((hf(1) == mf(1) && !exist2) || (hf(2) == mf(2) && !exist1)) {
    if (ch.movekind != 1) return rule_d();
    int4 n = 0;
    if (v.inferparent2.allocated())
      for (int4 s = 1; s <= 2; ++s)
        if (v.inferparent2(mi, s) > 0) ++n;
    return (0.25 * n + 0.25) / fs > u();
  }
  // A move to a new cluster from a cluster that is only this family returns false with no draw.
  if (ch.movekind == 3 && ch.ownclustersize == fs) return false;
  if (ch.movekind == 1) {
    bool haploid = false;
    for (int4 t = 1; t <= fs && !haploid; ++t)
      haploid = v.offploid(MoveSide(1).member(ch.movepos(1), t)) == 1;
    if (haploid && v.haplodiploid == 1 && hf(2) == mf(2) && v.smplsizedh(1) > 0) return 0.85 > u();
    // Keeping one own parent with both hosts existing gives a chance of 1/fs.
    if ((hf(1) == mf(1) || hf(2) == mf(2)) && exist1 && exist2) return 1.0 / fs > u();
  }
  return rule_d();
}

void allot_alone(MoveChoice& ch) {
  // Puts moveindiv in moving and its other full sibs in staying, in family order.
  const int4 mi = annealvariables.moveindiv;
  for (int4 t = 1; t <= ch.fssize; ++t) {
    const int4 m = MoveSide(1).member(ch.movepos(1), t);
    (m == mi ? ch.moving : ch.staying).push_back(m);
  }
}

void who_moves(RunState& rs) {
  // moveset records how the group was formed: 1 is alone, 2 is the whole family, 3 is alone
  // because of known sibship, and 4 is split at a locus.
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  const int4 mi = av.moveindiv;
  ch.moving.clear();
  ch.staying.clear();
  ch.splittype = 0;
  // A half-sib join or a family of one moves moveindiv alone, with no draw.
  if (ch.halfsibjoin == 1 || ch.fssize == 1) {
    ch.moveset = 1;
    allot_alone(ch);
  } else if (whole_family_flag(rs)) {
    ch.moveset = 2;
    for (int4 t = 1; t <= ch.fssize; ++t) ch.moving.push_back(MoveSide(1).member(ch.movepos(1), t));
  } else if (has_known_sibship(mi)) {
    ch.moveset = 3;
    allot_alone(ch);
  } else {
    const real8 x = u();
    // Example: a diploid with rate 0 and locusratio 0 gives min(0.25, 0.95)/1 = 0.25, and a
    // haploid gives 0.75. A larger locusratio shrinks the bar.
    const real8 lim =
        std::min(0.25 * (5 - 2 * v.offploid(mi) + av.rate), 0.95) / (2.0 * rs.locusratio + 1.0);
    if (x <= lim && ch.typed(mi) != 0) {
      ch.moveset = 4;
      split_at_locus(rs);
    } else {
      ch.moveset = 1;
      allot_alone(ch);
    }
  }
  // numindiv is filled here only for moves that leave the cluster. choose_move zeroes it just
  // before the call.
  if (ch.movekind != 1) {
    av.numindiv(1) = static_cast<int4>(ch.staying.size());
    av.numindiv(2) = static_cast<int4>(ch.moving.size());
  }
}

}  // namespace

void prepare_choice(RunState& rs) {
  // Runs once, on the first choose_move, to size the per-run work arrays.
  const auto& v = variables;
  auto& ch = rs.choice;
  const int4 n = v.smplsize;
  ch.typed.allocate(Dim(n));
  // list(0) holds the number of loci. An offspring is marked typed when its genotype is 1 or more
  // at any listed locus.
  auto mark_typed = [&](const FArray<int4, 1>& list) {
    if (!list.allocated()) return;
    for (int4 k = 1; k <= list(0); ++k)
      for (int4 i = 1; i <= n; ++i)
        if (ch.typed(i) == 0 && offspring_genotype(i, list(k)) >= 1) ch.typed(i) = 1;
  };
  mark_typed(v.locus2);
  mark_typed(v.locus3);
  // tempsibid defaults to 1. It takes the upper bound of knownsibshipq when that is allocated, and
  // otherwise one above the largest known sibship id.
  ch.tempsibid = 1;
  if (annealvariables.knownsibshipq.allocated()) {
    ch.tempsibid = static_cast<int4>(annealvariables.knownsibshipq.ubound(1));
  } else if (v.knownsibship.allocated()) {
    int4 hi = 0;
    for (int4 s = 1; s <= 2; ++s)
      for (int4 i = 1; i <= n; ++i) hi = std::max(hi, v.knownsibship(i, s));
    ch.tempsibid = hi + 1;
  }
  // Reserving smplsize places in moving and staying covers every push_back in who_moves, since at
  // most one full-sib family is placed.
  ch.moving.reserve(static_cast<std::size_t>(n));
  ch.staying.reserve(static_cast<std::size_t>(n));
  ch.famlist.allocate(Dim(n));
  const int4 nc = std::max({v.numcandidate(1), v.numcandidate(2), 0});
  ch.candmark.allocate(Dim(nc));
  ch.marked.allocate(Dim(nc));
  ch.ready = true;
}

bool choose_move(RunState& rs) {
  auto& v = variables;
  auto& av = annealvariables;
  auto& ch = rs.choice;
  if (!ch.ready) prepare_choice(rs);
  draw_kind_and_offspring(rs);
  const int4 mi = av.moveindiv;
  if (av.movingtype == 2) {
    // A haploid offspring's family move is forced to side 2. This comes after familyside was
    // drawn, so the number of draws does not change. A known parent on the chosen side rejects the
    // move.
    if (v.offploid(mi) == 1) ch.familyside = 2;
    if (v.indivparent(mi, ch.familyside) > 0) return false;
  }
  own_cluster(rs);
  ch.halfsibjoin = 0;
  ch.hostclustersize = 0;
  ch.splittype = 0;
  ch.splitlocus = 0;
  // A family move keeps moveindiv's parents and cluster as its hosts and skips the destination
  // search.
  if (av.movingtype == 2) {
    ch.movekind = 0;
    ch.moveset = 0;
    ch.knownsibside = 0;
    ch.carrycount(1) = ch.carrycount(2) = 0;
    ch.moving.clear();
    ch.staying.clear();
    av.hostfamily(1) = av.movefamily(1);
    av.hostfamily(2) = av.movefamily(2);
    av.hostfamily(3) = ch.owncluster;
    ch.hostfamilyid(1) = ch.movepos(2);
    ch.hostfamilyid(2) = ch.movepos(3);
  } else {
    // The order is fixed. The cluster comes first, then the temporary split, the sibship counts,
    // and the destination tables built by familybuild0 on side 2, which destination_family reads.
    // The first false ends the choice with no more draws.
    if (!destination_cluster(rs)) return false;
    temporary_split(rs);
    if (!known_sibship_counts(rs)) return false;
    if (ch.movekind == 2) {
      familybuild0(av.hostfamily(3), 2);
      ch.hostclustersize = av.clustersizet(av.hostfamily(3));
    }
    if (!destination_family(rs)) return false;
    if (!checks_after_destination(rs)) return false;
  }
  // These counts start at zero. For moves that leave the cluster, who_moves then sets numindiv.
  av.numindiv(1) = av.numindiv(2) = 0;
  if (av.numindivlocidx.allocated())
    for (int4 k = 1; k <= 3; ++k) av.numindivlocidx(k) = 0;
  if (av.movingtype == 2) return true;
  who_moves(rs);
  return true;
}

}  // namespace kinrad
