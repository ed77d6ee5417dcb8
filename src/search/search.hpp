#pragma once
// The annealing search as the other phases use it.
#include "core/kinds.hpp"

namespace kinrad {

// One annealing run, or one allele-frequency round of a run.
void anneal(int4& firstq, int4 round);
// The round passed to anneal once every allele-frequency round has ended: the call restores the
// last round's final checkpoint, archive included, for the result step and searches nothing.
constexpr int4 kRoundsEnded = 6;

// Rewrites the allele-frequency checkpoint with the frequencies in force and the mark that the
// round loop has ended; firstq is the loop's end state (-1: cut short), which the result step
// needs again. Process 0 only.
void mark_rounds_finished(int4 firstq);

// The move tables, the move-side tables and the cluster tables over the sample, with their
// extents: taken once by the analysis set-up, checked (and taken where missing) by each
// annealing call's set-up.
enum class MoveTablesFor { analysis, annealing_call };
void allocate_move_tables(MoveTablesFor when);

// Aims the side-1 family tables' windows of a cluster with fewer than three parents at their
// defaults: one father and one mother (locpartner1tgt = (0, 1)) sharing one family
// (familyidx1tgt and partner1tgt = (1, 1)).
void set_default_move_targets();

}  // namespace kinrad
