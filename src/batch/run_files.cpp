#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "batch/batch_runner.hpp"
#include "core/command_line.hpp"
#include "core/format_write.hpp"

namespace kinrad::batch {

namespace {

// When "Kinrad2.ErrorMessage" was last written, if it exists: a run that changes it wrote it.
std::optional<std::filesystem::file_time_type> error_file_time() {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time("Kinrad2.ErrorMessage", ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

bool runfiles() {
  if (variables.threadid == 0) {
    fwrite(std::cout, "(I6, A, I5, A)", variables.numfile, " files to run by ",
           variables.numthreads, " threads.");
  }
  batch_outcomes.outcome.allocate(variables.numfile);
  batch_outcomes.detail.allocate(variables.numfile);
  bool allok = true;
  // Each run takes one thread, as the job's processes already share the machine's cores; a
  // third argument THR:n of the runner gives every run n threads instead.
  const std::string threads = get_command_argument(3);
  std::vector<std::string> args(4);
  args[3] = threads.starts_with("THR:") ? threads : "THR:1";
  for (int4 i = 1; i <= variables.numfile; ++i) {
    if (i % variables.numthreads != variables.threadid) continue;
    // A stopped batch starts nothing further: the rest of the share stays "not run".
    if (batch_stop.signo != 0) {
      allok = false;
      continue;
    }
    const std::string_view name = variables.inputfile(i).trimmed();
    if (variables.threadid == 0)
      fwrite(std::cout, "(A)", "Thread 0 running data = " + std::string(name));
    // The run writes to the same standard output: what this process wrote comes first.
    std::cout.flush();
    args[0] = variables.execfile.trimmed();
    args[1] = "IFN:" + std::string(name);
    args[2] = "TID:" + std::string(variables.threadic.trimmed());
    const auto before = error_file_time();
    const ChildEnd end = startchild(args);
    const auto after = error_file_time();
    record_outcome(i, end, after && after != before);
    if (!end.ok()) allok = false;
  }
  std::cout.flush();
  return allok;
}

}  // namespace kinrad::batch
