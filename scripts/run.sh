#!/usr/bin/env bash
# Builds tessaro (Release) and starts it on this terminal. Build messages go to standard error, so
# standard input and output belong to the dialogue alone.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev librandom123-dev libboost-math-dev libtbb-dev
{
  cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DTESSARO_TESTS=OFF
  cmake --build build/run --target tessaro -j "$(bash scripts/build_jobs.sh)"
} >&2
exec build/run/dialogue/tessaro
