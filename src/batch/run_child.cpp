#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "batch/batch_runner.hpp"

extern char** environ;

namespace kinrad::batch {

ChildEnd startchild(const std::vector<std::string>& args) {
  ChildEnd end;
  if (args.empty()) return end;
  // The vector is handed to the program as it is: no shell ever sees a listed name, so blanks,
  // quotes and shell characters in it cannot split it or run anything else.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The runner ignores SIGPIPE for itself; the program gets the default and decides. The
  // program stays in the runner's process group, so that what a launcher or a terminal sends
  // to the group (a stop, a suspension, a continuation) reaches it as it reaches the runner.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return end;
  end.started = true;
  batch_stop.child = pid;
  // A signal that came between the start and the line above did not reach the program.
  if (batch_stop.signo != 0) ::kill(pid, batch_stop.signo);
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) {
      // Its end cannot be learnt: neither exited nor signalled, which counts as a failure.
      batch_stop.child = 0;
      restore_blocking_screen();
      return end;
    }
  }
  batch_stop.child = 0;
  restore_blocking_screen();
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signo = WTERMSIG(status);
  }
  return end;
}

}  // namespace kinrad::batch
