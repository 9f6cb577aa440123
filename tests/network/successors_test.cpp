/*
 * Checks the column-split enumeration of first_split and next_column_split by comparing whole
 * sequences, so a missing, repeated or misplaced split fails. One helper drives the two routines
 * until they report the end; another builds the same list by plain recursion. Worked examples pin
 * the order by hand, and random node vectors compare the two helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "network/successors.hpp"

namespace network {
namespace {

using Split = std::vector<std::int32_t>;

// Returns the splits in the order the routines produce them, or an empty list if first_split
// refuses. Both routines work on the same d and split, so each step continues from the previous
// one.
std::vector<Split> all_splits(const std::vector<std::int32_t>& nodevec, std::int32_t c) {
  const auto m = static_cast<std::int32_t>(nodevec.size());
  Split d(nodevec.size());
  std::vector<Split> order;
  SplitState split;
  if (!first_split(std::span<const std::int32_t>(nodevec), m, c, std::span(d), split)) {
    return order;
  }
  // The caller sets openrow before the first step; next_column_split then carries it from call to
  // call.
  split.openrow = 0;
  bool done = false;
  do {
    // Recorded before advancing: done is raised by the call that follows the last split, so what d
    // holds then is not recorded.
    order.push_back(d);
    next_column_split(split.splitrows, std::span<const std::int32_t>(nodevec), std::span(d),
                      split.pivotrow, split.openrow, done);
  } while (!done);
  return order;
}

// Every bounded composition of c, enumerated plainly, in decreasing order read from the last row.
std::vector<Split> compositions(const std::vector<std::int32_t>& caps, std::int32_t c) {
  std::vector<Split> found;
  Split d(caps.size());
  std::function<void(std::size_t, std::int32_t)> place = [&](std::size_t row, std::int32_t rest) {
    if (row == 0) {
      if (rest == 0) found.push_back(d);
      return;
    }
    // Largest share first, from the last row down: caps {2, 2, 2} with c = 3 give {0, 1, 2}, then
    // {1, 0, 2}. A branch with units left over at row 0 is dropped.
    for (std::int32_t x = std::min(rest, caps[row - 1]); x >= 0; --x) {
      d[row - 1] = x;
      place(row - 1, rest - x);
    }
    d[row - 1] = 0;
  };
  place(caps.size(), c);
  return found;
}

TEST(Splits, OrdersOfTheWorkedExamples) {
  struct Case {
    std::vector<std::int32_t> nodevec;
    std::int32_t c;
    std::vector<Split> order;
  };
  const Case cases[] = {
      {{2, 2, 2}, 3, {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {1, 1, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}}},
      {{1, 2, 3}, 3, {{0, 0, 3}, {0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {1, 1, 1}, {1, 2, 0}}},
      {{0, 1, 3, 3},
       4,
       {{0, 0, 1, 3},
        {0, 1, 0, 3},
        {0, 0, 2, 2},
        {0, 1, 1, 2},
        {0, 0, 3, 1},
        {0, 1, 2, 1},
        {0, 1, 3, 0}}},
      {{3, 3}, 3, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
      {{4}, 2, {{2}}},
      {{2, 5, 6}, 0, {{0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.nodevec) + " c=" + std::to_string(c.c));
    EXPECT_EQ(all_splits(c.nodevec, c.c), c.order);
  }
}

TEST(Splits, ZeroTotalLeavesTheLastRowOutOfTheSearch) {
  const std::vector<std::int32_t> nodevec = {1, 2, 3};
  // Filled with 9 so that an entry left unwritten shows.
  Split d(3, 9);
  SplitState split;
  ASSERT_TRUE(first_split(std::span<const std::int32_t>(nodevec), 3, 0, std::span(d), split));
  EXPECT_EQ(d, (Split{0, 0, 0}));
  EXPECT_EQ(split.splitrows, 2);
}

// Random node vectors, ascending or not and with zero entries, and every total below the node's
// sum: each bounded composition comes exactly once and in the stated order.
TEST(Splits, EnumerateEveryBoundedCompositionOnceInOrder) {
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 400; ++trial) {
    const auto m = static_cast<std::size_t>(1 + random() % 5);
    std::vector<std::int32_t> nodevec(m);
    for (std::int32_t& x : nodevec) x = static_cast<std::int32_t>(random() % 5);
    if (trial % 2 == 0) std::sort(nodevec.begin(), nodevec.end());
    std::int32_t sum = 0;
    for (const std::int32_t x : nodevec) sum += x;
    // A zero sum runs no case; otherwise at least one composition exists, so an empty result
    // fails.
    for (std::int32_t c = 0; c < sum; ++c) {
      SCOPED_TRACE(::testing::PrintToString(nodevec) + " c=" + std::to_string(c));
      ASSERT_EQ(all_splits(nodevec, c), compositions(nodevec, c));
    }
  }
}

}  // namespace
}  // namespace network
