// Whole analyses (search and every result file) of small samples run twice in-process: once
// with the likelihood engine's stores of reused values turned off (capacity 0), once with them
// on and a fresh recomputation of every third reused value; every file the two runs write is
// the same byte for byte, the progress log (clock times) and the checkpoint's date record aside.
// The samples cover both full-likelihood methods, every precision, the species (two sexes, one
// parent pool, selfing, haplodiploid) and dominant markers, in-run updates of the allele
// frequencies (and of the inbreeding coefficient under selfing), and a precision raised within
// the run, as a raised precision of the initial scoring stays for the rest of the analysis.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "configuration/soak/soak_matrix.hpp"
#include "core/command_line.hpp"
#include "core/modules.hpp"
#include "core/modules/likelihood_counters.hpp"
#include "core/modules/likelihood_reuse.hpp"
#include "core/modules/search_seams.hpp"
#include "core/modules/variables.hpp"
#include "core/variables_routines.hpp"
#include "program/main_program.hpp"
#include "search/move_stages.hpp"
#include "search/search_internal.hpp"
#include "support/pauses.hpp"
#include "support/run_stage.hpp"
#include "support/temp_dir.hpp"

namespace kinrad::test {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct Sample {
  const char* name;
  const char* matrixrow;     // a sample of the soak matrix
  const char* method;        // item 20
  const char* precision;     // item 21
  bool dominant;             // every marker dominant
  const char* update = "0";  // item 6: in-run updates of the allele frequencies
  int8 raise_at = -1;        // the iteration of the run at which the precision rises by one
};

inline void PrintTo(const Sample& s, std::ostream* os) {
  *os << s.name;
}

std::string project(const Sample& s) {
  const DataSet* d = nullptr;
  for (const DataSet& m : matrix())
    if (std::string(m.name) == s.matrixrow) d = &m;
  EXPECT_NE(d, nullptr) << s.matrixrow;
  if (d == nullptr) return {};
  Truth truth;
  std::vector<std::string> r = simulate(*d, truth).records();
  r[15] = "0";  // run length: very short
  r[5] = s.update;
  r[19] = s.method;
  r[20] = s.precision;
  std::string text;
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::string line = r[i];
    if (s.dominant && i == 22) line = "1@";
    text += line + "\n";
  }
  if (s.dominant) {
    // A dominant locus shows the band (1 0) or not (2 0): an allele pair becomes the band when
    // its first allele is odd.
    std::string out;
    std::size_t at = 0;
    const std::string head = text.substr(0, text.find('\n', text.find("1@")) + 1);
    out = head;
    at = head.size();
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> v;
      std::size_t p = at;
      while (p < text.size()) {
        const std::size_t e = text.find('\n', p);
        v.push_back(text.substr(p, e - p));
        p = e + 1;
      }
      return v;
    }();
    for (const std::string& l : lines) {
      // Genotype records start with a letter identifier followed by allele pairs.
      static const std::regex pair(R"((\d+) (\d+))");
      if (!l.empty() && std::isalpha(static_cast<unsigned char>(l[0])) &&
          l.find(' ') != std::string::npos) {
        const std::string id = l.substr(0, l.find(' '));
        std::string rest = l.substr(l.find(' '));
        std::string conv;
        std::sregex_iterator it(rest.begin(), rest.end(), pair), end;
        for (; it != end; ++it) {
          const int a = std::stoi((*it)[1]);
          conv += a == 0 ? " 0 0" : (a % 2 == 1 ? " 1 0" : " 2 0");
        }
        out += id + conv + "\n";
      } else {
        out += l + "\n";
      }
    }
    text = out;
  }
  return text;
}

// Every file of the working directory but the progress log, the checkpoint's date record
// masked.
std::map<std::string, std::string> files() {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(fs::current_path())) {
    const std::string name = e.path().filename().string();
    if (name.size() >= 10 && name.compare(name.size() - 10, 10, ".MidResult") == 0) continue;
    std::string text = read_text(e.path().string());
    if (name.size() >= 11 && name.compare(name.size() - 11, 11, ".MidResult2") == 0)
      text = std::regex_replace(text, std::regex(R"(,\d{8},\d{6}\.\d{3},[^\n]*)"), ",<date>");
    m[name] = text;
  }
  return m;
}

struct RunResult {
  bool stopped = false;
  std::string errorfile;
  std::map<std::string, std::string> files;
  int8 fshits = 0;
  int8 clusterhits = 0;
  int4 updates = 0;     // in-run updates of the allele frequencies (their screen lines)
  bool raised = false;  // the precision rose within the run
};

