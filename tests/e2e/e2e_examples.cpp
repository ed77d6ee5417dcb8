// The shipped examples as a user runs them, and the guide to their results:
//  - the SNP example (examples/snp/) analysed by the built program must recover its true
//    pedigree as closely as the first example's whole-analysis test asks of that one: at most
//    six offspring out of place in the full-sib partition, and at least 90 % of the offspring
//    whose true parent is a candidate given that parent;
//  - every result file that the SNP example and a small one-sex project with selfing and clone
//    inference write is listed in examples/RESULTS.md, both in its table of files and in its
//    table of reading calls;
//  - each documented R call and pandas call, run on those files, returns the file's rows and
//    columns, and keeps an identifier that looks like a number as the text it is ("0001" stays
//    "0001", alone or in a member list). The expected counts are taken from the files by rules
//    of their own (the lines after the header, the fields of the header; the archive's blocks;
//    the "=" lines of the effective-size file; the record lengths of the binary files), and
//    whether a file holds the identifier from its text, not from the calls. These checks are
//    skipped where R or pandas is not installed.
// The one-sex project (tests/e2e/data/one_sex_clones.dat) is a make_sample sample (16 offspring,
// 8 loci, 4 candidates in one pool, selfing allowed) with clone inference switched on, a very
// short run, and offspring 0002 given the genotype of 0001, so that it writes the result files
// that only selfing and clones bring (".Selfer", ".Inbreeding", ".BestClone",
// ".PairwiseCloneDyad"); all its identifiers look like numbers (offspring 0001 to 0016,
// candidates 0101 to 0104), so that a call that does not read them as text turns them into
// numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/program_process.hpp"
#include "support/truth_check.hpp"

namespace fs = std::filesystem;

namespace {

using kinrad::testing_support::partition_distance;
using kinrad::testing_support::partition_labels;
using kinrad::testing_support::ProgramDir;
using kinrad::testing_support::read_truth;
using kinrad::testing_support::true_fullsib_partition;

const fs::path kSource = fs::path(KINRAD_SOURCE_DIR);

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Runs a project file in a fresh folder; the folder stays for the checks.
std::unique_ptr<ProgramDir> analyse(const fs::path& project, const std::string& tag) {
  auto dir = std::make_unique<ProgramDir>(tag);
  fs::copy_file(project, dir->path() / "kinrad2.dat");
  EXPECT_EQ(dir->run({"VER:0"}), 0) << read_all(dir->path() / "Kinrad2.ErrorMessage");
  return dir;
}

// ".BestConfig": offspring, father and mother identifiers after the title line.
std::map<std::string, std::pair<std::string, std::string>> best_parents(const fs::path& p) {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  const auto lines = lines_of(read_all(p));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::istringstream f(lines[k]);
    std::string o, dad, mum;
    if (f >> o >> dad >> mum) rows[o] = {dad, mum};
  }
  return rows;
}

TEST(ExampleProjectsSlow, SnpExampleRecoversItsTruth) {
  const fs::path ex = kSource / "examples" / "snp";
  const auto truth = read_truth((ex / "kinrad2.truth.txt").string());
  ASSERT_EQ(truth.size(), 100u);
  const auto dir = analyse(ex / "kinrad2.dat", "snp_example");
  const auto best = best_parents(dir->path() / "snp_example.BestConfig");
  ASSERT_EQ(best.size(), truth.size());

  std::vector<std::pair<std::string, std::string>> inferred;
  int entries = 0, found = 0;
  for (const auto& t : truth) {
    const auto& got = best.at(t.offspring);
    inferred.push_back(got);
    // Unsampled true parents are named UF<n> / UM<n> by the generator.
    const std::pair<std::string, std::string> sexes[2] = {{t.father, got.first},
                                                          {t.mother, got.second}};
    for (const auto& [truename, given] : sexes)
      if (truename.rfind("UF", 0) != 0 && truename.rfind("UM", 0) != 0) {
        ++entries;
        if (given == truename) ++found;
      }
  }
  EXPECT_LE(partition_distance(true_fullsib_partition(truth), partition_labels(inferred)), 6);
  EXPECT_GE(10 * found, 9 * entries) << found << " of " << entries;
}

// --- The guide to the result files ------------------------------------------------------------

struct Calls {
  std::string r, pandas;
};

struct Guide {
  std::set<std::string> listed;        // suffixes in the table of files
  std::map<std::string, Calls> calls;  // suffix -> the two reading calls
  std::string rcode, pycode;           // the functions defined in the code blocks
};

std::vector<std::string> code_spans(const std::string& line) {
  std::vector<std::string> out;
  static const std::regex span("`([^`]*)`");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), span); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

