#include <iostream>
#include <string>
#include <vector>

#include "batch/batch_runner.hpp"
#include "core/command_line.hpp"
#include "core/format_write.hpp"

namespace kinrad::batch {

bool runfiles() {
  if (variables.threadid == 0) {
    fwrite(std::cout, "(I6, A, I5, A)", variables.numfile, " files to run by ",
           variables.numthreads, " threads.");
  }
  bool allok = true;
  // Each run takes one thread, as the job's processes already share the machine's cores; a
  // third argument THR:n of the runner gives every run n threads instead.
  const std::string threads = get_command_argument(3);
  std::vector<std::string> args(4);
  args[3] = threads.starts_with("THR:") ? threads : "THR:1";
  for (int4 i = 1; i <= variables.numfile; ++i) {
    if (i % variables.numthreads != variables.threadid) continue;
    const std::string_view name = variables.inputfile(i).trimmed();
    if (variables.threadid == 0)
      fwrite(std::cout, "(A)", "Thread 0 running data = " + std::string(name));
    // The run writes to the same standard output: what this process wrote comes first.
    std::cout.flush();
    args[0] = variables.execfile.trimmed();
    args[1] = "IFN:" + std::string(name);
    args[2] = "TID:" + std::string(variables.threadic.trimmed());
    if (!runchild(args)) allok = false;
  }
  std::cout.flush();
  return allok;
}

}  // namespace kinrad::batch
