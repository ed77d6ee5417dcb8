#pragma once
// What the converter's tests share: running KinradConvert in-process on argument lists, and
// reading a project file as items (its lines without comments, the "@" shorthand spelt out,
// numbers in one spelling) so that two files that say the same compare equal.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert.hpp"

namespace kinrad::convert_tests {

struct RunResult {
  int status;
  std::string out, err;
};

inline RunResult run_convert(std::vector<std::string> args) {
  args.insert(args.begin(), "KinradConvert");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  const int status =
      kinrad::convert::convert_main(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

// The words of each line of a project file, comments dropped, the per-locus items 22 to 25
// spelt out locus by locus ("@" is MK1, MK2, ...; "SNP@" SNP1, ...; "0.01@" the rate at every
// locus), numbers written as "%.10g".
inline std::vector<std::vector<std::string>> project_items(const std::string& text) {
  std::vector<std::vector<std::string>> items;
  std::istringstream in(text);
  std::string line;
  int nloci = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('!'));
    std::istringstream w(line);
    std::vector<std::string> words;
    std::string word;
    while (w >> word) words.push_back(word);
    const std::size_t k = items.size();  // 0-based line number
    if (k == 3) nloci = std::stoi(words.at(0));
    if (k >= 21 && k <= 24 && words.size() == 1 && words[0].back() == '@') {
      const std::string stem = words[0].substr(0, words[0].size() - 1);
      words.clear();
      for (int l = 1; l <= nloci; ++l)
        words.push_back(k == 21 ? (stem.empty() ? "MK" : stem) + std::to_string(l) : stem);
    }
    for (auto& x : words) {
      char* end = nullptr;
      const double v = std::strtod(x.c_str(), &end);
      if (!x.empty() && *end == '\0') {
        char b[40];
        std::snprintf(b, sizeof b, "%.10g", v);
        x = b;
      }
    }
    items.push_back(words);
  }
  return items;
}

}  // namespace kinrad::convert_tests
