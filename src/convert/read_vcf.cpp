// VCF and BCF files, plain or bgzipped, read through htslib. Each site is a locus named by its
// ID (CHROM:POS when the ID is "."), with its alleles numbered as the file has them: REF 1, the
// first ALT 2, and so on, multi-allelic sites kept. Only diploid GT calls are taken; a call with
// an untyped allele is untyped. Messages name the line of a VCF (counted from the file's own
// header) and the record of a BCF, with the sample's column (the first sample is column 10).
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/vcf.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.hpp"

namespace kinrad::convert {

namespace {

struct HtsCloser {
  void operator()(htsFile* f) const { hts_close(f); }
};
struct HdrCloser {
  void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
};
struct RecCloser {
  void operator()(bcf1_t* r) const { bcf_destroy(r); }
};

// The number of header lines of a VCF (plain or bgzipped): those before the first record.
long header_lines(const std::string& file) {
  std::unique_ptr<htsFile, HtsCloser> fp(hts_open(file.c_str(), "r"));
  if (!fp) return 0;
  kstring_t s = {0, 0, nullptr};
  long n = 0;
  while (hts_getline(fp.get(), KS_SEP_LINE, &s) >= 0) {
    if (s.l == 0 || s.s[0] != '#') break;
    ++n;
  }
  std::free(s.s);
  return n;
}

}  // namespace

bool read_vcf(const Options& o, GenotypeData& d, Diagnostics& diag) {
  const std::string& file = o.input;
  d.source = file;
  d.numbered_alleles = true;
  // htslib's own warnings (a contig missing from the header) would only repeat ours.
  hts_set_log_level(HTS_LOG_OFF);
  std::unique_ptr<htsFile, HtsCloser> fp(hts_open(file.c_str(), "r"));
  if (!fp) {
    diag.error(file, 0, 0, "cannot be opened");
    return false;
  }
  const htsFormat* fmt = hts_get_format(fp.get());
  const bool is_bcf = fmt->format == bcf;
  if (fmt->format != vcf && !is_bcf) {
    diag.error(file, 0, 0, "is not a VCF or BCF file");
    return false;
  }
  std::unique_ptr<bcf_hdr_t, HdrCloser> hdr(bcf_hdr_read(fp.get()));
  if (!hdr) {
    diag.error(file, 0, 0, "its header cannot be read");
    return false;
  }
  const long first_line = is_bcf ? 0 : header_lines(file);
  const int nsmpl = bcf_hdr_nsamples(hdr.get());
  if (nsmpl == 0) {
    diag.error(file, first_line, 0, "names no sample");
    return false;
  }
  for (int i = 0; i < nsmpl; ++i) {
    d.ids.emplace_back(hdr->samples[i]);
    d.id_line.push_back(first_line);
    d.id_column.push_back(10 + i);
    d.sex.push_back(0);
    d.role.emplace_back();
  }
  // Where a message points: the line of a VCF, the record of a BCF.
  auto at = [&](long k, long column, const std::string& text) {
    if (is_bcf)
      diag.error(file, 0, 0,
                 "record " + std::to_string(k) +
                     (column > 0 ? ", column " + std::to_string(column) : "") + ": " + text);
    else
      diag.error(file, first_line + k, column, text);
  };
  std::unique_ptr<bcf1_t, RecCloser> rec(bcf_init());
  std::vector<std::int16_t> by_locus;  // locus-major while the sites are read
  int32_t* gt = nullptr;
  int mgt = 0;
  long k = 0;
  int ret = 0;
  while ((ret = bcf_read(fp.get(), hdr.get(), rec.get())) == 0) {
    ++k;
    bcf_unpack(rec.get(), BCF_UN_STR | BCF_UN_FMT);
    const std::string id = rec->d.id != nullptr ? rec->d.id : ".";
    const std::string name = id != "." ? id
                                       : std::string(bcf_hdr_id2name(hdr.get(), rec->rid)) + ":" +
                                             std::to_string(rec->pos + 1);
    const int ngt = bcf_get_genotypes(hdr.get(), rec.get(), &gt, &mgt);
    if (ngt <= 0) {
      at(k, 9, "site " + name + " has no GT field");
      continue;
    }
    const int ploidy = ngt / nsmpl;
    const std::size_t l = d.loci.size();
    d.loci.push_back(name);
    d.locus_line.push_back(is_bcf ? 0 : first_line + k);
    d.alleles.emplace_back();
    for (int a = 0; a < rec->n_allele; ++a) d.alleles[l].emplace_back(rec->d.allele[a]);
    for (int i = 0; i < nsmpl; ++i) {
      const int32_t* p = gt + static_cast<std::ptrdiff_t>(i) * ploidy;
      int n = 0;
      while (n < ploidy && p[n] != bcf_int32_vector_end) ++n;
      std::int16_t ab[2] = {0, 0};
      const long column = 10 + i;
      if (n == 1 && bcf_gt_is_missing(p[0])) {
        // "." alone: untyped.
      } else if (n != 2) {
        at(k, column,
           std::string(n == 1 ? "a haploid" : "a " + std::to_string(n) + "-allele") +
               " call of sample " + d.ids[static_cast<std::size_t>(i)] + " at " + name +
               " (only diploid GT calls are taken)");
      } else if (!bcf_gt_is_missing(p[0]) && !bcf_gt_is_missing(p[1])) {
        for (int j = 0; j < 2; ++j) {
          const int a = bcf_gt_allele(p[j]);
          if (a < 0 || a >= rec->n_allele)
            at(k, column,
               "unknown allele " + std::to_string(a) + " of sample " +
                   d.ids[static_cast<std::size_t>(i)] + " at " + name);
          else
            ab[j] = static_cast<std::int16_t>(a + 1);
        }
        if (ab[0] == 0 || ab[1] == 0) ab[0] = ab[1] = 0;
      }
      by_locus.push_back(ab[0]);
      by_locus.push_back(ab[1]);
    }
  }
  std::free(gt);
  if (ret < -1) at(k + 1, 0, "a malformed record (htslib could not read it)");
  if (d.loci.empty() && diag.ok()) diag.error(file, 0, 0, "holds no site");
  // Individual-major, as the other readers leave it.
  const std::size_t nl = d.nloci(), n = d.nind();
  d.calls.assign(2 * nl * n, 0);
  for (std::size_t l = 0; l < nl; ++l)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < 2; ++j)
        d.calls[2 * (i * nl + l) + j] = by_locus[2 * (l * n + i) + j];
  return diag.ok();
}

}  // namespace kinrad::convert
