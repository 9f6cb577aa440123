#include "numeric/ordered_sum.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace numeric {
namespace {

// Sums scaled to units: within these, u and 1 / u are normal powers of two.
constexpr double kSmallestScaled = 0x1p-960;
constexpr double kLargestScaled = 0x1p960;

}  // namespace

// Each term's whole units as OrderedSum takes them one by one (ordered_sum_detail::units_of),
// summed in lanes, so that no addition waits on the one before it: whole units add exactly in any
// order while below 2^53, and reach 2^53 in any order when their sum does.
void UnitCount::count(std::span<const double> terms) {
  constexpr std::size_t kLanes = 4;
  std::array<double, kLanes> sums{};
  std::size_t inexact = 0;  // terms whose units do not add exactly, counted without a branch
  const auto lane = [&](std::size_t l, double term) {
    const ordered_sum_detail::Units u = ordered_sum_detail::units_of(term, per_unit);
    sums[l] += u.whole;
    inexact += u.exact ? 0 : 1;
  };
  const std::size_t n = terms.size();
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) lane(l, terms[i + l]);
  }
  for (; i < n; ++i) lane(0, terms[i]);
  units = units + ((sums[0] + sums[1]) + (sums[2] + sums[3]));
  exact = exact && inexact == 0;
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
