// numeric::exp against std::exp of the same C library, bit for bit. The network sums terms
// exp(v + childlog) with v + childlog a log-probability (from about -745, where results go
// subnormal and then to zero, up to 0) and computes the observed table's probability the same
// way; a direct entry that rounded one of them differently would move results in their last bits.
// The groups cover the whole argument range densely, the ends of the range ulp by ulp, the
// special values, and random doubles both uniform over the range and spread over all magnitudes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "numeric/exp.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this argument every result is 0, above kLargest every result is +inf.
constexpr double kLowest = -750.0;
constexpr double kLargest = 710.0;
// Largest argument whose result is finite: ln(DBL_MAX) rounded down.
constexpr double kOverflowEdge = 0x1.62e42fefa39efp+9;
// Smallest argument whose result is a normal double: ln(DBL_MIN) rounded up.
constexpr double kSubnormalEdge = -0x1.6232bdd7abcd2p+9;
// Smallest argument whose result is not 0: ln of half the smallest subnormal, about -745.13.
constexpr double kZeroEdge = -0x1.74910d52d3051p+9;
// Grid step over the whole range: 2^-8, so 373760 points.
constexpr double kGridStep = 0x1p-8;
// Arguments taken on each side of an edge, one ulp apart.
constexpr int kUlpsPerSide = 2000;
// Random arguments per random group.
constexpr int kRandomCount = 1 << 19;

std::string hex(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// Read back through a volatile, so that the compiler cannot fold std::exp of a constant with its
// own arithmetic instead of calling the library.
double opaque(double x) {
  volatile double held = x;
  return held;
}

// Number of arguments whose results differ in any bit; the first one is named.
int count_differences(const std::vector<double>& arguments) {
  int differences = 0;
  for (const double x : arguments) {
    const double got = numeric::exp(opaque(x));
    const double want = std::exp(opaque(x));
    if (std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want)) continue;
    if (differences++ == 0)
      ADD_FAILURE() << "exp(" << hex(x) << ") = " << hex(got) << ", std::exp gives " << hex(want);
  }
  return differences;
}

std::vector<double> grid(double from, double to, double step) {
  std::vector<double> arguments;
  for (double x = from; x <= to; x += step) arguments.push_back(x);
  return arguments;
}

std::vector<double> ulps_around(double edge) {
  std::vector<double> arguments;
  double below = edge;
  double above = edge;
  for (int k = 0; k < kUlpsPerSide; ++k) {
    arguments.push_back(below = std::nextafter(below, -kInf));
    arguments.push_back(above = std::nextafter(above, kInf));
  }
  arguments.push_back(edge);
  return arguments;
}

// A fixed 64-bit generator (SplitMix64), so that every library draws the same arguments.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) on the 2^-53 grid.
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

 private:
  std::uint64_t state_;
};

std::vector<double> uniform_over_range(std::uint64_t seed) {
  SplitMix rng(seed);
  std::vector<double> arguments(kRandomCount);
  for (double& x : arguments) x = kLowest + (kLargest - kLowest) * rng.unit();
  return arguments;
}

// Any bit pattern: every sign and exponent is equally likely, so magnitudes from the smallest
// subnormal to the largest double, NaNs with payloads and infinities all occur; near 0, where the
// results cluster around 1, half of the arguments have magnitudes below 2^-1.
std::vector<double> any_bit_pattern(std::uint64_t seed) {
  SplitMix rng(seed);
  std::vector<double> arguments(kRandomCount);
  for (double& x : arguments) x = std::bit_cast<double>(rng.next());
  return arguments;
}

// Magnitudes log-uniform between 2^-60 and 2^10, of either sign: the arguments near 0 and those of
// the network's range, where every result lies in [exp(-1024), exp(1024)].
std::vector<double> spread_over_magnitudes(std::uint64_t seed) {
  SplitMix rng(seed);
  std::vector<double> arguments(kRandomCount);
  for (double& x : arguments) {
    const double magnitude = std::ldexp(1.0 + rng.unit(), static_cast<int>(rng.next() % 70) - 60);
    x = rng.next() & 1 ? -magnitude : magnitude;
  }
  return arguments;
}

struct Group {
  const char* fault;
  std::vector<double> arguments;
};

TEST(Exp, EqualsStdExpBitForBit) {
  const std::vector<Group> groups = {
      {"special values and the far ends",
       {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, std::bit_cast<double>(0x7ff4000000000001ULL),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), 1.0, -1.0, 0.5, -0.5}},
      {"a dense grid over the whole range", grid(kLowest, kLargest, kGridStep)},
      {"near 0, where the results cluster around 1", grid(-0x1p-10, 0x1p-10, 0x1p-30)},
      {"overflow to infinity, ulp by ulp", ulps_around(kOverflowEdge)},
      {"results turning subnormal, ulp by ulp", ulps_around(kSubnormalEdge)},
      {"subnormal results", grid(kZeroEdge, kSubnormalEdge, 0x1p-12)},
      {"results underflowing to 0, ulp by ulp", ulps_around(kZeroEdge)},
      {"random, uniform over the range", uniform_over_range(1)},
      {"random, spread over magnitudes", spread_over_magnitudes(2)},
      {"random bit patterns", any_bit_pattern(3)},
  };
  for (const Group& g : groups) {
    SCOPED_TRACE(g.fault);
    EXPECT_EQ(count_differences(g.arguments), 0) << "of " << g.arguments.size() << " arguments";
  }
}

// The edges above are where they are said to be, so that the ulp-by-ulp groups straddle them.
TEST(Exp, EdgesOfTheRangeAreWhereTheGroupsLookForThem) {
  const auto next_up = [](double x) { return std::nextafter(x, kInf); };
  const auto next_down = [](double x) { return std::nextafter(x, -kInf); };
  EXPECT_TRUE(std::isfinite(std::exp(opaque(kOverflowEdge))));
  EXPECT_EQ(std::exp(opaque(next_up(kOverflowEdge))), kInf);
  EXPECT_TRUE(std::isnormal(std::exp(opaque(kSubnormalEdge))));
  EXPECT_FALSE(std::isnormal(std::exp(opaque(next_down(kSubnormalEdge)))));
  EXPECT_GT(std::exp(opaque(kZeroEdge)), 0.0);
  EXPECT_EQ(std::exp(opaque(next_down(kZeroEdge))), 0.0);
  EXPECT_LT(kLowest, kZeroEdge);
  EXPECT_GT(kLargest, kOverflowEdge);
}

}  // namespace
