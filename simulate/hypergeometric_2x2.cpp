// The exact two-sided p-value of a 2 x 2 table from the hypergeometric distribution of its first
// cell. The log-probabilities are unimodal in the cell, so the terms that count (at most the
// observed log-probability plus kPastTol) form two tails: each is found by bisection from the
// mode and summed outward until what is left cannot reach the last bit. Each term is evaluated on
// its own in deviance form (deviance.hpp), so no error accumulates along a tail, and the sum is
// compensated (Neumaier 1974), so the p-value keeps the terms' relative accuracy.
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "simulate/deviance.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

// Largest total whose cells and margins are exact in a double.
constexpr std::int64_t kMaxTotal = std::int64_t{1} << 53;
// A tail is summed until its remainder is below this fraction of the sum, far below its last bit.
constexpr double kNegligible = 0x1.0p-64;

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
    return detail::log_hypergeometric_probability(
        static_cast<double>(x), static_cast<double>(white), static_cast<double>(black),
        static_cast<double>(drawn));
  }
};

// A sum with its rounding error carried beside it.
class CompensatedSum {
 public:
  void add(double term) {
    const double t = sum_ + term;
    error_ += std::fabs(sum_) >= std::fabs(term) ? (sum_ - t) + term : (term - t) + sum_;
    sum_ = t;
  }
  double value() const { return sum_ + error_; }

 private:
  double sum_ = 0.0;
  double error_ = 0.0;
};

// The terms from `from` on, stepping by `step` (+1 or -1) away from the mode until `end`: they
// fall, and fall faster (the distribution is log-concave), so once a term's ratio r to the one
// before gives a geometric remainder term r / (1 - r) below kNegligible of the sum, the rest
// cannot matter.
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

}  // namespace

TwoByTwo hypergeometric_2x2(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  if (a < 0 || b < 0 || c < 0 || d < 0) throw std::invalid_argument("2 x 2: a cell is negative");
  if (a + b + c + d == 0 || a > kMaxTotal - b - c - d) {
    throw std::invalid_argument("2 x 2: the total must be between 1 and 2^53");
  }
  const FirstCell cell{a + b, c + d, a + c};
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
    sum_tail(cell, last, lo, -1, sum);
  }
  // Above it the log-probability falls: the counting terms are first..hi.
  if (mode < hi && counts(hi)) {
    const std::int64_t first =
        -last_counting(-hi, -(mode + 1), [&](std::int64_t minus_x) { return counts(-minus_x); });
    sum_tail(cell, first, hi, 1, sum);
  }
  return {sum.value(), std::exp(observed + kPastTol)};
}

}  // namespace simulate
