// Each sampler against the exact distribution of tables with given margins: every table with the
// margins is enumerated with its probability prod r_i! prod c_j! / (N! prod x_ij!), and the
// frequencies of many draws must pass a chi-square goodness-of-fit test at the 1e-4 level (fixed
// seeds, so a pass is reproducible). A sampler that favours some arrangements, loses a unit or
// mixes up the orientation of its table fails it; a table off the margins fails at once. The
// Patefield sampler's cells on their own: the ratio-of-uniforms rectangle holds the whole region
// it must hold (a hat too small would bias the draws by less than a chi-square test sees), and
// each method's draws follow the hypergeometric distribution, at small and at large totals.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulate/conditional_cell.hpp"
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
    // Cells of variance above detail::kRatioMinVariance beside smaller ones: both methods of the
    // Patefield sampler in one table.
    {"2x2 ratio of uniforms", {40, 40}, {40, 40}},
    {"2x3 both methods", {36, 36}, {24, 24, 24}},
    {"3x2 both methods", {30, 25, 25}, {40, 40}},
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

// ln of the hypergeometric probability of x marked among `drawn` of `population`, `marked` of
// them marked, from long double log-gamma values.
long double log_hypergeometric(std::int64_t x, std::int64_t drawn, std::int64_t marked,
                               std::int64_t population) {
  const auto lg = [](std::int64_t k) { return std::lgamma(static_cast<long double>(k) + 1); };
  return lg(marked) - lg(x) - lg(marked - x) + lg(population - marked) - lg(drawn - x) -
         lg(population - marked - drawn + x) -
         (lg(population) - lg(drawn) - lg(population - drawn));
}

// Counts x of a hypergeometric drawn / marked / population against their expected numbers in
// `draws` draws.
Fit fit_hypergeometric(const std::vector<double>& seen, std::int64_t drawn, std::int64_t marked,
                       std::int64_t population, std::int64_t draws) {
  std::vector<double> expected(seen.size(), 0.0);
  const std::int64_t lo = std::max<std::int64_t>(0, drawn + marked - population);
  for (std::int64_t x = lo; x <= std::min(drawn, marked); ++x) {
    expected[static_cast<std::size_t>(x)] =
        static_cast<double>(std::exp(log_hypergeometric(x, drawn, marked, population))) *
        static_cast<double>(draws);
  }
  return chi_square(seen, expected);
}

