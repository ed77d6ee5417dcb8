// The search ahead of its full-likelihood verdicts (speculation_internal.hpp): the snapshot of
// each iteration, the ring of hidden verdicts, their reveal in order, and the return to the
// iteration of a verdict that passed.
#include <algorithm>
#include <cassert>

#include "core/modules.hpp"
#include "search/search_internal.hpp"
#include "search/speculation_internal.hpp"

namespace kinrad {

namespace {

// The least distance ahead worth going: below it, the search scores its proposals itself.
constexpr int4 kLeastAhead = 3;
// The passes expected among the verdicts hidden at the distance the search goes ahead. A team
// of two threads or more has time to spare for scoring that a pass undoes: the search gains
// most going ahead by some two passes, on samples of small clusters (where the team is all the
// gain there is) and of large ones alike. A team of one has none, and goes ahead by a tenth.
constexpr real8 kPassesAhead = 2.0;
constexpr real8 kPassesAheadOne = 0.1;
// The farthest the search goes however rarely verdicts pass: going further gained nothing on
// samples of large clusters and lost on small ones, where a pass then undoes more iterations
// than the team saves.
constexpr int4 kMostAhead = 16;

SpeculationTally& tally() {
  return search_seams.speculation_tally;
}

// Applies f(run value, snapshot value) to every field of the snapshot but the stream and the
// weight log: the one list that both taking and putting back walk.
template <class F>
void each_field(RunState& rs, SearchSnapshot& s, F f) {
  auto& cp = rs.cp;
  f(cp.numiterate, s.iteration);
  f(cp.temperature, s.temperature);
  f(cp.itr, s.itr);
  f(cp.nfail1, s.nfail1);
  f(cp.nfail2, s.nfail2);
  f(cp.monitorcounters, s.monitorcounters);
  f(cp.progresslog, s.progresslog);
  f(cp.progressstep, s.progressstep);
  f(cp.acceptrun, s.acceptrun);
  f(cp.bestrun, s.bestrun);
  f(cp.prescreenpass, s.prescreenpass);
  f(cp.prescreencount, s.prescreencount);
  f(cp.prescreencounts, s.prescreencounts);
  f(cp.newbestdiff, s.newbestdiff);
  f(cp.maxbestgain, s.maxbestgain);
  f(rs.successrate, s.successrate);
  f(rs.invalidcount, s.invalidcount);
  f(rs.monitorcpu, s.monitorcpu);
  f(rs.lastmonitor, s.lastmonitor);
}

// The slot the next hidden verdict takes.
int4 next_slot(const Speculation& sp) {
  return (sp.head + sp.count) % sp.depth;
}

// Reveals the oldest hidden verdict; true when it passed every bound (the search goes back to
// its iteration and every later verdict is dropped).
bool reveal_oldest(Speculation& sp) {
  const bool passed = take_back_ahead_job(sp.ring[static_cast<std::size_t>(sp.head)].job);
  note_verdict(sp, passed);
  if (passed) {
    ++tally().revealed_passed;
    // The later proposals were made from a search that had refused this one.
    drop_ahead_jobs();
    sp.back = sp.head;
    sp.count = 0;
    return true;
  }
  ++tally().revealed_refused;
  sp.head = (sp.head + 1) % sp.depth;
  --sp.count;
  return false;
}

}  // namespace

// How far ahead the search may go: as far as `passes_ahead` passes come in. Every iteration
// after a pass is done again, and its scoring is lost to the team; but a search that stops short
// waits on verdicts the team has not yet scored and leaves its threads idle.
int4 ahead_limit(const Speculation& sp) {
  if (!sp.adaptive) return sp.depth;
  const int4 most = std::min(sp.depth, kMostAhead);
  return static_cast<int4>(std::min<real8>(most, sp.passes_ahead / sp.passrate));
}

void start_speculation(RunState& rs) {
  Speculation& sp = rs.spec;
  const auto& v = variables;
  // On several threads the full-likelihood search runs ahead of its verdicts by default, with
  // two jobs for each thread of the team in the ring: one being scored and one waiting.
  const int4 team = v.numworkthreads - 1;
  int4 depth = search_seams.speculation_depth;
  // A depth the seam sets is kept whatever the verdicts (tests go as far ahead as they ask).
  sp.adaptive = depth <= 0;
  if (depth <= 0) depth = v.fulllikelihoodmethodq != 0 && team > 0 ? 8 * team : 0;
  // The self-check runs every iteration; the seam that replaces the clusters' values is called
  // on the search's thread.
  if (v.checkmode > 0 || search_seams.cluster_logl) depth = 0;
  sp.depth = depth;
  sp.hiding = false;
  sp.rerun = -1;
  sp.rerunning = false;
  sp.head = sp.count = 0;
  sp.back = -1;
  sp.passrate = 0.1;
  sp.passes_ahead = team > 1 ? kPassesAhead : kPassesAheadOne;
  if (sp.depth == 0) return;
  if (sp.ring.size() < static_cast<std::size_t>(sp.depth))
    sp.ring.resize(static_cast<std::size_t>(sp.depth));
  start_scoring_team(sp.depth);
  sp.weightlog.clear();
  sp.weightlog.reserve(1024 + 64 * static_cast<std::size_t>(sp.depth));
}

bool speculation_head(RunState& rs) {
  Speculation& sp = rs.spec;
  if (sp.depth == 0) return false;
  ++tally().iterations;
  const int8 n = rs.cp.numiterate;
  // The verdicts the team has found are read at once; one not yet found is waited for only when
  // the ring has no room for this iteration's. When they are read never changes a result.
  const int4 ahead = ahead_limit(sp);
  while (sp.count > 0 && (sp.count >= std::max(ahead, 1) || oldest_ahead_job_ended())) {
    ++tally().syncs[static_cast<std::size_t>(SyncKind::due)];
    ++tally().found[static_cast<std::size_t>(SyncKind::due)];
    if (reveal_oldest(sp)) return true;
  }
  if (sp.count == 0) sp.weightlog.clear();
  SearchSnapshot& s = sp.ring[static_cast<std::size_t>(next_slot(sp))].start;
  each_field(rs, s, [](auto& run, auto& snap) { snap = run; });
  ran2_save(s.stream);
  s.weightlog = sp.weightlog.size();
  // While passes come so often that the distance falls short of the least worth going, the
  // search scores its proposals itself (and the work pool takes the loci of large families).
  sp.hiding = n != sp.rerun && ahead_limit(sp) >= std::min(kLeastAhead, sp.depth);
  sp.rerunning = n == sp.rerun;
  if (n == sp.rerun) {
    ++tally().reruns;
    sp.rerun = -1;
  }
  return false;
}

bool sync_verdicts(RunState& rs, SyncKind kind) {
  Speculation& sp = rs.spec;
  if (sp.depth == 0) return false;
  ++tally().syncs[static_cast<std::size_t>(kind)];
  tally().found[static_cast<std::size_t>(kind)] += sp.count;
  while (sp.count > 0)
    if (reveal_oldest(sp)) return true;
  return false;
}

void submit_verdict(RunState& rs) {
  Speculation& sp = rs.spec;
  assert(sp.hiding);
  ++tally().hidden;
  sp.ring[static_cast<std::size_t>(next_slot(sp))].job = hand_in_ahead_job();
  ++sp.count;
  // One verdict an iteration: a retry of the move never follows a scored proposal.
  sp.hiding = false;
}

void note_verdict(Speculation& sp, bool passed) {
  if (sp.rerunning) return;
  sp.passrate += ((passed ? 1.0 : 0.0) - sp.passrate) * (1.0 / 256.0);
}

void end_speculation(RunState& rs) {
  [[maybe_unused]] const bool back = sync_verdicts(rs, SyncKind::end);
  assert(!back);
}

void go_back(RunState& rs) {
  Speculation& sp = rs.spec;
  if (rs.splitside > 0) resetknownsib(rs.splitside);
  SearchSnapshot& s = sp.ring[static_cast<std::size_t>(sp.back)].start;
  tally().abandoned += rs.cp.numiterate - s.iteration;
  each_field(rs, s, [](auto& run, auto& snap) { run = snap; });
  ran2_resume(s.stream);
  while (sp.weightlog.size() > s.weightlog) {
    const auto [o, c] = sp.weightlog.back();
    rs.cp.moveweight(o, c) -= 1;
    sp.weightlog.pop_back();
  }
  sp.rerun = s.iteration;
  sp.head = sp.count = 0;
  sp.back = -1;
}

void raise_move_weight(RunState& rs, int4 offspring, int4 column) {
  rs.cp.moveweight(offspring, column) += 1;
  if (rs.spec.depth > 0) rs.spec.weightlog.push_back({offspring, column});
}

}  // namespace kinrad
