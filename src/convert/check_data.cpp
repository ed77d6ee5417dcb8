// The check of the data before a run: what the analysis would refuse (errors) and what weakens
// it (warnings), counted over the individuals the project file holds. Loci are filtered here
// too (minor allele frequency, missing share), so that the check and the file agree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "convert/convert.hpp"

namespace kinrad::convert {

namespace {

// The analysis keeps identifiers to this length, and takes this many offspring and alleles.
constexpr std::size_t kIdLength = 20;
constexpr std::size_t kMaxOffspring = 32767;
constexpr std::size_t kMaxAlleles = 127;

std::string percent(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f%%", 100.0 * x);
  return b;
}

// The individuals written to the project, each once, in the file's order.
std::vector<std::size_t> written(const Roles& r) {
  std::vector<std::size_t> w = r.offspring;
  w.insert(w.end(), r.fathers.begin(), r.fathers.end());
  w.insert(w.end(), r.mothers.begin(), r.mothers.end());
  std::sort(w.begin(), w.end());
  w.erase(std::unique(w.begin(), w.end()), w.end());
  return w;
}

bool typed(const GenotypeData& d, std::size_t i, std::size_t l) {
  return d.call(i, l, 0) > 0;
}

// Loci at which offspring o carries no allele of parent p, both typed.
std::size_t mismatches(const GenotypeData& d, std::size_t o, std::size_t p,
                       const std::vector<std::size_t>& loci) {
  std::size_t n = 0;
  for (std::size_t l : loci) {
    if (!typed(d, o, l) || !typed(d, p, l)) continue;
    const auto a = d.call(o, l, 0), b = d.call(o, l, 1);
    const auto c = d.call(p, l, 0), e = d.call(p, l, 1);
    if (a != c && a != e && b != c && b != e) ++n;
  }
  return n;
}

// Two names that the cut to kIdLength characters makes one: an error of the second.
void check_names(const GenotypeData& d, const std::vector<std::string>& names,
                 const std::vector<long>& lines, const char* what, Diagnostics& diag) {
  std::map<std::string, std::string> cut;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& n = names[k];
    if (n.find('\'') != std::string::npos || n.find('"') != std::string::npos)
      diag.error(d.source, lines[k], 0, std::string(what) + " " + n + " holds a quote");
    const std::string c = n.substr(0, kIdLength);
    const auto [it, fresh] = cut.emplace(c, n);
    if (!fresh && it->second != n)
      diag.error(d.source, lines[k], 0,
                 std::string(what) + "s " + it->second + " and " + n + " are one name, " + c +
                     ", when cut to the " + std::to_string(kIdLength) +
                     " characters the analysis keeps");
  }
}

}  // namespace

std::vector<int> allele_labels(const GenotypeData& d, std::size_t l) {
  const auto& names = d.alleles[l];
  std::vector<int> label(names.size() + 1, 0);
  if (d.numbered_alleles) {
    for (std::size_t k = 1; k <= names.size(); ++k) label[k] = static_cast<int>(k);
    return label;
  }
  // Only the alleles some individual carries count: a .bim may name an allele nobody has, and
  // the same data read from a .ped must get the same labels.
  std::vector<char> seen(names.size() + 1, 0);
  for (std::size_t i = 0; i < d.nind(); ++i)
    for (int k = 0; k < 2; ++k) seen[static_cast<std::size_t>(d.call(i, l, k))] = 1;
  // Positive integers are kept as they are (repeat lengths, 1 and 2 for SNPs).
  bool integers = true;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (seen[k + 1] == 0) continue;
    const std::string& n = names[k];
    char* end = nullptr;
    const long v = std::strtol(n.c_str(), &end, 10);
    if (*end != '\0' || v < 1 || v > 999999999 || n[0] == '+') integers = false;
  }
  if (integers) {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (seen[k + 1] != 0) label[k + 1] = std::stoi(names[k]);
    return label;
  }
  // Other names (bases, or 0 among integers) are numbered 1, 2, ... in the order of the names:
  // numerically when they are all integers, else by their text.
  std::vector<std::size_t> order;
  bool numeric = true;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (seen[k + 1] == 0) continue;
    order.push_back(k);
    char* end = nullptr;
    std::strtol(names[k].c_str(), &end, 10);
    if (*end != '\0') numeric = false;
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return numeric ? std::stol(names[a]) < std::stol(names[b]) : names[a] < names[b];
  });
  for (std::size_t k = 0; k < order.size(); ++k) label[order[k] + 1] = static_cast<int>(k + 1);
  return label;
}