Guide read_guide() {
  Guide g;
  const auto lines = lines_of(read_all(kSource / "examples" / "RESULTS.md"));
  std::string section, block;
  bool inblock = false;
  for (const auto& line : lines) {
    if (line.rfind("```", 0) == 0) {
      if (inblock) {
        inblock = false;
      } else {
        inblock = true;
        block = line.substr(3);
      }
      continue;
    }
    if (inblock) {
      (block == "r" ? g.rcode : g.pycode) += line + "\n";
      continue;
    }
    if (line.rfind("## ", 0) == 0) section = line.substr(3);
    if (line.rfind("| `.", 0) != 0) continue;
    const auto spans = code_spans(line);
    if (section == "Every result file") {
      // The first cell names one or two files.
      const std::string first = line.substr(0, line.find('|', 1));
      for (const auto& s : code_spans(first)) g.listed.insert(s);
    } else if (section == "Reading each file" && spans.size() == 3) {
      g.calls[spans[0]] = {spans[1], spans[2]};
    }
  }
  return g;
}

// Result files of the stem: every file "stem.suffix" but the program's own files.
std::vector<std::pair<std::string, fs::path>> result_files(const fs::path& dir,
                                                           const std::string& stem) {
  static const std::set<std::string> own = {
      ".MidResult",   ".MidResult2",  ".MidResult3",   ".MidResult4",  ".MidResult5",
      ".MidResult6",  ".FSDyadLogL",  ".HSDyadLogL",   ".MHSDyadLogL", ".DadDyadLogL",
      ".MumDyadLogL", ".PrtDyadLogL", ".SelfSelfLogL", ".SelfOutLogL", ".BestPrntCND",
      ".PairCluster", ".InbAlleleFr", ".data",         ".GtypeData",   ".Lock"};
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem + ".", 0) != 0) continue;
    const std::string suffix = name.substr(stem.size());
    if (own.count(suffix) == 0 && suffix.rfind(".MidResult3.Run", 0) != 0)
      out.emplace_back(suffix, e.path());
  }
  return out;
}

// Rows and columns of a result file, by the layout of its kind.
std::pair<long, long> expected_shape(const std::string& suffix, const fs::path& p) {
  if (suffix == ".FSDyadUF" || suffix == ".HSDyadUF") {
    // Framed records: 4 + (4 + 4 [+ 4] + 8) + 4 bytes.
    const long size = static_cast<long>(fs::file_size(p));
    return suffix == ".FSDyadUF" ? std::pair{size / 24, 3L} : std::pair{size / 28, 4L};
  }
  const auto lines = lines_of(read_all(p));
  if (suffix == ".Ne") {
    long n = 0;
    for (const auto& l : lines) n += l.find('=') != std::string::npos ? 1 : 0;
    return {n, 3};
  }
  auto fields = [](const std::string& l, char sep) {
    long n = 0;
    if (sep == ',') return static_cast<long>(std::count(l.begin(), l.end(), ',')) + 1;
    std::istringstream s(l);
    std::string t;
    while (s >> t) ++n;
    return n;
  };
  if (suffix == ".ConfigArchive") {
    long rows = 0, cols = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      if (lines[k].rfind("Config#,", 0) == 0) continue;
      if (lines[k].rfind("OffspringID,", 0) == 0) {
        cols = fields(lines[k], ',') + 2;
        continue;
      }
      ++rows;
    }
    return {rows, cols};
  }
  long rows = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) rows += lines[k].empty() ? 0 : 1;
  const char sep =
      lines.at(0).find(',') != std::string::npos && lines.at(0).find(' ') == std::string::npos
          ? ','
          : ' ';
  return {rows, fields(lines.at(0), sep)};
}

// Whether a text result file holds the identifier 0001 as a field of its own or in a member
// list (between blanks, commas and line ends).
long holds_identifier(const std::string& suffix, const fs::path& p) {
  if (suffix == ".FSDyadUF" || suffix == ".HSDyadUF") return 0;
  static const std::regex id(R"((^|[\s,])0001([\s,]|$))");
  return std::regex_search(read_all(p), id) ? 1 : 0;
}

class ResultFilesSlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    snp_ = analyse(kSource / "examples" / "snp" / "kinrad2.dat", "reading_snp").release();
    clones_ = analyse(kSource / "tests" / "e2e" / "data" / "one_sex_clones.dat", "reading_clones")
                  .release();
  }
  static void TearDownTestSuite() {
    delete snp_;
    delete clones_;
  }
  static std::vector<std::pair<std::string, fs::path>> files() {
    auto out = result_files(snp_->path(), "snp_example");
    for (auto& f : result_files(clones_->path(), "clones")) out.push_back(f);
    return out;
  }
  // Runs a script with an interpreter; its screen is the returned text.
  static std::string run_script(const std::string& interpreter, const std::string& script,
                                const std::string& name) {
    const fs::path file = snp_->path() / name;
    std::ofstream(file) << script;
    const fs::path out = snp_->path() / (name + ".out");
    const std::string cmd = interpreter + " '" + file.string() + "' > '" + out.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::string text = read_all(out);
    if (status != 0) ADD_FAILURE() << name << " failed:\n" << text;
    return text;
  }
  // Checks the "name rows columns identifier" lines a script printed against the files' own
  // shapes and texts.
  static void check_shapes(const std::string& screen,
                           const std::vector<std::pair<std::string, fs::path>>& checked) {
    std::map<std::string, std::pair<long, long>> got;
    std::map<std::string, long> kept;
    std::istringstream in(screen);
    std::string name;
    long rows = 0, cols = 0, id = 0;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      if (f >> name >> rows >> cols >> id) {
        got[name] = {rows, cols};
        kept[name] = id;
      }
    }
    for (const auto& [suffix, path] : checked) {
      SCOPED_TRACE(path.filename().string());
      const auto it = got.find(path.string());
      ASSERT_NE(it, got.end()) << screen;
      EXPECT_EQ(it->second, expected_shape(suffix, path));
      EXPECT_EQ(kept[path.string()], holds_identifier(suffix, path)) << "identifier 0001";
    }
  }
  static ProgramDir* snp_;
  static ProgramDir* clones_;
};

ProgramDir* ResultFilesSlow::snp_ = nullptr;
ProgramDir* ResultFilesSlow::clones_ = nullptr;

TEST_F(ResultFilesSlow, EveryWrittenFileIsInTheGuide) {
  const Guide g = read_guide();
  const auto all = files();
  // The one-sex project adds the files of selfing and clones.
  std::set<std::string> suffixes;
  for (const auto& [suffix, path] : all) suffixes.insert(suffix);
  for (const char* s : {".Selfer", ".Inbreeding", ".BestClone", ".PairwiseCloneDyad"})
    EXPECT_EQ(suffixes.count(s), 1u) << s;
  for (const auto& s : suffixes) {
    SCOPED_TRACE(s);
    EXPECT_EQ(g.listed.count(s), 1u) << "not in the table of files";
    EXPECT_EQ(g.calls.count(s), 1u) << "no reading calls";
  }
}

// A Python interpreter that has pandas, or none.
std::string python_with_pandas() {
  for (const char* py : {"python3", "/usr/bin/python3"}) {
    const std::string cmd = std::string(py) + " -c 'import pandas' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return py;
  }
  return "";
}

TEST_F(ResultFilesSlow, DocumentedRCallsReadRowsAndColumns) {
  if (std::system("Rscript --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no Rscript";
  const Guide g = read_guide();
  // 1 when a text column holds the identifier 0001 as it is written.
  std::string script = g.rcode +
                       "keeps <- function(x) as.integer(any(vapply(x, function(c) "
                       "is.character(c) && any(grepl(\"(^|,)0001(,|$)\", c)), TRUE)))\n";
  std::vector<std::pair<std::string, fs::path>> checked;
  for (const auto& [suffix, path] : files()) {
    const auto it = g.calls.find(suffix);
    if (it == g.calls.end()) continue;
    checked.emplace_back(suffix, path);
    script += "f <- \"" + path.string() + "\"\nx <- " + it->second.r +
              "\ncat(f, nrow(x), ncol(x), keeps(x), \"\\n\")\n";
  }
  check_shapes(run_script("Rscript", script, "calls.R"), checked);
}

TEST_F(ResultFilesSlow, DocumentedPandasCallsReadRowsAndColumns) {
  const std::string py = python_with_pandas();
  if (py.empty()) GTEST_SKIP() << "no Python with pandas";
  const Guide g = read_guide();
  std::string script =
      "import numpy as np, pandas as pd\n" + g.pycode +
      "def keeps(x):\n"
      "    return int(any(x[c].astype(str).str.contains(r\"(^|,)0001(,|$)\").any()\n"
      "                   for c in x.columns if x[c].dtype == object))\n";
  std::vector<std::pair<std::string, fs::path>> checked;
  for (const auto& [suffix, path] : files()) {
    const auto it = g.calls.find(suffix);
    if (it == g.calls.end()) continue;
    checked.emplace_back(suffix, path);
    script += "f = \"" + path.string() + "\"\nx = " + it->second.pandas +
              "\nprint(f, *x.shape, keeps(x))\n";
  }
  check_shapes(run_script(py, script, "calls.py"), checked);
}

}  // namespace
