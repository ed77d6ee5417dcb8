// A whole analysis (the program's own entry, pairwise step, search and result files) of a
// simulated sample under the full-likelihood methods, timed in processor seconds, with the
// engine's event counts: iterations per second, family likelihoods and full-sib families scored
// per scored proposal, and the hit rates of the remembered full-sib tables and cluster values.
//
//   bench_full_likelihood [case ...] [key=value ...] [RND:seed]
//
// Cases (the default is m1-235):
//   m1-235  235 offspring of 10 fathers x 10 mothers mated at random (full-sib families of mean
//           size 10), 20 loci of 10 alleles, error 0.01, no candidates, full likelihood
//   m1-400  the same with 400 offspring
//   m2-300  300 offspring of 16 x 16 parents, 12 loci of 10 alleles, 16 candidates per sex of
//           which 8 are true parents (half the parents sampled), the pairwise-guided method
//   custom  the sample of the key=value arguments given after it (make_sample's keys; the
//           defaults are those of m1-235)
// Each case runs in a scratch folder that is removed afterwards; the project is a short run at
// likelihood precision 1, with seed 12345 unless RND: says otherwise.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/modules.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/search_seams.hpp"
#include "program/main_program.hpp"
#include "search/move_stages.hpp"
#include "search/search_internal.hpp"
#include "simulated_sample.hpp"

namespace {

using namespace kinrad;
using kinrad::bench::SampleParameters;

struct Case {
  std::string name;
  SampleParameters p;
};

double processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double per(int8 a, int8 b) {
  return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0;
}

// The counters taken apart: their values when the search first ran an iteration and after its
// last one, so that per-proposal figures leave out the pairwise step and the result files.
struct SearchWindow {
  bool started = false;
  LikelihoodCounters first{};
  LikelihoodCounters last{};
  double cpu0 = 0.0;
  double cpu1 = 0.0;
  int8 iterations = 0;
};

void run_case(const Case& c, const std::string& seed) {
  const SampleParameters& p = c.p;
  std::printf("%s: offspring=%d loci=%d alleles=%d parents=%d candidates=%d family=%d method=%d\n",
              c.name.c_str(), p.offspring, p.loci, p.alleles, p.parents, p.candidates, p.family,
              p.method);
  std::fflush(stdout);
  kinrad::bench::ScratchProject scratch("full_likelihood", p);
  reset_all_modules();
  SearchWindow w;
  search_seams.body = [&w](RunState& rs) {
    if (!w.started) {
      w.started = true;
      w.first = likelihood_counters;
      w.cpu0 = processor_seconds();
    }
    const MoveOutcome o = move_body(rs);
    if (o != MoveOutcome::refused) ++w.iterations;
    w.last = likelihood_counters;
    w.cpu1 = processor_seconds();
    return o;
  };
  // The program's screen lines go to /dev/null; the report to the saved standard output.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return;
  const std::string rnd = "RND:" + seed;
  const char* args[] = {"Kinrad2p", rnd.c_str(), "VER:0"};
  const double t0 = processor_seconds();
  const int status = kinrad2p_main(3, args);
  const double cpu = processor_seconds() - t0;
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  search_seams = SearchSeams{};

  const LikelihoodCounters& a = likelihood_counters;
  const LikelihoodCounters& f = w.first;
  const LikelihoodCounters& l = w.last;
  const int8 proposals = l.proposals_scored - f.proposals_scored;
  const double search = w.cpu1 - w.cpu0;
  std::printf("  exit status %d; processor time %.2f s (search %.2f s)\n", status, cpu, search);
  std::printf("  iterations %lld: %.0f per second of the search\n",
              static_cast<long long>(w.iterations),
              search > 0.0 ? static_cast<double>(w.iterations) / search : 0.0);
  std::printf("  proposals scored %lld: %.1f us each\n", static_cast<long long>(proposals),
              proposals > 0 ? search / static_cast<double>(proposals) * 1e6 : 0.0);
  std::printf(
      "  per scored proposal: %.3f familylikelihood calls, %.2f full-sib families scored (all "
      "loci)\n",
      per(l.familylikelihood_calls - f.familylikelihood_calls, proposals),
      per(l.fs_families_scored - f.fs_families_scored, proposals));
  std::printf(
      "  whole analysis: %lld familylikelihood calls, %lld full-sib families scored (all loci)\n",
      static_cast<long long>(a.familylikelihood_calls),
      static_cast<long long>(a.fs_families_scored));
  std::printf("  full-sib table cache: %lld look-ups, hit rate %.1f %%\n",
              static_cast<long long>(a.fs_cache_lookups),
              100.0 * per(a.fs_cache_hits, a.fs_cache_lookups));
  std::printf("  cluster value cache: %lld look-ups, hit rate %.1f %%\n",
              static_cast<long long>(a.cluster_cache_lookups),
              100.0 * per(a.cluster_cache_hits, a.cluster_cache_lookups));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases;
  std::string seed = "12345";
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "m1-235") {
      cases.push_back({arg, kinrad::bench::method1_sample(235)});
    } else if (arg == "m1-400") {
      cases.push_back({arg, kinrad::bench::method1_sample(400)});
    } else if (arg == "m2-300") {
      cases.push_back({arg, kinrad::bench::method2_sample()});
    } else if (arg == "custom") {
      cases.push_back({arg, kinrad::bench::method1_sample(235)});
    } else if (arg.rfind("RND:", 0) == 0) {
      seed = arg.substr(4);
    } else if (cases.empty() || cases.back().name != "custom" ||
               !kinrad::bench::set_sample_key(cases.back().p, arg)) {
      std::fprintf(stderr,
                   "usage: bench_full_likelihood [m1-235|m1-400|m2-300|custom key=value ...] "
                   "[RND:seed]\nkeys of a custom sample (defaults of the generator; custom starts "
                   "from m1-235):\n%s",
                   kinrad::bench::sample_keys().c_str());
      return 2;
    }
  }
  if (cases.empty()) cases.push_back({"m1-235", kinrad::bench::method1_sample(235)});
  for (const Case& c : cases) run_case(c, seed);
  return 0;
}