RunParameters run_parameters(const Options& o, std::size_t noffspring, std::size_t nloci,
                             bool snps) {
  RunParameters p{};
  // Many SNPs and a few hundred offspring or more: the pairwise score is as accurate and far
  // quicker; thousands of offspring: only it finishes. Otherwise the combined method.
  const bool large = noffspring > 1000 || (snps && nloci >= 100 && noffspring > 200);
  p.method = o.method.value_or(large ? 0 : 2);
  p.length = o.length.value_or(1);
  p.precision = o.precision.value_or(1);
  // Re-estimated frequencies cost the pairwise score whole rounds of runs.
  p.update = o.update.value_or(p.method == 0 ? 0 : 1);
  const bool long_run = p.method == 0 || noffspring > 200;
  p.monitor_method = o.monitor_method.value_or(long_run ? 1 : 0);
  p.monitor_interval = o.monitor_interval.value_or(p.monitor_method == 1 ? 30 : 10000);
  // One mismatching locus in 50, at least one, so that typing errors do not drop a true parent.
  p.tolerance = o.tolerance.value_or(static_cast<int>(1 + nloci / 50));
  p.dropout = o.dropout.value_or(0.01);
  p.other_error = o.other_error.value_or(0.01);
  p.sampled_fathers = o.sampled_fathers.value_or(0.5);
  p.sampled_mothers = o.sampled_mothers.value_or(0.5);
  return p;
}

void check_data(const Options& o, const GenotypeData& d, const Roles& r,
                const std::vector<Relation>& rel, CheckSummary& s, Diagnostics& diag) {
  s.individuals = d.nind();
  s.loci = d.nloci();
  // Identifiers that occur twice.
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < d.nind(); ++i) {
    const auto [it, fresh] = first.emplace(d.ids[i], i);
    if (fresh) continue;
    ++s.duplicates;
    diag.error(d.source, d.id_line[i], d.id_column[i],
               "duplicate identifier " + d.ids[i] + " (first on line " +
                   std::to_string(d.id_line[it->second]) + ", column " +
                   std::to_string(d.id_column[it->second]) + ")");
  }
  const std::vector<std::size_t> w = written(r);
  if (r.offspring.size() > kMaxOffspring)
    diag.error(d.source, 0, 0,
               std::to_string(r.offspring.size()) + " offspring, the analysis takes at most " +
                   std::to_string(kMaxOffspring));
  std::vector<std::string> names;
  std::vector<long> lines;
  for (auto i : w) {
    names.push_back(d.ids[i]);
    lines.push_back(d.id_line[i]);
  }
  check_names(d, names, lines, "identifier", diag);

  // Loci: alleles seen, missing share, minor allele frequency; the filters.
  std::vector<std::size_t> nalleles(d.nloci(), 0);
  std::size_t untyped_kept = 0;
  for (std::size_t l = 0; l < d.nloci(); ++l) {
    std::vector<std::size_t> count(d.alleles[l].size() + 1, 0);
    std::size_t ntyped = 0;
    for (auto i : w)
      if (typed(d, i, l)) {
        ++ntyped;
        ++count[static_cast<std::size_t>(d.call(i, l, 0))];
        ++count[static_cast<std::size_t>(d.call(i, l, 1))];
      }
    const std::size_t top = *std::max_element(count.begin(), count.end());
    nalleles[l] = static_cast<std::size_t>(
        std::count_if(count.begin() + 1, count.end(), [](std::size_t c) { return c > 0; }));
    const double maf = ntyped > 0 ? 1.0 - static_cast<double>(top) / (2.0 * ntyped) : 0.0;
    const double missing = w.empty() ? 0.0 : 1.0 - static_cast<double>(ntyped) / w.size();
    if (maf < o.min_maf) {
      ++s.dropped_maf;
      continue;
    }
    if (missing > o.max_missing) {
      ++s.dropped_missing;
      continue;
    }
    s.kept.push_back(l);
    untyped_kept += w.size() - ntyped;
    if (missing > o.flag_missing) {
      ++s.loci_flagged;
      diag.warning(
          d.source, d.locus_line[l], 0,
          "locus " + d.loci[l] + " is untyped in " + percent(missing) + " of the individuals");
    }
    if (nalleles[l] <= 1) {
      ++s.monomorphic;
      diag.warning(d.source, d.locus_line[l], 0, "locus " + d.loci[l] + " is monomorphic");
    }
    if (nalleles[l] > kMaxAlleles)
      diag.error(d.source, d.locus_line[l], 0,
                 "locus " + d.loci[l] + " has " + std::to_string(nalleles[l]) +
                     " alleles, the analysis takes at most " + std::to_string(kMaxAlleles));
  }
  if (s.kept.empty()) {
    diag.error(d.source, 0, 0, "no locus is left after the filters");
    return;
  }
  names.clear();
  lines.clear();
  s.min_alleles = nalleles[s.kept[0]];
  std::size_t sum = 0;
  for (auto l : s.kept) {
    s.min_alleles = std::min(s.min_alleles, nalleles[l]);
    s.max_alleles = std::max(s.max_alleles, nalleles[l]);
    sum += nalleles[l];
    names.push_back(d.loci[l]);
    lines.push_back(d.locus_line[l]);
  }
  check_names(d, names, lines, "locus name", diag);
  s.mean_alleles = static_cast<double>(sum) / s.kept.size();
  s.snps = s.max_alleles <= 2;
  s.missing_share =
      w.empty() ? 0.0 : static_cast<double>(untyped_kept) / (w.size() * s.kept.size());
  if (s.max_alleles < 2) diag.error(d.source, 0, 0, "no locus has two or more alleles");

  // Individuals: missing shares; an offspring without data stops the analysis.
  std::vector<char> is_off(d.nind(), 0);
  for (auto i : r.offspring) is_off[i] = 1;
  for (auto i : w) {
    std::size_t n = 0;
    for (auto l : s.kept) n += typed(d, i, l) ? 0 : 1;
    const double share = static_cast<double>(n) / s.kept.size();
    if (n == s.kept.size() && is_off[i] != 0)
      diag.error(d.source, d.id_line[i], d.id_column[i],
                 "offspring " + d.ids[i] + " has no genotype data: remove it");
    else if (share > o.flag_missing) {
      ++s.individuals_flagged;
      diag.warning(d.source, d.id_line[i], d.id_column[i],
                   d.ids[i] + " is untyped at " + percent(share) + " of the loci");
    }
  }

  // Known parents that mismatch their offspring at more loci than the tolerance: the analysis
  // drops them.
  const RunParameters p = run_parameters(o, r.offspring.size(), s.kept.size(), s.snps);
  for (const Relation& x : rel) {
    if (x.kind != "father" && x.kind != "mother") continue;
    ++s.known_parents;
    const std::size_t n = mismatches(d, first.at(x.first), first.at(x.second), s.kept);
    if (n > static_cast<std::size_t>(std::max(0, p.tolerance))) {
      ++s.known_mismatching;
      diag.warning(o.relations, x.line, 0,
                   "known " + x.kind + " " + x.second + " of " + x.first + " mismatches at " +
                       std::to_string(n) + " loci, more than the tolerance " +
                       std::to_string(p.tolerance) + ": the analysis will drop it");
    }
  }
}

