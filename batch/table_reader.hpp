// The batch input: tables one after another, each NROW NCOL and then its cells row by row, with
// blanks, tabs and line ends as separators and lines whose first non-blank character is # as
// comments. TableReader streams it: it keeps one table and the stream's buffer at a time, so a
// long input is never held whole. Cells are kept as written (the package judges their values);
// what is not a number, a table cut short and a dimension that is not a whole number of at least
// 1 are malformed input, reported with the input's name and line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ground/errors.hpp"

namespace batch {

// One table as read, ready for the package: cell (i, j) at (j - 1) * NROW + i - 1.
struct Table {
  std::int64_t number = 0;  // from 1 over the whole run
  std::int32_t NROW = 0;
  std::int32_t NCOL = 0;
  std::vector<double> cells;
  // A table with more cells than the reader keeps (see TableReader) cannot be laid out in any
  // arena of the run; its cells are not kept and this holds the report that VORLAK's checks give
  // it, in their order: a cell below zero, an all-zero total, else no room.
  std::optional<ground::Report> refused;
};

// Malformed input; what() reads "NAME:LINE: text", or "NAME: text" for an input that cannot be
// read at all.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& name, std::int64_t line, const std::string& text);
  InputError(const std::string& name, const std::string& text);
};

// Splits the input into blank-separated words, skipping comment lines and counting lines.
class WordStream {
 public:
  explicit WordStream(std::istream& in);
  // The next word, valid until the following call; false at the end of the input.
  bool next(std::string_view& word);
  // Line of the word that next returned last (1 before any).
  std::int64_t line() const { return word_line_; }

 private:
  int get();
  void skip_comment();

  std::istream& in_;
  std::string word_;
  std::int64_t line_ = 1;       // line of the next character
  std::int64_t word_line_ = 1;
  bool line_start_ = true;      // only blanks so far on this line
};

class TableReader {
 public:
  // name labels the input in diagnostics; tables_before numbers the first table; a table of more
  // than cell_limit cells is checked as it streams by but not kept.
  TableReader(std::istream& in, std::string name, std::int64_t tables_before,
              std::int64_t cell_limit);
  // Reads the next table; false at the end of the input. Throws InputError.
  bool next(Table& table);
  std::int64_t tables_read() const { return number_; }

 private:
  std::int32_t dimension(std::string_view word, const char* what) const;
  double read_cell(std::int32_t row, std::int32_t col, std::int64_t cells_read,
                   std::int64_t cells);
  void read_kept_cells(Table& table);
  void read_refused_cells(Table& table);
  [[noreturn]] void fail(const std::string& text) const;

  WordStream words_;
  std::string name_;
  std::int64_t number_;
  std::int64_t cell_limit_;
};

// The value of a word written as a number (an optional + is accepted), or nothing.
std::optional<double> parse_number(std::string_view word);

}  // namespace batch
