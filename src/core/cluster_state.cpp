// The copy of a cluster's state that another thread scores.
#include "core/modules/cluster_state.hpp"

#include <algorithm>
#include <array>

#include "core/modules/work_growth.hpp"

namespace kinrad {

namespace {

// Gives `to` `from`'s bounds (re-created only when they differ) or releases it when `from` has
// none: the engine reads whether some tables exist. False when there is nothing to copy.
template <class T, int R>
bool same_shape(const FArray<T, R>& from, FArray<T, R>& to) {
  if (!from.allocated()) {
    if (to.allocated()) to.deallocate();
    return false;
  }
  std::array<Dim, R> dims{};
  bool same = to.allocated();
  for (int d = 1; d <= R; ++d) {
    dims[static_cast<std::size_t>(d - 1)] = Dim(from.lbound(d), from.ubound(d));
    if (same && (to.lbound(d) != from.lbound(d) || to.ubound(d) != from.ubound(d))) same = false;
  }
  if (!same) {
    to.allocate(dims);
    ++work_growth.count;
  }
  return true;
}

template <class T, int R>
void copy_whole(const FArray<T, R>& from, FArray<T, R>& to) {
  if (same_shape(from, to)) std::copy_n(from.data(), from.size(), to.data());
}

// The rows 1..n1 of the columns 1..n2 of a parent-pair table (1-based in both dimensions).
template <class T>
void copy_pairs(const FArray<T, 2>& from, FArray<T, 2>& to, int4 n1, int4 n2) {
  if (!same_shape(from, to)) return;
  const index_t rows = std::clamp<index_t>(n1, 0, from.size(1));
  const index_t cols = std::clamp<index_t>(n2, 0, from.size(2));
  for (index_t j = 0; j < cols; ++j)
    std::copy_n(from.data() + j * from.size(1), rows, to.data() + j * from.size(1));
}

}  // namespace

void copy_cluster_state(const ClusterState& from, ClusterState& to, FView<int4, 2> parents) {
  to.nparent = from.nparent;
  copy_pairs(from.nchild, to.nchild, from.nparent(1), from.nparent(2));
  copy_pairs(from.familystructure_index, to.familystructure_index, from.nparent(1),
             from.nparent(2));
  if (same_shape(from.familymemtgt, to.familymemtgt))
    std::copy_n(from.familymemtgt.data(),
                std::min(from.familymemtgt_used, from.familymemtgt.size()), to.familymemtgt.data());
  if (same_shape(from.familymember, to.familymember)) {
    const int2* const base = from.familymemtgt.allocated() ? from.familymemtgt.data() : nullptr;
    for (int4 f = 1; f <= from.familymember_count; ++f) {
      const FView<int2, 1>& list = from.familymember(f).a;
      to.familymember(f).a = base == nullptr || !list.associated()
                                 ? FView<int2, 1>{}
                                 : window(to.familymemtgt, list.data() - base + 1, list.size(1));
    }
  }
  to.familymember_count = from.familymember_count;
  to.familymemtgt_used = from.familymemtgt_used;
  to.numberfsfamily = from.numberfsfamily;
  to.maxnumpartner = from.maxnumpartner;
  copy_whole(from.parentjdx, to.parentjdx);
  to.inferparentprt = from.inferparentprt.associated() ? parents : FView<int4, 2>{};

  to.nallparent = from.nallparent;
  to.maxnumparent = from.maxnumparent;
  to.numfsibship = from.numfsibship;
  to.npstartloc1 = from.npstartloc1;
  to.npstartloc2 = from.npstartloc2;
  to.nsibstartloc = from.nsibstartloc;
  to.numchild = from.numchild;
  to.numchildh = from.numchildh;
  to.maxfsibsize = from.maxfsibsize;
  to.maxfsibsizeh = from.maxfsibsizeh;
  to.anyknownprtq = from.anyknownprtq;
  to.genotypefreshortcut = from.genotypefreshortcut;
  copy_whole(from.hsfamilysize, to.hsfamilysize);
  copy_whole(from.familyindivloc, to.familyindivloc);
  copy_whole(from.familyindivh, to.familyindivh);
  copy_whole(from.familyindivloch, to.familyindivloch);
  copy_whole(from.haploidmember, to.haploidmember);
  copy_whole(from.haploidmother, to.haploidmother);
}

}  // namespace kinrad
