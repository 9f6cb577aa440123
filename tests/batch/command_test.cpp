// The vorlak command end to end, run as a child process. Every expected exact line comes from a
// direct call of the package on the same table (VORLAK, or vorlak_in at the size the command
// reports), every 2 x 2 and Monte Carlo figure from the simulate library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/options.hpp"
#include "batch_fixture.hpp"
#include "ground/errors.hpp"
#include "simulate/simulate.hpp"
#include "solver/text.hpp"
#include "tests/support/fixtures.hpp"

namespace batch_test {
namespace {

constexpr std::int64_t kFixed = exact::WKSIZE;
constexpr std::int64_t kCap = solver::kDefaultMaxWorkspace;

using support::kFiveBySeven;
using support::kTotal65;
using support::kTotalBeyondArena;

// PRE rounds to 1.0000000000000002.
const RowTable kRoundsAboveOne = {2, 2, {1, 1, 1, 1}};

// The tables worked by hand for the package, each solved by VORLAK.
std::vector<RowTable> worked_tables() {
  return {
      support::kTwoByThree.table,
      support::kTwoByThree.table.transposed(),
      support::kTwoByTwo.table,
      support::kThreeByThree.table,
      kTotal65.table,  // the hybrid settles part of it
      kRoundsAboveOne,
      {2, 2, {98572, 1, 1, 1}},                        // the last total with room for one hash slot
      {3, 4, {989, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // a total of 1000
  };
}

// Tables that VORLAK refuses in the fixed arena, by the report they reach.
const RowTable kNegativeCell = {2, 2, {1, -1, 2, 3}};
const RowTable kAllZero = {2, 2, {0, 0, 0, 0}};
const RowTable kOneColumn = {3, 1, {1, 2, 3}};
const RowTable kKeyOverflow = {
    7, 6, {0, 7, 9, 0, 9, 4, 5, 8, 9, 7, 2, 2, 5, 10, 7, 6, 6, 10, 1, 3, 0,
           7, 4, 4, 4, 0, 7, 3, 3, 2, 8, 7, 9, 3, 6,  8, 6, 3, 2,  8, 7, 1}};
const RowTable kKeyTableFull = {4, 4, {0, 4, 1, 1, 5, 1, 0, 1, 0, 8, 4, 6, 4, 0, 7, 7}};
const RowTable kBoundCacheFull = {
    4, 5, {7, 2, 4, 0, 7, 3, 7, 0, 1, 3, 5, 7, 5, 4, 7, 2, 6, 0, 4, 6}};
const RowTable kEntriesFullNewValue = {
    3, 6, {1, 0, 8, 11, 0, 8, 3, 1, 10, 4, 11, 11, 4, 5, 7, 2, 8, 1}};
const RowTable kEntriesFullNewKey = {
    3, 8, {2, 12, 2, 2, 7, 12, 5, 2, 6, 8, 5, 7, 12, 0, 3, 10, 3, 0, 0, 5, 11, 1, 13, 10}};
const RowTable kLongestPathFull = {
    5, 8, {9, 8, 3, 2, 1, 8, 9,  2, 11, 0, 9, 4, 9,  10, 7, 6, 1, 2, 8,  10,
           9, 4, 9, 8, 8, 6, 10, 8, 1,  1, 0, 0, 10, 5,  3, 3, 8, 4, 10, 4}};

struct Refusal {
  ground::Report report;
  RowTable table;
};

// One table per report text that a table of whole numbers can reach in the fixed arena but code
// 40 (which a 2 x 2 table answers otherwise).
std::vector<Refusal> refusals() {
  using ground::Report;
  return {
      {Report::kNegativeCell, kNegativeCell},
      {Report::kAllZero, kAllZero},
      {Report::kTooFewColumns, kOneColumn},
      {Report::kKeyOverflow, kKeyOverflow},
      {Report::kKeyTableFull, kKeyTableFull},
      {Report::kBoundCacheFull, kBoundCacheFull},
      {Report::kEntriesFullNewValue, kEntriesFullNewValue},
      {Report::kEntriesFullNewKey, kEntriesFullNewKey},
      {Report::kLongestPathFull, kLongestPathFull},
  };
}

std::vector<RowTable> refused_tables() {
  std::vector<RowTable> tables;
  for (const Refusal& refusal : refusals()) tables.push_back(refusal.table);
  return tables;
}

// Ends in code 6 at every arena up to the default cap, each try within milliseconds.
const RowTable kBeyondTheCap = {
    5, 5, {2, 2, 1, 2, 0, 2, 4, 4, 5, 0, 16, 15, 7, 13, 0, 5, 11, 22, 18, 1, 3, 4, 3, 1, 0}};
// Solved only at the default cap, after more than a minute of one core.
const RowTable kSlow = {
    5, 5, {2, 1, 0, 0, 4, 10, 3, 2, 1, 5, 10, 0, 2, 2, 7, 4, 3, 0, 4, 12, 8, 5, 1, 10, 9}};
// Both rows above 46340: the node keys overflow (code 5).
const RowTable kLargeTwoByTwo = {2, 2, {50000, 50000, 50000, 50001}};

// Random tables that VORLAK solves; small enough for thousands to run under a sanitizer.
std::vector<RowTable> solved_random_tables(std::uint64_t seed, int count) {
  std::vector<RowTable> tables;
  for (const RowTable& table : random_tables(seed, count, 4, 5, 4)) {
    if (call_vorlak(table, support::kExactCriteria).solved) tables.push_back(table);
  }
  return tables;
}

// An exact 2 x 2 table that passes the package's checks, which the command sums.
bool summed(const RowTable& table) {
  if (table.nrow != 2 || table.ncol != 2) return false;
  double total = 0.0;
  for (const double cell : table.rows) {
    if (!(cell >= 0.0)) return false;
    total += std::round(cell);
  }
  return total > 0.0;
}

// The lines that VORLAK's results give for these tables, numbered from 1; an exact 2 x 2 table
// that passes the package's checks gets the hypergeometric sum instead.
std::string vorlak_lines(const std::vector<RowTable>& tables,
                         const Criteria& criteria = support::kExactCriteria) {
  const bool hybrid = criteria.EXPLIM > 0.0;
  std::string lines;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const auto number = static_cast<std::int64_t>(k + 1);
    lines += !hybrid && summed(tables[k])
                 ? sum_line(number, tables[k])
                 : expected_line(number, call_vorlak(tables[k], criteria), kFixed,
                                 hybrid ? "hybrid" : "exact");
  }
  return lines;
}

// The retries as the command documents them: the fixed size first, then twice the arena up to
// max_words, while the failure is one of room.
std::string retried_line(std::int64_t number, const RowTable& table, std::int64_t max_words) {
  if (summed(table)) return sum_line(number, table);
  std::int64_t words = kFixed;
  Direct result = call_vorlak(table, support::kExactCriteria);
  while (!result.solved && ground::needs_more_room(result.code) && words < max_words) {
    words = std::min(2 * words, max_words);
    result = call_vorlak_in(table, words, support::kExactCriteria);
  }
  return expected_line(number, result, words);
}

std::string column(const std::string& line, std::size_t k) { return columns_of(line).at(k); }

TEST(Command, TablesVorlakSolvesGetItsResultsBitForBit) {
  std::vector<RowTable> tables = worked_tables();
  for (const RowTable& table : solved_random_tables(21, 2500)) tables.push_back(table);
  const std::vector<std::string> want = lines_of(vorlak_lines(tables));
  const std::vector<std::vector<std::string>> runs = {
      {}, {"--exact"}, {"--workspace", "200000"}, {"--jobs", "3"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.empty() ? "defaults" : args[0]);
    const RunResult run = run_vorlak(args, input_of(tables));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> got = lines_of(body_of(run));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (got[k] != want[k]) ADD_FAILURE() << tables[k].text() << got[k] << want[k];
    }
  }
  // PRE of 2 2 1 1 1 1 is above 1 by rounding; the line shows 1, and PRT as the package has it.
  ASSERT_GT(call_vorlak(kRoundsAboveOne, support::kExactCriteria).PRE, 1.0);
}

#ifdef TESSARO_BINARY
// The console prints PRE with six decimals, with the hybrid on; it must be vorlak --hybrid's
// p-value rounded so.
TEST(Command, TessaroPrintsTheHybridValueToSixDecimals) {
  std::vector<RowTable> tables = worked_tables();
  for (const RowTable& table : solved_random_tables(22, 300)) tables.push_back(table);
  std::string dialogue;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    dialogue += tables[k].text() + (k + 1 < tables.size() ? "y\n" : "n\n");
  }
  const std::string dir = scratch_directory();
  write_file(dir + "/in", dialogue);
  const std::string command =
      std::string("'") + TESSARO_BINARY + "' < '" + dir + "/in' > '" + dir + "/out'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream printed(dir + "/out");
  const std::string label = "The Fisher/hybrid probability for this table is: ";
  std::vector<std::string> six_decimals;
  for (std::string line; std::getline(printed, line);) {
    const std::size_t at = line.find(label);
    if (at == std::string::npos) continue;
    std::istringstream field(line.substr(at + label.size()));
    six_decimals.emplace_back();
    field >> six_decimals.back();
  }
  std::filesystem::remove_all(dir);
  const std::vector<std::string> lines =
      lines_of(body_of(run_vorlak({"--hybrid"}, input_of(tables))));
  ASSERT_EQ(six_decimals.size(), tables.size());
  ASSERT_EQ(lines.size(), tables.size());
  for (std::size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE(tables[k].text());
    char rounded[32];
    std::snprintf(rounded, sizeof rounded, "%.6f", std::stod(column(lines[k], 1)));
    EXPECT_EQ(six_decimals[k], rounded);
  }
}
#endif

// With no fallback, the fixed arena's refusals are the package's reports, also for tables too
// large for the arena to lay out, whose cells vorlak does not keep.
TEST(Command, RefusalsWithoutFallbackAreVorlaksReports) {
  std::vector<RowTable> tables;
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.table.text());
    // Under the console's criteria, where each reaches the report it is named after.
    const Direct direct = call_vorlak(refusal.table);
    EXPECT_EQ(direct.code, ground::report_text(refusal.report).code);
    EXPECT_EQ(direct.message, ground::report_text(refusal.report).message);
    tables.push_back(refusal.table);
  }
  for (const double fill : {0.0, 1.0, 2.0}) {
    tables.push_back({250, 250, std::vector<double>(250 * 250, fill)});
  }
  tables[tables.size() - 2].rows[1000] = -1.0;
  std::set<std::int32_t> codes;
  for (const RowTable& table : tables) {
    const Direct direct = call_vorlak(table, support::kExactCriteria);
    ASSERT_FALSE(direct.solved) << table.text();
    codes.insert(direct.code);
  }
  ASSERT_EQ(codes, (std::set<std::int32_t>{2, 3, 4, 5, 6, 7, 30, 40}));
  const RunResult run = run_vorlak({"--workspace", "200000", "--no-fallback"}, input_of(tables));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(body_of(run), vorlak_lines(tables));
  EXPECT_EQ(run.err, "");
}

