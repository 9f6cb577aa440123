#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "exact/vorlak.hpp"
#include "tests/support/criteria.hpp"
#include "tests/support/fixtures.hpp"

namespace exact {
namespace {

struct Outcome {
  std::int32_t code = 0;  // 0: a result
  double PRT = -1.0;
  double PRE = -1.0;
};

// VORLAK on a table given column by column, with the console's criteria.
Outcome run(std::int32_t nrow, std::int32_t ncol, const std::vector<double>& table,
            std::int32_t ldtabl) {
  Outcome outcome;
  try {
    const support::Criteria& k = support::kConsoleCriteria;
    VORLAK(nrow, ncol, table, ldtabl, k.EXPLIM, k.PCTLIM, k.MINLIM, outcome.PRT, outcome.PRE);
  } catch (const VorlakError& error) {
    outcome.code = error.code();
  }
  return outcome;
}

TEST(Vorlak, ArgumentChecksInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::int32_t nrow, ncol, ldtabl;
    std::vector<double> table;
    std::int32_t code;
  };
  const Case cases[] = {
      {"leading dimension before any cell", 2, 2, 1, {-1, -1, -1, -1}, 1},
      {"first negative cell", 2, 2, 2, {1, 2, -0.0001, 4}, 2},
      {"negative that rounds to zero", 2, 2, 2, {1, 2, -0.3, 4}, 2},
      {"not a number", 2, 2, 2, {1, nan, 3, 4}, 2},
      {"all below one half", 2, 2, 2, {0.4, 0.4, 0.4, 0.4}, 3},
      {"no rows", 0, 3, 0, {}, 3},
      {"no columns", 3, 0, 3, {}, 3},
      {"one column reaches the core", 3, 1, 3, {1, 2, 3}, 4},
      {"total beyond the arena", 2, 2, 2, support::kTotalBeyondArena.columns(), 40},
      {"huge cell", 2, 2, 2, {1e300, 1, 1, 1}, 40},
      {"infinite cell", 2, 2, 2, {inf, 1, 1, 1}, 40},
      {"cells past 2^31 each", 2, 2, 2, {3e9, 3e9, 3e9, 3e9}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.nrow, c.ncol, c.table, c.ldtabl);
    EXPECT_EQ(outcome.code, c.code);
    // A failed call writes neither result.
    EXPECT_EQ(outcome.PRT, -1.0);
    EXPECT_EQ(outcome.PRE, -1.0);
  }
}

TEST(Vorlak, SmallEntriesCountByTheirNearestInteger) {
  // 0.6 counts as 1, the others as 0: a total of 1, so no code 3; -0.0 is not below zero.
  const Outcome outcome = run(2, 2, {0.6, 0.2, -0.0, 0.3}, 2);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.PRE, std::exp(0.0));
}

TEST(Vorlak, AFailedCallLeavesNothingBehind) {
  const support::RowTable& table = support::kTwoByThree.table;
  const support::RowTable& refused = support::kTotalBeyondArena;
  const Outcome before = run(table.nrow, table.ncol, table.columns(), table.nrow);
  ASSERT_EQ(before.code, 0);
  ASSERT_EQ(run(refused.nrow, refused.ncol, refused.columns(), refused.nrow).code, 40);
  const Outcome after = run(table.nrow, table.ncol, table.columns(), table.nrow);
  EXPECT_EQ(after.PRT, before.PRT);
  EXPECT_EQ(after.PRE, before.PRE);
}

}  // namespace
}  // namespace exact
