#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "numeric/ordered_sum.hpp"

namespace {

// The chain of additions that OrderedSum must reproduce.
double chained(double start, const std::vector<double>& terms) {
  double s = start;
  for (const double t : terms) s = s + t;
  return s;
}

// How a run's units are counted before it is added: not at all (add), in the binade of the sum
// as it stands (the right one), of the sum at the start (stale once the sum has grown), or of a
// binade above it.
enum class Counting { kNone, kCurrent, kStart, kAbove };

// OrderedSum over terms fed in runs of the given lengths (cycled), as the callers feed it.
double ordered(double start, const std::vector<double>& terms, const std::vector<int>& runs,
               Counting counting = Counting::kNone) {
  numeric::OrderedSum sum(start);
  const double start_per_unit = sum.per_unit();
  std::size_t at = 0;
  for (std::size_t r = 0; at < terms.size(); ++r) {
    const auto length =
        std::min(terms.size() - at, static_cast<std::size_t>(runs[r % runs.size()]));
    const auto run = std::span(terms).subspan(at, length);
    at += length;
    if (counting == Counting::kNone) {
      sum.add(run);
      continue;
    }
    numeric::UnitCount count{.per_unit = counting == Counting::kStart ? start_per_unit
                                         : counting == Counting::kAbove ? sum.per_unit() / 2
                                                                         : sum.per_unit()};
    count.count(run);
    sum.add_counted(count, run);
  }
  return sum.value();
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Terms of PRE's kind: positive, spread over many binades below the sum, the sum climbing
// through binades as it goes; with exact half units of the running sum mixed in.
std::vector<double> spread_terms(std::mt19937_64& rng, int n, double low_exp, double high_exp,
                                 double half_units) {
  std::uniform_real_distribution<double> exponent(low_exp, high_exp);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> terms;
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    double t = std::exp2(exponent(rng));
    if (s > 0.0 && unit(rng) < half_units) {
      // k + 1/2 units of the current sum's binade: a tie that only the chain's parity decides.
      const double u = std::ldexp(1.0, std::ilogb(s) - 52);
      t = (std::floor(unit(rng) * 8.0) + 0.5) * u;
    }
    terms.push_back(t);
    s = s + t;
  }
  return terms;
}

TEST(OrderedSum, SameBitsAsTheChainOnSpreadTerms) {
  std::mt19937_64 rng(20270104);
  const std::vector<std::vector<int>> feeds = {{1}, {3, 17}, {8}, {1000000}, {5, 1, 64, 9}};
  for (int round = 0; round < 40; ++round) {
    const double low = -60.0 - round;  // terms from far below the unit to near the sum
    const auto terms = spread_terms(rng, 5000, low, -10.0 + round % 7, round % 3 == 0 ? 0.05 : 0.0);
    for (const double start : {0.0, 1e-300, 0x1p-961, 0x1p-960, 3.0e-5, 0.75}) {
      const double want = chained(start, terms);
      for (const auto& runs : feeds) {
        for (const Counting counting :
             {Counting::kNone, Counting::kCurrent, Counting::kStart, Counting::kAbove}) {
          ASSERT_EQ(bits(ordered(start, terms, runs, counting)), bits(want))
              << "round " << round << " start " << start << " runs " << runs.size()
              << " counting " << static_cast<int>(counting);
        }
      }
    }
  }
}

TEST(OrderedSum, SameBitsAsTheChainAtTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double below_one = std::nextafter(1.0, 0.0);
  struct Case {
    const char* name;
    double start;
    std::vector<double> terms;
  };
  const std::vector<Case> cases = {
      {"carry into the next binade", below_one, std::vector<double>(20, 0x1p-53)},
      {"a block of units that ends past the binade", 1.0 - 6 * 0x1p-53,
       std::vector<double>(8, 0x1p-53)},
      {"a sum that falls below its binade", 1.0, {-0x1p-52, 0.3 * 0x1p-52}},
      {"falls below it late in a run", 1.0,
       {0.0, 0.0, 0.0, -0x1p-52, 0.3 * 0x1p-52, 0.0, 0.0, -0x1p-52, 0.3 * 0x1p-52}},
      {"half units, even and odd sums", 1.0,
       {0x1p-53, 0x1p-52, 0x1p-53, 0x1p-53, 0x1p-52, 0x1p-53, 0x1p-53, 0x1p-53, 0x1p-53}},
      {"just under and over half a unit", 1.0,
       std::vector<double>(16, std::nextafter(0x1p-53, 0.0))},
      {"one term of a whole binade", 0.5, {0.5, 0.5, 1.0, 2.0, 0x1p-60, 3.0, 5.0, 7.0, 0.25}},
      {"negative terms and a drop of binade", 1.0,
       {-0x1p-53, -0.25, 0x1p-54, -0.5, 0.125, -0x1p-60, 1e-3, -1e-3, 0.0, -0.0}},
      {"zeros", 0.0, {0.0, -0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -0.0}},
      {"subnormal terms", 0x1p-900, std::vector<double>(24, tiny)},
      {"a sum too small to scale", 0.0, std::vector<double>(40, 0x1p-980)},
      {"a sum too large to scale", 0x1p959, std::vector<double>(12, 0x1p958)},
      {"infinity", 1.0, {1e-3, 1e-3, inf, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3}},
      {"not a number", 1.0, {1e-3, nan, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3}},
      {"not a number at the start", nan, std::vector<double>(9, 1e-3)},
  };
  for (const Case& c : cases) {
    const double want = chained(c.start, c.terms);
    for (const std::vector<int>& runs : {std::vector<int>{1}, {8}, {100}, {2, 7}}) {
      for (const Counting counting : {Counting::kNone, Counting::kCurrent, Counting::kStart}) {
        const double got = ordered(c.start, c.terms, runs, counting);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << c.name;
        } else {
          EXPECT_EQ(bits(got), bits(want)) << c.name << ": " << got << " against " << want;
        }
      }
    }
  }
}

}  // namespace
