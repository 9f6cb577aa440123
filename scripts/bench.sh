#!/usr/bin/env bash
# Benchmarks VORLAK against a build of a starting commit, and measures tessaro, then writes the
# figures that the README's Performance section quotes:
#   docs/bench.json  vorlak_bench's own JSON output, the first run of this tree's build
#   docs/bench.md    a Markdown table of every case: the starting commit's time and this tree's,
#                    their ratio and spread, PRE or the error report; the median ratio over the
#                    hard cases; and both builds' time for `vorlak --jobs 1` on random.txt,
#                    exact at the fixed arena, with whether their results are the same
#   docs/bench.png   time against table total for each shape of the ladder (this tree)
#   docs/memory.md   tessaro's peak resident memory on every ladder case, and its start-up time
# Builds this tree Release in build-bench/, and the starting commit (BENCH_BASE, default aa85c19)
# from `git archive` in build-bench/base-src/ to build-bench/base/. Both vorlak_bench binaries
# run BENCH_ROUNDS (default 3) times each, alternating, so that a drift of the machine's speed
# during the run falls on both alike; then both vorlak binaries time random.txt (the README's
# awk command) BATCH_ROUNDS (default 3) times each, alternating. Arguments go to both
# vorlak_bench binaries (for example --benchmark_filter=ladder/2x20); cases are matched by name.
# Takes about four minutes; needs root only to install packages.
set -euo pipefail
cd "$(dirname "$0")/.."
# Times are read and written with a decimal point.
export LC_NUMERIC=C

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev librandom123-dev libboost-math-dev libtbb-dev \
  libbenchmark-dev python3-matplotlib time binutils git

build=build-bench
base_commit=${BENCH_BASE:-aa85c19}
rounds=${BENCH_ROUNDS:-3}
batch_rounds=${BATCH_ROUNDS:-3}
# Shortest time each case is repeated for in one run: several runs of each build, interleaved,
# say more than one long run of each.
min_time=0.1
jobs=$(bash scripts/build_jobs.sh)
# Debian's interpreter: the one that python3-matplotlib serves, whatever python3 is first on PATH.
python=/usr/bin/python3

# The starting commit's sources, extracted again only when BENCH_BASE names another commit.
base_src=$build/base-src
base_build=$build/base
base_hash=$(git rev-parse --verify "$base_commit^{commit}")
if [[ ! -f $base_src/.commit || $(cat "$base_src/.commit") != "$base_hash" ]]; then
  rm -rf "$base_src" "$base_build"
  mkdir -p "$base_src"
  git archive "$base_hash" | tar -x -C "$base_src"
  echo "$base_hash" > "$base_src/.commit"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON -DTESSARO_TESTS=OFF
cmake --build "$build" --target vorlak_bench vorlak tessaro -j "$jobs"
cmake -S "$base_src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON \
  -DTESSARO_TESTS=OFF
cmake --build "$base_build" --target vorlak_bench vorlak -j "$jobs"
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror -shared -fPIC \
  scripts/touch_static.cpp -o "$build/touch_static.so"

declare -A bench=([new]=$build/bench/vorlak_bench [base]=$base_build/bench/vorlak_bench)
declare -A vorlak=([new]=$build/batch/vorlak [base]=$base_build/batch/vorlak)
# Odd rounds run the starting commit first, even rounds this tree.
order_of() { if (( $1 % 2 )); then echo base new; else echo new base; fi; }

runs=$build/runs
rm -rf "$runs"
mkdir -p "$runs"
for ((round = 1; round <= rounds; round++)); do
  for tree in $(order_of "$round"); do
    echo "vorlak_bench of $tree, run $round of $rounds"
    log=$runs/$tree-$round.txt
    "${bench[$tree]}" --benchmark_min_time="$min_time" --benchmark_out="$runs/$tree-$round.json" \
      --benchmark_out_format=json "$@" > "$log" 2>&1 || { cat "$log"; exit 1; }
  done
done

# The README's 10000 random tables.
awk 'BEGIN { srand(7); for (t = 0; t < 10000; t++) { r = 2 + int(rand() * 3);
    c = 3 + int(rand() * 3); printf "%d %d", r, c;
    for (k = 0; k < r * c; k++) printf " %d", 1 + int(rand() * 5); print "" } }' \
  > "$build/random.txt"
batch_times=$runs/batch_times.tsv
# shellcheck source=scripts/vorlak_results.sh
source scripts/vorlak_results.sh
for ((round = 1; round <= batch_rounds; round++)); do
  for tree in $(order_of "$round"); do
    echo "vorlak --jobs 1 random.txt of $tree, run $round of $batch_rounds"
    start=$EPOCHREALTIME
    # Exact at the fixed arena: the same computation whatever the build's defaults. The options
    # are words.
    # Exit status 1 (a table the fixed arena refuses) is an ordinary outcome.
    status=0
    # shellcheck disable=SC2046
    "${vorlak[$tree]}" --jobs 1 $(options_of "${vorlak[$tree]}" exact) "$build/random.txt" \
      > "$runs/random-$tree.out" || status=$?
    ((status <= 1)) || { echo "vorlak of $tree: exit status $status" >&2; exit 1; }
    awk -v tree="$tree" -v start="$start" -v end="$EPOCHREALTIME" \
      'BEGIN { printf "%s\t%.3f\n", tree, end - start }' >> "$batch_times"
  done
done
if cmp -s <(results "$runs/random-base.out") <(results "$runs/random-new.out"); then
  printf 'same results\tyes\n' >> "$batch_times"
else
  printf 'same results\tno\n' >> "$batch_times"
fi

mkdir -p docs
cp "$runs/new-1.json" docs/bench.json
"$python" scripts/plot_bench.py --start-name "${base_hash:0:7}" --batch "$batch_times" \
  --start "$runs"/base-*.json --new "$runs"/new-*.json -- docs/bench.md docs/bench.png
"$python" scripts/measure_tessaro.py "$build/dialogue/tessaro" "$build/touch_static.so" \
  docs/bench.json docs/memory.md
echo "wrote docs/bench.json, docs/bench.md, docs/bench.png and docs/memory.md"
