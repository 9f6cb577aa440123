#include "numeric/ordered_sum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace numeric {
namespace {

// Sums scaled to units: within these, u and 1 / u are normal powers of two.
constexpr double kSmallestScaled = 0x1p-960;
constexpr double kLargestScaled = 0x1p960;

}  // namespace

// Sums of whole units, each exact while below 2^53 (whole numbers), so their order does not
// matter; a term of 2^52 units or more, or not finite, leaves the total where no sum in the binade
// takes it. Only negative terms and exact half units need a flag of their own.
void UnitCount::count(std::span<const double> terms) {
  constexpr double kTwo52 = ordered_sum_detail::kTwo52;
  // Lanes, so that no addition or comparison waits on the one before it (and the compiler may
  // take them side by side): whole units add exactly in any order while below 2^53, and reach
  // 2^53 in any order when their sum does.
  constexpr std::size_t kLanes = 4;
  std::array<double, kLanes> sums{};
  std::array<double, kLanes> lowest{};
  std::size_t halves = 0;  // exact half units met, counted without a branch
  const auto lane = [&](std::size_t l, double term) {
    const double x = term * per_unit;  // exact: a power of two
    const double whole = (x + kTwo52) - kTwo52;
    sums[l] += whole;
    lowest[l] = std::min(lowest[l], x);
    halves += std::fabs(whole - x) == 0.5 ? 1 : 0;
  };
  const std::size_t n = terms.size();
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) lane(l, terms[i + l]);
  }
  for (; i < n; ++i) lane(0, terms[i]);
  units = units + ((sums[0] + sums[1]) + (sums[2] + sums[3]));
  const double least = std::min(std::min(lowest[0], lowest[1]), std::min(lowest[2], lowest[3]));
  exact = exact && least >= 0.0 && halves == 0;
}

void OrderedSum::rescale(double s) {
  scaled_ = s >= kSmallestScaled && s <= kLargestScaled;
  if (!scaled_) {
    sum_ = s;
    return;
  }
  const int e = std::ilogb(s);
  unit_ = std::ldexp(1.0, e - 52);
  per_unit_ = std::ldexp(1.0, 52 - e);
  units_ = static_cast<std::int64_t>(s * per_unit_);
}

}  // namespace numeric
