// The exact 2 x 2 p-value against two independent references: the package itself where it solves
// the table (the network on a fixed arena, EXPLIM = 0), and for totals beyond its keys a sum over
// every table with the margins, each probability from long double log-gamma values, with the same
// tie rule. Symmetric margins check the tie rule itself: a table and its mirror image are equally
// probable, so both tails count in full.
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "exact_reference.hpp"
#include "simulate/simulate.hpp"

namespace {

using simulate_test::Table;

// Relative agreement with the package: the network adds its terms in another order, and its
// log factorials are differences of large sums.
constexpr double kPackageTol = 1e-9;
// Relative agreement with the long double sums: ln(N!) near 10^7 leaves them about 1e-12.
constexpr double kReferenceTol = 1e-9;

struct Reference {
  long double p_value = 0;
  long double p_observed = 0;
};

// Every value of the first cell, its probability from long double log-gamma values; those within
// the tie tolerance of the observed one or below count.
Reference reference_2x2(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  const std::int64_t r1 = a + b, r2 = c + d, c1 = a + c, n = a + b + c + d;
  const auto log_p = [&](std::int64_t x) {
    return std::lgamma(r1 + 1.0L) - std::lgamma(x + 1.0L) - std::lgamma(r1 - x + 1.0L) +
           std::lgamma(r2 + 1.0L) - std::lgamma(c1 - x + 1.0L) - std::lgamma(r2 - c1 + x + 1.0L) -
           (std::lgamma(n + 1.0L) - std::lgamma(c1 + 1.0L) - std::lgamma(n - c1 + 1.0L));
  };
  Reference ref;
  const long double observed = log_p(a);
  ref.p_observed = std::exp(observed);
  for (std::int64_t x = std::max<std::int64_t>(0, c1 - r2); x <= std::min(r1, c1); ++x) {
    const long double lp = log_p(x);
    if (lp <= observed + simulate::kPastTol) ref.p_value += std::exp(lp);
  }
  return ref;
}

TEST(Hypergeometric2x2, EqualsThePackageOnTablesItSolves) {
  std::mt19937_64 rng(0x2b2);
  int compared = 0;
  for (int k = 0; k < 400; ++k) {
    // Totals from a few units to a few thousand, some margins lopsided.
    const auto scale = static_cast<std::int32_t>(1 + rng() % (k % 4 == 0 ? 3000 : 60));
    const Table t = simulate_test::random_table(rng, 2, 2, scale);
    const auto exact = simulate_test::solve_exact(t);
    if (!exact) continue;
    SCOPED_TRACE(testing::Message()
                 << t.cells[0] << " " << t.cells[1] << " / " << t.cells[2] << " " << t.cells[3]);
    const simulate::TwoByTwo ours =
        simulate::hypergeometric_2x2(t.cells[0], t.cells[1], t.cells[2], t.cells[3]);
    EXPECT_NEAR(ours.p_value / exact->PRE, 1.0, kPackageTol);
    EXPECT_NEAR(ours.p_table / exact->PRT, 1.0, kPackageTol);
    ++compared;
  }
  EXPECT_GT(compared, 350);
}

struct Case {
  std::int64_t a, b, c, d;
  const char* what;
};

// Beyond the package's keys (both rows above 46340) up to a total of 10^6: near the centre, in a
// tail, far in a tail (p near 1e-200), with lopsided margins and a cell at its bound.
const Case kLargeCases[] = {
    {50000, 50000, 49700, 50300, "balanced, near the centre"},
    {53360, 46640, 46640, 53360, "balanced, far in a tail"},
    {250000, 250000, 249000, 251000, "total 10^6, p about 0.16"},
    {251500, 248500, 248500, 251500, "total 10^6, p about 1e-5"},
    {899250, 1750, 98750, 250, "lopsided margins"},
    {47000, 3, 46999, 1, "small column"},
    {0, 500000, 30, 499970, "first cell at its bound"},
};

TEST(Hypergeometric2x2, EqualsLongDoubleSumsForLargeTotals) {
  for (const Case& k : kLargeCases) {
    SCOPED_TRACE(k.what);
    const Reference ref = reference_2x2(k.a, k.b, k.c, k.d);
    ASSERT_GT(ref.p_value, 1e-300L);
    const simulate::TwoByTwo ours = simulate::hypergeometric_2x2(k.a, k.b, k.c, k.d);
    EXPECT_NEAR(ours.p_value / static_cast<double>(ref.p_value), 1.0, kReferenceTol);
    const double p_observed = static_cast<double>(
        ref.p_observed * std::exp(static_cast<long double>(simulate::kPastTol)));
    EXPECT_NEAR(ours.p_table / p_observed, 1.0, kReferenceTol);
  }
}

// Rows and columns of equal totals make the distribution symmetric: the table with first cell x
// and its mirror n - x have one probability, whatever rounding gives each. The two-sided p-value
// is then twice the one-sided sum up to x (the mirror's side counted in full), and 1 when the
// mirror is the table itself.
TEST(Hypergeometric2x2, CountsTheMirrorImageOfASymmetricTable) {
  for (const std::int64_t half : {5LL, 40LL, 1001LL, 60000LL}) {
    // The first cell has standard deviation about sqrt(half / 8): from the centre to p near 1e-190.
    for (const double sds : {0.0, 0.5, 3.0, 29.0}) {
      const auto x = std::max<std::int64_t>(
          0, half / 2 - std::llround(sds * std::sqrt(static_cast<double>(half) / 8.0)));
      SCOPED_TRACE(testing::Message() << "half " << half << ", x " << x);
      const simulate::TwoByTwo ours = simulate::hypergeometric_2x2(x, half - x, half - x, x);
      if (2 * x == half) {
        EXPECT_NEAR(ours.p_value, 1.0, 1e-12);
        continue;
      }
      // P(X <= x) from long double log-gamma values.
      long double one_side = 0;
      for (std::int64_t y = 0; y <= x; ++y) {
        one_side += std::exp(
            2 * (std::lgamma(half + 1.0L) - std::lgamma(y + 1.0L) - std::lgamma(half - y + 1.0L)) -
            (std::lgamma(2 * half + 1.0L) - 2 * std::lgamma(half + 1.0L)));
      }
      ASSERT_GT(one_side, 0.0L);
      EXPECT_NEAR(ours.p_value / static_cast<double>(2 * one_side), 1.0, kReferenceTol);
    }
  }
}

TEST(Hypergeometric2x2, RefusesNegativeCellsAndAnEmptyTable) {
  EXPECT_THROW(simulate::hypergeometric_2x2(-1, 2, 3, 4), std::invalid_argument);
  EXPECT_THROW(simulate::hypergeometric_2x2(0, 0, 0, 0), std::invalid_argument);
}

}  // namespace
