/*
 * Simulates a two-sex sample of full-sib families, writes it as a project file in a new temporary
 * folder, prepares it as the program would and then sets the cluster state to the true families.
 * Parents get random genotypes, each offspring takes one allele of its father and one of its
 * mother at every locus, and unrelated individuals are drawn like parents. After prepare_analysis,
 * setfamilystruc sizes the family tables, nparent, nchild and setfamilymembers record each family,
 * and preparevariable runs last. The returned folder is also the working directory on return.
 */
#include "engine/cluster_generator.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/variables.hpp"
#include "input/input.hpp"
#include "likelihood/likelihood.hpp"
#include "model/model.hpp"
#include "program/prepare_analysis.hpp"

namespace kinrad::bench {

namespace {
// The likelihood precision of the simulated project: KINRAD_BENCH_PRECISION (0 to 3), else 3.
int bench_precision() {
  const char* e = std::getenv("KINRAD_BENCH_PRECISION");
  // Only a single digit from 0 to 3 is taken: unset, empty, "4" or "12" all give 3.
  if (e == nullptr || e[0] < '0' || e[0] > '3' || e[1] != '\0') return 3;
  return e[0] - '0';
}
}  // namespace

std::string simulate_cluster(const SimSpec& s) {
  // Seeded from the spec, so one spec always gives the same genotypes.
  std::mt19937 rng(s.seed);
  auto allele = [&] { return std::uniform_int_distribution<int>(1, s.alleles)(rng); };
  auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng); };
  using G = std::vector<std::vector<int>>;  // per locus: two alleles
  auto parent = [&] {
    G g(static_cast<size_t>(s.loci));
    for (auto& x : g) x = {allele(), allele()};
    return g;
  };
  std::vector<G> fathers, mothers, offspring;
  for (int i = 0; i < s.fathers; ++i) fathers.push_back(parent());
  for (int j = 0; j < s.mothers; ++j) mothers.push_back(parent());
  // No pairs listed means every father with every mother: 2 fathers and 3 mothers give the 6
  // families (1,1), (1,2), (1,3), (2,1), (2,2), (2,3).
  std::vector<std::array<int, 2>> pairs = s.pairs;
  if (pairs.empty())
    for (int i = 1; i <= s.fathers; ++i)
      for (int j = 1; j <= s.mothers; ++j) pairs.push_back({i, j});
  // Pair numbers start at 1, hence the i - 1 and j - 1 below.
  for (const auto& [i, j] : pairs) {
    for (int k = 0; k < s.offspring_per_family; ++k) {
      G g(static_cast<size_t>(s.loci));
      for (size_t l = 0; l < g.size(); ++l)
        g[l] = {fathers[size_t(i - 1)][l][size_t(coin())],
                mothers[size_t(j - 1)][l][size_t(coin())]};
      offspring.push_back(g);
    }
  }
  // Unrelated individuals follow all families and join none of them below.
  for (int u = 0; u < s.unrelated; ++u) offspring.push_back(parent());

  // The process id and seed keep concurrent runs and different seeds out of each other's folders.
  const std::string dir =
      (std::filesystem::temp_directory_path() /
       ("kinrad_bench_" + std::to_string(::getpid()) + "_" + std::to_string(s.seed)))
          .string();
  std::filesystem::create_directories(dir);
  // Moves the whole process, so the project file and everything prepare_analysis writes land here.
  std::filesystem::current_path(dir);
  std::ofstream out("kinrad2.dat");
  out << "Bench\nbench\n"
      << offspring.size() << "\n"
      << s.loci << "\n1234\n0\n2\n0\n0\n0 0\n0\n0\n0\n0\n1\n1\n0\n1000\n0\n1\n"
      << bench_precision() << "\n@\n";
  // One marker-type entry per locus, 1 for dominant and 0 otherwise, then the two per-locus error
  // rates.
  for (int l = 0; l < s.loci; ++l) out << (s.dominant ? "1 " : "0 ");
  out << "\n";
  for (int l = 0; l < s.loci; ++l) out << s.droprate << " ";
  out << "\n";
  for (int l = 0; l < s.loci; ++l) out << s.otherrate << " ";
  out << "\n";
  for (size_t i = 0; i < offspring.size(); ++i) {
    out << "O" << i + 1;
    for (const auto& x : offspring[i]) {
      // A dominant phenotype is 1 when either allele is allele 1, else 2: {2,1} gives 1, {3,2}
      // gives 2.
      if (s.dominant)
        out << " " << (x[0] == 1 || x[1] == 1 ? 1 : 2);
      else
        out << " " << x[0] << " " << x[1];
    }
    out << "\n";
  }
  out << "0.5 0.5\n0 0\n0 0\n0 0\n0\n0\n0\n0\n0\n0\n";
  out.close();

  reset_all_modules();
  variables.displayq = 0;
  variables.showversion = 0;
  prepare_analysis({.quiet = true, .check_data = false, .named_phases = false});

  Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  // The family tables are sized by the larger of the two parent counts.
  setfamilystruc(v.smplsize, std::max(s.fathers, s.mothers));
  cs.nparent(1) = s.fathers;
  cs.nparent(2) = s.mothers;
  // Pairs not in the list keep zero children.
  cs.nchild.fill(0);
  // Offspring numbers follow the order written above because pairs are walked in the same order:
  // with 3 per family, the first family gets 1 to 3, the second 4 to 6.
  int next = 1;
  for (const auto& [i, j] : pairs) {
    std::vector<int4> members;
    for (int k = 0; k < s.offspring_per_family; ++k) members.push_back(next++);
    cs.nchild(i, j) = static_cast<int2>(members.size());
    setfamilymembers(i, j, members);
  }
  int4 status = 0;
  preparevariable(status, 0, 0, 0);
  return dir;
}

}  // namespace kinrad::bench
