// The whole program run in-process with the search ahead of its full-likelihood verdicts at a
// given depth (0: the plain search), then what the speculation did: the proposals scored with
// a hidden verdict, the verdicts revealed refused and passed (each pass a return), and per
// kind of sync point how often it was met and how many hidden verdicts it found pending. The
// mean number of iterations between sync points is how far a search could run ahead of
// verdicts scored on other threads. A stop signal ends the run as in the program, and the
// figures are printed all the same.
//   bench_speculation DEPTH [program arguments, e.g. THR:1 RST:0]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_line.hpp"
#include "core/error_stop.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/search_seams.hpp"
#include "core/stop_signal.hpp"
#include "program/main_program.hpp"

int main(int argc, char** argv) {
  using namespace kinrad;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_speculation DEPTH [program arguments]\n");
    return 2;
  }
  search_seams.speculation_depth = std::atoi(argv[1]);
  std::vector<const char*> args{argv[0]};
  for (int k = 2; k < argc; ++k) args.push_back(argv[k]);
  install_stop_signals();
  set_command_line(static_cast<int>(args.size()), args.data());
  int status = 0;
  try {
    run_sequence();
  } catch (const ProgramStop&) {
    status = 1;
  }
  const SpeculationTally& t = search_seams.speculation_tally;
  static const char* const kNames[kSyncKinds] = {
      "due",       "stop_signal", "checkpoint", "parent_side", "acceptance", "relabel",
      "checkmode", "monitor",     "rule",       "guard",       "end"};
  std::printf("\ndepth %d  status %d\n", search_seams.speculation_depth, status);
  std::printf(
      "iterations %lld  undone %lld  reruns %lld  hidden %lld  revealed refused %lld  passed "
      "%lld\n",
      static_cast<long long>(t.iterations), static_cast<long long>(t.abandoned),
      static_cast<long long>(t.reruns), static_cast<long long>(t.hidden),
      static_cast<long long>(t.revealed_refused), static_cast<long long>(t.revealed_passed));
  long long syncs = 0;
  for (int k = 0; k < kSyncKinds; ++k) {
    std::printf("  %-12s met %12lld  pending found %12lld\n", kNames[k],
                static_cast<long long>(t.syncs[static_cast<std::size_t>(k)]),
                static_cast<long long>(t.found[static_cast<std::size_t>(k)]));
    if (k != 0) syncs += t.syncs[static_cast<std::size_t>(k)];
  }
  // The engine's work for the proposals whose verdicts were read (a dropped job's is not counted).
  const LikelihoodCounters& c = likelihood_counters;
  std::printf("family likelihoods %lld  cluster lookups %lld  hits %lld  full-sib tables %lld\n",
              static_cast<long long>(c.familylikelihood_calls),
              static_cast<long long>(c.cluster_cache_lookups),
              static_cast<long long>(c.cluster_cache_hits),
              static_cast<long long>(c.fs_families_scored));
  std::printf("iterations per sync point %.1f\n",
              syncs > 0 ? static_cast<double>(t.iterations) / static_cast<double>(syncs) : 0.0);
  return status;
}
