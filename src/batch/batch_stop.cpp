#include <signal.h>

#include <string>

#include "batch/batch_runner.hpp"

namespace kinrad::batch {

namespace {

extern "C" void pass_on_stop_signal(int signo) {
  if (batch_stop.signo == 0) batch_stop.signo = signo;
  // Every signal goes on to the analysis, so that it counts them as it would alone: a repeat
  // is the same request, a third one ends it at once. When the signal came to the whole
  // process group (a terminal's Ctrl-C, an MPI launcher's signal to the group of its process),
  // the analysis got it already and this is such a repeat.
  const pid_t child = static_cast<pid_t>(batch_stop.child);
  if (child > 0) ::kill(child, signo);
}

}  // namespace

void install_batch_stop_signals() {
  // A closed standard output (the reader of a pipe gone) makes a write fail and the stream
  // take no further lines; the runs go on and their results are written as usual.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = pass_on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
    // A runner started under nohup (or as a background job of a script) keeps the signal
    // ignored, and its runs inherit that.
    struct sigaction old {};
    if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signo, &action, nullptr);
  }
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
