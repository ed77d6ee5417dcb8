// The options a search was run under, as the checkpoints keep them. The data copy tells a
// restart whether the data are the same; these records tell it whether the search asked for is
// the one the checkpoints belong to (seed, runs, run length, method, precision, ...), so that a
// changed option never hands back the results of the earlier search.
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/configuration.hpp"
#include "core/fixed_string.hpp"
#include "core/format_write.hpp"
#include "core/modules/variables.hpp"
#include "core/variables_routines.hpp"

namespace kinrad {

namespace {

constexpr std::string_view kTag = "Options";

struct OptionField {
  std::string_view key;    // the name in the record (no blanks)
  std::string_view label;  // what the user set, as the project file and command line call it
  std::string value;
};

int4 method_item() {
  const auto& v = variables;
  if (v.fulllikelihoodmethodq == 0) return 0;
  return v.quicksearchq != 0 ? 2 : 1;
}

// The prior of item 13: its type and, with a prior, its two values (read back to the same
// doubles).
std::string prior_value() {
  const auto& v = variables;
  std::string s = itoc(v.priortype);
  if (v.priortype != 0)
    for (int4 k = 1; k <= 2; ++k)
      s += "/" + std::string(trim_both(fwrite_string("(ES24.16)", v.ewenmeannumprnt(k))));
  return s;
}

// Every option that shapes the search and that the data copy does not hold, with its value
// in force (after the command line and the input reader's own adjustments).
std::vector<OptionField> option_fields() {
  const auto& v = variables;
  return {
      {"seed", "random seed (item 5 or RND:)", itoc(v.i_seed)},
      {"update", "allele-frequency updating (item 6)", itoc(v.updateallelefre)},
      {"clones", "clone inference (item 11)", itoc(v.allowclone)},
      {"scaling", "full-sibship size scaling (item 12)", itoc(v.fsscaleq)},
      {"prior", "sibship-size prior (item 13)", prior_value()},
      {"runs", "number of runs (item 15)", itoc(v.numrun)},
      {"length", "run length (item 16)", itoc(v.lengthrun)},
      {"method", "analysis method (item 20)", itoc(method_item())},
      {"precision", "likelihood precision (item 21)", itoc(v.likelihoodprecision)},
      {"archive", "archive of good configurations (ARC:)", itoc(v.iarchive)},
      {"simulation", "simulation mode (SIM:)", itoc(v.simuq)},
  };
}

std::map<std::string, std::string, std::less<>> parse(std::string_view record) {
  std::map<std::string, std::string, std::less<>> r;
  std::size_t at = kTag.size();
  while (at < record.size()) {
    const std::size_t start = record.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = record.find(' ', start);
    if (end == std::string_view::npos) end = record.size();
    const std::string_view field = record.substr(start, end - start);
    const std::size_t eq = field.find('=');
    if (eq != std::string_view::npos)
      r.emplace(std::string(field.substr(0, eq)), std::string(field.substr(eq + 1)));
    at = end;
  }
  return r;
}

}  // namespace

std::string search_options_record() {
  std::string r(kTag);
  for (const OptionField& f : option_fields()) {
    r += ' ';
    r += f.key;
    r += '=';
    r += f.value;
  }
  return r;
}

std::string stored_options_record(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string found;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view t = trim_both(std::string_view(line));
    if (t.starts_with(kTag) && (t.size() == kTag.size() || t[kTag.size()] == ' '))
      found = std::string(t);
  }
  return found;
}

std::vector<std::string> changed_search_options(std::string_view stored, std::string_view current) {
  const auto was = parse(stored);
  const auto now = parse(current);
  std::vector<std::string> changes;
  for (const OptionField& f : option_fields()) {
    const auto n = now.find(f.key);
    if (n == now.end()) continue;
    const auto w = was.find(f.key);
    const std::string old = w == was.end() ? std::string("not recorded") : w->second;
    if (w == was.end() || w->second != n->second)
      changes.push_back(std::string(f.label) + " " + old + " -> " + n->second);
  }
  return changes;
}

bool options_shape_pairwise_step(std::string_view stored, std::string_view current) {
  const auto was = parse(stored);
  const auto now = parse(current);
  // The seed, the number and length of runs and the archive option act on the search alone;
  // the pairwise step's marker (start temperature and log priors) follows from the others.
  for (const std::string_view key :
       {"update", "clones", "scaling", "prior", "method", "precision", "simulation"}) {
    const auto w = was.find(key);
    const auto n = now.find(key);
    if (w == was.end() || n == now.end() || w->second != n->second) return true;
  }
  return false;
}

}  // namespace kinrad
