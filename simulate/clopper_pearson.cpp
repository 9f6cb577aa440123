// Clopper-Pearson bounds from the regularized incomplete beta function I_x(a, b), through
// P(X >= k) = I_p(k, n - k + 1) and P(X <= k) = I_q(n - k, k + 1) for X binomial (n, p), q = 1 - p.
// I_x(a, b) is the continued fraction of its lower tail (evaluated by the modified Lentz method,
// Thompson and Barnett 1986) times its leading factor, taken as a binomial probability in
// deviance form (deviance.hpp), so that it has no difference of large log-gamma values. The bound
// is the root of ln(tail) - ln(target) by Newton's method kept inside a shrinking bracket.
// Accuracy: relative error about 1e-14 in the tail and 1e-13 in the bound for n up to 10^9 (tests:
// binomial sums in long double, closed forms at k = 0 and k = n).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "simulate/deviance.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

using detail::log_binomial_probability;

// The fraction stops when a step changes it by less than this, relatively (a few ulps: a step
// rounds to within 2^-52 of 1 however far it converges).
constexpr double kFractionTol = 0x1.0p-50;
// Terms of the fraction allowed: near the mean it needs about sqrt(max(a, b)) terms, so this
// serves a and b up to about 10^12.
constexpr int kMaxFractionTerms = 1 << 22;
// The root is taken as found when a Newton step moves it by less than this relative to the
// smaller of p and 1 - p.
constexpr double kRootTol = 0x1.0p-50;
// Steps allowed to find the root: bisection halves ln p or p each step, Newton then converges in
// a few, so 64 bisections of the exponent range and 64 of the mantissa more than cover it.
constexpr int kMaxRootSteps = 256;
// Below this |value| the fraction's partial denominators are replaced (Lentz's guard).
constexpr double kTiny = 1e-300;

// The j-th partial numerator (j >= 1) of I_x(a, b) = front / (1 + d1 / (1 + d2 / (1 + ...))).
double fraction_term(int j, double a, double b, double x) {
  const double m = static_cast<double>(j / 2);
  if (j % 2 == 0) return m * (b - m) * x / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
  return -(a + m) * (a + b + m) * x / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
}

// 1 / (1 + d1 / (1 + d2 / ...)): the denominator g by the modified Lentz method, which carries
// the ratios of successive numerators (c) and of successive denominators (d, inverted) of g's
// convergents.
double beta_fraction(double a, double b, double x) {
  double g = 1.0;
  double c = 1.0;
  double d = 0.0;
  for (int j = 1; j <= kMaxFractionTerms; ++j) {
    const double term = fraction_term(j, a, b, x);
    d = 1.0 + term * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    d = 1.0 / d;
    c = 1.0 + term / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    const double step = c * d;
    g *= step;
    if (std::fabs(step - 1.0) < kFractionTol) return 1.0 / g;
  }
  throw std::runtime_error("incomplete beta: continued fraction did not converge");
}

// x^a y^b / (a B(a, b)) = C(a + b, a) x^a y^b * b / (a + b), for whole a, b >= 1.
double beta_front(double a, double b, double x, double y) {
  return std::exp(log_binomial_probability(a, a + b, x, y)) * (b / (a + b));
}

// I_x(a, b) for whole a, b >= 1, with y = 1 - x given; the smaller of x and y is exact, the
// larger may be 1 minus it, rounded. The fraction in x converges fast below the mean
// (x < (a + 1) / (a + b + 2)), the one in y (for 1 - I) above it. But the fraction in a variable
// near 1 that was rounded has a relative error near 2^-53 / (1 - variable): there the fraction in
// the other, exact, variable, slower but still convergent in about sqrt(a + b) terms, is taken
// instead, unless its own error (2^-53 over the smaller of I and 1 - I) would be the larger.
double regularized_beta(double a, double b, double x, double y) {
  if (x <= 0.0) return 0.0;
  if (y <= 0.0) return 1.0;
  if (x * (a + b + 2.0) < a + 1.0) {
    const double lower = beta_front(a, b, x, y) * beta_fraction(a, b, x);
    if (x > 0.5 && lower > y) return 1.0 - beta_front(b, a, y, x) * beta_fraction(b, a, y);
    return lower;
  }
  const double upper = beta_front(b, a, y, x) * beta_fraction(b, a, y);
  if (y > 0.5 && upper > x) return beta_front(a, b, x, y) * beta_fraction(a, b, x);
  return 1.0 - upper;
}

