#pragma once
// Test seams of the likelihood engine, one object: zero in the program. reset_all_modules
// resets it with the modules. Included only by its users.
#include "core/kinds.hpp"

namespace kinrad {

struct LikelihoodSeams {
  // When positive, the first pass's layer bound (the smaller sex's parent count otherwise),
  // so that a test reaches the retry of an abandoned descent.
  int4 layerfirstbound = 0;
  // When 1, the work pool takes the loci of every family it may take after its first locus,
  // however quickly that was summed, so that tests of small families reach the pooled sum; when
  // 2, every locus of such a family, the absorb list chosen before them.
  int4 locuspoolalways = 0;
  // When positive, the bound in bytes on the two-allele genotype-class columns a thread keeps
  // (twoallele_classes_max_bytes otherwise), so that tests of small samples reach the columns
  // filled one position at a time.
  int8 twoallele_classes_max_bytes = 0;
};

inline LikelihoodSeams likelihood_seams{};

}  // namespace kinrad
