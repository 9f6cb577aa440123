// Configure-time probe of numeric/exp.hpp's direct entry: links it, then compares it with
// std::exp bit for bit on a spread of arguments (the whole range of finite results, both ends of
// it, the special values). Exit status 0 when every result agrees. The thorough comparison is the
// test suite's (tests/numeric/exp_test.cpp); this only keeps a build from using an entry that
// links but computes something else.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "numeric/exp.hpp"

namespace {

// Read back through a volatile, so that the compiler cannot fold std::exp of a constant with its
// own arithmetic instead of calling the library.
double opaque(double x) {
  volatile double held = x;
  return held;
}

bool agrees(double x) {
  const double direct = numeric::exp(opaque(x));
  const double library = std::exp(opaque(x));
  if (std::bit_cast<std::uint64_t>(direct) == std::bit_cast<std::uint64_t>(library)) return true;
  std::printf("exp(%a): %a, std::exp: %a\n", x, direct, library);
  return false;
}

}  // namespace

int main() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  bool all = true;
  for (const double x : {0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 709.78,
                         709.79, -708.39, -745.13, -745.14, 1e-300, -1e-300})
    all = agrees(x) && all;
  for (double x = -750.0; x <= 710.0; x += 0.37) all = agrees(x) && all;
  return all ? 0 : 1;
}