// Every cell's own distribution is hypergeometric (r_i units of N, c_j of them in column j),
// whatever the cells drawn before it: at a small total, which exercises the inversion far from
// its mean; at N = 592, where the Patefield sampler draws the first row and column from their
// tables and the other cells by the ratio of uniforms (a table of another position, or of
// another value of the varying parameter, gives a cell another marginal); and at N = 10^5, where
// only the first cell has a table.
TEST_P(SamplerDistribution, CellsHaveTheirHypergeometricMarginals) {
  const Shape shapes[] = {
      {"N = 100", {30, 25, 45, 0}, {40, 35, 5, 20}},
      {"N = 592", {108, 286, 71, 127}, {220, 215, 93, 64}},
      {"N = 10^5", {20000, 50000, 30000}, {41000, 9000, 50000}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    if (GetParam() == Sampler::kPermutation && shape.rows[0] > 1000) continue;  // too slow
    std::int32_t n = 0;
    for (const std::int32_t r : shape.rows) n += r;
    const simulate::Margins margins(shape.rows, shape.cols, GetParam());
    const std::size_t c = shape.cols.size();
    std::vector<std::vector<double>> seen(shape.rows.size() * c,
                                          std::vector<double>(static_cast<std::size_t>(n) + 1));
    draw_tables(margins, 99, kDraws, [&](const Cells& cells) {
      for (std::size_t k = 0; k < cells.size(); ++k) {
        seen[k][static_cast<std::size_t>(cells[k])] += 1;
      }
    });
    for (std::size_t i = 0; i < shape.rows.size(); ++i) {
      for (std::size_t j = 0; j < c; ++j) {
        SCOPED_TRACE("cell " + std::to_string(i) + ", " + std::to_string(j));
        const Fit fit =
            fit_hypergeometric(seen[i * c + j], shape.rows[i], shape.cols[j], n, kDraws);
        EXPECT_GT(fit.p_value, kLevel)
            << "chi-square " << fit.statistic << " on " << fit.categories << " categories";
      }
    }
  }
}

// Draws on random margins from 2 x 2 to 5 x 5, totals from a few to 2 x 10^6 spread unevenly over
// the lines, keep the margins: a count beyond its cell's support (a table's tail or a guide gone
// wrong, a table of another position) leaves a cell negative or a line off its total.
TEST(PatefieldSampler, EveryDrawKeepsTheMargins) {
  std::mt19937_64 rng(0x5eed);
  for (int k = 0; k < 300; ++k) {
    const auto split = [&](std::size_t lines, std::int32_t total) {
      std::vector<double> weight(lines);
      for (double& w : weight) w = std::pow(10.0, std::uniform_real_distribution<>(0.0, 3.0)(rng));
      double sum = 0.0;
      for (const double w : weight) sum += w;
      Cells out(lines);
      std::int32_t left = total;
      for (std::size_t i = 0; i + 1 < lines; ++i) {
        const double share = std::floor(static_cast<double>(total) * weight[i] / sum);
        out[i] = std::min(left, static_cast<std::int32_t>(share));
        left -= out[i];
      }
      out[lines - 1] = left;
      return out;
    };
    const auto total =
        static_cast<std::int32_t>(std::pow(10.0, std::uniform_real_distribution<>(1.0, 6.3)(rng)));
    const Cells rows = split(2 + rng() % 4, total), cols = split(2 + rng() % 4, total);
    const simulate::Margins margins(rows, cols, Sampler::kPatefield);
    int off = 0;
    draw_tables(margins, static_cast<std::uint64_t>(k), 200, [&](const Cells& cells) {
      Cells row_sum(rows.size(), 0), col_sum(cols.size(), 0);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < cols.size(); ++j) {
          const std::int32_t x = cells[i * cols.size() + j];
          if (x < 0) ++off;
          row_sum[i] += x;
          col_sum[j] += x;
        }
      }
      if (row_sum != rows || col_sum != cols) ++off;
    });
    ASSERT_EQ(off, 0) << "margins " << ::testing::PrintToString(rows) << " x "
                      << ::testing::PrintToString(cols);
  }
}

INSTANTIATE_TEST_SUITE_P(EachSampler, SamplerDistribution,
                         ::testing::Values(Sampler::kPermutation, Sampler::kPatefield),
                         [](const auto& param_info) {
                           return param_info.param == Sampler::kPermutation ? "Permutation"
                                                                            : "Patefield";
                         });

}  // namespace

