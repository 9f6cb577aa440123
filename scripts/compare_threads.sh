#!/usr/bin/env bash
# Checks that the vorlak command's whole output does not depend on its threads: on the test
# suite's tables (scripts/compare_tables.txt) and 6000 random tables of scripts/random_tables.py
# (seeds 1 and 2, 3000 each), exact, hybrid and with the defaults, --threads-per-table 2, 3, 8 and
# every core against 1; and on the benchmark's tables beyond the fixed arena
# (bench/large_tables.txt, exact at 2^24 words), each table alone on every core against all of
# them at once on one thread each. Exit status 0 when every output is byte for byte the same,
# 1 when one differs (its first differing lines are shown), 2 when a run fails. Takes about six
# minutes on 15 cores.
#
# Usage: scripts/compare_threads.sh VORLAK
set -euo pipefail

if (($# != 1)); then
  sed -n '2,/^# Usage/s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
vorlak=$(readlink -f -- "$1")
cd "$(dirname "$0")/.."
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 scripts/random_tables.py 3000 1 >"$work/random1.txt"
/usr/bin/python3 scripts/random_tables.py 3000 2 >"$work/random2.txt"

status=0
# same NAME REFERENCE OUTPUT
same() {
  if cmp -s "$2" "$3"; then
    echo "same       $1"
  else
    echo "DIFFERENT  $1"
    diff "$2" "$3" | head -6
    status=1
  fi
}

for input in scripts/compare_tables.txt "$work/random1.txt" "$work/random2.txt"; do
  for mode in --exact --hybrid defaults; do
    options=()
    [[ $mode != defaults ]] && options=("$mode")
    "$vorlak" "${options[@]}" --threads-per-table 1 "$input" >"$work/one.txt" || exit 2
    for threads in 2 3 8 "$cores"; do
      "$vorlak" "${options[@]}" --threads-per-table "$threads" "$input" >"$work/many.txt" || exit 2
      same "$(basename "$input") $mode, $threads threads per table" "$work/one.txt" "$work/many.txt"
    done
  done
done

large=(--exact --workspace 16777216 --max-work 4611686018427387904 --max-memory 6G
  bench/large_tables.txt)
"$vorlak" --jobs 24 --threads-per-table 1 "${large[@]}" >"$work/one.txt" || exit 2
"$vorlak" --jobs 1 --threads-per-table "$cores" "${large[@]}" >"$work/many.txt" || exit 2
same "large_tables.txt, one table at a time on $cores threads" "$work/one.txt" "$work/many.txt"
exit "$status"
