#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "batch/batch_runner.hpp"
#include "core/fixed_string.hpp"

namespace kinrad::batch {

namespace {

namespace fs = std::filesystem;

constexpr const char* kErrorFile = "Kinrad2.ErrorMessage";

// Copies the analysis's error file to the project's kept name through a temporary beside it,
// so that an older copy is replaced whole or not at all. False when it cannot be read or written.
// (The runner has no error stop of its own: a message that cannot be kept is said in the
// outcome line.)
bool keep_message(const std::string& kept) {
  const std::string part = kept + ".part";
  std::error_code ec;
  if (!fs::copy_file(kErrorFile, part, fs::copy_options::overwrite_existing, ec) || ec) {
    fs::remove(part, ec);
    return false;
  }
  fs::rename(part, kept, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return false;
  }
  return true;
}

}  // namespace

std::string kept_message_name(std::string_view inputfile) {
  std::string name(inputfile);
  name += ".ErrorMessage";
  return name;
}

std::string first_message_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view text = trim_both(line);
    if (text.empty() || text.starts_with("Warning: ")) continue;
    return std::string(text);
  }
  return {};
}

void record_outcome(int4 i, const ChildEnd& end, bool message_written) {
  const std::string name(variables.inputfile(i).trimmed());
  const std::string kept = kept_message_name(name);
  Outcome outcome = Outcome::failed;
  std::string detail;
  std::error_code ec;
  if (end.ok()) {
    outcome = Outcome::finished;
    // A message of an earlier failure of the project no longer describes its files.
    fs::remove(kept, ec);
  } else if (!end.started) {
    detail = "the program could not be started";
  } else if (!end.exited && batch_stop.signo != 0) {
    // The analysis reported its stop and ended by the signal; its checkpoints stay.
    outcome = Outcome::stopped;
    detail = signal_name(end.signo);
  } else {
    if (end.exited)
      detail = "exit status " + std::to_string(end.code);
    else if (end.signo != 0)
      detail = "ended by signal " + signal_name(end.signo);
    else
      detail = "its end could not be learnt";
    if (message_written) {
      const std::string line = first_message_line(kErrorFile);
      if (!line.empty()) detail = line;
      detail += keep_message(kept) ? " (message in " + kept + ")" : " (message not kept)";
    }
  }
  batch_outcomes.outcome(i) = static_cast<int4>(outcome);
  batch_outcomes.detail(i) = detail;
}

std::string outcome_line(int4 i) {
  std::string line = "Project ";
  line += variables.inputfile(i).trimmed();
  line += ": ";
  switch (static_cast<Outcome>(batch_outcomes.outcome(i))) {
    case Outcome::finished:
      line += "finished";
      break;
    case Outcome::failed:
      line += "failed: ";
      line += batch_outcomes.detail(i).trimmed();
      break;
    case Outcome::stopped:
      line += "stopped by signal ";
      line += batch_outcomes.detail(i).trimmed();
      break;
    case Outcome::not_run:
      line += "not run";
      break;
  }
  return line;
}

}  // namespace kinrad::batch
