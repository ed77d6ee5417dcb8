// Jobs run ahead: each job handed in runs exactly once, on a worker or on the caller, and is
// taken back in the order handed in with its counts and its failure; dropped jobs not begun
// never run; the caller goes on while the team runs its jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/jobs_ahead.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihoodvar.hpp"

namespace kinrad {
namespace {

// What the caller puts in a slot before a job and reads after it.
struct Ring {
  std::vector<int4> job;     // the number of the job in the slot
  std::vector<int8> result;  // what the job computed
  std::atomic<int4> runs{0};
  std::atomic<bool> release{true};  // jobs wait until this is set
  std::atomic<int4> waiting{0};
  int4 fail_job = -1;  // the job that raises a failure

  static void call(void* context, int4 slot) {
    auto& r = *static_cast<Ring*>(context);
    const auto s = static_cast<std::size_t>(slot);
    r.runs.fetch_add(1);
    r.waiting.fetch_add(1);
    while (!r.release.load()) std::this_thread::yield();
    r.waiting.fetch_sub(1);
    ++thread_likelihood_counters->familylikelihood_calls;
    if (r.job[s] == r.fail_job) throw std::runtime_error("job failed");
    r.result[s] = expected(r.job[s]);
  }
  // Some work whose result tells the job apart (an unsigned congruential walk).
  static int8 expected(int4 job) {
    uint64_t x = static_cast<uint64_t>(job);
    for (int4 k = 0; k < 1000 + job % 7 * 300; ++k) x = x * 6364136223846793005ULL + 1;
    return static_cast<int8>(x >> 1);
  }
};

TEST(JobsAhead, EveryJobRunsOnceAndComesBackInOrderForAnyTeam) {
  for (const int4 workers : {0, 1, 3, 8})
    for (const int4 slots : {1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << slots << " slots");
      Ring ring;
      ring.job.assign(static_cast<std::size_t>(slots), -1);
      ring.result.assign(static_cast<std::size_t>(slots), 0);
      JobsAhead jobs;
      jobs.start(workers, slots, &ring, &Ring::call);
      LikelihoodCounters own;
      LikelihoodCounters* const kept = thread_likelihood_counters;
      thread_likelihood_counters = &own;
      int4 back = 0;
      const auto take = [&] {
        const auto s = static_cast<std::size_t>(jobs.oldest_slot());
        jobs.take_back();
        EXPECT_EQ(ring.job[s], back);
        EXPECT_EQ(ring.result[s], Ring::expected(back));
        ++back;
      };
      for (int4 j = 0; j < 500; ++j) {
        if (jobs.full()) take();
        ring.job[static_cast<std::size_t>(jobs.next_slot())] = j;
        jobs.hand_in();
      }
      while (jobs.held() > 0) take();
      thread_likelihood_counters = kept;
      EXPECT_EQ(back, 500);
      EXPECT_EQ(ring.runs.load(), 500);
      EXPECT_EQ(own.familylikelihood_calls, 500);
    }
}

TEST(JobsAhead, TheTeamRunsJobsWhileTheCallerGoesOn) {
  Ring ring;
  ring.job.assign(3, 0);
  ring.result.assign(3, 0);
  ring.release = false;
  JobsAhead jobs;
  jobs.start(2, 3, &ring, &Ring::call);
  ring.job[static_cast<std::size_t>(jobs.next_slot())] = 0;
  jobs.hand_in();
  ring.job[static_cast<std::size_t>(jobs.next_slot())] = 1;
  jobs.hand_in();
  // Both jobs are begun by the workers while this thread has not taken either back.
  for (int spin = 0; spin < 5000 && ring.waiting.load() < 2; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ring.waiting.load(), 2);
  ring.release = true;
  jobs.take_back();
  jobs.take_back();
  EXPECT_EQ(ring.runs.load(), 2);
}

TEST(JobsAhead, DroppedJobsNotBegunNeverRunAndTheRingIsReusable) {
  for (const int4 workers : {0, 1, 3}) {
    SCOPED_TRACE(workers);
    Ring ring;
    ring.job.assign(6, 0);
    ring.result.assign(6, 0);
    ring.release = false;
    JobsAhead jobs;
    jobs.start(workers, 6, &ring, &Ring::call);
    for (int4 j = 0; j < 6; ++j) {
      ring.job[static_cast<std::size_t>(jobs.next_slot())] = j;
      jobs.hand_in();
    }
    // The workers hold one job each; the others have not begun.
    for (int spin = 0; spin < 5000 && ring.waiting.load() < workers; ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ring.waiting.load(), workers);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ring.release = true;
    });
    jobs.drop_all();
    release.join();
    EXPECT_EQ(jobs.held(), 0);
    EXPECT_EQ(ring.runs.load(), workers);
    // Jobs handed in after the drop run and come back in order.
    for (int4 j = 10; j < 13; ++j) {
      ring.job[static_cast<std::size_t>(jobs.next_slot())] = j;
      jobs.hand_in();
    }
    for (int4 j = 10; j < 13; ++j) {
      const auto s = static_cast<std::size_t>(jobs.oldest_slot());
      jobs.take_back();
      EXPECT_EQ(ring.job[s], j);
      EXPECT_EQ(ring.result[s], Ring::expected(j));
    }
    EXPECT_EQ(ring.runs.load(), workers + 3);
  }
}