void print_check(std::ostream& out, const Options& o, const Roles& r, const CheckSummary& s,
                 const Diagnostics& diag) {
  char b[200];
  auto row = [&](const char* what, const std::string& value, const std::string& note) {
    std::snprintf(b, sizeof b, "  %-22s %10s  %s\n", what, value.c_str(), note.c_str());
    out << b;
  };
  out << "Data check of " << o.input << "\n";
  row("individuals", std::to_string(s.individuals),
      std::to_string(r.offspring.size()) + " offspring, " + std::to_string(r.fathers.size()) +
          " candidate fathers, " + std::to_string(r.mothers.size()) + " candidate mothers, " +
          std::to_string(r.left_out) + " left out");
  row("duplicate identifiers", std::to_string(s.duplicates), "");
  row("loci", std::to_string(s.kept.size()),
      "of " + std::to_string(s.loci) + "; left out: " + std::to_string(s.dropped_maf) +
          " by minor allele frequency, " + std::to_string(s.dropped_missing) + " by missing share");
  std::snprintf(b, sizeof b, "%zu to %zu, mean %.1f", s.min_alleles, s.max_alleles, s.mean_alleles);
  row("alleles per locus", b, s.snps ? "(SNPs)" : "");
  row("missing genotypes", percent(s.missing_share), "");
  row("individuals flagged", std::to_string(s.individuals_flagged),
      "untyped at more than " + percent(o.flag_missing) + " of the loci");
  row("loci flagged", std::to_string(s.loci_flagged),
      "untyped in more than " + percent(o.flag_missing) + " of the individuals");
  row("monomorphic loci", std::to_string(s.monomorphic), "");
  row("known parents", std::to_string(s.known_parents),
      std::to_string(s.known_mismatching) + " mismatch beyond the tolerance");
  row("errors", std::to_string(diag.errors.size()), "");
  row("warnings", std::to_string(diag.warnings.size()), "");
  // The first warnings; a large SNP panel can flag thousands of loci.
  constexpr std::size_t shown = 20;
  for (std::size_t k = 0; k < diag.warnings.size() && k < shown; ++k)
    out << "warning: " << diag.warnings[k] << "\n";
  if (diag.warnings.size() > shown)
    out << "warning: ... and " << diag.warnings.size() - shown << " more\n";
}

}  // namespace kinrad::convert
