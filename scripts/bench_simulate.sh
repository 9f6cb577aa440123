#!/usr/bin/env bash
# Benchmarks the Monte Carlo library (bench/simulate_bench.cpp) and SciPy's samplers of random
# tables in one run, and prints and writes build-bench/simulate_bench.md: tables per second of
# each on one core for the published 5 x 7 table, and one table's 10^7 draws on one thread and on
# all. Arguments go to simulate_bench (for example --benchmark_filter=draws/). Takes about a
# minute; needs root only to install packages. Other work on the machine lowers the parallel
# figure most: run it on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev libbenchmark-dev librandom123-dev \
  libboost-math-dev libtbb-dev python3-scipy python3-numpy

build=build-bench
# Debian's interpreter: the one that python3-scipy serves, whatever python3 is first on PATH.
python=/usr/bin/python3

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON -DTESSARO_TESTS=OFF
cmake --build "$build" --target simulate_bench -j "$(bash scripts/build_jobs.sh)"
"$build/bench/simulate_bench" --benchmark_out="$build/simulate_bench.json" \
  --benchmark_out_format=json "$@"
# One thread for NumPy's and SciPy's own pools, so that both sides use one core.
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 \
  "$python" scripts/scipy_random_tables.py "$build/simulate_bench.json" "$build/simulate_bench.md"
