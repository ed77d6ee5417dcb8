// Whole analyses (the program's own entry: set-up, pairwise step, search, result files) of
// simulated samples at several thread counts: the wall and processor time of each, and whether
// every file the analysis wrote is the same as at the first count, the clock fields of the
// progress log and of the search-state checkpoint aside.
//
//   bench_whole_analysis [case ...] [short] [threads=1,2,4,8] [RND:seed]
//
// A thread count may be given more than once (threads=1,8,1,8): each run has a folder of its own
// and is compared with the first.
//
// Cases (the default is both):
//   m1-235  235 offspring x 20 loci of 10 alleles, no candidates, the full likelihood
//   m2-300  300 offspring x 12 loci of 10 alleles, 16 candidates per sex, the pairwise-guided
//           full likelihood
// `short` runs smaller samples of the same kinds (40 offspring x 8 loci, and 40 x 6 loci with 6
// candidates per sex), to try the benchmark out. Each analysis runs in a child
// process of its own (fork), in its own folder of a scratch folder removed afterwards, with seed
// 12345 unless RND: says otherwise, its screen thrown away; the processor time is the child's
// (user and system, all its threads).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program/main_program.hpp"
#include "simulated_sample.hpp"

namespace {

using kinrad::bench::SampleParameters;
namespace fs = std::filesystem;

struct Case {
  std::string name;
  SampleParameters p;
};

struct Outcome {
  int status = -1;
  double wall = 0.0;
  double cpu = 0.0;
};

// The progress log's time stamps and the checkpoint's clock record (date, time of day and
// processor time) are the only fields that change from run to run.
std::string unclocked(const std::string& t) {
  std::string s = std::regex_replace(t, std::regex(R"(\d\d/\d\d \d\d/\d\d/\d\d)"), "<stamp>");
  return std::regex_replace(s, std::regex(R"(,\d{8},\d{6}\.\d{3},[^\n]*)"), ",<date>");
}

// Every file the analysis wrote in dir, by name, without its clock fields.
std::map<std::string, std::string> results_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "kinrad2.dat" || name == "screen.txt") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[name] = unclocked(s.str());
  }
  return out;
}

// One analysis of dir/kinrad2.dat on `threads` threads in a child process.
Outcome analyse(const fs::path& dir, int threads, const std::string& seed) {
  Outcome o;
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || std::freopen("screen.txt", "w", stdout) == nullptr) _exit(99);
    const std::string rnd = "RND:" + seed;
    const std::string thr = "THR:" + std::to_string(threads);
    const char* args[] = {"Kinrad2p", rnd.c_str(), "VER:0", thr.c_str()};
    const int status = kinrad::kinrad2p_main(4, args);
    std::fflush(stdout);
    _exit(status);
  }
  if (pid < 0) return o;
  int raw = 0;
  rusage u{};
  if (wait4(pid, &raw, 0, &u) != pid) return o;
  o.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
          1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return o;
}

std::vector<int> counts(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (const int n = std::atoi(item.c_str()); n > 0) out.push_back(n);
  return out;
}

// Returns false when some file differs between thread counts or an analysis failed.
bool run_case(const Case& c, const std::vector<int>& threads, const std::string& seed) {
  const SampleParameters& p = c.p;
  std::printf("%s: offspring=%d loci=%d alleles=%d parents=%d candidates=%d method=%d\n",
              c.name.c_str(), p.offspring, p.loci, p.alleles, p.parents, p.candidates, p.method);
  const kinrad::bench::ScratchProject scratch("whole_analysis", p);
  const fs::path here = fs::current_path();
  std::map<std::string, std::string> first;
  double basewall = 0.0;
  double basecpu = 0.0;
  bool same = true;
  for (std::size_t r = 0; r < threads.size(); ++r) {
    // A folder per run: a count may be given more than once, to take paired repeated runs.
    const int t = threads[r];
    const fs::path dir = here / ("run" + std::to_string(r + 1) + "-threads" + std::to_string(t));
    fs::create_directories(dir);
    fs::copy_file(here / "kinrad2.dat", dir / "kinrad2.dat");
    const Outcome o = analyse(dir, t, seed);
    const std::map<std::string, std::string> files = results_in(dir);
    std::string verdict;
    if (o.status != 0 || files.count("Kinrad2.ErrorMessage") != 0) {
      verdict = "FAILED (exit status " + std::to_string(o.status) + "; see " + dir.string() + ")";
      same = false;
    } else if (first.empty()) {
      first = files;
      basewall = o.wall;
      basecpu = o.cpu;
      verdict = std::to_string(files.size()) + " files";
    } else {
      std::string differ;
      for (const auto& [name, text] : first) {
        const auto it = files.find(name);
        if (it == files.end() || it->second != text) differ += " " + name;
      }
      for (const auto& [name, text] : files)
        if (first.count(name) == 0) differ += " " + name + "(new)";
      verdict = differ.empty() ? "files identical" : "files DIFFERENT:" + differ;
      same = same && differ.empty();
    }
    std::printf(
        "  %2d threads: wall %8.2f s (%.2f of the first), processor %8.2f s (%.2f of the "
        "first); %s\n",
        t, o.wall, basewall > 0.0 ? o.wall / basewall : 1.0, o.cpu,
        basecpu > 0.0 ? o.cpu / basecpu : 1.0, verdict.c_str());
    std::fflush(stdout);
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  bool brief = false;
  std::vector<int> threads = {1, 2, 4, 8};
  std::string seed = "12345";
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "m1-235" || arg == "m2-300") {
      names.push_back(arg);
    } else if (arg == "short") {
      brief = true;
    } else if (arg.rfind("threads=", 0) == 0 && !counts(arg.substr(8)).empty()) {
      threads = counts(arg.substr(8));
    } else if (arg.rfind("RND:", 0) == 0) {
      seed = arg.substr(4);
    } else {
      std::fprintf(stderr,
                   "usage: bench_whole_analysis [m1-235] [m2-300] [short] [threads=1,2,4,8] "
                   "[RND:seed]\n");
      return 2;
    }
  }
  if (names.empty()) names = {"m1-235", "m2-300"};
  std::vector<Case> cases;
  for (const std::string& n : names) {
    SampleParameters p =
        n == "m1-235" ? kinrad::bench::method1_sample(235) : kinrad::bench::method2_sample();
    if (brief && n == "m1-235") {
      p.offspring = 40;
      p.loci = 8;
    } else if (brief) {
      p.offspring = 40;
      p.loci = 6;
      p.parents = 6;
      p.candidates = 6;
    }
    cases.push_back({brief ? n + " (short)" : n, p});
  }
  bool same = true;
  for (const Case& c : cases) same = run_case(c, threads, seed) && same;
  return same ? 0 : 1;
}
