#include "batch/csv_reader.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solver/text.hpp"

namespace batch {

using solver::parse_number;
using solver::quoted;
namespace {

struct Record {
  std::int64_t line = 0;  // where it starts
  std::vector<std::string> fields;
};

// Splits the input into records of fields, quotes undone. CR LF reads as LF; a lone CR is a
// byte of its field.
class CsvParser {
 public:
  explicit CsvParser(InputSource& in) : in_(in) {}
  std::vector<Record> records();

 private:
  static constexpr int kEnd = -1;

  int peek() {
    if (!pending_) pending_ = in_.get();
    return *pending_;
  }
  int get() {
    int c = peek();
    pending_.reset();
    if (c == '\r' && peek() == '\n') c = get();
    if (c == '\n') ++line_;
    return c;
  }
  // Reads one field; returns the byte that ends it (',', '\n' or kEnd).
  int field(std::string& text);
  int quoted_field(std::string& text);
  [[noreturn]] void fail(std::int64_t line, const std::string& text) const {
    throw InputError(in_.name(), line, text);
  }

  InputSource& in_;
  std::optional<int> pending_;
  std::int64_t line_ = 1;
};

int CsvParser::quoted_field(std::string& text) {
  const std::int64_t start = line_;
  for (;;) {
    int c = get();
    if (c == kEnd) fail(start, "the input ends inside a quoted field");
    if (c != '"') {
      text.push_back(static_cast<char>(c));
      continue;
    }
    c = get();
    if (c == '"') {
      text.push_back('"');
    } else if (c == ',' || c == '\n' || c == kEnd) {
      return c;
    } else {
      fail(line_, "text after a closing quote: " + quoted(std::string(1, static_cast<char>(c))));
    }
  }
}

int CsvParser::field(std::string& text) {
  if (peek() == '"') {
    get();
    return quoted_field(text);
  }
  for (;;) {
    const int c = get();
    if (c == ',' || c == '\n' || c == kEnd) return c;
    text.push_back(static_cast<char>(c));
  }
}

std::vector<Record> CsvParser::records() {
  // A byte-order mark, as spreadsheet programs write it.
  if (peek() == 0xEF) {
    get();
    if (get() != 0xBB || get() != 0xBF) fail(1, "a stray byte 0xEF at the start");
  }
  std::vector<Record> records;
  while (peek() != kEnd) {
    if (peek() == '\n' || peek() == '\r') {
      const std::int64_t line = line_;
      if (get() == '\n') continue;  // an empty line, LF or CR LF
      // A lone carriage return starts a record.
      records.push_back({.line = line, .fields = {std::string(1, '\r')}});
    } else {
      records.push_back({.line = line_, .fields = {std::string()}});
    }
    Record& record = records.back();
    int end = field(record.fields.back());
    while (end == ',') {
      record.fields.emplace_back();
      end = field(record.fields.back());
    }
  }
  return records;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> number_of(const std::string& field) { return parse_number(trimmed(field)); }

bool no_numbers(const std::vector<std::string>& fields) {
  return std::none_of(fields.begin(), fields.end(),
                      [](const std::string& f) { return number_of(f).has_value(); });
}

void check_rectangle(const std::vector<Record>& records, const std::string& name) {
  if (records.empty()) throw InputError(name, "no table: the input holds no record");
  const std::size_t width = records.front().fields.size();
  for (std::size_t r = 1; r < records.size(); ++r) {
    const std::size_t size = records[r].fields.size();
    if (size != width) {
      throw InputError(name, records[r].line,
                       "record " + std::to_string(r + 1) + " has " + std::to_string(size) +
                           " fields where the first has " + std::to_string(width));
    }
  }
}

}  // namespace

Table read_csv(InputSource& in, std::int64_t number, CsvLabels labels) {
  const std::vector<Record> records = CsvParser(in).records();
  check_rectangle(records, in.name());
  const bool header = labels.header || no_numbers(records.front().fields);
  const std::size_t first = header ? 1 : 0;
  const std::size_t width = records.front().fields.size();
  bool row_names = labels.row_names;
  if (!row_names && width >= 2 && records.size() > first) {
    row_names =
        std::none_of(records.begin() + static_cast<std::ptrdiff_t>(first), records.end(),
                     [](const Record& r) { return number_of(r.fields.front()).has_value(); });
  }
  const std::size_t rows = records.size() - first;
  const std::size_t cols = width - (row_names ? 1 : 0);
  if (rows == 0) throw InputError(in.name(), "no table: no record of cells below the header");
  if (cols == 0) throw InputError(in.name(), "no table: no column of cells beside the row names");
  constexpr auto kMaxDimension = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (rows > kMaxDimension || cols > kMaxDimension) {
    throw InputError(in.name(), "no table: more than 2147483647 rows or columns");
  }

  Table table;
  table.number = number;
  table.NROW = static_cast<std::int32_t>(rows);
  table.NCOL = static_cast<std::int32_t>(cols);
  table.cells.assign(rows * cols, 0.0);
  for (std::size_t i = 0; i < rows && table.fault.empty(); ++i) {
    const std::vector<std::string>& fields = records[first + i].fields;
    for (std::size_t j = 0; j < cols; ++j) {
      const std::string& field = fields[j + (row_names ? 1 : 0)];
      const std::optional<double> value = number_of(field);
      if (!value) {
        table.fault = "row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1) +
                      ": not a number: " + quoted(field);
        break;
      }
      table.cells[j * rows + i] = *value;
    }
  }
  if (!table.fault.empty()) table.cells.clear();
  return table;
}

}  // namespace batch
