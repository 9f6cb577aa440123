#include "batch/solver.hpp"

#include <algorithm>
#include <charconv>
#include <new>
#include <span>

namespace batch {
namespace {

// Codes that a larger arena can cure: node store or bound cache full, arena too small.
bool is_room_code(std::int32_t code) { return code == 6 || code == 7 || code == 40; }

Outcome refusal(ground::Report report) {
  const ground::ReportText text = ground::report_text(report);
  Outcome outcome;
  outcome.code = text.code;
  outcome.message = text.message;
  return outcome;
}

void append_double(std::string& line, double value) {
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, result.ptr);
}

}  // namespace

std::int64_t limit_cells(std::int64_t words) { return words / 4; }

Solver::Solver(Criteria criteria, ArenaPolicy policy) : criteria_(criteria), policy_(policy) {}

// Grows the arena and its state to words, releasing the old pair first so that a worker never
// holds more than one arena. Throws std::bad_alloc, leaving no arena.
void Solver::reserve(std::int64_t words) {
  if (words <= capacity_) return;
  state_.reset();
  arena_.reset();
  capacity_ = 0;
  // Not cleared: the package initialises every array it reads.
  arena_ = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(words));
  state_.emplace(words);
  capacity_ = words;
}

Outcome Solver::attempt(const Table& table, std::int64_t words) {
  const std::span<std::int32_t> arena(arena_.get(), static_cast<std::size_t>(words));
  Outcome outcome;
  outcome.words = words;
  try {
    exact::vorlak_in(arena, *state_, table.NROW, table.NCOL, table.cells, table.NROW,
                     criteria_.EXPLIM, criteria_.PCTLIM, criteria_.MINLIM, outcome.PRT,
                     outcome.PRE);
    outcome.solved = true;
  } catch (const exact::VorlakError& error) {
    outcome.code = error.code();
    outcome.message = error.message();
  }
  return outcome;
}

bool Solver::retries(const Outcome& outcome, std::int64_t words) const {
  return !outcome.solved && is_room_code(outcome.code) && words < policy_.max_words;
}

// A table whose retry cannot get its memory keeps the failure of the last size tried.
Outcome Solver::solve(const Table& table) {
  if (table.refused) return refusal(*table.refused);
  std::int64_t words = policy_.first_words;
  reserve(words);
  Outcome outcome = attempt(table, words);
  while (retries(outcome, words)) {
    words = std::min(2 * words, policy_.max_words);
    try {
      reserve(words);
    } catch (const std::bad_alloc&) {
      break;
    }
    outcome = attempt(table, words);
  }
  return outcome;
}

std::string format_line(std::int64_t number, const Outcome& outcome) {
  std::string line = std::to_string(number);
  if (outcome.solved) {
    line.push_back('\t');
    append_double(line, outcome.PRE);
    line.push_back('\t');
    append_double(line, outcome.PRT);
    line.push_back('\t');
    line.append(std::to_string(outcome.words));
  } else {
    line.append("\terror\t");
    line.append(std::to_string(outcome.code));
    line.push_back('\t');
    line.append(outcome.message);
  }
  line.push_back('\n');
  return line;
}

}  // namespace batch
