#!/usr/bin/env bash
# Compares two builds' results table by table: runs both vorlak binaries on the test suite's
# tables (scripts/compare_tables.txt) and on 6000 random tables of scripts/random_tables.py
# (seeds 1 and 2, 3000 each), at the fixed arena under the console's criteria and exact, and reports for
# each input and mode whether the results are byte for byte the same.
#
# The results are what every build's lines say whatever their format: the table's number, PRE
# (within [0, 1], as the nine-column lines show it) and PRT, or its number, "error" and the code.
# A build that writes the nine-column lines runs with --no-fallback, --round and no work bound,
# so that each table gets the package's own answer at the fixed arena; its exact 2 x 2 sums after
# a code count as that code. Whether the whole lines are the same too is reported beside. Exit
# status 0 when every result is the same, 1 when one differs (the first differing results are
# shown), 2 when a run fails.
#
# Usage: scripts/compare_outputs.sh OLD_VORLAK NEW_VORLAK    (GEN_TABLES: another generator)
set -euo pipefail

if (($# != 2)); then
  sed -n '2,/^# Usage/s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
# A binary named by a path is found from where the script was started, one without a slash on
# PATH.
locate() { if [[ $1 == */* ]]; then readlink -f -- "$1"; else command -v -- "$1"; fi; }
old=$(locate "$1")
new=$(locate "$2")
cd "$(dirname "$0")/.."
gen_tables=${GEN_TABLES:-scripts/random_tables.py}
# Both binaries share the machine with other work: a few threads each are enough.
jobs=8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp scripts/compare_tables.txt "$work/tests.txt"
for seed in 1 2; do
  /usr/bin/python3 "$gen_tables" 3000 "$seed" > "$work/random-$seed.txt"
done

# shellcheck source=scripts/vorlak_results.sh
source scripts/vorlak_results.sh

# Runs one binary; exit status 1 (some table gave a report) is an ordinary outcome.
run() {
  local status=0
  "$1" --jobs "$jobs" "${@:3}" "$work/$2.txt" > "$work/out" || status=$?
  if ((status > 1)); then
    echo "$1 ${*:3} $2.txt: exit status $status" >&2
    exit 2
  fi
  cat "$work/out"
}

differ=0
for input in tests random-1 random-2; do
  for mode in hybrid exact; do
    # shellcheck disable=SC2046  # the options are words
    run "$old" "$input" $(options_of "$old" "$mode") > "$work/old.out"
    # shellcheck disable=SC2046
    run "$new" "$input" $(options_of "$new" "$mode") > "$work/new.out"
    lines=$(results "$work/new.out" | wc -l)
    whole=$(cmp -s "$work/old.out" "$work/new.out" && echo same || echo different)
    if cmp -s <(results "$work/old.out") <(results "$work/new.out"); then
      verdict=same
    else
      verdict=DIFFERENT
      differ=1
    fi
    printf '%-9s %-7s %5d tables: results %s (whole lines %s)\n' "$input" "$mode" "$lines" \
      "$verdict" "$whole"
    if [[ $verdict == DIFFERENT ]]; then
      diff <(results "$work/old.out") <(results "$work/new.out") | head -n 10 || true
    fi
  done
done
exit "$differ"
