#!/usr/bin/env python3
"""Simulates the SNP example project and writes it with its true pedigree.

Run from anywhere (standard library only; the output is the same on every run):

    python3 tools/make_example/make_snp_example.py [--outdir DIR]

DIR defaults to the repository's examples/snp/ folder. Two files are written there:

  kinrad2.dat        the project input file, analysed by the pairwise-score method (0) with the
                     monitor by seconds, the per-locus items written once with the "@" shorthand
                     and no known or excluded relationships;
  kinrad2.truth.txt  the simulated pedigree, in the layout of the first example's truth file.

The model is the first example's (make_example.py, whose founder, inheritance and typing-error
functions this generator uses): a dioecious, diploid, outbred population, here typed at
biallelic SNP loci with the alleles written 1 and 2, the same dropout and other-error rate at
every locus, and a few untyped loci. Several fathers mate with two mothers and several mothers
with two fathers; half of the true parents of each sex are among the candidates, beside as many
unrelated individuals.
"""
import argparse
import os
import random

from make_example import child, commented, dirichlet, founder, observe

GENERATOR_SEED = 20261212

NUM_LOCI = 120
ERROR_RATE = 0.01  # dropout and other-error rate of every locus
MISSING_RATE = 0.02

# Full-sib families as (father, mother, number of offspring): fathers 1-10, mothers 1-12.
MATINGS = [
    (1, 1, 10), (1, 2, 6),
    (2, 3, 9),
    (3, 4, 8), (3, 5, 3),
    (4, 5, 7),
    (5, 6, 12),
    (6, 7, 5), (6, 8, 4),
    (7, 9, 11),
    (8, 10, 6),
    (9, 10, 2), (9, 11, 8),
    (10, 12, 9),
]
NUM_FATHERS = 10
NUM_MOTHERS = 12
SAMPLED_FATHERS = [1, 3, 5, 7, 9]
SAMPLED_MOTHERS = [2, 4, 6, 8, 10, 12]
UNRELATED_MALES = 5
UNRELATED_FEMALES = 6

RUN_SEED = 4321
MONITOR_SECONDS = 1


def make_loci(rng):
    """Biallelic loci: labels 1 and 2, a minor allele frequency of at least 0.1."""
    loci = []
    for _ in range(NUM_LOCI):
        while True:
            freqs = dirichlet(rng, 2)
            if min(freqs) >= 0.1:
                break
        loci.append({"labels": [1, 2], "freqs": freqs, "drop": ERROR_RATE, "other": ERROR_RATE})
    return loci


def simulate(rng):
    loci = make_loci(rng)
    fathers = {i: founder(rng, loci) for i in range(1, NUM_FATHERS + 1)}
    mothers = {i: founder(rng, loci) for i in range(1, NUM_MOTHERS + 1)}
    offspring = []
    for fam, (f, m, size) in enumerate(MATINGS, start=1):
        for _ in range(size):
            offspring.append({"fam": fam, "father": f, "mother": m,
                              "true": child(rng, fathers[f], mothers[m])})
    rng.shuffle(offspring)
    for i, off in enumerate(offspring, start=1):
        off["id"] = "S%03d" % i
        off["obs"] = observe(rng, off["true"], loci, MISSING_RATE)

    def candidates(sampled, parents, unrelated, prefix):
        pool = [{"parent": p, "true": parents[p]} for p in sampled]
        pool += [{"parent": 0, "true": founder(rng, loci)} for _ in range(unrelated)]
        rng.shuffle(pool)
        for j, c in enumerate(pool, start=1):
            c["id"] = "%s%02d" % (prefix, j)
            c["obs"] = observe(rng, c["true"], loci, MISSING_RATE)
        return pool

    males = candidates(SAMPLED_FATHERS, fathers, UNRELATED_MALES, "Dad")
    females = candidates(SAMPLED_MOTHERS, mothers, UNRELATED_FEMALES, "Mum")
    return loci, offspring, males, females


def genotype_text(obs):
    return " ".join("%d %d" % g for g in obs)


