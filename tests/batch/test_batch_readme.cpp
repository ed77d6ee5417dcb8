// The batch command of the README, run as the README writes it: its first indented block under
// "## Running a batch" sets `bin` to the folder of the programs and runs `mpirun` on a list of
// two small projects. The test takes those lines from the README, sets `bin` to the folder of
// the built programs and, when it runs as root, gives mpirun `--allow-run-as-root`, as the
// README tells root users to. The job must end with status 0 and give each project the results
// of the same project run alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "batch_test_support.hpp"

namespace kinrad::batch {
namespace {

namespace fs = std::filesystem;
using batch_test::read_text;
using batch_test::WorkDir;
using batch_test::write_text;

// The lines of the first indented block of the README's batch section, indentation removed.
std::vector<std::string> readme_batch_command() {
  std::istringstream in(read_text(fs::path(KINRAD_SOURCE_DIR) / "README.md"));
  std::vector<std::string> block;
  bool section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      if (section) break;
      section = line == "## Running a batch";
      continue;
    }
    if (!section) continue;
    if (line.rfind("    ", 0) == 0) {
      block.push_back(line.substr(4));
    } else if (!block.empty()) {
      break;
    }
  }
  return block;
}

// Runs a shell script in the working directory; returns its exit status.
int run_shell(const std::string& script) {
  write_text("command.sh", script);
  const int raw = std::system("bash command.sh > job.screen 2> job.stderr < /dev/null");
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(BatchReadme, TheReadmeCommandRunsTwoProjects) {
  const std::vector<std::string> block = readme_batch_command();
  ASSERT_EQ(block.size(), 2u) << "the README's batch command block";
  ASSERT_EQ(block[0].rfind("bin=", 0), 0u) << block[0];
  ASSERT_EQ(block[1].rfind("mpirun ", 0), 0u) << block[1];
  const fs::path bin = fs::path(KINRADBATCHRUN_EXE).parent_path();
  ASSERT_TRUE(fs::exists(bin / "Kinrad2p")) << "the programs share one folder";

  std::string command = block[1];
  if (::geteuid() == 0) command.insert(std::string("mpirun").size(), " --allow-run-as-root");
  WorkDir dir("readme");
  for (const char* f : {"pop_a.dat", "pop_b.dat"})
    fs::copy_file(fs::path(KINRAD_TEST_DATA_DIR) / f, f);
  write_text("list.txt", "pop_a.dat\npop_b.dat\n");
  // MPI keeps what it allocates at start-up to the end of the process, which the leak checker
  // of a sanitizer build would report as the runner's leaks (as in the other jobs' tests).
  const std::string noleaks =
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n";
  const int status = run_shell(noleaks + "bin='" + bin.string() + "'\n" + command + "\n");
  EXPECT_EQ(status, 0) << read_text("job.screen") << read_text("job.stderr");

  // Only process 0's run shows: with two processes it takes file 2.
  const std::string screen = read_text("job.screen");
  EXPECT_NE(screen.find("Thread 0 running data = pop_b.dat\n"), std::string::npos) << screen;
  // Only the outcome list at the end names process 1's project.
  const std::string list = "Project pop_a.dat: finished\nProject pop_b.dat: finished\n";
  ASSERT_TRUE(screen.ends_with(list)) << screen;
  EXPECT_EQ(screen.substr(0, screen.size() - list.size()).find("pop_a"), std::string::npos)
      << screen;

  // Each project alone, in a folder of its own, gives the same best configuration.
  for (const char* stem : {"pop_a", "pop_b"}) {
    SCOPED_TRACE(stem);
    const std::string batch = read_text(std::string(stem) + "_out.BestConfig");
    EXPECT_FALSE(batch.empty());
    const fs::path alone = dir.path() / (std::string("alone_") + stem);
    fs::create_directories(alone);
    fs::copy_file(std::string(stem) + ".dat", alone / "kinrad2.dat");
    const std::string cmd = "cd '" + alone.string() + "' && '" + (bin / "Kinrad2p").string() +
                            "' VER:0 > screen.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_text(alone / (std::string(stem) + "_out.BestConfig")), batch);
  }
}

}  // namespace
}  // namespace kinrad::batch
