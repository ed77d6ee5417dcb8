#pragma once
// The parentage-threshold simulation inside the pairwise folder: the simulated-genotype
// tables and draws, the parent-offspring and trio scorers, and the seam through which the
// trio scorer reaches the family likelihood engine.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/farray.hpp"
#include "core/kinds.hpp"
#include "core/modules/pairwise_seams.hpp"
#include "core/modules/simuvariables.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood.hpp"

namespace kinrad {

// Allocates the per-call arrays of the simulation for the current sample: the simulated
// genotypes (simoffgtype, simoffgtype2, simprntgtype, simcndgtype), the offsets of the
// parent-offspring memo (podyadloc, one per locus of locus3) and the memo podyadlogl3 itself
// (all -1, not yet computed), left out above 10^6 entries; released when the call ends.
void allocate_simulation_state();

// Builds the simulation's population tables from the current module state and frames trial
// family 1 (offspring 1 with one parent of each sex). The per-call arrays of the simulation
// are allocated by allocate_simulation_state first.
void inisimuvariables();

// Draws one multilocus genotype into gtype, (2, numloci) column-major: mode 1 a true parent
// of the population, 2 the observation model applied to the genotype given, 3 an unrelated
// candidate as observed. In mode 3 with data of at most two alleles per locus (diploid), the
// observed genotype is drawn directly and its log likelihood is added to logl.
void simugenotype(int4 mode, int4 ploidy, int1* gtype, real8& logl);

// True when unrelated candidates are drawn straight from the observed genotype shares
// (diploid candidates, at most two alleles per locus): one draw per polymorphic locus.
inline bool observed_candidates_direct(int4 ploidy) {
  return ploidy == 2 && variables.maxobsnumallele < 3;
}

// An unrelated diploid candidate as observed, at loci of at most two alleles, into gtype
// (2, numloci), with one number of `draw` per polymorphic locus; adds its single log
// likelihood to logl. simugenotype's hot loop (with ran1), and the candidates drawn ahead on
// other threads (with copies of the stream): raw column-major storage, cumgtypefre
// (3, position) and indiv1locus2logl (3, 2, position).
template <class Draw>
void draw_observed_candidate(int1* gtype, real8& logl, Draw&& draw) {
  const Variables& v = variables;
  const Simuvariables::DeltaSimulation& d = simuvariables.delta;
  const int4 nl = v.numloci;
  const int4* nallele = v.obsnumallele.data();
  const int4* position = v.locus2loc.data();
  const real4* shares = d.cumgtypefre.data();
  const real8* single = d.indiv1locus2logl.data();
  real8 sum = 0.0;
  for (int4 l = 1; l <= nl; ++l) {
    int1* pair = gtype + 2 * (l - 1);
    if (nallele[l - 1] <= 1) {
      pair[0] = pair[1] = 1;
      continue;
    }
    const index_t pos = position[l - 1] - 1;
    const real4* c = shares + 3 * pos;
    const real4 u = draw();
    // The class is the number of boundaries below u (a draw on a boundary stays in the lower
    // class): 1/1, 2/2, 1/2, or missing. Counted without branches, as the outcome is random.
    const int4 k =
        static_cast<int4>(u > c[0]) + static_cast<int4>(u > c[1]) + static_cast<int4>(u > c[2]);
    static constexpr int1 first[4] = {1, 2, 1, 0};
    static constexpr int1 second[4] = {1, 2, 2, 0};
    pair[0] = first[k];
    pair[1] = second[k];
    const real8 x = single[std::min(k, 2) + 3 + 6 * pos];
    sum += k < 3 ? x : 0.0;
  }
  logl += sum;
}

// The natural log of the probability of the observed genotype gtype, (2, numloci), of a
// random individual of the given ploidy, from the simulation's tables.
real8 simulated_single_logl(const int1* gtype, int4 ploidy);

// Parent-offspring log likelihood of the simulated offspring with a parent of the given sex:
// mode > 0 the candidate's genotype from cndgtype3 (or the packed column of candidate mode),
// mode <= 0 from simcndgtype. Returns bound once the result cannot exceed it.
void compute_podyad_logl(int4 mode, int4 sex, real8& logl, real8 bound, int4 offploidy);

// The parent-offspring log likelihood of compute_podyad_logl (mode <= 0, data of at most two
// alleles per locus) taken apart for candidates scored ahead on other threads, where the bound
// (the replicate's running second best) is not yet known: the unbounded walk over the loci
// keeps, for each stretch between the rescalings of the running product, its smallest product
// and the sum at its end, from which podyad_bounded gives, bit for bit, what the bounded walk
// returns for any bound.
struct PodyadChain {
  static constexpr int4 kChunks = 3;
  int4 chunks = 0;    // rescalings; -1: not taken apart (the scorer itself must run)
  bool tail = false;  // a locus scored after the last rescaling
  bool zero = false;  // the walk ended at a product of 0, which any bound but NaN stops at
  real8 lowest[kChunks + 1] = {};
  real8 sum[kChunks] = {};
  real8 logl = 0.0;  // the whole walk
};

// The two-allele memo of the scorer as a read-only table for the threads. Each slot holds the
// kept value or, where none is kept yet, the value the scorer would keep; a slot shared by two
// pairs of codes of different values stays unsure (a candidate that meets one is left to the
// scorer) until the scorer has kept one.
struct PodyadAhead {
  std::vector<real8> table;
  std::vector<std::uint8_t> unsure;
  index_t stride = 0;
  int4 n2 = 0;
  int4 offploidy = 2;
  bool bothdiploid = true;

  // Built on the calling thread at the start of a sex's replicates.
  void prepare(int4 sex, int4 offploidy);
  // Takes the values the scorer has kept since, for the unsure slots.
  void refresh();
  // Safe on any thread: offspring and candidate genotypes as (2, numloci) allele pairs.
  PodyadChain chain(const int1* offspring, const int1* cand) const;
};

// What compute_podyad_logl(-1, ...) returns under bound (not NaN when the chain ended at 0),
// from a chain taken apart.
real8 podyad_bounded(const PodyadChain& c, real8 bound);

// Log likelihood of the trial family of offspring 1 and the candidates 1 of both sexes,
// scored through the family likelihood engine; stops below bound.
void pairwisefamilylikelihood(real8& logl, real8 bound, int4 checkflag, int4 sex);

// The engine routines the trio scorer calls are reached through trio_engine_calls
// (core/modules/pairwise_seams.hpp), where tests may put stand-ins.

// Number of candidates simulated per replicate for sex s: the sampled candidates scaled up to
// all potential parents of the sex, at most 10000; 0 without candidates.
int4 simulated_candidates(int4 s);

// Threshold rule: thresh(sex, m) for m = 1 (95 %) .. 10 (50 %) from n replicates of
// (delta, istrue), numbered from 1.
void determinethreshold(int4 sex, int4 n, const real8* delta, const int1* istrue,
                        FArray<real8, 2>& thresh);

}  // namespace kinrad
