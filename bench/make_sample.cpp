// Writes a simulated project input file: make_sample FILE [key=value ...], the keys those of
// SampleParameters (their defaults otherwise); run without arguments it lists them. The key
// truth=TRUTHFILE also writes the true pedigree, in the layout of the example project's truth
// file: a table "OFFSPRING n" of offspring, father and mother identifiers (the candidate's
// identifier when that parent was sampled, else UF<k> / UM<k>, UP<k> in one parent pool).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "simulated_sample.hpp"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: make_sample FILE [key=value ...]\nkeys (default):\n%s"
               "  truth=FILE          also write the true pedigree to FILE\n",
               kinrad::bench::sample_keys().c_str());
}

// The identifier of a true parent: the candidate's when it was sampled, else the pool's number.
std::string parent_name(const char* candidate, const char* unsampled, int cand, int number) {
  return cand > 0 ? candidate + std::to_string(cand) : unsampled + std::to_string(number);
}

bool write_truth(const std::string& path, const kinrad::bench::SampleParameters& p,
                 const kinrad::bench::TruePedigree& t) {
  std::ofstream out(path, std::ios::binary);
  const bool onepool = p.sexes == 1;
  out << "# True pedigree of a sample written by make_sample: offspring, father, mother.\n"
      << "OFFSPRING " << t.father.size() << "\n";
  for (std::size_t i = 0; i < t.father.size(); ++i)
    out << "O" << i + 1 << " "
        << parent_name(onepool ? "P" : "M", onepool ? "UP" : "UF", t.fathercandidate[i],
                       t.father[i])
        << " "
        << parent_name(onepool ? "P" : "F", onepool ? "UP" : "UM", t.mothercandidate[i],
                       t.mother[i])
        << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 1;
  }
  // A key in first place would otherwise become the name of the file written.
  if (std::strchr(argv[1], '=') != nullptr) {
    std::fprintf(stderr, "the first argument names the file to write, not a key: %s\n", argv[1]);
    usage();
    return 1;
  }
  kinrad::bench::SampleParameters p;
  std::string truthfile;
  for (int a = 2; a < argc; ++a) {
    const std::string_view arg(argv[a]);
    if (arg.starts_with("truth=")) {
      truthfile = arg.substr(6);
      continue;
    }
    if (!kinrad::bench::set_sample_key(p, argv[a])) {
      std::fprintf(stderr, "not a key=value of the keys below: %s\n", argv[a]);
      usage();
      return 1;
    }
  }
  kinrad::bench::TruePedigree truth;
  std::ofstream out(argv[1], std::ios::binary);
  out << kinrad::bench::simulated_project(p, "simulated", &truth);
  if (!out) return 1;
  return truthfile.empty() || write_truth(truthfile, p, truth) ? 0 : 1;
}
