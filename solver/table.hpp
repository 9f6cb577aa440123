// One table as the readers hand it to the solver (and the Python module builds it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exact/vorlak.hpp"

namespace solver {

// Cell (i, j), both from 1, at (j - 1) * NROW + i - 1: the package's layout with LDTABL = NROW.
struct Table {
  std::int64_t number = 0;  // from 1 over the whole run
  std::int32_t NROW = 0;
  std::int32_t NCOL = 0;
  std::vector<double> cells;
  // The package's checks (codes 1 to 3) of these cells, when the reader made them as the cells
  // streamed by; the solver makes them otherwise, once.
  std::optional<exact::TableChecks> checks;
  // A table with more cells than any arena of the run can lay out is not kept: its cells are
  // empty and this holds the report that the package gives it (unless fault is set).
  std::optional<exact::Report> refused;
  // Not empty: the reader found a fault in a cell (a CSV cell that is no number, a fractional
  // cell of a table not kept, one whose digits are fractional though its double is whole); the
  // table gets an error line with this text as its note.
  std::string fault;
  // Where the table starts, "NAME:LINE" (the name escaped as messages show it), when the command
  // is asked for it; the solver does not read it.
  std::string source;
};

}  // namespace solver
