// The regularised lower incomplete gamma function P(p, x) = gamma(p, x) / Gamma(p) by its power
// series
//   P(p, x) = x^p e^-x / Gamma(p + 1) * sum_{k >= 0} x^k / ((p + 1)(p + 2) ... (p + k)).
// The sum stops at the first term whose ratio to the partial sum is at most 1e-6, so the result
// carries a relative error of about that size (P(2, 0.5) comes out as 0.95449966 for 0.95449974):
// enough for the tail probabilities of the hybrid test, which only compares them. There is no
// continued fraction for x well above p: the series then needs many terms (over 800 for
// x = 700, p = 1) and the leading factor underflows for x above about 752 at p = 1.
#include <cmath>

#include "numeric/numeric.hpp"

namespace numeric {
namespace {

// The series stops once term / partial sum falls to this ratio.
constexpr double kSeriesTolerance = 1e-6;

// sum_{k >= 0} x^k / ((p + 1) ... (p + k)); every term after the leading 1 is added before the
// stopping test, so at least one is.
double gamma_series(double x, double p) {
  double term = 1.0;
  double sum = 1.0;
  double divisor = p;  // p + k for the term of x^k
  do {
    divisor = divisor + 1.0;
    term = term * x / divisor;
    sum = sum + term;
  } while (term / sum > kSeriesTolerance);
  return sum;
}

}  // namespace

double incomplete_gamma(double x, double p, GammaFlag& flag) {
  flag = GammaFlag::kBadArgument;
  if (x <= 0.0 || p <= 0.0) return 0.0;
  flag = GammaFlag::kUnderflow;
  GammaFlag ignored = GammaFlag::kComputed;
  const double factor = numeric::exp(p * std::log(x) - log_gamma(p + 1.0, ignored) - x);
  if (factor == 0.0) return 0.0;
  flag = GammaFlag::kComputed;
  return gamma_series(x, p) * factor;
}

}  // namespace numeric