// A table that ends in code 6, 7 or 40 is computed again with twice the arena; the line names
// the size that gave the result, and that result is the package's own at that size.
TEST(Command, RoomFailuresAreRetriedWithTwiceTheArena) {
  const std::vector<RowTable> tables = {kKeyTableFull, kBoundCacheFull, kEntriesFullNewValue,
                                        kNegativeCell, kFiveBySeven,    kTotalBeyondArena};
  struct Case {
    std::vector<std::string> args;
    std::int64_t max_words;
  };
  const Case cases[] = {
      {{"--no-fallback"}, kCap},
      {{"--no-fallback", "--max-workspace", "300000"}, 300000},  // 200000, then 300000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_words);
    std::string want;
    for (std::size_t k = 0; k < tables.size(); ++k) {
      want += retried_line(static_cast<std::int64_t>(k + 1), tables[k], c.max_words);
    }
    const RunResult run = run_vorlak(c.args, input_of(tables));
    EXPECT_EQ(run.status, 1);  // code 2 is no matter of room
    EXPECT_EQ(body_of(run), want);
  }
  // The exact p-value of the seven-column table is about 0.0393, at twice the fixed arena.
  const std::string line = retried_line(1, kFiveBySeven, kCap);
  EXPECT_NEAR(std::stod(column(line, 1)), 0.0393, 5e-5);
  EXPECT_EQ(column(line, 6), "400000");
}

// A sort of 3071 equal column totals: the arena is too small up to 2^25 words (code 40), and
// the first size that holds the layout ends in code 20, which neither a retry nor Monte Carlo
// answers.
TEST(Command, RetriesStopAtAFailureThatIsNotOfRoom) {
  RowTable table{2, 3071, {}};
  table.rows.assign(2 * 3071, 0.0);
  std::fill(table.rows.begin(), table.rows.begin() + 3071, 1.0);
  const std::int64_t words = std::int64_t{1} << 25;
  const RunResult run = run_vorlak({"--max-workspace", std::to_string(words)}, table.text());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(body_of(run), retried_line(1, table, words));
  EXPECT_EQ(column(body_of(run), 8).rfind("code 20: ", 0), 0U);
}

TEST(Command, CriteriaReachThePackage) {
  const std::vector<RowTable> tables = worked_tables();
  struct Case {
    std::vector<std::string> args;
    Criteria criteria;
  };
  const Case cases[] = {
      {{"--hybrid"}, support::kConsoleCriteria},
      {{"--hybrid=5,200,1"}, {5.0, 200.0, 1.0}},
      {{"--hybrid=2.5,50,0.5"}, {2.5, 50.0, 0.5}},
      {{"--hybrid=2.5,50,0.5", "--exact"}, support::kExactCriteria},  // the later wins
      // EXPLIM not positive: no sub-table passes the hybrid test, and the lines say exact.
      {{"--hybrid=-1,-1,-1"}, {-1.0, -1.0, -1.0}},
      {{"--hybrid=0,80,1"}, {0.0, 80.0, 1.0}},
      {{"--simulate", "--hybrid"}, support::kConsoleCriteria},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(body_of(run_vorlak(c.args, input_of(tables))), vorlak_lines(tables, c.criteria));
  }
  // The hybrid does change this table's value, so the cases above can tell the criteria apart.
  EXPECT_NE(call_vorlak(kTotal65.table).PRE,
            call_vorlak(kTotal65.table, support::kExactCriteria).PRE);
}

