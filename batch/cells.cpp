#include "batch/cells.hpp"

#include "batch/text.hpp"

namespace batch {
namespace {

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

std::string fractional_note(std::int32_t row, std::int32_t col, double cell) {
  return "row " + std::to_string(row) + ", column " + std::to_string(col) + ": " + shortest(cell) +
         " is not a whole number";
}

std::optional<std::string> fractional_cell(const Table& table) {
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j) {
      // Cells are stored column by column. With NROW = 2, row 1 of column 3 is at (3 - 1) * 2 + 1
      // - 1 = 4. The product is taken in 64 bits.
      const double cell =
          table.cells[static_cast<std::size_t>(std::int64_t{j - 1} * table.NROW + i - 1)];
      switch (cell_kind(cell)) {
        case CellKind::kCount:
          break;
        case CellKind::kNegative:
          return std::nullopt;
        case CellKind::kFractional:
          return fractional_note(i, j, cell);
      }
    }
  }
  return std::nullopt;
}

void CellChecks::add(std::int32_t row, std::int32_t col, double cell, std::string_view word) {
  if (decided_) return;
  CellKind kind = cell_kind(cell);
  // A number beyond the doubles' range is the double it rounds to: 1e-400 is the count 0.
  const bool digits_fractional =
      kind == CellKind::kCount && cell != 0.0 && !denotes_whole_number(word);
  if (digits_fractional) kind = CellKind::kFractional;
  if (kind == CellKind::kFractional && !round_) {
    decided_ = true;
    digits_fault_ = digits_fractional;
    fault_ = digits_fractional ? digits_note(row, col, word) : fractional_note(row, col, cell);
    return;
  }
  try {
    check_.add(cell);
  } catch (const exact::VorlakError& error) {
    decided_ = true;
    report_ = ground::ReportText{error.code(), error.message()};
  }
}

void CellChecks::finish(Table& table, bool kept) const {
  if (kept) {
    if (digits_fault_) table.fault = fault_;
    return;
  }
  if (!fault_.empty()) {
    table.fault = fault_;
    return;
  }
  if (report_) {
    table.refused = report_;
    return;
  }
  try {
    check_.finish();
    table.refused = ground::report_text(ground::Report::kOutOfWorkspace);
  } catch (const exact::VorlakError& error) {
    table.refused = ground::ReportText{error.code(), error.message()};
  }
}

}  // namespace batch
