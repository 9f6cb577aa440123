#include "batch/table_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "network/network.hpp"

namespace batch {
namespace {

// A word longer than this is no number that anyone writes; it is cut there and refused.
constexpr std::size_t kMaxWordChars = 4096;
// The package takes its dimensions as 32-bit signed integers.
constexpr double kMaxDimension = std::numeric_limits<std::int32_t>::max();

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string quoted(std::string_view word) {
  std::string text = "'";
  text.append(word);
  if (word.size() >= kMaxWordChars) text.append("...");
  text.append("'");
  return text;
}

}  // namespace

InputError::InputError(const std::string& name, std::int64_t line, const std::string& text)
    : std::runtime_error(name + ":" + std::to_string(line) + ": " + text) {}

InputError::InputError(const std::string& name, const std::string& text)
    : std::runtime_error(name + ": " + text) {}

std::optional<double> parse_number(std::string_view word) {
  // from_chars takes no plus sign; one is accepted before a digit or a point only, so "+-1" stays
  // refused.
  const bool plus = word.size() > 1 && word.front() == '+';
  if (plus && (word[1] == '.' || (word[1] >= '0' && word[1] <= '9'))) word.remove_prefix(1);
  double value = 0.0;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

WordStream::WordStream(std::istream& in) : in_(in) {}

// Character by character from the stream's own buffer: a refill takes what the input has at
// the time, so a pipe's tables are read (and computed) as they arrive.
int WordStream::get() { return in_.rdbuf()->sbumpc(); }

void WordStream::skip_comment() {
  for (int c = get(); c != std::char_traits<char>::eof(); c = get()) {
    if (c == '\n') {
      ++line_;
      return;
    }
  }
}

bool WordStream::next(std::string_view& word) {
  const int eof = std::char_traits<char>::eof();
  int c = get();
  for (;; c = get()) {
    if (c == eof) return false;
    if (c == '\n') {
      ++line_;
      line_start_ = true;
    } else if (c == '#' && line_start_) {
      skip_comment();
    } else if (!is_blank(c)) {
      break;
    }
  }
  word_.clear();
  word_line_ = line_;
  line_start_ = false;
  for (; c != eof && !is_blank(c); c = get()) {
    if (word_.size() < kMaxWordChars) word_.push_back(static_cast<char>(c));
  }
  if (c == '\n') {
    ++line_;
    line_start_ = true;
  }
  word = word_;
  return true;
}

TableReader::TableReader(std::istream& in, std::string name, std::int64_t tables_before,
                         std::int64_t cell_limit)
    : words_(in), name_(std::move(name)), number_(tables_before), cell_limit_(cell_limit) {}

void TableReader::fail(const std::string& text) const {
  throw InputError(name_, words_.line(), "table " + std::to_string(number_) + ": " + text);
}

std::int32_t TableReader::dimension(std::string_view word, const char* what) const {
  const std::optional<double> value = parse_number(word);
  if (!value || !(*value >= 1.0 && *value <= kMaxDimension) || std::floor(*value) != *value) {
    fail(std::string("the number of ") + what + " is not a whole number from 1 to 2147483647: " +
         quoted(word));
  }
  return static_cast<std::int32_t>(*value);
}

double TableReader::read_cell(std::int32_t row, std::int32_t col, std::int64_t cells_read,
                              std::int64_t cells) {
  std::string_view word;
  if (!words_.next(word)) {
    fail("the input ends after " + std::to_string(cells_read) + " of its " +
         std::to_string(cells) + " cells");
  }
  const std::optional<double> value = parse_number(word);
  if (!value) {
    fail("row " + std::to_string(row) + ", column " + std::to_string(col) +
         ": not a number: " + quoted(word));
  }
  return *value;
}

void TableReader::read_kept_cells(Table& table) {
  const std::int64_t cells = std::int64_t{table.NROW} * table.NCOL;
  table.cells.assign(static_cast<std::size_t>(cells), 0.0);
  std::int64_t read = 0;
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j, ++read) {
      const auto at = static_cast<std::size_t>(std::int64_t{j - 1} * table.NROW + i - 1);
      table.cells[at] = read_cell(i, j, read, cells);
    }
  }
}

// The checks that VORLAK makes before laying out the arena, in its order (rows outer, columns
// inner: the order of the input); the layout that follows them fails in every arena of the run.
void TableReader::read_refused_cells(Table& table) {
  const std::int64_t cells = std::int64_t{table.NROW} * table.NCOL;
  bool negative = false;
  bool nonzero = false;
  std::int64_t read = 0;
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j, ++read) {
      const double cell = read_cell(i, j, read, cells);
      if (!(cell >= 0.0)) negative = true;
      if (!negative && network::round_entry(cell) != 0) nonzero = true;
    }
  }
  table.cells.clear();
  table.refused = negative   ? ground::Report::kNegativeCell
                  : !nonzero ? ground::Report::kAllZero
                             : ground::Report::kOutOfWorkspace;
}

bool TableReader::next(Table& table) {
  std::string_view word;
  if (!words_.next(word)) return false;
  table = Table{};
  table.number = ++number_;
  table.NROW = dimension(word, "rows");
  if (!words_.next(word)) fail("the input ends before the number of columns");
  table.NCOL = dimension(word, "columns");
  if (std::int64_t{table.NROW} * table.NCOL > cell_limit_) {
    read_refused_cells(table);
  } else {
    read_kept_cells(table);
  }
  return true;
}

}  // namespace batch
