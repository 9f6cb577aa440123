# Sourced by compare_outputs.sh and bench.sh: the results of a vorlak build's lines whatever their
# format, and the options that ask a build for the package's own answer at the fixed arena.
#
# The results are the table's number, PRE (within [0, 1], as the nine-column lines show it) and
# PRT, or its number, "error" and the code. A build that writes the nine-column lines runs with
# --no-fallback, --round and no work bound, so that each table gets the package's own answer at
# the fixed arena; its exact 2 x 2 sums after a code count as that code.

# The results of each line of the file $1, from the four-column or the nine-column format.
results() {
  awk -F '\t' '
    $1 == "table" { next }
    NF >= 9 {
      code = $9
      if ($3 == "error" || code ~ /^hypergeometric sum after code /) {
        sub(/^(hypergeometric sum after )?code /, "", code)
        sub(/[^0-9].*$/, "", code)
        print $1 "\terror\t" code
      } else {
        print $1 "\t" $2 "\t" $4
      }
      next
    }
    $2 == "error" { print $1 "\t" $2 "\t" $3; next }
    { pre = $2; if (pre + 0 > 1) pre = "1"; else if (pre + 0 < 0) pre = "0"
      print $1 "\t" pre "\t" $3 }' "$1"
}

# The options that ask a build for the package's answer at the fixed arena: the hybrid (console
# criteria) or the exact p-value.
options_of() {
  local binary=$1 mode=$2
  # The help text read whole first: grep -q would stop reading at its match, and the binary's
  # write into the closed pipe would fail the test under pipefail now and then.
  local help
  help=$("$binary" --help 2>/dev/null || true)
  if [[ $help == *--no-fallback* ]]; then
    echo "--workspace 200000 --no-fallback --round --max-work 4611686018427387904 --$mode"
  elif [[ $mode == exact ]]; then
    echo "--workspace 200000 --exact"
  else
    echo "--workspace 200000"
  fi
}
