#!/usr/bin/env bash
# Benchmarks VORLAK and measures tessaro, then writes the figures that the README's Performance
# section quotes:
#   docs/bench.json  vorlak_bench's own JSON output
#   docs/bench.md    a Markdown table of every case: time per problem, PRE or the error report
#   docs/bench.png   time against table total for each shape of the ladder
#   docs/memory.md   tessaro's peak resident memory on every ladder case, and its start-up time
# Builds Release in build-bench/. Arguments go to vorlak_bench (for example
# --benchmark_filter=ladder/2x20). Takes about two minutes; needs root only to install packages.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev librandom123-dev libbenchmark-dev python3-matplotlib \
  time binutils

build=build-bench
# Debian's interpreter: the one that python3-matplotlib serves, whatever python3 is first on PATH.
python=/usr/bin/python3

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON -DTESSARO_TESTS=OFF
cmake --build "$build" --target vorlak_bench tessaro -j "$(nproc)"
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror -shared -fPIC \
  scripts/touch_static.cpp -o "$build/touch_static.so"

"$build/bench/vorlak_bench" --benchmark_out="$build/vorlak_bench.json" \
  --benchmark_out_format=json "$@"

mkdir -p docs
cp "$build/vorlak_bench.json" docs/bench.json
"$python" scripts/plot_bench.py docs/bench.json docs/bench.md docs/bench.png
"$python" scripts/measure_tessaro.py "$build/dialogue/tessaro" "$build/touch_static.so" \
  docs/bench.json docs/memory.md
echo "wrote docs/bench.json, docs/bench.md, docs/bench.png and docs/memory.md"
