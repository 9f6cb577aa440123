// A long sum in a fixed order, bit for bit its chain of additions, mostly without that chain.
//
// s = s + t, rounded after each term, cannot be reordered: every rounding depends on the sum
// before it. But while s stays within one binade [2^e, 2^(e+1)), it is a whole number of units
// u = 2^(e-52), and the rounded s + t is s plus t rounded to whole units (when t is not negative
// and not an exact half unit, and the result stays below 2^(e+1)). Such additions are exact
// integer additions, so a group of terms can be counted in units on any thread beforehand and
// added at once (UnitCount, OrderedSum::add_counted); any term where that does not hold (a half
// unit, a carry into the next binade, a negative or not finite term, a sum too small or too large
// to scale, a count made in another binade) is added as a double, as written.
// Round to nearest, the default rounding, is assumed throughout.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace numeric {

namespace ordered_sum_detail {
// 2^52: adding it to a number in [0, 2^52) rounds that number to a whole one, ties to even.
inline constexpr double kTwo52 = 0x1p52;
// Largest sum in units that stays within its binade.
inline constexpr std::int64_t kTopUnits = (std::int64_t{1} << 53) - 1;

// A term's whole units, and whether they add exactly: the term is in [0, 2^52) units and not an
// exact half unit.
struct Units {
  double whole;
  bool exact;
};

inline Units units_of(double term, double per_unit) {
  const double x = term * per_unit;  // exact: a power of two
  const bool in_range = x >= 0.0 && x < kTwo52;
  const double kept = in_range ? x : 0.0;
  const double whole = (kept + kTwo52) - kTwo52;
  return {whole, in_range && std::fabs(whole - kept) != 0.5};
}
}  // namespace ordered_sum_detail

// The units of a group of terms in one binade (per_unit = 1 / u, from OrderedSum::per_unit()),
// counted where the terms are made.
struct UnitCount {
  double per_unit = 0.0;  // 0: counted in no binade
  // The terms' whole units, summed: exact while below 2^53, and else at least 2^53, which no sum
  // in the binade can take.
  double units = 0.0;
  // Every term's units add exactly: none is negative, not finite, of 2^52 units or more, or an
  // exact half unit.
  bool exact = true;

  void count(std::span<const double> terms);
};

class OrderedSum {
 public:
  explicit OrderedSum(double start) { rescale(start); }

  // sum = sum + terms[0], then + terms[1], ...
  void add(std::span<const double> terms) {
    for (const double term : terms) add_one(term);
  }
  // The same, with the terms' units counted beforehand: in one step when they were counted in the
  // sum's binade and it holds them.
  void add_counted(const UnitCount& counted, std::span<const double> terms) {
    if (!add_units(counted)) add(terms);
  }
  // The counted terms in one step, when they were counted in the sum's binade and it holds them;
  // false, adding nothing, when not.
  bool add_units(const UnitCount& counted) {
    // kTopUnits - units_ is below 2^52, so a double holds it exactly.
    if (scaled_ && counted.per_unit == per_unit_ && counted.exact &&
        counted.units <= static_cast<double>(ordered_sum_detail::kTopUnits - units_)) {
      units_ += static_cast<std::int64_t>(counted.units);
      return true;
    }
    return false;
  }

  double value() const { return scaled_ ? static_cast<double>(units_) * unit_ : sum_; }
  // 1 / u of the sum's binade, for a UnitCount: 0 when the sum is not counted in units.
  double per_unit() const { return scaled_ ? per_unit_ : 0.0; }

 private:
  // Takes s as the sum: in units of its binade when it can be scaled.
  void rescale(double s);
  // One term: by its units when they add exactly, else as a double.
  void add_one(double term) {
    if (scaled_) {
      const ordered_sum_detail::Units u = ordered_sum_detail::units_of(term, per_unit_);
      if (u.exact && units_ + static_cast<std::int64_t>(u.whole) <= ordered_sum_detail::kTopUnits) {
        units_ += static_cast<std::int64_t>(u.whole);
        return;
      }
    }
    rescale(value() + term);
  }

  bool scaled_ = false;
  double sum_ = 0.0;        // the sum, when not scaled
  std::int64_t units_ = 0;  // the sum in units, from 2^52 to 2^53 - 1, when scaled
  double unit_ = 0.0;       // u, a power of two
  double per_unit_ = 0.0;   // 1 / u, exact
};

}  // namespace numeric
