#pragma once
// The files a whole analysis left in its folder, for comparing two analyses byte for byte: the
// clock fields (the progress log's time stamps and the state checkpoint's clock record) are the
// only fields that change from run to run, and are masked.
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "support/temp_dir.hpp"

namespace kinrad::testing_support {

// The progress log's time stamps and the checkpoint's clock record (date, time of day and
// processor time).
inline std::string unclocked(const std::string& t) {
  std::string s = std::regex_replace(t, std::regex(R"(\d\d/\d\d \d\d/\d\d/\d\d)"), "<stamp>");
  return std::regex_replace(s, std::regex(R"(,\d{8},\d{6}\.\d{3},[^\n]*)"), ",<date>");
}

// Every file the analysis left in `dir` but the project and its screen, clock fields masked.
inline std::map<std::string, std::string> results_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "kinrad2.dat" && !name.starts_with(".stdout"))
      out[name] = unclocked(read_text(e.path().string()));
  }
  return out;
}

}  // namespace kinrad::testing_support