TEST(JobsAhead, AFailureIsRaisedWhenItsJobIsTakenBackAndDroppedWithIt) {
  for (const int4 workers : {0, 2}) {
    SCOPED_TRACE(workers);
    Ring ring;
    ring.job.assign(4, 0);
    ring.result.assign(4, 0);
    ring.fail_job = 2;
    JobsAhead jobs;
    jobs.start(workers, 4, &ring, &Ring::call);
    for (int4 j = 0; j < 4; ++j) {
      ring.job[static_cast<std::size_t>(jobs.next_slot())] = j;
      jobs.hand_in();
    }
    jobs.take_back();
    jobs.take_back();
    EXPECT_THROW(jobs.take_back(), std::runtime_error);
    jobs.take_back();
    EXPECT_EQ(jobs.held(), 0);
    // A failing job dropped before it is taken back raises nothing.
    for (int4 j = 0; j < 4; ++j) {
      ring.job[static_cast<std::size_t>(jobs.next_slot())] = j;
      jobs.hand_in();
    }
    jobs.take_back();
    EXPECT_NO_THROW(jobs.drop_all());
    EXPECT_EQ(jobs.held(), 0);
  }
}

// A job run on the caller works in an engine state of the team's own; once the team is stopped
// (the analysis ends) and started again, the next job must not find what earlier jobs left
// there (a second analysis in the same process read the first one's dominant-locus cache).
TEST(JobsAhead, AJobOnTheCallerAfterARestartFindsAFreshEngineState) {
  struct Seen {
    Likelihoodvar* mine = nullptr;
    bool found_cache = false;
    static void call(void* context, int4) {
      auto& s = *static_cast<Seen*>(context);
      Likelihoodvar& lv = *thread_likelihoodvar;
      s.found_cache = lv.domfsibsave.allocated();
      s.mine = &lv;
      if (!lv.domfsibsave.allocated()) lv.domfsibsave.allocate(Dim(5));
    }
  };
  Likelihoodvar* const analysis = thread_likelihoodvar;
  Seen seen;
  JobsAhead jobs;
  for (int4 round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    jobs.start(0, 2, &seen, &Seen::call);
    for (int4 k = 1; k <= 2; ++k) {
      jobs.hand_in();
      jobs.take_back();
      EXPECT_NE(seen.mine, analysis);
      // Within one start the caller's job state lives on: the second job finds the first's.
      EXPECT_EQ(seen.found_cache, k == 2);
    }
    jobs.stop();
  }
  EXPECT_EQ(thread_likelihoodvar, analysis);
}

}  // namespace
}  // namespace kinrad