// One binomial tail as a function of p, with its derivative: the bounds are its roots.
struct Tail {
  double k, n;
  bool upper;  // P(X >= k), increasing in p; else P(X <= k), decreasing

  double value(double p) const {
    const double q = 1.0 - p;
    return upper ? regularized_beta(k, n - k + 1.0, p, q) : regularized_beta(n - k, k + 1.0, q, p);
  }
  // d/dp P(X >= k) = n b(k - 1; n - 1, p); d/dp P(X <= k) = -n b(k; n - 1, p).
  double slope(double p) const {
    const double q = 1.0 - p;
    const double x = upper ? k - 1.0 : k;
    const double density = n * std::exp(log_binomial_probability(x, n - 1.0, p, q));
    return upper ? density : -density;
  }
};

// A point strictly inside (lo, hi): the geometric mean when the bracket spans a wide range, so
// that a root near 0 is reached in as many steps as its exponent has bits.
double split(double lo, double hi) {
  if (lo <= 0.0) return hi / 16.0;
  if (hi > 4.0 * lo) return std::sqrt(lo) * std::sqrt(hi);
  return 0.5 * (lo + hi);
}

// The p in (0, 1) where the tail equals target, by Newton's method on ln(tail) - ln(target) kept
// inside the bracket [lo, hi] that every evaluation narrows.
double solve_tail(const Tail& tail, double target) {
  double lo = 0.0;
  double hi = 1.0;
  double p = tail.k / tail.n;
  if (p <= 0.0 || p >= 1.0) p = 0.5;
  const double log_target = std::log(target);
  for (int step = 0; step < kMaxRootSteps; ++step) {
    const double value = tail.value(p);
    const double gap = std::log(value) - log_target;
    if (gap == 0.0) return p;
    // The root lies where the tail falls back to target.
    if ((gap > 0.0) == tail.upper) hi = p;
    else lo = p;
    double next = p - gap * value / tail.slope(p);
    if (!(next > lo && next < hi)) next = split(lo, hi);
    // Near 1 the tail is steep in p: the step is measured against 1 - p there.
    if (std::fabs(next - p) <= kRootTol * std::min(p, 1.0 - p) || next == lo || next == hi) {
      return next;
    }
    p = next;
  }
  throw std::runtime_error("Clopper-Pearson bound: root not found");
}

void check_arguments(std::int64_t k, std::int64_t n, double confidence) {
  if (k < 0 || k > n) throw std::invalid_argument("Clopper-Pearson bound: need 0 <= k <= n");
  if (!(confidence > 0.0 && confidence < 1.0)) {
    throw std::invalid_argument("Clopper-Pearson bound: need 0 < confidence < 1");
  }
}

}  // namespace

double clopper_pearson_low(std::int64_t k, std::int64_t n, double confidence) {
  check_arguments(k, n, confidence);
  if (k == 0) return 0.0;
  const Tail tail{static_cast<double>(k), static_cast<double>(n), true};
  return solve_tail(tail, 0.5 * (1.0 - confidence));
}

double clopper_pearson_high(std::int64_t k, std::int64_t n, double confidence) {
  check_arguments(k, n, confidence);
  if (k == n) return 1.0;
  const Tail tail{static_cast<double>(k), static_cast<double>(n), false};
  return solve_tail(tail, 0.5 * (1.0 - confidence));
}

}  // namespace simulate
