// The pool of threads: every piece of a loop runs exactly once, on a member of the team, and
// the caller sees the loop finished; a failing piece is raised on the calling thread, also
// after many loops; the team keeps its size until it is changed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error_stop.hpp"
#include "core/modules/absorbvar.hpp"
#include "core/modules/familyloglvar.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_work.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "core/work_threads.hpp"

namespace kinrad {
namespace {

// Runs `pieces` pieces that each wait (up to a second) for a second piece to begin, and says
// whether the piece begun first saw one: a team that ran its pieces one at a time never does.
bool first_piece_meets_a_second(WorkPool& pool, int4 pieces) {
  std::atomic<int> started{0};
  std::atomic<bool> first_met{false};
  pool.run(pieces, [&](int4, int4) {
    const bool first = started.fetch_add(1) == 0;
    for (int spin = 0; spin < 1000 && started.load() < 2; ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (first && started.load() >= 2) first_met = true;
  });
  return first_met.load();
}

TEST(WorkPool, EveryPieceRunsOnceOnAMemberForAnyTeamSize) {
  for (const int4 n : {1, 2, 3, 8}) {
    SCOPED_TRACE(n);
    WorkPool pool;
    pool.resize(n);
    EXPECT_EQ(pool.size(), n);
    for (const int4 count : {0, 1, 5, 1000}) {
      SCOPED_TRACE(count);
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
      std::vector<std::atomic<int>> bad(1);
      pool.run(count, [&](int4 k, int4 member) {
        seen[static_cast<std::size_t>(k)].fetch_add(1);
        if (member < 0 || member >= n) bad[0].fetch_add(1);
      });
      for (int4 k = 0; k < count; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)].load(), 1) << k;
      EXPECT_EQ(bad[0].load(), 0);
    }
  }
}

TEST(WorkPool, OneMemberRunsThePiecesInOrderOnTheCallingThread) {
  WorkPool pool;
  std::vector<int4> order;
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  pool.run(6, [&](int4 k, int4) {
    order.push_back(k);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  });
  EXPECT_EQ(order, (std::vector<int4>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(elsewhere);
}

// Each member works in its own engine state: the caller in the analysis's instances, every
// worker in instances of its own that it keeps from one loop to the next.
TEST(WorkPool, EveryMemberHasItsOwnEngineState) {
  WorkPool pool;
  pool.resize(4);
  std::mutex m;
  std::vector<std::set<const void*>> seen(4);  // by member: every instance it was given
  auto look = [&](int4, int4 member) {
    const std::lock_guard<std::mutex> lock(m);
    auto& s = seen[static_cast<std::size_t>(member)];
    s.insert(thread_likelihoodvar);
    s.insert(thread_familyloglvar);
    s.insert(thread_absorbvar);
    s.insert(thread_likelihood_work);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // lets the workers take some
  };
  for (int loop = 0; loop < 3; ++loop) pool.run(64, look);
  EXPECT_EQ(seen[0],
            (std::set<const void*>{&likelihoodvar, &familyloglvar, &absorbvar, &likelihood_work}));
  std::set<const void*> all;
  std::size_t given = 0;
  for (const auto& s : seen) {
    if (s.empty()) continue;  // a worker the machine never woke
    EXPECT_EQ(s.size(), 4u);  // the same four instances in every loop
    all.insert(s.begin(), s.end());
    given += s.size();
  }
  EXPECT_EQ(all.size(), given);  // no instance shared by two members
  EXPECT_GT(given, 4u);          // at least one worker took a piece
}

// A piece knows it runs inside a loop of a pool, on every member and also when the team is
// one; the flag is down again after the loop, on the calling thread and on the workers.
TEST(WorkPool, APieceKnowsItRunsInsideALoop) {
  for (int4 n : {1, 3}) {
    SCOPED_TRACE(n);
    WorkPool pool;
    pool.resize(n);
    EXPECT_FALSE(inside_work_piece);
    std::atomic<int> outside{0};
    pool.run(16, [&](int4, int4) {
      if (!inside_work_piece) ++outside;
    });
    EXPECT_EQ(outside.load(), 0);
    EXPECT_FALSE(inside_work_piece);
  }
}

TEST(WorkPool, SeveralMembersShareTheWork) {
  // With pieces that wait for each other, a team of 4 must run at least two at once; a
  // piece that waited in vain for a second of wall time shows a team that did not.
  WorkPool pool;
  pool.resize(4);
  EXPECT_TRUE(first_piece_meets_a_second(pool, 4));
  std::set<int4> members;
  std::mutex m;
  pool.run(64, [&](int4, int4 member) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(m);
    members.insert(member);
  });
  EXPECT_GE(members.size(), 2u);
}

TEST(WorkPool, AFailingPieceIsRaisedOnTheCaller) {
  for (const int4 n : {1, 3}) {
    SCOPED_TRACE(n);
    WorkPool pool;
    pool.resize(n);
    for (int round = 0; round < 20; ++round) {
      // Pieces 7 and 11 fail. Pieces are handed out in order and one that has begun runs to
      // its end, so piece 7 always fails, and the caller gets its stop, not 11's.
      std::string failed;
      try {
        pool.run(40, [&](int4 k, int4) {
          if (k == 7) throw ProgramStop(ProgramStop::Kind::error, 1, "Piece7");
          if (k == 11) throw std::bad_alloc();
        });
      } catch (const ProgramStop& stop) {
        failed = stop.name();
      } catch (const std::bad_alloc&) {
        failed = "Piece11";
      }
      EXPECT_EQ(failed, "Piece7");
      std::atomic<int> ran{0};
      pool.run(10, [&](int4, int4) { ran.fetch_add(1); });
      EXPECT_EQ(ran.load(), 10);
    }
  }
}

// Loops of one piece per member, one after another with nothing between them (the loci of a
// family): every piece of every loop runs once, and what a piece writes without a lock the
// caller reads as written once the loop returns.
TEST(WorkPool, ManyTinyLoopsBackToBack) {
  for (const int4 n : {2, 4, 8}) {
    SCOPED_TRACE(n);
    WorkPool pool;
    pool.resize(n);
    std::vector<int4> written(static_cast<std::size_t>(2 * n), -1);
    std::vector<std::atomic<int>> ran(static_cast<std::size_t>(2 * n));
    int bad = 0;
    for (int4 loop = 0; loop < 20000; ++loop) {
      const int4 count = 1 + loop % (2 * n);  // 1 .. 2n pieces
      pool.run(count, [&](int4 k, int4) {
        written[static_cast<std::size_t>(k)] = loop;
        ran[static_cast<std::size_t>(k)].fetch_add(1, std::memory_order_relaxed);
      });
      for (int4 k = 0; k < count; ++k)
        if (written[static_cast<std::size_t>(k)] != loop) ++bad;
    }
    EXPECT_EQ(bad, 0);
    // Piece k runs in every loop of more than k pieces: 20000 loops cycle through 1 .. 2n.
    for (int4 k = 0; k < 2 * n; ++k) {
      int expected = 0;
      for (int4 loop = 0; loop < 20000; ++loop) expected += 1 + loop % (2 * n) > k ? 1 : 0;
      EXPECT_EQ(ran[static_cast<std::size_t>(k)].load(), expected) << k;
    }
  }
}

// Members that have waited long enough to sleep still wake for the next loop: with pieces that
// wait for each other, a loop after a pause runs at least two at once. Repeated, since members
// fall asleep again after every loop.
TEST(WorkPool, MembersAsleepWakeForTheNextLoop) {
  WorkPool pool;
  pool.resize(4);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // far longer than any watch
    EXPECT_TRUE(first_piece_meets_a_second(pool, 4));
  }
}

// Workers that start only after the caller has begun the team's first loop take part in it:
// the piece begun first sees a second one begin while it waits, which a lone caller could not
// show until its wait had run out.
TEST(WorkPool, AFreshTeamsFirstLoopUsesItsWorkers) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    WorkPool pool;
    pool.resize(2);
    EXPECT_TRUE(first_piece_meets_a_second(pool, 2));
  }
}

