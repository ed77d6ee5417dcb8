// The outcome of one run as the runner records and reports it, and the first line of an error
// message file. Expected lines are written by hand from the outcome rules: a finished run, a
// failure with its first message line (the input's warnings and blank lines passed over) or its
// exit status or signal, a stop by the signal that ended the run, a project never started.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_runner.hpp"
#include "batch_test_support.hpp"

namespace kinrad::batch {
namespace {

namespace fs = std::filesystem;
using batch_test::read_text;
using batch_test::WorkDir;
using batch_test::write_text;

TEST(RunOutcome, FirstMessageLinePassesOverBlanksAndWarnings) {
  WorkDir dir("outcome_first_line");
  struct Row {
    const char* what;
    std::string text;
    std::string first;
  };
  const std::vector<Row> rows = {
      {"a one-line message", "Program stopped by signal SIGINT (interrupt)\nProgram stopped\n",
       "Program stopped by signal SIGINT (interrupt)"},
      {"a data error after a warning and a blank line",
       "Warning: offspring A & known father B have mismatched genotypes\n\n  Offspring X has "
       "no genotype data and should be removed!  \n\nErrors in DATA.\n",
       "Offspring X has no genotype data and should be removed!"},
      {"line ends of CR LF", "\r\nFirst\r\nSecond\r\n", "First"},
      {"only warnings", "Warning: one\nWarning: two\n", ""},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_text("message.txt", row.text);
    EXPECT_EQ(first_message_line("message.txt"), row.first);
  }
  EXPECT_EQ(first_message_line("no_such_file"), "");
}

TEST(RunOutcome, EachEndOfARunGivesItsLine) {
  WorkDir dir("outcome_lines");
  variables = Variables{};
  variables.numfile = 5;
  variables.inputfile.allocate(5);
  batch_outcomes = BatchOutcomes{};
  batch_outcomes.outcome.allocate(5);
  batch_outcomes.detail.allocate(5);
  const char* names[] = {"done.dat", "bad.dat", "killed.dat", "status.dat", "later.dat"};
  for (int4 i = 1; i <= 5; ++i) variables.inputfile(i) = names[i - 1];
  write_text("done.dat.ErrorMessage", "an earlier failure\n");
  write_text("Kinrad2.ErrorMessage", "Warning: w\nCandidate ID, X, not found!\nProgram ...\n");

  ChildEnd finished{true, true, 0, 0};
  record_outcome(1, finished, false);
  ChildEnd failed{true, true, 1, 0};
  record_outcome(2, failed, true);
  ChildEnd killed{true, false, 0, SIGKILL};
  record_outcome(3, killed, false);
  ChildEnd status{true, true, 3, 0};
  record_outcome(4, status, false);

  EXPECT_EQ(outcome_line(1), "Project done.dat: finished");
  EXPECT_FALSE(fs::exists("done.dat.ErrorMessage"));
  EXPECT_EQ(outcome_line(2),
            "Project bad.dat: failed: Candidate ID, X, not found! (message in "
            "bad.dat.ErrorMessage)");
  EXPECT_EQ(read_text("bad.dat.ErrorMessage"), read_text("Kinrad2.ErrorMessage"));
  EXPECT_EQ(outcome_line(3), "Project killed.dat: failed: ended by signal SIGKILL");
  EXPECT_EQ(outcome_line(4), "Project status.dat: failed: exit status 3");
  EXPECT_EQ(outcome_line(5), "Project later.dat: not run");

  // After a stop signal a run ended by a signal was stopped; one that exited was not.
  batch_stop.signo = SIGTERM;
  ChildEnd stopped{true, false, 0, SIGTERM};
  record_outcome(3, stopped, true);
  record_outcome(4, status, false);
  batch_stop = BatchStop{};
  EXPECT_EQ(outcome_line(3), "Project killed.dat: stopped by signal SIGTERM");
  EXPECT_FALSE(fs::exists("killed.dat.ErrorMessage"));
  EXPECT_EQ(outcome_line(4), "Project status.dat: failed: exit status 3");
  variables = Variables{};
  batch_outcomes = BatchOutcomes{};
}

}  // namespace
}  // namespace kinrad::batch
