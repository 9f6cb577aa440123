// The one rounding of a table entry, used by the set-up for every cell and by the entry's early
// checks for the table total, so that both see the same counts.
#include "ground/table_rules.hpp"

#include "network/network.hpp"

namespace network {
namespace {

// 2^31: the first whole number beyond the 32-bit range, and the negation of its lowest value.
constexpr double kTwoToThe31 = 2147483648.0;

}  // namespace

std::int32_t round_entry(double x) {
  const double nearest = ground::nearest_count(x);
  if (!(nearest < kTwoToThe31)) return kMaxInt;  // also NaN: callers refuse it before
  if (nearest < -kTwoToThe31) return -kMaxInt - 1;
  return static_cast<std::int32_t>(nearest);
}

}  // namespace network
