/*
 * Fills the caller's table in ascending order, because later entries are built from earlier ones.
 */
#include "numeric/log_factorials.hpp"

#include <cmath>

namespace numeric {

void build_logfact(std::span<double> logfact, std::int32_t ntot) {
  const auto at = [&](std::int32_t k) -> double& { return logfact[static_cast<std::size_t>(k)]; };
  at(0) = 0.0;
  if (ntot >= 1) at(1) = 0.0;
  if (ntot >= 2) at(2) = std::log(2.0);
  for (std::int32_t i = 3; i <= ntot; i += 2) {
    at(i) = std::log(static_cast<double>(i)) + at(i - 1);
    if (i + 1 <= ntot) {
      const std::int32_t h = (i + 1) / 2;
      // For i = 3, h = 2: 3! * 2 * 2! / 1! = 24 = 4!.
      at(i + 1) = ((at(i) + at(2)) + at(h)) - at(h - 1);
    }
  }
}

}  // namespace numeric
