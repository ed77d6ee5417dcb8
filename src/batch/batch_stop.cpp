#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "batch/batch_runner.hpp"
#include "core/stop_signal.hpp"

namespace kinrad::batch {

namespace {

// The flags of standard output before a stop made it non-blocking; -1 while it is not.
volatile std::sig_atomic_t screen_flags = -1;

extern "C" void pass_on_stop_signal(int signo) {
  // The interrupted code may be about to read errno.
  const int saved_errno = errno;
  if (batch_stop.signo == 0) batch_stop.signo = signo;
  const pid_t child = static_cast<pid_t>(batch_stop.child);
  // The analysis shares the runner's standard output. A launcher that is ending the job may
  // stop reading it: an analysis that shows its progress then waits in a write and never
  // reaches the point where it stops, and is killed with its lock. A non-blocking screen (the
  // flag belongs to the output both share) makes that write fail instead, so the analysis goes
  // on without a screen to its stop. The signal below, sent after the flag is set, interrupts
  // a write that already waits.
  if (child > 0 && screen_flags < 0) {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 &&
        ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0)
      screen_flags = flags;
  }
  // Every signal goes on to the analysis, so that it counts them as it would alone: a repeat
  // is the same request, a third one ends it at once. When the signal came to the whole
  // process group (a terminal's Ctrl-C, an MPI launcher's signal to the group of its process),
  // the analysis got it already and this is such a repeat.
  if (child > 0) ::kill(child, signo);
  errno = saved_errno;
}

}  // namespace

void install_batch_stop_signals() {
  // A closed standard output (the reader of a pipe gone) makes a write fail and the stream
  // take no further lines; the runs go on and their results are written as usual.
  ::signal(SIGPIPE, SIG_IGN);
  install_stop_handler(pass_on_stop_signal);
}

void restore_blocking_screen() {
  const int flags = screen_flags;
  if (flags < 0) return;
  ::fcntl(STDOUT_FILENO, F_SETFL, flags);
  screen_flags = -1;
}

void end_by_batch_stop() {
  const int signo = batch_stop.signo;
  if (signo == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signo, &action, nullptr);
  ::raise(signo);
}

std::string signal_name(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGKILL:
      return "SIGKILL";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    default:
      return std::to_string(signo);
  }
}

}  // namespace kinrad::batch
