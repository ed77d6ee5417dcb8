#!/usr/bin/env bash
# Runs whole analyses of simulated samples with a known pedigree at several likelihood
# precisions (item 21) and reports, per run, the processor time, the best configuration's
# distance to the reference value at every precision (bench_precision) and its accuracy against
# the truth (bench/score_truth.py): the measurements behind the README's precision advice.
#   bench/precision_table.sh BUILD_DIR OUT_DIR [jobs] [rows] [precisions]
# BUILD_DIR holds a Release build with bench_precision and bench/make_sample. Every row is one
# sample (make_sample keys, the method among them); each analysis runs in OUT_DIR/<row>-p<k>/
# with run length 1, one run and seed 12345. rows (default "m1-235 m2-300 snp300") and
# precisions (default "1 2 3") choose what runs; at most `jobs` (default 3) run at once.
# Analyses too long to wait for can be stopped after a checkpoint (kill -TERM the bench_precision
# process; a background job ignores SIGINT) and finished from it: in the run's folder,
#   BUILD_DIR/bench/bench_precision RND:12345 VER:0 RCS:1
# writes the results from the checkpoint's best configuration and scores that configuration.
set -euo pipefail
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
jobs="${3:-3}"
only="${4:-m1-235 m2-300 snp300}"
precisions="${5:-1 2 3}"
here="$(cd "$(dirname "$0")" && pwd)"

declare -A rows=(
  [m1-235]="offspring=235 loci=20 alleles=10 error=0.01 candidates=0 parents=10 family=10 method=1"
  [m2-300]="offspring=300 loci=12 alleles=10 error=0.01 candidates=16 parents=16 family=10 method=2"
  [snp300]="offspring=300 loci=200 alleles=2 candidates=30 family=8 method=2"
  [snp1000]="offspring=1000 loci=200 alleles=2 candidates=100 family=10 method=2"
)

run_one() {
  local name="$1" prec="$2"
  local dir="$out/$name-p$prec"
  rm -rf "$dir"
  mkdir -p "$dir"
  cd "$dir"
  # shellcheck disable=SC2086
  "$build/bench/make_sample" kinrad2.dat ${rows[$name]} truth=truth.txt
  # Item 21 is the 21st line of the file make_sample writes.
  sed -i "21s/.*/$prec/" kinrad2.dat
  local status=0
  /usr/bin/time -f "%U %S %e" -o time.txt "$build/bench/bench_precision" RND:12345 VER:0 \
    >screen.txt 2>&1 || status=$?
  local cpu wall score="failed (status $status)"
  cpu="$(awk 'NF == 3 && $1 ~ /^[0-9.]+$/ {printf "%.1f", $1 + $2}' time.txt)"
  wall="$(awk 'NF == 3 && $1 ~ /^[0-9.]+$/ {printf "%.1f", $3}' time.txt)"
  if [[ $status -eq 0 && -f simulated.BestConfig ]]; then
    score="$(python3 "$here/score_truth.py" simulated.BestConfig truth.txt)"
  fi
  {
    printf '%s precision %d: cpu %s s, wall %s s; %s\n' "$name" "$prec" "${cpu:--}" \
      "${wall:--}" "$score"
    grep -E '^(run:|best configuration|reference|precision [0-3]|p3 cut|ref cut)' screen.txt || true
    echo
  } >"$dir/row.txt"
}

for name in $only; do
  for prec in $precisions; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    (run_one "$name" "$prec") &
  done
done
wait
for name in $only; do
  for prec in $precisions; do cat "$out/$name-p$prec/row.txt"; done
done | tee "$out/table.txt"
