#!/usr/bin/env bash
# Checks that no folder includes a header of a layer above it, then builds and runs every test: a
# Release build, a build with AddressSanitizer and UndefinedBehaviorSanitizer, the threaded parts
# under ThreadSanitizer, a short fuzz run, and the Python module's tests. Exits non-zero on the
# first failure. Reads no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev librandom123-dev libboost-math-dev libtbb-dev \
  libgtest-dev python3

echo "== include layers"
/usr/bin/python3 scripts/check_layers.py

# Jobs: the cores this may run on, at most 8 and within the memory (scripts/build_jobs.sh).
jobs=$(bash scripts/build_jobs.sh)

build_and_test() {
  local dir=$1
  shift
  echo "== $dir: $*"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$dir" -j "$jobs"
  # A test that never ends (a sampler that draws again forever, say) fails by name: the longest
  # takes about 13 s under the sanitizers.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 600 -j "$jobs" </dev/null
}

build_and_test build/release -DTESSARO_SANITIZE=OFF
build_and_test build/sanitize -DTESSARO_SANITIZE=ON
bash scripts/tsan.sh build/tsan
bash scripts/fuzz.sh 30
bash scripts/python_test.sh
