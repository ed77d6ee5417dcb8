#pragma once
// The search that runs ahead of its full-likelihood verdicts. A proposal whose clusters are
// scored is submitted with its verdict hidden: the iteration goes on as if it were refused (no
// tie draw, the proposal undone, the counters of a refusal), and the verdict is revealed some
// iterations later or at the next sync point, before the search does anything a refused
// iteration does not do or that a return could not take back. A verdict revealed refused
// changes nothing: that iteration was refused on the plain path too. One revealed "passed every
// bound" sends the search back to the start of its iteration (the snapshot below), drops every
// later hidden verdict, and runs the iteration again without hiding, where it is accepted, or
// refused by the tie draw, as on the plain path. A refusal by a cluster's bound leaves the
// search stream where it was: the tie draw is the only draw after the clusters, and comes only
// when every cluster passed.
#include <array>
#include <cstddef>
#include <vector>

#include "core/kinds.hpp"
#include "core/modules/search_seams.hpp"
#include "core/random_numbers.hpp"

namespace kinrad {

struct RunState;

// Everything a refused iteration changes that a later iteration, a rule, an output or a result
// reads, taken at the start of each iteration after the temporary known sibships of the last
// split are cleared. The proposal's own changes of the configuration are undone by the
// iteration itself; the caches kept over the configuration (the move-side pictures, the
// groupings, the kept cluster values) hold what the unchanged configuration gives whoever
// fills them. The move weights, which every proposal raises, go back through a log of the
// entries raised since (weightlog: its length).
struct SearchSnapshot {
  Ran2State stream{};
  int8 iteration = 0;  // numiterate at the start of the iteration
  // The run's counters (checkpoint state); the rules that end a temperature change the
  // temperature and the plateau and new-best counters before their sync point.
  real8 temperature = 0.0;
  int8 itr = 0, nfail1 = 0, nfail2 = 0;
  std::array<int4, 3> monitorcounters{};
  std::array<int4, 2> progresslog{};
  real8 progressstep = 0.0;
  int4 acceptrun = 0, bestrun = 0;
  real8 prescreenpass = 0.0, prescreencount = 0.0;
  std::array<real8, 4> prescreencounts{};
  real8 newbestdiff = 0.0, maxbestgain = 0.0;
  // The run state outside the checkpoint.
  real8 successrate = 0.0;
  int4 invalidcount = 0;
  real8 monitorcpu = 0.0, lastmonitor = 0.0;
  std::size_t weightlog = 0;
};

// One hidden verdict: its iteration's snapshot and whether every cluster passed its bound.
struct PendingVerdict {
  SearchSnapshot start{};
  int4 job = -1;  // the slot of the scoring team's ring that scores its clusters
};

// The state of the search ahead of its verdicts during one annealing call.
struct Speculation {
  int4 depth = 0;          // 0: off
  bool hiding = false;     // the iteration in hand hides its verdict
  int8 rerun = -1;         // the iteration (its numiterate at the start) to run again unhidden
  bool rerunning = false;  // the iteration in hand is that one: its verdict was counted
  std::vector<PendingVerdict> ring{};  // (depth) the hidden verdicts, oldest at `head`
  int4 head = 0, count = 0;
  int4 back = -1;  // after a pass: the ring slot whose iteration the search goes back to
  // The share of verdicts read that passed, averaged over the last few hundred: the search
  // goes only as far ahead as `passes_ahead` passes come in, since every iteration after a pass
  // is done again.
  real8 passrate = 0.1;
  real8 passes_ahead = 0.0;
  bool adaptive = true;  // the distance ahead follows the pass rate (off when the seam sets it)
  // (offspring, column) of every move weight raised since the oldest snapshot kept.
  std::vector<std::array<int4, 2>> weightlog{};
};

// Sets the search ahead of its verdicts for one annealing call (depth from the seam; off under
// the self-check, which runs every iteration).
void start_speculation(RunState& rs);
// The start of an iteration: the verdicts due revealed; true when one passed (the iteration is
// abandoned and the search goes back). Otherwise the iteration's snapshot is taken.
bool speculation_head(RunState& rs);
// A sync point of kind `kind`: every hidden verdict revealed, oldest first; true when one
// passed, and the caller abandons the iteration (its proposal undone) for go_back.
bool sync_verdicts(RunState& rs, SyncKind kind);
// The submit point of a proposal's cluster scoring: the job of the scoring team's ring that the
// search filled (open_ahead_job, add_ahead_cluster) is handed in, its verdict hidden; the
// iteration goes on as refused.
void submit_verdict(RunState& rs);
// The end of the call: every way out of the temperature loop passes a sync point, so no
// verdict is left hidden.
void end_speculation(RunState& rs);
// Puts the search back to the start of the iteration whose verdict passed.
void go_back(RunState& rs);
// The scoring team (scoring_ahead.cpp). Starts it with a ring of `slots` jobs and a thread
// for each work thread after the first (none on one thread: a job then runs when it is taken
// back).
void start_scoring_team(int4 slots);
struct AheadJob;
// The job the iteration in hand fills with its proposal's clusters, the first to be scored
// against `bound`; null when the iteration does not hide its verdict.
AheadJob* open_ahead_job(RunState& rs, real8 bound);
// Adds the cluster just built (this thread's cluster state) to the job, with the arguments the
// search would score it with.
void add_ahead_cluster(AheadJob& job, int4 checkflag, int4 skipcheck, int4 famsize);
// Hands in the job filled; returns its slot.
int4 hand_in_ahead_job();
bool oldest_ahead_job_ended();
// Takes back the oldest job (the one of `slot`), waiting for it; true when the search must go
// back to its proposal: every cluster passed, or the scoring changed the thresholds in force.
bool take_back_ahead_job(int4 slot);
// Drops every job held.
void drop_ahead_jobs();

// How far ahead of its verdicts the search may go from the iteration in hand.
int4 ahead_limit(const Speculation& sp);

// Counts a verdict into the pass rate (hidden ones when read, the others when found). The run
// again of an iteration whose hidden verdict passed finds that verdict again: it counts once.
void note_verdict(Speculation& sp, bool passed);

// Raises the move weight of (offspring, column), logged for a return.
void raise_move_weight(RunState& rs, int4 offspring, int4 column);

}  // namespace kinrad
