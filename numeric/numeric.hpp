// Numerical support of the package: the integer sort used for margins and node vectors, the two
// special functions of the hybrid test, and the exponential of the network's terms
// (numeric::exp, inline in exp.hpp). Nothing here allocates or keeps state between calls; the
// only failure that escapes is the sort's stack limit, raised through ground::report_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "numeric/exp.hpp"

namespace numeric {

// Sorts v ascending in place: quicksort on the first entry as pivot, an explicit stack of 10
// pending segments, the shorter part first. A split that finds the stack full raises code 20
// (reached by 3071 equal values; 3070 entries of any values never reach it).
void sort_ints(std::span<std::int32_t> v);

// Sorts v ascending in place by insertion: for the short vectors (a few to a few dozen entries)
// of the network's children, where the quicksort's set-up would cost more than the sort.
inline void insertion_sort(std::span<std::int32_t> v) {
  const auto n = static_cast<std::ptrdiff_t>(v.size());
  std::int32_t* const w = v.data();
  for (std::ptrdiff_t i = 1; i < n; ++i) {
    const std::int32_t moving = w[i];
    std::ptrdiff_t j = i - 1;
    while (j >= 0 && w[j] > moving) {
      w[j + 1] = w[j];
      --j;
    }
    w[j + 1] = moving;
  }
}

// What the two special functions report beside their result.
enum class GammaFlag : std::int32_t {
  kComputed = 0,
  kBadArgument = 1,  // the result is 0
  kUnderflow = 2,    // the series' leading factor underflows to 0; the result is 0
};

// ln Gamma(x) by Stirling's series after shifting x up to at least 7. kBadArgument: x < 0.
double log_gamma(double x, GammaFlag& flag);

// Regularised lower incomplete gamma P(p, x) by its power series, stopped when term / sum
// <= 1e-6. kBadArgument: x <= 0 or p <= 0.
double incomplete_gamma(double x, double p, GammaFlag& flag);

}  // namespace numeric
