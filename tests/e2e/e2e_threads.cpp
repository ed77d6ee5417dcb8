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
#include <string>
#include <vector>

#include "support/example_project.hpp"
#include "support/program_process.hpp"
#include "support/simulated_rows.hpp"

namespace fs = std::filesystem;

namespace {

using kinrad::testing_support::contents;
using kinrad::testing_support::ProgramDir;

using Row = kinrad::testing_support::SimulatedRow;
using kinrad::testing_support::project;
using kinrad::testing_support::results_of;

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
