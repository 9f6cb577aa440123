#include "batch/csv_reader.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "solver/text.hpp"

namespace batch {

using solver::parse_number;
using solver::quoted;
namespace {

// The package takes its dimensions as 32-bit signed integers.
constexpr auto kMaxDimension = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());

// The delimiters that are guessed, in the order that breaks a tie.
constexpr std::array<char, 3> kGuessed = {',', '\t', ';'};

// Splits the input into records and fields, one field at a time, quotes undone. CR LF reads as
// LF; a lone CR is a byte of its field.
class CsvParser {
 public:
  CsvParser(InputSource& in, std::optional<char> delimiter);
  // Starts the next record, once every field of the one before has been read; false at the end
  // of the input.
  bool next_record();
  // The record's next field; false when the record has no more.
  bool next_field(std::string& text);
  std::int64_t record() const { return record_; }
  std::int64_t record_line() const { return record_line_; }
  std::int64_t fields() const { return fields_; }  // of the record, so far

 private:
  static constexpr int kEnd = -1;

  char guess_delimiter();
  // The bytes of the guess are read again, then the input's.
  int raw() {
    if (replay_at_ < replay_.size()) return static_cast<unsigned char>(replay_[replay_at_++]);
    return in_.get();
  }
  int peek() {
    if (!pending_) pending_ = raw();
    return *pending_;
  }
  int get() {
    int c = peek();
    pending_.reset();
    if (c == '\r' && peek() == '\n') {
      pending_.reset();  // CR LF is one line end, counted once
      c = '\n';
    }
    if (c == '\n') ++line_;
    return c;
  }
  void append(std::string& text, int c) const {
    if (text.size() == kMaxWordBytes) {
      fail(field_line_, "record " + std::to_string(record_) + ", field " + std::to_string(fields_) +
                            " is " + too_long(text));
    }
    text.push_back(static_cast<char>(c));
  }
  // Reads one field; returns the byte that ends it (the delimiter, '\n' or kEnd).
  int field(std::string& text);
  int quoted_field(std::string& text);
  [[noreturn]] void fail(std::int64_t line, const std::string& text) const {
    throw InputError(in_.name(), line, text);
  }

