/*
 * Turns tables written row by row into column-major form, renders them as text, and draws
 * reproducible random ones. The two index helpers hold the layout arithmetic: the copying loop
 * reads through one and writes through the other, and RowTable's accessors use the row-major one.
 * No index is checked against the table, so callers must pass shapes that match their data.
 */
#include "tests/support/tables.hpp"

#include <charconv>
#include <random>

namespace support {
namespace {

// Widening before the arithmetic keeps index products out of 32-bit overflow; a negative argument
// would wrap to a huge index.
std::size_t size(std::int32_t n) { return static_cast<std::size_t>(n); }

// Cell (i, j) of a column-major table with leading dimension ldtabl.
std::size_t by_columns(std::int32_t i, std::int32_t j, std::int32_t ldtabl) {
  return size(j) * size(ldtabl) + size(i);
}

// Cell (i, j) of a row-major table of ncol columns.
std::size_t by_rows(std::int32_t i, std::int32_t j, std::int32_t ncol) {
  return size(i) * size(ncol) + size(j);
}

}  // namespace

std::vector<double> column_major(std::int32_t nrow, std::int32_t ncol,
                                 const std::vector<double>& rows, std::int32_t ldtabl) {
  // Padding goes in first and the loop overwrites just the real cells: a 2 x 3 table with ldtabl 4
  // gets 12 elements, of which 2, 3, 6, 7, 10 and 11 stay padding.
  std::vector<double> cells(size(ncol) * size(ldtabl), kPaddingCell);
  for (std::int32_t i = 0; i < nrow; ++i) {
    for (std::int32_t j = 0; j < ncol; ++j) {
      cells[by_columns(i, j, ldtabl)] = rows[by_rows(i, j, ncol)];
    }
  }
  return cells;
}

std::vector<double> column_major(std::int32_t nrow, std::int32_t ncol,
                                 const std::vector<double>& rows) {
  return column_major(nrow, ncol, rows, nrow);
}

double RowTable::at(std::int32_t i, std::int32_t j) const { return rows[by_rows(i, j, ncol)]; }

double& RowTable::at(std::int32_t i, std::int32_t j) { return rows[by_rows(i, j, ncol)]; }

std::vector<double> RowTable::columns() const { return column_major(nrow, ncol, rows); }

std::vector<double> RowTable::columns(std::int32_t ldtabl) const {
  return column_major(nrow, ncol, rows, ldtabl);
}

RowTable RowTable::transposed() const {
  // The columns of this table, read one after the other, are the rows of its transpose.
  return {ncol, nrow, columns()};
}

std::string RowTable::text() const {
  std::string text = std::to_string(nrow) + " " + std::to_string(ncol);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Index 0 also satisfies the test, which ends the header line before the first cell.
    text += (k % static_cast<std::size_t>(ncol) == 0) ? "\n" : " ";
    text += shortest_digits(rows[k]);
  }
  return text + "\n";
}

std::string shortest_digits(double value) {
  char digits[32];
  // to_chars writes no terminating null, hence the string built from the pointer pair. The
  // shortest form of a double takes at most 24 characters, so 32 suffice.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return {digits, result.ptr};
}

std::string describe(const RowTable& table) {
  std::string text = std::to_string(table.nrow) + " x " + std::to_string(table.ncol) + ":";
  for (std::int32_t i = 0; i < table.nrow; ++i) {
    text += " (";
    for (std::int32_t j = 0; j < table.ncol; ++j) {
      if (j > 0) text += ' ';
      text += shortest_digits(table.at(i, j));
    }
    text += ")";
  }
  return text;
}

std::string describe(std::string_view label, std::span<const std::int32_t> values) {
  std::string text(label);
  for (const std::int32_t x : values) text += " " + std::to_string(x);
  return text;
}

std::string describe_margins(std::span<const std::int32_t> rows,
                             std::span<const std::int32_t> cols) {
  return describe("rows", rows) + ", " + describe("cols", cols);
}

std::vector<RowTable> random_tables(std::uint64_t seed, int count, int max_rows, int max_cols,
                                    int max_cell) {
  std::mt19937_64 random(seed);
  const auto draw = [&](int low, int high) {
    // The standard fixes the engine's sequence, and a plain modulus keeps the draws equal across
    // libraries. high must be at least low: one less makes the divisor zero.
    return low + static_cast<int>(random() % static_cast<std::uint64_t>(high - low + 1));
  };
  std::vector<RowTable> tables;
  for (int k = 0; k < count; ++k) {
    // Braced initializers run in order, so rows are drawn before columns; reordering draws changes
    // every seed's tables.
    RowTable table{.nrow = draw(2, max_rows), .ncol = draw(2, max_cols), .rows = {}};
    table.rows.resize(static_cast<std::size_t>(table.nrow * table.ncol));
    // Zeros are allowed, so a whole row or column may sum to 0.
    for (double& cell : table.rows) cell = draw(0, max_cell);
    tables.push_back(table);
  }
  return tables;
}

}  // namespace support