// Every exact 2 x 2 table gets the hypergeometric sum, whose accuracy does not fall with the total
// as the network's log factorials' does; the hybrid's gets it where its try cannot finish, with
// or without fallback; a table beyond the sum keeps the package's report.
TEST(Command, TwoByTwoTablesGetTheHypergeometricSum) {
  const RowTable wide = {2, 2, {3000000, 5, 3, 2}};
  const RowTable beyond = {2, 2, {1e300, 1, 1, 1}};
  const std::string input = kLargeTwoByTwo.text() + wide.text() + beyond.text();
  const std::string refused = "3\t\terror\t\t\t\t\t\tcode 40: Out of workspace.\n";
  const std::string exact =
      sum_line(1, kLargeTwoByTwo) + sum_line(2, wide) + refused;
  const std::string hybrid = sum_line(1, kLargeTwoByTwo, "hypergeometric sum after code 5") +
                             sum_line(2, wide, "hypergeometric sum after code 40 at 4194304 words") +
                             refused;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, exact}, {{"--no-fallback"}, exact}, {{"--hybrid"}, hybrid},
      {{"--hybrid", "--no-fallback"}, hybrid}};
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.empty() ? "defaults" : args.back());
    const RunResult run = run_vorlak(args, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(body_of(run), want);
  }
  // The sum, not the network: at this total the network's p-value is 0.35888115879, off in its
  // seventh digit (the true value, 0.35888148718, from a high-precision sum).
  const std::string line = body_of(run_vorlak({}, "2 2 24928 21431 23868 20772\n"));
  EXPECT_EQ(column(line, 1).substr(0, 12), "0.3588814871");
}

// Monte Carlo lines: the estimate and interval of the simulate library for the table's margins,
// key (seed, table number) and B; the note says why.
TEST(Command, TablesBeyondTheBudgetGetAMonteCarloLine) {
  const RowTable& table = kBeyondTheCap;
  std::vector<std::int32_t> counts(table.rows.begin(), table.rows.end());
  const simulate::Observed observed = simulate::observe(table.nrow, table.ncol, counts);
  const auto line = [&](std::int64_t number, std::uint64_t seed, std::int64_t B,
                        const std::string& note) {
    const simulate::Estimate e =
        simulate::monte_carlo(observed.rows, observed.cols, observed.cost, B,
                              {seed, static_cast<std::uint64_t>(number)}, 1);
    return std::to_string(number) + "\t" + support::shortest_digits(e.p_value) + "\tmonte-carlo\t" +
           support::shortest_digits(observed.p_table) + "\t" + support::shortest_digits(e.ci_low) +
           "\t" + support::shortest_digits(e.ci_high) + "\t\t" + std::to_string(B) + "\t" + note +
           "\n";
  };
  const std::string two = table.text() + table.text();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"--simulations", "20000"},
       line(1, solver::kDefaultSeed, 20000, "code 6 at 4194304 words") +
           line(2, solver::kDefaultSeed, 20000, "code 6 at 4194304 words")},
      {{"--simulations", "5000", "--seed", "77", "--max-workspace", "400000"},
       line(1, 77, 5000, "code 6 at 400000 words") + line(2, 77, 5000, "code 6 at 400000 words")},
      {{"--simulate", "--simulations=3000"}, line(1, 1, 3000, "") + line(2, 1, 3000, "")},
      {{"--workspace", "300000", "--simulations", "3000"},
       line(1, 1, 3000, "code 6 at 300000 words") + line(2, 1, 3000, "code 6 at 300000 words")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult run = run_vorlak(c.args, two);
    EXPECT_EQ(run.status, 0);  // a Monte Carlo line is no error line
    EXPECT_EQ(body_of(run), c.want);
  }
  const RunResult none = run_vorlak({"--no-fallback"}, table.text());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(column(body_of(none), 2), "error");
  EXPECT_EQ(column(body_of(none), 8).rfind("code 6: ", 0), 0U);
}

// Monte Carlo's own work bound cuts B to whole blocks; the line states the B drawn, says it was
// cut, and its estimate is the library's for that B.
TEST(Command, MonteCarloWorkBoundCutsBAndSaysSo) {
  const std::int64_t asked = 10000000;
  const RunResult run =
      run_vorlak({"--simulate", "--simulations", std::to_string(asked)}, kFiveBySeven.text());
  EXPECT_EQ(run.status, 0);
  const std::string line = body_of(run);
  EXPECT_EQ(column(line, 8), "B cut from 10000000 by the work bound");
  const std::int64_t drawn = std::stoll(column(line, 7));
  EXPECT_LT(drawn, asked);
  EXPECT_EQ(drawn % simulate::kBlock, 0);
  std::vector<std::int32_t> counts(kFiveBySeven.rows.begin(), kFiveBySeven.rows.end());
  const simulate::Observed observed =
      simulate::observe(kFiveBySeven.nrow, kFiveBySeven.ncol, counts);
  const simulate::Estimate e = simulate::monte_carlo(observed.rows, observed.cols, observed.cost,
                                                     drawn, {solver::kDefaultSeed, 1}, 4);
  EXPECT_EQ(column(line, 1), support::shortest_digits(e.p_value));
  EXPECT_EQ(column(line, 4), support::shortest_digits(e.ci_low));
  EXPECT_EQ(column(line, 5), support::shortest_digits(e.ci_high));
}

// A table that runs for more than a minute ends at the work bound or the deadline, and falls
// back; without fallback its line says which bound ended it.
TEST(Command, WorkBoundAndDeadlineEndASlowTable) {
  struct Case {
    std::vector<std::string> args;
    std::string note;  // start of the note
  };
  const Case cases[] = {
      {{"--max-work", "1000000", "--simulations", "1000"}, "work bound at "},
      {{"--max-seconds", "0.5", "--simulations", "1000"}, "time limit at "},
      {{"--max-work", "1000000", "--no-fallback"}, "work bound at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult run = run_vorlak(c.args, kSlow.text());
    const std::string line = body_of(run);
    const bool fallback = c.args.back() != "--no-fallback";
    EXPECT_EQ(run.status, fallback ? 0 : 1);
    EXPECT_EQ(column(line, 2), fallback ? "monte-carlo" : "error");
    EXPECT_EQ(column(line, 8).rfind(c.note, 0), 0U) << line;
  }
}

TEST(Command, FractionalCellsAreErrorsUnlessRounded) {
  const std::string input = "2 2 1 2 3.5 4\n2 2 -1 0.5 1 1\n2 2 0 0 0.4 0\n2 2 1e-400 2 3 4\n";
  const RunResult run = run_vorlak({}, input);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = lines_of(body_of(run));
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "1\t\terror\t\t\t\t\t\trow 2, column 1: 3.5 is not a whole number\n");
  EXPECT_EQ(column(lines[1], 8), "code 2: All elements of TABLE must be positive.");
  EXPECT_EQ(lines[2], "3\t\terror\t\t\t\t\t\trow 2, column 1: 0.4 is not a whole number\n");
  // 1e-400 is the double it rounds to, 0: a count.
  EXPECT_EQ(lines[3], sum_line(4, {2, 2, {0, 2, 3, 4}}));

  const std::vector<RowTable> as_rounded = {{2, 2, {1, 2, 3.5, 4}},
                                            {2, 2, {-1, 0.5, 1, 1}},
                                            {2, 2, {0, 0, 0.4, 0}},
                                            {2, 2, {0, 2, 3, 4}}};
  EXPECT_EQ(body_of(run_vorlak({"--round", "--no-fallback"}, input)), vorlak_lines(as_rounded));
}

