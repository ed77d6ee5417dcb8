// The allele-frequency checkpoint reader: one frequency list per locus, then the round reached.
#include <cmath>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "core/engine_inputs.hpp"
#include "core/modules/variables.hpp"
#include "core/record_reader.hpp"
#include "model/model.hpp"

namespace kinrad {

namespace {

// -0.001 in single precision, widened: the checkpoints were checked against this bound, which
// lets a written -0.001 pass.
constexpr real8 lowest_frequency = static_cast<real8>(-0.001f);

}  // namespace

bool restart_frequencies_acceptable(std::span<const real8> p) {
  real8 sum = 0.0;
  for (real8 x : p) {
    // A NaN would pass both comparisons.
    if (!std::isfinite(x) || x < lowest_frequency) return false;
    sum += x;
  }
  return sum <= 1.05;
}

bool read_locus_frequencies(RecordReader& in, bool store) {
  Variables& v = variables;
  std::vector<std::vector<real8>> fre(static_cast<std::size_t>(v.numloci));
  for (int4 l = 1; l <= v.numloci; ++l) {
    std::vector<real8>& p = fre[static_cast<std::size_t>(l - 1)];
    p.assign(static_cast<std::size_t>(v.obsnumallele(l)), 0.0);
    if (in.read_list(p) != IoStatus::ok || !restart_frequencies_acceptable(p)) return false;
  }
  if (!store) return true;
  for (int4 l = 1; l <= v.numloci; ++l)
    set_allele_frequencies(l, std::span<const real8>(fre[static_cast<std::size_t>(l - 1)].data(),
                                                     static_cast<std::size_t>(v.obsnumallele(l))));
  // Tables cached from the input's frequencies no longer describe the ones in use.
  v.checkpointfrequencyq = 1;
  return true;
}

// status 2: the file cannot be opened; 1: it was opened but not read whole and accepted.
void readmidresult4(int4& status, int4& round, bool store) {
  Variables& v = variables;
  round = 0;
  RecordReader in;
  if (!in.open(std::string(trim(v.midfilename(3).view())))) {
    status = 2;
    return;
  }
  status = 1;
  if (!read_locus_frequencies(in, store)) return;
  // The frequencies stand even when the round cannot be read.
  int4 r = 0;
  if (in.read_list(r) != IoStatus::ok) return;
  round = r;
  if (r > 0) status = 0;
}

bool rounds_finished(int4& firstq) {
  std::ifstream in(std::string(trim(variables.midfilename(3).view())), std::ios::binary);
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, kRoundsEndedMark.size(), kRoundsEndedMark) != 0)
      continue;
    RecordReader r = RecordReader::from_text(line.substr(at + kRoundsEndedMark.size()) + "\n");
    int4 q = 0;
    if (r.read_list(q) != IoStatus::ok || q < -1 || q > 1) return false;
    firstq = q;
    found = true;
  }
  return found;
}

}  // namespace kinrad
