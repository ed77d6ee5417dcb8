#pragma once
// The engine's work state of one worker of the pool: its own instance of each module the engine
// writes while it evaluates a locus. Included only by its users.
#include "core/modules/absorbvar.hpp"
#include "core/modules/familyloglvar.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"

namespace kinrad {

// Made by a worker when it starts and kept until it ends; while it is bound, the engine on that
// thread works in these instances and never in those of the thread that runs the analysis.
// They start empty and grow as the families they see require.
struct EngineThreadState {
  Likelihoodvar likelihoodvar{};
  Familyloglvar familyloglvar{};
  Absorbvar absorbvar{};
  LikelihoodWork likelihood_work{};

  // Makes these the calling thread's instances.
  void bind() {
    thread_likelihoodvar = &likelihoodvar;
    thread_familyloglvar = &familyloglvar;
    thread_absorbvar = &absorbvar;
    thread_likelihood_work = &likelihood_work;
  }
};

}  // namespace kinrad
