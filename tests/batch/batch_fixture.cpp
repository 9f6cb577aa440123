/*
 * Builds the text that tests compare with the command's output, and runs the command itself
 * through a shell. A table goes two ways: as cells straight into the package, whose result or
 * thrown report becomes an expected nine-column line, and as text into a child process, whose
 * files are read back into a RunResult. The line builders and the parsers share one layout of
 * tab-separated columns, so a change to the columns must reach the header, the builders and the
 * tests' column indices together.
 */
#include "batch_fixture.hpp"

#include "simulate/simulate.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace batch_test {
namespace {

// Inside single quotes the shell takes every byte literally except the quote itself, which has to
// close the string, add an escaped quote and reopen it: a'b becomes 'a'\''b'.
std::string quoted(const std::string& arg) {
  std::string text = "'";
  for (const char c : arg) {
    if (c == '\'') {
      text += "'\\''";
    } else {
      text += c;
    }
  }
  return text + "'";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only the package's own error becomes an unsolved result; other exceptions pass through to the
// test.
template <class Call>
Direct direct(Call call) {
  Direct result;
  try {
    call(result.PRT, result.PRE);
    result.solved = true;
  } catch (const exact::VorlakError& error) {
    result.code = error.code();
    result.message = std::string(error.message());
  }
  return result;
}

}  // namespace

Direct call_vorlak(const RowTable& table, const Criteria& criteria) {
  const std::vector<double> cells = table.columns();
  return direct([&](double& prt, double& pre) {
    exact::VORLAK(table.nrow, table.ncol, cells, table.nrow, criteria.EXPLIM, criteria.PCTLIM,
                  criteria.MINLIM, prt, pre);
  });
}

Direct call_vorlak_in(const RowTable& table, std::span<std::int32_t> arena, exact::State& state,
                      const Criteria& criteria) {
  const std::vector<double> cells = table.columns();
  return direct([&](double& prt, double& pre) {
    exact::vorlak_in(arena, state, table.nrow, table.ncol, cells, table.nrow, criteria.EXPLIM,
                     criteria.PCTLIM, criteria.MINLIM, prt, pre);
  });
}

// Arena and state are made anew for the same size, so nothing carries over from an earlier call.
Direct call_vorlak_in(const RowTable& table, std::int64_t words, const Criteria& criteria) {
  std::vector<std::int32_t> arena(static_cast<std::size_t>(words));
  exact::State state(words);
  return call_vorlak_in(table, arena, state, criteria);
}

std::string expected_line(std::int64_t number, const Direct& direct, std::int64_t words,
                          const std::string& method) {
  const std::string head = std::to_string(number) + "\t";
  if (!direct.solved) {
    // Six tabs after "error" leave p_table to simulations empty and put the report in the ninth
    // column, note.
    return head + "\terror\t\t\t\t\t\tcode " + std::to_string(direct.code) + ": " + direct.message +
           "\n";
  }
  // The p-value is clamped to [0, 1]; PRT is shown as the package gives it.
  const double p = std::min(std::max(direct.PRE, 0.0), 1.0);
  // A hybrid p-value below 1e-5 is within the chi-square tails' tolerance, and says so.
  const std::string note =
      method == "hybrid" && p < 1e-5
          ? "hybrid p below 1e-5: within its chi-square tolerance, no measure of the exact p"
          : "";
  return head + support::shortest_digits(p) + "\t" + method + "\t" +
         support::shortest_digits(direct.PRT) + "\t\t\t" + std::to_string(words) + "\t\t" +
         note + "\n";
}

std::string sum_line(std::int64_t number, const RowTable& table, const std::string& note) {
  // The cells as the command rounds them, halves away from zero.
  const auto cell = [&](std::size_t k) { return std::int64_t{std::llround(table.rows.at(k))}; };
  // Cells go in row by row; at() throws if the table has fewer than four.
  const simulate::TwoByTwo sum = simulate::hypergeometric_2x2(cell(0), cell(1), cell(2), cell(3));
  return std::to_string(number) + "\t" + support::shortest_digits(std::min(sum.p_value, 1.0)) +
         "\texact\t" + support::shortest_digits(sum.p_table) + "\t\t\t\t\t" + note + "\n";
}

// Empty columns are kept, so indices stay fixed: "1\t\terror" gives "1", "" and "error".
std::vector<std::string> columns_of(const std::string& line) {
  std::vector<std::string> columns(1);
  for (const char c : line) {
    if (c == '\n') break;
    if (c == '\t') {
      columns.emplace_back();
    } else {
      columns.back() += c;
    }
  }
  return columns;
}

std::string input_of(const std::vector<RowTable>& tables) {
  std::string input;
  for (const RowTable& table : tables) input += table.text();
  return input;
}

std::string scratch_directory() {
  std::string pattern = ::testing::TempDir() + "batch_test_XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so pattern is the real path afterwards.
  // The caller removes the directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

RunResult run_vorlak(const std::vector<std::string>& args, const std::string& input,
                     const std::string& before, const std::string& after) {
  const std::string dir = scratch_directory();
  write_file(dir + "/in", input);
  std::string command = before + " " + quoted(VORLAK_BINARY);
  for (const std::string& arg : args) command += " " + quoted(arg);
  // The shell applies redirections from left to right, so one in `after` overrides these: with "1>
  // /dev/full", the out file is created but stays empty.
  command += " < " + quoted(dir + "/in") + " > " + quoted(dir + "/out") + " 2> " +
             quoted(dir + "/err") + " " + after;
  const int raw = std::system(("{ " + command + "; }").c_str());
  RunResult run;
  // This is the shell's status; -1 means that the shell itself did not exit normally.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(dir + "/out");
  run.err = read_file(dir + "/err");
  std::filesystem::remove_all(dir);
  return run;
}

std::string body_of(const RunResult& run) {
  EXPECT_EQ(run.out.substr(0, kHeader.size()), kHeader);
  // The min keeps substr from throwing when the output is shorter than the header, as after a
  // failed start; the body is then empty.
  return run.out.substr(std::min(run.out.size(), kHeader.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line end and it is put back, also on a last line that had none.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

}  // namespace batch_test
