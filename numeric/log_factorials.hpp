// The log-factorial table logfact[k] = ln(k!), k = 0..ntot, and the sums that read it: costs are
// sums of ln(k!), probabilities differences of such sums. Every sum is formed one term at a time
// in the order the terms are written, so that a result is the same wherever it is computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ground/table_rules.hpp"
#include "numeric/exp.hpp"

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

// obsval, the observed table's value: kPastTol + sum over the stages j of ln(c_j!) - sum over the
// node rows i of ln(x_ij!), grouped as ((kPastTol + ln c_1! - acc_1) + ln c_2! - acc_2) ...
// with each line's acc_j summed in row order. count(i, j) is cell (i, j) of the table in its
// node-by-stage orientation and stage_total(j) the j-th stage total, both from 1. The one home of
// this order: the network's set-up and Monte Carlo's observed table both use it, so that PRT and
// Monte Carlo's p_table agree bit for bit.
template <class Count, class StageTotal>
double observed_value(std::int32_t keyrows, std::int32_t stages, Count count,
                      StageTotal stage_total, std::span<const double> logfact) {
  double obsval = ground::kPastTol;
  for (std::int32_t j = 1; j <= stages; ++j) {
    double acc = 0.0;
    for (std::int32_t i = 1; i <= keyrows; ++i) acc = acc + lf(logfact, count(i, j));
    obsval = (obsval + lf(logfact, stage_total(j))) - acc;
  }
  return obsval;
}

// PRT from obsval and logdenom (log_multinomial of the node totals): the observed table's
// probability times exp(kPastTol).
inline double table_probability(double obsval, double logdenom) {
  return numeric::exp(obsval - logdenom);
}

}  // namespace numeric