// A word is read whole: its leading zeros change nothing, and digits beyond a double's precision
// still make a fractional cell, in either format.
TEST(Command, LongWordsAreReadExactly) {
  const std::string want = vorlak_lines({{2, 2, {7, 1, 1, 1}}});
  for (const std::size_t zeros : {4095UL, 4096UL, 4097UL, 1000000UL}) {
    SCOPED_TRACE(zeros);
    const std::string seven = std::string(zeros, '0') + "7";
    const RunResult text = run_vorlak({}, "2 2 " + seven + " 1 1 1\n");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(body_of(text), want);
    const RunResult csv = run_vorlak({"--csv"}, "a,b\n" + seven + ",1\n1,1\n");
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(body_of(csv), want);
  }
  const std::string three = "3." + std::string(5000, '0') + "1";
  // The note shows the word's first 40 bytes.
  const std::string note =
      "row 1, column 1: 3." + std::string(38, '0') + "... is not a whole number";
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{}, std::vector<std::string>{"--csv"}}) {
    const std::string input = format.empty() ? "2 2 " + three + " 1 1 1\n" : three + ",1\n1,1\n";
    const RunResult strict = run_vorlak(format, input);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(body_of(strict), "1\t\terror\t\t\t\t\t\t" + note + "\n");
    std::vector<std::string> args = format;
    args.push_back("--round");
    EXPECT_EQ(body_of(run_vorlak(args, input)), vorlak_lines({{2, 2, {3, 1, 1, 1}}}));
  }
}

TEST(Command, MalformedInputEndsTheRunAfterTheTablesBeforeIt) {
  const std::string two_tables = "2 2 1 2 3 4\n2 3\n1 2 0\n3 0 4\n";
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"not a number", two_tables + "2 2\n1 2\n3 four\n",
       "vorlak: -:7: table 3: row 2, column 2: not a number: 'four'\n"},
      {"missing cell", two_tables + "2 2\n1 2\n3\n",
       "vorlak: -:7: table 3: the input ends after 3 of its 4 cells\n"},
      {"missing dimension", two_tables + "2\n",
       "vorlak: -:5: table 3: the input ends before the number of columns\n"},
      {"zero dimension", two_tables + "\n0 2 1 2\n",
       "vorlak: -:6: table 3: the number of rows is not a whole number from 1 to 2147483647: "
       "'0'\n"},
      // Terminal escapes, a NUL and bytes of another encoding are shown, not sent.
      {"control bytes", two_tables + std::string("2 2 1 2 3 \x1b[2J\0x\xff\n", 18),
       "vorlak: -:5: table 3: row 2, column 2: not a number: '\\x1b[2J\\x00x\\xff'\n"},
      // A long word is shown up to its first 4096 bytes.
      {"junk after 4096 zeros", two_tables + "2 2 1 2 3 " + std::string(4096, '0') + "junk\n",
       "vorlak: -:5: table 3: row 2, column 2: not a number: '" + std::string(4096, '0') +
           "...'\n"},
      {"a word beyond 1 MiB", two_tables + "2 2 1 2\n3 " + std::string(1 << 20, '0') + "1\n",
       "vorlak: -:6: table 3: row 2, column 2: a word longer than 1048576 bytes: '" +
           std::string(4096, '0') + "...'\n"},
  };
  const std::string want = vorlak_lines({{2, 2, {1, 2, 3, 4}}, {2, 3, {1, 2, 0, 3, 0, 4}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_vorlak({"--jobs", "4"}, c.input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(body_of(run), want);
    EXPECT_EQ(run.err, c.message);
  }
}

// Files are read in turn, standard input as "-" among them; a file that cannot be opened or
// read is named after the lines of every table before it.
TEST(Command, InputFaultsAreNamedAfterTheLinesBeforeThem) {
  const std::string dir = scratch_directory();
  const std::vector<RowTable> tables = worked_tables();
  write_file(dir + "/a.txt", input_of({tables[0], tables[1]}));
  write_file(dir + "/b.txt", "# second file\n" + tables[2].text() + "2 2 1 2\n");
  const std::string a_lines = vorlak_lines({tables[0], tables[1]});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string before;  // shell words before the command
    std::string lines;
    std::string message;
  };
  const Case cases[] = {
      {"numbers run on over the files",
       {dir + "/a.txt", "-", dir + "/b.txt"},
       "",
       vorlak_lines({tables[0], tables[1], tables[3], tables[2]}),
       "vorlak: " + dir + "/b.txt:5: table 5: the input ends after 2 of its 4 cells\n"},
      {"missing file",
       {dir + "/a.txt", dir + "/none.txt"},
       "",
       a_lines,
       "vorlak: " + dir + "/none.txt: cannot open: No such file or directory\n"},
      {"a read that fails",
       {dir + "/a.txt", "/proc/self/mem"},
       "",
       a_lines,
       "vorlak: /proc/self/mem: cannot read: Input/output error\n"},
      {"a directory",
       {dir + "/a.txt", dir},
       "",
       a_lines,
       "vorlak: " + dir + ": cannot read: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_vorlak(c.args, tables[3].text());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(body_of(run), c.lines);
    EXPECT_EQ(run.err, c.message);
  }
  // A directory as standard input.
  const RunResult run = run_vorlak({}, "", "", "0< " + dir);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vorlak: -: cannot read: Is a directory\n");
  std::filesystem::remove_all(dir);
}

// A read that fails after some of the input names the line it was to continue. The input is
// this process's memory up to a page that is not mapped, read through /proc/self/mem.
TEST(Command, AReadThatFailsMidwayNamesItsLine) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* pages =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  char* const end = static_cast<char*>(pages) + page;
  ASSERT_EQ(::munmap(end, page), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string lines;
    std::string message;
  };
  const Case cases[] = {
      {"tables",
       {},
       "2 2 1 2 3 4\n2 2\n1 ",
       vorlak_lines({{2, 2, {1, 2, 3, 4}}}),
       "vorlak: -:3: cannot read: Input/output error\n"},
      {"csv", {"--csv"}, "a,b\n1,2\r\n\"3\n", "", "vorlak: -:4: cannot read: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(end - c.input.size(), c.input.data(), c.input.size());
    const int fd = ::open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_LT(fd, 10);  // a single digit, for the shell's redirection
    const auto at = reinterpret_cast<std::uintptr_t>(end - c.input.size());
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(at), SEEK_SET), static_cast<off_t>(at));
    const RunResult run = run_vorlak(c.args, "", "", "0<&" + std::to_string(fd));
    ::close(fd);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(body_of(run), c.lines);
    EXPECT_EQ(run.err, c.message);
  }
  ::munmap(pages, page);
}

// A write that fails stops the run at once, whatever input is left.
TEST(Command, AFailedWriteEndsTheRun) {
  const RunResult full = run_vorlak({}, input_of(worked_tables()), "", "1> /dev/full");
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "vorlak: cannot write the output: No space left on device\n");
  // An endless producer into a reader that leaves at once, with SIGPIPE ignored: the pipeline
  // ends only because vorlak does, with its own status.
  const std::string dir = scratch_directory();
  write_file(dir + "/run.sh", "trap '' PIPE\nyes '2 2 1 2 3 4' 2> /dev/null | { '" +
                                  std::string(VORLAK_BINARY) + "' --jobs 2 2> '" + dir +
                                  "/err'; echo $? > '" + dir +
                                  "/status'; } | head -c 1 > /dev/null\n");
  ASSERT_EQ(std::system(("bash '" + dir + "/run.sh'").c_str()), 0);
  std::ifstream status(dir + "/status");
  int code = -1;
  status >> code;
  EXPECT_EQ(code, 2);
  std::ifstream err(dir + "/err");
  std::string message;
  std::getline(err, message);
  EXPECT_EQ(message, "vorlak: cannot write the output: Broken pipe");
  std::filesystem::remove_all(dir);
}

