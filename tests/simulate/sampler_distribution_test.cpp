// Each sampler against the exact distribution of tables with given margins: every table with the
// margins is enumerated with its probability prod r_i! prod c_j! / (N! prod x_ij!), and the
// frequencies of many draws must pass a chi-square goodness-of-fit test at the 1e-4 level (fixed
// seeds, so a pass is reproducible). A sampler that favours some arrangements, loses a unit or
// mixes up the orientation of its table fails it; a table off the margins fails at once.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulate/simulate.hpp"

namespace {

using simulate::Sampler;
using Cells = std::vector<std::int32_t>;

// The level of every goodness-of-fit test.
constexpr double kLevel = 1e-4;
// Categories expected to hold fewer draws than this are pooled into one.
constexpr double kMinExpected = 5.0;

// Q(a, x), the regularized upper incomplete gamma function: the power series of P below a + 1,
// the continued fraction of Q (modified Lentz) above; long double, to well below the level.
long double upper_gamma(long double a, long double x) {
  const long double front = std::exp(a * std::log(x) - x - std::lgamma(a));
  if (x < a + 1) {
    long double term = 1 / a, sum = term;
    for (int n = 1; n < 100000 && term > sum * 1e-18L; ++n) sum += (term *= x / (a + n));
    return 1 - front * sum;
  }
  long double b = x + 1 - a, c = 1e300L, d = 1 / b, h = d;
  for (int n = 1; n < 100000; ++n) {
    const long double an = -n * (n - a);
    b += 2;
    d = 1 / (an * d + b);
    c = b + an / c;
    h *= d * c;
    if (std::fabs(d * c - 1) < 1e-18L) break;
  }
  return front * h;
}

// Every table with the margins, with its probability.
void enumerate(const Cells& rows, Cells cols, std::size_t cell, Cells& table,
               std::map<Cells, long double>& out) {
  const std::size_t c = cols.size();
  const std::size_t i = cell / c, j = cell % c;
  if (i + 1 == rows.size()) {  // the last row is what the columns have left
    for (std::size_t k = 0; k < c; ++k) table[i * c + k] = cols[k];
    long double logp = 0;
    long double n = 0;
    for (const std::int32_t r : rows) logp += std::lgamma(r + 1.0L), n += r;
    for (std::size_t k = 0; k < c; ++k) {
      std::int32_t col = 0;
      for (std::size_t l = 0; l < rows.size(); ++l) col += table[l * c + k];
      logp += std::lgamma(col + 1.0L);
    }
    for (const std::int32_t x : table) logp -= std::lgamma(x + 1.0L);
    out[table] = std::exp(logp - std::lgamma(n + 1));
    return;
  }
  std::int32_t placed = 0;
  for (std::size_t k = 0; k < j; ++k) placed += table[i * c + k];
  const std::int32_t left = rows[i] - placed;
  if (j + 1 == c) {
    if (left > cols[j]) return;
    table[cell] = left;
    cols[j] -= left;
    enumerate(rows, cols, cell + 1, table, out);
    return;
  }
  for (std::int32_t x = 0; x <= std::min(left, cols[j]); ++x) {
    table[cell] = x;
    Cells rest = cols;
    rest[j] -= x;
    enumerate(rows, rest, cell + 1, table, out);
  }
}

struct Fit {
  double statistic = 0.0;
  int categories = 0;
  double p_value = 1.0;
};

// Chi-square of observed against expected counts, pooling the small categories.
Fit chi_square(const std::vector<double>& observed, const std::vector<double>& expected) {
  Fit fit;
  double pooled_obs = 0.0, pooled_exp = 0.0;
  for (std::size_t k = 0; k < observed.size(); ++k) {
    if (expected[k] < kMinExpected) {
      pooled_obs += observed[k];
      pooled_exp += expected[k];
      continue;
    }
    fit.statistic += (observed[k] - expected[k]) * (observed[k] - expected[k]) / expected[k];
    ++fit.categories;
  }
  if (pooled_exp == 0.0 && pooled_obs > 0.0) {  // draws of an impossible value
    fit.p_value = 0.0;
    return fit;
  }
  if (pooled_exp > 0.0) {
    fit.statistic += (pooled_obs - pooled_exp) * (pooled_obs - pooled_exp) / pooled_exp;
    ++fit.categories;
  }
  if (fit.categories > 1) {
    fit.p_value =
        static_cast<double>(upper_gamma((fit.categories - 1) / 2.0L, fit.statistic / 2.0L));
  }
  return fit;
}

// Draws of blocks 0, 1, ... of the key's stream, each block from a restarted scratch, as the
// simulation draws them.
template <class Visit>
void draw_tables(const simulate::Margins& margins, std::uint64_t seed, std::int64_t draws,
                 Visit visit) {
  simulate::Scratch scratch(margins);
  Cells cells(margins.rows().size() * margins.cols().size());
  for (std::int64_t block = 0; block * simulate::kBlock < draws; ++block) {
    simulate::Stream stream({seed, 7}, static_cast<std::uint64_t>(block));
    scratch.restart();
    for (std::int64_t i = 0; i < simulate::kBlock && block * simulate::kBlock + i < draws; ++i) {
      scratch.draw(stream, cells);
      visit(cells);
    }
  }
}

struct Shape {
  const char* name;
  Cells rows, cols;
};

// Small margins, each reaching another path: both orientations of the permutation sampler (the
// largest line a row or a column), empty lines, a single live row, ties among the totals.
const Shape kShapes[] = {
    {"2x2", {3, 4}, {2, 5}},
    {"2x3 largest line a column", {3, 3}, {1, 4, 1}},
    {"3x2", {2, 3, 2}, {4, 3}},
    {"3x3 tied", {3, 3, 3}, {3, 3, 3}},
    {"3x4 empty row and column", {4, 0, 3, 2}, {2, 0, 4, 3}},
    {"2x4", {5, 2}, {1, 2, 3, 1}},
    {"4x3 ones", {1, 1, 1, 2}, {2, 2, 1}},
    {"one live row", {0, 6, 0}, {1, 2, 3}},
};

constexpr std::int64_t kDraws = 200000;

class SamplerDistribution : public ::testing::TestWithParam<Sampler> {};

TEST_P(SamplerDistribution, MatchesTheEnumeratedTables) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::map<Cells, long double> probability;
    Cells table(shape.rows.size() * shape.cols.size(), 0);
    enumerate(shape.rows, shape.cols, 0, table, probability);
    long double total = 0;
    for (const auto& [t, p] : probability) total += p;
    ASSERT_NEAR(static_cast<double>(total), 1.0, 1e-12);  // the enumeration itself is complete

