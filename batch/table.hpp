// One table of a batch, as the readers hand it to the solver (and the Python module builds it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ground/errors.hpp"

namespace batch {

// Cell (i, j), both from 1, at (j - 1) * NROW + i - 1: the package's layout with LDTABL = NROW.
struct Table {
  std::int64_t number = 0;  // from 1 over the whole run
  std::int32_t NROW = 0;
  std::int32_t NCOL = 0;
  std::vector<double> cells;
  // A table with more cells than any arena of the run can lay out is not kept: its cells are
  // empty and this holds the report that the package's checks give it (unless fault is set).
  std::optional<ground::ReportText> refused;
  // Not empty: the reader found a fault in a cell (a CSV cell that is no number, a fractional
  // cell of a table not kept, one whose digits are fractional though its double is whole); the
  // table gets an error line with this text as its note.
  std::string fault;
};

}  // namespace batch