struct SignalledRun {
  bool exited = false;
  int status = -1;
  std::string out;
  std::string err;
};

// vorlak --jobs 4 on dir/in, its output read through a pipe; once `before` bytes have come, the
// reading pauses until vorlak waits in a write for room in the pipe, and the signal is sent.
SignalledRun signal_vorlak(const std::string& dir, int signal_number, std::size_t before) {
  constexpr useconds_t kPause = 50000;  // far longer than vorlak takes to fill the pipe
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const std::string in = dir + "/in";
  const std::string err = dir + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open(in.c_str(), O_RDONLY);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in_fd, 0);
    dup2(out[1], 1);
    dup2(err_fd, 2);
    for (const int fd : {in_fd, err_fd, out[0], out[1]}) close(fd);
    // Whatever the test runner ignores, vorlak must see the signal.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) signal(number, SIG_DFL);
    execl(VORLAK_BINARY, VORLAK_BINARY, "--jobs", "4", "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  SignalledRun run;
  char chunk[4096];
  bool sent = false;
  for (;;) {
    const ssize_t got = read(out[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.out.append(chunk, static_cast<std::size_t>(got));
    if (!sent && run.out.size() >= before) {
      usleep(kPause);
      kill(pid, signal_number);
      sent = true;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  std::ifstream err_file(err);
  std::stringstream text;
  text << err_file.rdbuf();
  run.err = text.str();
  return run;
}

// A signal that ends the run leaves whole lines only, the first ones in order, names the signal
// and exits with 128 + its number. A signal's default action cuts the line being written, and
// drops the lines not written yet.
TEST(Command, AStopSignalLeavesWholeLinesInOrder) {
  // 3 x 4 tables, slow enough that the reader stays ahead and the lines go out 64 KiB at a time.
  std::mt19937 random(24);
  std::vector<RowTable> tables(15000, RowTable{3, 4, std::vector<double>(12)});
  for (RowTable& table : tables) {
    for (double& cell : table.rows) cell = static_cast<double>(random() % 6);
  }
  const std::string full = kHeader + vorlak_lines(tables);
  const std::string dir = scratch_directory();
  write_file(dir + "/in", input_of(tables));
  struct Named {
    int number;
    std::string name;
  };
  const Named signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (int k = 0; k < 30; ++k) {
    const Named& sent = k < 20 ? signals[0] : signals[k % 3];
    const std::size_t before = 4096 + random() % (256 * 1024);
    SCOPED_TRACE(testing::Message() << sent.name << " after " << before << " bytes");
    const SignalledRun run = signal_vorlak(dir, sent.number, before);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 128 + sent.number);
    EXPECT_EQ(run.err, "vorlak: stopped by " + sent.name + "\n");
    ASSERT_GE(run.out.size(), before);
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_LT(run.out.size(), full.size());                      // stopped before the end
    EXPECT_TRUE(full.compare(0, run.out.size(), run.out) == 0);  // no diff: a megabyte
  }
  std::filesystem::remove_all(dir);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Threads that cannot start (their stacks beyond an address space of 400 MB) end the run with a
// message that says so, before any line.
TEST(Command, WorkersThatCannotStartEndTheRun) {
  const RunResult run = run_vorlak({"--jobs", "128"}, "2 2 1 2 3 4\n", "ulimit -v 400000;");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("vorlak: cannot start 128 worker threads: ", 0), 0U) << run.err;
}

// Memory that cannot be had ends the run with a message, not with a result that depends on the
// machine: here an address space of 600 MiB and tables whose retries reach 2^27 words.
TEST(Command, AFailedAllocationEndsTheRun) {
  const std::string input = "2 2 1 2 3 4\n2 3 100000000 1 1 1 1 1\n";
  const RunResult run =
      run_vorlak({"--max-workspace", std::to_string(exact::kMaxArenaWords), "--jobs", "1"}, input,
                 "ulimit -v 600000;");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(body_of(run), vorlak_lines({{2, 2, {1, 2, 3, 4}}}));
  EXPECT_EQ(run.err, "vorlak: table 2: out of memory\n");
}
#endif

TEST(Command, CsvTablesWithAndWithoutLabels) {
  const RowTable table{2, 3, {1, 2, 0, 3, 0, 4}};
  const std::string want = vorlak_lines({table});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string csv;
  };
  const Case cases[] = {
      {"plain", {}, "1,2,0\r\n3,0,4\r\n"},
      {"header and row names", {}, ",\"blue, dark\",brown,green\nmen,1,2,0\nwomen,3,0,4\n"},
      {"quoted numbers, blanks, no last line end", {}, "\"1\", 2 ,0\n3,0,4"},
      {"numeric labels forced",
       {"--header", "--row-names"},
       "year,1,2,3\n2001,1,2,0\n2002,3,0,4\n"},
      {"header only", {"--header"}, "1,2,3\n1,2,0\n\n3,0,4\n"},
      {"tab-separated", {}, "1\t2\t0\n3\t0\t4\n"},
      {"semicolons with labels", {}, ";a;b;c\r\nmen;1;2;0\r\nwomen;3;0;4\r\n"},
      {"delimiter given", {"--delimiter", "|"}, "1|2|0\n3|0|4\n"},
      {"tab given by name", {"--delimiter=tab"}, "1\t2\t0\n3\t0\t4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_vorlak({"--csv", "-"}, c.csv);
    EXPECT_EQ(run.err, "");
    if (!c.args.empty()) {
      std::vector<std::string> args = {"--csv"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult forced = run_vorlak(args, c.csv);
      EXPECT_EQ(forced.status, 0);
      EXPECT_EQ(body_of(forced), want);
    } else {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(body_of(run), want);
    }
  }
}

TEST(Command, MalformedCsvIsRefusedAndABadCellIsAnErrorLine) {
  struct Case {
    const char* name;
    std::string csv;
    int status;
    std::string err;
    std::string note;  // of the error line, if any
  };
  const Case cases[] = {
      {"ragged", "1,2,0\n3,0\n", 2, "vorlak: -:2: record 2 has 2 fields where the first has 3\n",
       ""},
      {"empty", "", 2, "vorlak: -: no table: the input holds no record\n", ""},
      {"header only", "a,b\n", 2, "vorlak: -: no table: no record of cells below the header\n", ""},
      {"open quote", "1,\"2\n", 2, "vorlak: -:1: the input ends inside a quoted field\n", ""},
      {"text after a quote", "1,2,0\n\"3\"x,0,4\n", 2,
       "vorlak: -:2: text after a closing quote: 'x'\n", ""},
      {"stray mark", std::string("\xEF") + "1,2\n", 2,
       "vorlak: -:1: a stray byte 0xEF at the start\n", ""},
      {"field beyond 1 MiB", "1,2,0\n3,\"" + std::string(1 << 20, '7') + "1\",4\n", 2,
       "vorlak: -:2: record 2, field 2 is longer than 1048576 bytes: '" + std::string(4096, '7') +
           "...'\n",
       ""},
      {"bad cell", "1,2,0\n3,x,4\n", 1, "", "row 2, column 2: not a number: 'x'"},
      {"fractional cell", "1,2,0\n3,0.5,4\n", 1, "", "row 2, column 2: 0.5 is not a whole number"},
      {"negative cell", "1,2,0\n3,-1,4\n", 1, "",
       "code 2: All elements of TABLE must be positive."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_vorlak({"--csv"}, c.csv);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (!c.note.empty()) {
      EXPECT_EQ(body_of(run), "1\t\terror\t\t\t\t\t\t" + c.note + "\n");
    }
  }
  // The tables of the files before a malformed one are written, then the fault with its file.
  const std::string dir = scratch_directory();
  write_file(dir + "/good.csv", "1,2,0\n3,0,4\n");
  write_file(dir + "/ragged.csv", "1,2\n3\n");
  write_file(dir + "/empty.csv", "");
  for (const char* bad : {"ragged.csv", "empty.csv"}) {
    SCOPED_TRACE(bad);
    const RunResult run = run_vorlak({"--csv", dir + "/good.csv", dir + "/" + bad}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(body_of(run), vorlak_lines({{2, 3, {1, 2, 0, 3, 0, 4}}}));
    EXPECT_EQ(run.err.rfind("vorlak: " + dir + "/" + bad + ":", 0), 0U) << run.err;
  }
  std::filesystem::remove_all(dir);
}

TEST(Command, ExitStatusSaysWhetherEveryTableGaveAPValue) {
  const std::string solved = "2 2 1 2 3 4\n";
  const std::string refused = "2 2 1 -2 3 4\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"all solved", {}, solved + solved, 0},
      {"no table", {}, "# nothing\n", 0},
      {"one refused", {}, solved + refused + solved, 1},
      {"refused, then malformed", {}, refused + "x", 2},
      {"Monte Carlo is an answer", {"--simulate", "--simulations", "100"}, solved, 0},
      {"unknown option", {"--fast"}, solved, 2},
      {"jobs out of range", {"--jobs", "0"}, solved, 2},
      {"retries below the fixed arena", {"--max-workspace", "100000"}, solved, 2},
      {"arena beyond 2^28", {"--workspace", "268435457"}, solved, 2},
      {"one arena and retries", {"--workspace", "300000", "--max-workspace", "400000"}, solved, 2},
      {"criteria short of one", {"--hybrid=5,80"}, solved, 2},
      {"criteria as the next word", {"--hybrid", "5,80,1"}, "", 2},  // a file that is not there
      {"no simulations", {"--simulations", "0"}, solved, 2},
      {"negative simulations", {"--simulations", "-5"}, solved, 2},
      {"simulations not a number", {"--simulations", "many"}, solved, 2},
      {"seed not a number", {"--seed", "x1"}, solved, 2},
      {"negative seed", {"--seed", "-1"}, solved, 2},
      {"no work", {"--max-work", "0"}, solved, 2},
      {"no seconds", {"--max-seconds", "0"}, solved, 2},
      {"memory not a size", {"--max-memory", "1T"}, solved, 2},
      {"header without csv", {"--header"}, solved, 2},
      {"delimiter without csv", {"--delimiter", ";"}, solved, 2},
      {"delimiter of two bytes", {"--csv", "--delimiter", ";;"}, solved, 2},
      {"quote as the delimiter", {"--csv", "--delimiter=\""}, solved, 2},
      {"flag with a value", {"--exact=1"}, solved, 2},
      {"help", {"--help"}, solved, 0},
      {"version", {"--version"}, solved, 0},
      {"help, short", {"-h"}, solved, 0},
      {"version, short", {"-V"}, solved, 0},
      {"no such short option", {"-x"}, solved, 2},
      {"one-sided", {"--alternative", "less"}, solved, 0},
      {"statistics at a level", {"--statistics", "--conf-level", "0.99"}, solved, 0},
      {"alternative misspelt", {"--alternative", "two_sided"}, solved, 2},
      {"alternative capitalised", {"--alternative=Less"}, solved, 2},
      {"alternative without a value", {"--alternative"}, solved, 2},
      {"level of 0", {"--statistics", "--conf-level", "0"}, solved, 2},
      {"level of 1", {"--statistics", "--conf-level=1"}, solved, 2},
      {"level not a number", {"--statistics", "--conf-level", "nan"}, solved, 2},
      {"level in percent", {"--statistics", "--conf-level", "95"}, solved, 2},
      {"level without statistics", {"--conf-level", "0.9"}, solved, 2},
      {"statistics with a value", {"--statistics=yes"}, solved, 2},
      {"source with a value", {"--source=1"}, solved, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_vorlak(c.args, c.input);
    EXPECT_EQ(run.status, c.status);
    // A command line that cannot be run is said so, and nothing else is written.
    if (c.status == 2 && c.input == solved) {
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("Try 'vorlak --help'."), std::string::npos) << run.err;
    }
  }
}

// The header and lines of a run whose header is not the plain one; the header checked.
std::vector<std::string> lines_after(const RunResult& run, const std::string& header) {
  std::vector<std::string> lines = lines_of(run.out);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return lines;
  EXPECT_EQ(lines.front(), header);
  lines.erase(lines.begin());
  return lines;
}

// A number of a line against SciPy's, to 1e-12 relative (0 and inf exactly).
void expect_close(const std::string& text, double want) {
  const std::optional<double> got = solver::parse_number(text);
  ASSERT_TRUE(got.has_value()) << text;
  if (want == 0.0 || std::isinf(want)) {
    EXPECT_EQ(*got, want) << text;
  } else {
    EXPECT_NEAR(*got, want, 1e-12 * std::abs(want)) << text;
  }
}

// The tails of a 2 x 2 table's hypergeometric distribution, as SciPy 1.10 gives them:
// scipy.stats.fisher_exact(table, alternative="less" | "greater")[1], computed once with
// /usr/bin/python3. An r x c table has no such tail: its line is an error line, and the run's
// status 1.
TEST(Command, OneSidedAlternativesAreTheTailsOfTwoByTwoTables) {
  struct Tails {
    RowTable table;
    double less;
    double greater;
  };
  const Tails cases[] = {
      {{2, 2, {1, 9, 11, 3}}, 0.0013797280926100418, 0.9999663480953022},
      {{2, 2, {8, 2, 1, 5}}, 0.9991258741258742, 0.024475524475524483},
      {{2, 2, {3, 1, 1, 3}}, 0.9857142857142858, 0.24285714285714283},
      {{2, 2, {0, 5, 5, 0}}, 0.003968253968253969, 1.0},
      {{2, 2, {12, 5, 3, 9}}, 0.9978677328002665, 0.01968489439490781},
      {{2, 2, {500, 480, 450, 530}}, 0.9894293023670188, 0.01337998692194486},
  };
  std::vector<RowTable> tables;
  for (const Tails& c : cases) tables.push_back(c.table);
  tables.push_back(support::kTwoByThree.table);
  const std::string input = input_of(tables);
  for (const char* alternative : {"less", "greater"}) {
    SCOPED_TRACE(alternative);
    const RunResult run = run_vorlak({"--alternative", alternative}, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(body_of(run));
    ASSERT_EQ(lines.size(), tables.size());
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(cases[k].table.text());
      EXPECT_EQ(column(lines[k], 2), "exact");
      expect_close(column(lines[k], 1),
                   std::string(alternative) == "less" ? cases[k].less : cases[k].greater);
    }
    EXPECT_EQ(lines.back(), "7\t\terror\t\t\t\t\t\ta one-sided alternative (" +
                                std::string(alternative) + ") needs a 2 x 2 table\n");
  }
  const RunResult two_sided = run_vorlak({"--alternative", "two-sided"}, input);
  EXPECT_EQ(two_sided.status, 0);
  EXPECT_EQ(two_sided.out, run_vorlak({}, input).out);
}

const std::string kStatisticsNames =
    "\todds_ratio\tconditional_odds_ratio\todds_ratio_low\todds_ratio_high\tchi2\tdf"
    "\tchi2_p_value\tg2\tg2_p_value";

// The plain header with these columns after the note.
std::string header_with(const std::string& columns) {
  return kHeader.substr(0, kHeader.size() - 1) + columns + "\n";
}

// The statistics columns against SciPy 1.10, computed once with /usr/bin/python3:
// fisher_exact(table)[0]; contingency.odds_ratio(table, kind="conditional"), its statistic and
// confidence_interval(level, alternative); chi2_contingency(table, correction=False), with
// lambda_="log-likelihood" for G2. A table that passed the checks has them on an error line too;
// one that failed them has every column empty, as an r x c table has the odds ratios.
TEST(Command, StatisticsColumnsAreSciPysValues) {
  constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const auto two_by_two = [](double low, double high) {
    return std::array<double, 9>{7.2,
                                 6.65438336820562,
                                 low,
                                 high,
                                 5.85483193277311,
                                 1.0,
                                 0.015534341414683461,
                                 6.074888427412215,
                                 0.0137116961203241};
  };
  const std::array<double, 9> r_by_c = {kEmpty,
                                        kEmpty,
                                        kEmpty,
                                        kEmpty,
                                        9.707604180331455,
                                        6.0,
                                        0.1375178407886902,
                                        9.782574523541685,
                                        0.13411196663484867};
  std::array<double, 9> refused;
  refused.fill(kEmpty);
  const std::vector<RowTable> tables = {
      {2, 2, {12, 5, 3, 9}}, {3, 4, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8}}, kNegativeCell};
  struct Case {
    std::vector<std::string> alternative;  // its option, if any
    std::vector<std::string> level;
    std::vector<std::array<double, 9>> want;  // per table
  };
  const Case cases[] = {
      {{}, {}, {two_by_two(1.0761184518012417, 55.70560237079638), r_by_c, refused}},
      {{"--alternative", "greater"},
       {"--conf-level", "0.9"},
       {two_by_two(1.7721952119008972, inf), r_by_c, refused}},
      {{"--alternative=less"},
       {"--conf-level=0.9"},
       {two_by_two(0.0, 28.60948379529525), r_by_c, refused}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--statistics"};
    args.insert(args.end(), c.level.begin(), c.level.end());
    args.insert(args.end(), c.alternative.begin(), c.alternative.end());
    SCOPED_TRACE(c.alternative.empty() ? "defaults" : c.alternative[0]);
    const RunResult run = run_vorlak(args, input_of(tables));
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = lines_after(run, header_with(kStatisticsNames));
    // The nine columns of every line are those of the run without the statistics.
    const std::vector<std::string> plain =
        lines_of(body_of(run_vorlak(c.alternative, input_of(tables))));
    ASSERT_EQ(lines.size(), tables.size());
    ASSERT_EQ(plain.size(), tables.size());
    for (std::size_t k = 0; k < tables.size(); ++k) {
      SCOPED_TRACE(tables[k].text());
      const std::vector<std::string> got = columns_of(lines[k]);
      ASSERT_EQ(got.size(), 18U) << lines[k];
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 9), columns_of(plain[k]));
      for (std::size_t j = 0; j < 9; ++j) {
        SCOPED_TRACE(j);
        if (std::isnan(c.want[k][j])) {
          EXPECT_EQ(got[9 + j], "");
        } else if (j == 5) {
          EXPECT_EQ(got[9 + j], std::to_string(static_cast<int>(c.want[k][j])));  // df
        } else {
          expect_close(got[9 + j], c.want[k][j]);
        }
      }
    }
  }
}

// The source column, last, names the file and the line where each table starts, "-" for
// standard input, over files of both formats; the other columns stay as they are.
TEST(Command, SourceColumnTracesEveryLineToItsTable) {
  const std::string dir = scratch_directory();
  write_file(dir + "/a.txt", "# first file\n2 2 1 2 3 4\n\n2 3\n1 2 0\n3 0 4\n");
  write_file(dir + "/b.txt", "2 2 5 0 0 5\n");
  const std::string stdin_tables = "\n\n2 2 1 1 1 1\n";
  const std::vector<std::string> files = {dir + "/a.txt", "-", dir + "/b.txt"};
  std::vector<std::string> args = {"--source"};
  args.insert(args.end(), files.begin(), files.end());
  const std::vector<std::string> plain = lines_of(body_of(run_vorlak(files, stdin_tables)));
  const std::vector<std::string> where = {dir + "/a.txt:2", dir + "/a.txt:4", "-:3",
                                          dir + "/b.txt:1"};
  const RunResult run = run_vorlak(args, stdin_tables);
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = lines_after(run, header_with("\tsource"));
  ASSERT_EQ(lines.size(), where.size());
  ASSERT_EQ(plain.size(), where.size());
  for (std::size_t k = 0; k < where.size(); ++k) {
    EXPECT_EQ(lines[k], plain[k].substr(0, plain[k].size() - 1) + "\t" + where[k] + "\n");
  }
  // After the statistics columns when both are asked for.
  args.insert(args.begin(), "--statistics");
  const RunResult both = run_vorlak(args, stdin_tables);
  const std::vector<std::string> both_lines =
      lines_after(both, header_with(kStatisticsNames + "\tsource"));
  ASSERT_EQ(both_lines.size(), where.size());
  for (std::size_t k = 0; k < where.size(); ++k) {
    EXPECT_EQ(columns_of(both_lines[k]).back(), where[k]);
    EXPECT_EQ(columns_of(both_lines[k]).size(), 19U);
  }
  // A CSV file, one table, by the line of its first record.
  write_file(dir + "/c.csv", "\n,x,y\nr,1,2\ns,3,4\n");
  const RunResult csv = run_vorlak({"--csv", "--source", dir + "/c.csv", "-"}, "1,2\n3,4\n");
  const std::vector<std::string> csv_lines = lines_after(csv, header_with("\tsource"));
  ASSERT_EQ(csv_lines.size(), 2U);
  EXPECT_EQ(columns_of(csv_lines[0]).back(), dir + "/c.csv:2");
  EXPECT_EQ(columns_of(csv_lines[1]).back(), "-:1");
  std::filesystem::remove_all(dir);
}

struct HelpOption {
  std::string name;
  std::string value;  // its placeholder, or empty
  std::string text;
};

// "  --name VALUE   text" or "  --name   text" (after "-x, " for one with a short form); the text
// goes on over lines indented further.
std::vector<HelpOption> help_options(const std::string& help) {
  std::vector<HelpOption> options;
  for (std::string line : lines_of(help)) {
    if (line.size() > 6 && line.starts_with("  -") && line[3] != '-' && line.substr(4, 2) == ", ") {
      line = "  " + line.substr(6);
    }
    if (line.starts_with("  --")) {
      std::istringstream words(line);
      HelpOption option;
      std::string next;
      words >> option.name >> next;
      const bool placeholder = std::all_of(
          next.begin(), next.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == ','; });
      (placeholder ? option.value : option.text) = next;
      std::string rest;
      std::getline(words, rest);
      option.text += rest;
      options.push_back(option);
    } else if (line.starts_with("      ") && !options.empty()) {
      options.back().text += line;
    }
  }
  return options;
}

// The default number of jobs is the number of cores that the command may run on, which taskset
// makes fewer than the machine has.
TEST(Command, DefaultJobsAreTheCoresItMayRunOn) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  }
  ASSERT_FALSE(cpus.empty());
  std::string list = std::to_string(cpus[0]);
  if (cpus.size() > 1) list += "," + std::to_string(cpus[1]);
  const RunResult run = run_vorlak({"--help"}, "", "taskset -c " + list);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("here " + std::to_string(cpus.size()) + ")"), std::string::npos)
      << run.out;
}

