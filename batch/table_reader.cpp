/*
 * Turns characters into words and words into tables, one table per call of TableReader::next.
 * WordStream counts lines as it consumes them; TableReader takes two words as dimensions and the
 * next NROW * NCOL words as cells. A table over the cell limit is still read to its last cell,
 * which leaves the stream at the start of the following table. Malformed words end in fail, which
 * throws.
 */
#include "batch/table_reader.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "batch/cell_checks.hpp"
#include "solver/text.hpp"

namespace batch {

using solver::denotes_whole_number;
using solver::escaped;
using solver::parse_number;
using solver::quoted;
namespace {

// The package takes its dimensions as 32-bit signed integers.
constexpr double kMaxDimension = std::numeric_limits<std::int32_t>::max();

// The end of the input, a negative c, is not blank, so callers test for it separately.
bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

WordStream::WordStream(InputSource& in) : in_(in) {}

void WordStream::skip_comment() {
  for (int c = in_.get(); c >= 0; c = in_.get()) {
    if (c == '\n') {
      ++line_;
      return;
    }
  }
}

bool WordStream::next(std::string_view& word) {
  int c = in_.get();
  for (;; c = in_.get()) {
    if (c < 0) return false;
    if (c == '\n') {
      ++line_;
      line_start_ = true;
    } else if (c == '#' && line_start_) {
      // Later on a line # is an ordinary character: "3 #4" gives the words 3 and #4.
      skip_comment();
    } else if (!is_blank(c)) {
      break;
    }
  }
  word_.clear();
  // Taken before the line end after the word is counted, so errors name the word's own line.
  word_line_ = line_;
  line_start_ = false;
  cut_ = false;
  for (; c >= 0 && !is_blank(c); c = in_.get()) {
    // A word of exactly kMaxWordBytes passes. One more character sets cut_ and is itself lost, so
    // reading cannot resume cleanly: callers check cut() and fail before parsing.
    if (word_.size() == kMaxWordBytes) {
      cut_ = true;
      word = word_;
      return true;
    }
    word_.push_back(static_cast<char>(c));
  }
  // The character that ended the word is already consumed, so the next call would not count this
  // line end.
  if (c == '\n') {
    ++line_;
    line_start_ = true;
  }
  word = word_;
  return true;
}

TableReader::TableReader(InputSource& in, std::int64_t tables_before, ReaderLimits limits)
    : words_(in),
      name_(in.name()),
      source_prefix_(limits.source ? escaped(name_) + ":" : std::string()),
      number_(tables_before),
      limits_(limits) {}

void TableReader::fail(const std::string& text) const {
  throw InputError(name_, words_.line(), "table " + std::to_string(number_) + ": " + text);
}

std::int32_t TableReader::dimension(std::string_view word, const char* what) const {
  const std::string name = std::string("the number of ") + what;
  if (words_.cut()) fail(name + " is " + too_long(word));
  const std::optional<double> value = parse_number(word);
  // The range test also rejects NaN and keeps the cast below defined. The last test gets the word
  // itself, because 2.00000000000000000001 has the whole double 2.
  if (!value || !(*value >= 1.0 && *value <= kMaxDimension) || std::floor(*value) != *value ||
      !denotes_whole_number(word)) {
    fail(name + " is not a whole number from 1 to 2147483647: " + quoted(word));
  }
  return static_cast<std::int32_t>(*value);
}

double TableReader::read_cell(std::int32_t row, std::int32_t col, std::int64_t cells_read,
                              std::int64_t cells, CellChecks& checks) {
  std::string_view word;
  if (!words_.next(word)) {
    fail("the input ends after " + std::to_string(cells_read) + " of its " + std::to_string(cells) +
         " cells");
  }
  const auto where = [&] {
    return "row " + std::to_string(row) + ", column " + std::to_string(col);
  };
  if (words_.cut()) fail(where() + ": a word " + too_long(word));
  const std::optional<double> value = parse_number(word);
  if (!value) fail(where() + ": not a number: " + quoted(word));
  checks.add(row, col, *value, word);
  return *value;
}

// The cells stream by in the input's order, rows outer, the package's; a table not kept is only
// checked, and the layout that would follow the checks fails in every arena of the run.
void TableReader::read_cells(Table& table, bool kept) {
  // Widened before multiplying: 65536 x 65536 cells already exceed 32 bits.
  const std::int64_t cells = std::int64_t{table.NROW} * table.NCOL;
  if (kept) table.cells.assign(static_cast<std::size_t>(cells), 0.0);
  CellChecks checks(limits_.round);
  std::int64_t read = 0;
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j, ++read) {
      const double cell = read_cell(i, j, read, cells, checks);
      if (kept) {
        // In a 2 x 3 table the second cell read, (1, 2), goes to index (2 - 1) * 2 + 1 - 1 = 2.
        table.cells[static_cast<std::size_t>(std::int64_t{j - 1} * table.NROW + i - 1)] = cell;
      }
    }
  }
  checks.finish(table, kept);
}

bool TableReader::next(Table& table) {
  std::string_view word;
  // Only here, between tables, is the end of the input no fault.
  if (!words_.next(word)) return false;
  // Drops whatever the previous table left, including the remains of one the caller moved from.
  table = Table{};
  // Counted before the dimensions are parsed, so that fail names this table.
  table.number = ++number_;
  if (limits_.source) table.source = source_prefix_ + std::to_string(words_.line());
  table.NROW = dimension(word, "rows");
  if (!words_.next(word)) fail("the input ends before the number of columns");
  table.NCOL = dimension(word, "columns");
  read_cells(table, std::int64_t{table.NROW} * table.NCOL <= limits_.cell_limit);
  return true;
}

}  // namespace batch
