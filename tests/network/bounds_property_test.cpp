// Both path bounds against every completion of random sub-tables shaped as the traversal passes
// them: ascending margins with equal sums, rows nonzero (the child's nonzero totals), columns that
// may start with zeros (stage totals of 0), up to 5 x 5 with totals up to 30.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bound_fixtures.hpp"
#include "network/network.hpp"
#include "network/path_bounds.hpp"
#include "tests/support/tables.hpp"

namespace {

using bound_test::Completions;
using bound_test::Scratch;
using bound_test::Vector;

constexpr std::int32_t kCases = 3000;
constexpr std::int32_t kLargestTotal = 30;
// The enumerator sums std::lgamma, the package sums its own table: both agree to far below this.
constexpr double kCostTolerance = 1e-9;

struct Margins {
  Vector rows;
  Vector cols;
};

std::int32_t draw(std::mt19937& random, std::int32_t below) {
  return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(below));
}

// Spreads total units over lines with random weights (weight 0 keeps a line at its floor), so
// that both balanced and lopsided margins occur.
Vector spread(std::mt19937& random, std::int32_t lines, std::int32_t total, std::int32_t floor,
              std::int32_t lightest) {
  Vector weights(static_cast<std::size_t>(lines));
  for (std::int32_t& w : weights) w = lightest + draw(random, 10);
  if (bound_test::sum_of(weights) == 0) weights.back() = 1;
  Vector v(static_cast<std::size_t>(lines), floor);
  for (std::int32_t unit = floor * lines; unit < total; ++unit) {
    std::int32_t pick = draw(random, bound_test::sum_of(weights));
    std::size_t i = 0;
    while (pick >= weights[i]) pick -= weights[i++];
    ++v[i];
  }
  std::sort(v.begin(), v.end());
  return v;
}

Margins random_margins(std::mt19937& random) {
  const std::int32_t p = 1 + draw(random, 5);
  const std::int32_t q = 2 + draw(random, 4);
  const std::int32_t total = p + draw(random, kLargestTotal + 1 - p);
  return {spread(random, p, total, 1, 1), spread(random, q, total, 0, draw(random, 2))};
}

// The traversal relies on v3rlak being exact: -(smallest cost) over all completions.
TEST(PathBoundsProperty, LongestPathIsTheLargestValueOfAnyCompletion) {
  std::mt19937 random(31);
  for (std::int32_t n = 0; n < kCases; ++n) {
    const Margins m = random_margins(random);
    SCOPED_TRACE(support::describe_margins(m.rows, m.cols));
    const std::int32_t total = bound_test::sum_of(m.rows);
    const std::vector<double> logfact = bound_test::logfact_table(total);
    Scratch scratch(m.rows, m.cols);
    network::LongestPathState state;
    double value = 0.0;
    network::v3rlak(m.rows, m.cols, value, total, logfact, scratch.longest, state,
                    network::kPastTol);
    ASSERT_NEAR(value, -Completions::of(m.rows, m.cols).least, kCostTolerance);
  }
}

// The drop decision relies on the shortest-path bound never being above the smallest value of
// -sum ln x! over all completions; it is derived as the traversal derives it.
TEST(PathBoundsProperty, ShortestPathNeverExceedsTheSmallestValueOfAnyCompletion) {
  std::mt19937 random(47);
  for (std::int32_t n = 0; n < kCases; ++n) {
    const Margins m = random_margins(random);
    SCOPED_TRACE(support::describe_margins(m.rows, m.cols));
    const std::vector<double> logfact = bound_test::logfact_table(bound_test::sum_of(m.rows));
    double remcollog = 0.0;
    for (const std::int32_t c : m.cols)
      remcollog = remcollog + logfact[static_cast<std::size_t>(c)];
    Scratch scratch(m.rows, m.cols);
    double value = remcollog;
    network::shortest_path(m.rows, m.cols, value, logfact, scratch.shortest, *scratch.memo,
                           network::kPastTol);
    double bound = value - remcollog;
    if (!(bound < 0.0)) bound = 0.0;
    ASSERT_LE(bound, -Completions::of(m.rows, m.cols).most + kCostTolerance);
  }
}

}  // namespace
