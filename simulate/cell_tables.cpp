// The inversion tables of the Patefield sampler's first draw row and column (simulate.hpp says
// what they hold and why the draws stay exact).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulate/conditional_cell.hpp"
#include "simulate/simulate.hpp"

namespace simulate::detail {
namespace {

// Probability relative to the mode's below which a table's counts end: 2^-64.
constexpr double kTailRatio = 0x1.0p-64;
// Standard deviations of a position's varying parameter on either side of its mean that get
// tables; beyond them lie about 10^-9 of the draws, which take the cell's own method.
constexpr double kWindowDeviations = 6.0;
// Counts of a table about this many standard deviations of its cell, where its probability falls
// to kTailRatio of the mode's (2 sqrt(2 ln 2^64) for a normal), plus a few: the estimate by which
// positions are chosen and storage is reserved before the tables are made.
constexpr double kTableDeviations = 19.0;
// A count of a table takes about 2 ns to make, a draw from the table about 30 ns less than the
// ratio of uniforms: a position's tables are made when they hold at most 8 counts per draw.
constexpr double kCountsPerDraw = 8.0;

}  // namespace

// A position of the first draw row or column: its cells have `fixed` and `population` as their
// parameters beside the varying one, which is drawn or marked as in the sampler.
struct CellTables::Position {
  std::int32_t fixed, population;
  bool value_is_drawn;
  Window window;
  std::size_t estimate = 0;  // counts of its tables, about

  ConditionalCell cell(std::int32_t value) const {
    return value_is_drawn ? ConditionalCell(value, fixed, population)
                          : ConditionalCell(fixed, value, population);
  }
};

// The position, with the window of the values full - e for the counts e of `earlier` within
// kWindowDeviations of its mean, and the estimate of its tables' counts from the cell of the
// window's middle value.
CellTables::Position CellTables::position_of(std::int32_t full, const ConditionalCell& earlier,
                                             std::int32_t fixed, std::int32_t population,
                                             bool value_is_drawn) {
  Position position{fixed, population, value_is_drawn, {}};
  const double reach = kWindowDeviations * std::sqrt(earlier.variance()) + 1.0;
  const auto near_lo = static_cast<std::int32_t>(std::floor(earlier.mean() - reach));
  const auto near_hi = static_cast<std::int32_t>(std::ceil(earlier.mean() + reach));
  Window& window = position.window;
  window.lo = full - std::min(earlier.hi(), near_hi);
  window.hi = full - std::max(earlier.lo(), near_lo);
  const ConditionalCell middle = position.cell(window.lo + (window.hi - window.lo) / 2);
  const double counts = std::min(static_cast<double>(middle.hi() - middle.lo() + 1),
                                 kTableDeviations * std::sqrt(middle.variance()) + 4.0);
  position.estimate =
      static_cast<std::size_t>(window.hi - window.lo + 1) * static_cast<std::size_t>(counts);
  return position;
}

void CellTables::build(std::span<const std::int32_t> draw_rows,
                       std::span<const std::int32_t> draw_cols, std::int32_t total,
                       std::int64_t draws) {
  const std::size_t nrow = draw_rows.size(), ncol = draw_cols.size();
  if (nrow < 2 || ncol < 2) return;
  std::vector<Position> positions;
  // The first row's cell m: its units left are the first row's less those of the row's earlier
  // cells, hypergeometric (the row's units among the earlier columns' `before`).
  std::int32_t before = 0;
  for (std::size_t m = 0; m + 1 < ncol; ++m) {
    positions.push_back(position_of(draw_rows[0], ConditionalCell(draw_rows[0], before, total),
                                    draw_cols[m], total - before, true));
    before += draw_cols[m];
  }
  // The first column's cell of row l: its units left are the column's less those of rows 0..l-1.
  before = draw_rows[0];
  for (std::size_t l = 1; l + 1 < nrow; ++l) {
    positions.push_back(position_of(draw_cols[0], ConditionalCell(draw_cols[0], before, total),
                                    draw_rows[l], total - before, false));
    before += draw_rows[l];
  }
  const double worth = kCountsPerDraw * static_cast<double>(draws);
  std::size_t counts = 0, values = 0;
  for (Position& position : positions) {
    if (counts + position.estimate > kMaxTabledCounts ||
        static_cast<double>(position.estimate) > worth) {
      position.window = Window{};
      continue;
    }
    counts += position.estimate;
    values += static_cast<std::size_t>(position.window.hi - position.window.lo + 1);
  }
  tables_.reserve(values);
  cdf_.reserve(counts);
  guide_.reserve(2 * counts);
  for (const Position& position : positions) add_position(position);
  // Storage of a position given up, or beyond an estimate, goes back.
  tables_.shrink_to_fit();
  cdf_.shrink_to_fit();
  guide_.shrink_to_fit();
}

// Its tables, unless they pass the budget after all (the estimate is short on a skewed cell):
// then none.
void CellTables::add_position(const Position& position) {
  Window window = position.window;
  window.first = tables_.size();
  const std::size_t cdf_before = cdf_.size(), guide_before = guide_.size();
  for (std::int32_t value = window.lo; value <= window.hi && cdf_.size() <= kMaxTabledCounts;
       ++value) {
    tables_.push_back(add_table(position.cell(value)));
  }
  if (cdf_.size() > kMaxTabledCounts) {
    tables_.resize(window.first);
    cdf_.resize(cdf_before);
    guide_.resize(guide_before);
    window = Window{};
  }
  windows_.push_back(window);
}

CellTable CellTables::add_table(const ConditionalCell& cell) {
  if (cell.lo() == cell.hi() || cell.method() == CellMethod::kInversion) return {};
  const std::int32_t mode = cell.mode();
  // Probabilities relative to the mode's, from the ratios of neighbours: below the mode into
  // cdf_ in reverse (turned round after), then the mode and above.
  CellTable table;
  table.cdf_at = static_cast<std::uint32_t>(cdf_.size());
  double weight = 1.0;
  for (std::int32_t k = mode; k > cell.lo(); --k) {
    weight *= cell.ratio_down(k);
    if (weight < kTailRatio) break;
    cdf_.push_back(weight);
  }
  const auto below = static_cast<std::int32_t>(cdf_.size() - table.cdf_at);
  std::reverse(cdf_.begin() + table.cdf_at, cdf_.end());
  table.first = mode - below;
  weight = 1.0;
  cdf_.push_back(weight);
  for (std::int32_t k = mode; k < cell.hi(); ++k) {
    weight *= cell.ratio_up(k);
    if (weight < kTailRatio) break;
    cdf_.push_back(weight);
  }
  const std::span<double> cdf(cdf_.data() + table.cdf_at, cdf_.size() - table.cdf_at);
  double sum = 0.0;
  for (double& c : cdf) c = (sum += c);
  for (double& c : cdf) c /= sum;  // the last is sum / sum = 1, above every uniform
  const std::size_t buckets = std::bit_ceil(cdf.size());
  table.buckets = static_cast<std::uint32_t>(buckets);
  table.guide_at = static_cast<std::uint32_t>(guide_.size());
  guide_.resize(guide_.size() + buckets);
  std::uint32_t* guide = guide_.data() + table.guide_at;
  const double width = 1.0 / static_cast<double>(buckets);  // exact, as is every g * width
  std::uint32_t k = 0;
  for (std::size_t g = 0; g < buckets; ++g) {
    const double from = static_cast<double>(g) * width;
    while (cdf[k] <= from) ++k;
    guide[g] = k;
  }
  return table;
}

}  // namespace simulate::detail
