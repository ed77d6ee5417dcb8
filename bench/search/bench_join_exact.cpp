// Whether a join the search rejects is rejected by the likelihood itself or by the cut-offs of
// the likelihood precision: runs the program on the finished project in the current folder
// (RCS:1 writes the results of a finished search from its checkpoints; the arguments are passed
// on as to Kinrad2p) and, before the result files are written, scores the best configuration
// (a) as it is and (b) with the offspring named in JOIN_OFFSPRING given the candidate JOIN_PARENT
// (sex JOIN_SEX, 1 father, 2 mother) as parent: they join the family parent that candidate heads
// elsewhere, and their cluster merges with that one. Each configuration is scored by the
// program's own routines (cluster tables, engine, configuration prior, candidate term) at
// precisions 0 to 3, at settings that lift one cut-off at a time, and at the reference of
// bench_precision (level 30: a cap of 100 genotypes per parent; relative cut-offs 1e-30).
//
//   JOIN_PARENT=F018 JOIN_SEX=1 JOIN_OFFSPRING="O0025 O0033 ..." bench_join_exact VER:0 RCS:1
//
// Per setting: the log likelihood of the clusters the join touches in (a) and in (b), the sum
// over all clusters, the engine calls made and the processor time. The prior and candidate
// terms do not depend on the precision. The same numbers at every setting, in no time, are
// right when every cluster is a tree of families (no two parents share two mates): the simple
// peeling then sums each locus exactly and the cut-offs, which act only in the genotype-set
// reduction and the layer peeling after it, have nothing to cut. Last, each locus's share of the
// clusters' difference at the reference (the locus left out in turn); the rest is the size term
// the family likelihood gives every cluster.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "configuration/configuration.hpp"
#include "core/keep_value.hpp"
#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/results_seams.hpp"
#include "core/text_utils.hpp"
#include "precision_setting.hpp"
#include "program/main_program.hpp"

