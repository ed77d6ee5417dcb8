// The runner's only contact with MPI: start-up, rank and size, the collection of the outcomes
// on process 0, the final barrier and shut-down. Kept apart from the rest of the runner so
// that only this file needs the MPI headers.
#include <mpi.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_runner.hpp"
#include "core/command_line.hpp"
#include "core/format_write.hpp"

namespace kinrad::batch {

namespace {

constexpr std::size_t kDetail = 300;  // the width of batch_outcomes.detail

// How long a process that has run its share sleeps between looks at whether every process has
// come to the collection. MPI's collectives wait by polling without pause, and the others'
// analyses may run for days on cores this process shares with them; a look every 50 ms costs
// nothing measurable and delays the list by no more than a few such looks.
constexpr std::chrono::milliseconds kArrivalLook{50};

// Returns false when MPI could not start; that process has then said so itself.
bool initializethreads(int& argc, char**& argv) {
  variables.threadid = 0;
  variables.numthreads = 1;
  if (MPI_Init(&argc, &argv) != MPI_SUCCESS) {
    fwrite(std::cout, "*", "Error in initialising MPI threads!");
    std::cout.flush();
    return false;
  }
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  variables.threadid = rank;
  variables.numthreads = size;
  variables.threadic = adjustl(fwrite_string("(I8)", variables.threadid));
  return true;
}

// Returns once every process has come here, asleep between looks. A stop signal received
// meanwhile changes nothing here (a sleep it interrupts goes on to its end): the process waits
// on, as every process of a stopped job waits for the others' analyses to stop.
void wait_for_every_process() {
  MPI_Request arrived = MPI_REQUEST_NULL;
  MPI_Ibarrier(MPI_COMM_WORLD, &arrived);
  for (;;) {
    int done = 0;
    MPI_Test(&arrived, &done, MPI_STATUS_IGNORE);
    if (done != 0) return;
    std::this_thread::sleep_for(kArrivalLook);
  }
}

// Brings every process's outcomes to process 0 (each file's outcome is set only by the process
// that owns it; the others hold zeros, so the maximum is the owner's).
void collect_outcomes() {
  const int4 n = variables.numfile;
  if (variables.numthreads < 2 || n == 0) return;
  std::vector<int> codes(n, 0), allcodes(n, 0);
  std::vector<unsigned char> text(n * kDetail, 0), alltext(n * kDetail, 0);
  for (int4 i = 1; i <= n; ++i) {
    if (i % variables.numthreads != variables.threadid) continue;
    codes[i - 1] = batch_outcomes.outcome(i);
    std::memcpy(text.data() + (i - 1) * kDetail, batch_outcomes.detail(i).view().data(), kDetail);
  }
  // The reductions below would wait at full speed for a process still running its share.
  wait_for_every_process();
  MPI_Reduce(codes.data(), allcodes.data(), n, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
  MPI_Reduce(text.data(), alltext.data(), n * static_cast<int>(kDetail), MPI_UNSIGNED_CHAR, MPI_MAX,
             0, MPI_COMM_WORLD);
  if (variables.threadid != 0) return;
  for (int4 i = 1; i <= n; ++i) {
    batch_outcomes.outcome(i) = allcodes[i - 1];
    batch_outcomes.detail(i) = std::string_view(
        reinterpret_cast<const char*>(alltext.data()) + (i - 1) * kDetail, kDetail);
  }
}

}  // namespace

int kinradbatchrun_main(int argc, char** argv) {
  install_batch_stop_signals();
  if (!initializethreads(argc, argv)) return 1;
  set_command_line(argc, argv);
  if (variables.threadid == 0) fwrite(std::cout, "(A)", "Reading kinrad input file names...");
  // Every process reaches the same verdict on the names, so all of them stop together and
  // each shuts MPI down, which lets the launcher end the job cleanly with the failure status.
  if (!readfilename()) {
    MPI_Finalize();
    return 1;
  }
  bool allok = runfiles();
  // A stopped launcher (Ctrl-C, a signal, its terminal or its output pipe gone) passes SIGTERM
  // to every process at once, about a second later kills every process group of the job
  // outright (SIGKILL: the runners and their analyses) and returns without waiting for them to
  // be gone. The processes of a stopped job, too, wait for each other here, each once its
  // analysis has stopped, so that process 0 reports every project before any process ends;
  // a process the kill reaches on its way out can still be ending for a moment after the
  // launcher has returned, and writes nothing more. A launcher killed outright itself
  // (SIGKILL) signals nothing: its processes lose it and end at once, and their analyses run
  // on alone to their end, each holding its stem's lock until then.
  collect_outcomes();
  // While the launcher ends a stopped job it reads the processes' standard output no more, and
  // what the stopped analysis showed may have filled the room it has; standard error is a
  // channel of its own, so the list of a stopped batch goes there and is shown once the
  // launcher reads again.
  std::ostream& list = batch_stop.signo != 0 ? std::cerr : std::cout;
  std::cout.flush();
  if (variables.threadid == 0) {
    for (int4 i = 1; i <= variables.numfile; ++i) {
      fwrite(list, "(A)", outcome_line(i));
      if (batch_outcomes.outcome(i) != static_cast<int4>(Outcome::finished)) allok = false;
    }
  }
  list.flush();
  if (variables.numthreads >= 2) MPI_Barrier(MPI_COMM_WORLD);
  if (batch_stop.signo != 0) {
    // Shutting MPI down would wait on a launcher that is ending the job.
    end_by_batch_stop();
    return 1;
  }
  MPI_Finalize();
  return allok ? 0 : 1;
}

}  // namespace kinrad::batch
