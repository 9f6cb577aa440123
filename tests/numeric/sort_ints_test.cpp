#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ground/errors.hpp"
#include "numeric/numeric.hpp"

namespace {

using Vector = std::vector<std::int32_t>;

Vector sorted_copy(Vector v) {
  std::sort(v.begin(), v.end());
  return v;
}

Vector sorted_by_sort_ints(Vector v) {
  numeric::sort_ints(v);
  return v;
}

Vector iota_from(std::int32_t first, std::int32_t n, std::int32_t step) {
  Vector v(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = first + step * i;
  return v;
}

// The partition scans stop on entries equal to the pivot and have no bound test on the right: the
// shapes below straddle both (runs of the pivot value, pivot the smallest or largest entry).
TEST(SortInts, AgreesWithStdSortOnShapedInput) {
  struct Case {
    std::string name;
    Vector v;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one entry", {42}},
      {"two, reversed", {2, 1}},
      {"ascending", iota_from(-5, 40, 3)},
      {"descending", iota_from(100, 40, -7)},
      {"equal run in the middle", {9, 4, 4, 4, 4, 1, 4, 12, 4, 0}},
      {"all equal", Vector(17, 5)},
      {"signed", {2, -3, 0, 7, -2147483647 - 1, 2147483647, -3, 1}},
      {"pivot is the largest", {10, 3, 9, 1, 8, 2, 10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted_by_sort_ints(c.v), sorted_copy(c.v));
  }
}

TEST(SortInts, AgreesWithStdSortOnShuffledInput) {
  std::mt19937 random(20240611);
  for (const std::int32_t n : {3, 10, 64, 500, 3070}) {
    for (const std::int32_t range : {3, 1000, 2000000000}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", range = " + std::to_string(range));
      Vector v(static_cast<std::size_t>(n));
      for (std::int32_t& x : v) {
        x = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(range)) - range / 2;
      }
      EXPECT_EQ(sorted_by_sort_ints(v), sorted_copy(v));
    }
  }
}

// Equal values split exactly in half, the deepest nesting a vector of its length can reach: 3070
// of them need all ten pending segments, 3071 need an eleventh.
TEST(SortInts, StackLimitIsReachedFirstBy3071EqualValues) {
  Vector fits(3070, 7);
  EXPECT_NO_THROW(numeric::sort_ints(fits));
  for (const Vector& v : {iota_from(0, 3070, 1), iota_from(0, 3070, -1)}) {
    Vector copy = v;
    EXPECT_NO_THROW(numeric::sort_ints(copy));
    EXPECT_EQ(copy, sorted_copy(v));
  }

  Vector too_many(3071, 7);
  try {
    numeric::sort_ints(too_many);
    FAIL() << "3071 equal values did not fill the stack";
  } catch (const ground::VorlakError& error) {
    EXPECT_EQ(error.code(), 20);
    EXPECT_EQ(error.message(), "This should never occur.");
  }
}

}  // namespace