namespace {

using simulate::detail::CellMethod;
using simulate::detail::ConditionalCell;

// The ratio of uniforms is exact only if its rectangle holds the region u <= sqrt(f(t)),
// |w| = u |t - centre|: for every count k of the support, sqrt(f(k)) times the farthest point of
// [k, k + 1) from the centre is at most half the width, with f(k) = P(k) / P(mode) <= 1. Checked
// in long double for every parameter of populations up to 40 and for random ones up to 2^31 - 1,
// the counts within 10 standard deviations of the mean (beyond them sqrt(f) is below e^-25, and
// the farthest point from the centre of the rectangle's reach is under 2 standard deviations).
TEST(ConditionalCell, RatioOfUniformsRectangleHoldsTheRegion) {
  std::mt19937_64 rng(0x4a7);
  std::vector<ConditionalCell> cells;
  for (std::int32_t population = 2; population <= 40; ++population) {
    for (std::int32_t drawn = 1; drawn < population; ++drawn) {
      for (std::int32_t marked = 1; marked < population; ++marked) {
        cells.emplace_back(drawn, marked, population);
      }
    }
  }
  for (const std::int32_t population : {592, 100000, 2000000, 2147483647}) {
    for (int k = 0; k < 15; ++k) {
      const auto draw = [&] { return static_cast<std::int32_t>(1 + rng() % (population - 1)); };
      cells.emplace_back(draw(), draw(), population);
    }
  }
  double worst = 0.0;
  int checked = 0;
  for (const ConditionalCell& cell : cells) {
    const std::int64_t drawn = cell.drawn(), marked = cell.marked(), population = cell.population();
    const simulate::detail::Hat hat = cell.hat();
    const long double at_mode = log_hypergeometric(cell.mode(), drawn, marked, population);
    const double reach = 10.0 * std::sqrt(cell.variance()) + 40.0;
    // The reference's own rounding: ln(population!) times a few units of long double.
    const long double tolerance = 1e-18L * std::lgamma(population + 1.0L);
    const auto from = std::max<std::int64_t>(cell.lo(), std::llround(cell.mean() - reach));
    const auto to = std::min<std::int64_t>(cell.hi(), std::llround(cell.mean() + reach));
    for (std::int64_t k = from; k <= to; ++k) {
      const long double log_f = log_hypergeometric(k, drawn, marked, population) - at_mode;
      ASSERT_LE(log_f, tolerance) << "mode " << cell.mode() << " is not the most probable: " << k
                                  << " of " << drawn << ", " << marked << ", " << population;
      const long double far = std::max(std::fabs(k - static_cast<long double>(hat.centre)),
                                       std::fabs(k + 1 - static_cast<long double>(hat.centre)));
      const long double ratio = std::exp(log_f / 2) * far / (hat.width / 2.0L);
      worst = std::max(worst, static_cast<double>(ratio));
      ASSERT_LE(ratio, 1.0L) << "count " << k << " of " << drawn << ", " << marked << ", "
                             << population << " outside the rectangle";
      ++checked;
    }
  }
  EXPECT_GT(worst, 0.9);  // the rectangle is tight: a scan that missed the widest point fails
  RecordProperty("worst", std::to_string(worst));
  RecordProperty("counts", checked);
}

struct CellCase {
  std::int32_t drawn, marked, population;
  CellMethod method;
  const char* what;
};

const CellCase kCellCases[] = {
    {10, 12, 30, CellMethod::kInversion, "small"},
    {5, 35, 40, CellMethod::kInversion, "a few left out of many"},
    {32, 32, 64, CellMethod::kRatioOfUniforms, "just above the switch, short support"},
    {108, 220, 592, CellMethod::kRatioOfUniforms, "hair and eye colour's first cell"},
    {800, 700, 1000, CellMethod::kRatioOfUniforms, "support 500..700, against its lower end"},
    {3, 1999990, 2000000, CellMethod::kInversion, "large total, small drawn"},
    {50000, 40000, 100000, CellMethod::kRatioOfUniforms, "total 10^5"},
    {600000, 900000, 2000000, CellMethod::kRatioOfUniforms, "total 2 x 10^6"},
};

// Each case's draws from one stream against its probabilities; the method is the one named, so
// that both are tested wherever the switch between them moves.
TEST(ConditionalCell, DrawsFollowTheHypergeometric) {
  for (const CellCase& k : kCellCases) {
    SCOPED_TRACE(k.what);
    const ConditionalCell cell(k.drawn, k.marked, k.population);
    ASSERT_EQ(cell.method(), k.method);
    std::vector<double> logfact(static_cast<std::size_t>(k.population) + 1);
    simulate::build_logfact(logfact, k.population);
    std::vector<double> seen(static_cast<std::size_t>(std::min(k.drawn, k.marked)) + 1, 0.0);
    simulate::Stream stream({31, static_cast<std::uint64_t>(k.population)}, 5);
    int outside = 0;
    for (std::int64_t i = 0; i < kDraws; ++i) {
      const std::int32_t x = cell.draw(stream, logfact);
      if (x < cell.lo() || x > cell.hi()) {
        ++outside;
        continue;
      }
      seen[static_cast<std::size_t>(x)] += 1.0;
    }
    ASSERT_EQ(outside, 0);
    const Fit fit = fit_hypergeometric(seen, k.drawn, k.marked, k.population, kDraws);
    EXPECT_GT(fit.p_value, kLevel)
        << "chi-square " << fit.statistic << " on " << fit.categories << " categories";
  }
}

}  // namespace
