// The command line of KinradConvert and the order of a conversion: read, assign roles, read the
// relations, check, then (unless only checking) write. Any error of the data or the options
// ends with status 1 and no file written.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "convert/text_fields.hpp"

namespace kinrad::convert {

namespace {

// Printed to the error stream, with status 1, after a bad command line, and to standard output,
// with status 0, for --help.
constexpr const char* kUsage =
    "usage: KinradConvert [--check] INPUT [options] [-o PROJECT]\n"
    "INPUT: a CSV or TSV table (.csv .tsv .txt), PLINK text (.ped, with .map beside it) or\n"
    "binary (.bed, with .bim and .fam), VCF or BCF (.vcf .vcf.gz .bcf).\n"
    "  --check                 check the data, print the table, write nothing\n"
    "  -o, --out FILE          the project file to write (default kinrad2.dat)\n"
    "  --format F              csv, tsv, ped, bed or vcf (default: from the name)\n"
    "  --layout two|one        table: two columns or one \"a/b\" column per locus\n"
    "  --missing LIST          allele texts meaning untyped (default 0,-9,NA; empty always)\n"
    "  --offspring FILE        the offspring, one identifier a line\n"
    "  --fathers FILE          candidate fathers; --mothers FILE candidate mothers\n"
    "  --candidates FILE       candidates, fathers or mothers by PLINK's sex field\n"
    "  --role-column NAME      table: the column saying offspring, father or mother\n"
    "  --sampled P,Q           item 27: shares of fathers, mothers among the candidates\n"
    "  --relations FILE        known and excluded relations: CSV of relation,first,second\n"
    "  --tolerance N           mismatching loci allowed to a known parent\n"
    "  --min-maf X             leave out loci whose minor alleles are rarer than X\n"
    "  --max-missing X         leave out loci untyped in more than this share\n"
    "  --flag-missing X        the check flags missing shares above X (default 0.2)\n"
    "  --name T --stem T --seed N --runs N --length N --method N --precision N\n"
    "  --dropout X --error-rate X --update-frequencies 0|1 --monitor M,N\n"
    "                          run parameters (defaults from the data's size and kind)\n";

// Splits "a,b,c" at commas.
std::vector<std::string> commas(const std::string& s) {
  // The pieces of s, in order, as split_fields cuts them at each comma.
  std::vector<std::string> v;
  split_fields(s, ',', v);
  return v;
}

// Reads the options into o; false (with a message) on a bad one.
bool parse(int argc, char** argv, Options& o, std::ostream& err) {
  // Faults only clear ok, so one pass reports every bad option together; only --help and an option
  // left without its value stop the loop early.
  bool ok = true;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a], value;
    // Only an argument starting with "--" can carry its value after '=': "--min-maf=0.05" gives
    // arg "--min-maf" and value "0.05", while "-o" always takes the next argument.
    const bool has_value_inline = arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos;
    if (has_value_inline) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    if (arg == "--check") {
      o.check_only = true;
      continue;
    }
    // Returning at once skips the remaining arguments and the input check below, so "--help" alone
    // is enough.
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      return true;
    }
    // Every argument that is empty or lacks a leading '-' is taken as the input; a second one is
    // reported as an error.
    if (arg.empty() || arg[0] != '-') {
      if (!o.input.empty()) {
        err << "KinradConvert: a second input file: " << arg << "\n";
        ok = false;
      }
      o.input = arg;
      continue;
    }
    // The next argument is consumed as the value whatever it looks like, so "--out --check" writes
    // to a file named "--check".
    if (!has_value_inline) {
      if (a + 1 >= argc) {
        err << "KinradConvert: " << arg << " needs a value\n";
        return false;
      }
      value = argv[++a];
    }
    // A number of the option, or a message.
    auto number = [&](double lo, double hi) {
      char* end = nullptr;
      const double x = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || x < lo || x > hi) {
        err << "KinradConvert: " << arg << " " << value << ": a number from " << lo << " to " << hi
            << " is wanted\n";
        ok = false;
      }
      return x;
    };
    // As number(), with a base-10 whole number; every range used here fits an int, so the cast
    // keeps the value.
    auto whole = [&](long lo, long hi) {
      char* end = nullptr;
      const long x = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || x < lo || x > hi) {
        err << "KinradConvert: " << arg << " " << value << ": a whole number from " << lo << " to "
            << hi << " is wanted\n";
        ok = false;
      }
      return static_cast<int>(x);
    };
    if (arg == "-o" || arg == "--out")
      o.output = value;
    else if (arg == "--format")
      o.format = value;
    else if (arg == "--layout")
      o.layout = value;
    else if (arg == "--missing")
      o.missing = commas(value);
    else if (arg == "--offspring")
      o.offspring_list = value;
    else if (arg == "--fathers")
      o.fathers_list = value;
    else if (arg == "--mothers")
      o.mothers_list = value;
    else if (arg == "--candidates")
      o.candidates_list = value;
    else if (arg == "--role-column")
      o.role_column = value;
    else if (arg == "--relations")
      o.relations = value;
    else if (arg == "--tolerance")
      o.tolerance = whole(0, 1000000);
    else if (arg == "--min-maf")
      o.min_maf = number(0, 0.5);
    else if (arg == "--max-missing")
      o.max_missing = number(0, 1);
    else if (arg == "--flag-missing")
      o.flag_missing = number(0, 1);
    else if (arg == "--name")
      o.name = value;
    else if (arg == "--stem")
      o.stem = value;
    else if (arg == "--seed")
      o.seed = whole(-2147483647, 2147483647);
    else if (arg == "--runs")
      o.runs = whole(1, 1000000);
    else if (arg == "--length")
      o.length = whole(0, 4);
    else if (arg == "--method")
      o.method = whole(0, 2);
    else if (arg == "--precision")
      o.precision = whole(0, 3);
    else if (arg == "--dropout")
      o.dropout = number(0, 1);
    else if (arg == "--error-rate")
      o.other_error = number(0, 1);
    else if (arg == "--update-frequencies")
      o.update = whole(0, 1);
    else if (arg == "--sampled" || arg == "--monitor") {
      // --sampled and --monitor each take two values: "0.5,0.3" sets the father and mother shares,
      // and "1,30" sets monitor method 1 with interval 30.
      const auto v = commas(value);
      if (v.size() != 2) {
        err << "KinradConvert: " << arg << " " << value << ": two values, a comma between\n";
        ok = false;
        // With the wrong count nothing is stored, and the next argument is read.
        continue;
      }
      // value is swapped to each part in turn, so number() and whole() check that part and name it
      // in their message; it is then restored.
      const std::string whole_value = value;
      value = v[0];
      // For --monitor, whole() returns an int that is held here as a double, 0 or 1, and cast back
      // below.
      const double x = arg == "--sampled" ? number(0.001, 1) : whole(0, 1);
      value = v[1];
      const double y = arg == "--sampled" ? number(0.001, 1) : whole(1, 2147483647);
      value = whole_value;
      if (arg == "--sampled") {
        o.sampled_fathers = x;
        o.sampled_mothers = y;
      } else {
        o.monitor_method = static_cast<int>(x);
        o.monitor_interval = static_cast<int>(y);
      }
    } else {
      err << "KinradConvert: unknown option " << arg << "\n";
      ok = false;
    }
  }
  // A missing input is reported only when nothing else is wrong; earlier faults already lead to
  // the usage text.
  if (o.input.empty() && ok) {
    err << "KinradConvert: no input file\n";
    return false;
  }
  // A format given with --format wins over the one guessed from the name; anything other than
  // these five is an error.
  if (o.format.empty()) o.format = format_of(o.input);
  if (o.format != "csv" && o.format != "tsv" && o.format != "ped" && o.format != "bed" &&
      o.format != "vcf") {
    err << "KinradConvert: the format of " << o.input
        << " is not known from its name: give --format csv, tsv, ped, bed or vcf\n";
    ok = false;
  }
  if (!o.layout.empty() && o.layout != "two" && o.layout != "one") {
    err << "KinradConvert: --layout " << o.layout << ": two or one\n";
    ok = false;
  }
  if (o.output.empty()) o.output = "kinrad2.dat";
  return ok;
}

}  // namespace

