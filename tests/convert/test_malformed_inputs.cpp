// Malformed inputs: every case names the file, line and column of its fault, ends with status
// 1, and leaves no project file behind (an existing one stays as it was, no temporary remains).
// The expected messages were written by hand from the case's files: lines counted from 1,
// columns as the field's number (a VCF's first sample is column 10).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "convert_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kinrad::convert_tests {
namespace {

using testing_support::read_text;
using testing_support::TempWorkDir;
using testing_support::write_text;

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::string message;  // the start of one error line the converter must write
};

constexpr const char* kVcfHead =
    "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";

std::vector<Case> cases() {
  const std::string map2 = "1 L1 0 100\n1 L2 0 200\n";
  const std::string bim2 = "1 L1 0 100 A G\n1 L2 0 200 C T\n";
  const std::string fam5 = "F a 0 0 1 -9\nF b 0 0 2 -9\nF c 0 0 0 -9\nF d 0 0 0 -9\nF e 0 0 0 -9\n";
  return {
      {"ragged row",
       {{"in.csv", "id,La,Lb\nA,1,2\nB,1\n"}},
       {"in.csv"},
       "in.csv, line 3, column 3: ragged row: 2 fields, the header has 3"},
      {"unknown allele in a table",
       {{"in.csv", "id,La,Lb\nA,1,2\nB,1,x?\n"}},
       {"in.csv"},
       "in.csv, line 3, column 3: unknown allele \"x?\" at locus L"},
      {"duplicate identifier",
       {{"in.csv", "id,La,Lb\nA,1,2\nB,1,1\nA,2,2\n"}},
       {"in.csv"},
       "in.csv, line 4, column 1: duplicate identifier A (first on line 2, column 1)"},
      {"one-column cell that is no genotype",
       {{"in.tsv", "id\tL1\tL2\nA\t1/2\t3/3\nB\t12\t3/4\n"}},
       {"in.tsv"},
       "in.tsv, line 3, column 2: \"12\" at locus L1 is not a genotype \"a/b\""},
      {"ragged .ped line",
       {{"in.map", map2}, {"in.ped", "F A 0 0 1 -9 A G A\n"}},
       {"in.ped"},
       "in.ped, line 1, column 10: ragged row: 9 fields, 6 + 2 x 2 loci = 10 expected"},
      {"unknown allele in a .ped",
       {{"in.map", map2}, {"in.ped", "F A 0 0 1 -9 A G C T\nF B 0 0 2 -9 A G C Q\n"}},
       {"in.ped"},
       "in.ped, line 2, column 10: unknown allele \"Q\" at locus L2"},
      {"haploid call in a VCF",
       {{"in.vcf", std::string(kVcfHead) + "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\n" +
                       "1\t200\trs2\tC\tT\t.\t.\t.\tGT\t0/1\t1\n"}},
       {"in.vcf"},
       "in.vcf, line 6, column 11: a haploid call of sample B at rs2 (only diploid GT calls are "
       "taken)"},
      {"allele beyond the site's alleles in a VCF",
       {{"in.vcf", std::string(kVcfHead) + "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/2\t0/0\n"}},
       {"in.vcf"},
       "in.vcf, line 5, column 10: unknown allele 2 of sample A at rs1"},
      // 2 loci of 5 individuals take 2 bytes each after the 3 magic bytes: 7, not 6.
      {".bed of the wrong size",
       {{"in.bim", bim2}, {"in.fam", fam5}, {"in.bed", std::string("\x6c\x1b\x01\x00\x00\x00", 6)}},
       {"in.bed"},
       "in.bed: 6 bytes, but 2 loci (in.bim) of 5 individuals (in.fam) take 3 + 2 x 2 = 7"},
      {"relation naming an unknown candidate",
       {{"in.csv", "id,La,Lb\nA,1,2\nB,1,1\nM,2,2\n"},
        {"dads.txt", "M\n"},
        {"rel.csv", "relation,first,second\nfather,A,Z\n"}},
       {"in.csv", "--fathers", "dads.txt", "--relations", "rel.csv"},
       "rel.csv, line 2, column 3: Z is not a candidate father of the data"},
      {"list naming an unknown individual",
       {{"in.csv", "id,La,Lb\nA,1,2\nB,1,1\n"}, {"dads.txt", "A\nQ\n"}},
       {"in.csv", "--fathers", "dads.txt"},
       "dads.txt, line 2, column 1: identifier Q is not in the genotype data"},
      {"offspring without genotype data",
       {{"in.csv", "id,La,Lb,Ma,Mb\nA,1,2,3,3\nB,NA,NA,0,0\nC,1,1,3,4\n"}},
       {"in.csv"},
       "in.csv, line 3, column 1: offspring B has no genotype data: remove it"},
  };
}

TEST(ConvertMalformed, EachFaultNamedAndNothingWritten) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempWorkDir dir("convert_bad");
    for (const auto& [name, text] : c.files) write_text(name, text);
    write_text("out.dat", "old project\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.dat"});
    const RunResult r = run_convert(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: " + c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(read_text("out.dat"), "old project\n");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  }
}

// Every ragged row of a table gets its own message, not only the first.
TEST(ConvertMalformed, EveryBadLineReported) {
  TempWorkDir dir("convert_bad");
  write_text("in.csv", "id,La,Lb\nA,1\nB,1,2\nC,1,2,3\n");
  const RunResult r = run_convert({"in.csv", "-o", "out.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in.csv, line 2, column 3: ragged row: 2 fields"), std::string::npos);
  EXPECT_NE(r.err.find("in.csv, line 4, column 4: ragged row: 4 fields"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("out.dat"));
}

// A project file that cannot be written (its folder is missing) is an error, and leaves no
// temporary behind.
TEST(ConvertMalformed, UnwritableProjectFile) {
  TempWorkDir dir("convert_bad");
  write_text("in.csv", "id,La,Lb\nA,1,2\nB,1,1\n");
  const RunResult r = run_convert({"in.csv", "-o", "missing/out.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: missing/out.dat: cannot be written"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

// Options the converter does not know, or values out of range, stop it before it reads.
TEST(ConvertMalformed, BadOptions) {
  TempWorkDir dir("convert_bad");
  write_text("in.csv", "id,La,Lb\nA,1,2\nB,1,1\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"in.csv", "--methd", "0"},
                                                                {"in.csv", "--method", "3"},
                                                                {"in.xyz"},
                                                                {"in.csv", "--sampled", "0.5"},
                                                                {"in.csv", "--layout", "three"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run_convert(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage: KinradConvert"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("kinrad2.dat"));
  }
  const RunResult help = run_convert({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: KinradConvert", 0), 0u);
}

}  // namespace
}  // namespace kinrad::convert_tests
