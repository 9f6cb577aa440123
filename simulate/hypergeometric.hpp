// The hypergeometric distribution of a 2 x 2 table's first cell, with the pieces that its sums
// share: the argument check and the outward summation of a tail. The log-probabilities are in
// deviance form (deviance.hpp). Internal to simulate/.
#pragma once

#include <cmath>
#include <cstdint>

#include "simulate/compensated_sum.hpp"
#include "simulate/deviance.hpp"

namespace simulate::detail {

// Largest total whose cells and margins are exact in a double.
inline constexpr std::int64_t kMaxTotal = std::int64_t{1} << 53;
// A tail is summed until its remainder is below this fraction of the sum, far below its last bit.
inline constexpr double kNegligible = 0x1.0p-64;

// Throws std::invalid_argument for a negative cell or a total of 0 or above 2^53.
void check_2x2(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

// The first cell's distribution: `drawn` (the first column's total) taken from `white` (the
// first row's total) and `black` (the second row's).
struct FirstCell {
  std::int64_t white, black, drawn;
  std::int64_t lo() const { return drawn > black ? drawn - black : 0; }
  std::int64_t hi() const { return drawn < white ? drawn : white; }
  // floor((drawn + 1)(white + 1) / (total + 2)), exactly: the product passes 2^64.
  std::int64_t mode() const {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(drawn + 1) * static_cast<Wide>(white + 1);
    return static_cast<std::int64_t>(product / static_cast<Wide>(white + black + 2));
  }
  double log_p(std::int64_t x) const {
    return log_hypergeometric_probability(static_cast<double>(x), static_cast<double>(white),
                                          static_cast<double>(black), static_cast<double>(drawn));
  }
};

inline FirstCell first_cell(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  return {a + b, c + d, a + c};
}

// The last x in [lo, hi] where the increasing predicate `counts` still holds, given that it holds
// at lo: bisection.
template <class Counts>
std::int64_t last_counting(std::int64_t lo, std::int64_t hi, Counts counts) {
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo + 1) / 2;
    if (counts(mid)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Adds the probabilities from `from` on, stepping by `step` (+1 or -1) away from the mode until
// `end` or until the rest cannot reach the last bit of the sum.
void sum_tail(const FirstCell& cell, std::int64_t from, std::int64_t end, int step,
              CompensatedSum& sum);

}  // namespace simulate::detail
