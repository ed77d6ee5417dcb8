#include <algorithm>
#include <cstring>

#include "core/engine_inputs.hpp"
#include "core/error_stop.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "core/modules/work_growth.hpp"
#include "likelihood/fs_table_reuse_internal.hpp"

namespace kinrad {

namespace {

// Words of a core's payload: flags and count, best, the retained pairs two to a word (none
// when every pair is retained), one sum and one probability per retained pair, then the count
// of live pairs with their highest genotype, and each live pair with its probability. A core
// kept for tables written from the live pairs alone has no retained pairs, sums or
// probabilities.
int4 pairs_words(const FsCore& c) {
  if (c.liveonly) return 2;
  const int4 sums = c.all ? c.e : c.n;
  return 2 + (c.all ? 0 : (c.n + 1) / 2) + 2 * sums;
}
int4 payload_words(const FsCore& c) {
  return pairs_words(c) + 1 + 2 * c.nlive;
}

// Probabilities exist only for a core whose best pair is a value (else the table is not made).
bool has_probs(const FsCore& c) {
  return c.n > 0 && c.best > -9.999999680285692e37;
}

void pack(const FsCore& c, uint64_t* out) {
  out[0] = (c.all ? 1u : 0u) | (static_cast<uint64_t>(static_cast<uint32_t>(c.n)) << 32);
  out[1] = reuse_bits(c.best);
  int4 at = 2;
  if (!c.liveonly && !c.all) {
    for (int4 i = 0; i < c.n; i += 2) {
      const uint64_t lo = static_cast<uint32_t>(c.keep[i]);
      const uint64_t hi = i + 1 < c.n ? static_cast<uint32_t>(c.keep[i + 1]) : 0u;
      out[at++] = lo | (hi << 32);
    }
    for (int4 i = 0; i < c.n; ++i) out[at++] = reuse_bits(c.sum[c.keep[i]]);
    for (int4 i = 0; i < c.n; ++i) out[at++] = has_probs(c) ? reuse_bits(c.prob[c.keep[i]]) : 0u;
  } else if (!c.liveonly) {
    for (int4 p = 0; p < c.e; ++p) out[at++] = reuse_bits(c.sum[p]);
    for (int4 p = 0; p < c.e; ++p) out[at++] = has_probs(c) ? reuse_bits(c.prob[p]) : 0u;
  }
  out[at++] = static_cast<uint32_t>(c.nlive) | (static_cast<uint64_t>(c.top) << 32);
  for (int4 i = 0; i < c.nlive; ++i) out[at++] = c.livepair[i];
  for (int4 i = 0; i < c.nlive; ++i) out[at++] = c.liveprob[i];
}

// The live pairs of a kept core, read in place.
void live_pairs(const uint64_t* in, FsCore& c) {
  const int4 at = pairs_words(c);
  c.nlive = static_cast<int4>(static_cast<uint32_t>(in[at]));
  c.top = static_cast<int4>(in[at] >> 32);
  c.livepair = in + at + 1;
  c.liveprob = in + at + 1 + c.nlive;
}

void unpack(const uint64_t* in, FsCore& c) {
  c.all = (in[0] & 1u) != 0;
  c.n = static_cast<int4>(in[0] >> 32);
  c.best = reuse_real(in[1]);
  live_pairs(in, c);
  if (c.liveonly) return;
  int4 at = 2;
  if (!c.all) {
    for (int4 i = 0; i < c.n; i += 2) {
      c.keep[i] = static_cast<int4>(static_cast<uint32_t>(in[at]));
      if (i + 1 < c.n) c.keep[i + 1] = static_cast<int4>(static_cast<uint32_t>(in[at] >> 32));
      ++at;
    }
    for (int4 i = 0; i < c.n; ++i) c.sum[c.keep[i]] = reuse_real(in[at++]);
    for (int4 i = 0; i < c.n; ++i) c.prob[c.keep[i]] = reuse_real(in[at++]);
  } else {
    for (int4 p = 0; p < c.e; ++p) c.sum[p] = reuse_real(in[at++]);
    for (int4 p = 0; p < c.e; ++p) c.prob[p] = reuse_real(in[at++]);
  }
}

}  // namespace

bool fs_core_find(const Fs2Call& call, int4 hd, bool multi, const int4* choice, bool liveonly,
                  FsCore& core) {
  likelihood_reuse_ready();
  ReuseScratch& r = thread_likelihood_work->reuse;
  const FsErrorScratch& w = thread_likelihood_work->fs_error;
  r.pending = false;
  // The key: the locus's observation block, the species and locus kind, the sizes, and per
  // class its slot (genotype in family numbering and allele-count slot), type, mask and weight.
  const int4 nk = 3 + 2 * call.nclass;
  if (static_cast<int4>(r.key.size()) < nk) {
    r.key.resize(static_cast<std::size_t>(nk) + 16);
    ++work_growth.count;
  }
  uint64_t* key = r.key.data();
  key[0] = 0x4653000000000000ull | (static_cast<uint64_t>(hd) << 8) | (multi ? 1u : 0u) |
           (liveonly ? 2u : 0u);
  key[1] = static_cast<uint32_t>(call.bk) |
           (static_cast<uint64_t>(static_cast<uint32_t>(call.npair)) << 32);
  key[2] = static_cast<uint64_t>(static_cast<uint16_t>(call.na)) |
           (static_cast<uint64_t>(static_cast<uint16_t>(call.nword)) << 16) |
           (static_cast<uint64_t>(static_cast<uint16_t>(call.nclass)) << 32);
  for (int4 c = 0; c < call.nclass; ++c) {
    key[3 + 2 * c] = static_cast<uint32_t>(w.cslot[static_cast<std::size_t>(c)]) |
                     (static_cast<uint64_t>(w.ctype[static_cast<std::size_t>(c)]) << 32) |
                     (static_cast<uint64_t>(choice[c]) << 40);
    key[4 + 2 * c] = reuse_bits(w.cweight[static_cast<std::size_t>(c)]);
  }
  r.hash = reuse_hash(key, nk);
  r.keylen = nk;
  ++thread_likelihood_counters->fs_cache_lookups;
  const std::size_t room = r.found.capacity();
  const bool found = likelihood_reuse.fs.find(engine_inputs_version(), r.hash, key, nk, r.found);
  if (r.found.capacity() != room) ++work_growth.count;
  if (!found) return false;
  ++thread_likelihood_counters->fs_cache_hits;
  if (reuse_checked_now(r.check_count)) {
    check_engine_inputs("FsProbCompute2");
    r.pending = true;
    return false;
  }
  // The classes' constants, in the order and form of the fresh computation.
  const Variables& v = variables;
  Likelihoodvar& lv = *thread_likelihoodvar;
  for (int4 c = 0; c < call.nclass; ++c)
    lv.loglikehoodconst += w.cweight[static_cast<std::size_t>(c)] *
                           v.fsprobconst1(w.ctype[static_cast<std::size_t>(c)], call.bk);
  core.liveonly = liveonly;
  unpack(r.found.data(), core);
  return true;
}

void fs_core_keep(const FsCore& core) {
  ReuseScratch& r = thread_likelihood_work->reuse;
  const int4 len = payload_words(core);
  if (static_cast<int4>(r.fresh.size()) < len) {
    r.fresh.resize(static_cast<std::size_t>(len));
    ++work_growth.count;
  }
  pack(core, r.fresh.data());
  if (r.pending) {
    const bool same = static_cast<int4>(r.found.size()) == len &&
                      std::memcmp(r.fresh.data(), r.found.data(),
                                  sizeof(uint64_t) * static_cast<std::size_t>(len)) == 0;
    r.pending = false;
    if (!same) {
      stop_with_lines("FsProbCompute2",
                      {"A reused full-sib table differs from its fresh computation"});
    }
    return;
  }
  // The copy of a found core grows with the cores kept, so that a later lookup that finds this
  // one has room for it: a warm evaluation allocates nothing.
  if (r.found.capacity() < static_cast<std::size_t>(len)) {
    r.found.reserve(static_cast<std::size_t>(len));
    ++work_growth.count;
  }
  int8 grown = 0;
  likelihood_reuse.fs.insert(engine_inputs_version(), r.hash, r.key.data(), r.keylen,
                             r.fresh.data(), len, grown);
  work_growth.count += grown;
}

}  // namespace kinrad
