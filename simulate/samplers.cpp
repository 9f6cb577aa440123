// The two samplers of a random table with given margins, under the distribution in which every
// arrangement of the N units over the cells is equally likely (the multiple hypergeometric
// distribution: probability prod r_i! prod c_j! / (N! prod x_ij!)). Both fill table_, the draw
// rows by the draw columns of Margins, row by row.
//
// Permutation: the units carry column labels, c_j of label j; a uniform shuffle of the labels,
// cut into consecutive runs of r_1, r_2, ... units, gives each arrangement with its probability.
// Only the units of the first rows need their labels drawn (a partial Fisher-Yates shuffle: the
// label at position i is drawn from the N - i not yet placed); the last row, the table's largest
// line, takes what is left. Any arrangement of the labels is a valid start, so the labels stay as
// the last draw left them, and only restart() puts them back in order for a block's first draw.
//
// Patefield (1981, Applied Statistics algorithm AS 159): the cells row by row, each from its
// distribution given the cells before it, which is hypergeometric: cell (l, m) counts how many of
// row l's ia remaining units fall in column m, whose id units are among the ie units left in rows
// l.. and columns m... The last cell of a row and the whole last row are what is left. A cell of
// small variance is drawn by inversion from its mean, a larger one by the ratio of uniforms
// (conditional_cell.hpp), which costs the same at any total. The first cell's parameters are the
// margins', so its plan is made once per Scratch; the draws are those of a plan made per draw.
// The cells of the first row and column vary in one parameter only: where the ratio of uniforms
// would draw them, the Margins' tables do (detail::CellTables), one uniform and a look-up.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "simulate/conditional_cell.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

std::size_t index(std::int32_t i) { return static_cast<std::size_t>(i); }

}  // namespace

Scratch::Scratch(const Margins& margins)
    : margins_(&margins),
      nrow_(static_cast<std::int32_t>(margins.draw_rows_.size())),
      ncol_(static_cast<std::int32_t>(margins.draw_cols_.size())),
      table_(index(nrow_) * index(ncol_)),
      remain_(index(ncol_)) {
  if (margins.sampler_ == Sampler::kPermutation && nrow_ > 0) {
    labels_.resize(index(margins.total_));
    picks_.resize(margins.unit_row_.size());
  }
  if (nrow_ > 1 && ncol_ > 1) {
    first_plan_ = first_cell().plan(margins.logfact_);
  }
  restart();
}

// The first cell: the first draw row's units among all, in the first draw column.
detail::ConditionalCell Scratch::first_cell() const {
  return {margins_->draw_rows_[0], margins_->draw_cols_[0], margins_->total_};
}

void Scratch::restart() {
  std::size_t unit = 0;
  for (std::int32_t j = 0; j < ncol_ && !labels_.empty(); ++j) {
    const auto label = static_cast<std::uint16_t>(j);
    for (std::int32_t k = 0; k < margins_->draw_cols_[index(j)]; ++k) labels_[unit++] = label;
  }
}

void Scratch::draw_live(Stream& stream) {
  if (nrow_ == 0) return;
  if (margins_->sampler_ == Sampler::kPermutation) {
    draw_permutation(stream);
  } else {
    draw_patefield(stream);
  }
}

// The picks of the dealt units, in batches (Brackett-Rozinsky and Lemire 2024, "Batched ranged
// random integer generation"): for bounds m_1, ..., m_k of product P < 2^64, one 64-bit word w
// gives the digits of floor(w P / 2^64) in the mixed radix m_1, ..., m_k by k multiplications, and
// the low 64 bits of w P decide a rejection exactly as Lemire's method does for the single bound
// P. So the picks are uniform and independent, k of them from one word.
void Scratch::draw_picks(Stream& stream) {
  __extension__ using Wide = unsigned __int128;
  const auto n = static_cast<std::uint64_t>(margins_->total_);
  std::uint32_t* picks = picks_.data();
  std::uint32_t k = 0;
  for (const Margins::PickBatch& batch : margins_->batches_) {
    const std::uint32_t begin = k;
    for (;;) {
      std::uint64_t rest = stream.bits64();
      for (k = begin; k < batch.end; ++k) {
        const Wide wide = static_cast<Wide>(rest) * (n - k);
        picks[k] = k + static_cast<std::uint32_t>(wide >> 64);
        rest = static_cast<std::uint64_t>(wide);
      }
      if (rest >= batch.product || rest >= batch.reject) break;
    }
  }
}

