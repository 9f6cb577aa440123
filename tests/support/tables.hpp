// Tables as the tests and the benchmarks write them: row by row, as one reads them, turned into
// the column-major form that the package takes; and the descriptions that SCOPED_TRACE and
// failure messages show.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// What a column-major copy holds below the table's rows when its leading dimension exceeds NROW:
// a negative count, so that a read outside the table's rows ends in code 2 instead of passing
// unnoticed.
inline constexpr double kPaddingCell = -1.0;

// Cell (i, j), both from 0, of a table given row by row, at element j * ldtabl + i; the rows from
// nrow to ldtabl - 1 hold kPaddingCell. ldtabl must be at least nrow.
std::vector<double> column_major(std::int32_t nrow, std::int32_t ncol,
                                 const std::vector<double>& rows, std::int32_t ldtabl);
// The same with LDTABL = NROW.
std::vector<double> column_major(std::int32_t nrow, std::int32_t ncol,
                                 const std::vector<double>& rows);

// A table written row by row, as the batch input and the console have it.
struct RowTable {
  std::int32_t nrow = 0;
  std::int32_t ncol = 0;
  std::vector<double> rows;  // cell (i, j), both from 0, at i * ncol + j

  double at(std::int32_t i, std::int32_t j) const;
  double& at(std::int32_t i, std::int32_t j);

  std::vector<double> columns() const;                     // column by column, LDTABL = nrow
  std::vector<double> columns(std::int32_t ldtabl) const;  // padded as column_major pads
  RowTable transposed() const;
  // "NROW NCOL", then one line per row, cells in shortest round-trip digits: the batch input.
  std::string text() const;

  bool operator==(const RowTable&) const = default;
};

// Small random tables: 2..max_rows x 2..max_cols, cells 0..max_cell, the same for a seed.
std::vector<RowTable> random_tables(std::uint64_t seed, int count, int max_rows, int max_cols,
                                    int max_cell);

// The shortest decimal digits that read back as this double.
std::string shortest_digits(double value);

// "2 x 3: (1 2 0) (3 0 4)".
std::string describe(const RowTable& table);
// "label 1 2 3".
std::string describe(std::string_view label, std::span<const std::int32_t> values);
// "rows 1 2, cols 3 4 5": the margins of a table or sub-table.
std::string describe_margins(std::span<const std::int32_t> rows,
                             std::span<const std::int32_t> cols);

}  // namespace support
