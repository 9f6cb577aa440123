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
// l.. and columns m... The last cell of a row and the whole last row are what is left. A cell is
// drawn by inversion of one uniform, walking outward from the rounded mean alternately up and
// down, so the walk is about one standard deviation long.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "simulate/simulate.hpp"

namespace simulate {
namespace {

std::size_t index(std::int32_t i) { return static_cast<std::size_t>(i); }

// A draw of the hypergeometric count of marked units among `drawn` taken from `population`, of
// which `marked` are marked, by inversion from the rounded mean.
class ConditionalCell {
 public:
  ConditionalCell(std::int32_t drawn, std::int32_t marked, std::int32_t population)
      : drawn_(drawn),
        marked_(marked),
        population_(population),
        spare_(population - drawn - marked),
        lo_(std::max(0, -spare_)),
        hi_(std::min(drawn, marked)) {}

  std::int32_t draw(Stream& stream, std::span<const double> logfact) const {
    if (lo_ == hi_) return lo_;
    const std::int32_t start = mean_point();
    const double start_p = probability(start, logfact);
    // Rounding may leave the walk's total a hair under a uniform near 1: that uniform is drawn
    // again, which keeps the distribution exact.
    for (;;) {
      const std::int32_t x = walk(stream.uniform(), start, start_p);
      if (x >= 0) return x;
    }
  }

 private:
  // The mean drawn * marked / population, rounded; it lies in [lo_, hi_].
  std::int32_t mean_point() const {
    const double mean = static_cast<double>(drawn_) * static_cast<double>(marked_) /
                        static_cast<double>(population_);
    return std::clamp(static_cast<std::int32_t>(mean + 0.5), lo_, hi_);
  }
  double probability(std::int32_t x, std::span<const double> logfact) const {
    const auto lf = [&](std::int32_t k) { return logfact[index(k)]; };
    return std::exp(lf(drawn_) + lf(marked_) + lf(population_ - drawn_) +
                    lf(population_ - marked_) - lf(population_) - lf(x) - lf(drawn_ - x) -
                    lf(marked_ - x) - lf(spare_ + x));
  }
  // The x where the probabilities summed from `start` outward first pass u; -1 if they never do.
  std::int32_t walk(double u, std::int32_t start, double start_p) const {
    double sum = start_p;
    if (u < sum) return start;
    std::int32_t up = start, down = start;
    double p_up = start_p, p_down = start_p;
    while (up < hi_ || down > lo_) {
      if (up < hi_) {
        p_up *= static_cast<double>(drawn_ - up) * static_cast<double>(marked_ - up) /
                (static_cast<double>(up + 1) * static_cast<double>(spare_ + up + 1));
        ++up;
        sum += p_up;
        if (u < sum) return up;
      }
      if (down > lo_) {
        p_down *=
            static_cast<double>(down) * static_cast<double>(spare_ + down) /
            (static_cast<double>(drawn_ - down + 1) * static_cast<double>(marked_ - down + 1));
        --down;
        sum += p_down;
        if (u < sum) return down;
      }
    }
    return -1;
  }

  std::int32_t drawn_, marked_, population_;
  std::int32_t spare_;  // population - drawn - marked: the unmarked units not drawn, less the drawn
                        // marked ones
  std::int32_t lo_, hi_;
};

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
  restart();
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

void Scratch::draw_patefield(Stream& stream) {
  const std::span<const double> logfact = margins_->logfact_;
  std::copy(margins_->draw_cols_.begin(), margins_->draw_cols_.end(), remain_.begin());
  std::int32_t rows_left = margins_->total_;  // units in rows l..
  for (std::int32_t l = 0; l + 1 < nrow_; ++l) {
    std::int32_t* row = table_.data() + index(l) * index(ncol_);
    std::int32_t in_row = margins_->draw_rows_[index(l)];  // ia
    std::int32_t in_block = rows_left;                     // ie: rows l.., columns m..
    for (std::int32_t m = 0; m + 1 < ncol_; ++m) {
      const std::int32_t in_col = remain_[index(m)];  // id
      const std::int32_t x = ConditionalCell(in_row, in_col, in_block).draw(stream, logfact);
      row[m] = x;
      in_row -= x;
      remain_[index(m)] -= x;
      in_block -= in_col;
    }
    row[ncol_ - 1] = in_row;
    remain_[index(ncol_ - 1)] -= in_row;
    rows_left -= margins_->draw_rows_[index(l)];
  }
  std::copy(remain_.begin(), remain_.end(), table_.begin() + index(nrow_ - 1) * index(ncol_));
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
