// The one-sided p-values of a 2 x 2 table: the tails of the hypergeometric distribution of its
// first cell. A tail that lies on one side of the mode is summed from the observed cell outward
// (sum_tail: each term on its own in deviance form, the sum compensated), so it keeps the terms'
// relative accuracy however small it is. A tail that holds the mode is one minus the other tail:
// it is then at least P(X <= mode) or P(X >= mode), far from 0, so the subtraction loses nothing
// relative to its size.
#include <cstdint>

#include "simulate/hypergeometric.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

using detail::CompensatedSum;
using detail::FirstCell;

// The sum of the probabilities from x outward, away from the mode, to `end`.
double outward_tail(const FirstCell& cell, std::int64_t x, std::int64_t end, int step) {
  CompensatedSum sum;
  detail::sum_tail(cell, x, end, step, sum);
  return sum.value();
}

// P(X <= x).
double lower_tail(const FirstCell& cell, std::int64_t x) {
  if (x >= cell.hi()) return 1.0;
  if (x < cell.mode()) return outward_tail(cell, x, cell.lo(), -1);
  return 1.0 - outward_tail(cell, x + 1, cell.hi(), 1);
}

// P(X >= x).
double upper_tail(const FirstCell& cell, std::int64_t x) {
  if (x <= cell.lo()) return 1.0;
  if (x > cell.mode()) return outward_tail(cell, x, cell.hi(), 1);
  return 1.0 - outward_tail(cell, x - 1, cell.lo(), -1);
}

}  // namespace

double hypergeometric_2x2_p_value(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                                  Alternative alternative) {
  detail::check_2x2(a, b, c, d);
  const FirstCell cell = detail::first_cell(a, b, c, d);
  switch (alternative) {
    case Alternative::kLess:
      return lower_tail(cell, a);
    case Alternative::kGreater:
      return upper_tail(cell, a);
    case Alternative::kTwoSided:
      break;
  }
  return hypergeometric_2x2(a, b, c, d).p_value;
}

}  // namespace simulate
