/*
 * Converts the live configuration (indivlocprt columns, inferparentprt and the log likelihood) to
 * and from the 16-bit Config record kept in the archive. newconfig stores only the family columns
 * the mating system cannot rebuild, and stores parents densely or sparsely. convertconfig reads
 * variables.crrtconfig back into offtgt and prnttgt, and in mode 1 rebuilds the omitted columns
 * from the stored ones. deallocateconfig frees variables.deleteconfig. charactervalue's
 * relabel-invariant signature goes into each record. Every public routine ends with the debug
 * scratch-mark check.
 */
#include <cassert>
#include <cstdint>

#include "configuration/configuration.hpp"
#include "configuration/configuration_internal.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/configuration_work.hpp"
#include "core/modules/variables.hpp"

namespace kinrad {

namespace {

using u16 = std::uint16_t;

// Truncates to 16 bits, so only values in 0..65535 come back unchanged through decode.
inline u16 encode(int4 value) {
  return static_cast<u16>(value);
}
inline int4 decode(u16 value) {
  return static_cast<int4>(value);
}

// Candidate parents of one sex as the record keeps them: nothing, a dense column over all
// offspring, or (offspring, candidate) rows for the offspring that have one.
void encode_parents(FArray<u16, 2>& out, int4 sex) {
  ClusterState& cs = *thread_cluster;
  const auto& v = variables;
  const int4 n = v.smplsize;
  const auto& prt = cs.inferparentprt;
  if (v.numcandidate(sex) < 1) return;
  int4 k = 0;
  for (int4 i = 1; i <= n; ++i)
    if (prt(i, sex) > 0) ++k;
  if (k == 0) return;
  // Dense at or above half coverage: with n = 10 and k = 5, dense takes 10 cells and sparse 5 x 2.
  // The int8 product cannot overflow.
  if (2 * static_cast<int8>(k) >= n) {
    out.allocate(Dim(n), Dim(1));
    for (int4 i = 1; i <= n; ++i) out(i, 1) = encode(prt(i, sex) > 0 ? prt(i, sex) : 0);
  } else {
    out.allocate(Dim(k), Dim(2));
    int4 row = 0;
    for (int4 i = 1; i <= n; ++i) {
      if (prt(i, sex) <= 0) continue;
      ++row;
      out(row, 1) = encode(i);
      out(row, 2) = encode(prt(i, sex));
    }
  }
}

void decode_parents(const FArray<u16, 2>& in, int4 sex) {
  auto& v = variables;
  const int4 n = v.smplsize;
  // Clearing first leaves 0 for offspring that no sparse row names.
  for (int4 i = 1; i <= n; ++i) v.prnttgt(i, sex) = 0;
  if (!in.allocated()) return;
  // A single column marks the dense layout.
  if (in.size(2) == 1) {
    for (int4 i = 1; i <= n; ++i) v.prnttgt(i, sex) = decode(in(i, 1));
  } else {
    for (index_t j = 1; j <= in.size(1); ++j) v.prnttgt(decode(in(j, 1)), sex) = decode(in(j, 2));
  }
}

}  // namespace

void newconfig(int4 nclust) {
  auto& v = variables;
  const int4 n = v.smplsize;
  const auto& loc = v.indivlocprt;
  auto* c = new Config{};
  v.configptr = c;
  c->fam1.allocate(Dim(n));
  for (int4 i = 1; i <= n; ++i) c->fam1(i) = encode(loc(i, 1));
  // Column 2 is skipped only with both sexes monogamous in a dioecious sample, where it equals
  // column 1. Column 3 is kept only without monogamy, since convertconfig rebuilds it otherwise.
  const bool all_columns = v.anymonogamy == 0 || v.numsex == 1;
  const bool both_monogamous = v.monogamy(1) == 1 && v.monogamy(2) == 1;
  if (all_columns || !both_monogamous) {
    c->fam2.allocate(Dim(n));
    for (int4 i = 1; i <= n; ++i) c->fam2(i) = encode(loc(i, 2));
  }
  if (all_columns) {
    c->clust.allocate(Dim(n));
    for (int4 i = 1; i <= n; ++i) c->clust(i) = encode(loc(i, 3));
  }
  encode_parents(c->dad, 1);
  encode_parents(c->mum, 2);
  c->logl = *v.loglikelihoodprt;
  c->nclust = static_cast<int2>(nclust);
  // Stored for duplicate screening; it uses the same indivlocprt columns as the record.
  c->signature = charactervalue(nclust);
  check_scratch_marks_clear();
}

void convertconfig(int4 mode, real8& logl) {
  auto& v = variables;
  const int4 n = v.smplsize;
  const Config& c = *v.crrtconfig;
  logl = c.logl;
  for (int4 i = 1; i <= n; ++i) v.offtgt(i, 1) = decode(c.fam1(i));
  const bool both_monogamous = v.monogamy(1) == 1 && v.monogamy(2) == 1;
  if (v.anymonogamy == 0 || v.numsex == 1) {
    for (int4 i = 1; i <= n; ++i) v.offtgt(i, 2) = decode(c.fam2(i));
    if (mode == 1)
      for (int4 i = 1; i <= n; ++i) v.offtgt(i, 3) = decode(c.clust(i));
  } else if (!both_monogamous) {
    for (int4 i = 1; i <= n; ++i) v.offtgt(i, 2) = decode(c.fam2(i));
    if (mode == 1) {
      // The monogamous sex's families are the clusters: a monogamous father has one mate.
      const int4 from = v.monogamy(1) == 1 ? 2 : 1;
      for (int4 i = 1; i <= n; ++i) v.offtgt(i, 3) = v.offtgt(i, from);
    }
  } else if (mode == 1) {
    // With both sexes monogamous, each family is a cluster and carries column 1's ids.
    for (int4 i = 1; i <= n; ++i) {
      v.offtgt(i, 2) = v.offtgt(i, 1);
      v.offtgt(i, 3) = v.offtgt(i, 1);
    }
  }
  for (int4 s = 1; s <= 2; ++s) {
    // The archive's equality test never compares the parents of a sex without candidates.
    if (mode == 2 && v.numcandidate(s) < 1) continue;
    decode_parents(s == 1 ? c.dad : c.mum, s);
  }
  check_scratch_marks_clear();
}

void deallocateconfig() {
  auto& v = variables;
  delete v.deleteconfig;
  v.deleteconfig = nullptr;
  check_scratch_marks_clear();
}

int4 charactervalue(int4 nclust) {
  auto& v = variables;
  const int4 n = v.smplsize;
  // With both sexes monogamous in a dioecious sample, column 1 already names the cluster.
  const int col = (v.allmonogamy == 1 && v.numsex == 2) ? 1 : 3;
  const auto& loc = v.indivlocprt;
  auto& rank = configuration_work.family.label_rank;
  if (static_cast<index_t>(rank.size()) < static_cast<index_t>(nclust) + 1)
    rank.resize(static_cast<std::size_t>(nclust) + 1);
  // Unsigned 32-bit arithmetic wraps by definition; the cast back gives the signed value.
  std::uint32_t sum = 0;
  std::uint32_t next = 0;
  std::uint32_t r = 0;
  for (int4 i = 1; i <= n; ++i) {
    const int4 label = loc(i, col);
    assert(label >= 1 && label <= nclust);
    auto& slot = rank[static_cast<std::size_t>(label)];
    // Labels are ranked by first appearance, so relabelling leaves the sum unchanged. Labels
    // (3,3,1) get ranks 1,1,2, giving 1 - 2 + 6 = 5; then subtracting the last rank 2 leaves 3.
    if (slot == 0) slot = static_cast<int4>(++next);
    r = static_cast<std::uint32_t>(slot);
    const std::uint32_t term = static_cast<std::uint32_t>(i) * r;
    sum = (i % 2 == 1) ? sum + term : sum - term;
  }
  sum -= r;
  // Zeroing only the touched labels keeps the shared rank table at 0 for the next call, where 0
  // means unseen.
  for (int4 i = 1; i <= n; ++i) rank[static_cast<std::size_t>(loc(i, col))] = 0;
  check_scratch_marks_clear();
  return static_cast<int4>(sum);
}

}  // namespace kinrad
