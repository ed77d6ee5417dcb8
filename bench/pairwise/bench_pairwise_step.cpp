// Times the whole pairwise step (threshold simulation, sibship and parentage phases, start
// temperature and log priors, marker file) on a simulated sample at several thread counts:
// bench_pairwise_step [offspring] [loci] [candidates per sex] [error rate] [method]
// [haplodiploid] [thread counts, comma-separated: 1,2,4,8]. SNP loci, candidates sampled with
// probability 0.5, no known relationships. Reports, per thread count, the wall and processor
// time of the per-analysis set-up (which builds the dyad tables, haploid sons' entries through
// trial families) and of pairrelation after it, and checks that every file the step wrote is
// the same, byte for byte, as at the first count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_stop.hpp"
#include "core/modules.hpp"
#include "input/input.hpp"
#include "model/model.hpp"
#include "pairwise/pairwise.hpp"
#include "program/prepare_analysis.hpp"
#include "simulated_sample.hpp"

namespace {

using namespace kinrad;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cpu_seconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

std::vector<int> counts(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

// Every file of the working folder but the project, by name.
std::map<std::string, std::string> files() {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(fs::current_path())) {
    if (!e.is_regular_file() || e.path().filename() == "kinrad2.dat") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[e.path().filename().string()] = s.str();
  }
  return out;
}

void remove_outputs() {
  for (const auto& e : fs::directory_iterator(fs::current_path()))
    if (e.path().filename() != "kinrad2.dat") fs::remove_all(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  bench::SampleParameters p;
  p.offspring = argc > 1 ? std::atoi(argv[1]) : 1000;
  p.loci = argc > 2 ? std::atoi(argv[2]) : 200;
  p.candidates = argc > 3 ? std::atoi(argv[3]) : 100;
  p.error = argc > 4 ? std::atof(argv[4]) : 0.0;
  p.method = argc > 5 ? std::atoi(argv[5]) : 1;
  p.haplodiploid = argc > 6 ? std::atoi(argv[6]) : 0;
  const std::vector<int> threads = counts(argc > 7 ? argv[7] : "1,2,4,8");
  p.alleles = 2;
  const bench::ScratchProject scratch("pairwise_step", p);
  std::map<std::string, std::string> first;
  double base = 0.0;
  for (const int t : threads) {
    remove_outputs();
    reset_all_modules();
    std::cout.setstate(std::ios::failbit);  // the program's own screen lines
    try {
      prepare_analysis(
          {.quiet = true, .check_data = false, .tables = false, .named_phases = false});
    } catch (const ProgramStop& stop) {
      std::cout.clear();
      std::fprintf(stderr, "the sample could not be prepared: %s %d\n", stop.name().c_str(),
                   stop.flag());
      return 1;
    }
    variables.numworkthreads = t;
    const auto s0 = Clock::now();
    const double c0 = cpu_seconds();
    analysis_tables();
    const double setup = seconds(s0);
    const double setupcpu = cpu_seconds() - c0;
    const auto t0 = Clock::now();
    const double c1 = cpu_seconds();
    pairrelation();
    const double step = seconds(t0);
    const double stepcpu = cpu_seconds() - c1;
    std::cout.clear();
    if (t == threads.front()) {
      std::printf(
          "pairwise step: %d offspring (%d haploid), %d SNP loci, %d candidates per sex "
          "(sampled %.2f), error rate %g, method %d\n",
          p.offspring, variables.smplsizedh(1), p.loci, p.candidates, variables.propprntsampled(1),
          p.error, p.method);
      base = setup + step;
    }
    const std::map<std::string, std::string> now = files();
    if (t == threads.front()) first = now;
    std::printf(
        "  %2d threads: set-up (dyad tables) %.3f s wall %.3f s cpu, pairwise step %.3f s wall "
        "%.3f s cpu; together %.3f s wall (%.2f of the first), files %s\n",
        t, setup, setupcpu, step, stepcpu, setup + step, (setup + step) / base,
        now == first ? "identical" : "DIFFERENT");
    std::fflush(stdout);
  }
  return 0;
}