RunResult analyse(const std::string& text, bool reuse, const std::string& tag, int8 raise_at) {
  bool raised = false;
  RecordedPauses pauses;
  TempWorkDir dir(tag);
  write_text("kinrad2.dat", text);
  reset_all_modules();
  if (!reuse) {
    likelihood_reuse.fs_words = 0;
    likelihood_reuse.cluster_words = 0;
  } else {
    likelihood_reuse.check_every = 3;
  }
  if (raise_at >= 0)
    search_seams.body = [raise_at, &raised](RunState& rs) {
      Variables& v = variables;
      if (rs.cp.numiterate == raise_at && v.likelihoodprecision < 3) {
        ++v.likelihoodprecision;
        set_precision_thresholds(v.likelihoodprecision);
        raised = true;
      }
      return move_body(rs);
    };
  set_command_line({"VER:0"});
  const StageOutcome o = run_stage([] { run_sequence(); });
  RunResult r;
  r.stopped = o.stopped;
  r.errorfile = o.errorfile;
  r.files = files();
  r.fshits = likelihood_counters.fs_cache_hits;
  r.clusterhits = likelihood_counters.cluster_cache_hits;
  for (std::size_t at = o.screen.find("Updating allele frequency"); at != std::string::npos;
       at = o.screen.find("Updating allele frequency", at + 1))
    ++r.updates;
  r.raised = raised;
  reset_all_modules();
  return r;
}

class ReuseWholeAnalysisSlow : public ::testing::TestWithParam<Sample> {};

TEST_P(ReuseWholeAnalysisSlow, FilesEqualThoseWithoutReuse) {
  const std::string text = project(GetParam());
  ASSERT_FALSE(text.empty());
  const RunResult off = analyse(text, false, "reuse_off", GetParam().raise_at);
  const RunResult on = analyse(text, true, "reuse_on", GetParam().raise_at);
  ASSERT_EQ(off.stopped, on.stopped) << off.errorfile << on.errorfile;
  ASSERT_FALSE(off.stopped) << off.errorfile;
  EXPECT_EQ(off.fshits + off.clusterhits, 0);
  // The run met what the sample is there to show.
  if (std::string(GetParam().update) != "0") {
    EXPECT_GT(on.updates, 0);
  }
  EXPECT_EQ(on.raised, GetParam().raise_at >= 0);
  ASSERT_EQ(off.files.size(), on.files.size());
  for (const auto& [name, content] : off.files) {
    SCOPED_TRACE(name);
    const auto it = on.files.find(name);
    ASSERT_NE(it, on.files.end());
    EXPECT_TRUE(content == it->second) << "the file differs with reuse";
  }
  std::printf("  %s: %lld full-sib tables and %lld cluster values reused\n", GetParam().name,
              static_cast<long long>(on.fshits), static_cast<long long>(on.clusterhits));
}

const Sample kSamples[] = {
    {"two_sexes_method1_precision0", "dioecious_polygamous_plain", "1", "0", false},
    {"two_sexes_method1_precision1", "dioecious_polygamous_plain", "1", "1", false},
    {"two_sexes_method1_precision2", "dioecious_polygamous_plain", "1", "2", false},
    {"two_sexes_method1_precision3", "dioecious_polygamous_plain", "1", "3", false},
    {"two_sexes_method2_precision1", "dioecious_excluded_parents", "2", "1", false},
    {"two_sexes_candidates_method1", "dioecious_excluded_parents", "1", "2", false},
    {"one_pool_method1", "pool_known_sibs", "1", "1", false},
    {"selfing_method2", "selfing_excluded_sibs", "2", "0", false},
    {"selfing_method1_precision3", "selfing_excluded_sibs", "1", "3", false},
    {"haplodiploid_method1", "haplodiploid_known_parents", "1", "1", false},
    {"haplodiploid_method2", "haplodiploid_known_parents", "2", "2", false},
    {"dominant_method1", "dioecious_polygamous_plain", "1", "1", true},
    {"frequency_updates_method1", "dioecious_polygamous_plain", "1", "1", false, "1"},
    {"frequency_updates_method2", "dioecious_excluded_parents", "2", "1", false, "1"},
    {"frequency_updates_selfing_method1", "selfing_excluded_sibs", "1", "1", false, "1"},
    {"frequency_updates_rising_precision", "dioecious_polygamous_plain", "1", "0", false, "1", 200},
    {"rising_precision_method2", "dioecious_excluded_parents", "2", "1", false, "0", 200},
};

INSTANTIATE_TEST_SUITE_P(Samples, ReuseWholeAnalysisSlow, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace kinrad::test
