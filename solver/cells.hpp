// The command's own check of the cells: the package rounds every cell to the nearest whole
// number, which silently changes a table of measurements into another; unless rounding is asked
// for, the first cell that is not a whole number (rows outer, the package's order) gives the
// table an error line. A cell below zero or not a number before it is left to the package, whose
// report (code 2) it is.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "solver/table.hpp"

namespace solver {

enum class CellKind { kCount, kNegative, kFractional };

inline CellKind cell_kind(double cell) {
  if (!(cell >= 0.0)) return CellKind::kNegative;
  if (!std::isfinite(cell) || std::floor(cell) != cell) return CellKind::kFractional;
  return CellKind::kCount;
}

// "row 2, column 3: 3.5 is not a whole number"
std::string fractional_note(std::int32_t row, std::int32_t col, double cell);

struct Cell {
  std::int32_t row;
  std::int32_t col;
  double value;
};

// The table's first fractional cell, if one comes before any cell below zero.
std::optional<Cell> first_fractional_cell(const Table& table);

}  // namespace solver
