// The batch input: tables one after another, each NROW NCOL and then its cells row by row, with
// blanks, tabs and line ends as separators and lines whose first non-blank character is # as
// comments. TableReader streams it: it keeps one table and the input's buffer at a time, so a
// long input is never held whole. Cells are kept as read (the solver judges their values); a
// word that is not a number, one longer than kMaxWordBytes, a table cut short and a dimension
// that is not a whole number of at least 1 are malformed input, reported with the input's name
// and line. Asked for (ReaderLimits::source), a table's source is its input's name and the line
// of its number of rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "batch/cell_checks.hpp"
#include "batch/input.hpp"
#include "solver/table.hpp"

namespace batch {

// The solver's types under the command's names.
using solver::Table;

// Splits the input into blank-separated words, skipping comment lines and counting lines.
class WordStream {
 public:
  explicit WordStream(InputSource& in);
  // The next word, valid until the following call; false at the end of the input.
  bool next(std::string_view& word);
  // Line of the word that next returned last (1 before any).
  std::int64_t line() const { return word_line_; }
  // Whether that word was longer than kMaxWordBytes: it is cut there, the rest left unread.
  bool cut() const { return cut_; }

 private:
  void skip_comment();

  InputSource& in_;
  std::string word_;
  std::int64_t line_ = 1;  // line of the next character
  std::int64_t word_line_ = 1;
  bool line_start_ = true;  // only blanks so far on this line
  bool cut_ = false;
};

class TableReader {
 public:
  // tables_before numbers the first table.
  TableReader(InputSource& in, std::int64_t tables_before, ReaderLimits limits);
  // Reads the next table; false at the end of the input. Throws InputError.
  bool next(Table& table);
  std::int64_t tables_read() const { return number_; }

 private:
  std::int32_t dimension(std::string_view word, const char* what) const;
  double read_cell(std::int32_t row, std::int32_t col, std::int64_t cells_read, std::int64_t cells,
                   CellChecks& checks);
  void read_cells(Table& table, bool kept);
  [[noreturn]] void fail(const std::string& text) const;

  WordStream words_;
  std::string name_;
  std::string source_prefix_;  // "NAME:", with ReaderLimits::source
  std::int64_t number_;
  ReaderLimits limits_;
};

}  // namespace batch
