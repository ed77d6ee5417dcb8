// The copy of a cluster's state that another thread scores.
#include "core/modules/cluster_state.hpp"

#include <algorithm>

#include "core/copy_shape.hpp"

namespace kinrad {

namespace {

template <class T, int R>
void copy_whole(const FArray<T, R>& from, FArray<T, R>& to) {
  if (same_shape(from, to)) std::copy_n(from.data(), from.size(), to.data());
}

// The rows 1..n1 of the columns 1..n2 of a parent-pair table (1-based in both dimensions), into
// a table that covers that block only: its readers stay within nparent, and a table of the
// search's largest clusters in every slot of the team's ring would cost far more than the block.
template <class T>
void copy_pairs(const FArray<T, 2>& from, FArray<T, 2>& to, int4 n1, int4 n2) {
  if (!cover_used(from, to, {n1, n2})) return;
  const index_t rows = std::clamp<index_t>(n1, 0, from.size(1));
  const index_t cols = std::clamp<index_t>(n2, 0, from.size(2));
  for (index_t j = 0; j < cols; ++j)
    std::copy_n(from.data() + j * from.size(1), rows, to.data() + j * to.size(1));
}

}  // namespace

void copy_cluster_state(const ClusterState& from, ClusterState& to, FView<int4, 2> parents) {
  to.nparent = from.nparent;
  copy_pairs(from.nchild, to.nchild, from.nparent(1), from.nparent(2));
  copy_pairs(from.familystructure_index, to.familystructure_index, from.nparent(1),
             from.nparent(2));
  // The member lists and their store up to what is in use: the lists are read through
  // familystructure_index, and the store only through the lists.
  if (cover_used(from.familymemtgt, to.familymemtgt, {from.familymemtgt_used}))
    std::copy_n(from.familymemtgt.data(),
                std::min(from.familymemtgt_used, from.familymemtgt.size()), to.familymemtgt.data());
  if (cover_used(from.familymember, to.familymember, {index_t{from.familymember_count}})) {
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
