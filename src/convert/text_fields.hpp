#pragma once
// Text helpers the readers of the converter share: fields of a line, allele texts.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.hpp"

namespace kinrad::convert {

// What an unknown-allele message adds, so that the user sees how to name untyped values.
inline constexpr std::string_view unknown_allele_hint =
    " (alleles are integers or bases A, C, G, T, N, D, I; name the untyped values with "
    "--missing)";

std::string trim(const std::string& s);
// Drops a carriage return before the line feed (files from Windows).
void strip_cr(std::string& line);
// The fields of a line separated by `sep`, each trimmed; double quotes around a field (with ""
// inside for a quote) are removed. False when a quote is not closed.
bool split_fields(const std::string& line, char sep, std::vector<std::string>& fields);
// The words of a line separated by blanks and tabs.
void split_words(const std::string& line, std::vector<std::string>& words);
// Calls fn(line number, words) for every line of `file` that holds a word, a carriage return
// before the line feed dropped. False (with the error) when the file cannot be opened.
template <class Fn>
bool for_each_word_line(const std::string& file, Diagnostics& diag, Fn fn) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    diag.error(file, 0, 0, "cannot be opened");
    return false;
  }
  std::string line;
  std::vector<std::string> w;
  long lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    strip_cr(line);
    split_words(line, w);
    if (!w.empty()) fn(lineno, w);
  }
  return true;
}
// True for the texts --missing names.
bool is_missing(const Options& o, const std::string& text);
// An allele text the converter takes: an integer or a run of base letters.
bool valid_allele(const std::string& text);

}  // namespace kinrad::convert
