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
#include "tests/support/criteria.hpp"
#include "tests/support/tables.hpp"

namespace batch_test {

using support::Criteria;
using support::random_tables;
using support::RowTable;

// What a direct call of the package gives.
struct Direct {
  bool solved = false;
  double PRE = 0.0;
  double PRT = 0.0;
  std::int32_t code = 0;
  std::string message;
};

Direct call_vorlak(const RowTable& table, const Criteria& criteria = support::kConsoleCriteria);
// vorlak_in on an arena of `words` words.
Direct call_vorlak_in(const RowTable& table, std::int64_t words,
                      const Criteria& criteria = support::kConsoleCriteria);
// vorlak_in on the caller's arena and state.
Direct call_vorlak_in(const RowTable& table, std::span<std::int32_t> arena, exact::State& state,
                      const Criteria& criteria = support::kConsoleCriteria);

// The line vorlak prints for table `number` with this result of the package (method "exact" or
// "hybrid" for a solved table, else an error line with its report), line end included.
std::string expected_line(std::int64_t number, const Direct& direct, std::int64_t words,
                          const std::string& method = "exact");

// The line of an exact 2 x 2 table, which the command computes by the hypergeometric sum.
std::string sum_line(std::int64_t number, const RowTable& table,
                     const std::string& note = "hypergeometric sum");

// The header line of vorlak's output.
inline const std::string kHeader =
    "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote\n";

// The tab-separated columns of a line, its line end dropped.
std::vector<std::string> columns_of(const std::string& line);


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
