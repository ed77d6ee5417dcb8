// The project file: the 33 items in their order, each run parameter with its "!" comment as the
// shipped examples write them, the per-locus items once with the "@" shorthand where every
// locus shares a value, the genotype lines, and the relations grouped as the items want them.
// Written through a temporary renamed over the file, so that a failure leaves no half file.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "core/error_stop.hpp"
#include "core/modules/variables.hpp"
#include "core/replacing_file.hpp"

namespace kinrad::convert {

namespace {

constexpr std::size_t kIdLength = 20;

// A value and its comment: the value padded to 36 characters, as in the examples.
std::string item(const std::string& value, const std::string& comment) {
  std::string s = value;
  s += s.size() < 36 ? std::string(36 - s.size(), ' ') : std::string(" ");
  return s + "! " + comment + "\n";
}

// A rate or share with a decimal point: the "@" shorthand reads "1@" as 1e-8.
std::string decimal(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.8f", x);
  std::string s = b;
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

// An identifier as the analysis keeps it (20 characters), quoted when it holds a separator.
std::string name(const std::string& id) {
  std::string s = id.substr(0, kIdLength);
  if (s.find_first_of(" \t,/") != std::string::npos) s = "'" + s + "'";
  return s;
}

}  // namespace

std::string project_text(const Options& o, const GenotypeData& d, const Roles& r,
                         const std::vector<Relation>& rel, const CheckSummary& s) {
  const RunParameters p = run_parameters(o, r.offspring.size(), s.kept.size(), s.snps);
  std::string base = o.input.substr(o.input.find_last_of('/') + 1);
  base = base.substr(0, base.find('.'));
  const std::string dataset = o.name.empty() ? base : o.name;
  const std::string stem = o.stem.empty() ? base : o.stem;
  std::string t;
  t += item(name(dataset), "Dataset name");
  t += item(name(stem), "Output file name (stem of all result files)");
  t += item(std::to_string(r.offspring.size()), "Number of offspring in the sample");
  t += item(std::to_string(s.kept.size()), "Number of loci");
  t += item(std::to_string(o.seed), "Seed for the random number generator");
  t += item(std::to_string(p.update), "Update allele frequencies: 0 no, 1 yes");
  t += item("2", "Species: 2 dioecious, 1 monoecious");
  t += item("0", "Inbreeding: 0 no, 1 yes");
  t += item("0", "Species: 0 diploid, 1 haplodiploid");
  t += item("0  0", "Max matings per male and per female (0 unconstrained)");
  t += item("0", "Clone inference: 0 no, 1 yes");
  t += item("0", "Full-sibship size scaling: 0 no, 1 yes");
  t += item("0", "Sibship prior: 0 none, 1 weak, 2 medium, 3 strong, 4 Ne");
  t += item("0", "Population allele frequencies: 0 unknown, 1 known");
  t += item(std::to_string(o.runs), "Number of runs");
  t += item(std::to_string(p.length), "Length of run: 0 very short, 1 short, ... 4 very long");
  t += item(std::to_string(p.monitor_method), "Monitor method: 0 by iterations, 1 by seconds");
  t += item(std::to_string(p.monitor_interval),
            p.monitor_method == 1 ? "Monitor interval (seconds)" : "Monitor interval (iterations)");
  t += item("0", "Platform: 1 Windows, 0 other");
  t += item(std::to_string(p.method), "Method: 0 pairwise score, 1 full likelihood, 2 combined");
  t += item(std::to_string(p.precision),
            "Likelihood precision: 0 low, 1 medium, 2 high, 3 very high");
  std::string markers;
  for (auto l : s.kept) markers += (markers.empty() ? "" : " ") + name(d.loci[l]);
  t += item(markers, "Marker identifiers");
  t += item("0@", "Marker type, all loci: 0 codominant");
  t += item(decimal(p.dropout) + "@", "Allelic dropout rate, all loci");
  t += item(decimal(p.other_error) + "@", "Other typing-error rate, all loci");

  // Genotype lines: the identifier, then the two labels of every kept locus (0 0 untyped).
  std::vector<std::vector<int>> labels(d.nloci());
  std::vector<std::size_t> width(d.nloci(), 1);
  for (auto l : s.kept) {
    labels[l] = allele_labels(d, l);
    for (int x : labels[l]) width[l] = std::max(width[l], std::to_string(x).size());
  }
  std::size_t idw = 0;
  for (const auto* list : {&r.offspring, &r.fathers, &r.mothers})
    for (auto i : *list) idw = std::max(idw, name(d.ids[i]).size());
  auto genotype = [&](std::size_t i, const char* comment) {
    std::string line = name(d.ids[i]);
    line.resize(idw, ' ');
    for (auto l : s.kept) {
      for (int k = 0; k < 2; ++k) {
        const std::string a = std::to_string(labels[l][static_cast<std::size_t>(d.call(i, l, k))]);
        line += std::string(k == 0 && width[l] > 1 ? 2 : 1, ' ');
        line += std::string(width[l] - a.size(), ' ') + a;
      }
    }
    if (comment != nullptr) line += std::string("  ! ") + comment;
    t += line + "\n";
  };
  for (std::size_t k = 0; k < r.offspring.size(); ++k)
    genotype(r.offspring[k],
             k == 0 ? "Offspring: identifier, 2 alleles per locus (0 0 untyped)" : nullptr);
  t += item(decimal(p.sampled_fathers) + "  " + decimal(p.sampled_mothers),
            "Probabilities that the father / mother is among the candidates");
  t += item(std::to_string(r.fathers.size()) + "  " + std::to_string(r.mothers.size()),
            "Numbers of candidate fathers and mothers");
  for (std::size_t k = 0; k < r.fathers.size(); ++k)
    genotype(r.fathers[k], k == 0 ? "Candidate fathers" : nullptr);
  for (std::size_t k = 0; k < r.mothers.size(); ++k)
    genotype(r.mothers[k], k == 0 ? "Candidate mothers" : nullptr);

  // Relations of one kind in the file's order.
  auto of = [&rel](const char* kind) {
    std::vector<const Relation*> v;
    for (const auto& x : rel)
      if (x.kind == kind) v.push_back(&x);
    return v;
  };
  for (const char* sex : {"father", "mother"}) {
    const auto v = of(sex);
    t += item(std::to_string(v.size()) + "  " + std::to_string(p.tolerance),
              std::string("Known ") + (sex[0] == 'f' ? "paternity" : "maternity") +
                  ": number of lines, mismatch tolerance (loci)");
    for (const auto* x : v) t += name(x->first) + "  " + name(x->second) + "\n";
  }
  // A pair of sibs is a sibship of two; the analysis merges sibships that share an offspring.
  for (const char* kind : {"paternal-sibs", "maternal-sibs"}) {
    const auto v = of(kind);
    t += item(std::to_string(v.size()), std::string("Known ") +
                                            (kind[0] == 'p' ? "paternal" : "maternal") +
                                            " sibships: number of lines (size, members)");
    for (const auto* x : v) t += "2  " + name(x->first) + " " + name(x->second) + "\n";
  }
  // Exclusions: one line per offspring, its excluded individuals in the file's order.
  auto excluded = [&](const char* kind, const std::string& comment) {
    const auto v = of(kind);
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> by;
    for (const auto* x : v) {
      auto& list = by[x->first];
      if (list.empty()) order.push_back(x->first);
      if (std::find(list.begin(), list.end(), x->second) == list.end()) list.push_back(x->second);
    }
    t += item(std::to_string(order.size()), comment);
    for (const auto& off : order) {
      std::string line = name(off) + "  " + std::to_string(by[off].size()) + " ";
      for (const auto& c : by[off]) line += " " + name(c);
      t += line + "\n";
    }
  };
  excluded("not-father", "Excluded paternity: number of lines (offspring, count, candidates)");
  excluded("not-mother", "Excluded maternity: number of lines (offspring, count, candidates)");
  excluded("not-paternal-sibs",
           "Excluded paternal sibships: number of lines (offspring, count, offspring)");
  excluded("not-maternal-sibs",
           "Excluded maternal sibships: number of lines (offspring, count, offspring)");
  return t;
}

bool write_project(const Options& o, const std::string& text, Diagnostics& diag) {
  try {
    ReplacingFile out(o.output, WriteFailure{"KinradConvert"});
    out.put(text);
    out.commit();
  } catch (const ProgramStop&) {
    // The replacing writer has removed its temporary and named the file in the error line.
    diag.error(o.output, 0, 0,
               "cannot be written (" + std::string(variables.errmsg(1).trimmed()) + ")");
    return false;
  }
  return true;
}

}  // namespace kinrad::convert
