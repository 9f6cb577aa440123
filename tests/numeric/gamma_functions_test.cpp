#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numeric/numeric.hpp"

namespace {

using numeric::GammaFlag;

// A flag that neither function writes, so that a flag left unwritten shows.
constexpr auto kUnwritten = static_cast<GammaFlag>(-1);

// Stirling's series cut after its 1/y^7 term leaves 1/(1188 y^9) - 691/(360360 y^11) + ..., about
// 2.0e-11 at y = 7, the smallest y it is summed at; elsewhere rounding adds a few ulps.
constexpr double kSeriesCut = 2.1e-11;
// The power series stops at term / sum <= 1e-6; the terms left out add a few times that.
constexpr double kSeriesStop = 1e-5;

TEST(LogGamma, SeriesIsSummedFromSevenOn) {
  GammaFlag flag = kUnwritten;
  // ln Gamma(1) = 0 and ln Gamma(7) = ln 720, less the cut of the series at y = 7.
  EXPECT_NEAR(numeric::log_gamma(1.0, flag), -2.0e-11, 1e-12);
  EXPECT_EQ(flag, GammaFlag::kComputed);
  EXPECT_NEAR(numeric::log_gamma(7.0, flag) - std::log(720.0), -2.0e-11, 1e-12);
  EXPECT_EQ(flag, GammaFlag::kComputed);
}

TEST(LogGamma, NegativeArgumentIsRefused) {
  GammaFlag flag = GammaFlag::kComputed;
  EXPECT_EQ(numeric::log_gamma(-1.0, flag), 0.0);
  EXPECT_EQ(flag, GammaFlag::kBadArgument);
  numeric::log_gamma(2.5, flag);
  EXPECT_EQ(flag, GammaFlag::kComputed);
}

// The grid straddles the shift at 7 (6.x is shifted once, 7 not at all) and runs far past it.
TEST(LogGamma, AgreesWithStdLgamma) {
  double worst = 0.0;
  double worst_x = 0.0;
  for (double x = 0.05; x < 200.0; x = x < 10.0 ? x + 0.05 : x * 1.1) {
    GammaFlag flag = kUnwritten;
    const double error = std::abs(numeric::log_gamma(x, flag) - std::lgamma(x));
    EXPECT_EQ(flag, GammaFlag::kComputed);
    const double allowed = kSeriesCut + 4e-16 * std::abs(std::lgamma(x));
    EXPECT_LE(error, allowed) << "x = " << x;
    if (error > worst) {
      worst = error;
      worst_x = x;
    }
  }
  RecordProperty("worst_abs_error", std::to_string(worst) + " at x = " + std::to_string(worst_x));
}

TEST(IncompleteGamma, ExamplesAndFlags) {
  struct Case {
    double x;
    double p;
    double expected;
    double tolerance;
    GammaFlag flag;
  };
  // P(1, 1) and P(0.5, 2) stop short of 1 - e^-1 = 0.63212056 and erf(sqrt 2) = 0.95449974.
  const std::vector<Case> cases = {
      {1.0, 1.0, 0.63212055, 5e-9, GammaFlag::kComputed},
      {2.0, 0.5, 0.95449966, 5e-9, GammaFlag::kComputed},
      {0.0, 1.0, 0.0, 0.0, GammaFlag::kBadArgument},
      {-1.0, 2.0, 0.0, 0.0, GammaFlag::kBadArgument},
      {1.0, 0.0, 0.0, 0.0, GammaFlag::kBadArgument},
      {800.0, 2.0, 0.0, 0.0, GammaFlag::kUnderflow},
      {760.0, 1.0, 0.0, 0.0, GammaFlag::kUnderflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x = " + std::to_string(c.x) + ", p = " + std::to_string(c.p));
    GammaFlag flag = kUnwritten;
    EXPECT_NEAR(numeric::incomplete_gamma(c.x, c.p, flag), c.expected, c.tolerance);
    EXPECT_EQ(flag, c.flag);
  }
}

// Closed forms for half-integer and small integer shapes; the tail of the hybrid test is 1 - P.
TEST(IncompleteGamma, AgreesWithClosedFormsToTheStoppingTolerance) {
  const auto exact = [](double x, double p) {
    if (p == 0.5) return std::erf(std::sqrt(x));
    if (p == 1.0) return 1.0 - std::exp(-x);
    if (p == 2.0) return 1.0 - std::exp(-x) * (1.0 + x);
    return 1.0 - std::exp(-x) * (1.0 + x + x * x / 2.0);  // p = 3
  };
  for (const double p : {0.5, 1.0, 2.0, 3.0}) {
    for (const double x : {0.01, 0.3, 1.0, 2.385, 7.5, 20.0, 60.0}) {
      SCOPED_TRACE("x = " + std::to_string(x) + ", p = " + std::to_string(p));
      GammaFlag flag = kUnwritten;
      const double reference = exact(x, p);
      EXPECT_NEAR(numeric::incomplete_gamma(x, p, flag), reference, kSeriesStop * reference);
      EXPECT_EQ(flag, GammaFlag::kComputed);
    }
  }
}

}  // namespace
