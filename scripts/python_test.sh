#!/usr/bin/env bash
# Installs the Python module from this checkout into a new virtual environment exactly as the
# README does, and runs its tests against the vorlak command of the Release build (built here if
# needed). The environment lives in a temporary folder, removed at the end. Reads no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev libgtest-dev librandom123-dev \
  libboost-math-dev libtbb-dev python3-venv python3-dev python3-wheel python3-pybind11 python3-numpy \
  python3-pytest python3-dask python3-distributed python3-pandas python3-scipy

jobs=$(bash scripts/build_jobs.sh)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target vorlak -j "$jobs"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$scratch/.venv"
"$scratch/.venv/bin/python" -m pip install --no-build-isolation --no-index .

# From the scratch folder, so that `import vorlak` finds the installed package, not python/vorlak.
root=$PWD
cd "$scratch"
VORLAK_COMMAND="$root/build/release/batch/vorlak" \
  "$scratch/.venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests" </dev/null
