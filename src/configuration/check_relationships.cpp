// Tests of a proposal against the known and excluded relationships of the data: known
// sibships, known parents and the parent of each family, excluded sibships, parent conflicts
// and excluded parents.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "configuration/check_configuration_internal.hpp"
#include "core/modules.hpp"

namespace kinrad::check_detail {

namespace {

// of the higher one.
bool excluded_sibs(int4 a, int4 b, int4 s) {
  // The excluded set of a pair is stored with the higher offspring as an array of 32-bit words
  // counted from 0. Offspring lo is bit (lo - 1) % 32 of word (lo - 1) / 32, so lo = 40 is bit 7
  // of word 1. An unallocated array, or a word outside its bounds, means the pair is not excluded.
  const auto& v = variables;
  const int4 lo = std::min(a, b);
  const int4 hi = std::max(a, b);
  const FArray<int4, 1>& words = v.excludedsib(hi, s).a;
  if (!words.allocated()) return false;
  const index_t w = (lo - 1) / 32;
  if (w < words.lbound(1) || w > words.ubound(1)) return false;
  const std::uint32_t bit = std::uint32_t{1} << ((lo - 1) % 32);
  return (static_cast<std::uint32_t>(words(w)) & bit) != 0;
}

// Whether x is among the first m entries of an ascending list.
bool in_list(const FArray<int4, 1>& list, int4 m, int4 x) {
  // Only the first min(m, size) entries are searched, and binary_search needs them ascending. An m
  // of zero or below, or no list at all, means not found.
  if (m <= 0 || !list.allocated()) return false;
  const int4* first = list.data();
  const int4* last = first + std::min<index_t>(m, list.size());
  return std::binary_search(first, last, x);
}

}  // namespace

// Known sibships stay whole and apart.
bool known_sibships_ok(int1 wholesibshipsex) {
  auto& v = variables;
  auto& av = annealvariables;
  if (av.movingtype > 1) return true;
  for (int4 s = 1; s <= 2; ++s) {
    if (v.anyknownsibshipq(s) == 0) continue;
    // When the whole sibship of sex s is moved, every row of both parts must end in the family of
    // the first row of part 2, and one differing row refuses the proposal.
    if (wholesibshipsex == s) {
      const int4 f = MoveRow(2, 1).family(s);
      for (int4 r = 2; r <= av.numindiv(2); ++r)
        if (MoveRow(2, r).family(s) != f) return false;
      for (int4 r = 1; r <= av.numindiv(1); ++r)
        if (MoveRow(1, r).family(s) != f) return false;
      continue;
    }
    // Ids left behind in the former cluster.
    int4 nflag = 0;
    // Each known sibship id of a row listed in part 1 is flagged by pointing its pointer at
    // truetgt and is noted in column 1 of indivloc3. The flags are then pointed back at falsetgt
    // at the end, whatever the result.
    for (int4 k = 1; k <= listed_rows(1); ++k) {
      const int4 id = v.knownsibship(listed_row(1, k).offspring(), s);
      if (id == 0 || *av.knownsibshipq(id).p) continue;
      av.knownsibshipq(id).p = &v.truetgt;
      av.indivloc3(++nflag, 1) = id;
    }
    int4 nfam = 0;  // families given an id in either map, listed in kdxtgt
    bool ok = true;
    const int4 n3 = listed_rows(3), n2 = listed_rows(2);
    for (int4 i = 1; i <= n3 && ok; ++i) {
      const MoveRow r = listed_row(3, i);
      const int4 k = v.knownsibship(r.offspring(), s);
      if (k == 0) continue;
      // A moved offspring whose sibship id is flagged still has sibs in the former cluster, so the
      // move would split that sibship.
      if (*av.knownsibshipq(k).p) {
        ok = false;  // split from members that stay behind
        break;
      }
      const int4 f = r.family(s);
      // Positive ids (known sibships) and negative ids (offspring of one known parent) are mapped
      // from family to id in separate arrays. A family already mapped to this id was compared
      // before and is skipped, and each family newly entered in either map is listed in kdxtgt for
      // clearing.
      auto& map = k > 0 ? av.selectedprntidxq1 : av.selectedprntidxq3;
      if (map(f) == k) continue;
      if (av.selectedprntidxq1(f) == 0 && av.selectedprntidxq3(f) == 0) v.kdxtgt(++nfam) = f;
      map(f) = k;
      // Each row is tested against the later rows of list 3 and all rows of list 2. A row in the
      // same family with a different negative id would put the offspring of two known parents in
      // one family, and a row with the same id in another family would split the group. Different
      // positive ids may share a family.
      const auto compare = [&](const MoveRow& q) {
        const int4 k2 = v.knownsibship(q.offspring(), s);
        if (q.family(s) == f) {
          if (k2 != k && k < 0 && k2 < 0) ok = false;
        } else if (k2 == k) {
          ok = false;
        }
      };
      for (int4 j = i + 1; j <= n3 && ok; ++j) compare(listed_row(3, j));
      for (int4 j = 1; j <= n2 && ok; ++j) compare(listed_row(2, j));
    }
    // Marks and flags are cleared before a refusal is returned, so the scratch arrays are left
    // clear on both outcomes.
    for (int4 k = 1; k <= nfam; ++k) {
      av.selectedprntidxq1(v.kdxtgt(k)) = 0;
      av.selectedprntidxq3(v.kdxtgt(k)) = 0;
    }
    for (int4 k = 1; k <= nflag; ++k) av.knownsibshipq(av.indivloc3(k, 1)).p = &v.falsetgt;
    if (!ok) return false;
  }
  return true;
}

// Known parents are kept, and every touched family has one parent who has one family.
bool known_parents_ok(Restore& restore) {
  auto& v = variables;
  auto& av = annealvariables;
  if (av.movingtype > 1) return true;
  for (int4 s = 1; s <= 2; ++s) {
    if (v.numknownprnt(s) <= 0) continue;
    // A proposed parentage with a positive new parent (third index 2) is refused when its
    // offspring already has a known parent of sex s.
    for (int4 k = 1; k <= av.numindivparentage(s); ++k)
      if (v.indivparent(av.indivparentage(k, s), s) > 0 && av.inferparentage(k, s, 2) > 0)
        return false;
  }
  if (v.allcandidate < 1) return true;
  if (v.numknownprnt(1) + v.numknownprnt(2) + v.smplsizedh(1) + av.numindivparentage(1) +
          av.numindivparentage(2) <=
      0)
    return true;
  // The two maps keep their keys in kdxtgt and ldxtgt, so clear() resets only the entries that
  // were marked.
  MarkList fammap{av.selectedprntidxq1, v.kdxtgt};
  MarkList parmap{av.selectedprntidxq3, v.ldxtgt};
  for (int4 s = 1; s <= 2; ++s) {
    if (v.numcandidate(s) <= 0) continue;
    // K counts the fixed parents of sex s: the known parents, plus smplsizedh(1) for sex 1.
    const int4 K = s == 1 ? v.numknownprnt(1) + v.smplsizedh(1) : v.numknownprnt(2);
    const int4 ns = av.numindivparentage(s);
    if (K + ns == 0) continue;
    // When single holds, at most the first proposed parentage is written, and each part is judged
    // by its first row alone.
    const bool single = v.monogamy(3 - s) != 0 && v.numknownprnt(s) < 1 && v.smplsizedh(1) == 0;
    const int4 nwrite = single ? std::min(ns, 1) : ns;
    // The proposed parents are written into inferparent2 through restore, so each visit reads the
    // configuration as it would be after the move. restore.undo() below puts the old entries back
    // before the next sex or the return.
    for (int4 k = 1; k <= nwrite; ++k)
      restore.set_parent(av.indivparentage(k, s), s, av.inferparentage(k, s, 2));
    bool ok = true;
    const auto visit = [&](const MoveRow& row) {
      const int4 o = row.offspring();
      const int4 f = row.family(s);
      const int4 p = v.inferparent2(o, s);
      if (s == 1 && v.smplsizedh(1) > 0 && v.offploid(o) == 1) return;
      if (p == 0 && K == 0) return;
      // A family is marked with p + 1, so "no parent" (p = 0) is stored as 1 and stays distinct
      // from an unmarked 0. A family met with two different parents, or a parent met in two
      // families, refuses the proposal. Haploid sex-1 rows while smplsizedh(1) > 0, and parentless
      // rows when K is 0, are not checked.
      if (av.selectedprntidxq1(f) == 0) {
        fammap.set(f, p + 1);
      } else if (av.selectedprntidxq1(f) != p + 1) {
        ok = false;
        return;
      }
      if (p > 0) {
        if (av.selectedprntidxq3(p) == 0) {
          parmap.set(p, f);
        } else if (av.selectedprntidxq3(p) != f) {
          ok = false;
        }
      }
    };
    // Part 2 is visited before part 1, and a refusal ends the loop.
    for (int4 part = 2; part >= 1 && ok; --part) {
      const int4 rows = av.numindiv(part);
      if (rows <= 0) continue;
      const int4 nlisted = part == 2 ? listed_rows(2) + listed_rows(3) : listed_rows(1);
      if (single || (part == 1 && v.smplsizedh(1) == 0 && v.monogamy(3 - s) % 2 == 1)) {
        visit(MoveRow(part, 1));
      } else if (ns == 0 && rows > 5 * nlisted) {
        const int4 l0 = part == 2 ? 2 : 1, l1 = part == 2 ? 3 : 1;
        for (int4 l = l0; l <= l1 && ok; ++l)
          for (int4 k = 1; k <= listed_rows(l) && ok; ++k) visit(listed_row(l, k));
      } else {
        for (int4 r = 1; r <= rows && ok; ++r) visit(MoveRow(part, r));
      }
    }
    // Marks are cleared and the parent writes undone before a refusal is returned, so a failing
    // sex leaves nothing behind.
    fammap.clear();
    parmap.clear();
    restore.undo();
    if (!ok) return false;
  }
  return true;
}

// Offspring of an excluded sibship do not meet in one family.
bool excluded_sibships_ok() {
  auto& v = variables;
  auto& av = annealvariables;
  if (av.movingtype > 1 || listed_rows(2) <= 0 || !v.excludedsib.allocated()) return true;
  for (int4 s = 1; s <= 2; ++s) {
    if (v.anyexcludedsibshipq(s) == 0) continue;
    // Only rows of list 3 whose offspring has exclusions (excludedsibshipq above 0) are compared,
    // each with every row of list 2 in the same family of sex s.
    for (int4 i = 1; i <= listed_rows(3); ++i) {
      const MoveRow r = listed_row(3, i);
      const int4 x = r.offspring();
      if (v.excludedsibshipq(x) <= 0) continue;
      for (int4 j = 1; j <= listed_rows(2); ++j) {
        const MoveRow q = listed_row(2, j);
        if (q.family(s) == r.family(s) && excluded_sibs(x, q.offspring(), s)) return false;
      }
    }
  }
  return true;
}

// Offspring whose known parents conflict with an exclusion do not meet in one family.
bool parent_conflicts_ok() {
  auto& v = variables;
  auto& av = annealvariables;
  if (av.movingtype > 1 || listed_rows(2) <= 0 || !v.prntconflict.allocated()) return true;
  for (int4 s = 1; s <= 2; ++s) {
    if (v.anyprntconflictq(s) == 0) continue;
    int4 npairs = 0;  // (signed conflict id, family) pairs tested, in indivloc3 columns 1 and 2
    for (int4 i = 1; i <= listed_rows(3); ++i) {
      const MoveRow r = listed_row(3, i);
      const int4 x = r.offspring();
      const int4 count = v.prntconflict(x, s).count;
      if (count == 0) continue;
      const int4 id = v.prntconflictid(x, s);
      // The sign is part of the key: two offspring may hold the same stored list, one as the
      // offspring it conflicts with and one as the only offspring it allows.
      const int4 key = count > 0 ? id : -id;
      const int4 f = r.family(s);
      // A (key, family) pair already tested gives the same answer, so it is skipped. The tested
      // pairs are kept in columns 1 and 2 of indivloc3.
      bool seen = false;
      for (int4 k = 1; k <= npairs && !seen; ++k)
        seen = av.indivloc3(k, 1) == key && av.indivloc3(k, 2) == f;
      if (seen) continue;
      ++npairs;
      av.indivloc3(npairs, 1) = key;
      av.indivloc3(npairs, 2) = f;
      // The list is read from row id, not x. With a positive count, finding a family member in the
      // list refuses the proposal. With a negative count, a member missing from the list refuses
      // it. For example, count = -3 searches the first 3 entries.
      const FArray<int4, 1>& list = v.prntconflict(id, s).list;
      const int4 m = count > 0 ? count : -count;
      for (int4 j = 1; j <= listed_rows(2); ++j) {
        const MoveRow q = listed_row(2, j);
        if (q.family(s) != f) continue;
        const bool found = in_list(list, m, q.offspring());
        if (count > 0 ? found : !found) return false;
      }
    }
  }
  return true;
}

// 10. Excluded parents are not proposed.
bool excluded_parents_ok() {
  auto& v = variables;
  auto& av = annealvariables;
  if (!v.excludedparent.allocated()) return true;
  for (int4 s = 1; s <= 2; ++s) {
    if (v.numcandidate(s) <= 0 || v.anyexcludedparentq(s) == 0) continue;
    for (int4 k = 1; k <= av.numindivparentage(s); ++k) {
      const int4 c = av.inferparentage(k, s, 2);
      if (c == 0) continue;
      const Excludedlist& e = v.excludedparent(av.indivparentage(k, s), s);
      if (e.count == 0) continue;
      // A count equal to the number of candidates excludes them all, so any proposed parent is
      // refused. Otherwise a positive count lists the excluded candidates and a negative count the
      // only allowed ones, searched over the first |count| entries.
      if (e.count == v.numcandidate(s)) return false;
      const bool found = in_list(e.list, std::abs(e.count), c);
      if (e.count > 0 ? found : !found) return false;
    }
  }
  return true;
}

}  // namespace kinrad::check_detail
