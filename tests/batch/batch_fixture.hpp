// Shared by the batch tests: tables as a user writes them, the package called directly (the
// reference for every comparison), the lines vorlak must print for them, and vorlak run as a
// child process.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "exact/vorlak.hpp"

namespace batch_test {

// A table written row by row, as the batch input has it.
struct RowTable {
  std::int32_t nrow = 0;
  std::int32_t ncol = 0;
  std::vector<double> rows;  // cell (i, j) at (i - 1) * ncol + j - 1

  std::vector<double> columns() const;  // column by column, LDTABL = nrow
  std::string text() const;             // "NROW NCOL cells...\n", cells in shortest digits
};

// The exact computation, as vorlak makes it by default; kConsoleCriteria is its --hybrid.
using exact::Criteria;
inline constexpr Criteria kExactOnly{0.0, 0.0, 0.0};

// What a direct call of the package gives.
struct Direct {
  bool solved = false;
  double PRE = 0.0;
  double PRT = 0.0;
  std::int32_t code = 0;
  std::string message;
};

Direct call_vorlak(const RowTable& table, const Criteria& criteria = exact::kConsoleCriteria);
// vorlak_in on an arena of `words` words.
Direct call_vorlak_in(const RowTable& table, std::int64_t words,
                      const Criteria& criteria = exact::kConsoleCriteria);
// vorlak_in on the caller's arena and state.
Direct call_vorlak_in(const RowTable& table, std::span<std::int32_t> arena, exact::State& state,
                      const Criteria& criteria = exact::kConsoleCriteria);

std::string shortest(double value);

// The line vorlak prints for table `number` with this result of the package (method "exact" or
// "hybrid" for a solved table, else an error line with its report), line end included.
std::string expected_line(std::int64_t number, const Direct& direct, std::int64_t words,
                          const std::string& method = "exact");

// The header line of vorlak's output.
inline const std::string kHeader =
    "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote\n";

// The tab-separated columns of a line, its line end dropped.
std::vector<std::string> columns_of(const std::string& line);

// Small random tables: 2..max_rows x 2..max_cols, cells 0..max_cell.
std::vector<RowTable> random_tables(std::uint64_t seed, int count, int max_rows, int max_cols,
                                    int max_cell);

std::string input_of(const std::vector<RowTable>& tables);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// vorlak with these arguments and this standard input; shell words after the command (a
// redirection) and before it (a ulimit) when given.
RunResult run_vorlak(const std::vector<std::string>& args, const std::string& input,
                     const std::string& before = "", const std::string& after = "");
// Its output without the header line, which it checks.
std::string body_of(const RunResult& run);

// A fresh directory for a test's files.
std::string scratch_directory();
void write_file(const std::string& path, const std::string& text);

std::vector<std::string> lines_of(const std::string& text);

}  // namespace batch_test
