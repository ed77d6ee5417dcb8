#pragma once
// The threads an analysis may use (the command line's THR) and the one pool that runs work on
// them. A loop is split over the pool only where its pieces are independent and their results
// are put together in the loop's own order afterwards, so the number of threads never changes
// a result. The workers are started once (at the first loop after the count is chosen) and
// kept until the count changes or the program ends; handing out a loop allocates nothing.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/kinds.hpp"
#include "core/modules/likelihood_counters.hpp"

namespace kinrad {

// The machine's cores as the standard library reports them (1 when it cannot tell).
int4 machine_cores();

// The thread count the command line takes when it has no THR: the machine's cores. Test
// programs set one that answers 1, so that every test runs on one thread unless it asks for
// more.
inline int4 (*default_thread_count)() = machine_cores;

// Largest thread count THR accepts.
inline constexpr int4 max_thread_count = 1024;

// True on a thread while it runs a piece of a loop of a pool: a loop inside a piece runs on that
// thread alone, never on the pool again (its members are busy with the outer loop).
constinit inline thread_local bool inside_work_piece = false;

// A fixed team of threads: the caller of run() is member 0 and n - 1 workers wait for loops.
class WorkPool {
 public:
  WorkPool() = default;
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool();

  // Makes the team n strong (n >= 1), starting or ending workers only when n differs.
  void resize(int4 n);
  int4 size() const { return size_; }

  // Calls task(k, member) for every k = 0 .. count - 1, each exactly once, on the team's
  // members (member 0 is the calling thread); pieces are handed out in increasing k as members
  // come free. Returns when all are done. A failure (the error stop, out of memory) in a piece
  // lets the pieces not yet begun be skipped and is raised again here, on the calling thread;
  // of several, the one of the lowest k, with the error lines it carries written here
  // (rethrow_taken_failure; no piece writes variables.errmsg). The event counts the workers raised
  // in the pieces are added to the calling thread's (thread_likelihood_counters) before it returns.
  // `soon` tells whether the caller expects to hand out another loop right after this one: members
  // that run out of pieces watch for it a few microseconds before they sleep only then.
  template <class Task>
  void run(int4 count, Task&& task, bool soon = true) {
    using T = std::remove_reference_t<Task>;
    run_erased(
        count, &task, [](void* t, int4 k, int4 member) { (*static_cast<T*>(t))(k, member); }, soon);
  }

 private:
  using Call = void (*)(void*, int4, int4);
  void run_erased(int4 count, void* task, Call call, bool soon);
  void work(int4 member);
  void take_pieces(int4 member);
  void wait_for_pieces();
  void stop_workers();

  // The loop in hand. The caller writes these before it publishes the loop in claim_ and
  // changes them only after every piece of it has finished; a member reads them only once it
  // holds a piece of the loop, so they never change while read.
  void* task_ = nullptr;
  Call call_ = nullptr;
  int4 count_ = 0;
  // Written by a failing piece under mutex_, read by the caller after the loop.
  std::exception_ptr failure_;
  int4 failed_piece_ = 0;

  // The hand-out without a lock. claim_ holds the loop's number (high 32 bits) and its pieces
  // not yet handed out (low 32 bits): a member takes piece count_ - left by lowering left by
  // one, so that a member still looking at an ended loop can never take a piece of the next.
  // unfinished_ counts the pieces of the loop not yet done (or skipped after a failure); the
  // loop has ended when it reaches 0. Each on a line of its own: members hit them at once.
  alignas(64) std::atomic<std::uint64_t> claim_{0};
  alignas(64) std::atomic<int4> unfinished_{0};
  // Members asleep on start_ (or on their way to it), and whether the caller sleeps on done_:
  // a member or the caller looks for new work a little while before it sleeps, and the other
  // side takes the mutex and wakes it only when it says it sleeps.
  alignas(64) std::atomic<int4> sleepers_{0};
  std::atomic<bool> caller_asleep_{false};
  // Whether members that run out of pieces watch for the next loop (the `soon` of the loop in
  // hand); read without order, it decides only how long a member stays awake.
  std::atomic<bool> watch_next_{true};
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;

  int4 size_ = 1;
  std::vector<std::thread> workers_;
  // Each worker's event counts (element m for member m), on lines of their own, emptied into the
  // caller's when a loop ends.
  struct alignas(64) MemberCounts {
    LikelihoodCounters c{};
  };
  std::vector<MemberCounts> counts_;
};

// The program's pool. Loops that split their work take it through work_pool(), which gives it
// the analysis's thread count (variables.numworkthreads) first.
WorkPool& work_pool();

}  // namespace kinrad
