#pragma once
// Shared by the two halves of the per-locus family set-up: the offspring genotype code at a
// locus of more than two alleles, the allele marks, and each full-sib family's genotype table
// and allele list.
#include <cstdint>

#include "core/kinds.hpp"
#include "core/modules/familyloglvar.hpp"
#include "core/modules/setgetgtype.hpp"
#include "core/modules/variables.hpp"
#include "core/packed_genotypes.hpp"

namespace kinrad {

// Genotype number of offspring m at a locus of more than two alleles.
inline int4 multi_code(int4 m, int4 locus) {
  setgetgtype.locusgtypeptr = variables.indivgtype2(locus).a;
  int2 g = 0;
  getgtype(g, m, 3);
  return g;
}

// A set of allele codes in two words (codes are one byte, so at most 127): the marks of a
// list being gathered, held in registers and dropped with the list rather than cleared.
class AlleleMarks {
 public:
  // Marks allele x (1..127); false when it was marked already. Two named words rather than an
  // array of two: indexed by the code they would live in memory, not in registers.
  bool insert(int4 x) {
    const auto i = static_cast<uint32_t>(x);
    const uint64_t bit = uint64_t{1} << (i & 63u);
    if (i < 64) {
      if ((low_ & bit) != 0) return false;
      low_ |= bit;
      return true;
    }
    if ((high_ & bit) != 0) return false;
    high_ |= bit;
    return true;
  }
  // Whether the set of two words (allele x is bit x of low below 64, bit x - 64 of high from
  // 64) holds an allele not marked here.
  [[nodiscard]] bool lacks_some(uint64_t low, uint64_t high) const {
    return ((low & ~low_) | (high & ~high_)) != 0;
  }
  [[nodiscard]] uint64_t low() const { return low_; }
  [[nodiscard]] uint64_t high() const { return high_; }

 private:
  uint64_t low_ = 0;
  uint64_t high_ = 0;
};

// Family f's genotype table (fsgtype, numfsgtype from clusterfamilyloc(f) + 1), its allele list
// (allelefs from locallelefs(f) + 1, the pooled allele 0 last where the family does not show
// every allele) and its table size fsprobdim(f), at a locus of more than two alleles; false
// when the family shows more alleles than its parents can carry (the locus is impossible).
bool multiallele_family(int4 f, int4 locus, int4 numallele, int4 errorclass, bool othererrors);

}  // namespace kinrad
