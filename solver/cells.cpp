/*
 * Finds a table's first fractional cell and words the error text for it.
 */
#include "solver/cells.hpp"

#include "solver/text.hpp"

namespace solver {

std::string fractional_note(std::int32_t row, std::int32_t col, double cell) {
  return "row " + std::to_string(row) + ", column " + std::to_string(col) + ": " + shortest(cell) +
         " is not a whole number";
}

std::optional<Cell> first_fractional_cell(const Table& table) {
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j) {
      // Storage is column by column: with NROW = 2, row 1 of column 3 is index 4.
      const double cell =
          table.cells[static_cast<std::size_t>(std::int64_t{j - 1} * table.NROW + i - 1)];
      switch (cell_kind(cell)) {
        case CellKind::kCount:
          break;
        // NaN lands here too; a fractional cell after it goes unreported.
        case CellKind::kNegative:
          return std::nullopt;
        case CellKind::kFractional:
          return Cell{i, j, cell};
      }
    }
  }
  return std::nullopt;
}

}  // namespace solver
