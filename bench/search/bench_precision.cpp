// What the likelihood precision costs in accuracy on a whole analysis: runs the program on the
// project in the current folder (the arguments are passed on, as to Kinrad2p) and, when the
// search has ended and before the result files are written, scores every cluster of the best
// configuration again at precisions 0 to 3 and at a reference setting that drops nothing
// measurable, and reports how far each precision's sum of cluster log likelihoods lies from the
// reference's. The result files are then written as the program writes them (the values scored
// here are values of their own keys, so nothing of the run changes).
//
//   bench_precision [RND:seed] [VER:0] ...
//
// The reference: the engine at level 30, whose cap of 100 genotypes kept per parent exceeds the
// genotypes of a locus of 13 alleles and whose full-sib tables are trimmed only in families of
// more than 35 offspring, with relative cut-offs of 1e-30 in the genotype-set reduction and the
// layer peeling (the engine still leaves out weights below 1e-300 and mate genotypes below 1e-10
// of the heaviest one). A second reference with cut-offs of 1e-60 shows how settled it
// is. Each line: the setting, the summed cluster log likelihoods, their distance to the
// reference, the largest loss of one cluster and its size, the clusters losing more than 1 and
// more than 0.1 log units, the clusters the setting finds impossible, and the processor time of
// the scoring.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "configuration/configuration.hpp"
#include "core/keep_value.hpp"
#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/results_seams.hpp"
#include "core/variables_routines.hpp"
#include "precision_setting.hpp"
#include "program/main_program.hpp"

namespace {

using namespace kinrad;

using bench::apply_setting;
using bench::processor_seconds;
using bench::Setting;

struct Scored {
  std::vector<double> logl;
  double seconds = 0.0;
};

Scored score_best(const Setting& s, int4 nclust) {
  auto& v = variables;
  const int4 level = v.likelihoodprecision;
  const double saved[3] = {v.prec1, v.prec2, v.prec3};
  apply_setting(s);
  Scored out;
  out.logl.assign(static_cast<std::size_t>(nclust), 0.0);
  const double t0 = processor_seconds();
  updatefamilylogl(out.logl.data(), nclust);
  out.seconds = processor_seconds() - t0;
  v.likelihoodprecision = level;
  v.prec1 = saved[0];
  v.prec2 = saved[1];
  v.prec3 = saved[2];
  return out;
}

void report(double run_seconds) {
  auto& v = variables;
  ClusterState& cs = *thread_cluster;
  auto& av = annealvariables;
  const int4 n = v.smplsize;
  if (!av.indivloc1.allocated() || av.indivloc1.ubound(1) < n || av.indivloc1.ubound(2) < 4) {
    if (av.indivloc1.allocated()) av.indivloc1.deallocate();
    av.indivloc1.allocate(Dim(std::max(n, 1)), Dim(4));
  }
  // The best configuration whole: its clusters and its candidate parents. Without the second
  // view the engine sees no candidate assigned (at this step the view is not aimed anywhere)
  // and scores every cluster as if its parents were all unsampled.
  const KeepValue keep_loc(v.indivlocprt);
  const KeepValue keep_par(cs.inferparentprt);
  v.indivlocprt = v.btindivloc.view();
  cs.inferparentprt = v.btinferparent.view();
  int4 nclust = 0;
  for (int4 i = 1; i <= n; ++i) nclust = std::max(nclust, v.btindivloc(i, 3));
  std::vector<int4> size(static_cast<std::size_t>(nclust) + 1, 0);
  for (int4 i = 1; i <= n; ++i) ++size[static_cast<std::size_t>(v.btindivloc(i, 3))];
  const int4 largest = *std::max_element(size.begin(), size.end());
  std::printf("run: precision %d, processor time to the end of the search %.1f s\n",
              v.likelihoodprecision, run_seconds);
  std::printf("best configuration: reported log likelihood %.6f, %d clusters, largest %d\n",
              v.btloglikelihood, nclust, largest);
  const Setting ref{"reference", 30, 1e-30};
  const Setting settings[] = {{"precision 0", 0, 0.0},    {"precision 1", 1, 0.0},
                              {"precision 2", 2, 0.0},    {"precision 3", 3, 0.0},
                              {"p3 cut 1e-30", 3, 1e-30}, {"ref cut 1e-60", 30, 1e-60}};
  const Scored r = score_best(ref, nclust);
  auto sum = [](const std::vector<double>& x) {
    double t = 0.0;
    for (double y : x) t += y;
    return t;
  };
  std::printf("%-14s %18.6f %12s  (%.1f s)\n", ref.name, sum(r.logl), "", r.seconds);
  for (const Setting& s : settings) {
    const Scored a = score_best(s, nclust);
    double worst = 0.0;
    int4 worstsize = 0, over1 = 0, over01 = 0, impossible = 0;
    double total = 0.0;
    for (int4 c = 0; c < nclust; ++c) {
      const double x = a.logl[static_cast<std::size_t>(c)];
      const double y = r.logl[static_cast<std::size_t>(c)];
      if (x <= -1e299 && y > -1e299) ++impossible;
      const double loss = std::abs(y - x);
      total += x;
      if (loss > 1.0) ++over1;
      if (loss > 0.1) ++over01;
      if (loss > worst) {
        worst = loss;
        worstsize = size[static_cast<std::size_t>(c + 1)];
      }
    }
    std::printf(
        "%-14s %18.6f distance %+12.6f  worst cluster %.4f (size %d)  >1: %d  >0.1: %d  "
        "impossible: %d  (%.1f s)\n",
        s.name, total, total - sum(r.logl), worst, worstsize, over1, over01, impossible, a.seconds);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool done = false;
  const double t0 = processor_seconds();
  results_seams.output = [&](std::string_view step) {
    if (done || step != "allocate_work") return;
    done = true;
    if (variables.fulllikelihoodmethodq == 0) return;
    report(processor_seconds() - t0);
  };
  const int status = kinrad2p_main(argc, const_cast<const char* const*>(argv));
  std::printf("exit status %d; processor time %.1f s\n", status, processor_seconds() - t0);
  return status;
}
