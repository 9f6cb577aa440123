#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bound_fixtures.hpp"
#include "network/path_bounds.hpp"
#include "tests/support/tables.hpp"

namespace {

using bound_test::Vector;

// Feasibility sums that reach exactly 0 must pass and any negative one must fail; the remainders
// are counted cumulatively from the largest down (atleast). A success adds the cost to the value
// already there, a failure leaves value and found alone.
TEST(EvenSplit, SettlesExactlyTheFeasibleDivisions) {
  struct Case {
    Vector h;
    Vector g;
    bool found;
    double cost;
  };
  const std::vector<Case> cases = {
      {{3, 3, 4}, {2, 3, 5}, true, std::log(4.0)},  // feasibility sums 0 and 1
      {{2, 3, 4}, {1, 2, 6}, true, std::log(8.0)},  // sums 0 and 0
      {{1, 2, 6}, {2, 3, 4}, false, 0.0},           // first sum 2 + 2 - 6 < 0
      {{2, 2}, {1, 3}, true, std::log(2.0)},
      {{1, 3}, {2, 2}, false, 0.0},  // no remainders: 2 - 3 < 0
  };
  const std::vector<double> logfact = bound_test::logfact_table(12);
  constexpr double kStart = 1.375;
  for (const Case& c : cases) {
    SCOPED_TRACE(support::describe("h =", c.h) + ", " + support::describe("g =", c.g));
    Vector atleast(c.h.size() - 1, -7);
    Vector share(c.g.size(), -7);
    Vector extra(c.g.size(), -7);
    double value = kStart;
    bool found = false;
    network::even_split(c.h, c.g, value, found, logfact, network::OneBased(std::span(atleast)),
                        network::OneBased(std::span(share)), network::OneBased(std::span(extra)));
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_NEAR(value - kStart, c.cost, 1e-14);
      // The even division is a completion of smallest cost.
      EXPECT_NEAR(c.cost, bound_test::Completions::of(c.h, c.g).least, 1e-12);
    } else {
      EXPECT_EQ(value, kStart);
    }
  }
}

}  // namespace
