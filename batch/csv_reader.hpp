// CSV input: each input is one table, in comma-separated values (RFC 4180: a field in double
// quotes may hold commas, line ends and "" for a quote; records end in CR LF or LF). Empty lines
// are skipped, and a UTF-8 byte-order mark before the first record too.
//
// The first record is a header when none of its fields is a number, the first field of each
// record a row name when none of the first fields below the header is a number; the options
// force either, for numeric labels such as years. Records of different lengths, and an input
// with no row or no column of cells, are malformed input (InputError); a cell that is not a
// number makes the table's fault, which gives it an error line.
#pragma once

#include <cstdint>

#include "batch/input.hpp"
#include "solver/table.hpp"

namespace batch {

// The solver's types under the command's names.
using solver::Table;

struct CsvLabels {
  bool header = false;     // the first record is a header, whatever it holds
  bool row_names = false;  // the first field of every record is a row name
};

// Reads the whole input as table `number`. Throws InputError.
Table read_csv(InputSource& in, std::int64_t number, CsvLabels labels);

}  // namespace batch
