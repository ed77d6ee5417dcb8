// A small pool of threads that run the pieces of one loop. One mutex guards the hand-out: a
// piece is far larger than the lock it takes (a row of pairs, a block of candidates), so a
// counter under the lock costs nothing measurable and keeps the code plain. The caller takes
// pieces too and waits only for the pieces begun, never for a worker the machine has not yet
// woken: on a machine busy with other work the loop then runs mostly on the caller. Workers start
// with every signal blocked, so that a stop signal always reaches the main thread, which polls it.
#include "core/work_threads.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "core/modules/engine_thread_state.hpp"
#include "core/modules/variables.hpp"

namespace kinrad {

int4 machine_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int4>(std::min<unsigned>(n, max_thread_count));
}

WorkPool::~WorkPool() {
  stop_workers();
}

void WorkPool::stop_workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  quit_ = false;
  size_ = 1;
}

void WorkPool::resize(int4 n) {
  n = std::clamp<int4>(n, 1, max_thread_count);
  if (n == size_) return;
  stop_workers();
  workers_.reserve(static_cast<std::size_t>(n - 1));
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  for (int4 m = 1; m < n; ++m) workers_.emplace_back([this, m] { work(m); });
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  size_ = n;
}

// Takes pieces of the loop in hand until none is left (the lock held on entry and on return);
// a failure keeps the exception of the lowest failing piece and leaves the pieces not begun.
void WorkPool::take_pieces(int4 member, std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const int4 k = next_++;
    ++running_;
    void* const task = task_;
    const Call call = call_;
    lock.unlock();
    std::exception_ptr failed;
    const bool outer = inside_work_piece;
    inside_work_piece = true;
    try {
      call(task, k, member);
    } catch (const std::exception&) {
      // The error stop and out of memory belong to the thread that asked for the loop.
      failed = std::current_exception();
    }
    inside_work_piece = outer;
    lock.lock();
    --running_;
    if (failed) {
      if (!failure_ || k < failed_piece_) {
        failure_ = failed;
        failed_piece_ = k;
      }
      next_ = count_;
    }
  }
  if (running_ == 0) done_.notify_one();
}

void WorkPool::work(int4 member) {
  // The worker's own engine state, so that pieces that evaluate loci never share one.
  const auto engine = std::make_unique<EngineThreadState>();
  engine->bind();
  std::size_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return quit_ || generation_ != seen; });
    if (quit_) return;
    seen = generation_;
    take_pieces(member, lock);
  }
}

void WorkPool::run_erased(int4 count, void* task, Call call) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    // Alone: the pieces in order on this thread, a failure raised as it comes.
    struct InPiece {
      bool outer = inside_work_piece;
      InPiece() { inside_work_piece = true; }
      ~InPiece() { inside_work_piece = outer; }
    } in_piece;
    for (int4 k = 0; k < count; ++k) call(task, k, 0);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = task;
  call_ = call;
  count_ = count;
  next_ = 0;
  running_ = 0;
  failure_ = nullptr;
  ++generation_;
  start_.notify_all();
  take_pieces(0, lock);
  done_.wait(lock, [&] { return next_ >= count_ && running_ == 0; });
  const std::exception_ptr failed = failure_;
  failure_ = nullptr;
  task_ = nullptr;
  call_ = nullptr;
  count_ = 0;
  next_ = 0;
  lock.unlock();
  if (failed) std::rethrow_exception(failed);
}

WorkPool& work_pool() {
  // Made at the first split loop and ended with the program: its workers hold no state of an
  // analysis between loops, so nothing of it needs resetting.
  static WorkPool pool;
  pool.resize(variables.numworkthreads);
  return pool;
}

}  // namespace kinrad
