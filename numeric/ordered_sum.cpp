#include "numeric/ordered_sum.hpp"

#include <cmath>

namespace numeric {
namespace {

// Sums scaled to units: within these, u and 1 / u are normal powers of two.
constexpr double kSmallestScaled = 0x1p-960;
constexpr double kLargestScaled = 0x1p960;

}  // namespace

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
