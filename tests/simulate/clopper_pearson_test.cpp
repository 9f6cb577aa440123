// The Clopper-Pearson bounds against their definition: at the low bound P(X >= k) must equal
// alpha / 2, at the high bound P(X <= k), with X binomial and the tail summed directly in long
// double; and against the closed forms at k = 0 and k = n.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "simulate/simulate.hpp"

namespace {

// Relative agreement asked of a tail at the bound; the long double sums are good to ~1e-17 and
// the bound itself to ~1e-13, which moves a tail of a few hundred trials by a few 1e-12.
constexpr double kTailTol = 1e-11;
// Relative agreement with the closed forms.
constexpr double kClosedFormTol = 1e-13;

// P(X >= k) or P(X <= k) for X binomial (n, p): every term from its log-gamma in long double.
long double binomial_tail(std::int64_t k, std::int64_t n, long double p, bool upper) {
  long double sum = 0;
  const std::int64_t from = upper ? k : 0, to = upper ? n : k;
  for (std::int64_t x = from; x <= to; ++x) {
    const long double log_term = std::lgamma(n + 1.0L) - std::lgamma(x + 1.0L) -
                                 std::lgamma(n - x + 1.0L) + x * std::log(p) +
                                 (n - x) * std::log1p(-p);
    sum += std::exp(log_term);
  }
  return sum;
}

TEST(ClopperPearson, BoundsSolveTheirTailEquations) {
  for (const double confidence : {0.99, 0.95, 0.5}) {
    const long double alpha_half = (1.0L - confidence) / 2;
    for (const std::int64_t n : {1, 2, 7, 30, 101, 400}) {
      for (std::int64_t k = 0; k <= n; k += (n > 30 ? 9 : 1)) {
        SCOPED_TRACE(testing::Message()
                     << "k = " << k << ", n = " << n << ", confidence = " << confidence);
        const double low = simulate::clopper_pearson_low(k, n, confidence);
        const double high = simulate::clopper_pearson_high(k, n, confidence);
        ASSERT_LT(low, high);
        if (k == 0) {
          EXPECT_EQ(low, 0.0);
        } else {
          const long double tail = binomial_tail(k, n, low, true);
          EXPECT_NEAR(static_cast<double>(tail / alpha_half), 1.0, kTailTol);
        }
        if (k == n) {
          EXPECT_EQ(high, 1.0);
        } else {
          const long double tail = binomial_tail(k, n, high, false);
          EXPECT_NEAR(static_cast<double>(tail / alpha_half), 1.0, kTailTol);
        }
      }
    }
  }
}

// With no successes the high bound solves (1 - p)^n = alpha / 2, with all of them the low bound
// solves p^n = alpha / 2; n up to 10^9 reaches the counts of a long simulation.
TEST(ClopperPearson, ClosedFormsAtTheEnds) {
  for (const std::int64_t n : {1LL, 3LL, 1000LL, 123457LL, 10000000LL, 1000000000LL}) {
    SCOPED_TRACE(n);
    const long double log_half_alpha = std::log(0.005L);
    const long double none = -std::expm1(log_half_alpha / n);
    const long double all = std::exp(log_half_alpha / n);
    EXPECT_NEAR(simulate::clopper_pearson_high(0, n, 0.99) / static_cast<double>(none), 1.0,
                kClosedFormTol);
    EXPECT_NEAR(simulate::clopper_pearson_low(n, n, 0.99) / static_cast<double>(all), 1.0,
                kClosedFormTol);
  }
}

// Large n: the tail at the bound from the terms around the mode, each from its neighbour by their
// ratio and normalized by their total (long double, so the error stays near 1e-16 over the 10^5
// terms of the widest window); beyond 40 standard deviations of the mode the terms are below
// 1e-300 of it and are left out.
long double ratio_tail(std::int64_t k, std::int64_t n, long double p, bool upper) {
  const auto mode = static_cast<std::int64_t>((n + 1) * p);
  const auto reach = static_cast<std::int64_t>(40 * std::sqrt(n * p * (1 - p))) + 40;
  const std::int64_t from = std::max<std::int64_t>(0, mode - reach);
  const std::int64_t to = std::min(n, mode + reach);
  const long double odds = p / (1 - p);
  long double all = 1, tail = (upper ? mode >= k : mode <= k) ? 1 : 0;
  long double term = 1;
  for (std::int64_t x = mode; x < to; ++x) {
    term *= odds * static_cast<long double>(n - x) / static_cast<long double>(x + 1);
    all += term;
    if (upper ? x + 1 >= k : x + 1 <= k) tail += term;
  }
  term = 1;
  for (std::int64_t x = mode; x > from; --x) {
    term /= odds * static_cast<long double>(n - x + 1) / static_cast<long double>(x);
    all += term;
    if (upper ? x - 1 >= k : x - 1 <= k) tail += term;
  }
  return tail / all;
}

// Counts of a long simulation: the work bound lets B reach 2^26. The high bound near count / B =
// 0.001 is the hard case: bounds that pass every case above can miss it by 2e-3 there (a third of
// the tail at B = 2^26).
TEST(ClopperPearson, LargeCountsSolveTheirTailEquations) {
  for (const std::int64_t n :
       {std::int64_t{100000}, std::int64_t{10000000}, std::int64_t{1} << 26}) {
    for (const std::int64_t k : {std::int64_t{1}, std::int64_t{17}, std::int64_t{3000}, n / 1000,
                                 n / 20, n / 2, n - n / 10000}) {
      SCOPED_TRACE(testing::Message() << "k = " << k << ", n = " << n);
      const double low = simulate::clopper_pearson_low(k, n, 0.99);
      const double high = simulate::clopper_pearson_high(k, n, 0.99);
      EXPECT_NEAR(static_cast<double>(ratio_tail(k, n, low, true) / 0.005L), 1.0, 1e-10);
      EXPECT_NEAR(static_cast<double>(ratio_tail(k, n, high, false) / 0.005L), 1.0, 1e-10);
    }
  }
}

TEST(ClopperPearson, RefusesImpossibleArguments) {
  EXPECT_THROW(simulate::clopper_pearson_low(-1, 10, 0.99), std::invalid_argument);
  EXPECT_THROW(simulate::clopper_pearson_high(11, 10, 0.99), std::invalid_argument);
  EXPECT_THROW(simulate::clopper_pearson_low(3, 10, 1.0), std::invalid_argument);
  EXPECT_THROW(simulate::clopper_pearson_high(3, 10, 0.0), std::invalid_argument);
}

}  // namespace
