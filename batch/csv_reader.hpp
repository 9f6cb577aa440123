// CSV input: each input is one table, in delimiter-separated values (RFC 4180: a field in double
// quotes may hold delimiters, line ends and "" for a quote; records end in CR LF or LF). Empty
// lines are skipped, and a UTF-8 byte-order mark before the first record too. The delimiter is
// the one given, else the one of comma, tab and semicolon that the first line that is not empty
// holds most often outside quotes (in its first kSniffBytes; comma on a tie or when none).
//
// The first record is a header when none of its fields is a number, the first field of each
// record a row name when none of the first fields below the header is a number; the options
// force either, for numeric labels such as years. Records of different lengths, a field longer
// than kMaxWordBytes, and an input with no row or no column of cells are malformed input
// (InputError, naming the line); a cell that is not a number makes the table's fault, which gives
// it an error line, as a fractional cell does.
//
// The input is streamed: only the cells are kept, as the text reader keeps them, and a table of
// more cells than the limits allow is checked as it streams by and not kept.
//
// Asked for (ReaderLimits::source), the table's source is the input's name and the line of its
// first record, the header's when it has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "batch/cell_checks.hpp"
#include "batch/input.hpp"
#include "solver/table.hpp"

namespace batch {

// The solver's types under the command's names.
using solver::Table;

struct CsvFormat {
  bool header = false;            // the first record is a header, whatever it holds
  bool row_names = false;         // the first field of every record is a row name
  std::optional<char> delimiter;  // none: the first line's
};

// Bytes of the first line that the delimiter is guessed from.
inline constexpr std::size_t kSniffBytes = std::size_t{1} << 16;

// Reads the whole input as table `number`. Throws InputError.
Table read_csv(InputSource& in, std::int64_t number, const CsvFormat& format, ReaderLimits limits);

}  // namespace batch
