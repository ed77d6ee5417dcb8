// The team that runs jobs ahead of the thread that hands them in. Workers start with every
// signal blocked, so that a stop signal always reaches the main thread, which polls it; each
// works in an engine state of its own.
#include "core/jobs_ahead.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cassert>
#include <memory>

#include "core/error_stop.hpp"
#include "core/modules/engine_thread_state.hpp"
#include "core/work_threads.hpp"

namespace kinrad {

JobsAhead::~JobsAhead() {
  stop();
}

void JobsAhead::start(int4 workers, int4 slots, void* context, Call call) {
  workers = std::max<int4>(workers, 0);
  slots = std::max<int4>(slots, 1);
  if (workers == this->workers() && slots == this->slots() && context == context_ && call == call_)
    return;
  stop();
  context_ = context;
  call_ = call;
  const auto n = static_cast<std::size_t>(slots);
  state_.assign(n, State::free);
  counts_.assign(n, LikelihoodCounters{});
  failure_.assign(n, nullptr);
  head_ = next_ = tail_ = 0;
  threads_.reserve(static_cast<std::size_t>(workers));
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  for (int4 m = 1; m <= workers; ++m) threads_.emplace_back([this] { work(); });
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

void JobsAhead::stop() {
  // The engine state jobs run in on the caller keeps what one analysis grew and cached (the
  // dominant loci's family cache among them); the next analysis starts from a fresh one, as the
  // workers' do.
  caller_engine_.reset();
  if (state_.empty()) return;
  drop_all();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  quit_ = false;
}

void JobsAhead::run_job(int4 slot, bool on_caller) {
  const auto s = static_cast<std::size_t>(slot);
  struct Aim {
    LikelihoodCounters* counters = thread_likelihood_counters;
    Likelihoodvar* lv = thread_likelihoodvar;
    Familyloglvar* fl = thread_familyloglvar;
    Absorbvar* ab = thread_absorbvar;
    LikelihoodWork* lw = thread_likelihood_work;
    bool piece = inside_work_piece;
    bool job = inside_job_ahead;
    ~Aim() {
      thread_likelihood_counters = counters;
      thread_likelihoodvar = lv;
      thread_familyloglvar = fl;
      thread_absorbvar = ab;
      thread_likelihood_work = lw;
      inside_work_piece = piece;
      inside_job_ahead = job;
    }
  } aim;
  if (on_caller) {
    if (!caller_engine_) caller_engine_ = std::make_unique<EngineThreadState>();
    caller_engine_->bind();
  }
  thread_likelihood_counters = &counts_[s];
  // A job runs its engine calls on this thread alone: the team's threads are the parallelism.
  inside_work_piece = true;
  inside_job_ahead = true;
  try {
    call_(context_, slot);
  } catch (const std::exception&) {
    // The error stop and out of memory belong to the thread that takes the job back.
    failure_[s] = std::current_exception();
  }
}

void JobsAhead::run_next(std::unique_lock<std::mutex>& lock, bool on_caller) {
  const auto s = static_cast<std::size_t>(next_++ % state_.size());
  state_[s] = State::running;
  ++running_;
  lock.unlock();
  run_job(static_cast<int4>(s), on_caller);
  lock.lock();
  state_[s] = State::ended;
  --running_;
  ended_.notify_all();
}

void JobsAhead::work() {
  const auto engine = std::make_unique<EngineThreadState>();
  engine->bind();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!quit_ && next_ == tail_) work_.wait(lock);
    if (quit_) return;
    run_next(lock, false);
  }
}

void JobsAhead::hand_in() {
  assert(!state_.empty() && !full());
  const auto s = static_cast<std::size_t>(next_slot());
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_[s] = State::queued;
    counts_[s] = LikelihoodCounters{};
    failure_[s] = nullptr;
    ++tail_;
  }
  if (!threads_.empty()) work_.notify_one();
}

bool JobsAhead::oldest_ended() {
  if (held() == 0) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_[static_cast<std::size_t>(oldest_slot())] == State::ended;
}

void JobsAhead::take_back() {
  assert(held() > 0);
  const auto s = static_cast<std::size_t>(oldest_slot());
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_ == head_) {
    // Not begun: running it here costs what waiting for a worker would, without the wake.
    run_next(lock, true);
  }
  while (state_[s] != State::ended) ended_.wait(lock);
  ++head_;
  state_[s] = State::free;
  const std::exception_ptr failed = failure_[s];
  failure_[s] = nullptr;
  const LikelihoodCounters counts = counts_[s];
  lock.unlock();
  thread_likelihood_counters->add(counts);
  if (failed) rethrow_taken_failure(failed);
}

void JobsAhead::finish_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ < tail_) run_next(lock, true);
  while (running_ > 0) ended_.wait(lock);
}

void JobsAhead::drop_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  next_ = tail_;  // the jobs not begun are never run
  while (running_ > 0) ended_.wait(lock);
  for (uint64_t j = head_; j < tail_; ++j) {
    const auto s = static_cast<std::size_t>(j % state_.size());
    state_[s] = State::free;
    failure_[s] = nullptr;
  }
  head_ = tail_;
}

}  // namespace kinrad