// A failing piece does not let the loop return before the pieces already begun have ended, and
// the loops after it, at once or after the members have fallen asleep, run every piece.
TEST(WorkPool, AFailureWaitsForThePiecesBegunAndLeavesThePoolWhole) {
  WorkPool pool;
  pool.resize(3);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> second_began{false};
    std::atomic<bool> second_ended{false};
    bool raised = false;
    try {
      pool.run(50, [&](int4 k, int4) {
        if (k == 1) {
          second_began = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          second_ended = true;
        } else if (k == 0) {
          // Waits (at most a second) for another member to begin piece 1, then fails.
          for (int spin = 0; spin < 1000 && !second_began.load(); ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          throw ProgramStop(ProgramStop::Kind::error, 1, "Piece0");
        }
      });
    } catch (const ProgramStop& stop) {
      raised = stop.name() == "Piece0";
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(second_began.load(), second_ended.load());
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::atomic<int> ran{0};
    pool.run(100, [&](int4, int4) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 100);
  }
}

// A team made smaller or larger between loops runs every piece of the loops after it.
TEST(WorkPool, ATeamResizedBetweenLoopsRunsEveryPiece) {
  WorkPool pool;
  for (const int4 n : {4, 2, 5, 1, 3}) {
    SCOPED_TRACE(n);
    pool.resize(n);
    for (int loop = 0; loop < 100; ++loop) {
      std::atomic<int> ran{0};
      pool.run(7, [&](int4, int4 member) {
        if (member >= 0 && member < n) ran.fetch_add(1);
      });
      ASSERT_EQ(ran.load(), 7);
    }
  }
}

// Every piece raises two counts through its thread's counters; the expected totals are the
// pieces' own numbers (one and k + 1 per piece), summed by hand: count and count (count + 1) / 2.
// A worker raising the caller's record at once would lose adds and fail the sums, and would
// show as a race under the thread sanitizer.
TEST(WorkPool, TheWorkersEventCountsAreAddedToTheCallersAfterTheLoop) {
  for (const int4 n : {1, 2, 8}) {
    SCOPED_TRACE(n);
    WorkPool pool;
    pool.resize(n);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const int4 count = 2000;
      LikelihoodCounters mine{};
      LikelihoodCounters* const kept = thread_likelihood_counters;
      thread_likelihood_counters = &mine;
      pool.run(count, [&](int4 k, int4) {
        ++thread_likelihood_counters->familylikelihood_calls;
        thread_likelihood_counters->cluster_cache_hits += k + 1;
      });
      thread_likelihood_counters = kept;
      EXPECT_EQ(mine.familylikelihood_calls, count);
      EXPECT_EQ(mine.cluster_cache_hits, int8{count} * (count + 1) / 2);
      EXPECT_EQ(mine.fs_cache_hits, 0);
    }
  }
}

TEST(WorkPool, TheProgramsPoolTakesTheAnalysissThreadCount) {
  const int4 kept = variables.numworkthreads;
  variables.numworkthreads = 3;
  EXPECT_EQ(work_pool().size(), 3);
  variables.numworkthreads = 1;
  EXPECT_EQ(work_pool().size(), 1);
  variables.numworkthreads = kept;
}

}  // namespace
}  // namespace kinrad
