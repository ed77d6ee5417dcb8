// The check of the data: its table counts, the filters of loci, and that it writes nothing.
// The expected counts are worked out by hand from the small table below:
//   locus L: alleles 1, 2, 3 (3 alleles); M: 5 only (monomorphic); N: 7, 8, O2 untyped.
//   O2 is untyped at 1 of 3 loci (33% > 20%), N in 1 of 4 individuals (25% > 20%); 1 of the
//   12 genotypes is untyped (8.3%). Known father D1 of O1 mismatches at L only (O1 1/2, D1 3/3).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kinrad::convert_tests {
namespace {

using testing_support::TempWorkDir;
using testing_support::write_text;

constexpr const char* kTable =
    "id,role,La,Lb,Ma,Mb,Na,Nb\n"
    "O1,offspring,1,2,5,5,7,8\n"
    "O2,offspring,1,1,5,5,0,0\n"
    "O3,offspring,2,2,5,5,7,7\n"
    "D1,father,3,3,5,5,8,8\n";

struct CheckCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> lines;  // lines the table must hold
};

TEST(ConvertCheck, TableCountsAndFilters) {
  const std::vector<CheckCase> cases = {
      {"all loci, tolerance 0",
       {"--tolerance", "0"},
       {"  individuals                     4  3 offspring, 1 candidate fathers, 0 candidate "
        "mothers, 0 left out",
        "  duplicate identifiers           0  ",
        "  loci                            3  of 3; left out: 0 by minor allele frequency, 0 by "
        "missing share",
        "  alleles per locus      1 to 3, mean 2.0  ", "  missing genotypes            8.3%  ",
        "  individuals flagged             1  untyped at more than 20.0% of the loci",
        "  loci flagged                    1  untyped in more than 20.0% of the individuals",
        "  monomorphic loci                1  ",
        "  known parents                   1  1 mismatch beyond the tolerance",
        "  errors                          0  ", "  warnings                        4  ",
        "warning: rel.csv, line 2: known father D1 of O1 mismatches at 1 loci, more than the "
        "tolerance 0: the analysis will drop it"}},
      // The default tolerance, 1 + 3 / 50 = 1, lets the one mismatch pass.
      {"default tolerance",
       {},
       {"  known parents                   1  0 mismatch beyond the tolerance"}},
      // M's minor alleles have frequency 0: left out; O2's untyped N is then 1 of the 8
      // genotypes of L and N.
      {"minimum minor allele frequency",
       {"--min-maf", "0.05"},
       {"  loci                            2  of 3; left out: 1 by minor allele frequency, 0 by "
        "missing share",
        "  alleles per locus      2 to 3, mean 2.5  ", "  missing genotypes           12.5%  ",
        "  monomorphic loci                0  "}},
      // N is untyped in 25% of the individuals: left out at 0.2.
      {"maximum missing share",
       {"--max-missing", "0.2"},
       {"  loci                            2  of 3; left out: 0 by minor allele frequency, 1 by "
        "missing share",
        "  missing genotypes            0.0%  ",
        "  individuals flagged             0  untyped at "
        "more than 20.0% of the loci"}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkDir dir("convert_check");
    write_text("in.csv", kTable);
    write_text("rel.csv", "relation,first,second\nfather,O1,D1\n");
    std::vector<std::string> args = {"--check", "in.csv", "--role-column", "role", "--relations",
                                     "rel.csv", "-o",     "out.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_convert(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& line : c.lines)
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\nin\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists("out.dat"));
  }
}

// Errors that would stop the analysis give a non-zero status in the check too.
TEST(ConvertCheck, ErrorsGiveStatusOne) {
  TempWorkDir dir("convert_check");
  write_text("in.csv", "id,La,Lb\nA,1,1\nB,1,1\n");
  const RunResult r = run_convert({"--check", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: in.csv: no locus has two or more alleles"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kinrad::convert_tests
