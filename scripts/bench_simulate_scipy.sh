#!/usr/bin/env bash
# The Monte Carlo speed goals in one run, written to build-bench/simulate_scipy.md:
#  - tables per second on one core of the library's automatic sampler (bench/simulate_bench.cpp)
#    and of SciPy's two samplers, method "boyett" and "patefield" (scripts/scipy_table_rates.py),
#    on the published 5 x 7 table, a 2 x 20 of N = 120, the 4 x 4 of N = 592, a 3 x 3 of N = 10^5
#    and a 2 x 2 of N = 10^6, with the ratio to the faster SciPy sampler (the goal is 5);
#  - one table's 10^7 draws through the command, `vorlak --simulate --simulations 10000000`, with
#    --jobs 1, 8 and one per core: the wall time, the speed-up (the goal is 0.6 x cores) and a
#    check that the three outputs are the same.
# Arguments go to simulate_bench; BUILD_JOBS sets the build's parallelism (default:
# scripts/build_jobs.sh). Takes a few minutes; needs root only to install packages. Other work on
# the machine lowers every figure, the parallel one most: run it on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev libbenchmark-dev librandom123-dev \
  libboost-math-dev python3-scipy python3-numpy

build=build-bench
# Debian's interpreter: the one that python3-scipy serves, whatever python3 is first on PATH.
python=/usr/bin/python3
cores=$(nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON -DTESSARO_TESTS=OFF
cmake --build "$build" --target simulate_bench vorlak -j "${BUILD_JOBS:-$(bash scripts/build_jobs.sh)}"
"$build/bench/simulate_bench" \
  --benchmark_filter='^draws/(published/5x7/N=39|2x20/N=120|published/4x4/N=592|3x3/N=1e5|2x2/N=1e6)/auto$' \
  --benchmark_min_time=1 --benchmark_out="$build/simulate_scipy.json" --benchmark_out_format=json "$@"
# One thread for NumPy's and SciPy's own pools, so that both sides use one core.
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 \
  "$python" scripts/scipy_table_rates.py "$build/simulate_scipy.json" "$build/simulate_scipy.md"

# The command on one table: seconds of wall time and the output line, per --jobs.
command_run() {
  local jobs=$1 table=$2 start end
  start=$(date +%s.%N)
  echo "$table" | "$build/batch/vorlak" --simulate --simulations 10000000 --jobs "$jobs" \
    >"$build/simulate_jobs_$jobs.tsv"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
{
  echo
  echo "One table's 10^7 draws through vorlak --simulate, $cores cores:"
  echo
  echo "| table | --jobs 1 | --jobs 8 | --jobs $cores | speed-up | goal | outputs |"
  echo "|---|---:|---:|---:|---:|---:|---|"
  for table in "5 7  1 2 2 1 1 0 1  2 0 0 2 3 0 0  0 1 1 1 2 7 3  1 1 2 0 0 0 1  0 1 1 1 1 0 0" \
    "4 4  68 20 15 5  119 84 54 29  26 17 14 14  7 94 10 16"; do
    one=$(command_run 1 "$table")
    eight=$(command_run 8 "$table")
    all=$(command_run "$cores" "$table")
    same=same
    cmp -s "$build/simulate_jobs_1.tsv" "$build/simulate_jobs_8.tsv" || same=DIFFER
    cmp -s "$build/simulate_jobs_1.tsv" "$build/simulate_jobs_$cores.tsv" || same=DIFFER
    echo "$table" | awk -v one="$one" -v eight="$eight" -v all="$all" -v cores="$cores" \
      -v same="$same" '{ printf "| %s x %s | %.2f s | %.2f s | %.2f s | %.1f | %.1f | %s |\n",
                         $1, $2, one, eight, all, one / all, 0.6 * cores, same }'
  done
} | tee -a "$build/simulate_scipy.md"
