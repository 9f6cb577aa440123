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
#include "tests/support/criteria.hpp"
#include "tests/support/fixtures.hpp"

namespace {

using support::Criteria;
using support::kConsoleCriteria;
using support::kExactCriteria;
using support::kPastTol;
using support::kThreeByThree;
using support::kTotal65;
using support::kTwoByThree;
using support::kTwoByTwo;
using support::relative_error;
using support::RowTable;

constexpr double kRelTol = 1e-9;

struct Result {
  double PRT = 0.0;
  double PRE = 0.0;
};

Result vorlak(const RowTable& t, Criteria k) {
  Result r;
  exact::VORLAK(t.nrow, t.ncol, t.columns(), t.nrow, k.EXPLIM, k.PCTLIM, k.MINLIM, r.PRT, r.PRE);
  return r;
}

// Two rows over ones columns of total 1 and one column of total 2: the first row is `first`
// ones and zeros, the second its complement with a 2 at the end. A table is then fixed by how
// many ones the first row has (k) and what it takes of the last column (y, with k + y = its
// total); each has probability C(2, y) / C(N, first row total), so the tables with y = 1 are the
// only ones more probable than the observed (y = 0), and the p-value is
// (C(ones, t) + C(ones, t - 2)) / C(ones + 2, t) with t the first row's total.
RowTable two_rows_of_units(int ones_in_first, int ones) {
  RowTable t{2, ones + 1, std::vector<double>(static_cast<std::size_t>(2 * (ones + 1)), 0.0)};
  for (int j = 0; j < ones; ++j) {
    const bool first = j < ones_in_first;
    t.at(0, j) = first ? 1.0 : 0.0;
    t.at(1, j) = first ? 0.0 : 1.0;
  }
  t.at(1, ones) = 2.0;
  return t;
}

struct ExactCase {
  const char* source;
  RowTable table;
  double pvalue;
  double observed;  // probability of the observed table; 0 where not checked
};

// Every row is checked with the hybrid off and with the console's criteria: none of these
// tables has a sub-table whose expected values pass the hybrid test, so both must be exact. The
// two long tables merge more than 2^31 (2 x 35) and 2^63 (2 x 68) paths into one past value, so
// a count held in a 32- or 64-bit integer wraps.
TEST(VorlakKnownValues, ExactPvalues) {
  const std::vector<ExactCase> cases = {
      {"2x2: nothing is more probable than the observed", kTwoByTwo.table, kTwoByTwo.pvalue,
       kTwoByTwo.observed},
      {"2x3 with zero cells", kTwoByThree.table, kTwoByThree.pvalue, kTwoByThree.observed},
      {"3x3", kThreeByThree.table, kThreeByThree.pvalue, kThreeByThree.observed},
      {"its transpose", kThreeByThree.table.transposed(), kThreeByThree.pvalue,
       kThreeByThree.observed},
      {"2x35: C(34,17) paths in one entry", two_rows_of_units(17, 34), 307.0 / 630.0, 0.0},
      {"2x68: C(67,33) paths in one entry", two_rows_of_units(33, 67), 193.0 / 391.0, 0.0},
  };
  for (const ExactCase& c : cases) {
    for (const Criteria k : {kExactCriteria, kConsoleCriteria}) {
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
  struct Case {
    const char* source;
    RowTable table;
    const char* printed;
  };
  const Case cases[] = {
      {"2x3 with a total of 65", kTotal65.table, "0.393146"},
      {"4x13", support::kFourByThirteen, "0.799405"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(six_decimals(vorlak(c.table, kConsoleCriteria).PRE), c.printed);
  }
  EXPECT_LE(relative_error(vorlak(kTotal65.table, kExactCriteria).PRE, kTotal65.pvalue), kRelTol);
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
  RowTable table;
  int split_first, split_n, row_one, total;  // the group whose statistic is far out
};

// Strong association between two large columns, with the smallest column split evenly: the
// root's child that follows the observed split passes the hybrid test and holds the observed
// table in its middle band, at a chi-square statistic in the thousands. The series' leading
// factor underflows there; read as a tail of 1, it would add the whole group (several per cent,
// or nearly everything) to a p-value whose exact value is far below any double.
TEST(VorlakKnownValues, FarOutStatisticAddsNoTail) {
  const std::vector<UnderflowCase> cases = {
      {"2x3 with empty off-diagonal cells",
       {2, 3, {100, 2000, 0, 100, 0, 2000}},
       100,
       200,
       2100,
       4200},
      {"2x3 with small off-diagonal cells",
       {2, 3, {100, 1000, 20, 100, 20, 1000}},
       100,
       200,
       1120,
       2240},
      {"3x2, columns as the node vector",
       {3, 2, {100, 100, 2000, 0, 0, 2000}},
       100,
       200,
       2100,
       4200},
  };
  for (const UnderflowCase& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_GT(first_split_probability(c.split_first, c.split_n, c.row_one, c.total), 1e-2)
        << "the fixture no longer shows a wrongly added tail";
    const double exact_pre = vorlak(c.table, kExactCriteria).PRE;
    const double hybrid_pre = vorlak(c.table, kConsoleCriteria).PRE;
    EXPECT_LT(exact_pre, 1e-300);
    EXPECT_NEAR(hybrid_pre, exact_pre, 1e-6);
  }
}

}  // namespace
