// Values of clusters kept for reuse: the search scores the same clusters again and again (those
// of the current configuration in every screen, and the clusters a proposal builds whenever
// the same offspring is proposed for the same move). The key is everything the
// family likelihood reads that is not fixed for the run: the family structure (parents per sex,
// the members of each pair in order, the other-role links of one parent pool, the mate counts),
// the candidates assigned to the members, the call's arguments and the precision. The value is
// kept as the running sums of the locus loop, so that a call with any bound returns what a fresh
// call would have returned: the partial sum where that call would have stopped. A change of the
// configuration leaves the kept values valid: they are values of their keys, whichever
// configuration the cluster belongs to. The search's callers read nothing of the work state
// after the call, and every engine call that needs a work state prepares its own.
#include <cmath>
#include <cstring>

#include "core/engine_inputs.hpp"
#include "core/error_stop.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/engine_precision.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/variables.hpp"
#include "core/modules/work_growth.hpp"
#include "likelihood/likelihood.hpp"

namespace kinrad {

namespace {

uint64_t pack2(int4 a, int4 b) {
  return static_cast<uint32_t>(a) | (static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32);
}

// The key of the cluster in module state and of the call, into the scratch's ckey.
int4 cluster_key(int4 checkflag, int4 skipcheck, int4 famsize) {
  const Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  std::vector<uint64_t>& key = thread_likelihood_work->reuse.ckey;
  const std::size_t room = key.capacity();
  key.clear();
  const int4 np1 = cs.nparent(1);
  const int4 np2 = cs.nparent(2);
  key.push_back(0x434c000000000000ull);
  key.push_back(pack2(checkflag, skipcheck));
  key.push_back(pack2(famsize, cs.numberfsfamily));
  key.push_back(pack2(np1, np2));
  key.push_back(pack2(cs.maxnumpartner(1), cs.maxnumpartner(2)));
  // The thresholds this thread scores at (a thread of the scoring team works in its own copy).
  key.push_back(pack2(engine_precision_level(), v.updateallelefre));
  key.push_back(reuse_bits(engine_prec1()));
  key.push_back(reuse_bits(engine_prec2()));
  key.push_back(reuse_bits(engine_prec3()));
  key.push_back(reuse_bits(v.inbreeding));
  const FView<int4, 2>& a = cs.inferparentprt;
  const bool assigned = v.allcandidate > 0 && a.associated();
  for (int4 p1 = 1; p1 <= np1; ++p1)
    for (int4 p2 = 1; p2 <= np2; ++p2) {
      const int4 n = cs.nchild(p1, p2);
      if (n <= 0) continue;
      key.push_back(pack2(p1 | (p2 << 16), n));
      const FView<int2, 1> list = familystructure(p1, p2);
      for (int4 i = 1; i <= n; ++i) {
        const int4 m = list(i);
        key.push_back(pack2(m, 0));
        if (assigned && m >= a.lbound(1) && m <= a.ubound(1))
          key.push_back(pack2(a(m, 1), a(m, 2)));
      }
    }
  if (v.numsex == 1 && cs.parentjdx.allocated())
    for (int4 s = 1; s <= 2; ++s)
      for (int4 p = 1; p <= cs.nparent(s) && p <= cs.parentjdx.ubound(1); ++p)
        key.push_back(pack2(cs.parentjdx(p, s), s));
  // The key grows with the largest cluster met, as the engine's work arrays do.
  if (key.capacity() != room) ++work_growth.count;
  return static_cast<int4>(key.size());
}

// What a fresh call with this bound returns, from the kept sums (a value that needs a locus
// beyond them is not known: false). Mirrors the locus loop of familylikelihood.
bool replay(const uint64_t* p, int4 len, real8 bound, real8& logl) {
  const Variables& v = variables;
  if ((p[0] & 1u) == 0) {
    logl = reuse_real(p[1]);
    return true;
  }
  const int4 kept = len - 1;  // the prior term and the sums after each locus
  auto at = [&](int4 i) { return reuse_real(p[1 + i]); };
  int4 i = 0;
  real8 s = at(0);
  const int4 n3 = v.locus3.allocated() ? v.locus3(0) : 0;
  for (int4 k = 1; k <= n3; ++k) {
    if (++i >= kept) return false;
    s = at(i);
    if (s < bound) {
      logl = s;
      return true;
    }
  }
  if (s > bound && v.locus2.allocated() && v.locus2(0) >= 1) {
    const int4 ranges[2][2] = {{v.snploc(3), v.snploc(4)}, {v.snploc(1), v.snploc(2)}};
    for (const auto& r : ranges)
      for (int4 q = r[0]; q >= 1 && q <= r[1]; ++q) {
        if (++i >= kept) return false;
        s = at(i);
        if (s < bound) {
          logl = s;
          return true;
        }
      }
  }
  logl = s;
  return true;
}

// A fresh evaluation, recorded; kept under the key in hand as a value of the inputs' version.
void evaluate_and_keep(real8& logl, real8 bound, int4 checkflag, int4 skipcheck, int4 famsize,
                       uint64_t hash, int4 keylen) {
  ReuseScratch& r = thread_likelihood_work->reuse;
  r.trace.clear();
  r.trace_sum = false;
  r.trace_on = true;
  const std::size_t room = r.trace.capacity();
  familylikelihood(logl, bound, checkflag, skipcheck, famsize);
  r.trace_on = false;
  if (r.trace.capacity() != room) ++work_growth.count;
  const std::size_t vroom = r.cvalue.capacity();
  r.cvalue.clear();
  if (r.trace_sum) {
    r.cvalue.push_back(1);
    for (real8 x : r.trace) r.cvalue.push_back(reuse_bits(x));
  } else {
    r.cvalue.push_back(0);
    r.cvalue.push_back(reuse_bits(logl));
  }
  if (r.cvalue.capacity() != vroom) ++work_growth.count;
  int8 grown = 0;
  likelihood_reuse.cluster.insert(engine_inputs_version(), hash, r.ckey.data(), keylen,
                                  r.cvalue.data(), static_cast<int4>(r.cvalue.size()), grown);
  work_growth.count += grown;
}

}  // namespace

void familylikelihood_reused(real8& logl, real8 bound, int4 checkflag, int4 skipcheck,
                             int4 famsize) {
  likelihood_reuse_ready();
  ReuseScratch& r = thread_likelihood_work->reuse;
  if (famsize < 0 || likelihood_reuse.cluster.capacity() <= 0) {
    familylikelihood(logl, bound, checkflag, skipcheck, famsize);
    return;
  }
  const int4 keylen = cluster_key(checkflag, skipcheck, famsize);
  const uint64_t hash = reuse_hash(r.ckey.data(), keylen);
  ++thread_likelihood_counters->cluster_cache_lookups;
  const std::size_t room = r.cvalue.capacity();
  const bool found =
      likelihood_reuse.cluster.find(engine_inputs_version(), hash, r.ckey.data(), keylen, r.cvalue);
  if (r.cvalue.capacity() != room) ++work_growth.count;
  real8 kept = 0.0;
  // A non-finite value is left to the fresh call, which stops the program on it.
  if (found && replay(r.cvalue.data(), static_cast<int4>(r.cvalue.size()), bound, kept) &&
      std::isfinite(kept)) {
    ++thread_likelihood_counters->cluster_cache_hits;
    if (reuse_checked_now(r.check_count)) {
      check_engine_inputs("FamilyLikelihood");
      familylikelihood(logl, bound, checkflag, skipcheck, famsize);
      if (std::memcmp(&logl, &kept, sizeof logl) != 0) {
        stop_with_lines("FamilyLikelihood",
                        {"A reused cluster log likelihood differs from its fresh computation"});
      }
      return;
    }
    logl = kept;
    return;
  }
  evaluate_and_keep(logl, bound, checkflag, skipcheck, famsize, hash, keylen);
}

}  // namespace kinrad
