#pragma once
// Small helpers of the batch runner's tests: a fresh working directory, text files, the lines
// the stand-in main program records, an environment variable set for one test, jobs of the
// built KinradBatchRun under the MPI launcher and the processes working in a directory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace kinrad::batch_test {

// A fresh temporary directory that is the working directory while the object lives.
class WorkDir {
 public:
  explicit WorkDir(const std::string& tag) {
    old_ = std::filesystem::current_path();
    dir_ =
        std::filesystem::temp_directory_path() /
        ("kinrad_batch_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++count_));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~WorkDir() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  static inline int count_ = 0;
  std::filesystem::path old_, dir_;
};

inline void write_text(const std::filesystem::path& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

inline std::string read_text(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The runs the stand-in recorded in "stand_in.log", in the order they were written: each is
// the argument vector it received, the program name first.
inline std::vector<std::vector<std::string>> recorded_runs() {
  std::vector<std::vector<std::string>> runs;
  std::ifstream in("stand_in.log");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> args;
    std::size_t pos = 0;
    while (pos < line.size() && line[pos] == '[') {
      const std::size_t close = line.find(']', pos);
      if (close == std::string::npos) break;
      args.push_back(line.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    }
    runs.push_back(args);
  }
  return runs;
}

// Sets (or, with no value, removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Starts KinradBatchRun with `args` on `np` processes in the working directory, its screen in
// "job.screen" and "job.stderr", in a process group of its own (as a terminal starts a
// command), and returns the launcher's process id. The launcher is allowed to run as root (CI
// does) and to start more processes than there are cores.
inline pid_t start_job(int np, const std::vector<std::string>& args) {
  std::vector<std::string> cmd = {MPIEXEC_EXE, "--allow-run-as-root", "--oversubscribe",
                                  "-np",       std::to_string(np),    KINRADBATCHRUN_EXE};
  cmd.insert(cmd.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& c : cmd) argv.push_back(c.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "job.screen", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "job.stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // MPI keeps what it allocates at start-up to the end of the process, which the leak checker
  // of a sanitizer build would report as the runner's leaks and turn into a failed job. The
  // runs that the job starts inherit the setting; their own leak checks are the end-to-end
  // cases'.
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("ASAN_OPTIONS="))
      asan = std::string(v) + ":detect_leaks=0";
    else
      env.emplace_back(v);
  }
  env.push_back(asan);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Processes whose working directory is `dir` (the launcher, runners or analyses still there),
// each as its process id, a blank and its command name ("comm", ended by a line feed).
inline std::vector<std::string> processes_in(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pid == std::to_string(::getpid())) continue;
    std::error_code ec2;
    const std::filesystem::path cwd = std::filesystem::read_symlink(e.path() / "cwd", ec2);
    if (!ec2 && cwd == dir) found.push_back(pid + " " + read_text(e.path() / "comm"));
  }
  return found;
}

struct JobResult {
  int status = -1;  // the launcher's exit status; -1 when it did not exit normally
  std::string screen;
};

// Waits for a started job to end.
inline JobResult wait_job(pid_t pid) {
  JobResult r;
  if (pid <= 0) return r;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.screen = read_text("job.screen");
  return r;
}

inline JobResult run_job(int np, const std::vector<std::string>& args) {
  return wait_job(start_job(np, args));
}

}  // namespace kinrad::batch_test
