// The exact two-sided p-value of a 2 x 2 table from the hypergeometric distribution of its first
// cell. The log-probabilities are unimodal in the cell, so the terms that count (at most the
// observed log-probability plus kPastTol) form two tails: each is found by bisection from the
// mode and summed outward until what is left cannot reach the last bit. Each term is evaluated on
// its own in deviance form (deviance.hpp), so no error accumulates along a tail, and the sum is
// compensated (Neumaier 1974), so the p-value keeps the terms' relative accuracy.
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "simulate/hypergeometric.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

using detail::CompensatedSum;
using detail::FirstCell;
using detail::last_counting;

}  // namespace

TwoByTwo hypergeometric_2x2(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  detail::check_2x2(a, b, c, d);
  const FirstCell cell = detail::first_cell(a, b, c, d);
  const double observed = cell.log_p(a);
  const double limit = observed + kPastTol;
  const auto counts = [&](std::int64_t x) { return cell.log_p(x) <= limit; };
  const std::int64_t lo = cell.lo();
  const std::int64_t hi = cell.hi();
  const std::int64_t mode = cell.mode();

  CompensatedSum sum;
  // Below the mode the log-probability rises: the counting terms are lo..last.
  if (counts(lo)) {
    const std::int64_t last = last_counting(lo, mode, counts);
    detail::sum_tail(cell, last, lo, -1, sum);
  }
  // Above it the log-probability falls: the counting terms are first..hi.
  if (mode < hi && counts(hi)) {
    const std::int64_t first =
        -last_counting(-hi, -(mode + 1), [&](std::int64_t minus_x) { return counts(-minus_x); });
    detail::sum_tail(cell, first, hi, 1, sum);
  }
  return {sum.value(), std::exp(observed + kPastTol)};
}

}  // namespace simulate
