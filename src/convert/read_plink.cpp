// PLINK files. The text pair: x.map (chromosome, locus name, position in cM, base position; one
// line a locus) and x.ped (family, individual, father, mother, sex, phenotype, then two alleles
// a locus). The binary trio: x.bim (as .map, then allele 1 and allele 2), x.fam (the first six
// columns of .ped) and x.bed (the magic bytes 0x6c 0x1b 0x01, then locus by locus one byte per
// four individuals, two bits each from the low end: 00 allele 1 twice, 01 untyped, 10 one of
// each, 11 allele 2 twice). Individuals are named by their individual identifier; the sex field
// (1 male, 2 female) can make candidates fathers or mothers.
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "convert/text_fields.hpp"

namespace kinrad::convert {

namespace {

// Reads the loci of a .map (alleles false) or .bim (alleles true) file.
// For a .bim, `numbers` receives each locus's numbers of allele 1 and allele 2 (0: untyped).
bool read_loci(const Options& o, const std::string& file, bool alleles, GenotypeData& d,
               Diagnostics& diag, std::vector<std::array<std::int16_t, 2>>* numbers = nullptr) {
  const std::size_t want = alleles ? 6 : 4;
  const bool opened =
      for_each_word_line(file, diag, [&](long lineno, const std::vector<std::string>& w) {
        // A .map may leave out the position in cM.
        if (w.size() != want && !(!alleles && w.size() == 3)) {
          diag.error(file, lineno, static_cast<long>(std::min(w.size(), want) + 1),
                     std::to_string(w.size()) + " fields, " + std::to_string(want) + " expected");
          return;
        }
        d.loci.push_back(w[1]);
        d.locus_line.push_back(lineno);
        d.alleles.emplace_back();
        if (alleles) {
          numbers->push_back({0, 0});
          for (std::size_t k = 4; k < 6; ++k) {
            if (is_missing(o, w[k])) continue;
            if (!valid_allele(w[k])) {
              diag.error(file, lineno, static_cast<long>(k + 1),
                         "unknown allele \"" + w[k] + "\"" + std::string(unknown_allele_hint));
              continue;
            }
            numbers->back()[k - 4] = d.allele_number(d.nloci() - 1, w[k]);
          }
        }
      });
  if (!opened) return false;
  if (d.loci.empty() && diag.ok()) diag.error(file, 0, 0, "names no locus");
  return diag.ok();
}

// The individual of a .ped or .fam line: its identifier and sex.
void take_individual(long lineno, const std::vector<std::string>& w, GenotypeData& d) {
  d.ids.push_back(w[1]);
  d.id_line.push_back(lineno);
  d.id_column.push_back(2);
  d.sex.push_back(w[4] == "1" ? 1 : w[4] == "2" ? 2 : 0);
  d.role.emplace_back();
}

}  // namespace

bool read_plink_text(const Options& o, GenotypeData& d, Diagnostics& diag) {
  const std::string& file = o.input;
  d.source = file;
  if (!read_loci(o, sibling(file, ".map"), false, d, diag)) return false;
  const std::size_t nloci = d.nloci();
  const std::size_t want = 6 + 2 * nloci;
  const bool opened =
      for_each_word_line(file, diag, [&](long lineno, const std::vector<std::string>& w) {
        if (w.size() != want) {
          diag.error(file, lineno, static_cast<long>(std::min(w.size(), want) + 1),
                     "ragged row: " + std::to_string(w.size()) + " fields, 6 + 2 x " +
                         std::to_string(nloci) + " loci = " + std::to_string(want) + " expected");
          return;
        }
        std::vector<std::int16_t> g(2 * nloci, 0);
        for (std::size_t l = 0; l < nloci; ++l) {
          std::int16_t ab[2] = {0, 0};
          for (int k = 0; k < 2; ++k) {
            const std::size_t c = 6 + 2 * l + static_cast<std::size_t>(k);
            if (is_missing(o, w[c])) continue;
            if (!valid_allele(w[c])) {
              diag.error(file, lineno, static_cast<long>(c + 1),
                         "unknown allele \"" + w[c] + "\" at locus " + d.loci[l] +
                             std::string(unknown_allele_hint));
              continue;
            }
            ab[k] = d.allele_number(l, w[c]);
          }
          if (ab[0] > 0 && ab[1] > 0) {
            g[2 * l] = ab[0];
            g[2 * l + 1] = ab[1];
          }
        }
        take_individual(lineno, w, d);
        d.calls.insert(d.calls.end(), g.begin(), g.end());
      });
  return opened && diag.ok();
}

bool read_plink_binary(const Options& o, GenotypeData& d, Diagnostics& diag) {
  const std::string& file = o.input;
  d.source = file;
  const std::string bim = sibling(file, ".bim"), fam = sibling(file, ".fam");
  std::vector<std::array<std::int16_t, 2>> numbers;
  if (!read_loci(o, bim, true, d, diag, &numbers)) return false;
  const bool opened =
      for_each_word_line(fam, diag, [&](long lineno, const std::vector<std::string>& w) {
        if (w.size() != 6) {
          diag.error(fam, lineno, static_cast<long>(std::min<std::size_t>(w.size(), 6) + 1),
                     std::to_string(w.size()) + " fields, 6 expected");
          return;
        }
        take_individual(lineno, w, d);
      });
  if (!opened || !diag.ok()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    diag.error(file, 0, 0, "cannot be opened");
    return false;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  const std::size_t n = d.nind(), nloci = d.nloci();
  const std::size_t per_locus = (n + 3) / 4;
  const std::size_t expected = 3 + nloci * per_locus;
  if (bytes.size() < 3 || bytes[0] != 0x6c || bytes[1] != 0x1b || bytes[2] != 0x01) {
    diag.error(file, 0, 0,
               "does not begin with the bytes 6c 1b 01 of a locus-major PLINK .bed file");
    return false;
  }
  if (bytes.size() != expected) {
    diag.error(file, 0, 0,
               std::to_string(bytes.size()) + " bytes, but " + std::to_string(nloci) + " loci (" +
                   bim + ") of " + std::to_string(n) + " individuals (" + fam + ") take 3 + " +
                   std::to_string(nloci) + " x " + std::to_string(per_locus) + " = " +
                   std::to_string(expected));
    return false;
  }
  d.calls.assign(2 * n * nloci, 0);
  for (std::size_t l = 0; l < nloci; ++l) {
    const std::int16_t a1 = numbers[l][0], a2 = numbers[l][1];
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned code = (bytes[3 + l * per_locus + i / 4] >> (2 * (i % 4))) & 3u;
      std::int16_t a = 0, b = 0;
      if (code == 0) a = b = a1;
      if (code == 2) a = a1, b = a2;
      if (code == 3) a = b = a2;
      if (a <= 0 || b <= 0) a = b = 0;
      d.calls[2 * (i * nloci + l)] = a;
      d.calls[2 * (i * nloci + l) + 1] = b;
    }
  }
  return diag.ok();
}

}  // namespace kinrad::convert
