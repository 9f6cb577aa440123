// Pearson's X^2, the likelihood-ratio G^2 and what they are made of, for r x c tables. Near
// independence a count and its expected count R_i C_j / N agree in most of their digits, so the
// gap O - E is taken from the exact integer O N - R_i C_j (below 2^106) divided by N, never from E
// rounded; each cell's term is then nonnegative with a relative error of a few ulps (G^2's in the
// deviance form of Loader 2000, deviance.hpp), and the terms are summed with compensation, so a
// statistic keeps that accuracy, also near 0 (tests: within 1e-14 of exact X^2 and of G^2 at 50
// digits, on tables up to a total of 5e11). A p-value's relative error is about x / 2 times the
// statistic's (the slope of ln Q in x) plus Boost.Math's, a few ulps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include <boost/math/special_functions/gamma.hpp>

#include "simulate/compensated_sum.hpp"
#include "simulate/deviance.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

// Largest total whose margins are exact in a double.
constexpr std::int64_t kMaxTotal = std::int64_t{1} << 53;

// A table with its margins.
class Margined {
  __extension__ using Wide = __int128;

 public:
  Margined(std::span<const std::int64_t> cells, std::int32_t nrow, std::int32_t ncol)
      : cells_(cells) {
    if (nrow < 1 || ncol < 1) throw std::invalid_argument("table: need nrow, ncol >= 1");
    if (cells.size() != static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol)) {
      throw std::invalid_argument("table: need nrow * ncol cells");
    }
    rows_.assign(static_cast<std::size_t>(nrow), 0);
    cols_.assign(static_cast<std::size_t>(ncol), 0);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const std::int64_t count = cells[k];
      if (count < 0) throw std::invalid_argument("table: a count is negative");
      if (count > kMaxTotal - total_) {
        throw std::invalid_argument("table: the total must be between 1 and 2^53");
      }
      total_ += count;
      rows_[k / cols_.size()] += count;
      cols_[k % cols_.size()] += count;
    }
    if (total_ == 0) throw std::invalid_argument("table: the total must be between 1 and 2^53");
  }

  std::size_t size() const { return cells_.size(); }
  double observed(std::size_t k) const { return static_cast<double>(cells_[k]); }
  double expected(std::size_t k) const {
    return static_cast<double>(margin_product(k)) / static_cast<double>(total_);
  }
  // O - E, with one rounding before the division.
  double gap(std::size_t k) const {
    const Wide scaled = static_cast<Wide>(cells_[k]) * static_cast<Wide>(total_);
    return static_cast<double>(scaled - margin_product(k)) / static_cast<double>(total_);
  }
  std::int64_t df() const { return (live(rows_) - 1) * (live(cols_) - 1); }

 private:
  Wide margin_product(std::size_t k) const {
    return static_cast<Wide>(rows_[k / cols_.size()]) * static_cast<Wide>(cols_[k % cols_.size()]);
  }
  static std::int64_t live(const std::vector<std::int64_t>& totals) {
    std::int64_t n = 0;
    for (const std::int64_t t : totals) n += t > 0 ? 1 : 0;
    return n;
  }

  std::span<const std::int64_t> cells_;
  std::vector<std::int64_t> rows_, cols_;
  std::int64_t total_ = 0;
};

// The statistic sum over the cells of positive expected count of term(O, E, O - E), with its
// p-value.
template <class Term>
ChiSquare chi_square_of(const Margined& table, Term term) {
  detail::CompensatedSum sum;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const double e = table.expected(k);
    if (e > 0.0) sum.add(term(table.observed(k), e, table.gap(k)));
  }
  const double statistic = sum.value();
  const std::int64_t df = table.df();
  return {statistic, df, chi_square_upper_tail(statistic, df)};
}

}  // namespace

std::vector<double> expected_counts(std::span<const std::int64_t> cells, std::int32_t nrow,
                                    std::int32_t ncol) {
  const Margined table(cells, nrow, ncol);
  std::vector<double> out(table.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = table.expected(k);
  return out;
}

std::vector<double> pearson_residuals(std::span<const std::int64_t> cells, std::int32_t nrow,
                                      std::int32_t ncol) {
  const Margined table(cells, nrow, ncol);
  std::vector<double> out(table.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double e = table.expected(k);
    out[k] = e > 0.0 ? table.gap(k) / std::sqrt(e) : std::numeric_limits<double>::quiet_NaN();
  }
  return out;
}

std::int64_t degrees_of_freedom(std::span<const std::int64_t> cells, std::int32_t nrow,
                                std::int32_t ncol) {
  return Margined(cells, nrow, ncol).df();
}

ChiSquare pearson_chi_square(std::span<const std::int64_t> cells, std::int32_t nrow,
                             std::int32_t ncol) {
  return chi_square_of(Margined(cells, nrow, ncol),
                       [](double, double e, double gap) { return gap * gap / e; });
}

ChiSquare likelihood_ratio(std::span<const std::int64_t> cells, std::int32_t nrow,
                           std::int32_t ncol) {
  return chi_square_of(Margined(cells, nrow, ncol), [](double o, double e, double gap) {
    return 2.0 * (o > 0.0 ? detail::bd0_of_gap(o, e, gap) : e);
  });
}

double chi_square_upper_tail(double x, std::int64_t df) {
  if (df < 0 || !(x >= 0.0)) throw std::invalid_argument("chi-square tail: need df >= 0, x >= 0");
  if (df == 0) return 1.0;
  return boost::math::gamma_q(0.5 * static_cast<double>(df), 0.5 * x);
}

}  // namespace simulate
