#include "numeric/ordered_sum.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace numeric {
namespace {

// Sums scaled to units: within these, u and 1 / u are normal powers of two.
constexpr double kSmallestScaled = 0x1p-960;
constexpr double kLargestScaled = 0x1p960;

}  // namespace

// Two sums of whole units, each exact while below 2^53 (whole numbers), so their order does not
// matter; a term of 2^52 units or more, or not finite, leaves the total where no sum in the binade
// takes it. Only negative terms and exact half units need a flag of their own.
void UnitCount::count(std::span<const double> terms) {
  constexpr double kTwo52 = ordered_sum_detail::kTwo52;
  double sums[2] = {0.0, 0.0};
  double lowest = 0.0;
  bool half = false;
  const std::size_t n = terms.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = terms[i] * per_unit;  // exact: a power of two
    const double whole = (x + kTwo52) - kTwo52;
    sums[i & 1] += whole;
    lowest = std::min(lowest, x);
    half = half || std::fabs(whole - x) == 0.5;
  }
  units = units + (sums[0] + sums[1]);
  exact = exact && lowest >= 0.0 && !half;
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
