// Who is an offspring and who a candidate father or mother, and what is known of their
// relations. Roles come from lists (one identifier a line), from the table's role column
// ("offspring", "father", "mother"; also "male"/"sire" and "female"/"dam"; an empty value leaves
// the individual out), or for candidates from PLINK's sex field (--candidates). When nothing
// names the offspring, every individual that is not a candidate is one. An individual may be
// both an offspring and a candidate (it is then written in both places, as the project file
// allows), never both a father and a mother.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "convert/text_fields.hpp"

namespace kinrad::convert {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::map<std::string, std::size_t> index_of(const GenotypeData& d) {
  std::map<std::string, std::size_t> m;
  for (std::size_t i = 0; i < d.nind(); ++i) m.emplace(d.ids[i], i);
  return m;
}

// Marks the individuals a list file names; an unknown identifier is an error of its line.
void read_list(const std::string& file, const std::map<std::string, std::size_t>& index,
               std::vector<char>& mark, Diagnostics& diag) {
  for_each_word_line(file, diag, [&](long lineno, const std::vector<std::string>& w) {
    const auto it = index.find(w[0]);
    if (it == index.end()) {
      diag.error(file, lineno, 1, "identifier " + w[0] + " is not in the genotype data");
      return;
    }
    mark[it->second] = 1;
  });
}

}  // namespace

bool assign_roles(const Options& o, const GenotypeData& d, Roles& r, Diagnostics& diag) {
  const auto index = index_of(d);
  const std::size_t n = d.nind();
  std::vector<char> off(n, 0), dad(n, 0), mum(n, 0);
  bool offspring_named = false;
  if (d.role_field > 0) {
    offspring_named = true;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string v = lower(d.role[i]);
      if (v == "offspring")
        off[i] = 1;
      else if (v == "father" || v == "male" || v == "sire")
        dad[i] = 1;
      else if (v == "mother" || v == "female" || v == "dam")
        mum[i] = 1;
      else if (!v.empty())
        diag.error(
            d.source, d.id_line[i], d.role_field,
            "role \"" + d.role[i] + "\" is none of offspring, father, mother (or empty: left out)");
    }
  }
  if (!o.offspring_list.empty()) {
    offspring_named = true;
    read_list(o.offspring_list, index, off, diag);
  }
  if (!o.fathers_list.empty()) read_list(o.fathers_list, index, dad, diag);
  if (!o.mothers_list.empty()) read_list(o.mothers_list, index, mum, diag);
  if (!o.candidates_list.empty()) {
    std::vector<char> cand(n, 0);
    read_list(o.candidates_list, index, cand, diag);
    for (std::size_t i = 0; i < n; ++i) {
      if (cand[i] == 0) continue;
      if (d.sex[i] == 1)
        dad[i] = 1;
      else if (d.sex[i] == 2)
        mum[i] = 1;
      else
        diag.error(d.source, d.id_line[i], 5,
                   "candidate " + d.ids[i] +
                       " has no sex (1 male, 2 female): name it in --fathers or --mothers");
    }
  }
  if (!offspring_named)
    for (std::size_t i = 0; i < n; ++i) off[i] = dad[i] == 0 && mum[i] == 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Only the first of two rows of one identifier takes part; the check reports the second.
    if (index.at(d.ids[i]) != i) continue;
    if (dad[i] != 0 && mum[i] != 0)
      diag.error(d.source, d.id_line[i], 0,
                 d.ids[i] + " is named both a candidate father and a candidate mother");
    if (off[i] != 0) r.offspring.push_back(i);
    if (dad[i] != 0) r.fathers.push_back(i);
    if (mum[i] != 0) r.mothers.push_back(i);
    if (off[i] == 0 && dad[i] == 0 && mum[i] == 0) ++r.left_out;
  }
  if (r.offspring.empty() && diag.ok()) diag.error(d.source, 0, 0, "no individual is an offspring");
  return diag.ok();
}

bool read_relations(const Options& o, const GenotypeData& d, const Roles& r,
                    std::vector<Relation>& rel, Diagnostics& diag) {
  if (o.relations.empty()) return true;
  const std::string& file = o.relations;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    diag.error(file, 0, 0, "cannot be opened");
    return false;
  }
  const std::size_t n = d.nind();
  std::vector<char> off(n, 0), dad(n, 0), mum(n, 0);
  for (auto i : r.offspring) off[i] = 1;
  for (auto i : r.fathers) dad[i] = 1;
  for (auto i : r.mothers) mum[i] = 1;
  const auto index = index_of(d);
  // What the second identifier of each kind must be: 'o' offspring, 'f' father, 'm' mother.
  const std::map<std::string, char> kinds = {{"father", 'f'},
                                             {"mother", 'm'},
                                             {"paternal-sibs", 'o'},
                                             {"maternal-sibs", 'o'},
                                             {"not-father", 'f'},
                                             {"not-mother", 'm'},
                                             {"not-paternal-sibs", 'o'},
                                             {"not-maternal-sibs", 'o'}};
  std::string line;
  std::vector<std::string> f;
  long lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    strip_cr(line);
    if (trim(line).empty()) continue;
    const char sep =
        line.find(',') == std::string::npos && line.find('\t') != std::string::npos ? '\t' : ',';
    if (!split_fields(line, sep, f)) {
      diag.error(file, lineno, static_cast<long>(f.size()), "unbalanced quotes");
      continue;
    }
    const std::string kind = lower(f[0]);
    // A header line.
    if (lineno == 1 && kinds.find(kind) == kinds.end() && kind == "relation") continue;
    if (f.size() != 3) {
      diag.error(file, lineno, static_cast<long>(std::min<std::size_t>(f.size(), 3) + 1),
                 std::to_string(f.size()) + " fields, 3 expected (relation, first, second)");
      continue;
    }
    const auto k = kinds.find(kind);
    if (k == kinds.end()) {
      diag.error(file, lineno, 1,
                 "relation \"" + f[0] +
                     "\" is none of father, mother, paternal-sibs, maternal-sibs, not-father, "
                     "not-mother, not-paternal-sibs, not-maternal-sibs");
      continue;
    }
    bool good = true;
    auto need = [&](std::size_t column, char role) {
      const auto it = index.find(f[column]);
      const char* what = role == 'o'   ? "an offspring"
                         : role == 'f' ? "a candidate father"
                                       : "a candidate mother";
      const std::vector<char>& mark = role == 'o' ? off : role == 'f' ? dad : mum;
      if (it == index.end() || mark[it->second] == 0) {
        diag.error(file, lineno, static_cast<long>(column + 1),
                   f[column] + " is not " + what + " of the data");
        good = false;
      }
    };
    need(1, 'o');
    need(2, k->second);
    if (good && f[1] == f[2]) {
      diag.error(file, lineno, 3, "a relation of " + f[1] + " with itself");
      good = false;
    }
    if (good) rel.push_back({kind, f[1], f[2], lineno});
  }
  return diag.ok();
}

}  // namespace kinrad::convert
