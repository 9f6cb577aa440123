// One worker's computation of batch tables: its own arena and exact::State, grown on demand and
// kept for the next table, so a run allocates only when a table needs a larger arena than the
// worker has had. The first try of every table uses the first size (WKSIZE unless fixed), so a
// table that VORLAK solves gets VORLAK's result; a table that runs out of room (codes 6, 7, 40) is
// tried again with twice the arena, up to the largest size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch/table_reader.hpp"
#include "exact/vorlak.hpp"

namespace batch {

// The console's hybrid criteria; EXPLIM <= 0 turns the hybrid off.
struct Criteria {
  double EXPLIM = 5.0;
  double PCTLIM = 80.0;
  double MINLIM = 1.0;
};

// Largest arena of the retries unless the command line says otherwise: 2^26 words (256 MiB).
inline constexpr std::int64_t kDefaultMaxWords = std::int64_t{1} << 26;

struct ArenaPolicy {
  std::int64_t first_words = exact::WKSIZE;
  std::int64_t max_words = kDefaultMaxWords;  // at least first_words; equal: no retries
};

// Cells beyond which no arena of at most `words` words can hold a table's layout: the bound
// scratch alone takes 2 (NROW + NCOL + 1) max(NROW, NCOL) > 4 NROW NCOL words.
std::int64_t limit_cells(std::int64_t words);

struct Outcome {
  bool solved = false;
  double PRE = 0.0;
  double PRT = 0.0;
  std::int64_t words = 0;    // arena of the result
  std::int32_t code = 0;     // of the failure
  std::string_view message;  // of the failure; static text
};

class Solver {
 public:
  Solver(Criteria criteria, ArenaPolicy policy);
  Outcome solve(const Table& table);

 private:
  Outcome attempt(const Table& table, std::int64_t words);
  void reserve(std::int64_t words);
  bool retries(const Outcome& outcome, std::int64_t words) const;

  Criteria criteria_;
  ArenaPolicy policy_;
  std::int64_t capacity_ = 0;
  std::unique_ptr<std::int32_t[]> arena_;
  std::optional<exact::State> state_;
};

// The output line of a table, with its line end: number, PRE, PRT and the arena's words, or
// number, "error", code and message; tab-separated, doubles in the shortest digits that read back
// to the same value.
std::string format_line(std::int64_t number, const Outcome& outcome);

}  // namespace batch
