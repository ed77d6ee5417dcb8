// Sib and clone log likelihoods of a focal offspring with each partner of its row. Per-locus
// tables give the pair's log likelihood as a function of the partner's genotype, so scoring a
// partner is a sum of look-ups that stops once it falls below the caller's bound. Tables are
// rebuilt only at loci where the focal's genotype (or ploidy) differs from the last focal's.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/modules.hpp"
#include "core/packed_genotypes.hpp"
#include "core/variables_routines.hpp"
#include "model/model.hpp"
#include "pairwise/pairwise_internal.hpp"

namespace kinrad {

namespace {

using Delta = std::array<real8, 9>;

// Identity coefficients of relationship t (1 full sibs, 2 paternal, 3 maternal half sibs).
Delta sibdelta(int4 t) {
  // t values other than 1 and 2 fall through to the last return, so t = 3 and any larger type get
  // the half-sib vector that t = 2 uses without haplodiploidy.
  const bool hd = variables.haplodiploid == 1;
  if (t == 1)
    return hd ? Delta{0, 0, 0, 0, 0, 0, 0.5, 0.5, 0} : Delta{0, 0, 0, 0, 0, 0, 0.25, 0.5, 0.25};
  if (t == 2) return hd ? Delta{0, 0, 0, 0, 0, 0, 0, 1, 0} : Delta{0, 0, 0, 0, 0, 0, 0, 0.5, 0.5};
  return Delta{0, 0, 0, 0, 0, 0, 0, 0.5, 0.5};
}

// All of the weight is on element 6, which full sibs share with element 7; clone_dyad_logl passes
// it to prbpdyad only when the partner is diploid.
constexpr Delta clonedelta{0, 0, 0, 0, 0, 0, 1, 0, 0};

int4 genotypes(int4 na) {
  // Number of unordered genotypes over na alleles, for example 4 alleles give 10. Each table adds
  // one slot, index 0, for a missing partner, so its width is this plus 1.
  return na * (na + 1) / 2;
}

// Genotype number of offspring i at locus l.
int2 offspringgenotype(int4 i, int4 l) {
  // getgtype reads the column through this shared pointer, so it is reset on every call before
  // decoding offspring i.
  setgetgtype.locusgtypeptr = variables.indivgtype2(l).a;
  int2 g = 0;
  getgtype(g, i, variables.obsnumallele(l));
  return g;
}

// The raw 2-bit code (0 missing, 1 and 2 homozygotes, 3 heterozygote) of offspring i at a
// locus of two alleles.
int4 rawcode(int4 i, int4 l) {
  const FView<int2, 1>& col = variables.indivgtype2(l).a;
  // Each 16-bit word packs eight 2-bit codes. For offspring i = 10, (i - 1) / 8 + 1 gives word 2
  // and 2 * (9 % 8) gives a shift of 2, so bits 2 and 3 are read.
  const auto word = static_cast<std::uint16_t>(col((i - 1) / 8 + 1));
  return (word >> (2 * ((i - 1) % 8))) & 3;
}

real8 lnp(real8 p) {
  // A probability at or below 1e-300, including 0, becomes -1e300 instead of -inf. Sums then stay
  // finite and still compare below any bound.
  return p <= 1e-300 ? -1e300 : std::log(p);
}

real8 single(int4 ploidy, int4 l, int4 a1, int4 a2) {
  const int4 g[2] = {a1, a2};
  real8 p = 1.0;
  probsinglegtype(0.0, ploidy, l, g, p);
  return p;
}

// The partner's sum over the focal tables given as raw storage: per-locus tables of the loci
// of more than two alleles (from element 0), and the two-allele tables (n2, 3, ntype) and
// (n2, ntype), column-major.
void compute_dyad_logl_in(int4 t, int4 j, real8& logl, real8 bound, FArray<int1, 1>& codes,
                          int4& codesread, const real8* tables3, const real8* tables2,
                          const real8* tables0) {
  const Variables& v = variables;
  const Simuvariables& sv = simuvariables;
  logl = 0.0;
  const int4 n3 = v.locus3.allocated() ? v.locus3(0) : 0;
  for (int4 k3 = 1; k3 <= n3; ++k3) {
    const index_t width = genotypes(v.obsnumallele(v.locus3(k3))) + 1;
    // The locus block starts at dyadloglloc(k3), type t adds (t - 1) * width, and the partner's
    // genotype index is added last. With 3 alleles the width is 7, so t = 2 and genotype 4 read
    // offset 11.
    logl += tables3[sv.dyadloglloc(k3) + (t - 1) * width + sv.indivgtype3(k3, j)];
    // On an early return logl holds only a partial sum; all it shows is that the pair is already
    // below the bound.
    if (logl < bound) return;
  }
  const int4 n2 = v.locus2.allocated() ? v.locus2(0) : 0;
  // The partner's two-allele codes are decoded once and kept while codesread is 1. The caller must
  // set it back to 0 before passing a different j, or the old codes are reused.
  if (codesread == 0) {
    codesread = 1;
    for (int4 k2 = 1; k2 <= n2; ++k2) codes(k2) = static_cast<int1>(rawcode(j, v.locus2(k2)));
  }
  // Column-major (n2, 3, ntype) layout: type t starts 3 * n2 * (t - 1) values in, and code c adds
  // n2 * (c - 1).
  const real8* two = tables2 + static_cast<index_t>(3) * n2 * (t - 1);
  const real8* none = tables0 + static_cast<index_t>(n2) * (t - 1);
  for (int4 k2 = 1; k2 <= n2; ++k2) {
    const int4 c = codes(k2);
    // Code 0 is a missing partner, so the term is the focal's own log likelihood from the (n2,
    // ntype) table.
    logl += c == 0 ? none[k2 - 1] : two[k2 - 1 + static_cast<index_t>(n2) * (c - 1)];
    if (logl < bound) return;
  }
}

}  // namespace

void setindivgtype3() {
  Variables& v = variables;
  Simuvariables& sv = simuvariables;
  const int4 n3 = v.locus3.allocated() ? v.locus3(0) : 0;
  // compute_dyad_logl reads these indices, so this must run before any partner is scored.
  sv.indivgtype3.allocate(Dim(n3), Dim(v.smplsize));
  for (int4 k3 = 1; k3 <= n3; ++k3) {
    const int4 l = v.locus3(k3);
    const int4 na = v.obsnumallele(l);
    for (int4 i = 1; i <= v.smplsize; ++i) {
      const int2 g = offspringgenotype(i, l);
      const int4 a1 = v.genotypeid(1, g);
      const int4 a2 = v.genotypeid(2, g);
      // The index numbers genotypes in the order of setdyadlogl's b1, b2 ≥ b1 loop. With na = 3,
      // (2,3) gives 1*3 - 1 + 3 = 5, and a missing genotype gives 0.
      sv.indivgtype3(k3, i) =
          static_cast<int2>(a1 > 0 ? (a1 - 1) * na - a1 * (a1 - 1) / 2 + a2 : 0);
    }
  }
}

void allocate_focal_dyad_tables() {
  Variables& v = variables;
  Simuvariables& sv = simuvariables;
  // Types are numbered 1 to ntype: only full sibs under monogamy, otherwise haplodiploid + 2
  // types.
  sv.ntype = v.allmonogamy == 1 ? 1 : v.haplodiploid + 2;
  const int4 n3 = v.locus3.allocated() ? v.locus3(0) : 0;
  const int4 n2 = v.locus2.allocated() ? v.locus2(0) : 0;
  // The dimension is at least 1, so the offset array is allocated even when no locus has more than
  // two alleles.
  sv.dyadloglloc.allocate(Dim(n3 > 0 ? n3 : 1));
  index_t total = 0;
  for (int4 k3 = 1; k3 <= n3; ++k3) {
    sv.dyadloglloc(k3) = total;
    // Each locus block holds ntype tables of width values. For example, 2 types and 3 alleles take
    // 14.
    total += static_cast<index_t>(sv.ntype) * (genotypes(v.obsnumallele(v.locus3(k3))) + 1);
  }
  sv.dyadlogl.allocate(Dim(0, total > 0 ? total - 1 : 0));
  // The memo holds, per locus, the tables of every focal genotype and ploidy (2 (G + 1) slots
  // of the locus's block size), within a budget of 8M values (64 MiB).
  index_t memo = 0;
  for (int4 k3 = 1; k3 <= n3; ++k3) {
    const index_t width = genotypes(v.obsnumallele(v.locus3(k3))) + 1;
    // Two ploidies times width focal genotypes, each with a full block.
    memo += 2 * width * sv.ntype * width;
  }
  sv.focalmemo.deallocate();
  sv.focalmemoloc.deallocate();
  sv.focalmemoq.deallocate();
  // Without such loci, or above the budget, the memo stays unallocated, and setdyadlogl rebuilds
  // every changed table.
  if (n3 > 0 && memo <= index_t{8} * 1024 * 1024) {
    sv.focalmemo.allocate(Dim(0, memo - 1));
    sv.focalmemoloc.allocate(Dim(n3));
    // One flag per block: slots are multiples of ntype * width, so slot / ntype is distinct for
    // each block.
    sv.focalmemoq.allocate(Dim(0, memo / sv.ntype - 1));
    index_t at = 0;
    for (int4 k3 = 1; k3 <= n3; ++k3) {
      const index_t width = genotypes(v.obsnumallele(v.locus3(k3))) + 1;
      sv.focalmemoloc(k3) = at;
      at += 2 * width * sv.ntype * width;
    }
  }
  sv.dyadlogl2.allocate(Dim(n2), Dim(3), Dim(sv.ntype));
  sv.dyadlogl0.allocate(Dim(n2), Dim(sv.ntype));
  sv.dyadgtype.allocate(Dim(2), Dim(v.numloci));
  // The -99 entries match no real genotype or ploidy, so the first setdyadlogl call builds the
  // tables at every locus.
  sv.dyadgtype.fill(-99);
  sv.dyadgtypeploidy.allocate(Dim(v.numloci));
  sv.dyadgtypeploidy.fill(-99);
  sv.simoffgtype.allocate(Dim(n2));
  sv.setsimoffgtype = 0;
  sv.clonedyadll.allocate(Dim(0, 3), Dim(n2));
  // 1.0 marks an empty entry; clone_dyad_logl uses an entry only when it is at or below 0.
  sv.clonedyadll.fill(1.0);
  sv.clonegtype.allocate(Dim(2), Dim(v.numloci));
  sv.clonegtype.fill(-99);
  sv.cloneploidy = -99;
}

void setdyadlogl(int4 i) {
  Variables& v = variables;
  Simuvariables& sv = simuvariables;
  const int4 ntype = sv.ntype;
  const int4 ploidy = v.offploid(i);
  int4 k3 = 0;
  for (int4 l = 1; l <= v.numloci; ++l) {
    const int4 na = v.obsnumallele(l);
    if (na <= 1) continue;
    const bool list3 = v.locus3loc.allocated() && v.locus3loc(l) > 0;
    // k3 changes only at loci of more than two alleles, where it picks the block in dyadlogl.
    if (list3) k3 = v.locus3loc(l);
    const int2 g = offspringgenotype(i, l);
    const int4 a1 = v.genotypeid(1, g);
    const int4 a2 = v.genotypeid(2, g);
    // The focal matches the last one here, so the tables already hold its values.
    if (sv.dyadgtype(1, l) == a1 && sv.dyadgtype(2, l) == a2 && sv.dyadgtypeploidy(l) == ploidy)
      continue;
    sv.dyadgtype(1, l) = static_cast<int1>(a1);
    sv.dyadgtype(2, l) = static_cast<int1>(a2);
    sv.dyadgtypeploidy(l) = static_cast<int1>(ploidy);
    // The focal's own log likelihood becomes the entry for a missing partner; a missing focal
    // gives 0.
    const real8 own = a1 > 0 ? lnp(single(ploidy, l, a1, a2)) : 0.0;
    if (!list3) {
      const int4 k2 = v.locus2loc(l);
      if (k2 <= 0) continue;
      const int4 ncode = v.dominantmarker(l) == 1 ? 2 : 3;
      for (int4 t = 1; t <= ntype; ++t) {
        const Delta d = sibdelta(t);
        sv.dyadlogl0(k2, t) = own;
        for (int4 c = 1; c <= ncode; ++c) {
          // Code 3 is the heterozygote (1,2); codes 1 and 2 are the homozygotes of those alleles.
          const int4 b1 = c == 3 ? 1 : c;
          const int4 b2 = c == 3 ? 2 : c;
          sv.dyadlogl2(k2, c, t) =
              a1 > 0 ? lnp(prbpdyad(a1, a2, b1, b2, d, l, 0)) : lnp(single(2, l, b1, b2));
        }
      }
      continue;
    }
    const index_t width = genotypes(na) + 1;
    const index_t block = ntype * width;
    real8* tables = &sv.dyadlogl(sv.dyadloglloc(k3));
    // Slot of this focal genotype and ploidy in the memo, and its flag (one per block).
    index_t slot = -1;
    if (sv.focalmemo.allocated()) {
      const index_t gi = a1 > 0 ? (a1 - 1) * na - a1 * (a1 - 1) / 2 + a2 : 0;
      // Haploid focals use the first width blocks and all others the second. For example, width 7,
      // ploidy 2 and gi 5 give focalmemoloc + 168.
      slot = sv.focalmemoloc(k3) + ((ploidy == 1 ? 0 : width) + gi) * block;
      if (sv.focalmemoq(slot / ntype) != 0) {
        // Tables built earlier for this genotype and ploidy are copied into the live block,
        // skipping the prbpdyad calls.
        std::copy_n(&sv.focalmemo(slot), block, tables);
        continue;
      }
    }
    for (int4 t = 1; t <= ntype; ++t) {
      const Delta d = sibdelta(t);
      const index_t base = sv.dyadloglloc(k3) + (t - 1) * width;
      sv.dyadlogl(base) = own;
      index_t g3 = 0;
      for (int4 b1 = 1; b1 <= na; ++b1)
        for (int4 b2 = b1; b2 <= na; ++b2) {
          ++g3;
          sv.dyadlogl(base + g3) =
              a1 > 0 ? lnp(prbpdyad(a1, a2, b1, b2, d, l, 0)) : lnp(single(2, l, b1, b2));
        }
    }
    if (slot >= 0) {
      std::copy_n(tables, block, &sv.focalmemo(slot));
      sv.focalmemoq(slot / ntype) = 1;
    }
  }
}

void compute_dyad_logl(int4 t, int4 j, real8& logl, real8 bound) {
  Simuvariables& sv = simuvariables;
  // Uses the module's shared code cache, so the caller must clear setsimoffgtype when the partner
  // changes.
  compute_dyad_logl(t, j, logl, bound, sv.simoffgtype, sv.setsimoffgtype);
}

void compute_dyad_logl(int4 t, int4 j, real8& logl, real8 bound, FArray<int1, 1>& codes,
                       int4& codesread) {
  const Simuvariables& sv = simuvariables;
  compute_dyad_logl_in(t, j, logl, bound, codes, codesread, sv.dyadlogl.data(), sv.dyadlogl2.data(),
                       sv.dyadlogl0.data());
}

index_t focal_table_size() {
  const Simuvariables& sv = simuvariables;
  return sv.dyadlogl.size() + sv.dyadlogl2.size() + sv.dyadlogl0.size();
}

void copy_focal_tables(real8* to) {
  const Simuvariables& sv = simuvariables;
  // The order dyadlogl, dyadlogl2, dyadlogl0 is the one the snapshot overload uses to find each
  // part.
  to = std::copy_n(sv.dyadlogl.data(), sv.dyadlogl.size(), to);
  to = std::copy_n(sv.dyadlogl2.data(), sv.dyadlogl2.size(), to);
  std::copy_n(sv.dyadlogl0.data(), sv.dyadlogl0.size(), to);
}

void compute_dyad_logl(int4 t, int4 j, real8& logl, real8 bound, FArray<int1, 1>& codes,
                       int4& codesread, const real8* focaltables) {
  const Simuvariables& sv = simuvariables;
  // The offsets come from the current array sizes, so the snapshot must come from
  // copy_focal_tables under the same allocation.
  const real8* two = focaltables + sv.dyadlogl.size();
  compute_dyad_logl_in(t, j, logl, bound, codes, codesread, focaltables, two,
                       two + sv.dyadlogl2.size());
}

void refresh_clone_cache(int4 i) {
  const Variables& v = variables;
  Simuvariables& sv = simuvariables;
  const int4 ploidy = v.offploid(i);
  for (int4 l = 1; l <= v.numloci; ++l) {
    if (v.obsnumallele(l) < 1) continue;
    const int2 g = offspringgenotype(i, l);
    const int4 k2 = v.locus2loc(l);
    if (k2 > 0) {
      const int4 c = rawcode(i, l);
      const int4 c1 = sv.clonegtype(1, l);
      const int4 c2 = sv.clonegtype(2, l);
      // Code 3 matches any stored pair of unequal alleles. Codes 0, 1 and 2 match only when both
      // stored alleles equal the code, so a missing genotype (0,0) matches code 0.
      const bool same = c == 3 ? c1 != c2 : (c1 == c && c2 == c);
      // Entries stored for the previous focal are cleared when its ploidy or genotype differs.
      if (ploidy != sv.cloneploidy || !same)
        for (int4 x = 0; x <= 3; ++x) sv.clonedyadll(x, k2) = 1.0;
    }
    sv.clonegtype(1, l) = v.genotypeid(1, g);
    sv.clonegtype(2, l) = v.genotypeid(2, g);
  }
  sv.cloneploidy = ploidy;
}

real8 clone_dyad_logl(int4 i, int4 j) {
  const Variables& v = variables;
  Simuvariables& sv = simuvariables;
  (void)i;  // the focal's alleles come from the clone cache of its row
  const int4 ploidy = v.offploid(j);
  real8 lc = 0.0;
  for (int4 l = 1; l <= v.numloci; ++l) {
    const int4 na = v.obsnumallele(l);
    if (na < 2) continue;
    const int2 g = offspringgenotype(j, l);
    const int4 b1 = v.genotypeid(1, g);
    const int4 b2 = v.genotypeid(2, g);
    const int4 k2 = v.locus2loc(l);
    int4 c = 0;
    if (k2 > 0) {
      c = rawcode(j, l);
      // A value stored for this code by an earlier partner of the same focal is reused.
      if (sv.clonedyadll(c, k2) <= 0.0) {
        lc += sv.clonedyadll(c, k2);
        continue;
      }
    }
    const int4 a1 = sv.clonegtype(1, l);
    const int4 a2 = sv.clonegtype(2, l);
    real8 p = 0.0;
    if (a1 > 0 && b1 > 0) {
      if (v.offploid(j) == 2) {
        p = prbpdyad(a1, a2, b1, b2, clonedelta, l, 0);
      } else {
        const real8 e = v.othererrorrate(l);
        const real8 ep = e / na;
        const FView<real8, 1>& f = v.obsallelefre(l).a;
        // The error rate e is spread over na alleles. With e = 0.01, na = 2 and f = 0.3, matching
        // alleles give 0.297 * 1 + 0.000025 = 0.297025.
        p = a1 == b1 ? f(b1) * (1 - e) * (1 - e + 2 * ep) + ep * ep
                     : ep * (ep + (1 - e) * (f(a1) + f(b1)));
      }
    } else if (b1 > 0) {
      // With one side missing, the present genotype's own probability is scored at the partner's
      // ploidy.
      p = single(ploidy, l, b1, b2);
    } else if (a1 > 0) {
      p = single(ploidy, l, a1, a2);
    } else {
      // With both missing there is no term and nothing is cached.
      continue;
    }
    const real8 x = lnp(p);
    lc += x;
    if (k2 > 0) sv.clonedyadll(c, k2) = x;
  }
  return lc;
}

}  // namespace kinrad
