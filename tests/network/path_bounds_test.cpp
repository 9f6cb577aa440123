#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bound_fixtures.hpp"
#include "ground/errors.hpp"
#include "network/network.hpp"
#include "network/path_bounds.hpp"
#include "tests/support/tables.hpp"

namespace {

using bound_test::Completions;
using bound_test::Scratch;
using bound_test::Vector;

double longest_path_value(const Vector& rows, const Vector& cols, Scratch& scratch,
                          network::LongestPathState& state) {
  const std::int32_t total = bound_test::sum_of(rows);
  const std::vector<double> logfact = bound_test::logfact_table(total);
  double value = 0.0;
  network::v3rlak(rows, cols, value, total, logfact, scratch.longest, state, network::kPastTol);
  return value;
}

double longest_path_value(const Vector& rows, const Vector& cols) {
  Scratch scratch(rows, cols);
  network::LongestPathState state;
  return longest_path_value(rows, cols, scratch, state);
}

// Where an array lies in the scratch it was laid over: elements [first, end) from its start.
struct Extent {
  std::string name;
  std::ptrdiff_t first;
  std::ptrdiff_t end;
  std::ptrdiff_t needed;  // elements the routine reads or writes through it
};

template <class T>
Extent extent_of(std::string name, std::span<T> array, const std::vector<T>& scratch,
                 std::int64_t needed) {
  const std::ptrdiff_t first = array.data() - scratch.data();
  return {std::move(name), first, first + static_cast<std::ptrdiff_t>(array.size()),
          static_cast<std::ptrdiff_t>(needed)};
}

// Each array is as long as its routine needs, lies inside the bound's share of the scratch
// (the size function of that bound) and overlaps no other array of the same layout.
void expect_laid_out_apart(const std::vector<Extent>& arrays, std::int64_t share) {
  for (std::size_t a = 0; a < arrays.size(); ++a) {
    const Extent& x = arrays[a];
    SCOPED_TRACE(x.name);
    EXPECT_GE(x.end - x.first, x.needed);
    EXPECT_GE(x.first, 0);
    EXPECT_LE(x.end, share);
    for (std::size_t b = a + 1; b < arrays.size(); ++b) {
      const Extent& y = arrays[b];
      EXPECT_TRUE(x.end <= y.first || y.end <= x.first) << "overlaps " << y.name;
    }
  }
}

// The scratch handed to the layouts is longer than either share, so that an array laid out past
// its share would still be addressable and would show up here.
TEST(PathBoundLayout, ArraysLieApartInsideTheirBoundsShare) {
  constexpr std::int64_t kSpare = 64;
  const std::pair<std::int32_t, std::int32_t> shapes[] = {{1, 2}, {2, 2},  {2, 3},  {3, 3},
                                                          {5, 7}, {2, 40}, {40, 2}, {12, 15}};
  for (const auto& [nrow, ncol] : shapes) {
    SCOPED_TRACE(std::to_string(nrow) + " x " + std::to_string(ncol));
    const std::int32_t m = std::max(nrow, ncol);
    const std::int32_t k = nrow + ncol + 1;
    const std::int64_t words = std::max(network::longest_path_iscratch_words(m),
                                        network::shortest_path_iscratch_words(k, m));
    const std::int64_t doubles = std::max(network::longest_path_dscratch_doubles(m),
                                          network::shortest_path_dscratch_doubles(k));
    std::vector<std::int32_t> ints(static_cast<std::size_t>(words + kSpare));
    std::vector<double> dbls(static_cast<std::size_t>(doubles + kSpare));

    const network::LongestPathScratch l = network::longest_path_layout(ints, dbls, m);
    const std::int64_t slots = 2 * network::kLongestPathSlots;
    expect_laid_out_apart({extent_of("subnode", l.subnode.span(), ints, m),
                           extent_of("substage", l.substage.span(), ints, m),
                           extent_of("subchild", l.subchild.span(), ints, m),
                           extent_of("subcell", l.subcell.span(), ints, m),
                           extent_of("subrest", l.subrest.span(), ints, m),
                           extent_of("subnoderest", l.subnoderest.span(), ints, m),
                           extent_of("subcount", l.subcount.span(), ints, m),
                           extent_of("sublist", l.sublist.span(), ints, slots)},
                          network::longest_path_iscratch_words(m));
    expect_laid_out_apart({extent_of("subval", l.subval.span(), dbls, slots),
                           extent_of("subsum", l.subsum, dbls, m + 1)},
                          network::longest_path_dscratch_doubles(m));

    const network::ShortestPathScratch s = network::shortest_path_layout(ints, dbls, k, m);
    expect_laid_out_apart({extent_of("levncol", s.levncol.span(), ints, k),
                           extent_of("levchoice", s.levchoice.span(), ints, k),
                           extent_of("levlimit", s.levlimit.span(), ints, k),
                           extent_of("levmode", s.levmode.span(), ints, k),
                           extent_of("levnrow", s.levnrow.span(), ints, k),
                           extent_of("rowstack", s.rowstack.span(), ints, std::int64_t{m} * k),
                           extent_of("colstack", s.colstack.span(), ints, std::int64_t{m} * k)},
                          network::shortest_path_iscratch_words(k, m));
    expect_laid_out_apart({extent_of("levval", s.levval.span(), dbls, k)},
                          network::shortest_path_dscratch_doubles(k));
  }
}

// One case for each way the bound is settled: a single line, the 2 x 2 form, the even split with
// either vector as the target, the network search (one child stored after the first stage, the
// last stage in closed form) and stage totals of 0 that pass the node on unchanged.
TEST(LongestPath, SmallestCostOfEachKindOfSubTable) {
  struct Case {
    Vector rows;
    Vector cols;
    double cost;
  };
  const std::vector<Case> cases = {
      {{5}, {2, 3}, std::log(12.0)},         {{3, 4}, {2, 5}, std::log(12.0)},
      {{3, 3, 4}, {2, 3, 5}, std::log(4.0)}, {{1, 2, 6}, {2, 3, 4}, std::log(8.0)},
      {{2, 2, 5}, {1, 3, 5}, std::log(6.0)}, {{1, 1, 2, 4}, {0, 0, 0, 3, 5}, std::log(4.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(support::describe_margins(c.rows, c.cols));
    const double value = longest_path_value(c.rows, c.cols);
    EXPECT_NEAR(value, -c.cost, 1e-13);
    EXPECT_NEAR(value, -Completions::of(c.rows, c.cols).least, 1e-12);
  }
}

std::int64_t key_of(const Vector& w, std::int64_t radix) {
  std::int64_t key = w.front();
  for (std::size_t j = 1; j < w.size(); ++j) key = key * radix + w[j];
  return key;
}

// The node key has the node's smallest entry as its most significant digit: five columns near 100
// (radix 111) give keys near 1.4e10. Kept in 32 bits they would wrap and decode to other nodes.
// Both even-split attempts fail (496 > 1 + 5 and 110 > 90 + 5), and each cell's band admits only
// the split that takes every unit from the largest column, so stage t stores the single child
// (90, 95, 100, 105, 110 - t): stage 2 in the half at 200, stage 3 in the half at 0, each in the
// first slot its key probes.
TEST(LongestPath, NodeKeysBeyond32BitsStayDistinct) {
  const Vector rows = {1, 1, 1, 1, 496};
  const Vector cols = {90, 95, 100, 105, 110};
  Scratch scratch(rows, cols);
  network::LongestPathState state;
  const double value = longest_path_value(rows, cols, scratch, state);
  EXPECT_NEAR(value, -Completions::of(rows, cols).least, 1e-9);

  constexpr std::int64_t kRadix = 111;
  const std::int64_t after_stage2 = key_of({90, 95, 100, 105, 108}, kRadix);
  const std::int64_t after_stage3 = key_of({90, 95, 100, 105, 107}, kRadix);
  for (const std::int64_t key : {after_stage2, after_stage3}) {
    ASSERT_GT(key, std::int64_t{network::kMaxInt});
    const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    ASSERT_NE(key % 200, wrapped % 200);  // a 32-bit key would probe elsewhere
  }
  EXPECT_EQ(scratch.longest.sublist[201], after_stage2 % 200 + 1);
  EXPECT_EQ(scratch.longest.sublist[1], after_stage3 % 200 + 1);
}

// The search stops in order when a stage has more distinct children than a half has slots, and
// when a key would not fit even in 64 bits (ten rows, the largest 991: radix 992, 992^9 > 2^63).
TEST(LongestPath, StopsWithCode30) {
  struct Case {
    std::string name;
    Vector rows;
    Vector cols;
  };
  const std::vector<Case> cases = {
      {"more than 200 children", {2, 3, 3, 5, 6, 8, 12}, {2, 3, 3, 5, 6, 10, 10}},
      {"key beyond 64 bits",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 991},
       {80, 90, 90, 90, 90, 90, 90, 90, 90, 90, 110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      longest_path_value(c.rows, c.cols);
      ADD_FAILURE() << "no report";
    } catch (const ground::VorlakError& error) {
      EXPECT_EQ(error.code(), 30);
      EXPECT_EQ(error.message(),
                "Stack length exceeded in v3rlak.  This problem should not occur.");
    }
  }
}

// A search that ended in a report leaves slots taken; the next search on the same state must not
// see them (a stale key would merge with a child of the new search).
TEST(LongestPath, SearchAfterAReportStartsFromFreeSlots) {
  const Vector full_rows = {2, 3, 3, 5, 6, 8, 12};
  const Vector full_cols = {2, 3, 3, 5, 6, 10, 10};
  const Vector rows = {2, 2, 5};
  const Vector cols = {1, 3, 5};
  Scratch scratch(full_rows, full_cols);
  network::LongestPathState state;
  EXPECT_THROW(longest_path_value(full_rows, full_cols, scratch, state), ground::VorlakError);
  const double after_report = longest_path_value(rows, cols, scratch, state);
  EXPECT_EQ(after_report, longest_path_value(rows, cols));
  EXPECT_EQ(after_report, longest_path_value(rows, cols, scratch, state));
}

double sum_logfact(const Vector& v, const std::vector<double>& logfact) {
  double s = 0.0;
  for (const std::int32_t x : v) s = s + logfact[static_cast<std::size_t>(x)];
  return s;
}

// value is the remaining column totals' sum of ln(c_j!), as the traversal passes it, unless a
// case gives its own. The bound is what the traversal keeps: the result less that sum, 0 unless
// negative.
TEST(ShortestPath, ResultAndBoundOfEachWayOut) {
  struct Case {
    std::string name;
    Vector rows;
    Vector cols;
    double value;  // NaN: the column totals' sum of ln(c_j!)
    double result;
    double bound;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"one row", {5}, {2, 3}, nan, 0.0, -std::log(12.0)},
      {"2 x 2", {3, 4}, {2, 5}, nan, std::log(5.0), -std::log(48.0)},
      {"normal", {1, 1, 1, 2}, {2, 3}, nan, std::log(6.0), -std::log(2.0)},
      {"early return", {1, 1, 2}, {1, 1, 2}, nan, 0.0, -std::log(2.0)},
      {"0.0 at the end", {2, 2, 3}, {3, 4}, nan, 0.0, -std::log(144.0)},
      {"cells of 0 and 1", {1, 1, 1, 1}, {2, 2}, nan, 2.0 * std::log(2.0), 0.0},
      {"deeper search", {5, 6, 6, 7, 10, 10}, {2, 3, 10, 12, 17}, 1000.0, 945.6226044190, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> logfact = bound_test::logfact_table(bound_test::sum_of(c.rows));
    const double remcollog = sum_logfact(c.cols, logfact);
    double value = std::isnan(c.value) ? remcollog : c.value;
    Scratch scratch(c.rows, c.cols);
    network::shortest_path(c.rows, c.cols, value, logfact, scratch.shortest, *scratch.memo,
                           network::kPastTol);
    EXPECT_NEAR(value, c.result, 1e-10);
    if (c.result == 0.0 && c.rows.size() > 1) {
      EXPECT_EQ(value, 0.0);
    }
    if (!std::isnan(c.bound)) {
      double bound = value - remcollog;
      if (!(bound < 0.0)) bound = 0.0;
      EXPECT_NEAR(bound, c.bound, 1e-12);
    }
  }
}

TEST(ShortestPath, VectorsStayDescending) {
  struct Case {
    Vector src;
    std::int32_t newv;  // -1: remove the entry
    std::int32_t pos;
    Vector expected;
  };
  const std::vector<Case> cases = {
      {{7, 5, 2}, -1, 2, {7, 2}},         {{7, 5, 2}, -1, 1, {5, 2}},
      {{7, 5, 2}, -1, 3, {7, 5}},         {{7, 5, 5, 2}, 5, 1, {5, 5, 5, 2}},
      {{9, 7, 4, 1}, 3, 2, {9, 4, 3, 1}}, {{9, 7, 4, 1}, 0, 1, {7, 4, 1, 0}},
      {{9, 7, 4, 1}, 0, 4, {9, 7, 4, 0}}, {{9, 7, 4, 1}, 8, 1, {8, 7, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(support::describe("src", c.src) + ", " +
                 support::describe("newv, pos", Vector{c.newv, c.pos}));
    const auto n = static_cast<std::int32_t>(c.expected.size());
    Vector dst(c.expected.size() + 1, -1);  // one spare word must stay untouched
    const network::OneBased<const std::int32_t> src(std::span<const std::int32_t>(c.src));
    if (c.newv < 0) {
      network::remove_entry(src, c.pos, n, network::OneBased(std::span(dst)));
    } else {
      network::replace_entry(src, c.newv, c.pos, n, network::OneBased(std::span(dst)));
    }
    EXPECT_EQ(dst.back(), -1);
    dst.pop_back();
    EXPECT_EQ(dst, c.expected);
  }
}

}  // namespace
