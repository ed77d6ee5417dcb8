#!/usr/bin/env python3
"""Writes the converter's example inputs in examples/convert/ from the two simulated example
projects: the microsatellite project (examples/kinrad2.dat) as a CSV table with two columns a
locus and a role column, as a TSV table with one "a/b" column a locus and identifier lists, and
its known and excluded relationships as a CSV of pairs; the SNP project (examples/snp/kinrad2.dat)
as PLINK text (.ped/.map), PLINK binary (.bed/.bim/.fam), VCF and bgzipped VCF, with the
candidates' sex in PLINK's sex field and lists of candidates. Standard library only; the output
is the same on every run.

    python3 tools/make_example/make_convert_examples.py
"""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "examples", "convert")


def items(path):
    """The project's lines without their '!' comments, as lists of words."""
    with open(path) as f:
        return [line.split("!")[0].split() for line in f]


def project(path):
    lines = items(path)
    noff, nloci = int(lines[2][0]), int(lines[3][0])
    markers = lines[21]
    if len(markers) == 1 and markers[0].endswith("@"):
        markers = [markers[0][:-1] + str(k + 1) for k in range(nloci)]
    k = 25
    off = [(w[0], w[1:]) for w in lines[k:k + noff]]
    k += noff + 1
    nf, nm = int(lines[k][0]), int(lines[k][1])
    k += 1
    dads = [(w[0], w[1:]) for w in lines[k:k + nf]]
    mums = [(w[0], w[1:]) for w in lines[k + nf:k + nf + nm]]
    return markers, off, dads, mums, lines[k + nf + nm:]


def relations(rest):
    """The relationship items as (relation, first, second) pairs."""
    pairs, k = [], 0
    for kind in ("father", "mother"):
        n = int(rest[k][0])
        pairs += [(kind, w[0], w[1]) for w in rest[k + 1:k + 1 + n]]
        k += 1 + n
    for kind in ("paternal-sibs", "maternal-sibs"):
        n = int(rest[k][0])
        for w in rest[k + 1:k + 1 + n]:
            pairs += [(kind, w[1], other) for other in w[2:2 + int(w[0])]]
        k += 1 + n
    for kind in ("not-father", "not-mother", "not-paternal-sibs", "not-maternal-sibs"):
        n = int(rest[k][0])
        for w in rest[k + 1:k + 1 + n]:
            pairs += [(kind, w[0], other) for other in w[2:2 + int(w[1])]]
        k += 1 + n
    return pairs


def write(name, text, mode="w"):
    with open(os.path.join(OUT, name), mode) as f:
        f.write(text)


def microsatellites():
    markers, off, dads, mums, rest = project(os.path.join(ROOT, "examples", "kinrad2.dat"))
    everyone = [(i, g, "offspring") for i, g in off] + [(i, g, "father") for i, g in dads] + \
        [(i, g, "mother") for i, g in mums]
    head = ["id", "role"] + [m + s for m in markers for s in ("a", "b")]
    rows = [",".join(head)] + [",".join([i, role] + g) for i, g, role in everyone]
    write("microsat.csv", "\n".join(rows) + "\n")
    # The one-column layout writes untyped genotypes as the user's "NA".
    head = ["id"] + markers
    rows = ["\t".join(head)]
    for i, g, _ in everyone:
        calls = [("NA" if g[2 * l] == "0" else g[2 * l] + "/" + g[2 * l + 1])
                 for l in range(len(markers))]
        rows.append("\t".join([i] + calls))
    write("microsat.tsv", "\n".join(rows) + "\n")
    write("offspring.txt", "".join(i + "\n" for i, _ in off))
    write("fathers.txt", "".join(i + "\n" for i, _ in dads))
    write("mothers.txt", "".join(i + "\n" for i, _ in mums))
    write("relations.csv", "relation,first,second\n" +
          "".join(",".join(p) + "\n" for p in relations(rest)))


def bgzf(data):
    """BGZF: gzip members of at most 64 KiB each with the 'BC' extra field, then the empty
    end-of-file block."""
    out = b""
    for k in range(0, len(data), 65280):
        chunk = data[k:k + 65280]
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(chunk) + c.flush()
        out += struct.pack("<4BI2BH2BHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2,
                           len(body) + 25) + body + \
            struct.pack("<II", zlib.crc32(chunk) & 0xffffffff, len(chunk))
    return out + bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def snps():
    markers, off, dads, mums, _ = project(os.path.join(ROOT, "examples", "snp", "kinrad2.dat"))
    everyone = [(i, g, 0) for i, g in off] + [(i, g, 1) for i, g in dads] + \
        [(i, g, 2) for i, g in mums]
    write("candidates.txt", "".join(i + "\n" for i, _, s in everyone if s > 0))
    write("snp_fathers.txt", "".join(i + "\n" for i, _ in dads))
    write("snp_mothers.txt", "".join(i + "\n" for i, _ in mums))
    # PLINK: alleles 1 and 2 as the project has them, 0 untyped.
    write("snp.map", "".join("1 %s 0 %d\n" % (m, 1000 * (k + 1)) for k, m in enumerate(markers)))
    write("snp.ped", "".join("F1 %s 0 0 %d -9 %s\n" % (i, s, " ".join(g)) for i, g, s in everyone))
    write("snp.bim", "".join("1\t%s\t0\t%d\t1\t2\n" % (m, 1000 * (k + 1))
                             for k, m in enumerate(markers)))
    write("snp.fam", "".join("F1 %s 0 0 %d -9\n" % (i, s) for i, _, s in everyone))
    bed = bytearray(b"\x6c\x1b\x01")
    codes = {("1", "1"): 0, ("0", "0"): 1, ("1", "2"): 2, ("2", "1"): 2, ("2", "2"): 3}
    for l in range(len(markers)):
        byte = [0] * ((len(everyone) + 3) // 4)
        for n, (_, g, _) in enumerate(everyone):
            byte[n // 4] |= codes[(g[2 * l], g[2 * l + 1])] << (2 * (n % 4))
        bed += bytes(byte)
    write("snp.bed", bytes(bed), "wb")
    # VCF: allele 1 is REF (A), allele 2 ALT (G); untyped "./.".
    gt = {"0": ".", "1": "0", "2": "1"}
    lines = ["##fileformat=VCFv4.2", "##contig=<ID=1>",
             '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
             "\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"] +
                       [i for i, _, _ in everyone])]
    for l, m in enumerate(markers):
        calls = [gt[g[2 * l]] + "/" + gt[g[2 * l + 1]] for _, g, _ in everyone]
        lines.append("\t".join(["1", str(1000 * (l + 1)), m, "A", "G", ".", "PASS", ".", "GT"] +
                               calls))
    text = "\n".join(lines) + "\n"
    write("snp.vcf", text)
    write("snp.vcf.gz", bgzf(text.encode()), "wb")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    microsatellites()
    snps()
