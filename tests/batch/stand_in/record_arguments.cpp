// A stand-in for the main program in the batch runner's tests. It appends one line to
// "stand_in.log" in the working directory with every argument it received (the program name
// first), each in square brackets, and nothing else, so a test can see which process ran which
// file and that each argument arrived whole. The line goes out in one write to a file opened
// for appending, so the lines of runs on different processes never interleave.
// An argument holding "fail" makes it exit with status 3; one holding "signal" makes it end by
// the signal SIGTERM; one holding "message" makes it write "Kinrad2.ErrorMessage" as an error
// stop of the main program does (a warning line, the message, the closing line) and exit with
// status 1; one holding "clear" makes it remove "Kinrad2.ErrorMessage", as an analysis of new
// data does, and succeed; one holding "sleep" followed by a number n ("sleep2.dat") makes it
// sleep n seconds after its line, as a longer analysis runs on (without using the processor),
// and then succeed.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  std::string line;
  bool fail = false;
  bool signal = false;
  bool message = false;
  bool clear = false;
  int sleep_seconds = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a(argv[i]);
    line += '[';
    line += a;
    line += ']';
    if (i > 0 && a.find("fail") != std::string_view::npos) fail = true;
    if (i > 0 && a.find("signal") != std::string_view::npos) signal = true;
    if (i > 0 && a.find("message") != std::string_view::npos) message = true;
    if (i > 0 && a.find("clear") != std::string_view::npos) clear = true;
    if (const std::size_t at = a.find("sleep"); i > 0 && at != std::string_view::npos)
      sleep_seconds = std::atoi(argv[i] + at + 5);
  }
  line += '\n';
  const int fd = ::open("stand_in.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return 2;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) return 2;
  if (signal) std::raise(SIGTERM);
  if (sleep_seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(sleep_seconds));
  if (clear) std::remove("Kinrad2.ErrorMessage");
  if (message) {
    std::FILE* f = std::fopen("Kinrad2.ErrorMessage", "w");
    if (f == nullptr) return 2;
    std::fputs(
        "Warning: offspring O1 & known father F1 have mismatched genotypes at loci: L1! Beyond "
        "the tolerance of 0 loci, the known father is dropped.\n"
        "\n"
        "Error in reading the ID and genotypes of male candidate 3\n"
        "Program stopped in subroutine ReadData, dataset = stand_in_out.\n",
        f);
    std::fclose(f);
    return 1;
  }
  return fail ? 3 : 0;
}
