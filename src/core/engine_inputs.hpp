#pragma once
// The owner of the likelihood engine's model inputs: the allele frequencies, the typing-error
// rates and the inbreeding coefficient, and the tables built from them (observation tables,
// full-sib tables, per-individual and candidate likelihoods, dyad tables). Every value the engine
// keeps for reuse rests on them, so every write goes through the setters below, which take a new
// model version: a kept value records the version it was computed under and is never used under
// another (core/reuse_store.hpp). The table builders are writers too: each takes a new version
// when it starts.
//
// The precision (likelihoodprecision, prec1..prec3) is not versioned: it changes from call to
// call (the results and the error-rate estimate set it per cluster, the engine narrows it within a
// locus and restores it), so the cluster store holds it in every key, and the full-sib table
// cores do not read it.
//
// A write that bypasses the setters cannot leave a stale value unnoticed where kept values are
// rechecked (Debug builds, or any build with a recheck rate set): each version records a
// fingerprint of the inputs as they were when it was taken, and every recheck compares it with
// the inputs in force; a difference is the error stop.
//
// The version is written only between the engine's calls, from the thread that runs the
// analysis; the engine's threads only read it. Not design state: reset_all_modules resets it.
#include <cstdint>
#include <span>

#include "core/kinds.hpp"

namespace kinrad {

struct EngineInputs {
  uint64_t version = 1;
  uint64_t fingerprint = 0;  // of the inputs as the version was taken
  bool taken = false;        // a version was taken since the start (the inputs are all read)
};

constinit inline EngineInputs engine_inputs{};

// The number of the analysis in hand: reset_all_modules takes the next one, and nothing sets it
// back. What an engine thread keeps outlives the analysis (the pool's workers serve the next one
// in the same process), and the next analysis can reach the same version from the same inputs
// while other things its kept values rest on differ (which locus a two-allele position is, which
// loci are dominant): a value a thread keeps across calls records this number with its version.
constinit inline uint64_t engine_analysis = 0;

// The version of the inputs in force.
inline uint64_t engine_inputs_version() {
  return engine_inputs.version;
}

// Frequencies of alleles 1..p.size() at locus (1-based).
void set_allele_frequencies(int4 locus, std::span<const real8> p);
// Dropout and other typing-error rates of locus.
void set_error_rates(int4 locus, real8 drop, real8 other);
void set_inbreeding(real8 f);
// A builder of tables from the inputs starts writing them.
void engine_tables_written();

// A fingerprint of the versioned inputs in force.
uint64_t engine_inputs_fingerprint();
// Stops the program (as routine) when the inputs differ from those of the version in force.
void check_engine_inputs(const char* routine);

}  // namespace kinrad
