// Error stops raised on the engine's threads: a piece of a pool's loop or a scoring job that
// fails leaves the shared error lines (variables.errmsg) alone while the loop runs; the thread
// that takes the failure back writes the failing routine's lines there, so the error file holds
// exactly that routine's message. The expected files are written out by hand from the error
// stop's rules (the message lines, then "Program stopped in subroutine <name>, dataset = <stem>.").
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_inputs.hpp"
#include "core/error_stop.hpp"
#include "core/jobs_ahead.hpp"
#include "core/modules.hpp"
#include "core/modules/variables.hpp"
#include "core/work_threads.hpp"
#include "support/expect_stop.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

// A failing routine of those that also run on the engine's threads, and what its stop shows.
struct Failing {
  const char* what;
  std::function<void()> call;
  const char* routine;
  std::string file;  // "Kinrad2.ErrorMessage" for the stem "s"
};

// The model inputs written past their setter: the recheck of the engine's inputs stops.
void model_changed_stop() {
  set_inbreeding(0.0);
  variables.inbreeding = 0.25;
  check_engine_inputs("FamilyLikelihood");
}

const std::vector<Failing>& failing_routines() {
  static const std::vector<Failing> rows = {
      {"model inputs changed", model_changed_stop, "FamilyLikelihood",
       "The likelihood model changed without a new model version\n"
       "Program stopped in subroutine FamilyLikelihood, dataset = s.\n"},
      {"sort stack too small", [] { stackerror("IndexCh"); }, "StackError",
       "Program stops due to NSTACK too small in subroutine IndexCh\n"
       "Program stopped in subroutine StackError, dataset = s.\n"},
      {"data error", [] { stopondataerror("bad item"); }, "StopOnDataError",
       "bad item\n\n"
       "Errors in DATA. Insufficient data or incorrect format.\n"
       "Please check DATA and format and then re-run the program\n"
       "Program stopped in subroutine StopOnDataError, dataset = s.\n"},
  };
  return rows;
}

// Waits (at most 10 seconds) until flag is set; true when it was.
bool wait_for(const std::atomic<bool>& flag) {
  for (int spin = 0; spin < 10000 && !flag.load(); ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

class ErrorStopThreads : public testing_support::ModuleReset {
 protected:
  void SetUp() override { fresh_modules(); }
  testing_support::TempWorkDir dir{"error_stop_threads"};

  // Every module reset, the output stem "s".
  static void fresh_modules() {
    reset_all_modules();
    variables.fname = std::string("s");
  }

  // Runs the failing call, which must stop in routine, reports the stop as the main program
  // does (without the pause) and returns the error file.
  template <class F>
  static std::string reported(F&& failing, const char* routine) {
    testing::internal::CaptureStdout();
    testing_support::expect_stop(failing, routine, {.report = true});
    testing::internal::GetCapturedStdout();
    return testing_support::read_text("Kinrad2.ErrorMessage");
  }

  static std::array<std::string, 5> error_lines() {
    std::array<std::string, 5> lines;
    for (index_t k = 1; k <= 5; ++k) lines[k - 1] = variables.errmsg(k).trimmed();
    return lines;
  }
};

// Piece 1 fails while piece 0, on another member, looks at the shared lines: they are still
// blank, and the caller's report, once the stop is raised again, is the failing routine's.
TEST_F(ErrorStopThreads, APieceThatFailsLeavesTheSharedLinesToTheCaller) {
  WorkPool pool;
  pool.resize(3);
  for (const Failing& f : failing_routines()) {
    SCOPED_TRACE(f.what);
    fresh_modules();
    std::atomic<bool> failed{false};
    std::array<std::string, 5> seen;
    const std::string file = reported(
        [&] {
          pool.run(2, [&](int4 k, int4) {
            if (k == 0) {
              EXPECT_TRUE(wait_for(failed)) << "piece 1 did not fail while piece 0 ran";
              seen = error_lines();
              return;
            }
            try {
              f.call();
            } catch (const ProgramStop&) {
              failed = true;
              throw;
            }
          });
        },
        f.routine);
    EXPECT_EQ(seen, (std::array<std::string, 5>{}));
    EXPECT_EQ(file, f.file);
  }
}

// One thread alone (THR:1): the piece fails as it comes, and the report is the same.
TEST_F(ErrorStopThreads, APieceOnALoneCallerReportsTheSameMessage) {
  WorkPool pool;
  pool.resize(1);
  for (const Failing& f : failing_routines()) {
    SCOPED_TRACE(f.what);
    fresh_modules();
    EXPECT_EQ(reported(
                  [&] {
                    pool.run(3, [&](int4 k, int4) {
                      if (k == 1) f.call();
                    });
                  },
                  f.routine),
              f.file);
  }
}

// Two pieces fail at once, the later one last: the report is the message of the stop raised
// (the lower piece's), with none of the other's lines.
TEST_F(ErrorStopThreads, OfTwoFailingPiecesTheReportHoldsOnlyTheRaisedOnesLines) {
  WorkPool pool;
  pool.resize(2);
  std::atomic<bool> began{false}, failed{false};
  const std::string file = reported(
      [&] {
        pool.run(2, [&](int4 k, int4) {
          if (k == 0) {
            EXPECT_TRUE(wait_for(began));
            try {
              model_changed_stop();
            } catch (const ProgramStop&) {
              failed = true;
              throw;
            }
          }
          began = true;
          EXPECT_TRUE(wait_for(failed));
          stopondataerror("bad item");
        });
      },
      "FamilyLikelihood");
  EXPECT_EQ(file,
            "The likelihood model changed without a new model version\n"
            "Program stopped in subroutine FamilyLikelihood, dataset = s.\n");
}

// What a scoring job's failure looks like to the thread that takes it back: the job has ended
// and the shared lines are still blank; the stop raised again reports the job's routine.
TEST_F(ErrorStopThreads, AFailingJobAheadLeavesTheSharedLinesToTheTaker) {
  struct Context {
    const Failing* f = nullptr;
    static void call(void* c, int4) { static_cast<Context*>(c)->f->call(); }
  };
  for (const Failing& f : failing_routines()) {
    SCOPED_TRACE(f.what);
    fresh_modules();
    Context context{&f};
    JobsAhead jobs;
    jobs.start(1, 1, &context, &Context::call);
    jobs.hand_in();
    for (int spin = 0; spin < 10000 && !jobs.oldest_ended(); ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(jobs.oldest_ended());
    EXPECT_EQ(error_lines(), (std::array<std::string, 5>{}));
    EXPECT_EQ(reported([&] { jobs.take_back(); }, f.routine), f.file);
    jobs.stop();
  }
}

}  // namespace
}  // namespace kinrad
