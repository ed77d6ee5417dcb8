#!/usr/bin/env bash
# Runs two Kinrad2p binaries on one project file, each in a fresh directory of its own with the
# same seed, reports the processor time of each, and compares every file the two runs wrote byte
# for byte. Left out of the comparison: the progress log (".MidResult", whose lines carry clock
# times), the screen output (saved as screen.txt; it shows times too) and, in the search-state
# checkpoint ".MidResult2", the clock fields of its clock record (the date, the time of day and
# the processor seconds spent), which are masked before that file is compared.
#
#   compare_runs.sh [-s SEED] [-k] [-p] BINARY_A BINARY_B PROJECT_FILE [WORK_DIR]
#
#   -s SEED  the seed given to both runs as RND:SEED (default 12345)
#   -k       keep the two run directories (default: removed when every file matches)
#   -p       run the two at the same time (on a loaded machine both then see the same load)
# WORK_DIR holds the directories a/ and b/ (default: a new directory under /tmp).
# Exit status 0 when every file matches, 1 when any file differs or exists on one side only,
# 2 on a usage error or a failed run.
set -u

seed=12345
keep=0
parallel=0
while getopts "s:kp" opt; do
  case $opt in
    s) seed=$OPTARG ;;
    k) keep=1 ;;
    p) parallel=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 3 ]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
bin_a=$(readlink -f "$1")
bin_b=$(readlink -f "$2")
project=$(readlink -f "$3")
work=${4:-$(mktemp -d /tmp/compare_runs.XXXXXX)}
for f in "$bin_a" "$bin_b"; do
  [ -x "$f" ] || { echo "not an executable: $f" >&2; exit 2; }
done
[ -f "$project" ] || { echo "no project file: $project" >&2; exit 2; }

# One run in its own fresh directory, its exit status in status_<side>.
start_one() {
  local side=$1 bin=$2 dir=$work/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$project" "$dir/kinrad2.dat"
  (cd "$dir" && /usr/bin/time -f "%U %S %e" -o ../time_$side "$bin" "RND:$seed" VER:0 \
    >screen.txt 2>&1)
  echo $? >"$work/status_$side"
}

# The run's processor time (user + system seconds) in cpu_<side>; stops when it failed.
check_one() {
  local side=$1 dir=$work/$1
  local rc
  rc=$(cat "$work/status_$side")
  read -r user sys wall <"$work/time_$side"
  eval "cpu_$side=$(echo "$user + $sys" | bc)"
  eval "wall_$side=$wall"
  if [ $rc -ne 0 ] || [ -s "$dir/Kinrad2.ErrorMessage" ]; then
    echo "run $side failed (status $rc); see $dir" >&2
    exit 2
  fi
}

# The clock record of ".MidResult2": nine comma-separated fields, the seventh the date as 8
# digits; the date, the time of day and the processor seconds (fields 7 to 9) are masked.
mask_checkpoint() {
  awk -F, -v OFS=, 'NF == 9 && $7 ~ /^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$/ { $7 = "DATE"; $8 = "TIME"; $9 = "SPENT" } 1' "$1"
}

if [ $parallel -eq 1 ]; then
  start_one a "$bin_a" &
  start_one b "$bin_b" &
  wait
else
  start_one a "$bin_a"
  start_one b "$bin_b"
fi
check_one a
check_one b

status=0
files=$( (cd "$work/a" && ls -A; cd "$work/b" && ls -A) | sort -u)
for f in $files; do
  case $f in
    screen.txt | *.MidResult) continue ;;
  esac
  if [ ! -e "$work/a/$f" ] || [ ! -e "$work/b/$f" ]; then
    echo "ONLY ONE SIDE: $f"
    status=1
    continue
  fi
  case $f in
    *.MidResult2)
      if cmp -s <(mask_checkpoint "$work/a/$f") <(mask_checkpoint "$work/b/$f"); then
        echo "same (clock fields masked): $f"
      else
        echo "DIFFERS: $f"
        status=1
      fi
      ;;
    *)
      if cmp -s "$work/a/$f" "$work/b/$f"; then
        echo "same: $f"
      else
        echo "DIFFERS: $f ($(cmp "$work/a/$f" "$work/b/$f" 2>&1 | head -1))"
        status=1
      fi
      ;;
  esac
done
printf 'processor time (s): A %s  B %s  (B/A %.3f); wall (s): A %s  B %s\n' \
  "$cpu_a" "$cpu_b" "$(echo "$cpu_b / $cpu_a" | bc -l)" "$wall_a" "$wall_b"
if [ $status -eq 0 ]; then
  echo "every file identical"
  [ $keep -eq 1 ] || rm -rf "$work/a" "$work/b" "$work"/time_? "$work"/status_?
else
  echo "files differ; runs kept in $work"
fi
exit $status
