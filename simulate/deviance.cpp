// Accuracy: against 60-digit references (the tests' long double sums and Python's decimal) the
// log-probabilities agree to a few units of 2^-53 times (1 + |value|) for n up to 2^31.
#include "simulate/deviance.hpp"

#include <cmath>
#include <cstddef>

namespace simulate::detail {
namespace {

// stirlerr(n) for n = 1..15, from stirling_table.py (60-digit decimal arithmetic). Below 16 the
// asymptotic series loses digits; at 16 its five terms leave an error below 1e-16.
constexpr double kStirlingError[] = {
    0.0,  // unused: n = 0 never reaches the table
    0.08106146679532726,
    0.0413406959554093,
    0.02767792568499834,
    0.020790672103765093,
    0.016644691189821193,
    0.013876128823070748,
    0.01189670994589177,
    0.010411265261972096,
    0.009255462182712733,
    0.00833056343336287,
    0.007573675487951841,
    0.00694284010720953,
    0.006408994188004207,
    0.0059513701127588475,
    0.005554733551962801,
};
constexpr double kLastTabulated = 15.0;

// Coefficients of the series stirlerr(n) ~ 1/(12n) - 1/(360n^3) + 1/(1260n^5) - 1/(1680n^7) +
// 1/(1188n^9), Stirling's series in 1/n.
constexpr double kS0 = 1.0 / 12.0;
constexpr double kS1 = 1.0 / 360.0;
constexpr double kS2 = 1.0 / 1260.0;
constexpr double kS3 = 1.0 / 1680.0;
constexpr double kS4 = 1.0 / 1188.0;

// ln(2 pi).
constexpr double kLn2Pi = 1.8378770664093454836;

// bd0 switches to its series when |x - m| < kSeriesBand (x + m): then v = (x - m) / (x + m) has
// |v| < 0.1 and the series in v^2 gains two digits per term.
constexpr double kSeriesBand = 0.1;
// More terms than the series can use: term j is below 10^(-2j) of the first.
constexpr int kSeriesTerms = 32;

}  // namespace

double stirlerr(double n) {
  if (n <= kLastTabulated) return kStirlingError[static_cast<std::size_t>(n)];
  // Terms are dropped where they fall below 2^-53 of the first (Loader's cut-overs).
  const double nn = n * n;
  if (n > 500.0) return (kS0 - kS1 / nn) / n;
  if (n > 80.0) return (kS0 - (kS1 - kS2 / nn) / nn) / n;
  if (n > 35.0) return (kS0 - (kS1 - (kS2 - kS3 / nn) / nn) / nn) / n;
  return (kS0 - (kS1 - (kS2 - (kS3 - kS4 / nn) / nn) / nn) / nn) / n;
}

namespace {

// x ln(x/m) + m - x = (x - m) v + 2x (v^3/3 + v^5/5 + ...) with v = (x - m) / (x + m), for
// |v| < kSeriesBand, given gap = x - m.
double bd0_series(double x, double gap, double v) {
  double sum = gap * v;
  double power = 2.0 * x * v;
  v = v * v;
  for (int j = 1; j < kSeriesTerms; ++j) {
    power *= v;
    const double next = sum + power / (2 * j + 1);
    if (next == sum) break;
    sum = next;
  }
  return sum;
}

}  // namespace

double bd0(double x, double m) {
  if (std::fabs(x - m) >= kSeriesBand * (x + m)) return x * std::log(x / m) + m - x;
  return bd0_series(x, x - m, (x - m) / (x + m));
}

double bd0_of_gap(double x, double m, double gap) {
  if (std::fabs(gap) >= kSeriesBand * (x + m)) return x * std::log(x / m) - gap;
  return bd0_series(x, gap, gap / (x + m));
}

double log_binomial_probability(double x, double n, double p, double q) {
  // All failures (or all successes): n ln q, with ln q from the smaller, exact, one of p and q.
  const auto log_power = [n](double miss, double hit) {
    return miss < hit ? n * std::log1p(-miss) : n * std::log(hit);
  };
  if (x == 0.0) return n == 0.0 ? 0.0 : log_power(p, q);
  if (x == n) return log_power(q, p);
  const double lc = stirlerr(n) - stirlerr(x) - stirlerr(n - x) - bd0(x, n * p) - bd0(n - x, n * q);
  // ln(2 pi x (n - x) / n), with (n - x) / n rounded once: as 1 - x / n it would lose the digits
  // of x / n when x is near n.
  const double lf = kLn2Pi + std::log(x) + std::log((n - x) / n);
  return lc - 0.5 * lf;
}

// The identity h(x) = b(x; white, p) b(drawn - x; black, p) / b(drawn; white + black, p) holds for
// every p; p = drawn / (white + black) puts the denominator at its mode, where it is large.
double log_hypergeometric_probability(double x, double white, double black, double drawn) {
  const double total = white + black;
  const double p = drawn / total;
  const double q = (total - drawn) / total;
  return log_binomial_probability(x, white, p, q) +
         log_binomial_probability(drawn - x, black, p, q) -
         log_binomial_probability(drawn, total, p, q);
}

}  // namespace simulate::detail
