// What the readers check of the cells they read: the package's checks (codes 1 to 3) as the
// cells stream by, so that the solver need not make them again and a table too large to keep is
// still answered; and the command's own, a cell whose digits are fractional though its double is
// whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exact/vorlak.hpp"
#include "solver/table.hpp"

namespace batch {

using solver::Table;

// What the readers do with what they read.
struct ReaderLimits {
  // A table of more cells than this is checked as it streams by but not kept (no arena of the
  // run could lay it out).
  std::int64_t cell_limit = 0;
  // Fractional cells are the package's to round (else the first one is a table's fault).
  bool round = false;
  // Table::source is filled (a string per table, so only when the output shows it).
  bool source = false;
};

// The checks of one table's cells as a reader reads them, rows outer. The first cell that is no
// count decides: a fractional one is the table's fault (unless rounding is asked for), also one
// whose double is whole but whose digits are not (3.0000000000000001: the solver sees only the
// double); of a table not kept, a cell below zero is the package's report, and with no such cell
// the package's last check and the layout that fails in every arena give the report.
class CellChecks {
 public:
  explicit CellChecks(bool round) : round_(round) {}
  // The cell's double and its word as written (a number that parse_number reads).
  void add(std::int32_t row, std::int32_t col, double cell, std::string_view word);
  // Sets the table's fault, or (kept = false) the report it is refused with. Of a table kept,
  // the solver judges the doubles itself: only a fault that the digits show is set, and the
  // package's checks when every cell reached them.
  void finish(Table& table, bool kept) const;

 private:
  bool round_;
  bool decided_ = false;  // a cell that is no count has come
  std::string fault_;
  bool digits_fault_ = false;         // the fault's double is whole
  exact::TableCheck check_{1, 1, 1};  // LDTABL = NROW: the first check always holds
};

}  // namespace batch
