#pragma once
// Test seams of the annealing search, one object: all off (empty, nullptr, -1) in the program,
// which then runs its own draw, iteration body, rescoring and engine calls. Tests set them to
// script or observe a run; reset_all_modules resets the object with the modules, so a test that
// runs a sequence which resets the modules sets its seams after that reset. The search types
// the seams name are only declared here: core includes no search header. Included only by its
// users.
#include <array>
#include <functional>
#include <span>

#include "core/kinds.hpp"

namespace kinrad {

struct RunState;
struct RuleEvent;
enum class MoveOutcome;

// Where a search that runs ahead of its verdicts had to learn every outcome still hidden before
// going on: the reasons, in the order the iteration meets them. `due` is no sync point: the
// outcome of an iteration that many iterations back is revealed in its turn.
enum class SyncKind : int4 {
  due,          // revealed in its turn, the depth behind
  stop_signal,  // a stop was requested
  checkpoint,   // the checkpoint files are written
  parent_side,  // the moves on the parent side change the configuration
  acceptance,   // a proposal accepted without a hidden verdict (or on its second run)
  relabel,      // the random relabelling of the family ids
  checkmode,    // the self-check of each iteration
  monitor,      // a monitor line or a progress-log record is written
  rule,         // a rule ends the temperature or the run
  guard,        // the guard ends the call
  end,          // the end of the call
  count
};
constexpr int4 kSyncKinds = static_cast<int4>(SyncKind::count);

// What the search that runs ahead of its verdicts did: the proposals whose clusters it scored
// with the verdict hidden, their verdicts revealed refused or passed (each pass a return to its
// iteration), the iterations begun (reruns included) and undone, and per sync kind how often
// it was met and how many hidden verdicts it found pending.
struct SpeculationTally {
  int8 hidden = 0;
  int8 revealed_refused = 0;
  int8 revealed_passed = 0;
  int8 iterations = 0;
  int8 reruns = 0;
  int8 abandoned = 0;  // iterations undone by the returns (the iteration returned to included)
  std::array<int8, kSyncKinds> syncs{};
  std::array<int8, kSyncKinds> found{};
};

struct SearchSeams {
  // A replacement of the search stream for the move choice's draws (scripted deviates, or the
  // stream itself wrapped to count calls).
  real8 (*choice_draw)() = nullptr;

  // The annealing call.
  // Replaces the iteration body (the three move stages).
  std::function<MoveOutcome(RunState&)> body{};
  // A checkpoint written at this iteration of the run (-1: none).
  int8 checkpoint_at = -1;
  // Told every rule that ends a temperature or the run.
  std::function<void(const RuleEvent&)> on_rule{};
  // Replaces the rescoring at the end of a temperature (tests of the rules without a sample).
  std::function<void(RunState&)> rescore{};
  // Replaces the full likelihood of each cluster a proposal creates (tests of the falling
  // bound): given the bound, the side and the cluster's number of offspring, sets its log
  // likelihood.
  std::function<void(real8& logl, real8 bound, int4 side, int4 size)> cluster_logl{};
  // The search runs ahead of its full-likelihood verdicts by this many iterations (0: off): the
  // clusters of a proposal are scored at once, but the iteration goes on as refused and learns
  // the verdict only that many iterations later, or at the next sync point; a proposal that
  // passed every bound sends the search back to its iteration, which runs again without
  // hiding. The one-thread stand-in for scoring on other threads: every result stays that of
  // the plain search.
  int4 speculation_depth = 0;
  // What the search ahead of its verdicts did, counted during the calls.
  SpeculationTally speculation_tally{};

  // The in-run update of the allele frequencies.
  // Replaces the genotype inference of one cluster (its id in the best configuration) at one
  // locus: fills the expected allele counts.
  std::function<void(int4 cluster, int4 locus, std::span<real8> counts)> update_counts{};
  // Replaces the engine's cluster scores of the configuration seen through the windows.
  std::function<void(real8* logl, int4 nclust)> update_clusterlogl{};
  // Replaces the refill of the dyad tables.
  std::function<void()> update_pairprob{};
};

inline SearchSeams search_seams{};

}  // namespace kinrad
