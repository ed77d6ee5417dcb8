#pragma once
// The batch runner: a list of project input files shared out over the processes of an MPI
// job, each process starting the main program once for every file that falls to it.
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_variables.hpp"

namespace kinrad::batch {

// Reads the executable and the list file from the command line (core/command_line.hpp), tests
// both, reads every listed name into variables.inputfile and tests each for existence, and
// gives the executable "./" when PATH begins with "/" and the name has no directory. Returns
// false after process 0 has written the message and "Program stopping!": no run may start.
bool readfilename();

// Writes the count line and starts, one after another, the main program for every file that
// falls to this process (file i to process i mod numthreads), recording each run's outcome in
// batch_outcomes. After a stop signal it starts nothing further. Returns false when some run
// of this process did not finish; the other runs still take place unless the batch is stopped.
bool runfiles();

// How a started program ended.
struct ChildEnd {
  bool started = false;  // false: the program could not be started
  bool exited = false;   // it exited (with `code`); otherwise it was ended by signal `signo`
  int code = 0;
  int signo = 0;
  bool ok() const { return started && exited && code == 0; }
};

// Starts the program `args[0]` with the argument vector `args` (no shell is involved: every
// element reaches the program as one argument, whatever characters it holds) and waits for
// it to end. A name without "/" is looked up in PATH. While it runs, a stop signal the runner
// receives is passed on to it (batch_stop).
ChildEnd startchild(const std::vector<std::string>& args);

// True when the program ran and exited with status 0.
inline bool runchild(const std::vector<std::string>& args) {
  return startchild(args).ok();
}

// SIGINT, SIGTERM and SIGHUP stop the batch: the runner records the first one, passes every
// one it receives on to the analysis it is running, waits for that analysis to stop (it
// reports the stop and releases its stem), starts nothing further and reports the outcome of
// every project of its share. An MPI launcher that is interrupted (Ctrl-C, a signal, its
// terminal or its output pipe gone) sends SIGTERM to every process of the job.
struct BatchStop {
  volatile std::sig_atomic_t signo = 0;  // the first stop signal received; 0 while none
  volatile std::sig_atomic_t child = 0;  // the running analysis's process id; 0 between runs
};
constinit inline BatchStop batch_stop{};

// Installs the handler of the three stop signals (a signal ignored when the runner started
// stays ignored, and so is ignored by the runs too) and ignores SIGPIPE, so that a closed
// standard output costs the screen lines and not the batch.
void install_batch_stop_signals();

// A stop signal that came while an analysis ran made standard output non-blocking (see
// batch_stop.cpp); once that analysis has ended the runner's own lines may wait for the screen
// again.
void restore_blocking_screen();

// After the stop has been reported: ends the process by the recorded signal with its default
// action, as a stopped analysis does; returns only when no signal was recorded.
void end_by_batch_stop();

// The name of a stop signal as the outcome lines give it ("SIGTERM"), or its number.
std::string signal_name(int signo);

// The outcome of one project of the list.
enum class Outcome : int4 { not_run = 0, finished = 1, failed = 2, stopped = 3 };

// Where a failed project's error message is kept: beside its input file, under the input
// file's name followed by ".ErrorMessage" ("pop1.dat" keeps "pop1.dat.ErrorMessage"), so that
// the next analysis in the folder, which may remove or overwrite "Kinrad2.ErrorMessage", cannot
// lose it.
std::string kept_message_name(std::string_view inputfile);

// The first line of an error message file that tells the failure: the first line that is
// neither blank nor one of the input's warnings ("Warning: ..."), which the file may carry
// before the message; blank when there is none or the file cannot be read.
std::string first_message_line(const std::string& path);

// After a run of `inputfile` has ended as `end`: its outcome (recorded in batch_outcomes(i)),
// with the failure's first message line. `message_written` tells whether "Kinrad2.ErrorMessage"
// was written while the run went on; a failed run's message is then copied to its kept name,
// and a finished run removes a kept message of an earlier failure.
void record_outcome(int4 i, const ChildEnd& end, bool message_written);

// The outcome line of project i: "Project <name>: finished", "...: failed: <first line>",
// "...: stopped by signal SIGTERM" or "...: not run".
std::string outcome_line(int4 i);

// The whole runner on this process: MPI start-up, the names, the runs, the outcome list, the
// final barrier and MPI shut-down. Returns the exit status: 0 when every run of this process
// finished, 1 otherwise; a stopped runner ends by its stop signal.
int kinradbatchrun_main(int argc, char** argv);

}  // namespace kinrad::batch
