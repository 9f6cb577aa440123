// ln Gamma(x) for x >= 0 by Stirling's series.
//
// Arguments below 7 are first shifted up by the recurrence Gamma(y + 1) = y Gamma(y), so that the
// series is always summed at y >= 7, where the terms beyond 1/y^7 are below 2e-11. Accuracy: an
// absolute error of up to about 2e-11, largest just above y = 7 and falling quickly as y grows;
// the hybrid test that uses it needs far less. The coefficients are the 15-digit decimals below,
// not the exact fractions 1/12, 1/360, 1/1260, 1/1680 that they round: results are reproduced
// from the decimals.
#include <cmath>

#include "numeric/numeric.hpp"

namespace numeric {
namespace {

// Smallest argument at which the series is summed; smaller ones are shifted up to it.
constexpr double kShiftTo = 7.0;
// The one half of (y - 1/2) ln y.
constexpr double kHalf = 0.5;
// ln(2 pi) / 2.
constexpr double kHalfLogTwoPi = 0.918938533204673;
// Coefficients of 1/y, 1/y^3, 1/y^5 and 1/y^7: 1/12, 1/360, 1/1260, 1/1680 to 15 decimals.
constexpr double kC1 = 0.083333333333333;
constexpr double kC3 = 0.002777777777778;
constexpr double kC5 = 0.000793650793651;
constexpr double kC7 = 0.000595238095238;

// Raises y to at least 7 and returns -ln(x (x + 1) ... (y - 1)), or 0 when x is already >= 7.
double shift_up(double& y) {
  if (!(y < kShiftTo)) return 0.0;
  double product = y;
  for (;;) {
    y = y + 1.0;
    if (y >= kShiftTo) break;
    product = product * y;
  }
  return -std::log(product);
}

}  // namespace

double log_gamma(double x, GammaFlag& flag) {
  flag = GammaFlag::kBadArgument;
  if (x < 0.0) return 0.0;
  flag = GammaFlag::kComputed;
  // y is the shifted argument and z = 1 / y^2, the variable of the series in 1/y.
  double y = x;
  const double shift = shift_up(y);
  const double z = 1.0 / (y * y);
  const double series = ((-kC7 * z + kC5) * z - kC3) * z + kC1;
  return (y - kHalf) * std::log(y) + shift - y + kHalfLogTwoPi + series / y;
}

}  // namespace numeric