// Each option that --help lists is one the command takes, with the value its help names, and
// states its default; every option the command takes is listed.
TEST(Command, HelpListsEveryOptionWithItsDefault) {
  const RunResult run = run_vorlak({"--help"}, "");
  const std::map<std::string, std::string> sample = {
      {"N", "2"},    {"WORDS", "300000"}, {"UNITS", "1000"},  {"S", "7"},  {"BYTES", "64M"},
      {"B", "1000"}, {"C", ";"},          {"ALT", "greater"}, {"L", "0.9"}};
  std::set<std::string> listed;
  for (HelpOption option : help_options(run.out)) {
    if (option.name == "--hybrid[=E,P,M]") option.name = "--hybrid=5,80,1";
    SCOPED_TRACE(option.name);
    listed.insert(option.name.substr(0, option.name.find('=')));
    std::vector<std::string_view> args = {option.name};
    if (!option.value.empty()) args.push_back(sample.at(option.value));
    if (option.name == "--header" || option.name == "--row-names" || option.name == "--delimiter") {
      args.push_back("--csv");
    }
    if (option.name == "--conf-level") args.push_back("--statistics");
    EXPECT_NO_THROW(batch::parse_options(args, 4));
    if (option.name != "--help" && option.name != "--version" && option.name != "--exact") {
      EXPECT_NE(option.text.find("default"), std::string::npos) << option.text;
    }
  }
  EXPECT_EQ(listed,
            (std::set<std::string>{
                "--exact",       "--hybrid",        "--simulate",   "--no-fallback", "--round",
                "--workspace",   "--max-workspace", "--max-work",   "--max-seconds", "--max-memory",
                "--simulations", "--seed",          "--csv",        "--header",      "--row-names",
                "--delimiter",   "--jobs",          "--progress",   "--quiet",       "--version",
                "--help",        "--alternative",   "--statistics", "--conf-level",  "--source",
                "--threads-per-table"}));
}

