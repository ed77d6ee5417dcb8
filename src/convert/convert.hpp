#pragma once
// The converter from the genotype files users have (a CSV or TSV table, PLINK text and binary
// files, VCF and BCF) to a project input file of Kinrad2p, and the check of those data before a
// run. It is its own program, KinradConvert, built only where htslib is found; the analysis
// never links it.
//
// The path of one conversion: a reader fills a GenotypeData (identifiers, loci, each allele as
// a number of its locus's allele list), assign_roles() decides from lists, a table column or
// the PLINK sex field who is an offspring and who a candidate father or mother,
// read_relations() takes the known and excluded relations, check_data() counts what the check
// prints (and filters loci by the options), and write_project() writes the 33 items through a
// replacing file. Every fault of the input goes to a Diagnostics with the file, line and column;
// any error means nothing is written.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kinrad::convert {

// The messages of one conversion: errors stop it before anything is written, warnings do not.
struct Diagnostics {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;

  // "file, line 3, column 7: text"; line or column 0 leaves that part out.
  void error(const std::string& file, long line, long column, const std::string& text);
  void warning(const std::string& file, long line, long column, const std::string& text);
  bool ok() const { return errors.empty(); }
};

// What the converter reads, the role of every individual, and the run parameters it writes.
struct Options {
  bool check_only = false;
  bool help = false;   // --help: the usage on standard output, status 0
  std::string input;   // the table, .ped, .bed, .vcf, .vcf.gz or .bcf
  std::string format;  // "csv", "tsv", "ped", "bed" or "vcf"; empty: from the file name
  std::string output;  // the project file written
  std::string layout;  // "two" or "one" ("a/b") columns per locus; empty: from the first row
  std::vector<std::string> missing{"0", "-9", "NA"};  // allele texts that mean untyped
  std::string offspring_list, fathers_list, mothers_list, candidates_list;
  std::string role_column;
  std::string relations;
  double min_maf = 0.0;       // loci whose minor alleles are rarer are left out
  double max_missing = 1.0;   // loci untyped in a larger share of the individuals are left out
  double flag_missing = 0.2;  // the check flags individuals and loci above this missing share

  // Run parameters; unset ones take the defaults for the data's size and marker kind.
  std::string name, stem;
  long seed = 1234;
  int runs = 1;
  std::optional<int> length, method, precision, update, monitor_method, monitor_interval, tolerance;
  std::optional<double> dropout, other_error, sampled_fathers, sampled_mothers;
};

// Genotypes as read: per locus a list of allele names, each call the 1-based number of its
// allele in that list (0 untyped). calls holds individual i's locus l at 2 * (i * loci + l).
struct GenotypeData {
  std::string source;  // the file name the messages name
  std::vector<std::string> loci;
  std::vector<long> locus_line;                   // where each locus was declared (0: not a line)
  std::vector<std::vector<std::string>> alleles;  // per locus, in order of first appearance
  // true: the allele numbers are the labels (VCF: REF 1, the first ALT 2, ...); false: labels
  // come from the names (kept when all are positive integers, else numbered in sorted order).
  bool numbered_alleles = false;
  std::vector<std::string> ids;
  std::vector<long> id_line;      // the line of each individual (a VCF: its header line)
  std::vector<long> id_column;    // the column of its identifier
  std::vector<int> sex;           // 0 unknown, 1 male, 2 female (PLINK's sex field)
  std::vector<std::string> role;  // the role column's value, when there is one
  long role_field = 0;            // the role column's number (1-based), 0 when there is none
  std::vector<std::int16_t> calls;

  std::size_t nloci() const { return loci.size(); }
  std::size_t nind() const { return ids.size(); }
  std::int16_t call(std::size_t i, std::size_t l, int k) const {
    return calls[2 * (i * loci.size() + l) + static_cast<std::size_t>(k)];
  }
  // The number of an allele name at locus l, added when new; 0 for a missing text.
  std::int16_t allele_number(std::size_t l, const std::string& name);
};

// Reads a table, PLINK or VCF/BCF file as the options say; false after errors.
bool read_genotypes(const Options& o, GenotypeData& d, Diagnostics& diag);
bool read_table(const Options& o, GenotypeData& d, Diagnostics& diag);
bool read_plink_text(const Options& o, GenotypeData& d, Diagnostics& diag);
bool read_plink_binary(const Options& o, GenotypeData& d, Diagnostics& diag);
bool read_vcf(const Options& o, GenotypeData& d, Diagnostics& diag);

// The format of a file from its name ("csv", "tsv", "ped", "bed", "vcf"); empty when unknown.
std::string format_of(const std::string& path);
// A file beside `path` with its extension replaced (x.ped -> x.map).
std::string sibling(const std::string& path, const std::string& extension);

// The individuals of the project: indexes into GenotypeData, in the file's order.
struct Roles {
  std::vector<std::size_t> offspring, fathers, mothers;
  std::size_t left_out = 0;
};

// A known or excluded relation between two individuals, from the relations file.
struct Relation {
  std::string kind;  // father, mother, paternal-sibs, maternal-sibs, not-father, not-mother,
                     // not-paternal-sibs, not-maternal-sibs
  std::string first, second;
  long line = 0;
};

bool assign_roles(const Options& o, const GenotypeData& d, Roles& r, Diagnostics& diag);
bool read_relations(const Options& o, const GenotypeData& d, const Roles& r,
                    std::vector<Relation>& rel, Diagnostics& diag);

// The run parameters written to items 5 to 21 and 24 to 27, the options' or the defaults.
struct RunParameters {
  int method, length, precision, update, monitor_method, monitor_interval, tolerance;
  double dropout, other_error, sampled_fathers, sampled_mothers;
};
RunParameters run_parameters(const Options& o, std::size_t noffspring, std::size_t nloci,
                             bool snps);

// What the check counts; check_data() fills it and sets `kept` to the loci that pass the
// filters of the options.
struct CheckSummary {
  std::size_t individuals = 0, loci = 0;
  std::vector<std::size_t> kept;
  std::size_t dropped_maf = 0, dropped_missing = 0;
  std::size_t duplicates = 0, monomorphic = 0;
  std::size_t min_alleles = 0, max_alleles = 0;
  double mean_alleles = 0.0, missing_share = 0.0;
  std::size_t individuals_flagged = 0, loci_flagged = 0;
  std::size_t known_parents = 0, known_mismatching = 0;
  bool snps = false;  // every kept locus has at most two alleles
};
void check_data(const Options& o, const GenotypeData& d, const Roles& r,
                const std::vector<Relation>& rel, CheckSummary& s, Diagnostics& diag);
// The short table of the check.
void print_check(std::ostream& out, const Options& o, const Roles& r, const CheckSummary& s,
                 const Diagnostics& diag);

// The allele labels of locus l written to the project file, by allele number (element 0 is 0).
std::vector<int> allele_labels(const GenotypeData& d, std::size_t l);

// The project file's text.
std::string project_text(const Options& o, const GenotypeData& d, const Roles& r,
                         const std::vector<Relation>& rel, const CheckSummary& s);
// Writes it through a temporary renamed over the file; false (with an error) on failure.
bool write_project(const Options& o, const std::string& text, Diagnostics& diag);

// The whole program: the options from argv, the conversion or check, the messages; the exit
// status (0 done, 1 errors in the data or the options).
int convert_main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace kinrad::convert
