#include "batch/cell_checks.hpp"

#include "solver/cells.hpp"
#include "solver/text.hpp"

namespace batch {
namespace {

using solver::cell_kind;
using solver::CellKind;

// A word in a note is shown up to this many bytes, then "...": notes are one column of a line.
constexpr std::size_t kNoteWordBytes = 40;

// "row 2, column 3: 3.0000000000000001 is not a whole number": the digits, where the double is 3.
std::string digits_note(std::int32_t row, std::int32_t col, std::string_view word) {
  const bool cut = word.size() > kNoteWordBytes;
  return "row " + std::to_string(row) + ", column " + std::to_string(col) + ": " +
         std::string(word.substr(0, kNoteWordBytes)) + (cut ? "..." : "") +
         " is not a whole number";
}

}  // namespace

void CellChecks::add(std::int32_t row, std::int32_t col, double cell, std::string_view word) {
  if (decided_) return;
  CellKind kind = cell_kind(cell);
  // A number beyond the doubles' range is the double it rounds to: 1e-400 is the count 0.
  const bool digits_fractional =
      kind == CellKind::kCount && cell != 0.0 && !solver::denotes_whole_number(word);
  if (digits_fractional) kind = CellKind::kFractional;
  if (kind == CellKind::kFractional && !round_) {
    decided_ = true;
    digits_fault_ = digits_fractional;
    fault_ =
        digits_fractional ? digits_note(row, col, word) : solver::fractional_note(row, col, cell);
    return;
  }
  check_.add(cell);
  decided_ = check_.failure().has_value();
}

void CellChecks::finish(Table& table, bool kept) const {
  const bool checked = !decided_ || check_.failure();
  if (kept) {
    if (digits_fault_) table.fault = fault_;
    // Every cell reached the package's checks, or one failed them: they are the table's.
    if (checked) table.checks = check_.checks();
    return;
  }
  if (!fault_.empty()) {
    table.fault = fault_;
    return;
  }
  table.refused = check_.checks().failure.value_or(exact::Report::kOutOfWorkspace);
}

}  // namespace batch
