#!/usr/bin/env python3
"""Simulates a project with candidate parents and true known / excluded relationships.

    python3 tools/relations_sample/relations_sample.py DIR [options]

writes DIR/kinrad2.dat (output stem "sim") and DIR/truth.txt. The sample: full-sib families of
random (father, mother) pairs drawn from a pool of fathers and of mothers (each pair at most
once); a share of the pool of each sex is sampled as candidates, together with unrelated decoys;
microsatellite loci with unequal allele frequencies, allelic dropout and other errors at one
rate, and missing genotypes. The relationships given (all true of the simulated pedigree):

  --known-parents F   known fathers (mothers) for the share F of the offspring whose father
                      (mother) is sampled, with the mismatch tolerance --tolerance;
  --known-sibs        known paternal (maternal) sibships for half of the half-sib groups of
                      each sex, each holding half of the group's members that have no known
                      parent of that sex (a group needs 2 such members);
  --excluded-parents  3 wrong candidates excluded for 20 % of the offspring per sex (offspring
                      without a known parent of that sex);
  --excluded-sibs     3 offspring of another father (mother) excluded as paternal (maternal)
                      sibs for 10 % of the offspring;
  --all-sibships      every true half-sib group as a known sibship (no known parents): the
                      search can only assign parents, so its start is the true partition.

truth.txt: one line per offspring: identifier, father, mother (candidate identifier, or UF<n> /
UM<n> for a parent not sampled), full-sib family number.
"""
import argparse
import os
import random


def dirichlet(rng, k):
    while True:
        g = [rng.gammavariate(1.0, 1.0) for _ in range(k)]
        s = sum(g)
        f = [x / s for x in g]
        if min(f) >= 0.01:
            return f


def observe(rng, g, nall, error, missing):
    obs = []
    for (a, b), k in zip(g, nall):
        if obs and rng.random() < missing:
            obs.append((0, 0))
            continue
        if a != b and rng.random() < 2.0 * error / (1.0 + error):
            a = b = rng.choice((a, b))
        if rng.random() < error:
            a = rng.randint(1, k)
        if rng.random() < error:
            b = rng.randint(1, k)
        obs.append((100 + min(a, b), 100 + max(a, b)))
    return obs


