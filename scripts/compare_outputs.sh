#!/usr/bin/env bash
# Compares two builds' results table by table: runs both vorlak binaries on the test suite's
# tables (scripts/compare_tables.txt) and on 6000 random tables of ../shared/gen_tables.py (seeds
# 1 and 2, 3000 each), with --workspace 200000 and with --workspace 200000 --exact (options that
# every build of the command accepts), and reports for each input and options whether the
# results are byte for byte the same.
#
# The results are the columns that both builds write whatever their output format: the table's
# number and PRE and PRT, or its number, "error" and the code. Those are compared, so that a
# build that adds or changes other columns is still compared with an older one; whether the
# whole lines are the same too is reported beside. Exit status 0 when every result is the same,
# 1 when one differs (the first differing results are shown), 2 when a run fails.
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
gen_tables=${GEN_TABLES:-../shared/gen_tables.py}
# Both binaries share the machine with other work: a few threads each are enough.
jobs=8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp scripts/compare_tables.txt "$work/tests.txt"
for seed in 1 2; do
  python3 "$gen_tables" 3000 "$seed" > "$work/random-$seed.txt"
done

# The result columns of each line: number, PRE, PRT or number, "error", code.
results() { awk -F '\t' '{ print $1 "\t" $2 "\t" $3 }' "$1"; }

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
  for options in "--workspace 200000" "--workspace 200000 --exact"; do
    # shellcheck disable=SC2086  # the options are words
    run "$old" "$input" $options > "$work/old.out"
    # shellcheck disable=SC2086
    run "$new" "$input" $options > "$work/new.out"
    lines=$(wc -l < "$work/new.out")
    whole=$(cmp -s "$work/old.out" "$work/new.out" && echo same || echo different)
    if cmp -s <(results "$work/old.out") <(results "$work/new.out"); then
      verdict=same
    else
      verdict=DIFFERENT
      differ=1
    fi
    printf '%-9s %-27s %5d tables: results %s (whole lines %s)\n' "$input" "$options" \
      "$lines" "$verdict" "$whole"
    if [[ $verdict == DIFFERENT ]]; then
      diff <(results "$work/old.out") <(results "$work/new.out") | head -n 10 || true
    fi
  done
done
exit "$differ"
