// The README's commands for the converter run as written on the shipped examples: every command
// of its "Your data" section that calls ../../release/KinradConvert is run, with the built
// program in its place, in a copy of examples/convert/ (where scripts/run_example.sh leaves one),
// and must end with status 0 and, unless it only checks, the project file it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kinrad::convert_tests {
namespace {

using testing_support::read_text;
using testing_support::TempWorkDir;

std::vector<std::string> readme_commands() {
  std::ifstream in(std::string(KINRAD_SOURCE_DIR) + "/README.md");
  std::vector<std::string> commands;
  std::string line;
  bool section = false;
  const std::string program = "    ../../release/KinradConvert ";
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) section = line == "## Your data";
    if (section && line.rfind(program, 0) == 0) commands.push_back(line.substr(program.size()));
  }
  return commands;
}

TEST(ConvertReadme, CommandsRunOnTheExamples) {
  const auto commands = readme_commands();
  // One command per format (two tables, PLINK text and binary, VCF) and the check.
  ASSERT_GE(commands.size(), 6u);
  for (const auto& c : commands) {
    SCOPED_TRACE(c);
    TempWorkDir dir("convert_readme");
    std::filesystem::copy(std::string(KINRAD_SOURCE_DIR) + "/examples/convert", dir.path());
    const std::string cmd = "'" + std::string(KINRAD_CONVERT_EXE) + "' " + c + " > screen.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_text("screen.txt");
    const auto o = c.find("-o ");
    if (o != std::string::npos) {
      const std::string out = c.substr(o + 3, c.find(' ', o + 3) - o - 3);
      EXPECT_TRUE(std::filesystem::exists(out)) << out;
    }
  }
}

}  // namespace
}  // namespace kinrad::convert_tests
