// Pearson's X^2, the likelihood-ratio G^2 and their p-values against mpmath (exact X^2, G^2 and
// the incomplete gamma function at 50 digits) and SciPy's chi2_contingency, on tables from the
// centre to a p-value below the doubles, with zero cells, empty lines and cancelling G^2 terms;
// the chi-square tail against its closed forms for one and two degrees of freedom.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "simulate/simulate.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tolerance ladder, relative. The statistics' terms are nonnegative and summed with compensation:
// a few ulps, also near independence.
constexpr double kStatisticTol = 1e-14;
// A p-value's error is about statistic / 2 times the statistic's, plus Boost.Math's own.
constexpr double kTailTol = 1e-14;

// A value that may lie below the doubles: mantissa x 10^power.
struct Scaled {
  double mantissa;
  int power;
  double value() const { return mantissa * std::pow(10.0, power); }
};

struct ContingencyCase {
  std::vector<std::int64_t> cells;
  std::int32_t nrow, ncol;
  double pearson, likelihood_ratio;
  std::int64_t df;
  Scaled pearson_p, likelihood_ratio_p;
  double scipy_pearson, scipy_pearson_p, scipy_likelihood_ratio, scipy_likelihood_ratio_p;
  double scipy_tol;
  const char* what;
};

#include "contingency_reference.inc"

double relative_error(double ours, double reference) {
  if (ours == reference) return 0.0;
  return std::fabs(ours - reference) / std::fabs(reference);
}

// A p-value against one that may be below the smallest double: there ours must be 0 or below it.
void expect_p_value(double ours, Scaled reference, double statistic) {
  if (reference.power < -300) {
    EXPECT_LT(ours, 1e-300);
    EXPECT_GE(ours, 0.0);
    return;
  }
  EXPECT_LE(relative_error(ours, reference.value()), kTailTol * std::max(1.0, statistic / 2.0))
      << ours << " vs " << reference.value();
}

TEST(ContingencyStatistics, AgreeWithMpmath) {
  for (const ContingencyCase& k : kContingency) {
    SCOPED_TRACE(k.what);
    const simulate::ChiSquare x2 = simulate::pearson_chi_square(k.cells, k.nrow, k.ncol);
    const simulate::ChiSquare g2 = simulate::likelihood_ratio(k.cells, k.nrow, k.ncol);
    EXPECT_LE(relative_error(x2.statistic, k.pearson), kStatisticTol) << x2.statistic;
    EXPECT_LE(relative_error(g2.statistic, k.likelihood_ratio), kStatisticTol) << g2.statistic;
    EXPECT_EQ(x2.df, k.df);
    EXPECT_EQ(g2.df, k.df);
    EXPECT_EQ(simulate::degrees_of_freedom(k.cells, k.nrow, k.ncol), k.df);
    expect_p_value(x2.p_value, k.pearson_p, k.pearson);
    expect_p_value(g2.p_value, k.likelihood_ratio_p, k.likelihood_ratio);
  }
}

TEST(ContingencyStatistics, AgreeWithSciPyWhereItKeepsItsDigits) {
  int compared = 0;
  for (const ContingencyCase& k : kContingency) {
    if (std::isnan(k.scipy_tol)) continue;
    SCOPED_TRACE(k.what);
    const simulate::ChiSquare x2 = simulate::pearson_chi_square(k.cells, k.nrow, k.ncol);
    const simulate::ChiSquare g2 = simulate::likelihood_ratio(k.cells, k.nrow, k.ncol);
    EXPECT_LE(relative_error(x2.statistic, k.scipy_pearson), k.scipy_tol);
    EXPECT_LE(relative_error(x2.p_value, k.scipy_pearson_p), k.scipy_tol);
    EXPECT_LE(relative_error(g2.statistic, k.scipy_likelihood_ratio), k.scipy_tol);
    EXPECT_LE(relative_error(g2.p_value, k.scipy_likelihood_ratio_p), k.scipy_tol);
    ++compared;
  }
  EXPECT_GE(compared, 7);
}

// Expected counts by hand (12 5 / 3 20: margins 17, 23 and 15, 25 of 40), and the residuals
// against X^2, which sums their squares; an empty line has no residuals.
TEST(ContingencyStatistics, ExpectedCountsAndResiduals) {
  const std::int64_t small[] = {12, 5, 3, 20};
  const std::vector<double> expected = simulate::expected_counts(small, 2, 2);
  const double by_hand[] = {6.375, 10.625, 8.625, 14.375};
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(expected[k], by_hand[k]);

  for (const ContingencyCase& k : kContingency) {
    SCOPED_TRACE(k.what);
    const std::vector<double> residuals = simulate::pearson_residuals(k.cells, k.nrow, k.ncol);
    const std::vector<double> e = simulate::expected_counts(k.cells, k.nrow, k.ncol);
    double squares = 0.0;
    for (std::size_t c = 0; c < residuals.size(); ++c) {
      if (e[c] == 0.0) {
        EXPECT_TRUE(std::isnan(residuals[c]));
        continue;
      }
      squares += residuals[c] * residuals[c];
    }
    EXPECT_NEAR(squares, k.pearson, 1e-12 * k.pearson);
  }
}

// Q(1/2, x/2) = erfc(sqrt(x/2)) and Q(1, x/2) = exp(-x/2): the far tail, where one minus the
// lower function would give 0, keeps its digits.
TEST(ContingencyStatistics, ChiSquareTailEqualsItsClosedForms) {
  for (const double x : {1e-6, 0.3, 3.84, 41.5, 700.25, 1400.5}) {
    SCOPED_TRACE(x);
    EXPECT_LE(relative_error(simulate::chi_square_upper_tail(x, 2), std::exp(-x / 2.0)), kTailTol);
    EXPECT_LE(relative_error(simulate::chi_square_upper_tail(x, 1), std::erfc(std::sqrt(x / 2.0))),
              4 * kTailTol * std::max(1.0, x / 2.0));
  }
  EXPECT_EQ(simulate::chi_square_upper_tail(0.0, 3), 1.0);
  EXPECT_EQ(simulate::chi_square_upper_tail(5.0, 0), 1.0);
}

TEST(ContingencyStatistics, RefusesMalformedTables) {
  const std::int64_t four[] = {1, 2, 3, 4};
  const std::int64_t negative[] = {1, -2, 3, 4};
  const std::int64_t empty[] = {0, 0, 0, 0};
  const std::int64_t huge[] = {std::int64_t{1} << 52, std::int64_t{1} << 52, 1, 0};
  const auto all = [](std::span<const std::int64_t> cells, std::int32_t nrow, std::int32_t ncol) {
    EXPECT_THROW(simulate::pearson_chi_square(cells, nrow, ncol), std::invalid_argument);
    EXPECT_THROW(simulate::likelihood_ratio(cells, nrow, ncol), std::invalid_argument);
    EXPECT_THROW(simulate::expected_counts(cells, nrow, ncol), std::invalid_argument);
    EXPECT_THROW(simulate::pearson_residuals(cells, nrow, ncol), std::invalid_argument);
    EXPECT_THROW(simulate::degrees_of_freedom(cells, nrow, ncol), std::invalid_argument);
  };
  all(four, 2, 3);
  all(four, 0, 4);
  all(negative, 2, 2);
  all(empty, 2, 2);
  all(huge, 2, 2);
  EXPECT_THROW(simulate::chi_square_upper_tail(1.0, -1), std::invalid_argument);
  EXPECT_THROW(simulate::chi_square_upper_tail(kNaN, 2), std::invalid_argument);
}

}  // namespace
