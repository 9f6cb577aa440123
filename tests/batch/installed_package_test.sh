#!/usr/bin/env bash
# Installs the package from the build tree into a temporary prefix, builds the README's example
# program against it as a project of its own, and checks that the example's result is the one
# that the installed vorlak prints for the same table. Arguments: cmake, build tree, example.
set -euo pipefail
cmake=$1
build=$2
example=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$cmake" --install "$build" --component vorlak --prefix "$tmp/prefix" > "$tmp/install.log"
if grep -q -- '-W' "$tmp/prefix/lib/cmake/vorlak/vorlakTargets.cmake"; then
  echo "the exported targets carry warning flags" >&2
  exit 1
fi
# The install ships the public headers only: nothing of the layers under the entry.
internal=$(find "$tmp/prefix/include/vorlak" -name '*.hpp' | grep -E '/(network|numeric)/' || true)
if [[ -n $internal ]]; then
  echo "the install ships internal headers: $internal" >&2
  exit 1
fi
"$cmake" -S "$example" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_BUILD_TYPE=Release > "$tmp/configure.log" || { cat "$tmp/configure.log"; exit 1; }
"$cmake" --build "$tmp/build" > "$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }

"$tmp/build/vorlak_example" > "$tmp/example.out"
example_out=$(sed -n 1p "$tmp/example.out")
# The example passes the console's hybrid criteria; vorlak's line follows its header line.
vorlak_out=$(printf '2 3\n1 2 0\n3 0 4\n' | "$tmp/prefix/bin/vorlak" --hybrid --workspace 1048576 |
  sed -n 2p)
echo "example: $example_out"
echo "vorlak:  $vorlak_out"
# awk reads both as doubles: 17 digits and the shortest digits of one double compare equal.
awk -v a="$example_out" -v b="$vorlak_out" 'BEGIN {
  split(a, x, "\t"); split(b, y, "\t")
  exit !(x[1] + 0 == y[2] + 0 && x[2] + 0 == y[4] + 0 && y[3] == "hybrid" && y[7] == 1048576)
}'
# The solver's line: what vorlak prints for the same table with its defaults.
solver_out=$(sed -n 2p "$tmp/example.out")
vorlak_out=$(printf '2 2 50000 50000 49500 50500\n' | "$tmp/prefix/bin/vorlak" | sed -n 2p)
echo "example: $solver_out"
echo "vorlak:  $vorlak_out"
awk -v a="$solver_out" -v b="$vorlak_out" 'BEGIN {
  split(a, x, "\t"); split(b, y, "\t")
  exit !(x[1] + 0 == y[2] + 0 && x[2] == y[3] && x[3] == y[9] && x[3] != "")
}'
