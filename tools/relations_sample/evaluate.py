#!/usr/bin/env python3
"""Compares an analysis of a simulated project with its truth.

    python3 tools/relations_sample/evaluate.py DIR [STEM]

reads DIR/truth.txt (relations_sample.py), DIR/STEM.BestConfig, DIR/STEM.ConfigArchive and,
when present, DIR/STEM.PairwisePaternity / .PairwiseMaternity (STEM defaults to "sim"), and
prints one line: the best log likelihood; pairs right, the share of the offspring pairs related
(full or half sibs) in the truth or in the result whose relationship (full sibs, paternal or
maternal half sibs, unrelated) the result gets right; families exact, the true full-sib families
that are a full-sib family of the result; and, for each sex, the sampled parents' full-sib
families that the pairwise step names the parent for in all members, and how many of those the
result links to that parent in all members (the families missed are listed).
"""
import os
import sys


def read_config(path):
    rows = {}
    with open(path) as f:
        next(f)
        for line in f:
            p = line.split()
            if len(p) >= 3:
                rows[p[0]] = (p[1], p[2])
    return rows


def read_pairwise(path):
    named = {}
    if os.path.exists(path):
        with open(path) as f:
            next(f)
            for line in f:
                p = line.strip().split(",")
                if len(p) >= 2 and p[1]:
                    named[p[0]] = p[1]
    return named


def main():
    d = sys.argv[1]
    stem = sys.argv[2] if len(sys.argv) > 2 else "sim"
    truth = {}
    with open(os.path.join(d, "truth.txt")) as f:
        for line in f:
            o, fa, mo, fam = line.split()
            truth[o] = (fa, mo, int(fam))
    res = read_config(os.path.join(d, stem + ".BestConfig"))
    with open(os.path.join(d, stem + ".ConfigArchive")) as f:
        next(f)
        best = float(next(f).strip().split(",")[3])
    ids = sorted(truth)

    def rel(t, a, b):
        return (t[a][0] == t[b][0]) + 2 * (t[a][1] == t[b][1])

    right = total = 0
    for i, a in enumerate(ids):
        for b in ids[i + 1:]:
            x, y = rel(truth, a, b), rel(res, a, b)
            if x or y:
                total += 1
                right += x == y
    tf, rf = {}, {}
    for o in ids:
        tf.setdefault(truth[o][2], set()).add(o)
        rf.setdefault(res[o], set()).add(o)
    exact = sum(1 for s in tf.values() if s in list(rf.values()))
    links = []
    for sex, suffix in ((0, ".PairwisePaternity"), (1, ".PairwiseMaternity")):
        named = read_pairwise(os.path.join(d, stem + suffix))
        fams = named_total = linked = 0
        missed = []
        for fam, members in sorted(tf.items()):
            par = truth[next(iter(members))][sex]
            if par.startswith("U"):
                continue
            fams += 1
            if all(named.get(o) == par for o in members):
                named_total += 1
                if all(res[o][sex] == par for o in members):
                    linked += 1
                else:
                    missed.append("%s(%d):%s" % (par, len(members), ",".join(
                        sorted({res[o][sex] for o in members}))))
        links.append("%s %d/%d named %d/%d%s" % ("fathers" if sex == 0 else "mothers", linked,
                                                named_total, named_total, fams,
                                                (" missed " + " ".join(missed)) if missed else ""))
    print("best %.1f  pairs right %.4f  families exact %d/%d  %s" % (
        best, right / max(total, 1), exact, len(tf), "  ".join(links)))


if __name__ == "__main__":
    main()
