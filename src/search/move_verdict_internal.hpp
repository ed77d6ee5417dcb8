#pragma once
// The pieces of the verdict stage that its files share: the scoring of a proposal, the windows
// of the two sides completed with the untouched rest of the clusters, the clusters of one side
// rebuilt, and the application of an accepted proposal.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/farray.hpp"
#include "core/kinds.hpp"
#include "core/modules.hpp"

namespace kinrad {

struct RunState;
struct Verdict;

// Grows a work vector of the verdict to hold n elements. A growing vector takes at once the
// size of the run's largest need (no count of rows, clusters or family ids of a move exceeds
// twice the sample), so that the iterations of a warm run never grow it again.
template <class T>
void grow_verdict_work(std::vector<T>& buf, std::size_t n) {
  if (buf.size() < n)
    buf.resize(std::max(n, 2 * static_cast<std::size_t>(std::max(variables.smplsize, 0)) + 2));
}

// The rows 1..n of window `win` in offspring order (column 4), into vd.order(1..n). Every
// cluster is scored with its rows in this order, whoever builds it (the full scoring, the
// screens, the kept values), so one cluster has one value.
void sort_side_rows(Verdict& vd, const FView<int4, 2>& win, int4 n);

// Scores the admitted proposal in hand and decides it (rs.verdict.acceptq), with the counters
// of a scored proposal; applies nothing.
void score_proposal(RunState& rs);

// Completes the rows of the two sides so that they hold every offspring of the clusters the
// move touches: the moving offspring's cluster (on side `restside`, else on side 1 for a move
// out of it, side 2 for a move inside it) and the destination cluster (side 2); column 3 of
// the side rows gets the side's cluster id.
void complete_move_windows(RunState& rs);

// The clusters of side `side` built from its rows in offspring order; the first keeps the
// side's cluster id, each further one takes ++nextid. With `score` each is scored against the
// falling bound; false when one fails it.
struct AheadJob;
// With `job`, each cluster built is added to it (for the scoring team).
bool build_side_clusters(RunState& rs, int4 side, int4& nextid, bool score,
                         AheadJob* job = nullptr);

// The screens of the full-likelihood methods: the bound b of the proposal, moved by the
// current minus the proposed value of the touched clusters as the move's rows form them;
// false when the proposal is refused (b >= 0). screen and screen2 move `cutoff` for an
// individual and a family move; findfamilysizelimit never lowers `sizelimit`.
bool screen_proposal(RunState& rs);
int4 screen_start();
// Aims indivorder at the rows 1..nrow of window `win` (indivlocprt) in offspring order.
void aim_offspring_order(Verdict& vd, const FView<int4, 2>& win, int4 nrow);
// The cluster of the screen's rows reached from sex-1 family id `seedfamily`, built over the
// rows indivorder(1..nrow) of indivlocprt, and its log likelihood against lower bound `bound`
// (from the kept values when it was scored before); size returns its number of offspring.
real8 screen_cluster_logl(int4 seedfamily, int4 nrow, real8 bound, int4& size);
void screen(RunState& rs, real8& cutoff, int4 nrow, int4 sizelimit, int4 destsize);
void screen2(RunState& rs, real8& cutoff, int4 hostpos1, int4 hostpos2, int4 sizelimit);
void findfamilysizelimit(int4& sizelimit, int4 flag);

// Writes the accepted proposal into the current configuration, its score, the best copy and
// the archive; true when the run must end (a flat run, or returns to the best).
bool apply_accepted(RunState& rs);

}  // namespace kinrad
