#include "batch_fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace batch_test {
namespace {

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

Direct call_vorlak_in(const RowTable& table, std::int64_t words, const Criteria& criteria) {
  std::vector<std::int32_t> arena(static_cast<std::size_t>(words));
  exact::State state(words);
  return call_vorlak_in(table, arena, state, criteria);
}

std::string expected_line(std::int64_t number, const Direct& direct, std::int64_t words,
                          const std::string& method) {
  const std::string head = std::to_string(number) + "\t";
  if (!direct.solved) {
    return head + "\terror\t\t\t\t\t\tcode " + std::to_string(direct.code) + ": " + direct.message +
           "\n";
  }
  // The p-value is clamped to [0, 1]; PRT is shown as the package gives it.
  const double p = std::min(std::max(direct.PRE, 0.0), 1.0);
  return head + support::shortest_digits(p) + "\t" + method + "\t" +
         support::shortest_digits(direct.PRT) + "\t\t\t" + std::to_string(words) + "\t\t\n";
}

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
  command += " < " + quoted(dir + "/in") + " > " + quoted(dir + "/out") + " 2> " +
             quoted(dir + "/err") + " " + after;
  const int raw = std::system(("{ " + command + "; }").c_str());
  RunResult run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(dir + "/out");
  run.err = read_file(dir + "/err");
  std::filesystem::remove_all(dir);
  return run;
}

std::string body_of(const RunResult& run) {
  EXPECT_EQ(run.out.substr(0, kHeader.size()), kHeader);
  return run.out.substr(std::min(run.out.size(), kHeader.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

}  // namespace batch_test