def mismatches(p, o):
    return sum(1 for x, y in zip(p, o)
               if 0 not in x and 0 not in y and x[0] not in y and x[1] not in y)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--families", type=int, default=15)
    ap.add_argument("--fathers", type=int, default=10)
    ap.add_argument("--mothers", type=int, default=10)
    ap.add_argument("--size", default="4:20", help="family size, fixed n or range a:b")
    ap.add_argument("--sampled", type=float, default=0.7)
    ap.add_argument("--decoys", type=int, default=3)
    ap.add_argument("--loci", type=int, default=12)
    ap.add_argument("--alleles", default="8:14")
    ap.add_argument("--error", type=float, default=0.01)
    ap.add_argument("--missing", type=float, default=0.02)
    ap.add_argument("--method", type=int, default=2)
    ap.add_argument("--length", type=int, default=1)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--runseed", type=int, default=1234)
    ap.add_argument("--known-parents", type=float, default=0.0)
    ap.add_argument("--tolerance", type=int, default=3)
    ap.add_argument("--known-sibs", action="store_true")
    ap.add_argument("--excluded-parents", action="store_true")
    ap.add_argument("--excluded-sibs", action="store_true")
    ap.add_argument("--all-sibships", action="store_true")
    a = ap.parse_args()

    rng = random.Random(a.seed)
    lo, hi = (list(map(int, a.alleles.split(":"))) * 2)[:2]
    nall = [rng.randint(lo, hi) for _ in range(a.loci)]
    freq = [dirichlet(rng, k) for k in nall]

    def founder():
        return [tuple(rng.choices(range(1, k + 1), weights=f)[0] for _ in range(2))
                for k, f in zip(nall, freq)]

    dads = [founder() for _ in range(a.fathers)]
    mums = [founder() for _ in range(a.mothers)]
    pairs = set()
    while len(pairs) < a.families:
        pairs.add((rng.randrange(a.fathers), rng.randrange(a.mothers)))
    pairs = sorted(pairs, key=lambda p: rng.random())
    slo, shi = (list(map(int, a.size.split(":"))) * 2)[:2]
    off = []
    for fam, (f, m) in enumerate(pairs, start=1):
        for _ in range(rng.randint(slo, shi)):
            g = [(rng.choice(x), rng.choice(y)) for x, y in zip(dads[f], mums[m])]
            off.append({"fam": fam, "father": f, "mother": m, "g": g})
    rng.shuffle(off)
    for i, o in enumerate(off, start=1):
        o["id"] = "O%03d" % i
        o["obs"] = observe(rng, o["g"], nall, a.error, a.missing)

    def candidates(pool, prefix):
        n = len(pool)
        sampled = sorted(rng.sample(range(n), round(a.sampled * n)))
        cands = [{"parent": p, "g": pool[p]} for p in sampled]
        cands += [{"parent": -1, "g": founder()} for _ in range(a.decoys)]
        rng.shuffle(cands)
        for j, c in enumerate(cands, start=1):
            c["id"] = "%s%03d" % (prefix, j)
            c["obs"] = observe(rng, c["g"], nall, a.error, a.missing)
        return cands, {c["parent"]: c for c in cands if c["parent"] >= 0}

    males, male_of = candidates(dads, "F")
    females, female_of = candidates(mums, "M")

    def parent_name(sex, p):
        table, prefix = (male_of, "UF") if sex == 0 else (female_of, "UM")
        return table[p]["id"] if p in table else "%s%d" % (prefix, p + 1)

    keys = ("father", "mother")
    known = [{}, {}]  # offspring index -> candidate id
    for s, table in ((0, male_of), (1, female_of)):
        if a.known_parents <= 0:
            continue
        pool = [i for i, o in enumerate(off) if o[keys[s]] in table]
        for i in rng.sample(pool, round(a.known_parents * len(pool))):
            known[s][i] = table[off[i][keys[s]]]["id"]

    sibs = [[], []]
    for s in (0, 1):
        groups = {}
        for i, o in enumerate(off):
            groups.setdefault(o[keys[s]], []).append(i)
        if a.all_sibships:
            sibs[s] = [g for _, g in sorted(groups.items()) if len(g) > 1]
            continue
        if not a.known_sibs:
            continue
        chosen = [p for p in sorted(groups) if rng.random() < 0.5]
        for p in chosen:
            free = [i for i in groups[p] if i not in known[s]]
            if len(free) < 4:
                continue
            sibs[s].append(sorted(rng.sample(free, len(free) // 2)))

    excl_parents = [[], []]
    if a.excluded_parents:
        for s, cands in ((0, males), (1, females)):
            pool = [i for i in range(len(off)) if i not in known[s]]
            for i in sorted(rng.sample(pool, round(0.2 * len(off)))):
                wrong = [c["id"] for c in cands if c["parent"] != off[i][keys[s]]]
                excl_parents[s].append((i, sorted(rng.sample(wrong, 3))))
    excl_sibs = [[], []]
    if a.excluded_sibs:
        for s in (0, 1):
            for i in sorted(rng.sample(range(len(off)), round(0.1 * len(off)))):
                others = [j for j, o in enumerate(off) if o[keys[s]] != off[i][keys[s]]]
                excl_sibs[s].append((i, sorted(rng.sample(others, 3))))

    def gtext(obs):
        return "  ".join("%3d %3d" % g for g in obs)

    n = len(off)
    frac = [sum(o[k] in t for o in off) / n for k, t in (("father", male_of), ("mother", female_of))]
    lines = ["Simulated", "sim", str(n), str(a.loci), str(a.runseed), "0", "2", "0", "0", "0 0",
             "0", "0", "0", "0", str(a.runs), str(a.length), "0", "10000", "0", str(a.method),
             "1", " ".join("L%02d" % (l + 1) for l in range(a.loci)), "0@",
             " ".join(["%g" % a.error] * a.loci), " ".join(["%g" % a.error] * a.loci)]
    lines += ["%-6s %s" % (o["id"], gtext(o["obs"])) for o in off]
    lines.append("%.2f %.2f" % (max(frac[0], 0.01), max(frac[1], 0.01)))
    lines.append("%d %d" % (len(males), len(females)))
    lines += ["%-6s %s" % (c["id"], gtext(c["obs"])) for c in males + females]
    for s in (0, 1):
        lines.append("%d %d" % (len(known[s]), a.tolerance))
        lines += ["%s %s" % (off[i]["id"], c) for i, c in sorted(known[s].items())]
    for s in (0, 1):
        lines.append(str(len(sibs[s])))
        lines += ["%d %s" % (len(g), " ".join(off[i]["id"] for i in g)) for g in sibs[s]]
    for s in (0, 1):
        lines.append(str(len(excl_parents[s])))
        lines += ["%s %d %s" % (off[i]["id"], len(c), " ".join(c)) for i, c in excl_parents[s]]
    for s in (0, 1):
        lines.append(str(len(excl_sibs[s])))
        lines += ["%s %d %s" % (off[i]["id"], len(j), " ".join(off[x]["id"] for x in j))
                  for i, j in excl_sibs[s]]
    os.makedirs(a.dir, exist_ok=True)
    with open(os.path.join(a.dir, "kinrad2.dat"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(a.dir, "truth.txt"), "w") as f:
        for o in off:
            f.write("%s %s %s %d\n" % (o["id"], parent_name(0, o["father"]),
                                       parent_name(1, o["mother"]), o["fam"]))


if __name__ == "__main__":
    main()
