#pragma once
// The threads an analysis may use (the command line's THR) and the one pool that runs work on
// them. A loop is split over the pool only where its pieces are independent and their results
// are put together in the loop's own order afterwards, so the number of threads never changes
// a result. The workers are started once (at the first loop after the count is chosen) and
// kept until the count changes or the program ends; handing out a loop allocates nothing.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/kinds.hpp"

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
  // of several, the one of the lowest k.
  template <class Task>
  void run(int4 count, Task&& task) {
    using T = std::remove_reference_t<Task>;
    run_erased(count, &task,
               [](void* t, int4 k, int4 member) { (*static_cast<T*>(t))(k, member); });
  }

 private:
  using Call = void (*)(void*, int4, int4);
  void run_erased(int4 count, void* task, Call call);
  void work(int4 member);
  void take_pieces(int4 member, std::unique_lock<std::mutex>& lock);
  void stop_workers();

  int4 size_ = 1;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  // The loop being run: its pieces, the next piece to hand out, the pieces being run. A loop
  // is done when every piece has been handed out and none is running: a worker that wakes only
  // after that finds nothing to take, and the caller does not wait for it.
  void* task_ = nullptr;
  Call call_ = nullptr;
  int4 count_ = 0;
  int4 next_ = 0;
  int4 running_ = 0;
  std::size_t generation_ = 0;
  bool quit_ = false;
  std::exception_ptr failure_;
  int4 failed_piece_ = 0;
};

// The program's pool. Loops that split their work take it through work_pool(), which gives it
// the analysis's thread count (variables.numworkthreads) first.
WorkPool& work_pool();

}  // namespace kinrad
