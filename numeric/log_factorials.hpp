// The log-factorial table logfact[k] = ln(k!), k = 0..ntot, and the sums that read it: costs are
// sums of ln(k!), probabilities differences of such sums. Every sum is formed one term at a time
// in the order the terms are written, so that a result is the same wherever it is computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace numeric {

// logfact[k] = ln(k!) for k = 0..ntot, one logarithm per odd index, the even entries from
// ln(2h) = ln 2 + ln h with ln h the difference of two entries already built.
void build_logfact(std::span<double> logfact, std::int32_t ntot);

// ln(k!) from the table.
inline double lf(std::span<const double> logfact, std::int32_t k) {
  return logfact[static_cast<std::size_t>(k)];
}

// logfact[total] - sum of logfact[v_i], subtracted in order: the log of total! / prod v_i!.
// Inline: the traversal calls it twice for every child.
inline double log_multinomial(std::span<const std::int32_t> v, std::int32_t total,
                              std::span<const double> logfact) {
  double result = lf(logfact, total);
  for (const std::int32_t vi : v) result -= lf(logfact, vi);
  return result;
}

// value - ln(v_1!) - ln(v_2!) - ...: the cost of a single line, which takes every total of the
// other vector.
inline void subtract_single_line(double& value, std::span<const std::int32_t> v,
                                 std::span<const double> logfact) {
  for (const std::int32_t vi : v) value = value - lf(logfact, vi);
}

}  // namespace numeric
