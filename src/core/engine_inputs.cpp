/*
 * Each setter writes its input into the shared variables and then calls new_version, which
 * advances the version, records a fingerprint of the inputs now in force and marks a version as
 * taken. check_engine_inputs recomputes that fingerprint and stops the program when the inputs
 * have changed since.
 */
#include "core/engine_inputs.hpp"

#include "core/error_stop.hpp"
#include "core/modules/variables.hpp"
#include "core/reuse_store.hpp"

namespace kinrad {

namespace {

// The fingerprint must be taken after the write, so every setter writes first and calls this last.
void new_version() {
  ++engine_inputs.version;
  engine_inputs.fingerprint = engine_inputs_fingerprint();
  engine_inputs.taken = true;
}

}  // namespace

void set_allele_frequencies(int4 locus, std::span<const real8> p) {
  const FView<real8, 1>& f = variables.obsallelefre(locus).a;
  for (std::size_t a = 0; a < p.size(); ++a) f(static_cast<index_t>(a) + 1) = p[a];
  new_version();
}

void set_error_rates(int4 locus, real8 drop, real8 other) {
  variables.droprate(locus) = drop;
  variables.othererrorrate(locus) = other;
  new_version();
}

void set_inbreeding(real8 f) {
  variables.inbreeding = f;
  new_version();
}

void engine_tables_written() {
  new_version();
}

// The hash starts from the inbreeding bits and folds in each value with the running hash:
// frequencies, then dropout rates, then other error rates; unallocated arrays and unassociated
// frequency lists add nothing.
uint64_t engine_inputs_fingerprint() {
  const Variables& v = variables;
  // The words of every input, hashed as a store's key is.
  uint64_t h = reuse_bits(v.inbreeding);
  auto add = [&](real8 x) {
    const uint64_t w[2] = {h, reuse_bits(x)};
    h = reuse_hash(w, 2);
  };
  if (v.obsallelefre.allocated())
    for (const Dpdim1& f : v.obsallelefre)
      if (f.a.associated())
        for (index_t a = 1; a <= f.a.size(); ++a) add(f.a(a));
  if (v.droprate.allocated())
    for (real8 x : v.droprate) add(x);
  if (v.othererrorrate.allocated())
    for (real8 x : v.othererrorrate) add(x);
  return h;
}

void check_engine_inputs(const char* routine) {
  // Before any version is taken there is nothing to compare, so no check is made.
  if (!engine_inputs.taken || engine_inputs_fingerprint() == engine_inputs.fingerprint) return;
  stop_with_lines(routine, {"The likelihood model changed without a new model version"});
}

}  // namespace kinrad
