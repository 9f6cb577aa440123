#!/usr/bin/env bash
# Prints how many compile (and test) jobs this machine can take at once: the cores this process
# may run on, at most 8 (the machines are shared), and at most one per 1.5 GiB of the memory
# available now (a sanitized compile of the largest test file takes about a gigabyte); at least 1.
set -euo pipefail
cores=$(nproc)
available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
by_memory=$(( ${available_kib:-0} / (3 * 512 * 1024) ))
jobs=$cores
(( jobs > 8 )) && jobs=8
(( by_memory > 0 && jobs > by_memory )) && jobs=$by_memory
(( jobs < 1 )) && jobs=1
echo "$jobs"
