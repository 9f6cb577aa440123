// The hybrid criteria as the package takes them, and the two settings the tests and the
// benchmarks use.
#pragma once

namespace support {

struct Criteria {
  double EXPLIM;
  double PCTLIM;
  double MINLIM;

  bool operator==(const Criteria&) const = default;
};

// The console's: the hybrid where 80% of the cells expect more than 5 and every cell more than 1.
inline constexpr Criteria kConsoleCriteria{5.0, 80.0, 1.0};
// EXPLIM 0 turns the hybrid off, so that PRE is the exact p-value.
inline constexpr Criteria kExactCriteria{0.0, 80.0, 1.0};

}  // namespace support