    const simulate::Margins margins(shape.rows, shape.cols, GetParam());
    std::map<Cells, double> seen;
    int off_margins = 0;
    draw_tables(margins, 20240601, kDraws, [&](const Cells& cells) {
      if (probability.count(cells) == 0) ++off_margins;
      seen[cells] += 1.0;
    });
    ASSERT_EQ(off_margins, 0);
    std::vector<double> observed, expected;
    for (const auto& [t, p] : probability) {
      observed.push_back(seen[t]);
      expected.push_back(static_cast<double>(p) * kDraws);
    }
    const Fit fit = chi_square(observed, expected);
    EXPECT_GT(fit.p_value, kLevel)
        << "chi-square " << fit.statistic << " on " << fit.categories << " categories";
  }
}

// Totals too large to enumerate the tables: every cell's own distribution is hypergeometric
// (r_i units of N, c_j of them in column j), which exercises the Patefield walk far from its mean.
TEST_P(SamplerDistribution, CellsHaveTheirHypergeometricMarginals) {
  const Cells rows = {30, 25, 45, 0};
  const Cells cols = {40, 35, 5, 20};
  const std::int32_t n = 100;
  const simulate::Margins margins(rows, cols, GetParam());
  const std::size_t c = cols.size();
  std::vector<std::vector<double>> seen(rows.size() * c, std::vector<double>(n + 1, 0.0));
  draw_tables(margins, 99, kDraws, [&](const Cells& cells) {
    for (std::size_t k = 0; k < cells.size(); ++k) seen[k][static_cast<std::size_t>(cells[k])] += 1;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      SCOPED_TRACE("cell " + std::to_string(i) + ", " + std::to_string(j));
      std::vector<double> expected(n + 1, 0.0);
      for (std::int32_t x = 0; x <= std::min(rows[i], cols[j]); ++x) {
        if (rows[i] - x > n - cols[j]) continue;
        const long double logp =
            std::lgamma(cols[j] + 1.0L) - std::lgamma(x + 1.0L) - std::lgamma(cols[j] - x + 1.0L) +
            std::lgamma(n - cols[j] + 1.0L) - std::lgamma(rows[i] - x + 1.0L) -
            std::lgamma(n - cols[j] - rows[i] + x + 1.0L) -
            (std::lgamma(n + 1.0L) - std::lgamma(rows[i] + 1.0L) - std::lgamma(n - rows[i] + 1.0L));
        expected[static_cast<std::size_t>(x)] = static_cast<double>(std::exp(logp)) * kDraws;
      }
      const Fit fit = chi_square(seen[i * c + j], expected);
      EXPECT_GT(fit.p_value, kLevel)
          << "chi-square " << fit.statistic << " on " << fit.categories << " categories";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachSampler, SamplerDistribution,
                         ::testing::Values(Sampler::kPermutation, Sampler::kPatefield),
                         [](const auto& param_info) {
                           return param_info.param == Sampler::kPermutation ? "Permutation"
                                                                            : "Patefield";
                         });

}  // namespace
