// The whole run sequence in-process on a small project whose allele frequencies are updated in
// rounds (pairwise-score method with updating on). Whatever round the allele-frequency
// checkpoint stores, the sequence runs on to the closing line: a stored round above 5 without
// the mark of an ended round loop resumes in the last round (it never stops without a word),
// and a checkpoint that records no options is deleted with a warning, the search starting
// afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "configuration/configuration.hpp"
#include "core/command_line.hpp"
#include "core/error_stop.hpp"
#include "core/modules.hpp"
#include "core/modules/variables.hpp"
#include "program/main_program.hpp"
#include "support/run_stage.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using testing_support::read_text;
using testing_support::TempWorkDir;
using testing_support::write_text;

std::string roundsproject() {
  std::string text = read_text(std::string(KINRAD_TESTS_DIR) +
                               "/e2e/cases/small_project_runs_to_the_end/input/kinrad2.dat");
  auto set = [&](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  set("0                 ! update allele frequencies", "1 ! update allele frequencies");
  set("1                 ! method", "0 ! method");
  return text;
}

// Runs the sequence; returns the exit status and the screen text.
int runprogram(std::string& screen) {
  reset_all_modules();
  set_command_line({"VER:0"});
  const testing_support::StageOutcome o = testing_support::run_stage([] { run_sequence(); });
  screen = o.screen;
  return o.status;
}

TEST(MainSequence, AStoredRoundNeverStopsTheSequenceWithoutAWord) {
  struct Row {
    const char* round;
    bool options;  // the checkpoint ends with the options record of the search
  };
  // One row of each kind would take the sanitized pass past its 30 s (each is two whole
  // analyses): the round above 5 that was the silent stop. The record-less checkpoint of an
  // earlier version is the same start afresh as a changed option (tested end to end).
  const Row rows[] = {{"9", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.round) + (r.options ? " with options" : " without options"));
    TempWorkDir dir{"main_sequence"};
    write_text("kinrad2.dat", roundsproject());
    std::string screen;
    // The first analysis writes the data copy, so that the checkpoint of the second one is
    // kept as belonging to the same data.
    ASSERT_EQ(runprogram(screen), 0);
    ASSERT_EQ(variables.updateallelefre, 2);
    // The options record the first analysis wrote (module state after a whole analysis no
    // longer holds every option as the search ran under it).
    const std::string record = stored_options_record("myout.MidResult4");
    ASSERT_FALSE(record.empty());
    write_text("myout.MidResult4", std::string("0.5 0.5\n0.5 0.5\n0.5 0.5\n") + r.round + "\n" +
                                       (r.options ? record + "\n" : std::string()));
    EXPECT_EQ(runprogram(screen), 0);
    EXPECT_NE(screen.find("Output to file : myout"), std::string::npos) << screen;
    EXPECT_EQ(std::filesystem::exists("Kinrad2.ErrorMessage"), !r.options)
        << read_text("Kinrad2.ErrorMessage");
    if (!r.options) {
      EXPECT_NE(read_text("Kinrad2.ErrorMessage").find("do not record the options"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kinrad
