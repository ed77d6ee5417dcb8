#pragma once
// Scratch of the likelihood engine that outlives one call: the state one routine leaves for the
// routines it calls back. Not design state; reset_all_modules resets it with the modules.
// Included only by its users.

#include <array>
#include <cstdint>
#include <vector>

#include "core/farray.hpp"
#include "core/kinds.hpp"

namespace kinrad {

// What kind of locus the tables belong to.
struct LocusKind {
  bool twoallele = false;  // parents' positions are the table classes (also dominant loci)
  bool dominant = false;
  bool errors = false;  // codominant with typing errors
};

// Scratch of the error-locus routines: grown to the largest family seen and reused, never
// freed per call. Contents are meaningless between calls.
struct FsErrorScratch {
  FArray<int4, 1> allelemap{};     // (0:127) allele code -> local index
  FArray<uint32_t, 1> mask{};      // (nword)
  FArray<int4, 1> keep{};          // retained pairs, 0-based pair numbers
  FArray<real8, 1> sum{};          // (E) weighted category sums, 100 x ln
  FArray<real8, 1> prob{};         // (E) probability of each retained pair relative to the best
  FArray<uint64_t, 1> livepair{};  // (E) live pairs of a fresh table core (see FsCore)
  FArray<uint64_t, 1> liveprob{};  // (E) their probabilities' bits
  FArray<real8, 1> scaled{};       // (10) class weight x category values
  FArray<real8, 1> da{};           // (ng) absorbed or first parent gathered on local genotypes
  FArray<real8, 1> qb{};           // (ng) receiving or second parent
  FArray<int1, 1> used{};          // (ng) genotypes in use by a trimmed table
  FArray<int1, 1> excluded{};      // (G) parental genotypes ruled out by the screening
  FArray<int4, 1> rowstart{};      // (G) start of each kept row in the packed triangle, -1 none
  FArray<real8, 1> tri{};          // packed rows of the kept genotypes over partners i..D
  FArray<int4, 1> order{};         // offspring genotypes of a kind by decreasing count
  FArray<real8, 1> negcount{};
  FArray<int1, 1> code{};      // (n) allele code relative to the offspring genotype in hand
  FArray<int1, 2> gtallele{};  // (2, G) alleles of each parental genotype
  FArray<int1, 1> cls{};       // (G) class of each parental genotype for the genotype in hand
  FArray<real8, 2> hapl{};     // (G, n) haploid fathers: mother genotype by father allele
  std::array<int4, 64> ctype{};
  std::array<int4, 64> cslot{};
  std::array<real8, 64> cweight{};
};

// Cache slabs 2..5 of the class tables (1 hom2, 2 hom3, 3 het2, 4 het3): slab 1 of the shared
// table to the power of a family's scaled count, kept per thread, so that threads scoring at
// once never fill a slab another reads. The weight each slab was filled with, per table and
// block; a slab is refilled when a family's weight differs, and every slab once after the
// class tables are allocated again (their version, of this analysis, differs).
struct FsSlabWeights {
  FArray<real8, 3> w{};                    // (4, 2:5, blocks), 0 not filled
  std::array<FArray<real8, 4>, 4> slab{};  // each table's bounds; slab 1 unused
  uint64_t tables_version = 0;             // variables.class_tables_version they were filled from
  uint64_t analysis = 0;                   // engine_analysis of that version
};

// Scratch of the genotype-set reduction, per listed genotype of the mate whose family table is
// being summed: its storage offset in the table (0 when outside), whether it is inside, and its
// weight; and the offsets and weights of those inside alone, in the same order. Grown to the
// largest genotype space seen.
struct ReduceScratch {
  FArray<std::ptrdiff_t, 1> mateoffset{};     // (maxhsprobdim)
  FArray<int1, 1> matevalid{};                // (maxhsprobdim) 1 inside the table, 0 outside
  FArray<real8, 1> mateweight{};              // (maxhsprobdim)
  FArray<std::ptrdiff_t, 1> compactoffset{};  // (maxhsprobdim)
  FArray<real8, 1> compactweight{};           // (maxhsprobdim)
  // The distinct rows (columns) of a family's table that the parent's live genotypes read:
  // genotypes of one class (a parent's alleles the family does not show all read its pooled
  // class) share one sum. Grown to the largest table or genotype space seen.
  FArray<int4, 1> rowslot{};             // by 0-based row index: its slot + 1, 0 none (kept 0)
  FArray<std::ptrdiff_t, 1> rowindex{};  // each slot's 0-based row index
  FArray<real8, 1> rowsum{};             // each slot's sum
  FArray<int4, 1> genoslot{};            // each live genotype's slot, -1 outside the table
};

// Pair numbers of two places in a family's allele list of n places, in either order, one table
// per n: (n + 1) x (n + 1) entries by first place, place 0 (no place) reading 0. They depend on
// n alone, so each is built once; a growth of the storage drops them all (rebuilt on demand).
struct PairNumberTables {
  FArray<int4, 1> start{};    // (0:127) 1 + first entry of the table of n, 0 not built
  FArray<int4, 1> entries{};  // the tables built so far, one after another
  int4 used = 0;
};

// What one thread of the engine has in hand of the value stores (core/modules/
// likelihood_reuse.hpp): the key of the full-sib table core it looks up and the core found (its
// live pairs are read in place, valid until its next lookup), the key of the cluster it scores
// and the running sums being recorded for it, and its count of reuses for the sampled check.
// Every buffer grows only.
struct ReuseScratch {
  std::vector<uint64_t> key{};  // of the full-sib table core in hand
  uint64_t hash = 0;
  int4 keylen = 0;
  std::vector<uint64_t> found{};   // a found core's payload
  bool pending = false;            // the sampled check compares the fresh core with found
  std::vector<uint64_t> fresh{};   // a fresh core's payload, to keep or to compare
  std::vector<uint64_t> ckey{};    // of the cluster in hand
  std::vector<uint64_t> cvalue{};  // a cluster's payload, found or to keep
  // The running sums of the family likelihood being recorded for the cluster store: the prior
  // term, then the sum after each locus in the order summed. trace_on: recording;
  // trace_sum: the call reached the locus sum (else its value is final whatever the bound).
  std::vector<real8> trace{};
  bool trace_on = false;
  bool trace_sum = false;
  int8 check_count = 0;  // reuses seen by the check's sampling
};

// The genotype-class columns of the two-allele positions first.. (locus2gtypefre's rows, column
// pos - first), read until the engine's inputs change: kept under the analysis, the version and
// the fingerprint of the inputs they were filled from (core/engine_inputs.hpp). Each thread of
// the engine keeps its own, so no thread writes what another reads. Every position is filled at
// once when they all fit in twoallele_classes_max_bytes, else the one position in hand.
struct TwoAlleleClasses {
  FArray<real8, 2> table{};
  int4 first = 1;        // the position of column 0
  uint64_t version = 0;  // 0: nothing kept
  uint64_t fingerprint = 0;
  uint64_t analysis = 0;
};

// The most the columns of every position may take on one thread, in bytes (1 MiB: 43,690
// positions of 3 rows, 10,922 of 12 rows with candidates). A column costs a few products to
// fill, little beside the engine's own work at its locus, so keeping them all saves little per
// call, while every thread would hold them all: 10 MB a thread at 100,000 SNPs with candidates.
// Beyond it each thread refills the column of the position in hand, the same arithmetic.
inline constexpr int8 twoallele_classes_max_bytes = int8{1} << 20;

// The likelihood engine's scratch, one object.
struct LikelihoodWork {
  // The kind of locus of the layer run in hand, for the absorption routines' table reads.
  LocusKind layer_kind{};
  // The error-locus routines' scratch and the fill weights of their cache slabs.
  FsErrorScratch fs_error{};
  FsSlabWeights fs_slab{};
  // The genotype-set reduction's scratch.
  ReduceScratch reduce{};
  PairNumberTables pair_numbers{};
  // The alleles each family's list shows at the locus in hand, two words of bits a family
  // (allele x is bit x of the first below 64, bit x - 64 of the second from 64): the per-locus
  // set-up's scratch, grown only.
  FArray<uint64_t, 1> familyalleles{};
  ReuseScratch reuse{};
  TwoAlleleClasses twoallele_classes{};
  // Marks of the Mendel checks and the locus sort over genotype numbers (the bounds of
  // variables' indexgtype), zero between uses: the thread's own, so that families checked on
  // different threads never share them.
  FArray<int2, 1> gtypetally{};
};

// The instance of the thread that runs the analysis, which every phase but the engine's loops
// on the work pool sees.
inline LikelihoodWork likelihood_work{};

// The instance of this thread: the engine reaches its work state only through this pointer so
// that the pool's workers, each given its own (see EngineThreadState), can evaluate loci of one
// family at once. A plain pointer rather than a thread_local instance: an object with a
// destructor costs a guarded call at every use, which the engine's inner routines cannot afford.
constinit inline thread_local LikelihoodWork* thread_likelihood_work = &likelihood_work;

}  // namespace kinrad
