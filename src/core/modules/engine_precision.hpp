#pragma once
// The precision the likelihood engine works at on this thread. The engine narrows it within a
// locus (the layer peeling, the retries of a locus whose branches were all cut) and leaves it as
// the locus found it, apart from the thresholds the layer peeling sets to the caller's prec1.
// The thread that runs the analysis works in variables' own fields; a member of the pool that
// evaluates loci of a family works in a copy of them, so that loci evaluated at once never
// share one. Included only by the engine.
#include "core/kinds.hpp"
#include "core/modules/variables.hpp"

namespace kinrad {

// A copy of variables' likelihoodprecision, prec1, prec2 and prec3.
struct EnginePrecision {
  int4 level = 0;
  real8 prec1 = 0.0;
  real8 prec2 = 0.0;
  real8 prec3 = 0.0;
};

// The copy this thread works in; null: variables' own fields.
constinit inline thread_local EnginePrecision* thread_precision = nullptr;

inline int4& engine_precision_level() {
  EnginePrecision* p = thread_precision;
  return p != nullptr ? p->level : variables.likelihoodprecision;
}
inline real8& engine_prec1() {
  EnginePrecision* p = thread_precision;
  return p != nullptr ? p->prec1 : variables.prec1;
}
inline real8& engine_prec2() {
  EnginePrecision* p = thread_precision;
  return p != nullptr ? p->prec2 : variables.prec2;
}
inline real8& engine_prec3() {
  EnginePrecision* p = thread_precision;
  return p != nullptr ? p->prec3 : variables.prec3;
}

// Variables' thresholds as they stand.
inline EnginePrecision precision_in_force() {
  const Variables& v = variables;
  return {v.likelihoodprecision, v.prec1, v.prec2, v.prec3};
}

}  // namespace kinrad
