#pragma once
// The state of the cluster in hand: the family structure a builder or a trial frame makes, the
// configuration window the engine reads the assigned parents through, and the family work state
// the engine's preparation derives from them. Part of the design's `variables`, held apart so
// that a cluster can be built and scored on a thread of its own: everything the engine reads
// about the family it scores is here or in the engine's own work state (EngineThreadState),
// never in state another cluster writes at the same time.
#include "core/farray.hpp"
#include "core/kinds.hpp"
#include "core/record_types.hpp"

namespace kinrad {

struct ClusterState {
  // Family structure of the family to be scored, built by the configuration model or by a
  // trial frame (setfamilystruc). familystructure_index(p1, p2) is the number of the member
  // list of the pair in familymember (0: the pair has no list); the lists are views into
  // familymemtgt. One index per cell keeps clusters of thousands of parents small.
  FStatic<int4, 1, 2> nparent{};
  FArray<int2, 2> nchild{};  // (nparent(1), nparent(2)) offspring of each pair
  FArray<int4, 2> familystructure_index{};
  FArray<I2bdim1, 1> familymember{};
  FArray<int2, 1> familymemtgt{};
  int4 familymember_count = 0;    // lists in use in familymember
  index_t familymemtgt_used = 0;  // entries of familymemtgt in use
  int2 numberfsfamily = 0;        // full-sib families of the structure (0: counted by the engine)
  FStatic<int4, 1, 2> maxnumpartner{};
  FArray<int4, 2> parentjdx{};  // (max nparent, 2) the same individual in the other role

  // The configuration the family belongs to, as callers aim it before they build or score it:
  // per offspring its assigned candidate of each sex (at the current configuration, the best
  // copy, a decode target or rows of a move table). The engine reads the known parents of the
  // families from it.
  FView<int4, 2> inferparentprt{};

  // Family work state, written by preparevariable (one family at a time: the last prepared).
  int4 nallparent = 0;
  int4 maxnumparent = 0;
  int4 numfsibship = 0;
  FStatic<int4, 1, 2> npstartloc1{};  // (0, nparent(1))
  FStatic<int4, 1, 2> npstartloc2{};
  FStatic<int4, 1, 2> nsibstartloc{};  // (0, numfsibship)
  // The diploid offspring of the family in hand (preparevariable); before that, the sex whose
  // theta the prior set-up fits.
  int4 numchild = 0;
  int4 numchildh = 0;                  // haploid offspring of the family
  int4 maxfsibsize = 0;                // largest full-sib family (diploid members)
  int4 maxfsibsizeh = 0;               // largest haploid count of one sex-2 parent
  FStatic<int4, 1, 3> anyknownprtq{};  // (1) either sex, (2) sex 1, (3) sex 2 known or assigned
  int4 genotypefreshortcut = 0;
  FArray<int2, 1> hsfamilysize{};     // (nallparent) preparevariable: offspring of each parent
  FArray<int2, 1> familyindivloc{};   // (0:numfsibship) preparevariable: family ends
  FArray<int2, 1> familyindivh{};     // (numchildh) preparevariable: haploid offspring
  FArray<int2, 1> familyindivloch{};  // (0:nparent(2)) preparevariable: their ends by mother
  // preparevariable's scratch in a sample of haploid and diploid offspring: the family's
  // haploid members and their mothers, before they are grouped by mother.
  FArray<int4, 1> haploidmember{};
  FArray<int4, 1> haploidmother{};
};

// The instance of the thread that runs the analysis, which every phase sees.
constinit inline ClusterState cluster_state{};

// The instance of this thread: builders, the engine and the callers that aim the window reach
// the cluster only through this pointer, so that a cluster can be built and scored on another
// thread in an instance of its own, and the pool's members evaluating loci of the caller's
// family read the caller's. A plain pointer rather than a thread_local instance: an object with a
// destructor costs a guarded call at every use, which the engine's inner routines cannot afford.
constinit inline thread_local ClusterState* thread_cluster = &cluster_state;

// Makes `to` a copy of `from` that another thread can score while `from` is built again: every
// field and table, the member lists aimed into `to`'s own store, the parent-pair tables within the
// parents in use (their readers stay there), and the window of the assigned parents aimed at
// `parents` (a copy the caller keeps of the table `from`'s window looks into; an empty view when
// `from`'s window is not aimed). The parent-pair tables and the member lists take room for the
// part in use only, and every table is re-created only when it does not hold what is copied, so
// that a warm copy allocates nothing.
void copy_cluster_state(const ClusterState& from, ClusterState& to, FView<int4, 2> parents);

}  // namespace kinrad
