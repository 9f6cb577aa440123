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
# run VORLAK_ARGUMENTS... > OUTPUT: a run that fails (status 2 or more; 1 only says that some
# table got an error line) ends the script.
run() { "$vorlak" "$@" || (($? == 1)) || exit 2; }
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
    run "${options[@]}" --threads-per-table 1 "$input" >"$work/one.txt"
    for threads in 2 3 8 "$cores"; do
      run "${options[@]}" --threads-per-table "$threads" "$input" >"$work/many.txt"
      same "$(basename "$input") $mode, $threads threads per table" "$work/one.txt" "$work/many.txt"
    done
  done
done

# The large tables: all at once on one thread each, against each alone, which the command gives
# every core (the cores that other tables leave idle), the lines compared without the table's
# number.
large=(--exact --workspace 16777216 --max-work 4611686018427387904 --max-memory 6G)
run --jobs 24 --threads-per-table 1 "${large[@]}" bench/large_tables.txt | tail -n +2 | cut -f 2- \
  >"$work/one.txt"
/usr/bin/python3 - bench/large_tables.txt "$work/large" <<'SPLIT'
import sys
words = [w for line in open(sys.argv[1]) if not line.lstrip().startswith("#") for w in line.split()]
index = 0
while words:
    rows, cols = int(words[0]), int(words[1])
    index += 1
    with open(f"{sys.argv[2]}{index:02d}.txt", "w") as table:
        table.write(" ".join(words[: 2 + rows * cols]) + "\n")
    words = words[2 + rows * cols :]
SPLIT
for table in "$work"/large*.txt; do
  run --threads-per-table "$cores" "${large[@]}" "$table" | tail -n +2 | cut -f 2-
done >"$work/many.txt"
same "large_tables.txt, each table alone on $cores threads" "$work/one.txt" "$work/many.txt"
exit "$status"
