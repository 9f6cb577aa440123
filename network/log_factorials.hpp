// Reading the log-factorial table: costs are sums of ln(k!), and the bounds subtract them from a
// value one term at a time, in the order the terms are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace network {

// ln(k!) from the table.
inline double lf(std::span<const double> logfact, std::int32_t k) {
  return logfact[static_cast<std::size_t>(k)];
}

// value - ln(v_1!) - ln(v_2!) - ...: the cost of a single line, which takes every total of the
// other vector.
inline void subtract_single_line(double& value, std::span<const std::int32_t> v,
                                 std::span<const double> logfact) {
  for (const std::int32_t vi : v) value = value - lf(logfact, vi);
}

}  // namespace network
