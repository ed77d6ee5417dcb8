#pragma once
// Small simulated projects for whole-analysis comparisons (one thread against several, a
// feature on against off): a row names the analysis method, the likelihood precision and the
// features it takes; project() builds its project file with the benchmarks' sample generator,
// and results_of() (result_files.hpp) reads back every file an analysis left. Tests that use
// it link bench/simulated_sample.cpp.
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "simulated_sample.hpp"
#include "support/result_files.hpp"

namespace kinrad::testing_support {

struct SimulatedRow {
  const char* name;
  int method;     // item 20
  int precision;  // item 21
  int sexes = 2;
  int inbreeding = 0;
  int haplodiploid = 0;
  int candidates = 0;  // per sex
  int update = 0;      // item 6: allele frequencies updated during the run
  int dominant = 0;    // the first loci made dominant
  int alleles = 6;
  int loci = 6;
  int offspring = 24;
};

// A row is named by its name in test listings.
inline void PrintTo(const SimulatedRow& r, std::ostream* os) {
  *os << r.name;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A genotype line with its first `dominant` loci shown as dominant phenotypes: 0 untyped, 2 when
// the first allele (label 101) is present, else 1.
inline std::string with_dominant_loci(const std::string& line, int dominant) {
  std::stringstream in(line);
  std::string id;
  in >> id;
  std::string out = id;
  std::string a, b;
  for (int l = 0; in >> a >> b; ++l) {
    if (l >= dominant)
      out += " " + a + " " + b;
    else
      out += a == "0" ? " 0" : (a == "101" || b == "101" ? " 2" : " 1");
  }
  return out;
}

// The row's project: a simulated sample of full-sib families (the benchmarks' generator) with
// the row's items, one short run, stem "myout".
inline std::string project(const SimulatedRow& r) {
  kinrad::bench::SampleParameters p;
  p.offspring = r.offspring;
  p.loci = r.loci;
  p.alleles = r.alleles;
  p.candidates = r.candidates;
  p.parents = r.candidates > 0 ? 0 : 6;
  p.sexes = r.sexes;
  p.inbreeding = r.inbreeding;
  p.haplodiploid = r.haplodiploid;
  p.method = r.method;
  p.family = 4;
  p.error = 0.02;
  p.seed = 7;
  std::vector<std::string> l = lines_of(kinrad::bench::simulated_project(p, "myout"));
  l[5] = std::to_string(r.update);      // item 6
  l[20] = std::to_string(r.precision);  // item 21
  if (r.dominant > 0) {
    std::string types;
    for (int k = 0; k < r.loci; ++k) types += k < r.dominant ? "1 " : "0 ";
    l[22] = types;  // item 23
    // Offspring lines, then the proportions and counts, then the candidates.
    const std::size_t first = 25;
    for (std::size_t i = first; i < l.size(); ++i) {
      const bool genotypes = (i < first + static_cast<std::size_t>(r.offspring)) ||
                             (i >= first + static_cast<std::size_t>(r.offspring) + 2 &&
                              i < first + static_cast<std::size_t>(r.offspring) + 2 +
                                      2 * static_cast<std::size_t>(r.candidates));
      if (genotypes) l[i] = with_dominant_loci(l[i], r.dominant);
    }
  }
  std::string s;
  for (const std::string& x : l) s += x + "\n";
  return s;
}

}  // namespace kinrad::testing_support
