/*
 * Calls set_up_problem directly and checks what it derives from a table before a network is
 * walked. The set-up tests lay out a CoreFixture's arena through args() and pass the result to
 * set_up_problem. Results then come back in three places: the returned Problem, the spans in
 * CoreArgs and the fixture's PRT and PRE, so the fixture must outlive its arguments. Failures
 * arrive as ground::VorlakError and are compared by code. The last test checks the log factorial
 * table alone, without a fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core_fixture.hpp"
#include "ground/errors.hpp"
#include "network/core.hpp"
#include "numeric/log_factorials.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/tables.hpp"

namespace network {
namespace {

using testing::CoreFixture;

using support::column_major;

// Returns 0 when set-up succeeds. The cells are given row by row and reordered here; args() sits
// inside the try, so a VorlakError from the layout is reported like one from the set-up.
std::int32_t code_of(std::int32_t nrow, std::int32_t ncol, const std::vector<double>& rows,
                     std::int32_t ntot) {
  CoreFixture fixture;
  const std::vector<double> table = column_major(nrow, ncol, rows);
  try {
    CoreArgs args = fixture.args(nrow, ncol, table, nrow, ntot);
    set_up_problem(args, fixture.state.store);
  } catch (const ground::VorlakError& error) {
    return error.code();
  }
  return 0;
}

// Nothing checks n against the span, so it must not exceed the span's length.
std::vector<std::int32_t> first_n(std::span<const std::int32_t> v, std::int32_t n) {
  return {v.begin(), v.begin() + n};
}

TEST(SetUp, TwoByThreeAndItsTransposeGiveTheSameProblem) {
  const double kPrt = std::exp(kPastTol) / 30.0;
  const support::RowTable& two_by_three = support::kTwoByThree.table;
  for (const support::RowTable& c : {two_by_three, two_by_three.transposed()}) {
    SCOPED_TRACE(c.nrow);
    CoreFixture fixture;
    const std::vector<double> table = c.columns();
    CoreArgs args = fixture.args(c.nrow, c.ncol, table, c.nrow, 10);
    const Problem problem = set_up_problem(args, fixture.state.store);
    EXPECT_EQ(problem.keyrows, 2);
    EXPECT_EQ(problem.stages, 3);
    EXPECT_EQ(first_n(args.rowtot, 2), (std::vector<std::int32_t>{3, 7}));
    EXPECT_EQ(first_n(args.coltot, 3), (std::vector<std::int32_t>{2, 4, 4}));
    // The second multiplier is the first row total plus one, 3 + 1 = 4, so a first entry of 0 to 3
    // never runs into the second.
    EXPECT_EQ(first_n(args.keymult, 2), (std::vector<std::int32_t>{1, 4}));
    // 10! / (3! 7!) = 120, and the observed table contributes 4, so its probability is 4 / 120 = 1
    // / 30, which PRT holds raised by the factor exp(kPastTol).
    EXPECT_NEAR(problem.logdenom, std::log(120.0), 1e-13);
    EXPECT_NEAR(problem.obsval, std::log(4.0) + kPastTol, 1e-13);
    EXPECT_NEAR(fixture.PRT, kPrt, 1e-15);
    // The fixture starts PRE at -1, so a zero here shows that set-up wrote it.
    EXPECT_EQ(fixture.PRE, 0.0);
  }
}

TEST(SetUp, SquareTableKeepsTheRowsAsNodes) {
  CoreFixture fixture;
  // Rows (1, 1, 5) and columns (3, 2, 2): the columns would be the shorter sorted vector.
  const std::vector<double> table = column_major(3, 3, {1, 0, 0, 1, 0, 0, 1, 2, 2});
  CoreArgs args = fixture.args(3, 3, table, 3, 7);
  const Problem problem = set_up_problem(args, fixture.state.store);
  EXPECT_EQ(problem.keyrows, 3);
  EXPECT_EQ(first_n(args.rowtot, 3), (std::vector<std::int32_t>{1, 1, 5}));
  EXPECT_EQ(first_n(args.coltot, 3), (std::vector<std::int32_t>{2, 2, 3}));
}

TEST(SetUp, EntriesRoundHalvesAwayFromZeroAndTolerateTinyNegatives) {
  CoreFixture fixture;
  // 2.5 -> 3, 0.5 -> 1, 1.4999 -> 1, -0.00009 -> 0.
  const std::vector<double> table = column_major(2, 2, {2.5, 0.5, 1.4999, -0.00009});
  CoreArgs args = fixture.args(2, 2, table, 2, 5);
  const Problem problem = set_up_problem(args, fixture.state.store);
  EXPECT_EQ(problem.ntot, 5);
  // The rounded rows are (3, 1) and (1, 0), with totals 4 and 1; the expected totals are in
  // ascending order.
  EXPECT_EQ(first_n(args.rowtot, 2), (std::vector<std::int32_t>{1, 4}));
  EXPECT_EQ(first_n(args.coltot, 2), (std::vector<std::int32_t>{1, 4}));
}

TEST(SetUp, SingleUnitTable) {
  CoreFixture fixture;
  const std::vector<double> table = column_major(2, 2, {0, 0, 0, 1});
  CoreArgs args = fixture.args(2, 2, table, 2, 1);
  const Problem problem = set_up_problem(args, fixture.state.store);
  EXPECT_EQ(problem.ntot, 1);
  EXPECT_EQ(args.logfact[0], 0.0);
  EXPECT_EQ(args.logfact[1], 0.0);
  // A single unit leaves one possible table, with probability 1. Its logarithms are all exactly
  // zero, so this can be compared without a tolerance.
  EXPECT_EQ(fixture.PRT, std::exp(kPastTol));
}

TEST(SetUp, OneRowHasOneKeyEntry) {
  CoreFixture fixture;
  const std::vector<double> table = {3, 4, 5};
  CoreArgs args = fixture.args(1, 3, table, 1, 12);
  const Problem problem = set_up_problem(args, fixture.state.store);
  EXPECT_EQ(problem.keyrows, 1);
  EXPECT_EQ(args.keymult[0], 1);
  EXPECT_NEAR(fixture.PRT, std::exp(kPastTol), 1e-15);
}

TEST(SetUp, FailuresInTheOrderOfTheChecks) {
  struct Case {
    const char* name;
    std::int32_t nrow, ncol;
    std::vector<double> rows;
    std::int32_t code;
  };
  const Case cases[] = {
      {"one column, many rows", 3, 1, {1, 2, 3}, 4},
      {"entry below the tolerance", 2, 2, {1, -0.0002, 1, 1}, 2},
      {"not a number", 2, 2, {1, std::nan(""), 1, 1}, 2},
      {"all zero after rounding", 2, 2, {0.4, 0.4, -0.00009, 0.2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The total of 10 passed here is not the sum of these cells; the codes expected depend on the
    // shape and the cells.
    EXPECT_EQ(code_of(c.nrow, c.ncol, c.rows, 10), c.code);
  }
}

TEST(SetUp, LeadingDimensionIsCheckedAgain) {
  CoreFixture fixture;
  const std::vector<double> table = {1, 2, 3, 4};
  CoreArgs args = fixture.args(2, 2, table, 1, 10);
  try {
    set_up_problem(args, fixture.state.store);
    FAIL() << "no error";
  } catch (const ground::VorlakError& error) {
    EXPECT_EQ(error.code(), 1);
  }
}

// Eight node totals of 15 need keys up to 16^8 - 1, beyond 2^31 - 1; seven fit.
TEST(SetUp, KeyOverflowIsCaughtForTheLargestKey) {
  for (const std::int32_t rows : {7, 8}) {
    SCOPED_TRACE(rows);
    // rows x (rows + 1): every row total 15 (rows + 1 columns, the last taking the rest).
    const std::int32_t cols = rows + 1;
    std::vector<double> cells;
    for (std::int32_t i = 0; i < rows; ++i) {
      // The first column holds 15 - rows and the other rows columns hold 1, which brings the row
      // total to 15. With seven rows the largest key is 16^7 - 1 = 268435455.
      for (std::int32_t j = 0; j < cols; ++j) cells.push_back(j == 0 ? 15 - rows : 1);
    }
    EXPECT_EQ(code_of(rows, cols, cells, 15 * rows), rows == 8 ? 5 : 0);
  }
}

TEST(SetUp, HybridBoundFollowsTheSignOfExplim) {
  const std::vector<double> table = {1, 2, 3, 4};
  for (const double explim : {5.0, 0.0, -1.0}) {
    SCOPED_TRACE(explim);
    CoreFixture fixture;
    CoreArgs args = fixture.args(2, 2, table, 2, 10, explim);
    const Problem problem = set_up_problem(args, fixture.state.store);
    // A positive EXPLIM keeps the fixture's limit of 1.0; zero and negative values both give the
    // huge bound.
    EXPECT_EQ(problem.minexp, explim > 0.0 ? 1.0 : 1.0000000150474662e30);
  }
}

TEST(LogFactorials, MatchTheFactorialsTheyStandFor) {
  // Index 170 needs 171 entries, and 170! is the last factorial that a double can hold, so the
  // running product stays finite.
  std::vector<double> logfact(171);
  numeric::build_logfact(logfact, 170);
  double factorial = 1.0;
  for (std::int32_t k = 1; k <= 170; ++k) {
    factorial *= k;
    SCOPED_TRACE(k);
    // The tolerance is absolute while ln(k!) is below 1, for k up to 2, and relative from k = 3
    // on.
    EXPECT_NEAR(logfact[static_cast<std::size_t>(k)], std::log(factorial),
                1e-13 * std::max(1.0, std::log(factorial)));
  }
}

}  // namespace
}  // namespace network
