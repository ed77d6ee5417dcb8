// Times the move choice with its destination search per proposal, on samples written as
// make_sample writes them (n offspring in full-sib families of 10 on average, 200 SNP loci,
// 100 candidates per sex, two sexes) at a configuration of clusters of at most 20 offspring
// with 1 to 3 fathers and mothers each (as bench_pair_score_change builds its own), best-
// candidate lists of five per sex, mid-run settings (rate 0.5). Every call of the choice is
// timed, retries included; the figures are the mean per call and per hand-over.
//
//   bench_choice [n ...]      (run from a scratch directory; default 1000 5000 20000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "configuration/configuration.hpp"
#include "configuration/configuration_fixture.hpp"
#include "core/command_line.hpp"
#include "core/modules.hpp"
#include "input/input.hpp"
#include "model/model.hpp"
#include "search/move_choice.hpp"
#include "search/search_internal.hpp"
#include "simulated_sample.hpp"

namespace {

using namespace kinrad;
using Clock = std::chrono::steady_clock;

// Writes a simulated project of n offspring (families of 10, 100 candidates per sex, method 1) to
// kinrad2.dat in the working directory, then reads it, initialises, processes the data and builds
// the full-sib tables for loci 1 to numloci, in that order; the file is closed by its scope before
// readdata opens it.
void prepare(int4 n) {
  reset_all_modules();
  bench::SampleParameters p;
  p.offspring = n;
  p.candidates = 100;
  p.family = 10;
  p.method = 1;
  {
    std::ofstream out("kinrad2.dat", std::ios::binary);
    out << bench::simulated_project(p, "bench");
  }
  set_command_line({"VER:0"});
  readdata();
  variables.displayq = 0;
  initialize();
  dataprocess();
  initialfsprob(1, 1, variables.numloci);
}

// The search's tables for n offspring, as the run's set-up sizes them.
void allocate_tables() {
  auto& v = variables;
  auto& av = annealvariables;
  const int4 n = v.smplsize;
  // Cluster tables get 100 slots beyond n.
  const int4 m = n + 100;
  v.inferparent.allocate(Dim(n), Dim(2));
  v.inferparent2.allocate(Dim(n), Dim(2));
  av.indivloc1.allocate(Dim(n), Dim(4));
  av.indivloc2.allocate(Dim(n), Dim(4));
  av.indivclusterid.allocate(Dim(n), Dim(3));
  av.clustersize.allocate(Dim(6), Dim(n));
  av.clustersizet.allocate(Dim(n));
  av.familyidx2.allocate(Dim(2 * n));
  av.numpartner1.allocate(Dim(1), Dim(2));
  av.parentidx1.allocate(Dim(2));
  av.parentidx2.allocate(Dim(2));
  v.parentchd.allocate(Dim(2));
  av.numfamilymember1.allocate(Dim(1));
  av.numfamilymember2.allocate(Dim(1));
  av.familymember1.allocate(Dim(1));
  av.sibloc1.allocate(Dim(0, 1));
  av.numindivlocidx.allocate(Dim(3));
  v.indivcluster.allocate(Dim(m));
  v.indivcluster1.allocate(Dim(m));
  v.indivcluster2.allocate(Dim(m));
  v.indivclustern.allocate(Dim(m));
  v.indivclusterm.allocate(Dim(m));
  v.indivclusterf.allocate(Dim(m));
  v.indivclusterindex.allocate(Dim(n));
  // Indexed from 0 to m, all -1 except entry 0.
  v.indivclusteridx.allocate(Dim(0, m));
  v.indivclusteridx.fill(-1);
  v.indivclusteridx(0) = 0;
  // At least 100 + n: n = 1000 gives 2000, n = 50 gives 150.
  const int4 big = std::max(n, 100) + n;
  av.selectedprntidxq1.allocate(Dim(big));
  av.selectedprntidxq2.allocate(Dim(big));
  av.selectedprntidxq3.allocate(Dim(big));
  v.kdxtgt.allocate(Dim(big));
  v.ldxtgt.allocate(Dim(big));
  v.number1tgt.allocate(Dim(n));
  // indivorder views number1tgt, so offspring are visited in the order 1 to n.
  for (int4 i = 1; i <= n; ++i) v.number1tgt(i) = i;
  v.indivorder = v.number1tgt.view();
  v.setknownsibindiv.allocate(Dim(0, n), Dim(2));
  v.numbestcnd.allocate(Dim(n), Dim(2));
  v.bestcnd.allocate(Dim(n), Dim(10));
  v.prbbestcnd.allocate(Dim(n), Dim(10));
  // Tables the preparation already allocated are kept with their contents.
  if (!v.knownsibship.allocated()) v.knownsibship.allocate(Dim(n), Dim(2));
  if (!v.knownsibshipsize.allocated()) v.knownsibshipsize.allocate(Dim(n), Dim(2));
  if (!v.indivparent.allocated()) v.indivparent.allocate(Dim(n), Dim(2));
}

// Splits offspring 1 to n into consecutive blocks of 1 to 20 (the last cut short), each with its
// own 1 to 3 fathers and mothers numbered after the previous blocks'; a first block of 5 with 2
// fathers and 3 mothers uses fathers 1-2 and mothers 1-3, and the next starts at father 3 and
// mother 4. Each offspring draws one father and one mother of its block; the inferred parents and
// best-candidate lists are then filled at random.
void configuration(std::mt19937& rng) {
  auto& v = variables;
  const int4 n = v.smplsize;
  const int4 nc = 100;
  std::vector<int4> fam1(static_cast<std::size_t>(n)), fam2(static_cast<std::size_t>(n));
  std::uniform_int_distribution<int4> size(1, 20), parents(1, 3);
  int4 nf = 0, nm = 0;
  for (int4 first = 1; first <= n;) {
    const int4 k = std::min(size(rng), n - first + 1);
    const int4 f = parents(rng), m = parents(rng);
    std::uniform_int_distribution<int4> df(1, f), dm(1, m);
    for (int4 i = first; i < first + k; ++i) {
      fam1[static_cast<std::size_t>(i - 1)] = nf + df(rng);
      fam2[static_cast<std::size_t>(i - 1)] = nm + dm(rng);
    }
    nf += f;
    nm += m;
    first += k;
  }
  test::set_configuration(fam1, fam2);
  setinitcluster();
  // Both family counters restart at zero after the initial clusters are set.
  annealvariables.lastfamilyid(1) = annealvariables.lastfamilyid(2) = 0;
  std::uniform_int_distribution<int4> dc(0, nc), dcand(1, nc);
  // The values rise to just above 1, so no value in [0, 1] exceeds the last.
  const real8 cum[5] = {0.5, 0.7, 0.85, 0.95, 1.00000001};
  for (int4 i = 1; i <= n; ++i)
    for (int4 s = 1; s <= 2; ++s) {
      // Both inferred-parent tables get the same draw from 0 to 100, 0 included.
      v.inferparent(i, s) = v.inferparent2(i, s) = dc(rng);
      v.numbestcnd(i, s) = 5;
      for (int4 k = 1; k <= 5; ++k) {
        // Sex 1 fills columns 1 to 5, sex 2 columns 6 to 10: s = 2, k = 3 gives column 8.
        v.bestcnd(i, 5 * (s - 1) + k) = static_cast<int2>(dcand(rng));
        v.prbbestcnd(i, 5 * (s - 1) + k) = cum[k - 1];
      }
    }
}

}  // namespace

