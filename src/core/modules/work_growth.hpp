#pragma once
// The count of re-creations of the work arrays that grow with the largest family the search
// has scored (the likelihood engine's arrays and the parent-pair tables of the family
// structure). Their extents are products of a cluster's parent and family counts, which the
// sample bounds only by its size squared, so they are not sized up front: each grows, at least
// doubling a dimension that outgrows it, when a family larger in that dimension than any
// before arrives. Counting the growths lets a warm search be checked to allocate nothing
// else. Not design state; reset_all_modules resets it. Included only by its users.
#include <atomic>

#include "core/kinds.hpp"

namespace kinrad {

// A count that the work threads may raise at once: each raise is one atomic add (growths are
// rare, so it never contends); reading it gives the sum of every thread's raises. It copies
// and assigns as a plain number so that the record resets by assignment.
class SharedCount {
 public:
  constexpr SharedCount() = default;
  SharedCount(const SharedCount& o) : n_(o.n_.load(std::memory_order_relaxed)) {}
  SharedCount& operator=(const SharedCount& o) {
    n_.store(o.n_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  SharedCount& operator=(int8 k) {
    n_.store(k, std::memory_order_relaxed);
    return *this;
  }
  operator int8() const { return n_.load(std::memory_order_relaxed); }
  SharedCount& operator++() {
    n_.fetch_add(1, std::memory_order_relaxed);
    return *this;
  }
  SharedCount& operator+=(int8 k) {
    n_.fetch_add(k, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<int8> n_{0};
};

struct WorkGrowth {
  SharedCount count{};  // re-creations since the last reset
  // Storage taken for a cluster slot's table because neither the slot nor any free slot held
  // storage that suits the cluster it receives.
  SharedCount slots{};
};

inline WorkGrowth work_growth{};

}  // namespace kinrad
