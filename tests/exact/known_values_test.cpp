// VORLAK on tables whose p-values are known exactly, and on tables that reach the corners of the
// hybrid. The fractions were computed in exact rational arithmetic: by enumerating every table
// with the margins for the small ones, and for the two-row tables with unit columns from the
// closed form below.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/errors.hpp"
#include "exact/vorlak.hpp"

namespace {

constexpr double kPastTol = 3.45254e-7;
constexpr double kRelTol = 1e-9;

struct Criteria {
  double EXPLIM;
  double PCTLIM;
  double MINLIM;
};

constexpr Criteria kHybridOff{0.0, 80.0, 1.0};
constexpr Criteria kConsole{5.0, 80.0, 1.0};

// Counts given row by row, as one reads them.
struct Table {
  std::int32_t rows;
  std::int32_t cols;
  std::vector<double> cells;
};

struct Result {
  double PRT = 0.0;
  double PRE = 0.0;
};

Result vorlak(const Table& t, Criteria k) {
  std::vector<double> column_major(t.cells.size());
  for (std::int32_t i = 0; i < t.rows; ++i)
    for (std::int32_t j = 0; j < t.cols; ++j)
      column_major[static_cast<std::size_t>(j * t.rows + i)] =
          t.cells[static_cast<std::size_t>(i * t.cols + j)];
  Result r;
  exact::VORLAK(t.rows, t.cols, column_major, t.rows, k.EXPLIM, k.PCTLIM, k.MINLIM, r.PRT, r.PRE);
  return r;
}

// Two rows over ones columns of total 1 and one column of total 2: the first row is `first`
// ones and zeros, the second its complement with a 2 at the end. A table is then fixed by how
// many ones the first row has (k) and what it takes of the last column (y, with k + y = its
// total); each has probability C(2, y) / C(N, first row total), so the tables with y = 1 are the
// only ones more probable than the observed (y = 0), and the p-value is
// (C(ones, t) + C(ones, t - 2)) / C(ones + 2, t) with t the first row's total.
Table two_rows_of_units(int ones_in_first, int ones) {
  Table t{2, ones + 1, std::vector<double>(static_cast<std::size_t>(2 * (ones + 1)), 0.0)};
  for (int j = 0; j < ones; ++j) {
    const bool first = j < ones_in_first;
    t.cells[static_cast<std::size_t>(j)] = first ? 1.0 : 0.0;
    t.cells[static_cast<std::size_t>(ones + 1 + j)] = first ? 0.0 : 1.0;
  }
  t.cells[static_cast<std::size_t>(2 * ones + 1)] = 2.0;
  return t;
}

double relative_error(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

struct ExactCase {
  const char* source;
  Table table;
  double pvalue;
  double observed;  // probability of the observed table; 0 where not checked
};

// Every row is checked with the hybrid off and with the console's criteria: none of these
// tables has a sub-table whose expected values pass the hybrid test, so both must be exact. The
// two long tables merge more than 2^31 (2 x 35) and 2^63 (2 x 68) paths into one past value, so
// a count held in a 32- or 64-bit integer wraps.
TEST(VorlakKnownValues, ExactPvalues) {
  const std::vector<ExactCase> cases = {
      {"2x2: nothing is more probable than the observed", {2, 2, {1, 2, 3, 4}}, 1.0, 1.0 / 2.0},
      {"2x3 with zero cells", {2, 3, {1, 2, 0, 3, 0, 4}}, 2.0 / 15.0, 1.0 / 30.0},
      {"3x3", {3, 3, {2, 0, 1, 1, 3, 0, 0, 1, 2}}, 13.0 / 70.0, 3.0 / 350.0},
      {"its transpose", {3, 3, {2, 1, 0, 0, 3, 1, 1, 0, 2}}, 13.0 / 70.0, 3.0 / 350.0},
      {"2x35: C(34,17) paths in one entry", two_rows_of_units(17, 34), 307.0 / 630.0, 0.0},
      {"2x68: C(67,33) paths in one entry", two_rows_of_units(33, 67), 193.0 / 391.0, 0.0},
  };
  for (const ExactCase& c : cases) {
    for (const Criteria k : {kHybridOff, kConsole}) {
      SCOPED_TRACE(std::string(c.source) + (k.EXPLIM > 0.0 ? ", console criteria" : ""));
      const Result r = vorlak(c.table, k);
      EXPECT_LE(relative_error(r.PRE, c.pvalue), kRelTol) << "PRE " << r.PRE;
      if (c.observed > 0.0) {
        EXPECT_LE(relative_error(r.PRT, c.observed * std::exp(kPastTol)), kRelTol)
            << "PRT " << r.PRT;
      }
    }
  }
}

std::string six_decimals(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", x);
  return text;
}

// Where the hybrid estimates some groups, the result is only known as published, to the six
// decimals that the console prints. The 2 x 3 table also has its exact value, which the hybrid
// must move: five of its root's children are estimated by the chi-square tail.
TEST(VorlakKnownValues, HybridResultsAsPrinted) {
  const Table two_by_three{2, 3, {10, 12, 8, 9, 11, 15}};
  EXPECT_EQ(six_decimals(vorlak(two_by_three, kConsole).PRE), "0.393146");
  EXPECT_LE(relative_error(vorlak(two_by_three, kHybridOff).PRE,
                           7370202378050.0 / 18128893780549.0),
            kRelTol);

  const Table four_by_thirteen{4, 13, {0, 1, 1, 1, 2, 2, 1, 0, 0, 1, 2, 2, 0,
                                       1, 0, 2, 2, 1, 0, 2, 0, 2, 2, 0, 2, 1,
                                       2, 1, 0, 1, 2, 0, 0, 2, 0, 1, 1, 0, 2,
                                       1, 1, 0, 2, 2, 1, 0, 1, 0, 0, 2, 1, 1}};
  EXPECT_EQ(six_decimals(vorlak(four_by_thirteen, kConsole).PRE), "0.799405");
}

// Probability that the smallest column of a two-row table splits as `first` and n - first.
double first_split_probability(int first, int n, int row_one, int total) {
  const auto lf = [](int k) { return std::lgamma(static_cast<double>(k) + 1.0); };
  return std::exp(lf(row_one) - lf(first) - lf(row_one - first) + lf(total - row_one) -
                  lf(n - first) - lf(total - row_one - n + first) - lf(total) + lf(n) +
                  lf(total - n));
}

struct UnderflowCase {
  const char* source;
  Table table;
  int split_first, split_n, row_one, total;  // the group whose statistic is far out
};

// Strong association between two large columns, with the smallest column split evenly: the
// root's child that follows the observed split passes the hybrid test and holds the observed
// table in its middle band, at a chi-square statistic in the thousands. The series' leading
// factor underflows there; read as a tail of 1, it would add the whole group (several per cent,
// or nearly everything) to a p-value whose exact value is far below any double.
TEST(VorlakKnownValues, FarOutStatisticAddsNoTail) {
  const std::vector<UnderflowCase> cases = {
      {"2x3 with empty off-diagonal cells", {2, 3, {100, 2000, 0, 100, 0, 2000}}, 100, 200, 2100,
       4200},
      {"2x3 with small off-diagonal cells", {2, 3, {100, 1000, 20, 100, 20, 1000}}, 100, 200,
       1120, 2240},
      {"3x2, columns as the node vector", {3, 2, {100, 100, 2000, 0, 0, 2000}}, 100, 200, 2100,
       4200},
  };
  for (const UnderflowCase& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_GT(first_split_probability(c.split_first, c.split_n, c.row_one, c.total), 1e-2)
        << "the fixture no longer shows a wrongly added tail";
    const double exact_pre = vorlak(c.table, kHybridOff).PRE;
    const double hybrid_pre = vorlak(c.table, kConsole).PRE;
    EXPECT_LT(exact_pre, 1e-300);
    EXPECT_NEAR(hybrid_pre, exact_pre, 1e-6);
  }
}

}  // namespace
