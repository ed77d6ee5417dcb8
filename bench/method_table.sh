#!/usr/bin/env bash
# Times whole analyses of simulated samples with a known pedigree under each analysis method and
# scores the best configuration against the truth: the measurements behind the README's table
# of methods and run lengths.
#   bench/method_table.sh BUILD_DIR OUT_DIR [jobs] [limit_seconds] [only]
# BUILD_DIR holds a Release build with Kinrad2p and bench/make_sample. Every row below is one
# sample (make_sample keys) and one method; the analysis runs in OUT_DIR/<row>/ with run length
# 1 and one run, is stopped after limit_seconds (default 420) of processor time, and its processor
# time (user + sys, from /usr/bin/time) and its score (bench/score_truth.py) are written to
# OUT_DIR/table.txt. With `only` (a bash pattern such as "msat200-m1") only the matching
# rows run.
set -euo pipefail
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
jobs="${3:-3}"
limit="${4:-420}"
only="${5:-*}"
here="$(cd "$(dirname "$0")" && pwd)"

rows=(
  "msat50   offspring=50  loci=10  alleles=8 candidates=5  family=8"
  "msat100  offspring=100 loci=10  alleles=8 candidates=10 family=8"
  "msat200  offspring=200 loci=10  alleles=8 candidates=20 family=8"
  "snp100   offspring=100 loci=100 alleles=2 candidates=10 family=8"
  "snp300   offspring=300 loci=200 alleles=2 candidates=30 family=8"
)

run_one() {
  local name="$1" method="$2"
  shift 2
  local dir="$out/$name-m$method"
  rm -rf "$dir"
  mkdir -p "$dir"
  cd "$dir"
  "$build/bench/make_sample" kinrad2.dat "$@" method="$method" truth=truth.txt
  local status=0
  # The limit is on processor time, so that a loaded machine does not cut a run short.
  /usr/bin/time -f "%U %S %e" -o time.txt bash -c 'ulimit -t "$1"; exec "$2" VER:0' _ "$limit" \
    "$build/Kinrad2p" >screen.txt 2>&1 || status=$?
  local cpu
  cpu="$(awk 'NF == 3 && $1 ~ /^[0-9.]+$/ {printf "%.1f", $1 + $2}' time.txt)"
  local score="stopped after ${limit} s of processor time"
  if [[ $status -eq 0 && -f simulated.BestConfig ]]; then
    score="$(python3 "$here/score_truth.py" simulated.BestConfig truth.txt)"
  fi
  printf '%-9s method %d  cpu %8s s  %s  [%s]\n' "$name" "$method" "${cpu:--}" "$score" "$*" \
    >"$dir/row.txt"
}

for row in "${rows[@]}"; do
  read -r name keys <<<"$row"
  for method in 0 1 2; do
    # shellcheck disable=SC2053
    [[ "$name-m$method" == $only ]] || continue
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    (run_one "$name" "$method" $keys) &
  done
done
wait
cat "$out"/*/row.txt | sort | tee "$out/table.txt"
