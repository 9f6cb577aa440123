// What the tests of the path bounds share: scratch laid out as network_core lays it out, the
// package's log-factorial table, and an enumerator of every completion of a sub-table that shares
// no code with the package.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "numeric/log_factorials.hpp"
#include "network/network.hpp"
#include "network/path_bounds.hpp"

namespace bound_test {

using Vector = std::vector<std::int32_t>;

// Integer and double scratch for both path bounds of a table with m = max(NROW, NCOL) and
// k = NROW + NCOL + 1, the larger of the two bounds' sizes as the arena reserves it. Every word
// starts as poison, so that a read of a word that nothing wrote shows up in the result.
struct Scratch {
  static constexpr std::int32_t kPoison = 0x5A5A5A5A;

  Scratch(std::int32_t m, std::int32_t k)
      : ints(static_cast<std::size_t>(std::max(network::shortest_path_iscratch_words(k, m),
                                               network::longest_path_iscratch_words(m))),
             kPoison),
        doubles(static_cast<std::size_t>(std::max(network::longest_path_dscratch_doubles(m),
                                                  network::shortest_path_dscratch_doubles(k))),
                std::numeric_limits<double>::quiet_NaN()),
        longest(network::longest_path_layout(ints, doubles, m)),
        shortest(network::shortest_path_layout(ints, doubles, k, m)) {}
  explicit Scratch(const Vector& rows, const Vector& cols)
      : Scratch(static_cast<std::int32_t>(std::max(rows.size(), cols.size())),
                static_cast<std::int32_t>(rows.size() + cols.size() + 1)) {}

  std::vector<std::int32_t> ints;
  std::vector<double> doubles;
  network::LongestPathScratch longest;
  network::ShortestPathScratch shortest;
  std::unique_ptr<network::ShortestPathState> memo = std::make_unique<network::ShortestPathState>();
};

inline std::vector<double> logfact_table(std::int32_t n) {
  std::vector<double> logfact(static_cast<std::size_t>(n) + 1);
  numeric::build_logfact(logfact, n);
  return logfact;
}

inline std::int32_t sum_of(const Vector& v) {
  std::int32_t s = 0;
  for (const std::int32_t x : v) s += x;
  return s;
}

// The smallest and the largest cost sum ln(x_ij!) over every completion: every non-negative
// integer matrix with these row and column totals. Rows are filled one at a time with every
// composition the remaining column totals allow (a cell takes no less than the later cells of its
// row leave over, so the last row is forced); completions that leave the same remainder after
// a row share the rest of the enumeration.
class Completions {
 public:
  struct Extremes {
    double least = std::numeric_limits<double>::infinity();
    double most = -std::numeric_limits<double>::infinity();
  };

  static Extremes of(const Vector& rows, const Vector& cols) {
    Completions c(rows, cols);
    return c.from_row(0, cols);
  }

 private:
  Completions(const Vector& rows, const Vector& cols) : rows_(rows) {
    std::int32_t total = 0;
    for (const std::int32_t x : rows) total += x;
    radix_ = static_cast<std::uint64_t>(total) + 1;
    for (std::int32_t x = 0; x <= total; ++x) {
      cost_.push_back(std::lgamma(static_cast<double>(x) + 1.0));
    }
    // The remainders are memoised under a mixed-radix number of (row, left...): it must fit.
    long double largest = static_cast<long double>(rows.size() + 1);
    for (std::size_t j = 0; j < cols.size(); ++j) largest *= static_cast<long double>(radix_);
    if (largest > 1.8e19L) throw std::length_error("sub-table too large to enumerate");
  }

  std::uint64_t key_of(std::size_t row, const Vector& left) const {
    std::uint64_t key = row;
    for (const std::int32_t x : left) key = key * radix_ + static_cast<std::uint64_t>(x);
    return key;
  }

  Extremes from_row(std::size_t row, const Vector& left) {
    if (row == rows_.size()) {
      return std::all_of(left.begin(), left.end(), [](std::int32_t x) { return x == 0; })
                 ? Extremes{0.0, 0.0}
                 : Extremes{};
    }
    const std::uint64_t key = key_of(row, left);
    if (const auto found = seen_.find(key); found != seen_.end()) return found->second;
    Extremes result;
    Vector cells(left.size(), 0);
    fill_cell(row, left, cells, 0, rows_[row], 0.0, result);
    seen_[key] = result;
    return result;
  }

  void fill_cell(std::size_t row, const Vector& left, Vector& cells, std::size_t j,
                 std::int32_t rest, double placed, Extremes& result) {
    if (j == left.size()) {
      if (rest != 0) return;
      Vector next = left;
      for (std::size_t i = 0; i < left.size(); ++i) next[i] -= cells[i];
      const Extremes tail = from_row(row + 1, next);
      result.least = std::min(result.least, placed + tail.least);
      result.most = std::max(result.most, placed + tail.most);
      return;
    }
    std::int32_t later = 0;  // what the cells after j can still take
    for (std::size_t i = j + 1; i < left.size(); ++i) later += left[i];
    for (std::int32_t x = std::max(0, rest - later); x <= std::min(rest, left[j]); ++x) {
      cells[j] = x;
      fill_cell(row, left, cells, j + 1, rest - x, placed + cost_[static_cast<std::size_t>(x)],
                result);
    }
  }

  Vector rows_;
  std::uint64_t radix_ = 1;
  std::vector<double> cost_;  // ln(x!) = lgamma(x + 1)
  std::unordered_map<std::uint64_t, Extremes> seen_;
};

}  // namespace bound_test