// Each size on the command line is prepared from scratch in turn; none given means 1000, 5000 and
// 20000.
int main(int argc, char** argv) {
  std::vector<int4> sizes;
  for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
  if (sizes.empty()) sizes = {1000, 5000, 20000};
  std::printf("%8s %10s %12s %12s %10s\n", "n", "calls", "ns/call", "ns/handover", "handover%");
  for (const int4 n : sizes) {
    prepare(n);
    allocate_tables();
    // A fixed seed gives the same configuration on every run.
    std::mt19937 rng(20240611u);
    configuration(rng);
    auto& v = variables;
    RunState rs;
    rs.cp.moveweight.allocate(Dim(n), Dim(2));
    rs.cp.moveweight.fill(1000);
    rs.cp.tmr = 10;
    annealvariables.rate = 0.5;
    rs.sched.ratiotemprature = 0.92;
    // 100 per offspring: n = 1000 gives 100000.
    const int8 u = static_cast<int8>(n) * 100;
    rs.sched = make_schedule(n, std::log(static_cast<real8>(n)), 1, 5, 1, 0, 0, u, u);
    // With crnumfamily(3) a tenth of n this is 0.8·e^(-0.6) ≈ 0.439.
    rs.cp.withinfactor = 0.8 * std::exp(-6.0 * v.crnumfamily(3) / static_cast<real8>(n));
    // Loci counted in numloci23 over the allele total less locus1(0), when allocated, and the
    // dominant markers.
    rs.locusratio =
        static_cast<real8>(v.numloci23) /
        static_cast<real8>(annealvariables.nallallele - (v.locus1.allocated() ? v.locus1(0) : 0) -
                           v.numdommarkers(1));
    // A fixed seed for idum3 makes the sequence of choices repeat.
    v.idum3 = -12345;
    // 20000 untimed calls first bring the run state to a steady point.
    for (int4 k = 0; k < 20000; ++k) choose_move(rs);
    const int8 calls = 2000000;
    int8 handed = 0;
    const auto t0 = Clock::now();
    for (int8 k = 0; k < calls; ++k) {
      // When the last call left splitside positive, resetknownsib runs for that side inside the
      // timed loop, so its cost is counted.
      if (rs.splitside > 0) resetknownsib(rs.splitside);
      // A true return is a hand-over; only those are counted.
      handed += choose_move(rs) ? 1 : 0;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    // The last column is hand-overs per call: 500000 of 2000000 prints 25.0.
    std::printf("%8d %10lld %12.1f %12.1f %10.1f\n", n, static_cast<long long>(calls),
                ns / static_cast<double>(calls), ns / static_cast<double>(handed),
                100.0 * static_cast<double>(handed) / static_cast<double>(calls));
  }
  return 0;
}
