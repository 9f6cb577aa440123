// The observed table's quantities against the package's own: PRT must agree bit for bit, so
// that a line computed here reads like one from the exact path.
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "simulate/simulate.hpp"
#include "exact_reference.hpp"

namespace {

using simulate_test::Table;

// Tables the fixed arena solves: shapes on both sides of the orientation rule (the shorter
// dimension becomes the node vector, rows on a tie), with empty lines and tied margins.
TEST(TableProbability, EqualsPrtBitForBit) {
  std::mt19937_64 rng(0x5eed0001);
  const std::int32_t shapes[][2] = {{2, 2}, {2, 5}, {5, 2}, {3, 3}, {3, 4}, {4, 3}, {2, 7}, {4, 4}};
  int compared = 0;
  for (const auto& shape : shapes) {
    for (int k = 0; k < 40; ++k) {
      const auto total = static_cast<std::int32_t>(2 + rng() % 30);
      const Table t = simulate_test::random_table(rng, shape[0], shape[1], total);
      const auto exact = simulate_test::solve_exact(t);
      if (!exact) continue;
      const simulate::Observed observed = simulate::observe(t.rows, t.cols, t.cells);
      ASSERT_EQ(observed.p_table, exact->PRT)
          << t.rows << " x " << t.cols << " table " << k << " of total " << total;
      ++compared;
    }
  }
  EXPECT_GT(compared, 300);
}

TEST(Observe, GivesTheMarginsInTheTablesOrderAndItsCost) {
  const Table t{2, 3, {1, 2, 0, 3, 0, 4}};
  const simulate::Observed observed = simulate::observe(t.rows, t.cols, t.cells);
  EXPECT_EQ(observed.rows, (std::vector<std::int32_t>{3, 7}));
  EXPECT_EQ(observed.cols, (std::vector<std::int32_t>{4, 2, 4}));
  // ln 2! + ln 3! + ln 4! = ln 288.
  EXPECT_NEAR(observed.cost, std::log(288.0), 1e-14);
  // 1/30 times the tie factor.
  EXPECT_NEAR(observed.p_table * 30.0 / std::exp(simulate::kPastTol), 1.0, 1e-14);
}

TEST(Observe, RefusesTablesThatCannotBeIndexed) {
  const std::vector<std::int32_t> negative = {1, -1, 2, 3};
  EXPECT_THROW(simulate::observe(2, 2, negative), std::invalid_argument);
  const std::vector<std::int32_t> short_table = {1, 2, 3};
  EXPECT_THROW(simulate::observe(2, 2, short_table), std::invalid_argument);
  const std::vector<std::int32_t> huge = {INT32_MAX, 1, 0, 0};
  EXPECT_THROW(simulate::observe(2, 2, huge), std::invalid_argument);
}

}  // namespace
