// The shortest-path search skips a subtree whose state it entered before with a path cost at
// least as large. These tests hold it to the plain search, bit for bit, on sub-tables whose plain
// search is large enough for the memo to act, and, on a sub-table too wide for the plain search,
// to the answer that the costs of its completions force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "bound_fixtures.hpp"
#include "network/network.hpp"
#include "network/path_bounds.hpp"
#include "tests/support/tables.hpp"

namespace {

using bound_test::Scratch;
using bound_test::Vector;

// The search's result, and how many states the memo held at its end.
std::pair<double, std::int32_t> search(const Vector& rows, const Vector& cols, double value,
                                       bool remember) {
  const std::vector<double> logfact = bound_test::logfact_table(bound_test::sum_of(rows));
  Scratch scratch(rows, cols);
  scratch.memo->remember = remember;
  network::shortest_path(rows, cols, value, logfact, scratch.shortest, *scratch.memo,
                         network::kPastTol);
  return {value, scratch.memo->slots_used};
}

double column_costs(const Vector& cols, std::int32_t total) {
  const std::vector<double> logfact = bound_test::logfact_table(total);
  double sum = 0.0;
  for (const std::int32_t c : cols) sum = sum + logfact[static_cast<std::size_t>(c)];
  return sum;
}

// Ascending margins with equal sums: rows nonzero, columns between 0 and a few units.
struct Margins {
  Vector rows;
  Vector cols;
};

Margins random_margins(std::mt19937& random, std::int32_t nrows, std::int32_t ncols) {
  Margins m;
  std::int32_t total = 0;
  for (std::int32_t j = 0; j < ncols; ++j) {
    m.cols.push_back(static_cast<std::int32_t>(random() % 7));
    total += m.cols.back();
  }
  total += nrows;  // every row gets at least one unit
  m.cols.back() += nrows;
  std::vector<std::int32_t> cut;
  for (std::int32_t i = 1; i < nrows; ++i)
    cut.push_back(static_cast<std::int32_t>(random() % (total - nrows + 1)));
  std::sort(cut.begin(), cut.end());
  std::int32_t last = 0;
  for (std::int32_t i = 0; i < nrows; ++i) {
    const std::int32_t next = i + 1 < nrows ? cut[static_cast<std::size_t>(i)] : total - nrows;
    m.rows.push_back(next - last + 1);
    last = next;
  }
  std::sort(m.rows.begin(), m.rows.end());
  std::sort(m.cols.begin(), m.cols.end());
  return m;
}

// Random margins of these shapes, each searched with the traversal's value and with a large one
// that rules out the early return: with the memo and without it, the result must be the same bit
// for bit. Returns in how many searches the memo acted.
std::int32_t searches_agree(std::uint32_t seed,
                            std::span<const std::pair<std::int32_t, std::int32_t>> shapes,
                            int trials) {
  std::mt19937 random(seed);
  std::int32_t remembered = 0;
  for (const auto& [nrows, ncols] : shapes) {
    for (int trial = 0; trial < trials; ++trial) {
      const Margins m = random_margins(random, nrows, ncols);
      SCOPED_TRACE(support::describe_margins(m.rows, m.cols));
      const double remcollog = column_costs(m.cols, bound_test::sum_of(m.rows));
      for (const double value : {remcollog, 1.0e6}) {
        const auto [with_memo, states] = search(m.rows, m.cols, value, true);
        EXPECT_EQ(with_memo, search(m.rows, m.cols, value, false).first);
        if (states > 0) ++remembered;
      }
    }
  }
  return remembered;
}

TEST(ShortestPathMemo, AgreesWithThePlainSearchBitForBit) {
  const std::pair<std::int32_t, std::int32_t> shapes[] = {{2, 16}, {2, 20}, {3, 12},
                                                          {3, 14}, {4, 10}, {5, 8}};
  EXPECT_GE(searches_agree(2026, shapes, 12), 60);  // the memo must have acted in many of them
}

// Longer searches than above, where the plain search is still affordable in a test: six rows
// against ten and twelve columns, where a memo that skipped a state entered again with a larger
// cost than before would change the result in a good share of the cases.
TEST(ShortestPathMemo, LongSearchesAgreeWithThePlainSearchBitForBit) {
  const std::pair<std::int32_t, std::int32_t> shapes[] = {{6, 10}, {6, 12}};
  EXPECT_GE(searches_agree(1222, shapes, 10), 30);
}

// A child of a 2 x 32 table, too wide for the plain search in a test (it would visit tens of
// millions of extreme tables). ln x! is convex, so the cheapest division of a column c over two
// rows is the even one, floor(c/2) and ceil(c/2); here that already costs more than half of the
// traversal's value. So once the search has met any complete table, the value on entry less the
// largest cost taken twice is negative, and the routine must answer 0.0.
TEST(ShortestPathMemo, TwoRowsAgainstManyColumnsAnswerZero) {
  const Vector rows = {62, 111};
  Vector cols(30, 5);
  cols.push_back(23);
  const double remcollog = column_costs(cols, bound_test::sum_of(rows));
  double cheapest = 0.0;
  for (const std::int32_t c : cols) {
    cheapest += std::lgamma(static_cast<double>(c / 2) + 1.0) +
                std::lgamma(static_cast<double>(c - c / 2) + 1.0);
  }
  ASSERT_GT(cheapest, remcollog / 2.0 + 1.0);  // the case's premise, with room for rounding
  const auto [value, states] = search(rows, cols, remcollog, true);
  EXPECT_EQ(value, 0.0);
  EXPECT_GT(states, 0);  // the memo took part
}

}  // namespace
