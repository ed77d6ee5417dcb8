#!/usr/bin/env python3
"""Compares the best configuration of an analysis with the true pedigree of its sample.

    python3 bench/score_truth.py STEM.BestConfig TRUTHFILE

TRUTHFILE is a truth file as make_sample (key truth=) or tools/make_example writes it: a table
opened by "OFFSPRING n" whose rows start with offspring, father and mother identifiers (a
candidate's identifier when the parent was sampled, anything else for an unsampled parent).
Prints one line:

  families E/T exact   the true full-sib families (same father and mother) that the best
                       configuration holds exactly, no member missing and none added
  fathers C/S          offspring given their true father, of those whose true father is a
                       candidate
  mothers C/S          the same for mothers
  false parents W      (offspring, sex) entries given a candidate that is not the true parent
"""
import sys


def read_truth(path):
    rows = {}
    with open(path) as f:
        left, inside = 0, False
        for line in f:
            tok = line.split()
            if not tok or tok[0].startswith("#"):
                continue
            if tok[0] in ("OFFSPRING", "CANDIDATES"):
                inside, left = tok[0] == "OFFSPRING", int(tok[1])
                continue
            if left <= 0:
                continue
            left -= 1
            if inside:
                rows[tok[0]] = (tok[1], tok[2])
    return rows


def read_best(path):
    rows = {}
    with open(path) as f:
        next(f)
        for line in f:
            tok = line.split()
            if len(tok) >= 3:
                rows[tok[0]] = (tok[1], tok[2])
    return rows


def main():
    best = read_best(sys.argv[1])
    truth = read_truth(sys.argv[2])
    # Unsampled true parents are named UF<k>, UM<k> (UP<k> in one parent pool) by the generators.
    def sampled(name):
        return not (name.startswith("UF") or name.startswith("UM") or name.startswith("UP"))

    def families(rows):
        fam = {}
        for off, parents in rows.items():
            fam.setdefault(parents, set()).add(off)
        return {frozenset(m) for m in fam.values()}

    true_fams = families(truth)
    best_fams = families({o: best.get(o, ("?", "?" + o)) for o in truth})
    exact = len(true_fams & best_fams)
    right, total, wrong = [0, 0], [0, 0], 0
    for off, parents in truth.items():
        got = best.get(off, ("", ""))
        for s in (0, 1):
            if sampled(parents[s]):
                total[s] += 1
                right[s] += got[s] == parents[s]
            cand = not (got[s].startswith("*") or got[s].startswith("#"))
            if cand and got[s] != parents[s]:
                wrong += 1
    print("families %d/%d exact, fathers %d/%d, mothers %d/%d, false parents %d" %
          (exact, len(true_fams), right[0], total[0], right[1], total[1], wrong))


if __name__ == "__main__":
    main()
