// Margins: the checks, the log factorials and the choice of sampler and orientation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "simulate/simulate.hpp"

namespace simulate {
namespace {

// Cost of one cell of the Patefield sampler in units of one unit dealt by the permutation
// sampler: a cell takes an exp, a uniform and a walk from its mean, or about 1.4 tries of the
// ratio of uniforms (two uniforms and eight look-ups each), a unit a bounded integer and a swap.
// Measured with bench/simulate_bench.cpp on tables from 2 x 2 to 10 x 10, before the ratio of
// uniforms and again after it: the choice is the faster sampler on every case there. The tables
// of the first row and column came later and only make some Patefield cells cheaper; the cost is
// kept, since another would move tables from one sampler to the other and change their draws.
constexpr double kPatefieldCellCost = 10.0;
// The permutation sampler keeps a label per unit: above this total the Patefield sampler is used
// whatever the cost, so that a thread's storage stays within 64 MiB.
constexpr std::int32_t kMaxPermutationTotal = std::int32_t{1} << 24;
// Kinds of label the permutation sampler can hold in its 16-bit labels.
constexpr std::size_t kMaxLabels = std::size_t{1} << 16;
// Largest product of the bounds of the picks that share one 64-bit word: a word is then redrawn
// with probability below 2^-16.
constexpr std::uint64_t kMaxBatchProduct = std::uint64_t{1} << 48;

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
                 Sampler sampler, std::int64_t draws)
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
  // The permutation sampler's labels are 16-bit: there may be no more kinds of them.
  const std::size_t label_kinds = largest_col > largest_row ? row_at_.size() : col_at_.size();
  const bool can_permute = total_ <= kMaxPermutationTotal && label_kinds <= kMaxLabels;
  if (sampler == Sampler::kPermutation && !can_permute) {
    throw std::invalid_argument("margins: too many units or lines for the permutation sampler");
  }
  sampler_ = sampler;
  if (sampler_ == Sampler::kAuto) {
    const bool permute = can_permute && dealt <= kPatefieldCellCost * patefield_cells;
    sampler_ = permute ? Sampler::kPermutation : Sampler::kPatefield;
  }

  // The permutation sampler deals the dimension that holds the largest line, and that line last.
  transposed_ = sampler_ == Sampler::kPermutation && largest_col > largest_row;
  if (transposed_) std::swap(row_at_, col_at_);
  const std::span<const std::int32_t> deal = transposed_ ? cols_ : rows_;
  const std::span<const std::int32_t> label = transposed_ ? rows_ : cols_;
  if (sampler_ == Sampler::kPermutation && !row_at_.empty()) {
    const auto last =
        std::max_element(row_at_.begin(), row_at_.end(), [&](std::int32_t x, std::int32_t y) {
          return deal[static_cast<std::size_t>(x)] < deal[static_cast<std::size_t>(y)];
        });
    std::rotate(last, last + 1, row_at_.end());
  }
  for (const std::int32_t i : row_at_) draw_rows_.push_back(deal[static_cast<std::size_t>(i)]);
  for (const std::int32_t j : col_at_) draw_cols_.push_back(label[static_cast<std::size_t>(j)]);
  if (sampler_ == Sampler::kPermutation) plan_permutation();
  if (sampler_ == Sampler::kPatefield) cell_tables_.build(draw_rows_, draw_cols_, total_, draws);
}

// Batches as long as their product of bounds stays within kMaxBatchProduct, and the row of every
// dealt unit: all fixed by the margins, so no draw divides or branches on a row's end.
void Margins::plan_permutation() {
  if (draw_rows_.empty()) return;
  const auto ncol = static_cast<std::int32_t>(draw_cols_.size());
  for (std::size_t i = 0; i + 1 < draw_rows_.size(); ++i) {
    unit_row_.insert(unit_row_.end(), static_cast<std::size_t>(draw_rows_[i]),
                     static_cast<std::int32_t>(i) * ncol);
  }
  const auto n = static_cast<std::uint64_t>(total_);
  const auto dealt = static_cast<std::uint32_t>(unit_row_.size());
  for (std::uint32_t k = 0; k < dealt;) {
    std::uint64_t product = 1;
    while (k < dealt && product <= kMaxBatchProduct / (n - k)) product *= n - k++;
    batches_.push_back({k, product, (0 - product) % product});
  }
}

}  // namespace simulate