  InputSource& in_;
  std::string replay_;
  std::size_t replay_at_ = 0;
  int delimiter_;  // as get() gives it, 0 to 255
  std::optional<int> pending_;
  std::int64_t line_ = 1;
  std::int64_t record_ = 0;
  std::int64_t record_line_ = 0;
  std::int64_t field_line_ = 0;
  std::int64_t fields_ = 0;
  bool more_ = false;       // the record has another field
  bool carriage_ = false;   // the record starts with a lone CR, a byte of its first field
  bool mark_read_ = false;  // the start of the input, with its byte-order mark, is behind
};

CsvParser::CsvParser(InputSource& in, std::optional<char> delimiter)
    : in_(in), delimiter_(static_cast<unsigned char>(delimiter ? *delimiter : guess_delimiter())) {}

// Reads the first line that is not empty (up to kSniffBytes) and keeps it for the parser.
char CsvParser::guess_delimiter() {
  std::array<std::int64_t, kGuessed.size()> counts{};
  bool quoted = false;
  bool empty_line = true;
  while (replay_.size() < kSniffBytes) {
    const int c = in_.get();
    if (c == kEnd) break;
    replay_.push_back(static_cast<char>(c));
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') {
      if (!empty_line) break;
      continue;
    }
    const bool mark = replay_.size() <= 3 && (c == 0xEF || c == 0xBB || c == 0xBF);
    if (c != '\r' && !mark) empty_line = false;
    for (std::size_t k = 0; k < kGuessed.size(); ++k) counts[k] += c == kGuessed[k];
  }
  std::size_t best = 0;
  for (std::size_t k = 1; k < kGuessed.size(); ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  return kGuessed[best];
}

int CsvParser::quoted_field(std::string& text) {
  const std::int64_t start = line_;
  for (;;) {
    int c = get();
    if (c == kEnd) fail(start, "the input ends inside a quoted field");
    if (c != '"') {
      append(text, c);
      continue;
    }
    c = get();
    if (c == '"') {
      append(text, '"');
    } else if (c == delimiter_ || c == '\n' || c == kEnd) {
      return c;
    } else {
      fail(line_, "text after a closing quote: " + quoted(std::string(1, static_cast<char>(c))));
    }
  }
}

int CsvParser::field(std::string& text) {
  field_line_ = line_;
  if (peek() == '"') {
    get();
    return quoted_field(text);
  }
  for (;;) {
    const int c = get();
    if (c == delimiter_ || c == '\n' || c == kEnd) return c;
    append(text, c);
  }
}

bool CsvParser::next_record() {
  if (!mark_read_) {
    mark_read_ = true;
    // A byte-order mark, as spreadsheet programs write it.
    if (peek() == 0xEF) {
      get();
      if (get() != 0xBB || get() != 0xBF) fail(1, "a stray byte 0xEF at the start");
    }
  }
  while (peek() != kEnd) {
    const std::int64_t line = line_;
    if (peek() == '\n' || peek() == '\r') {
      if (get() == '\n') continue;  // an empty line, LF or CR LF
      carriage_ = true;             // a lone carriage return starts a record
    }
    ++record_;
    record_line_ = line;
    fields_ = 0;
    more_ = true;
    return true;
  }
  return false;
}

bool CsvParser::next_field(std::string& text) {
  if (!more_) return false;
  text.clear();
  ++fields_;
  if (carriage_) {
    text.push_back('\r');
    carriage_ = false;
  }
  const int end = field(text);
  more_ = end == delimiter_;
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Row-major cells to the package's column-major layout, in place: each cycle of the permutation
// is followed once, a bit per cell marking the cells that are in place.
void to_columns(std::vector<double>& cells, std::size_t rows, std::size_t cols) {
  std::vector<bool> placed(cells.size());
  for (std::size_t start = 0; start < cells.size(); ++start) {
    if (placed[start]) continue;
    double carried = cells[start];
    std::size_t k = start;
    do {
      const std::size_t to = (k % cols) * rows + k / cols;  // of row k / cols, column k % cols
      std::swap(carried, cells[to]);
      placed[to] = true;
      k = to;
    } while (k != start);
  }
}

enum class RowNames { kUnknown, kYes, kNo };

// A field that is not a number where a cell is, by its record's data row and its field (from 0).
struct BadField {
  std::int64_t row = 0;
  std::int64_t field = 0;
  std::string text;
};

// Builds the table from the fields as they stream by. Whether the first field of each record is
// a row name is known only at the end, unless a number comes there: until then the first fields
// are no numbers, so none is kept, and the other fields are cells of the columns from 1.
class CsvTable {
 public:
  CsvTable(const CsvFormat& format, ReaderLimits limits)
      : format_(format), limits_(limits), checks_(limits.round) {}
  // The first record, which sets the width and may be the header. Fields come as read, blanks
  // around them included (a fault shows them).
  void first_record(CsvParser& parser, std::string& text);
  void data_record(CsvParser& parser, std::string& text);
  Table finish(std::int64_t number, const std::string& name);

 private:
  void data_field(std::int64_t f, std::string_view text);
  void first_field(std::string_view text);
  void cell(std::int64_t f, std::string_view text);
  void keep(double value);
  void drop_cells() { std::vector<double>().swap(cells_); }
  std::int64_t cell_columns() const { return width_ - (row_names_ == RowNames::kNo ? 0 : 1); }

  CsvFormat format_;
  ReaderLimits limits_;
  CellChecks checks_;
  std::int64_t width_ = 0;
  std::int64_t rows_ = 0;  // data records, the one being read included
  RowNames row_names_ = RowNames::kUnknown;
  std::string first_label_;      // of the first data record, for the fault it may become
  std::optional<BadField> bad_;  // the first field that is no number where a cell is
  std::string label_fault_;      // first fields turned out cells, the first one no number
  bool kept_ = true;
  std::vector<double> cells_;  // row-major while read
};

void CsvTable::first_record(CsvParser& parser, std::string& text) {
  if (format_.row_names) row_names_ = RowNames::kYes;
  // Until a number comes, the record may be the header; the first two fields are kept for the
  // faults they make when it is not.
  std::array<std::string, 2> before;
  bool data = false;
  while (parser.next_field(text)) {
    ++width_;
    const std::int64_t f = width_ - 1;
    if (data) {
      data_field(f, text);
      continue;
    }
    if (!format_.header && parse_number(trimmed(text))) {
      data = true;
      rows_ = 1;
      for (std::int64_t k = 0; k < std::min<std::int64_t>(f, 2); ++k) {
        data_field(k, before[static_cast<std::size_t>(k)]);
      }
      for (std::int64_t k = 2; k < f; ++k) data_field(k, "");
      data_field(f, text);
    } else if (f < 2) {
      before[static_cast<std::size_t>(f)] = text;
    }
  }
  if (width_ < 2 && row_names_ == RowNames::kUnknown) row_names_ = RowNames::kNo;
}

void CsvTable::data_record(CsvParser& parser, std::string& text) {
  ++rows_;
  while (parser.next_field(text)) {
    if (parser.fields() <= width_) data_field(parser.fields() - 1, text);
  }
}

void CsvTable::data_field(std::int64_t f, std::string_view text) {
  if (f == 0 && row_names_ != RowNames::kNo) {
    first_field(text);
  } else {
    cell(f, text);
  }
}

void CsvTable::first_field(std::string_view text) {
  if (row_names_ == RowNames::kYes) return;
  if (!parse_number(trimmed(text))) {
    if (rows_ == 1) first_label_ = text;
    return;
  }
  row_names_ = RowNames::kNo;
  if (rows_ == 1) {
    cell(0, text);
  } else {
    // The first record's first field, no number, is a cell after all: the table's first.
    label_fault_ = "row 1, column 1: not a number: " + quoted(first_label_);
    drop_cells();
  }
}

void CsvTable::cell(std::int64_t f, std::string_view text) {
  if (bad_ || !label_fault_.empty()) return;
  const std::string_view word = trimmed(text);
  const std::optional<double> value = parse_number(word);
  if (!value) {
    bad_ = BadField{rows_, f, std::string(text)};
    drop_cells();
    return;
  }
  const std::int64_t col = f + (row_names_ == RowNames::kNo ? 1 : 0);
  if (rows_ <= kMaxDimension && col <= kMaxDimension) {
    checks_.add(static_cast<std::int32_t>(rows_), static_cast<std::int32_t>(col), *value, word);
  }
  keep(*value);
}

// Cells beyond the limit: the table is only checked from here on.
void CsvTable::keep(double value) {
  if (!kept_) return;
  if (static_cast<std::int64_t>(cells_.size()) >= limits_.cell_limit) {
    kept_ = false;
    drop_cells();
    return;
  }
  cells_.push_back(value);
}

Table CsvTable::finish(std::int64_t number, const std::string& name) {
  if (rows_ == 0) throw InputError(name, "no table: no record of cells below the header");
  if (row_names_ == RowNames::kUnknown) row_names_ = RowNames::kYes;
  const std::int64_t cols = cell_columns();
  if (cols == 0) throw InputError(name, "no table: no column of cells beside the row names");
  if (rows_ > kMaxDimension || cols > kMaxDimension) {
    throw InputError(name, "no table: more than 2147483647 rows or columns");
  }
  Table table;
  table.number = number;
  table.NROW = static_cast<std::int32_t>(rows_);
  table.NCOL = static_cast<std::int32_t>(cols);
  if (!label_fault_.empty()) {
    table.fault = label_fault_;
  } else if (bad_) {
    const std::int64_t col = bad_->field + (row_names_ == RowNames::kNo ? 1 : 0);
    table.fault = "row " + std::to_string(bad_->row) + ", column " + std::to_string(col) +
                  ": not a number: " + quoted(bad_->text);
  } else {
    checks_.finish(table, kept_);
    if (kept_) {
      to_columns(cells_, static_cast<std::size_t>(rows_), static_cast<std::size_t>(cols));
      table.cells = std::move(cells_);
    }
  }
  return table;
}

}  // namespace

Table read_csv(InputSource& in, std::int64_t number, const CsvFormat& format, ReaderLimits limits) {
  CsvParser parser(in, format.delimiter);
  if (!parser.next_record()) throw InputError(in.name(), "no table: the input holds no record");
  const std::int64_t first_line = parser.record_line();
  CsvTable table(format, limits);
  std::string text;
  table.first_record(parser, text);
  const std::int64_t width = parser.fields();
  while (parser.next_record()) {
    table.data_record(parser, text);
    if (parser.fields() != width) {
      throw InputError(in.name(), parser.record_line(),
                       "record " + std::to_string(parser.record()) + " has " +
                           std::to_string(parser.fields()) + " fields where the first has " +
                           std::to_string(width));
    }
  }
  Table result = table.finish(number, in.name());
  if (limits.source) result.source = solver::escaped(in.name()) + ":" + std::to_string(first_line);
  return result;
}

}  // namespace batch
