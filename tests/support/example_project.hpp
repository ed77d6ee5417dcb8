#pragma once
// The shipped example project (examples/kinrad2.dat) rewritten for the end-to-end cases that run
// it in a folder of their own, and the folder helpers those cases share: a file's whole text and
// a copy of one folder's files into another. Needs KINRAD_SOURCE_DIR (the end-to-end executable
// defines it).
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kinrad::testing_support {

// The whole text of a file; empty when it cannot be read.
inline std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies every file of `from` into `to`, over files of the same name.
inline void copy_dir(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& e : std::filesystem::directory_iterator(from))
    std::filesystem::copy(e.path(), to / e.path().filename(),
                          std::filesystem::copy_options::overwrite_existing);
}

// Writes "kinrad2.dat" in `dir`: the example with the records of `changes` (record number ->
// value) given a new value, the comment after it kept.
inline void write_example(const std::filesystem::path& dir,
                          const std::map<int, std::string>& changes) {
  std::istringstream in(
      contents(std::filesystem::path(KINRAD_SOURCE_DIR) / "examples" / "kinrad2.dat"));
  std::ofstream out(dir / "kinrad2.dat", std::ios::binary);
  std::string line;
  for (int record = 1; std::getline(in, line); ++record) {
    if (const auto c = changes.find(record); c != changes.end())
      line = c->second + line.substr(line.find_first_of(" !"));
    out << line << '\n';
  }
}

// Writes "kinrad2.dat" in `dir`: the example cut to its first 20 offspring (record 3), one run
// of the shortest length (record 16: 0), the records of `changes` (record number -> value) given
// a new value after that, and `relationships` (the records from the known paternity on, which
// must name only those 20 offspring) in place of the example's own.
inline void write_example_first_20(const std::filesystem::path& dir,
                                   const std::map<int, std::string>& changes,
                                   const std::string& relationships) {
  std::istringstream in(
      contents(std::filesystem::path(KINRAD_SOURCE_DIR) / "examples" / "kinrad2.dat"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::ostringstream out;
  auto rest = [](const std::string& l) { return l.substr(l.find_first_of(" !")); };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string l = lines[k];
    const int record = static_cast<int>(k) + 1;
    if (record == 3) l = "20" + rest(l);
    if (record == 16) l = "0" + rest(l);
    if (const auto c = changes.find(record); c != changes.end()) l = c->second + rest(l);
    if (l.starts_with("Off_") && std::stoi(l.substr(4, 2)) > 20) continue;
    if (l.find("Known paternity") != std::string::npos) break;
    out << l << '\n';
  }
  out << relationships;
  std::ofstream file(dir / "kinrad2.dat", std::ios::binary);
  file << out.str();
}

}  // namespace kinrad::testing_support
