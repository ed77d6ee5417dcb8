/*
 * Helpers shared by the converter's readers: they prefix diagnostics with a file location, number
 * allele names per locus, pick a reader format from a path's suffix, split lines into quoted
 * fields or blank-separated words, and sort allele texts into missing, valid or unknown.
 * Diagnostics keeps errors and warnings in separate lists, each message led by where().
 */
#include "convert/text_fields.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kinrad::convert {

namespace {

std::string where(const std::string& file, long line, long column) {
  std::string s = file;
  if (line > 0) s += ", line " + std::to_string(line);
  if (column > 0) s += ", column " + std::to_string(column);
  return s + ": ";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void Diagnostics::error(const std::string& file, long line, long column, const std::string& text) {
  errors.push_back(where(file, line, column) + text);
}

void Diagnostics::warning(const std::string& file, long line, long column,
                          const std::string& text) {
  warnings.push_back(where(file, line, column) + text);
}

// Returns the 1-based position of name in the locus's list, appending it when new, so the first
// allele seen is 1; -1 once the list is full.
std::int16_t GenotypeData::allele_number(std::size_t l, const std::string& name) {
  auto& list = alleles[l];
  for (std::size_t k = 0; k < list.size(); ++k)
    if (list[k] == name) return static_cast<std::int16_t>(k + 1);
  // Far beyond what the analysis takes (127 a locus); the check reports the count.
  if (list.size() >= 30000) return -1;
  list.push_back(name);
  return static_cast<std::int16_t>(list.size());
}

// Matches the lower-cased suffix, so "DATA.VCF.GZ" gives "vcf"; any other suffix gives an empty
// string.
std::string format_of(const std::string& path) {
  const std::string p = lower(path);
  auto ends = [&p](std::string_view e) {
    return p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".csv") || ends(".txt")) return "csv";
  if (ends(".tsv") || ends(".tab")) return "tsv";
  if (ends(".ped")) return "ped";
  if (ends(".bed")) return "bed";
  if (ends(".vcf") || ends(".vcf.gz") || ends(".vcf.bgz") || ends(".bcf")) return "vcf";
  return {};
}

// Only the last extension is replaced: "x.vcf.gz" with ".par" gives "x.vcf.par".
std::string sibling(const std::string& path, const std::string& extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

void strip_cr(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool split_fields(const std::string& line, char sep, std::vector<std::string>& fields) {
  fields.clear();
  std::string f;
  bool quoted = false, was_quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote and both characters are consumed.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        f += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        f += c;
      }
    } else if (c == '"' && trim(f).empty()) {
      quoted = was_quoted = true;
      f.clear();
    } else if (c == sep) {
      fields.push_back(was_quoted ? f : trim(f));
      f.clear();
      was_quoted = false;
    } else {
      f += c;
    }
  }
  // The last field is always added, so an empty line yields one empty field; false only while a
  // quote is still open.
  fields.push_back(was_quoted ? f : trim(f));
  return !quoted;
}

void split_words(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Runs of blanks add no word, so a blank line gives an empty list.
    if (i > b) words.push_back(line.substr(b, i - b));
  }
}

bool is_missing(const Options& o, const std::string& text) {
  return std::find(o.missing.begin(), o.missing.end(), text) != o.missing.end();
}

bool valid_allele(const std::string& text) {
  if (text.empty()) return false;
  // A sign is allowed only before digits: "+12" passes, while "-" alone falls through to the base
  // test and fails.
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i < text.size() &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return true;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::string_view("ACGTNDIacgtndi").find(c) != std::string_view::npos;
  });
}

}  // namespace kinrad::convert
