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
  if (sp.ring[static_cast<std::size_t>(sp.head)].passed) {
    ++tally().revealed_passed;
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

void start_speculation(RunState& rs) {
  Speculation& sp = rs.spec;
  sp.depth = variables.checkmode > 0 ? 0 : std::max(search_seams.speculation_depth, 0);
  sp.hiding = false;
  sp.rerun = -1;
  sp.head = sp.count = 0;
  sp.back = -1;
  if (sp.depth == 0) return;
  if (sp.ring.size() < static_cast<std::size_t>(sp.depth))
    sp.ring.resize(static_cast<std::size_t>(sp.depth));
  sp.weightlog.clear();
  sp.weightlog.reserve(1024 + 64 * static_cast<std::size_t>(sp.depth));
}

bool speculation_head(RunState& rs) {
  Speculation& sp = rs.spec;
  if (sp.depth == 0) return false;
  ++tally().iterations;
  const int8 n = rs.cp.numiterate;
  while (sp.count > 0 &&
         sp.ring[static_cast<std::size_t>(sp.head)].start.iteration + sp.depth <= n) {
    ++tally().syncs[static_cast<std::size_t>(SyncKind::due)];
    ++tally().found[static_cast<std::size_t>(SyncKind::due)];
    if (reveal_oldest(sp)) return true;
  }
  if (sp.count == 0) sp.weightlog.clear();
  SearchSnapshot& s = sp.ring[static_cast<std::size_t>(next_slot(sp))].start;
  each_field(rs, s, [](auto& run, auto& snap) { snap = run; });
  ran2_save(s.stream);
  s.weightlog = sp.weightlog.size();
  sp.hiding = n != sp.rerun;
  if (!sp.hiding) {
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

bool submit_verdict(RunState& rs, bool passed) {
  Speculation& sp = rs.spec;
  if (!sp.hiding) return false;
  ++tally().hidden;
  sp.ring[static_cast<std::size_t>(next_slot(sp))].passed = passed;
  ++sp.count;
  // One verdict an iteration: a retry of the move never follows a scored proposal.
  sp.hiding = false;
  return true;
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
