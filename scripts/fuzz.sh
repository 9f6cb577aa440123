#!/usr/bin/env bash
# Fuzzes the package and the whole program, SECONDS each (default 30):
#   vorlak_fuzzer   VORLAK in process, under ASan and UBSan (fuzz/vorlak_fuzzer.cpp);
#   tessaro_fuzzer  random standard input to a sanitized tessaro, under a time limit per run,
#                   after a work meter has set heavy tables aside (fuzz/tessaro_fuzzer.cpp).
# Builds both, and tessaro_fuzzer's work meter uninstrumented, in build-fuzz/ with clang, starts
# each from its seeds in fuzz/corpus/, prints executions per second and findings, and exits
# non-zero when either target found something.
# A finding's input is in build-fuzz/findings/; replay it with the fuzzer and the file as its only
# argument. The inputs a run adds are left in build-fuzz/corpus/ (merge the useful ones into the
# seeds with libFuzzer's -merge=1).
#
# Every run starts from the seeds alone and with the same random seed (FUZZ_SEED, default 1), so
# runs try the same inputs in the same order and differ only in how far they get: the short run
# of the test command does not fail one day and pass the next. FUZZ_SEED=0 lets libFuzzer pick.
#
# Usage: [FUZZ_SEED=N] scripts/fuzz.sh [SECONDS]    needs root only to install packages
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
seed=${FUZZ_SEED:-1}
# Debian 12's default clang, with its fuzzer and sanitizer run-times.
clang_version=14

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev librandom123-dev libboost-math-dev libtbb-dev \
  "clang-$clang_version" "libclang-rt-$clang_version-dev"

# Readable stack traces: the sanitizers find the symbolizer of their own version.
symbolizer=$(command -v "llvm-symbolizer-$clang_version" || command -v llvm-symbolizer || true)
if [[ -n $symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH
  ASAN_SYMBOLIZER_PATH=$(readlink -f "$symbolizer")
fi

# A unit slower than this is reported as a hang. The slowest tables of vorlak_fuzzer's sizes take
# some seconds under the sanitizers; tessaro_fuzzer kills a run at a minute itself, after a meter
# run that its work bound ends within seconds.
unit_timeout=180
findings=0
ran=0
clean=0

build_subject() {
  local subject=$1
  cmake -S fuzz -B "build-fuzz/$subject" -DCMAKE_CXX_COMPILER="clang++-$clang_version" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_FUZZ_SUBJECT="$subject" >/dev/null
  cmake --build "build-fuzz/$subject" -j "$(bash scripts/build_jobs.sh)"
}

# Runs one fuzzer; libFuzzer's own log goes to build-fuzz/NAME.log.
run_fuzzer() {
  local name=$1 binary=$2
  shift 2
  local work=build-fuzz/corpus/$name artifacts=build-fuzz/findings/$name/
  local log=build-fuzz/$name.log
  rm -rf "$work" "$artifacts" && mkdir -p "$work" "$artifacts"
  echo "== $name: ${seconds} s"
  local status=0
  "$binary" -max_total_time="$seconds" -timeout="$unit_timeout" -seed="$seed" \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$work" "fuzz/corpus/$name" \
    >"$log" 2>&1 || status=$?
  summarize "$name" "$log" "$artifacts" "$status"
}

summarize() {
  local name=$1 log=$2 artifacts=$3 status=$4
  ran=$((ran + 1))
  local runs rate added
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  echo "$name: ${runs:-?} executions, ${rate:-?} per second, ${added:-?} new inputs kept"
  local heavy
  heavy=$(grep -c 'heavy table, skipped' "$log" || true)
  if ((heavy > 0)); then echo "$name: $heavy heavy tables skipped, beyond the work bound (see $log)"; fi
  local found
  found=$(find "$artifacts" -type f ! -name 'slow-unit-*' | sort)
  if [[ -n $found || $status -ne 0 ]]; then
    findings=1
    echo "$name: FINDING (libFuzzer status $status); log: $log"
    grep -E -m 20 'vorlak_fuzzer:|tessaro_fuzzer finding|ERROR:|runtime error|SUMMARY' "$log" || true
    for file in $found; do echo "  input: $file"; done
  else
    echo "$name: no findings"
    clean=$((clean + 1))
  fi
}

# Each input of fuzz/corpus/heavy/ takes tessaro minutes, correctly: the fuzzer must set it aside
# as heavy, on any machine, and not run tessaro on it.
check_heavy_inputs() {
  ran=$((ran + 1))
  local file output status
  for file in fuzz/corpus/heavy/*; do
    status=0
    output=$(build-fuzz/program/tessaro_fuzzer "$file" 2>&1) || status=$?
    if [[ $status -ne 0 ]] || ! grep -q 'heavy table, skipped' <<<"$output"; then
      findings=1
      echo "tessaro_fuzzer: FINDING: $file is not set aside as heavy (status $status)"
      return
    fi
  done
  echo "tessaro_fuzzer: every input of fuzz/corpus/heavy/ set aside as heavy"
  clean=$((clean + 1))
}

build_subject package
build_subject program
build_subject meter
export TESSARO_FUZZ_METER=$PWD/build-fuzz/meter/tessaro_meter
run_fuzzer vorlak build-fuzz/package/vorlak_fuzzer
check_heavy_inputs
run_fuzzer tessaro build-fuzz/program/tessaro_fuzzer -dict=fuzz/tessaro.dict
echo "fuzz: $clean passed, $((ran - clean)) failed"
exit "$findings"