// csv and tsv both reach read_table, which reads the separator from the options' format.
bool read_genotypes(const Options& o, GenotypeData& d, Diagnostics& diag) {
  if (o.format == "ped") return read_plink_text(o, d, diag);
  if (o.format == "bed") return read_plink_binary(o, d, diag);
  if (o.format == "vcf") return read_vcf(o, d, diag);
  return read_table(o, d, diag);
}

int convert_main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Options o;
  // Option faults end the run before any file is opened.
  if (!parse(argc, argv, o, err)) {
    err << kUsage;
    return 1;
  }
  if (o.help) {
    out << kUsage;
    return 0;
  }
  GenotypeData d;
  Roles r;
  std::vector<Relation> rel;
  CheckSummary s;
  Diagnostics diag;
  // Each step needs the one before it whole; the check runs on what was read.
  if (read_genotypes(o, d, diag) && assign_roles(o, d, r, diag) &&
      read_relations(o, d, r, rel, diag))
    check_data(o, d, r, rel, s, diag);
  // s.kept is filled only when check_data runs through the locus filters, so the table is shown
  // when there are no errors, or when there are errors but the check got far enough to count loci;
  // it is skipped when an earlier step failed.
  if (diag.errors.empty() || !s.kept.empty()) print_check(out, o, r, s, diag);
  // Errors follow the table, so they stay visible after a long list of warnings.
  for (const auto& e : diag.errors) err << "error: " << e << "\n";
  if (!diag.ok()) {
    err << "KinradConvert: " << diag.errors.size() << " error(s)"
        << (o.check_only ? "" : "; nothing written") << "\n";
    return 1;
  }
  // A check returns 0 even with warnings, since only errors change the status.
  if (o.check_only) return 0;
  // diag.errors is empty at this point, so the loop prints only what write_project added.
  if (!write_project(o, project_text(o, d, r, rel, s), diag)) {
    for (const auto& e : diag.errors) err << "error: " << e << "\n";
    return 1;
  }
  out << "Wrote " << o.output << ": " << r.offspring.size() << " offspring, " << r.fathers.size()
      << " candidate fathers, " << r.mothers.size() << " candidate mothers, " << s.kept.size()
      << " loci\n";
  return 0;
}

}  // namespace kinrad::convert
