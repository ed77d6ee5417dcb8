// Round trips: a pedigree simulated by the benchmarks' sample generator is written directly as
// a project file, and its genotypes as a CSV table (two columns a locus, and one "a/b" column),
// PLINK text and binary files, a VCF plain and bgzipped, and a BCF (by this test's own writers
// below, bgzip through htslib's BGZF, the BCF through htslib's writer); each converted with the run
// parameters of the direct file must give the direct file item by item. Labels: tables and PLINK
// files keep integer alleles as they are; a VCF numbers them REF 1, ALT 2, ..., which these writers
// make the labels' rank, so the direct file is compared with its labels replaced by their rank at
// each locus.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert_fixture.hpp"
#include "simulated_sample.hpp"
#include "support/temp_dir.hpp"

namespace kinrad::convert_tests {
namespace {

using testing_support::read_text;
using testing_support::TempWorkDir;
using testing_support::write_text;

// The simulated sample, read back from its direct project file.
struct Sample {
  std::string project;
  std::vector<std::string> loci;
  struct Individual {
    std::string id;
    int sex;  // 0 offspring, 1 candidate father, 2 candidate mother
    std::vector<int> alleles;
  };
  std::vector<Individual> ind;
  std::vector<std::set<int>> labels;  // per locus, the labels seen
};

Sample simulate(int alleles, int loci, int method) {
  kinrad::bench::SampleParameters p;
  p.offspring = 24;
  p.loci = loci;
  p.alleles = alleles;
  p.candidates = 4;
  p.family = 4;
  p.method = method;
  p.seed = 77;
  Sample s;
  s.project = kinrad::bench::simulated_project(p, "sim");
  const auto items = project_items(s.project);
  s.loci = items.at(21);
  s.labels.resize(s.loci.size());
  const std::size_t noff = static_cast<std::size_t>(std::stoi(items.at(2).at(0)));
  const auto& counts = items.at(25 + noff + 1);
  const std::size_t nf = std::stoul(counts.at(0)), nm = std::stoul(counts.at(1));
  auto take = [&](std::size_t line, int sex) {
    const auto& w = items.at(line);
    Sample::Individual x{w.at(0), sex, {}};
    for (std::size_t k = 1; k < w.size(); ++k) {
      x.alleles.push_back(std::stoi(w[k]));
      if (x.alleles.back() > 0) s.labels[(k - 1) / 2].insert(x.alleles.back());
    }
    s.ind.push_back(x);
  };
  for (std::size_t k = 0; k < noff; ++k) take(25 + k, 0);
  for (std::size_t k = 0; k < nf; ++k) take(25 + noff + 2 + k, 1);
  for (std::size_t k = 0; k < nm; ++k) take(25 + noff + 2 + nf + k, 2);
  return s;
}

// The run parameters the generator writes, as options of the converter.
std::vector<std::string> direct_parameters(int method) {
  return {"--name",
          "Simulated",
          "--stem",
          "sim",
          "--seed",
          "1234",
          "--runs",
          "1",
          "--length",
          "1",
          "--method",
          std::to_string(method),
          "--precision",
          "1",
          "--dropout",
          "0.01",
          "--error-rate",
          "0.01",
          "--update-frequencies",
          "0",
          "--monitor",
          "0,1000",
          "--sampled",
          "0.5,0.5",
          "--tolerance",
          "0"};
}

void write_lists(const Sample& s) {
  std::string dads, mums, cands;
  for (const auto& x : s.ind) {
    if (x.sex == 1) dads += x.id + "\n";
    if (x.sex == 2) mums += x.id + "\n";
    if (x.sex > 0) cands += x.id + "\n";
  }
  write_text("fathers.txt", dads);
  write_text("mothers.txt", mums);
  write_text("candidates.txt", cands);
}

// A CSV table: two columns a locus with a role column, or one "a/b" column a locus (untyped
// written "NA").
void write_table(const Sample& s, bool paired, const std::string& file) {
  std::string t = paired ? "id,role" : "id";
  for (const auto& l : s.loci) t += paired ? "," + l + "_1," + l + "_2" : "," + l;
  t += "\n";
  const char* roles[] = {"offspring", "father", "mother"};
  for (const auto& x : s.ind) {
    t += x.id;
    if (paired) t += std::string(",") + roles[x.sex];
    for (std::size_t l = 0; l < s.loci.size(); ++l) {
      const int a = x.alleles[2 * l], b = x.alleles[2 * l + 1];
      if (paired)
        t += "," + std::to_string(a) + "," + std::to_string(b);
      else
        t += a == 0 ? std::string(",NA") : "," + std::to_string(a) + "/" + std::to_string(b);
    }
    t += "\n";
  }
  write_text(file, t);
}

void write_ped(const Sample& s) {
  std::string map, ped;
  for (std::size_t l = 0; l < s.loci.size(); ++l)
    map += "1 " + s.loci[l] + " 0 " + std::to_string(100 * (l + 1)) + "\n";
  for (const auto& x : s.ind) {
    ped += "fam " + x.id + " 0 0 " + std::to_string(x.sex) + " -9";
    for (int a : x.alleles) ped += " " + std::to_string(a);
    ped += "\n";
  }
  write_text("sim.map", map);
  write_text("sim.ped", ped);
}

// PLINK binary of two-allele loci: allele 1 the smaller label, allele 2 the larger.
void write_bed(const Sample& s) {
  std::string bim, fam, bed = "\x6c\x1b\x01";
  for (std::size_t l = 0; l < s.loci.size(); ++l) {
    const std::vector<int> lab(s.labels[l].begin(), s.labels[l].end());
    ASSERT_EQ(lab.size(), 2u);
    bim += "1 " + s.loci[l] + " 0 " + std::to_string(100 * (l + 1)) + " " + std::to_string(lab[0]) +
           " " + std::to_string(lab[1]) + "\n";
    std::string bytes((s.ind.size() + 3) / 4, '\0');
    for (std::size_t i = 0; i < s.ind.size(); ++i) {
      const int a = s.ind[i].alleles[2 * l], b = s.ind[i].alleles[2 * l + 1];
      const unsigned code = a == 0 ? 1u : a != b ? 2u : a == lab[0] ? 0u : 3u;
      bytes[i / 4] =
          static_cast<char>(static_cast<unsigned char>(bytes[i / 4]) | (code << (2 * (i % 4))));
    }
    bed += bytes;
  }
  for (const auto& x : s.ind) fam += "fam " + x.id + " 0 0 " + std::to_string(x.sex) + " -9\n";
  write_text("sim.bim", bim);
  write_text("sim.fam", fam);
  write_text("sim.bed", bed);
}

// A VCF whose REF is each locus's smallest label and whose ALTs are the others in order.
std::string vcf_text(const Sample& s) {
  const char* bases[] = {"A", "C", "G", "T", "AC", "AG", "AT", "CA", "CG", "CT", "GA", "GC"};
  std::string t =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const auto& x : s.ind) t += "\t" + x.id;
  t += "\n";
  for (std::size_t l = 0; l < s.loci.size(); ++l) {
    const std::vector<int> lab(s.labels[l].begin(), s.labels[l].end());
    std::string alt;
    for (std::size_t k = 1; k < lab.size(); ++k) alt += (k > 1 ? "," : "") + std::string(bases[k]);
    t += "1\t" + std::to_string(100 * (l + 1)) + "\t" + s.loci[l] + "\tA\t" +
         (alt.empty() ? "." : alt) + "\t.\tPASS\t.\tGT";
    auto index = [&](int a) {
      return std::to_string(std::find(lab.begin(), lab.end(), a) - lab.begin());
    };
    for (const auto& x : s.ind) {
      const int a = x.alleles[2 * l], b = x.alleles[2 * l + 1];
      t += a == 0 ? std::string("\t./.") : "\t" + index(a) + "/" + index(b);
    }
    t += "\n";
  }
  return t;
}

void write_bgzf(const std::string& path, const std::string& text) {
  BGZF* f = bgzf_open(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(bgzf_write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(f), 0);
}

// The VCF's records written as a BCF by htslib.
void write_bcf(const std::string& vcf, const std::string& path) {
  htsFile* in = hts_open(vcf.c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* h = bcf_hdr_read(in);
  htsFile* out = hts_open(path.c_str(), "wb");
  ASSERT_EQ(bcf_hdr_write(out, h), 0);
  bcf1_t* r = bcf_init();
  while (bcf_read(in, h, r) == 0) ASSERT_EQ(bcf_write(out, h, r), 0);
  bcf_destroy(r);
  bcf_hdr_destroy(h);
  EXPECT_EQ(hts_close(out), 0);
  EXPECT_EQ(hts_close(in), 0);
}

// The direct project with each locus's labels replaced by their rank (the VCF's numbering).
std::string ranked(const Sample& s) {
  std::string out;
  std::size_t line = 0;
  std::istringstream in(s.project);
  std::string text;
  const std::set<std::string> ids = [&] {
    std::set<std::string> v;
    for (const auto& x : s.ind) v.insert(x.id);
    return v;
  }();
  while (std::getline(in, text)) {
    std::istringstream w(text);
    std::string id;
    w >> id;
    if (line >= 25 && ids.count(id) != 0) {
      text = id;
      int a = 0;
      for (std::size_t k = 0; w >> a; ++k) {
        const auto& lab = s.labels[k / 2];
        text += " " + std::to_string(a == 0 ? 0 : std::distance(lab.begin(), lab.find(a)) + 1);
      }
    }
    out += text + "\n";
    ++line;
  }
  return out;
}

struct Format {
  const char* name;
  bool snps_only;
  bool ranked;
  void (*write)(const Sample&);
  std::vector<std::string> args;
};

TEST(ConvertRoundTrip, EveryFormatGivesTheDirectProjectFile) {
  const std::vector<Format> formats = {
      {"CSV, two columns a locus",
       false,
       false,
       [](const Sample& s) { write_table(s, true, "sim.csv"); },
       {"sim.csv", "--role-column", "role"}},
      {"CSV, one a/b column a locus",
       false,
       false,
       [](const Sample& s) { write_table(s, false, "sim.csv"); },
       {"sim.csv", "--fathers", "fathers.txt", "--mothers", "mothers.txt"}},
      {"PLINK text", false, false, write_ped, {"sim.ped", "--candidates", "candidates.txt"}},
      {"PLINK binary", true, false, write_bed, {"sim.bed", "--candidates", "candidates.txt"}},
      {"VCF",
       false,
       true,
       [](const Sample& s) { write_text("sim.vcf", vcf_text(s)); },
       {"sim.vcf", "--fathers", "fathers.txt", "--mothers", "mothers.txt"}},
      {"bgzipped VCF",
       false,
       true,
       [](const Sample& s) { write_bgzf("sim.vcf.gz", vcf_text(s)); },
       {"sim.vcf.gz", "--fathers", "fathers.txt", "--mothers", "mothers.txt"}},
      {"BCF",
       false,
       true,
       [](const Sample& s) {
         write_text("plain.vcf", vcf_text(s));
         write_bcf("plain.vcf", "sim.bcf");
       },
       {"sim.bcf", "--fathers", "fathers.txt", "--mothers", "mothers.txt"}},
  };
  // Microsatellites of 6 alleles under the combined method, SNPs under the pairwise score.
  for (const auto& [alleles, loci, method] : {std::tuple{6, 8, 2}, std::tuple{2, 30, 0}}) {
    const Sample s = simulate(alleles, loci, method);
    for (const Format& f : formats) {
      if (f.snps_only && alleles != 2) continue;
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(alleles) + " alleles");
      TempWorkDir dir("convert_trip");
      write_lists(s);
      f.write(s);
      std::vector<std::string> args = f.args;
      const auto params = direct_parameters(method);
      args.insert(args.end(), params.begin(), params.end());
      args.insert(args.end(), {"-o", "converted.dat"});
      const RunResult r = run_convert(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string direct = f.ranked ? ranked(s) : s.project;
      // 25 lines of parameters and markers, 24 offspring, items 27 and 28, 4 + 4 candidates
      // and the 8 count lines of items 30 to 33.
      ASSERT_EQ(project_items(direct).size(), 25u + 24 + 2 + 8 + 8);
      EXPECT_EQ(project_items(read_text("converted.dat")), project_items(direct));
    }
  }
}

// Relations from a CSV of pairs, with the items written by hand: known parents one line each
// with the tolerance, a sib pair a sibship of two, exclusions one line per offspring.
TEST(ConvertRoundTrip, RelationsBecomeItems30To33) {
  TempWorkDir dir("convert_rel");
  write_text("in.csv",
             "id,role,L_1,L_2,K_1,K_2\nA,offspring,1,2,5,6\nB,offspring,1,1,5,5\n"
             "C,offspring,2,2,6,6\nM,father,1,2,5,6\nN,father,2,2,6,6\nF,mother,1,1,5,5\n");
  write_text("rel.csv",
             "relation,first,second\nfather,A,M\nmother,B,F\npaternal-sibs,A,B\n"
             "maternal-sibs,B,C\nnot-father,C,M\nnot-father,C,N\nnot-mother,A,F\n"
             "not-paternal-sibs,C,A\nnot-maternal-sibs,A,C\n");
  const RunResult r = run_convert({"in.csv", "--role-column", "role", "--relations", "rel.csv",
                                   "--tolerance", "1", "-o", "out.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto items = project_items(read_text("out.dat"));
  // Lines 1-25 of parameters and markers, 3 offspring, items 27 and 28, 3 candidates.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "1"}, {"A", "M"},           {"1", "1"}, {"B", "F"},       // item 30
      {"1"},      {"2", "A", "B"},      {"1"},      {"2", "B", "C"},  // item 31
      {"1"},      {"C", "2", "M", "N"}, {"1"},      {"A", "1", "F"},  // item 32
      {"1"},      {"C", "1", "A"},      {"1"},      {"A", "1", "C"},  // item 33
  };
  ASSERT_EQ(items.size(), 25u + 3 + 2 + 3 + expected.size());
  EXPECT_EQ(std::vector(items.end() - static_cast<std::ptrdiff_t>(expected.size()), items.end()),
            expected);
}

}  // namespace
}  // namespace kinrad::convert_tests

namespace kinrad::convert_tests {
namespace {

// Runs Kinrad2p in `dir` on its kinrad2.dat; the exit status.
int analyse(const std::filesystem::path& dir) {
  const std::string cmd = "cd '" + dir.string() + "' && '" + KINRAD2P_EXE + "' > screen.txt 2>&1";
  return std::system(cmd.c_str());
}

// A converted table analysed as the direct project file is: the same best configuration, bit for
// bit (same data, same seed, so the same search).
TEST(ConvertAnalysisSlow, ConvertedTableGivesTheDirectBestConfiguration) {
  const Sample s = simulate(6, 8, 2);
  TempWorkDir dir("convert_analysis");
  std::filesystem::create_directories("direct");
  std::filesystem::create_directories("converted");
  write_text("direct/kinrad2.dat", s.project);
  write_table(s, true, "sim.csv");
  std::vector<std::string> args = {"sim.csv", "--role-column", "role"};
  const auto params = direct_parameters(2);
  args.insert(args.end(), params.begin(), params.end());
  args.insert(args.end(), {"-o", "converted/kinrad2.dat"});
  const RunResult r = run_convert(args);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(analyse(dir.path() / "direct"), 0) << read_text("direct/screen.txt");
  ASSERT_EQ(analyse(dir.path() / "converted"), 0) << read_text("converted/screen.txt");
  const std::string best = read_text("direct/sim.BestConfig");
  ASSERT_FALSE(best.empty());
  EXPECT_EQ(read_text("converted/sim.BestConfig"), best);
}

}  // namespace
}  // namespace kinrad::convert_tests