namespace {

using namespace kinrad;

using bench::apply_setting;
using bench::processor_seconds;
using bench::Setting;

struct Config {
  std::vector<int4> loc;  // n x 3, offspring-major
  std::vector<int4> par;  // n x 2
  int4 nclust = 0;
};

Config take_best() {
  const auto& v = variables;
  const int4 n = v.smplsize;
  Config c;
  c.loc.resize(static_cast<std::size_t>(3 * n));
  c.par.resize(static_cast<std::size_t>(2 * n));
  for (int4 i = 1; i <= n; ++i) {
    for (int4 k = 1; k <= 3; ++k)
      c.loc[static_cast<std::size_t>(3 * (i - 1) + k - 1)] = v.btindivloc(i, k);
    for (int4 k = 1; k <= 2; ++k)
      c.par[static_cast<std::size_t>(2 * (i - 1) + k - 1)] = v.btinferparent(i, k);
    c.nclust = std::max(c.nclust, v.btindivloc(i, 3));
  }
  return c;
}

// The configuration into the arrays the routines read (indivloc1 is their sorting scratch).
void install(const Config& c, FArray<int4, 2>& loc, FArray<int4, 2>& par) {
  const int4 n = variables.smplsize;
  for (int4 i = 1; i <= n; ++i) {
    for (int4 k = 1; k <= 3; ++k) loc(i, k) = c.loc[static_cast<std::size_t>(3 * (i - 1) + k - 1)];
    for (int4 k = 1; k <= 2; ++k) par(i, k) = c.par[static_cast<std::size_t>(2 * (i - 1) + k - 1)];
  }
  variables.indivlocprt = loc.view();
  thread_cluster->inferparentprt = par.view();
}

int4& at(Config& c, int4 i, int4 k) {
  return c.loc[static_cast<std::size_t>(3 * (i - 1) + k - 1)];
}

// The offspring join the family parent of sex s that candidate p heads; their cluster merges
// into that one; cluster and parent ids are kept dense. Returns the two cluster ids (kept, gone).
std::pair<int4, int4> join(Config& c, const std::vector<int4>& who, int4 s, int4 p) {
  const int4 n = variables.smplsize;
  int4 head = 0;
  for (int4 i = 1; i <= n && head == 0; ++i)
    if (c.par[static_cast<std::size_t>(2 * (i - 1) + s - 1)] == p &&
        std::find(who.begin(), who.end(), i) == who.end())
      head = i;
  if (head == 0) {
    std::fprintf(stderr, "the candidate heads no other family\n");
    std::exit(2);
  }
  const int4 keep = at(c, head, 3), gone = at(c, who.front(), 3);
  const int4 fam = at(c, head, s);
  std::vector<int4> old;
  for (int4 i : who) {
    old.push_back(at(c, i, s));
    at(c, i, s) = fam;
    c.par[static_cast<std::size_t>(2 * (i - 1) + s - 1)] = p;
  }
  if (gone != keep) {
    for (int4 i = 1; i <= n; ++i)
      if (at(c, i, 3) == gone) at(c, i, 3) = keep;
    for (int4 i = 1; i <= n; ++i)
      if (at(c, i, 3) == c.nclust) at(c, i, 3) = gone;
    --c.nclust;
  }
  // A family parent left without offspring: the highest id takes its number.
  for (int4 f : old) {
    bool used = false;
    int4 top = 0;
    for (int4 i = 1; i <= n; ++i) {
      used = used || at(c, i, s) == f;
      top = std::max(top, at(c, i, s));
    }
    if (used) continue;
    for (int4 i = 1; i <= n; ++i)
      if (at(c, i, s) == top) at(c, i, s) = f;
  }
  return {keep, gone};
}

struct Terms {
  double prior = 0.0, cand = 0.0;
};

Terms fixed_terms(const Config& c, FArray<int4, 2>& loc, FArray<int4, 2>& par) {
  auto& v = variables;
  install(c, loc, par);
  FStatic<int4, 1, 2> nsize{}, nfam{};
  nsize(1) = nsize(2) = (3 - v.numsex) * v.smplsize;
  for (int4 i = 1; i <= v.smplsize; ++i)
    for (int4 s = 1; s <= 2; ++s) nfam(s) = std::max(nfam(s), loc(i, s));
  FStatic<int4, 1, 4> numassign{};
  Terms t;
  auto dist = v.sibshipsizedist.copy();
  configurationprior(numassign, t.prior, nsize, nfam);
  v.sibshipsizedist = std::move(dist);
  computeparentlogl(t.cand);
  return t;
}

struct Scored {
  std::vector<double> logl;
  double seconds = 0.0;
  int8 calls = 0;
};

Scored score(const Config& c, const Setting& s, FArray<int4, 2>& loc, FArray<int4, 2>& par) {
  auto& v = variables;
  const KeepValue k0(v.likelihoodprecision);
  const KeepValue k1(v.prec1);
  const KeepValue k2(v.prec2);
  const KeepValue k3(v.prec3);
  install(c, loc, par);
  apply_setting(s);
  Scored out;
  out.logl.assign(static_cast<std::size_t>(c.nclust), 0.0);
  const int8 calls = likelihood_counters.familylikelihood_calls;
  const double t0 = processor_seconds();
  updatefamilylogl(out.logl.data(), c.nclust);
  out.seconds = processor_seconds() - t0;
  out.calls = likelihood_counters.familylikelihood_calls - calls;
  return out;
}

std::vector<int4> offspring_named(const char* text) {
  const auto& v = variables;
  std::vector<int4> who;
  std::istringstream in(text);
  std::string name;
  while (in >> name) {
    int4 found = 0;
    for (int4 i = 1; i <= v.smplsize && found == 0; ++i)
      if (std::string(trim_both(v.offspringid(i).view())) == name) found = i;
    if (found == 0) {
      std::fprintf(stderr, "no offspring %s\n", name.c_str());
      std::exit(2);
    }
    who.push_back(found);
  }
  return who;
}

int4 candidate_named(const char* name, int4 s) {
  const auto& v = variables;
  for (int4 p = 1; p <= v.numcandidate(s); ++p)
    if (std::string(trim_both(v.cndparentid(p, s).view())) == name) return p;
  std::fprintf(stderr, "no candidate %s of sex %d\n", name, s);
  std::exit(2);
}

void report() {
  auto& v = variables;
  auto& av = annealvariables;
  const int4 n = v.smplsize;
  const char* pname = std::getenv("JOIN_PARENT");
  const char* list = std::getenv("JOIN_OFFSPRING");
  const char* sexname = std::getenv("JOIN_SEX");
  if (pname == nullptr || list == nullptr) {
    std::fprintf(stderr, "JOIN_PARENT and JOIN_OFFSPRING are needed\n");
    std::exit(2);
  }
  const int4 sex = sexname != nullptr ? std::atoi(sexname) : 1;
  if (!av.indivloc1.allocated() || av.indivloc1.ubound(1) < n || av.indivloc1.ubound(2) < 4) {
    if (av.indivloc1.allocated()) av.indivloc1.deallocate();
    av.indivloc1.allocate(Dim(std::max(n, 1)), Dim(4));
  }
  const KeepValue keep_loc(v.indivlocprt);
  const KeepValue keep_par(thread_cluster->inferparentprt);
  FArray<int4, 2> loc(Dim(n), Dim(3)), par(Dim(n), Dim(2));

  const Config a = take_best();
  Config b = a;
  const std::vector<int4> who = offspring_named(list);
  const int4 p = candidate_named(pname, sex);
  const int4 ca_join = at(b, who.front(), 3);
  int4 ca_head = 0;
  for (int4 i = 1; i <= n && ca_head == 0; ++i)
    if (a.par[static_cast<std::size_t>(2 * (i - 1) + sex - 1)] == p &&
        std::find(who.begin(), who.end(), i) == who.end())
      ca_head = a.loc[static_cast<std::size_t>(3 * (i - 1) + 2)];
  const auto [cb, gone] = join(b, who, sex, p);
  std::vector<int4> size_a(static_cast<std::size_t>(a.nclust) + 1, 0),
      size_b(static_cast<std::size_t>(b.nclust) + 1, 0);
  for (int4 i = 1; i <= n; ++i) {
    ++size_a[static_cast<std::size_t>(a.loc[static_cast<std::size_t>(3 * (i - 1) + 2)])];
    ++size_b[static_cast<std::size_t>(b.loc[static_cast<std::size_t>(3 * (i - 1) + 2)])];
  }
  std::printf("reported best log likelihood %.6f; %d offspring joined to %s\n", v.btloglikelihood,
              static_cast<int>(who.size()), pname);
  std::printf(
      "(a) clusters %d (size %d, the joined offspring) and %d (size %d, %s's other family)\n",
      ca_join, size_a[static_cast<std::size_t>(ca_join)], ca_head,
      size_a[static_cast<std::size_t>(ca_head)], pname);
  std::printf("(b) cluster %d (size %d)%s\n", cb, size_b[static_cast<std::size_t>(cb)],
              gone == cb ? " - the offspring were in that cluster already" : "");
  const Terms ta = fixed_terms(a, loc, par), tb = fixed_terms(b, loc, par);
  std::printf("configuration prior  (a) %.6f  (b) %.6f  b-a %+.6f\n", ta.prior, tb.prior,
              tb.prior - ta.prior);
  std::printf("candidate term       (a) %.6f  (b) %.6f  b-a %+.6f\n", ta.cand, tb.cand,
              tb.cand - ta.cand);
  const double fixed = tb.prior - ta.prior + tb.cand - ta.cand;

  const Setting settings[] = {
      {"precision 0", 0, 0.0},        {"precision 1", 1, 0.0},      {"precision 2", 2, 0.0},
      {"precision 3", 3, 0.0},        {"lvl1 cut 1e-6", 1, 1e-6},   {"lvl1 cut 1e-30", 1, 1e-30},
      {"lvl3 cut 1e-2", 3, 1e-2},     {"lvl30 cut 1e-2", 30, 1e-2}, {"lvl30 cut 1e-6", 30, 1e-6},
      {"lvl30 cut 1e-12", 30, 1e-12}, {"reference", 30, 1e-30},     {"ref cut 1e-60", 30, 1e-60}};
  std::printf("%-16s %14s %14s %14s %14s %10s %16s %16s %7s %7s\n", "setting", "(a) joined",
              "(a) head", "(a) both", "(b) merged", "b-a clust", "(a) all clusters",
              "(b) all clusters", "calls", "sec");
  for (const Setting& s : settings) {
    const Scored ra = score(a, s, loc, par), rb = score(b, s, loc, par);
    double suma = 0.0, sumb = 0.0;
    for (double x : ra.logl) suma += x;
    for (double x : rb.logl) sumb += x;
    const double x1 = ra.logl[static_cast<std::size_t>(ca_join - 1)];
    const double x2 = ca_head != ca_join ? ra.logl[static_cast<std::size_t>(ca_head - 1)] : 0.0;
    const double y = rb.logl[static_cast<std::size_t>(cb - 1)];
    std::printf("%-16s %14.4f %14.4f %14.4f %14.4f %+10.4f %16.4f %16.4f %3lld+%-3lld %7.2f\n",
                s.name, x1, x2, x1 + x2, y, y - x1 - x2, suma, sumb,
                static_cast<long long>(ra.calls), static_cast<long long>(rb.calls),
                ra.seconds + rb.seconds);
    std::printf("%-16s net b-a (clusters + prior + candidate term) %+.4f\n", "",
                sumb - suma + fixed);
  }
  // Where the clusters' difference lies: each locus of more than two alleles left out of the
  // locus list in turn, at the reference (the list is put back after each).
  const int4 nl = v.locus3.allocated() ? v.locus3(0) : 0;
  const Setting ref = settings[10];
  const Scored fa = score(a, ref, loc, par), fb = score(b, ref, loc, par);
  auto diff = [&](const Scored& x, const Scored& y) {
    return y.logl[static_cast<std::size_t>(cb - 1)] -
           x.logl[static_cast<std::size_t>(ca_join - 1)] -
           (ca_head != ca_join ? x.logl[static_cast<std::size_t>(ca_head - 1)] : 0.0);
  };
  const double whole = diff(fa, fb);
  std::printf("per locus at the reference, the locus's share of the clusters' b-a %+.4f:\n", whole);
  double shares = 0.0;
  for (int4 k = 1; k <= nl; ++k) {
    const int4 l = v.locus3(k);
    std::swap(v.locus3(k), v.locus3(nl));
    --v.locus3(0);
    const Scored xa = score(a, ref, loc, par), xb = score(b, ref, loc, par);
    ++v.locus3(0);
    std::swap(v.locus3(k), v.locus3(nl));
    const double share = whole - diff(xa, xb);
    shares += share;
    std::printf("  locus %3d %-12s %+10.4f\n", l,
                std::string(trim_both(v.markerid(l).view())).c_str(), share);
  }
  // The loci are summed apart, so what they do not account for is the clusters' size term of
  // the family likelihood (and the loci of two alleles, left in).
  std::printf("  the loci above %+10.4f; the rest (size term of the clusters) %+10.4f\n", shares,
              whole - shares);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool done = false;
  results_seams.output = [&](std::string_view step) {
    if (done || step != "allocate_work") return;
    done = true;
    if (variables.fulllikelihoodmethodq == 0) return;
    report();
  };
  return kinrad2p_main(argc, const_cast<const char* const*>(argv));
}
