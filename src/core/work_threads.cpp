// A small pool of threads that run the pieces of one loop. The pieces may be small (the loci of
// one family, a few microseconds each), so handing them out takes no lock: a member takes a
// piece by lowering a counter, and members that have just finished a loop watch for the next one
// for a few microseconds before they sleep on a condition variable, which is what costs tens of
// microseconds to wake from (when the caller says another loop follows at once; otherwise they
// sleep at once). The caller takes pieces too and waits only for the pieces begun, never for a
// worker the machine has not yet woken: on a machine busy with other work the loop then runs
// mostly on the caller. Workers start with every signal blocked, so that a stop signal always
// reaches the main thread, which polls it.
#include "core/work_threads.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include "core/error_stop.hpp"
#include "core/modules/engine_thread_state.hpp"
#include "core/modules/variables.hpp"

namespace kinrad {

int4 machine_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int4>(std::min<unsigned>(n, max_thread_count));
}

namespace {

constexpr std::uint64_t kLeftMask = 0xffffffffu;

// How long a member that has finished a loop watches for the next before it sleeps, and how long
// the caller watches for the last pieces before it sleeps. A member's watch is long enough for the
// loops that follow one another without other work between them (the windows of loci of one
// family), short enough that a member waiting through the work done alone between two loops costs
// little processor time. The caller's covers a piece that is about to end; a piece begun just
// before usually takes far longer (a locus of a family, tens of microseconds and more), and
// watching through it is processor time the one-thread loop never spends: at 200 us a whole
// full-likelihood analysis at 8 threads took a tenth more processor time than at 20 us, and no
// less wall time.
constexpr std::chrono::microseconds kMemberWatch{5};
constexpr std::chrono::microseconds kCallerWatch{20};

// Tells the core that this thread only waits (it yields the pipeline to a sibling thread).
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Calls done() until it answers true or `watch` has passed; true when it did.
template <class Done>
bool watch_for(std::chrono::microseconds watch, Done done) {
  if (done()) return true;
  if (watch.count() <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + watch;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      pause_briefly();
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

WorkPool::~WorkPool() {
  stop_workers();
}

void WorkPool::stop_workers() {
  quit_.store(true);
  {
    // A member between its look at quit_ and its wait holds the mutex: taking it here means the
    // member either sees quit_ or is already waiting when it is woken.
    const std::lock_guard<std::mutex> lock(mutex_);
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  quit_.store(false);
  size_ = 1;
}

void WorkPool::resize(int4 n) {
  n = std::clamp<int4>(n, 1, max_thread_count);
  if (n == size_) return;
  stop_workers();
  workers_.reserve(static_cast<std::size_t>(n - 1));
  counts_.assign(static_cast<std::size_t>(n), MemberCounts{});
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  for (int4 m = 1; m < n; ++m) workers_.emplace_back([this, m] { work(m); });
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  size_ = n;
}

// Takes pieces of the loop in hand until none is left to hand out; a failure keeps the
// exception of the lowest failing piece and skips the pieces not handed out.
void WorkPool::take_pieces(int4 member) {
  for (;;) {
    std::uint64_t w = claim_.load(std::memory_order_relaxed);
    do {
      if ((w & kLeftMask) == 0) return;
      // Acquire: a successful claim reads the caller's release store of the loop (or a later
      // claim of it, which continues its release sequence), so the loop's task, its count and
      // whatever the caller prepared for it are seen as the caller wrote them.
    } while (!claim_.compare_exchange_weak(w, w - 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
    // The loop cannot end before this piece does: task_, call_ and count_ stay as they are.
    const int4 k = count_ - static_cast<int4>(w & kLeftMask);
    std::exception_ptr failed;
    const bool outer = inside_work_piece;
    inside_work_piece = true;
    try {
      call_(task_, k, member);
    } catch (const std::exception&) {
      // The error stop and out of memory belong to the thread that asked for the loop.
      failed = std::current_exception();
    }
    inside_work_piece = outer;
    int4 ended = 1;
    if (failed) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_ || k < failed_piece_) {
          failure_ = failed;
          failed_piece_ = k;
        }
      }
      // The pieces not handed out are skipped: nobody takes them, and they count as ended. The
      // loop is still this one (this piece has not ended), so only its own count is cleared.
      std::uint64_t x = claim_.load(std::memory_order_relaxed);
      while ((x & kLeftMask) != 0 &&
             !claim_.compare_exchange_weak(x, x & ~kLeftMask, std::memory_order_relaxed))
        continue;
      ended += static_cast<int4>(x & kLeftMask);
    }
    // Release: the piece's results (and a failure) are seen by the caller, which reads 0 with
    // acquire. Sequentially consistent with the caller's store of caller_asleep_ and its look
    // at unfinished_ before it sleeps: either the caller sees 0 or this thread sees it asleep.
    if (unfinished_.fetch_sub(ended) == ended && caller_asleep_.load()) {
      { const std::lock_guard<std::mutex> lock(mutex_); }
      done_.notify_one();
    }
  }
}

void WorkPool::work(int4 member) {
  // The worker's own engine state, so that pieces that evaluate loci never share one.
  const auto engine = std::make_unique<EngineThreadState>();
  engine->bind();
  thread_likelihood_counters = &counts_[static_cast<std::size_t>(member)].c;
  // No loop seen yet: a worker that starts only after the caller has begun the team's first loop
  // still takes part in it.
  std::uint64_t seen = ~std::uint64_t{0};
  for (;;) {
    const auto fresh = [&] {
      return (claim_.load(std::memory_order_relaxed) >> 32) != seen ||
             quit_.load(std::memory_order_relaxed);
    };
    const bool watch = watch_next_.load(std::memory_order_relaxed);
    if (!watch_for(watch ? kMemberWatch : std::chrono::microseconds{0}, fresh)) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Sequentially consistent, against the caller's store of a new loop and its look at
      // sleepers_: either this thread sees the loop below, or the caller sees it sleeping and
      // wakes it after taking the mutex, which this thread holds until it waits.
      sleepers_.fetch_add(1);
      while ((claim_.load() >> 32) == seen && !quit_.load()) start_.wait(lock);
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (quit_.load()) return;
    seen = claim_.load(std::memory_order_relaxed) >> 32;
    take_pieces(member);
  }
}

// Waits until every piece of the loop has ended: a while watching, then asleep.
void WorkPool::wait_for_pieces() {
  const auto ended = [&] { return unfinished_.load(std::memory_order_acquire) == 0; };
  if (watch_for(kCallerWatch, ended)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  caller_asleep_.store(true);
  while (unfinished_.load() != 0) done_.wait(lock);
  caller_asleep_.store(false, std::memory_order_relaxed);
}

void WorkPool::run_erased(int4 count, void* task, Call call, bool soon) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    // Alone: the pieces in order on this thread, a failure raised as it comes (once this thread
    // is out of the piece, as from the team).
    std::exception_ptr failed;
    {
      struct InPiece {
        bool outer = inside_work_piece;
        InPiece() { inside_work_piece = true; }
        ~InPiece() { inside_work_piece = outer; }
      } in_piece;
      try {
        for (int4 k = 0; k < count; ++k) call(task, k, 0);
      } catch (const std::exception&) {
        failed = std::current_exception();
      }
    }
    if (failed) rethrow_taken_failure(failed);
    return;
  }
  // The previous loop has ended (its last piece's release read with acquire), so no member reads
  // these now.
  task_ = task;
  call_ = call;
  count_ = count;
  failure_ = nullptr;
  watch_next_.store(soon, std::memory_order_relaxed);
  unfinished_.store(count, std::memory_order_relaxed);
  const std::uint64_t number = (claim_.load(std::memory_order_relaxed) >> 32) + 1;
  // Release publishes the loop; sequentially consistent against a member's count in sleepers_
  // and its look at claim_ before it sleeps.
  claim_.store((number << 32) | static_cast<std::uint32_t>(count));
  if (sleepers_.load() > 0) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    start_.notify_all();
  }
  take_pieces(0);
  wait_for_pieces();
  // The workers' counts were raised before their pieces ended (read above with acquire); they
  // raise them again only in a loop published after this.
  LikelihoodCounters& own = *thread_likelihood_counters;
  for (std::size_t m = 1; m < counts_.size(); ++m) {
    LikelihoodCounters& c = counts_[m].c;
    if (!c.any()) continue;
    own.add(c);
    c = LikelihoodCounters{};
  }
  const std::exception_ptr failed = failure_;
  failure_ = nullptr;
  if (failed) rethrow_taken_failure(failed);
}

WorkPool& work_pool() {
  // Made at the first split loop and ended with the program: its workers hold no state of an
  // analysis between loops, so nothing of it needs resetting.
  static WorkPool pool;
  pool.resize(variables.numworkthreads);
  return pool;
}

}  // namespace kinrad