def write_input(path, offspring, males, females):
    n_off = len(offspring)
    prop_f = sum(o["father"] in SAMPLED_FATHERS for o in offspring) / n_off
    prop_m = sum(o["mother"] in SAMPLED_MOTHERS for o in offspring) / n_off
    out = []
    c = out.append
    c(commented("SnpExample", "Dataset name"))
    c(commented("snp_example", "Output file name (stem of all result files)"))
    c(commented(str(n_off), "Number of offspring in the sample"))
    c(commented(str(NUM_LOCI), "Number of loci"))
    c(commented(str(RUN_SEED), "Seed for the random number generator"))
    c(commented("0", "Update allele frequencies: 0 no, 1 yes"))
    c(commented("2", "Species: 2 dioecious, 1 monoecious"))
    c(commented("0", "Inbreeding: 0 no, 1 yes"))
    c(commented("0", "Species: 0 diploid, 1 haplodiploid"))
    c(commented("0  0", "Max matings per male and per female (0 unconstrained)"))
    c(commented("0", "Clone inference: 0 no, 1 yes"))
    c(commented("0", "Full-sibship size scaling: 0 no, 1 yes"))
    c(commented("0", "Sibship prior: 0 none, 1 weak, 2 medium, 3 strong, 4 Ne"))
    c(commented("0", "Population allele frequencies: 0 unknown, 1 known"))
    c(commented("1", "Number of runs"))
    c(commented("1", "Length of run: 0 very short, 1 short, ... 4 very long"))
    c(commented("1", "Monitor method: 0 by iterations, 1 by seconds"))
    c(commented(str(MONITOR_SECONDS), "Monitor interval (seconds)"))
    c(commented("0", "Platform: 1 Windows, 0 other"))
    c(commented("0", "Method: 0 pairwise score, 1 full likelihood, 2 combined"))
    c(commented("1", "Likelihood precision (method 0 always uses 1)"))
    c(commented("SNP@", "Marker identifiers SNP1, SNP2, ... (@: numbered for every locus)"))
    c(commented("0@", "Marker type, all loci: 0 codominant"))
    c(commented("%g@" % ERROR_RATE, "Allelic dropout rate, all loci"))
    c(commented("%g@" % ERROR_RATE, "Other typing-error rate, all loci"))
    for k, off in enumerate(offspring):
        line = "%s %s" % (off["id"], genotype_text(off["obs"]))
        if k == 0:
            line += "  ! Offspring: identifier, 2 alleles per locus (0 0 untyped)"
        out.append(line)
    c(commented("%.2f  %.2f" % (prop_f, prop_m),
                "Probabilities that the father / mother is among the candidates"))
    c(commented("%d  %d" % (len(males), len(females)), "Numbers of candidate fathers and mothers"))
    for cands, word in ((males, "Candidate fathers"), (females, "Candidate mothers")):
        for k, cand in enumerate(cands):
            line = "%s %s" % (cand["id"], genotype_text(cand["obs"]))
            if k == 0:
                line += "  ! %s: identifier, 2 alleles per locus" % word
            out.append(line)
    c(commented("0  0", "Known paternity: number of lines, mismatch tolerance (loci)"))
    c(commented("0  0", "Known maternity: number of lines, mismatch tolerance (loci)"))
    c(commented("0", "Known paternal sibships: number of lines"))
    c(commented("0", "Known maternal sibships: number of lines"))
    c(commented("0", "Excluded paternity: number of lines"))
    c(commented("0", "Excluded maternity: number of lines"))
    c(commented("0", "Excluded paternal sibships: number of lines"))
    c(commented("0", "Excluded maternal sibships: number of lines"))
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(out) + "\n")


def parent_id(cands, number, unsampled_prefix):
    for c in cands:
        if c["parent"] == number:
            return c["id"]
    return "%s%02d" % (unsampled_prefix, number)


def write_truth(path, offspring, males, females):
    out = [
        "# True pedigree of the SNP example project kinrad2.dat, written by",
        "# tools/make_example/make_snp_example.py together with it.",
        "#",
        "# The layout is that of the first example's truth file (examples/kinrad2.truth.txt):",
        "# OFFSPRING rows: offspring_id father_id mother_id fullsib_family paternal_family",
        "# maternal_family, father_id / mother_id a candidate identifier or UF<n> / UM<n> for a",
        "# parent that is not among the candidates; CANDIDATES rows: candidate_id sex (1 male,",
        "# 2 female) true_parent (1 yes, 0 no) family (0 for a non-parent).",
        "OFFSPRING %d" % len(offspring),
    ]
    for o in offspring:
        out.append("%-6s %-6s %-6s %3d %3d %3d" % (
            o["id"], parent_id(males, o["father"], "UF"), parent_id(females, o["mother"], "UM"),
            o["fam"], o["father"], o["mother"]))
    out.append("CANDIDATES %d" % (len(males) + len(females)))
    for sex, cands in ((1, males), (2, females)):
        for cnd in cands:
            out.append("%-6s %d %d %3d" % (cnd["id"], sex, 1 if cnd["parent"] else 0,
                                            cnd["parent"]))
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(out) + "\n")


def check(offspring, males, females):
    """Invariants the input reader relies on."""
    for l in range(NUM_LOCI):
        seen = {a for ind in offspring + males + females for a in ind["obs"][l] if a}
        assert seen == {1, 2}, "locus %d is not polymorphic in the sample" % (l + 1)
    ids = [x["id"] for x in offspring + males + females]
    assert len(set(ids)) == len(ids)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--outdir", default=os.path.join(here, "..", "..", "examples", "snp"))
    args = parser.parse_args()
    rng = random.Random(GENERATOR_SEED)
    _, offspring, males, females = simulate(rng)
    check(offspring, males, females)
    os.makedirs(args.outdir, exist_ok=True)
    write_input(os.path.join(args.outdir, "kinrad2.dat"), offspring, males, females)
    write_truth(os.path.join(args.outdir, "kinrad2.truth.txt"), offspring, males, females)


if __name__ == "__main__":
    main()