// The output may not depend on the number of threads, of the run or of one table: quick and slow
// tables, refusals, retries, 2 x 2 sums and Monte Carlo lines (whose draws take the idle cores at
// the end) finish out of order.
TEST(Command, OutputIsTheSameForOneThreeAndAllCores) {
  std::vector<RowTable> tables = random_tables(23, 3000, 4, 5, 4);
  std::vector<RowTable> hard = refused_tables();
  hard.push_back(kBeyondTheCap);
  hard.push_back(kLargeTwoByTwo);
  hard.push_back(kFiveBySeven);
  for (std::size_t k = 0; k < hard.size(); ++k) {
    tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(200 * k + 7), hard[k]);
  }
  tables.push_back(kBeyondTheCap);  // last: its draws run on every core
  const std::string input = input_of(tables);
  const std::vector<std::string> common = {"--simulations", "200000"};
  // The jobs, and the threads one table may take (all idle ones by default).
  const std::vector<std::vector<std::string>> variants = {
      {"--jobs", "1", "--threads-per-table", "1"},
      {"--jobs", "3"},
      {},
      {"--jobs", "1"},
      {"--jobs", "2", "--threads-per-table", "3"}};
  std::vector<RunResult> runs;
  for (const std::vector<std::string>& variant : variants) {
    std::vector<std::string> args = common;
    args.insert(args.end(), variant.begin(), variant.end());
    runs.push_back(run_vorlak(args, input));
  }
  EXPECT_EQ(runs[0].status, 1);
  EXPECT_EQ(lines_of(body_of(runs[0])).size(), tables.size());
  for (std::size_t k = 1; k < runs.size(); ++k) {
    EXPECT_EQ(runs[k].status, runs[0].status);
    EXPECT_TRUE(runs[k].out == runs[0].out);  // no diff printed: thousands of lines
    EXPECT_EQ(runs[k].err, "");
  }
}