// Locals throughout: the build keeps every store as a possible alias of every load.
void Scratch::draw_permutation(Stream& stream) {
  draw_picks(stream);
  const std::int32_t last = nrow_ - 1;
  const std::int32_t ncol = ncol_;
  const std::int32_t* cols = margins_->draw_cols_.data();
  const std::int32_t* unit_row = margins_->unit_row_.data();
  const std::uint32_t* picks = picks_.data();
  const auto dealt = static_cast<std::uint32_t>(picks_.size());
  std::int32_t* table = table_.data();
  std::uint16_t* labels = labels_.data();
  std::fill(table, table + index(last) * index(ncol), 0);
  for (std::uint32_t k = 0; k < dealt; ++k) {
    const std::uint32_t pick = picks[k];
    const std::uint16_t label = labels[pick];
    labels[pick] = labels[k];
    labels[k] = label;
    ++table[unit_row[k] + label];
  }
  std::int32_t* last_row = table + index(last) * index(ncol);
  for (std::int32_t j = 0; j < ncol; ++j) {
    std::int32_t left = cols[j];
    for (std::int32_t i = 0; i < last; ++i) left -= table[index(i) * index(ncol) + index(j)];
    last_row[j] = left;
  }
}

// Locals throughout, as in draw_permutation.
void Scratch::draw_patefield(Stream& stream) {
  const std::span<const double> logfact = margins_->logfact_;
  const detail::CellTables& tables = margins_->cell_tables_;
  const std::int32_t ncol = ncol_;
  const std::int32_t* draw_rows = margins_->draw_rows_.data();
  std::int32_t* remain = remain_.data();
  std::int32_t* table = table_.data();
  for (std::int32_t m = 0; m < ncol; ++m) remain[m] = margins_->draw_cols_[index(m)];
  std::int32_t rows_left = margins_->total_;  // units in rows l..
  for (std::int32_t l = 0; l + 1 < nrow_; ++l) {
    std::int32_t* row = table + index(l) * index(ncol);
    std::int32_t in_row = draw_rows[l];  // ia
    std::int32_t in_block = rows_left;   // ie: rows l.., columns m..
    for (std::int32_t m = 0; m + 1 < ncol; ++m) {
      const std::int32_t in_col = remain[m];  // id
      const detail::ConditionalCell cell(in_row, in_col, in_block);
      const detail::CellTable* tabled = l == 0   ? tables.find(index(m), in_row)
                                       : m == 0 ? tables.find(index(ncol + l - 2), in_col)
                                                : nullptr;
      std::int32_t x;
      if (tabled != nullptr) {
        x = tables.draw(*tabled, stream);
      } else if (l == 0 && m == 0) {
        x = cell.draw(stream, logfact, first_plan_);
      } else {
        x = cell.draw(stream, logfact);
      }
      row[m] = x;
      in_row -= x;
      remain[m] = in_col - x;
      in_block -= in_col;
    }
    row[ncol - 1] = in_row;
    remain[ncol - 1] -= in_row;
    rows_left -= draw_rows[l];
  }
  std::int32_t* last = table + index(nrow_ - 1) * index(ncol);
  for (std::int32_t m = 0; m < ncol; ++m) last[m] = remain[m];
}

// Four running sums, so that the additions do not wait on each other; the order is fixed.
double Scratch::live_cost() const {
  const double* logfact = margins_->logfact_.data();
  const std::int32_t* x = table_.data();
  const std::size_t n = table_.size();
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    for (std::size_t s = 0; s < 4; ++s) sum[s] += logfact[x[k + s]];
  }
  for (; k < n; ++k) sum[0] += logfact[x[k]];
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

double Scratch::draw_cost(Stream& stream) {
  draw_live(stream);
  return live_cost();
}

void Scratch::draw(Stream& stream, std::span<std::int32_t> cells) {
  const std::size_t given_cols = margins_->cols_.size();
  if (cells.size() != margins_->rows_.size() * given_cols) {
    throw std::invalid_argument("draw: need rows * cols cells");
  }
  draw_live(stream);
  std::fill(cells.begin(), cells.end(), 0);
  for (std::int32_t i = 0; i < nrow_; ++i) {
    for (std::int32_t j = 0; j < ncol_; ++j) {
      const auto r = index(margins_->row_at_[index(i)]);
      const auto c = index(margins_->col_at_[index(j)]);
      const std::size_t at = margins_->transposed_ ? c * given_cols + r : r * given_cols + c;
      cells[at] = table_[index(i) * index(ncol_) + index(j)];
    }
  }
}

}  // namespace simulate
