#pragma once
// Jobs the calling thread hands in one after another and takes back in the same order, run
// meanwhile by a team of threads so that the caller can go on with its own work. The caller owns
// what each job reads and writes (one set per slot of the ring, filled before the job is handed
// in, read after it is taken back); a job reads nothing the caller changes while it is held.
// Taking a job back waits for it when it has not ended; one not yet begun the caller then runs
// itself rather than sleeping. Dropping every job held skips those not begun and waits for the
// others. Jobs are coarse (hundreds of microseconds), so the hand-out takes a lock. The workers
// are started once and kept; handing in a job allocates nothing.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kinds.hpp"
#include "core/modules/engine_thread_state.hpp"
#include "core/modules/likelihood_counters.hpp"

namespace kinrad {

// True on a thread while it runs a job of a team (a worker, or the caller running one itself):
// other jobs may be running at the same time, so such a job must not grow state they share.
constinit inline thread_local bool inside_job_ahead = false;

// Raised by a job that would have to grow state the team's threads share: the job is abandoned
// and the thread that handed it in does its work itself.
struct SharedGrowthNeeded : std::exception {
  const char* what() const noexcept override { return "shared engine table must grow"; }
};

class JobsAhead {
 public:
  using Call = void (*)(void* context, int4 slot);

  JobsAhead() = default;
  JobsAhead(const JobsAhead&) = delete;
  JobsAhead& operator=(const JobsAhead&) = delete;
  ~JobsAhead();

  // A ring of `slots` jobs (>= 1) run by `workers` threads (>= 0; with none, every job runs on
  // the caller when it is taken back), each calling call(context, slot). Drops the jobs held and
  // restarts the team only when a count or the call differs.
  void start(int4 workers, int4 slots, void* context, Call call);
  // Ends the team (the jobs held are dropped first).
  void stop();

  int4 workers() const { return static_cast<int4>(threads_.size()); }
  int4 slots() const { return static_cast<int4>(state_.size()); }
  // Jobs handed in and not yet taken back or dropped.
  int4 held() const { return static_cast<int4>(tail_ - head_); }
  bool full() const { return held() == slots(); }
  // The slot the next job handed in takes (valid while not full()).
  int4 next_slot() const { return static_cast<int4>(tail_ % state_.size()); }
  // The slot of the oldest job held (valid while held() > 0).
  int4 oldest_slot() const { return static_cast<int4>(head_ % state_.size()); }

  // Whether the oldest job held has ended (taking it back would not wait).
  bool oldest_ended();
  // Hands in the job of next_slot(), whose data the caller has filled.
  void hand_in();
  // Takes back the oldest job held, once it has ended: its event counts are added to the calling
  // thread's and a failure it raised is raised again here.
  void take_back();
  // Drops every job held: those not begun never run, those running are waited for; their counts
  // and failures are discarded.
  void drop_all();
  // Ends every job held without taking any back: the caller runs those not begun itself, in
  // order, and waits for the others. Before the caller grows state the jobs read.
  void finish_all();

 private:
  enum class State : int1 { free, queued, running, ended };
  void work();
  void run_job(int4 slot, bool on_caller);
  // Begins the oldest job not begun (the lock held on entry and on return) and runs it here.
  void run_next(std::unique_lock<std::mutex>& lock, bool on_caller);

  void* context_ = nullptr;
  Call call_ = nullptr;
  // Jobs are numbered from 0 in the order handed in; job j lives in slot j % slots. [head_,
  // tail_) are held; next_ is the oldest job not yet begun. All three under mutex_.
  uint64_t head_ = 0;
  uint64_t next_ = 0;
  uint64_t tail_ = 0;
  bool quit_ = false;
  int4 running_ = 0;  // jobs being run by a worker or the caller
  std::vector<State> state_;
  std::vector<LikelihoodCounters> counts_;
  std::vector<std::exception_ptr> failure_;
  std::mutex mutex_;
  std::condition_variable work_;   // workers wait for a job
  std::condition_variable ended_;  // the caller waits for the oldest job or for the running ones
  std::vector<std::thread> threads_;
  // The engine state the caller runs jobs in, so that a job run in the middle of the caller's
  // own engine call leaves that call's state alone.
  std::unique_ptr<EngineThreadState> caller_engine_;
};

}  // namespace kinrad
