// The pieces of the 2 x 2 sums that the two-sided p-value and the one-sided tails share.
#include "simulate/hypergeometric.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace simulate::detail {

void check_2x2(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  if (a < 0 || b < 0 || c < 0 || d < 0) throw std::invalid_argument("2 x 2: a cell is negative");
  if (a + b + c + d == 0 || a > kMaxTotal - b - c - d) {
    throw std::invalid_argument("2 x 2: the total must be between 1 and 2^53");
  }
}

// The terms fall, and fall faster (the distribution is log-concave), so once a term's ratio r to
// the one before gives a geometric remainder term r / (1 - r) below kNegligible of the sum, the
// rest cannot matter.
void sum_tail(const FirstCell& cell, std::int64_t from, std::int64_t end, int step,
              CompensatedSum& sum) {
  double previous = 0.0;
  for (std::int64_t x = from;; x += step) {
    const double term = std::exp(cell.log_p(x));
    sum.add(term);
    if (x == end || term == 0.0) return;
    if (previous > 0.0) {
      const double ratio = term / previous;
      if (ratio < 1.0 && term * ratio / (1.0 - ratio) <= kNegligible * sum.value()) return;
    }
    previous = term;
  }
}

}  // namespace simulate::detail
