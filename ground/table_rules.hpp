// The two rules about a table that every way of computing its p-value shares: how a cell becomes a
// count, and when another table counts as at most as probable as the observed one. The network,
// Monte Carlo, the 2 x 2 sum and the solver all take them from here.
#pragma once

#include <cmath>

namespace ground {

// The method's tolerance on log-scale values, within which two of them count as equal: a fixed
// constant, not derived from the table. A tolerance is needed because the same probability summed
// in another order differs in its last bits, while whether a table counts is decided by comparing
// such sums. Added to the observed value, it makes the tables as probable as the observed one
// count towards PRE (PRT is then exp(kPastTol) times the exact probability); the node store
// merges past values within it into one entry; the shortest-path bound answers 0.0 once a table
// comes within it of the value it bounds; and the longest-path bound subtracts it from the lower
// end of a cell's band, so that a limit that is a whole number keeps the value below it.
inline constexpr double kPastTol = 3.45254e-7;

// The nearest whole number of a cell, halves away from zero: floor(x + 0.5) for x >= 0,
// -floor(0.5 - x) otherwise (NaN stays NaN).
inline double nearest_count(double x) {
  return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
}

}  // namespace ground
