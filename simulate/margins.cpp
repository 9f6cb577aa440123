// Margins: the checks, the log factorials and the choice of sampler and orientation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "simulate/simulate.hpp"

namespace simulate {
namespace {

// Cost of one cell of the Patefield sampler in units of one unit dealt by the permutation
// sampler: a cell takes an exp, a uniform and a walk from its mean, a unit a bounded integer and
// a swap. Measured with bench/simulate_bench.cpp on tables from 2 x 2 to 10 x 10.
constexpr double kPatefieldCellCost = 4.0;
// The permutation sampler keeps a label per unit: above this total the Patefield sampler is used
// whatever the cost, so that a thread's storage stays within 64 MiB.
constexpr std::int32_t kMaxPermutationTotal = std::int32_t{1} << 24;

std::int32_t checked_sum(std::span<const std::int32_t> totals) {
  if (totals.empty()) throw std::invalid_argument("margins: a dimension has no lines");
  std::int64_t sum = 0;
  for (const std::int32_t t : totals) {
    if (t < 0) throw std::invalid_argument("margins: a total is negative");
    sum += t;
  }
  if (sum > INT32_MAX) throw std::invalid_argument("margins: the total exceeds 2^31 - 1");
  return static_cast<std::int32_t>(sum);
}

// Positions of the lines of positive total.
std::vector<std::int32_t> live_lines(std::span<const std::int32_t> totals) {
  std::vector<std::int32_t> at;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    if (totals[i] > 0) at.push_back(static_cast<std::int32_t>(i));
  }
  return at;
}

std::int32_t largest(std::span<const std::int32_t> totals) {
  return totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
}

}  // namespace

Margins::Margins(std::span<const std::int32_t> rows, std::span<const std::int32_t> cols,
                 Sampler sampler)
    : rows_(rows.begin(), rows.end()), cols_(cols.begin(), cols.end()) {
  total_ = checked_sum(rows);
  if (checked_sum(cols) != total_) {
    throw std::invalid_argument("margins: the row and column totals differ");
  }
  logfact_.resize(static_cast<std::size_t>(total_) + 1);
  build_logfact(logfact_, total_);

  row_at_ = live_lines(rows_);
  col_at_ = live_lines(cols_);
  const std::int32_t largest_row = largest(rows_);
  const std::int32_t largest_col = largest(cols_);
  const double dealt = static_cast<double>(total_ - std::max(largest_row, largest_col));
  const double patefield_cells = static_cast<double>(std::max<std::size_t>(row_at_.size(), 1) - 1) *
                       static_cast<double>(std::max<std::size_t>(col_at_.size(), 1) - 1);
  sampler_ = sampler;
  if (sampler_ == Sampler::kAuto) {
    const bool permute = total_ <= kMaxPermutationTotal && dealt <= kPatefieldCellCost * patefield_cells;
    sampler_ = permute ? Sampler::kPermutation : Sampler::kPatefield;
  }

  // The permutation sampler deals the dimension that holds the largest line, and that line last.
  transposed_ = sampler_ == Sampler::kPermutation && largest_col > largest_row;
  if (transposed_) std::swap(row_at_, col_at_);
  const std::span<const std::int32_t> deal = transposed_ ? cols_ : rows_;
  const std::span<const std::int32_t> label = transposed_ ? rows_ : cols_;
  if (sampler_ == Sampler::kPermutation && !row_at_.empty()) {
    const auto last = std::max_element(row_at_.begin(), row_at_.end(), [&](std::int32_t x, std::int32_t y) {
      return deal[static_cast<std::size_t>(x)] < deal[static_cast<std::size_t>(y)];
    });
    std::rotate(last, last + 1, row_at_.end());
  }
  for (const std::int32_t i : row_at_) draw_rows_.push_back(deal[static_cast<std::size_t>(i)]);
  for (const std::int32_t j : col_at_) draw_cols_.push_back(label[static_cast<std::size_t>(j)]);
}

}  // namespace simulate
