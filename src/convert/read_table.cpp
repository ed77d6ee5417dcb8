// The genotype table: one row per individual, the identifier first, then either two columns per
// locus (the locus named by what the pair's headers share: "Ms01a,Ms01b" is Ms01) or one column
// per locus holding "a/b" (or "a|b"). Commas separate a CSV, tabs a TSV; a CSV field may be
// quoted. A column named by --role-column holds each individual's role and is not a locus.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "convert/text_fields.hpp"

namespace kinrad::convert {

namespace {

// The locus name a pair of allele columns shares: their common beginning without the trailing
// separators, or the first header when they share nothing.
std::string pair_name(const std::string& a, const std::string& b) {
  if (a == b) return a;
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  std::string s = a.substr(0, n);
  while (!s.empty() && (s.back() == '_' || s.back() == '.' || s.back() == '-' || s.back() == ' '))
    s.pop_back();
  return s.empty() ? a : s;
}

// The two allele texts of a one-column genotype, false when it is not "a/b" or "a|b".
bool split_call(const std::string& cell, std::string& a, std::string& b) {
  const auto p = cell.find_first_of("/|");
  if (p == std::string::npos || cell.find_first_of("/|", p + 1) != std::string::npos) return false;
  a = trim(cell.substr(0, p));
  b = trim(cell.substr(p + 1));
  return true;
}

}  // namespace

bool read_table(const Options& o, GenotypeData& d, Diagnostics& diag) {
  const std::string& file = o.input;
  d.source = file;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    diag.error(file, 0, 0, "cannot be opened");
    return false;
  }
  const std::string format = o.format.empty() ? format_of(file) : o.format;
  char sep = format == "tsv" ? '\t' : ',';
  std::string line;
  long lineno = 0;
  std::vector<std::string> header;
  long header_line = 0;
  // The header: the first line that is not blank.
  while (std::getline(in, line)) {
    ++lineno;
    strip_cr(line);
    if (trim(line).empty()) continue;
    if (o.format.empty() && format != "csv" && format != "tsv")
      sep = line.find('\t') != std::string::npos ? '\t' : ',';
    if (!split_fields(line, sep, header)) {
      diag.error(file, lineno, static_cast<long>(header.size()), "unbalanced quotes");
      return false;
    }
    header_line = lineno;
    break;
  }
  if (header_line == 0) {
    diag.error(file, 0, 0, "holds no header line");
    return false;
  }
  // Which columns hold alleles (all but the identifier and the role column).
  std::vector<std::size_t> columns;
  long role_col = -1;
  for (std::size_t c = 1; c < header.size(); ++c) {
    if (!o.role_column.empty() && header[c] == o.role_column) {
      role_col = static_cast<long>(c);
      d.role_field = role_col + 1;
    } else
      columns.push_back(c);
  }
  if (!o.role_column.empty() && role_col < 0) {
    diag.error(file, header_line, 0,
               "no column is named \"" + o.role_column + "\" (--role-column)");
    return false;
  }
  if (columns.empty()) {
    diag.error(file, header_line, 2, "no genotype columns after the identifier");
    return false;
  }

  // The layout and the loci, decided at the first row (a large SNP table is never held whole).
  bool paired = true;
  std::size_t nloci = 0;
  auto set_loci = [&](const std::vector<std::string>& first_row) {
    std::string layout = o.layout;
    if (layout.empty()) {
      layout = "two";
      for (std::size_t c : columns)
        if (first_row[c].find_first_of("/|") != std::string::npos) layout = "one";
    }
    paired = layout == "two";
    if (paired && columns.size() % 2 != 0) {
      diag.error(file, header_line, static_cast<long>(columns.back() + 1),
                 "an odd number of allele columns (" + std::to_string(columns.size()) +
                     ") in the two-column layout");
      return false;
    }
    nloci = paired ? columns.size() / 2 : columns.size();
    for (std::size_t l = 0; l < nloci; ++l) {
      d.loci.push_back(paired ? pair_name(header[columns[2 * l]], header[columns[2 * l + 1]])
                              : header[columns[l]]);
      d.locus_line.push_back(header_line);
    }
    d.alleles.assign(nloci, {});
    return true;
  };

  // One allele text of field c: its number, 0 untyped, -1 after an error.
  auto allele = [&](long row, std::size_t c, std::size_t l, const std::string& text) {
    if (text.empty() || is_missing(o, text)) return std::int16_t{0};
    if (!valid_allele(text)) {
      diag.error(file, row, static_cast<long>(c + 1),
                 "unknown allele \"" + text + "\" at locus " + d.loci[l] +
                     std::string(unknown_allele_hint));
      return std::int16_t{-1};
    }
    const std::int16_t k = d.allele_number(l, text);
    if (k < 0) diag.error(file, row, static_cast<long>(c + 1), "too many alleles");
    return k;
  };
  std::vector<std::int16_t> g;
  auto take_row = [&](long row, const std::vector<std::string>& f) {
    const std::string& id = f[0];
    if (id.empty()) {
      diag.error(file, row, 1, "an empty identifier");
      return;
    }
    g.assign(2 * nloci, 0);
    for (std::size_t l = 0; l < nloci; ++l) {
      std::int16_t a = 0, b = 0;
      if (paired) {
        a = allele(row, columns[2 * l], l, f[columns[2 * l]]);
        b = allele(row, columns[2 * l + 1], l, f[columns[2 * l + 1]]);
      } else {
        const std::string& cell = f[columns[l]];
        std::string ta, tb;
        if (cell.empty() || is_missing(o, cell)) {
        } else if (!split_call(cell, ta, tb)) {
          diag.error(file, row, static_cast<long>(columns[l] + 1),
                     "\"" + cell + "\" at locus " + d.loci[l] + " is not a genotype \"a/b\"");
        } else {
          a = allele(row, columns[l], l, ta);
          b = allele(row, columns[l], l, tb);
        }
      }
      // A genotype with one allele untyped is untyped.
      if (a <= 0 || b <= 0) a = b = 0;
      g[2 * l] = a;
      g[2 * l + 1] = b;
    }
    d.ids.push_back(id);
    d.id_line.push_back(row);
    d.id_column.push_back(1);
    d.sex.push_back(0);
    d.role.push_back(role_col >= 0 ? f[static_cast<std::size_t>(role_col)] : std::string());
    d.calls.insert(d.calls.end(), g.begin(), g.end());
  };

  std::vector<std::string> fields;
  bool first = true;
  while (std::getline(in, line)) {
    ++lineno;
    strip_cr(line);
    if (trim(line).empty()) continue;
    if (!split_fields(line, sep, fields)) {
      diag.error(file, lineno, static_cast<long>(fields.size()), "unbalanced quotes");
      continue;
    }
    if (fields.size() != header.size()) {
      diag.error(file, lineno, static_cast<long>(std::min(fields.size(), header.size()) + 1),
                 "ragged row: " + std::to_string(fields.size()) + " fields, the header has " +
                     std::to_string(header.size()));
      continue;
    }
    if (first && !set_loci(fields)) return false;
    first = false;
    take_row(lineno, fields);
  }
  if (first) diag.error(file, 0, 0, "holds no individual");
  return diag.ok();
}

}  // namespace kinrad::convert
