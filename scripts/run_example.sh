#!/usr/bin/env bash
# Builds Kinrad2p (Release) and analyses the example project in examples/.
# The analysis runs in build/example-run/, a copy of examples/, so the repository stays clean.
# Only what the programs need is installed, and only the programs are built (no tests, no
# benchmarks): Kinrad2p, the converter KinradConvert (htslib), and the batch runner
# KinradBatchRun as well when Open MPI is already there. Command-line arguments are passed on to Kinrad2p. At the end the best configuration is
# compared with the example's true pedigree when python3 is there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
"$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKINRAD_TESTS=OFF -DKINRAD_BENCH=OFF
targets=(Kinrad2p)
# The batch runner's target exists only when CMake found MPI. The list is read whole first: a
# grep that stops at the first match would break the pipe and fail the test under pipefail.
help="$(cmake --build "$build" --target help)"
if grep -qw KinradBatchRun <<<"$help"; then
  targets+=(KinradBatchRun)
fi
if grep -qw KinradConvert <<<"$help"; then
  targets+=(KinradConvert)
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
rundir="$root/build/example-run"
mkdir -p "$rundir"
cp -r "$root/examples/." "$rundir/"
cd "$rundir"
"$build/Kinrad2p" "$@"
if command -v python3 >/dev/null && [[ -f kinrad2_example.BestConfig ]]; then
  echo "Compared with the true pedigree (kinrad2.truth.txt):"
  python3 "$root/bench/score_truth.py" kinrad2_example.BestConfig kinrad2.truth.txt
fi
