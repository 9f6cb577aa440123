// The one-sided 2 x 2 p-values and the odds ratios against independent references: mpmath
// (tails at 50 digits, the noncentral distribution at 40) and SciPy's fisher_exact, on tables
// from a total of 2 to 4e9, with cells at their bounds and tails down to 1e-120; where no
// reference reaches (large totals with large spreads), against the central tails, which give
// the interval's bound exactly at psi = 1 for the confidence 1 - p, and against the mirror
// image, which inverts the odds ratio.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "simulate/simulate.hpp"

namespace {

using simulate::Alternative;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tolerance ladder, relative. The tails keep their terms' accuracy in deviance form.
constexpr double kTailTol = 1e-12;
// The odds ratio and its bounds: roots of functions with about 1e-14 of relative error.
constexpr double kOddsTol = 1e-12;
// SciPy's tails: within 1e-13 for totals below 10^4, and up to about 3e-7 at totals of 10^9 and
// more (see the reference file).
constexpr double kSciPySmallTol = 1e-13;
constexpr double kSciPyLargeTol = 1e-6;
constexpr std::int64_t kSciPyLargeTotal = 10000;

struct OneSidedCase {
  std::int64_t a, b, c, d;
  double less, greater;
  double scipy_less, scipy_greater, scipy_statistic;
  const char* what;
};

struct OddsRatioCase {
  std::int64_t a, b, c, d;
  double estimate, low, high, greater_low, less_high;
  const char* what;
};

#include "two_by_two_reference.inc"

double relative_error(double ours, double reference) {
  if (ours == reference) return 0.0;  // also both infinite
  return std::fabs(ours - reference) / std::fabs(reference);
}

TEST(TwoByTwoOneSided, AgreesWithMpmathAndSciPy) {
  for (const OneSidedCase& k : kOneSided) {
    SCOPED_TRACE(k.what);
    const double less =
        simulate::hypergeometric_2x2_p_value(k.a, k.b, k.c, k.d, Alternative::kLess);
    const double greater =
        simulate::hypergeometric_2x2_p_value(k.a, k.b, k.c, k.d, Alternative::kGreater);
    EXPECT_LE(relative_error(less, k.less), kTailTol) << less;
    EXPECT_LE(relative_error(greater, k.greater), kTailTol) << greater;
    const double scipy_tol =
        k.a + k.b + k.c + k.d < kSciPyLargeTotal ? kSciPySmallTol : kSciPyLargeTol;
    EXPECT_LE(relative_error(less, k.scipy_less), scipy_tol);
    EXPECT_LE(relative_error(greater, k.scipy_greater), scipy_tol);
  }
}

// Both products are exact and then divided once, as SciPy's int64 arithmetic does below 2^63.
TEST(TwoByTwoOneSided, SampleOddsRatioEqualsSciPys) {
  for (const OneSidedCase& k : kOneSided) {
    SCOPED_TRACE(k.what);
    const double ours = simulate::sample_odds_ratio(k.a, k.b, k.c, k.d);
    if (std::isnan(k.scipy_statistic)) EXPECT_TRUE(std::isnan(ours));
    else EXPECT_EQ(ours, k.scipy_statistic);
  }
  // Beyond SciPy's int64 products: (3e9)^2 passes 2^63.
  EXPECT_EQ(simulate::sample_odds_ratio(3000000000, 1, 1, 3000000000), 9e18);
}

// P(X <= a) + P(X >= a) = 1 + P(X = a): the two tails, one summed directly and one as a
// complement on either side of the mode, meet at the observed cell without a gap or an overlap.
TEST(TwoByTwoOneSided, TailsOverlapInTheObservedCellOnly) {
  std::mt19937_64 rng(0x7a11);
  for (int k = 0; k < 300; ++k) {
    const std::int64_t scale = k % 3 == 0 ? 30 : (k % 3 == 1 ? 3000 : 300000000);
    const auto cell = [&] { return static_cast<std::int64_t>(rng() % scale); };
    const std::int64_t a = cell(), b = cell(), c = cell(), d = cell();
    if (a + b + c + d == 0) continue;
    SCOPED_TRACE(testing::Message() << a << " " << b << " / " << c << " " << d);
    const double less = simulate::hypergeometric_2x2_p_value(a, b, c, d, Alternative::kLess);
    const double greater = simulate::hypergeometric_2x2_p_value(a, b, c, d, Alternative::kGreater);
    const double at_a =
        simulate::hypergeometric_2x2(a, b, c, d).p_table * std::exp(-simulate::kPastTol);
    EXPECT_NEAR(less + greater, 1.0 + at_a, 1e-14);
    // The two-sided alternative is the existing p-value, bit for bit.
    EXPECT_EQ(simulate::hypergeometric_2x2_p_value(a, b, c, d, Alternative::kTwoSided),
              simulate::hypergeometric_2x2(a, b, c, d).p_value);
    EXPECT_LE(less, 1.0);
    EXPECT_LE(greater, 1.0);
  }
}

TEST(TwoByTwoOddsRatio, AgreesWithMpmath) {
  for (const OddsRatioCase& k : kOddsRatio) {
    SCOPED_TRACE(k.what);
    EXPECT_LE(relative_error(simulate::conditional_odds_ratio(k.a, k.b, k.c, k.d), k.estimate),
              kOddsTol);
    const auto two = simulate::conditional_odds_ratio_interval(k.a, k.b, k.c, k.d);
    EXPECT_LE(relative_error(two.low, k.low), kOddsTol) << two.low;
    EXPECT_LE(relative_error(two.high, k.high), kOddsTol) << two.high;
    const auto less =
        simulate::conditional_odds_ratio_interval(k.a, k.b, k.c, k.d, 0.95, Alternative::kLess);
    EXPECT_EQ(less.low, 0.0);
    EXPECT_LE(relative_error(less.high, k.less_high), kOddsTol) << less.high;
    const auto greater =
        simulate::conditional_odds_ratio_interval(k.a, k.b, k.c, k.d, 0.95, Alternative::kGreater);
    EXPECT_LE(relative_error(greater.low, k.greater_low), kOddsTol) << greater.low;
    EXPECT_EQ(greater.high, kInf);
  }
}

// At psi = 1 the noncentral distribution is the central one: with the confidence 1 - P(X >= a)
// the one-sided lower bound is 1, and with 1 - P(X <= a) the upper bound, up to the error of the
// tail divided by the tail's slope in ln psi (about a standard deviation of the first cell).
// Swapping the columns maps psi to 1 / psi. Totals up to 4e9 with spreads up to 16000.
TEST(TwoByTwoOddsRatio, MeetsTheCentralTailsAndItsMirrorImage) {
  struct Table {
    std::int64_t a, b, c, d;
  };
  const Table tables[] = {
      {9, 4, 3, 11},
      {520, 480, 470, 530},
      {250020000, 249980000, 249970000, 250030000},
      {1000040000, 999960000, 999950000, 1000050000},
      {1000003000, 999997000, 999987000, 1000013000},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(testing::Message() << t.a << " " << t.b << " / " << t.c << " " << t.d);
    const double greater =
        simulate::hypergeometric_2x2_p_value(t.a, t.b, t.c, t.d, Alternative::kGreater);
    const double less =
        simulate::hypergeometric_2x2_p_value(t.a, t.b, t.c, t.d, Alternative::kLess);
    EXPECT_NEAR(simulate::conditional_odds_ratio_interval(t.a, t.b, t.c, t.d, 1.0 - greater,
                                                          Alternative::kGreater)
                    .low,
                1.0, kOddsTol);
    EXPECT_NEAR(simulate::conditional_odds_ratio_interval(t.a, t.b, t.c, t.d, 1.0 - less,
                                                          Alternative::kLess)
                    .high,
                1.0, kOddsTol);

    const double estimate = simulate::conditional_odds_ratio(t.a, t.b, t.c, t.d);
    EXPECT_NEAR(estimate * simulate::conditional_odds_ratio(t.b, t.a, t.d, t.c), 1.0, kOddsTol);
    const auto interval = simulate::conditional_odds_ratio_interval(t.a, t.b, t.c, t.d, 0.99);
    const auto mirror = simulate::conditional_odds_ratio_interval(t.b, t.a, t.d, t.c, 0.99);
    EXPECT_NEAR(interval.low * mirror.high, 1.0, kOddsTol);
    EXPECT_NEAR(interval.high * mirror.low, 1.0, kOddsTol);
    EXPECT_LT(interval.low, estimate);
    EXPECT_GT(interval.high, estimate);
  }
}

// Margins that allow one table only leave the odds ratio undetermined.
TEST(TwoByTwoOddsRatio, OneTableOnlyAndRefusals) {
  EXPECT_TRUE(std::isnan(simulate::conditional_odds_ratio(0, 0, 4, 6)));
  const auto interval = simulate::conditional_odds_ratio_interval(0, 0, 4, 6);
  EXPECT_EQ(interval.low, 0.0);
  EXPECT_EQ(interval.high, kInf);

  EXPECT_THROW(simulate::conditional_odds_ratio(0, 0, 0, 0), std::invalid_argument);
  EXPECT_THROW(simulate::conditional_odds_ratio(1, -1, 2, 3), std::invalid_argument);
  EXPECT_THROW(simulate::hypergeometric_2x2_p_value(0, 0, 0, 0, Alternative::kLess),
               std::invalid_argument);
  EXPECT_THROW(simulate::sample_odds_ratio(1, 2, -3, 4), std::invalid_argument);
  for (const double level : {0.0, 1.0, -0.5, kNaN}) {
    EXPECT_THROW(simulate::conditional_odds_ratio_interval(3, 1, 1, 3, level),
                 std::invalid_argument);
  }
}

}  // namespace
