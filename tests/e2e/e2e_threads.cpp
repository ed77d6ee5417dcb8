// Whole analyses on several threads: every file an analysis writes must be the file of one
// thread, byte for byte, at THR 2, 3 and 8 (the progress log's time stamps and the checkpoint's
// clock record aside, the only fields that change from run to run). The rows are small
// simulated projects that between them take each analysis method, every likelihood precision,
// one and two sexes, dominant loci, a haplodiploid species, SNPs, samples with and without
// candidate parents and in-run allele-frequency updates, rather than the full product. The
// one-thread analysis is the reference: it runs every split loop's pieces in order on the
// calling thread, and the other tests check its results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "simulated_sample.hpp"
#include "support/example_project.hpp"
#include "support/program_process.hpp"

namespace fs = std::filesystem;

namespace {

using kinrad::bench::SampleParameters;
using kinrad::testing_support::contents;
using kinrad::testing_support::ProgramDir;

struct Row {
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
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A genotype line with its first `dominant` loci shown as dominant phenotypes: 0 untyped, 2 when
// the first allele (label 101) is present, else 1.
std::string with_dominant_loci(const std::string& line, int dominant) {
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
std::string project(const Row& r) {
  SampleParameters p;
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

// The progress log's time stamps and the checkpoint's clock record (date, time of day and
// processor time).
std::string unclocked(const std::string& t) {
  std::string s = std::regex_replace(t, std::regex(R"(\d\d/\d\d \d\d/\d\d/\d\d)"), "<stamp>");
  return std::regex_replace(s, std::regex(R"(,\d{8},\d{6}\.\d{3},[^\n]*)"), ",<date>");
}

// Every file the analysis left but the project and its screen.
std::map<std::string, std::string> results_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "kinrad2.dat" && !name.starts_with(".stdout"))
      out[name] = unclocked(contents(e.path()));
  }
  return out;
}

// The analysis of the row's project on `threads` threads, in a folder of its own: the files it
// wrote, and its screen in `screen`.
std::map<std::string, std::string> analysis(const Row& r, const std::string& text, int threads,
                                            std::string& screen) {
  ProgramDir dir(std::string("threads_") + r.name + "_" + std::to_string(threads));
  std::ofstream(dir.path() / "kinrad2.dat", std::ios::binary) << text;
  const int status = dir.run({"RND:4321", "THR:" + std::to_string(threads)});
  screen = contents(dir.path() / ".stdout");
  EXPECT_EQ(status, 0) << screen;
  EXPECT_FALSE(fs::exists(dir.path() / "Kinrad2.ErrorMessage"))
      << contents(dir.path() / "Kinrad2.ErrorMessage");
  return results_of(dir.path());
}

class ThreadsSlow : public ::testing::TestWithParam<Row> {};

TEST_P(ThreadsSlow, EveryResultFileIsTheFileOfOneThread) {
  const Row& r = GetParam();
  const std::string text = project(r);
  std::string screen;
  const std::map<std::string, std::string> one = analysis(r, text, 1, screen);
  ASSERT_TRUE(one.count("myout.BestConfig")) << "the analysis did not write its results";
  // The rows with in-run updates must have run them.
  if (r.update == 1) {
    EXPECT_NE(screen.find("Updating allele frequency"), std::string::npos) << screen;
  }
  for (const int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const std::map<std::string, std::string> many = analysis(r, text, threads, screen);
    EXPECT_EQ(many.size(), one.size());
    for (const auto& [name, content] : one) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(many.count(name)) << "not written";
      EXPECT_TRUE(many.at(name) == content) << "differs from one thread";
    }
  }
}

// name, method, precision, sexes, inbreeding, haplodiploid, candidates, update, dominant,
// alleles, loci, offspring
const Row kRows[] = {
    {"pairwise_score_candidates_updates", 0, 1, 2, 0, 0, 4, 1},
    {"pairwise_score_haplodiploid", 0, 0, 2, 0, 1, 0, 0},
    {"full_likelihood_precision0", 1, 0},
    {"full_likelihood_precision1_candidates", 1, 1, 2, 0, 0, 4, 0},
    {"full_likelihood_precision2_one_sex_selfing", 1, 2, 1, 1, 0, 4, 0, 0, 6, 6, 16},
    {"full_likelihood_precision3_candidates_updates", 1, 3, 2, 0, 0, 4, 1},
    {"full_likelihood_dominant", 1, 1, 2, 0, 0, 4, 0, 2},
    {"full_likelihood_snps_candidates", 1, 1, 2, 0, 0, 4, 0, 0, 2, 20},
    {"guided_precision1_candidates_updates", 2, 1, 2, 0, 0, 4, 1},
    {"guided_precision2_haplodiploid_candidates", 2, 2, 2, 0, 1, 4, 0},
    {"guided_precision3_one_sex", 2, 3, 1, 0, 0, 0, 1, 0, 6, 6, 16},
    {"guided_precision0_dominant_updates", 2, 0, 2, 0, 0, 0, 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, ThreadsSlow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

}  // namespace
