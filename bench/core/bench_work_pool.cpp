// What one loop of the work pool costs beyond its pieces: the wall time of a run from the
// caller's call to its return and the processor time of the whole team per run, for teams of
// 2, 4 and 8 members, with empty pieces and with pieces of about 10 us of arithmetic, one and
// two pieces per member (a window of loci is twice the team). Runs come back to back (the loci
// of one family) or after the caller has worked alone for a while (the families scored on one
// thread between two that use the pool), which lets resting members fall asleep.
//
//   bench_work_pool [runs=N]
//
// Each case runs first on a team of one (every piece on the caller, no hand-off), then on the
// team: the wall time per run (without the caller's lone work between runs) and the processor
// time per run of the whole process (all threads, the lone work included) of both.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/work_threads.hpp"

namespace {

using kinrad::int4;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Arithmetic the compiler cannot drop: `n` dependent steps.
double churn(long n, double x) {
  for (long i = 0; i < n; ++i) x = x * 1.0000001 + 1e-9;
  return x;
}

// Steps of churn() that take about `us` microseconds on this machine.
long steps_for(double us) {
  long n = 1 << 16;
  for (;;) {
    const auto t0 = Clock::now();
    volatile double sink = churn(n, 1.0);
    (void)sink;
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (took > 2000.0) return std::lround(static_cast<double>(n) * us / took);
    n *= 2;
  }
}

volatile double sink = 0.0;

struct Timing {
  double wall = 0.0;  // us per run
  double cpu = 0.0;   // us per run, all threads
};

Timing time_runs(int4 members, int4 count, long piece_steps, long gap_steps, int runs) {
  kinrad::WorkPool pool;
  pool.resize(members);
  double results[64] = {};
  auto piece = [&](int4 k, int4) { results[k % 64] = churn(piece_steps, 1.0 + k); };
  for (int r = 0; r < 50; ++r) pool.run(count, piece);  // every member started and warm
  double wall = 0.0;
  const double c0 = cpu_seconds();
  for (int r = 0; r < runs; ++r) {
    if (gap_steps > 0) sink = sink + churn(gap_steps, 1.0 + r);
    const auto t0 = Clock::now();
    pool.run(count, piece);
    wall += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  return {wall / runs, (cpu_seconds() - c0) * 1e6 / runs};
}

// The same runs on one member (the pieces in turn on the caller) and on the team.
void measure(int4 members, int4 per_member, double piece_us, long piece_steps, double gap_us,
             long gap_steps, int runs) {
  const int4 count = members * per_member;
  const Timing alone = time_runs(1, count, piece_steps, gap_steps, runs);
  const Timing team = time_runs(members, count, piece_steps, gap_steps, runs);
  std::printf(
      "  %d members, %2d pieces of %4.1f us, gap %5.0f us: wall %7.2f us/run (alone %7.2f), "
      "processor %8.2f us/run (alone %7.2f, %+7.2f)\n",
      members, count, piece_us, gap_us, team.wall, alone.wall, team.cpu, alone.cpu,
      team.cpu - alone.cpu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20000;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg.rfind("runs=", 0) == 0 && std::atoi(arg.c_str() + 5) > 0) {
      runs = std::atoi(arg.c_str() + 5);
    } else {
      std::fprintf(stderr, "usage: bench_work_pool [runs=N]\n");
      return 2;
    }
  }
  const long ten = steps_for(10.0);
  const long gap = steps_for(200.0);
  std::printf("work pool hand-off, %d runs each (10 us = %ld steps)\n", runs, ten);
  for (const double gap_us : {0.0, 200.0})
    for (const int4 members : {2, 4, 8})
      for (const int4 per : {1, 2})
        for (const double us : {0.0, 10.0})
          measure(members, per, us, us > 0.0 ? ten : 0, gap_us, gap_us > 0.0 ? gap : 0,
                  gap_us > 0.0 ? runs / 10 : runs);
  return 0;
}