// A child with pipes on both ends, to see the output while the input is still open.
class PipedVorlak {
 public:
  PipedVorlak() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl(VORLAK_BINARY, VORLAK_BINARY, "--jobs", "2", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~PipedVorlak() {
    if (to_child_ >= 0) close(to_child_);
    close(from_child_);
  }
  void send(const std::string& text) {
    ASSERT_EQ(write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // One line, or "" when none comes within a minute (a hang guard, not a measure).
  std::string receive_line() {
    std::string line;
    char c = 0;
    pollfd ready{from_child_, POLLIN, 0};
    while (poll(&ready, 1, 60000) == 1 && read(from_child_, &c, 1) == 1) {
      line += c;
      if (c == '\n') return line;
    }
    return "";
  }
  int close_and_wait() {
    close(to_child_);
    to_child_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

TEST(Command, LinesComeOutWhileTheInputIsStillOpen) {
  signal(SIGPIPE, SIG_IGN);
  const std::vector<RowTable> tables = worked_tables();
  const std::vector<std::string> want = lines_of(vorlak_lines({tables[0], tables[1]}));
  PipedVorlak vorlak;
  vorlak.send(tables[0].text());
  EXPECT_EQ(vorlak.receive_line(), kHeader);
  EXPECT_EQ(vorlak.receive_line(), want[0]);
  vorlak.send(tables[1].text());
  EXPECT_EQ(vorlak.receive_line(), want[1]);
  EXPECT_EQ(vorlak.close_and_wait(), 0);
}

// The progress line goes to standard error only, and only when asked for (standard error is no
// terminal here); the input comes after a second, so that the line has been drawn.
TEST(Command, ProgressLineOnlyWhenAskedFor) {
  const std::string table = "2 2 1 2 3 4";
  const std::string dir = scratch_directory();
  const auto run = [&](const std::string& option) {
    const std::string command = "{ sleep 1; echo '" + table + "'; } | '" +
                                std::string(VORLAK_BINARY) + "' " + option + " > '" + dir +
                                "/out' 2> '" + dir + "/err'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream out(dir + "/out");
    std::ifstream err(dir + "/err");
    std::stringstream text;
    text << out.rdbuf() << "|" << err.rdbuf();
    return text.str();
  };
  const std::string want = kHeader + vorlak_lines({{2, 2, {1, 2, 3, 4}}}) + "|";
  EXPECT_EQ(run(""), want);
  EXPECT_EQ(run("--progress --quiet"), want);
  const std::string shown = run("--progress");
  ASSERT_EQ(shown.rfind(want, 0), 0U);
  const std::string err = shown.substr(want.size());
  EXPECT_NE(err.find("\rvorlak: 0 done, 0 written"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;  // cleared at the end
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace batch_test
