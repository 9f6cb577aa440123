#include <cmath>
#include <cstddef>

#include "network/network.hpp"

namespace network {

void build_logfact(std::span<double> logfact, std::int32_t ntot) {
  logfact[0] = 0.0;
  if (ntot >= 1) logfact[1] = 0.0;
  if (ntot >= 2) logfact[2] = std::log(2.0);
  for (std::int32_t i = 3; i <= ntot; i += 2) {
    const auto at = [&](std::int32_t k) -> double& { return logfact[static_cast<std::size_t>(k)]; };
    at(i) = std::log(static_cast<double>(i)) + at(i - 1);
    if (i + 1 <= ntot) {
      const std::int32_t h = (i + 1) / 2;
      at(i + 1) = ((at(i) + at(2)) + at(h)) - at(h - 1);
    }
  }
}

double log_multinomial(std::span<const std::int32_t> v, std::int32_t total,
                       std::span<const double> logfact) {
  double result = logfact[static_cast<std::size_t>(total)];
  for (const std::int32_t vi : v) result -= logfact[static_cast<std::size_t>(vi)];
  return result;
}

std::int32_t round_entry(double x) {
  const double nearest = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
  if (!(nearest < 2147483648.0)) return kMaxInt;  // also NaN: callers refuse it before
  if (nearest < -2147483648.0) return -kMaxInt - 1;
  return static_cast<std::int32_t>(nearest);
}

}  // namespace network
