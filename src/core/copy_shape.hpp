#pragma once
// Room for copies of arrays another thread reads: the copy takes the source's bounds, or room for
// the part of the source in use, re-created only when that does not fit, so that a warm copy
// allocates nothing (each re-creation counts as work growth).
#include <algorithm>
#include <array>

#include "core/farray.hpp"
#include "core/kinds.hpp"
#include "core/modules/work_growth.hpp"

namespace kinrad {

// False, `to` released, when `from` is not allocated: the engine reads whether some arrays exist.
template <class T, int R>
bool source_allocated(const FArray<T, R>& from, FArray<T, R>& to) {
  if (from.allocated()) return true;
  if (to.allocated()) to.deallocate();
  return false;
}

// Makes `to` an array of `from`'s bounds, re-created only when they differ, and false when `from`
// has none.
template <class T, int R>
bool same_shape(const FArray<T, R>& from, FArray<T, R>& to) {
  if (!source_allocated(from, to)) return false;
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

// Makes `to` cover subscripts from.lbound(d)..from.lbound(d) + used[d] - 1 of every dimension d
// of `from` (used clamped to `from`'s extents), for copies whose readers stay within the part in
// use and never read the bounds: `to` keeps a shape that covers the part, and a dimension that
// outgrows it at least doubles, up to `from`'s extent, so that a copy made again and again
// settles. False when `from` has none (`to` is then released, as in same_shape).
template <class T, int R>
bool cover_used(const FArray<T, R>& from, FArray<T, R>& to, std::array<index_t, R> used) {
  if (!source_allocated(from, to)) return false;
  std::array<Dim, R> dims{};
  bool fits = to.allocated();
  for (int d = 1; d <= R; ++d) {
    const auto k = static_cast<std::size_t>(d - 1);
    const index_t n = std::clamp<index_t>(used[k], 0, from.size(d));
    const bool match = to.allocated() && to.lbound(d) == from.lbound(d);
    const index_t have = match ? to.size(d) : 0;
    if (!match || have < n) fits = false;
    const index_t extent = have >= n ? have : std::min(std::max(n, 2 * have), from.size(d));
    dims[k] = Dim(from.lbound(d), from.lbound(d) + std::max<index_t>(extent, 1) - 1);
  }
  if (!fits) {
    to.allocate(dims);
    ++work_growth.count;
  }
  return true;
}

}  // namespace kinrad
