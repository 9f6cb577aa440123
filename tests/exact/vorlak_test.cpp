#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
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

// A span shorter than the dimensions say is misuse: refused before any cell is read, so no
// report and no result; the checks that read no cell keep their codes.
TEST(Vorlak, TableExtentIsCheckedBeforeAnyCell) {
  const std::vector<double> cells = {1, 3, 2, 0, 0, 4};
  const std::span<const double> all(cells);
  struct Case {
    const char* name;
    std::int32_t nrow, ncol, ldtabl;
    std::span<const double> table;
    bool refused;
    std::int32_t code;  // when not refused
  };
  const Case cases[] = {
      {"one element short", 2, 3, 2, all.first(5), true, 0},
      {"empty", 2, 3, 2, {}, true, 0},
      {"leading dimension past the span", 2, 2, 2147483647, all, true, 0},
      {"last column needs only NROW elements", 2, 3, 2, all, false, 0},
      {"leading dimension checked first", 3, 2, 2, {}, false, 1},
      {"no rows reads nothing", 0, 3, 0, {}, false, 3},
      {"no columns reads nothing", 2, 0, 2, {}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double prt = -1.0;
    double pre = -1.0;
    try {
      VORLAK(c.nrow, c.ncol, c.table, c.ldtabl, 5.0, 80.0, 1.0, prt, pre);
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(c.code, 0);
    } catch (const std::invalid_argument&) {
      EXPECT_TRUE(c.refused);
    } catch (const VorlakError& error) {
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(error.code(), c.code);
    }
    if (c.refused) {
      EXPECT_EQ(pre, -1.0);
    }
  }
}

// The pre-check gives the codes that VORLAK gives before its arena is laid out, and nothing for
// a table that fails only later; fed cell by cell it agrees with the whole-table form.
TEST(Vorlak, PrecheckAgreesWithTheEntry) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::int32_t nrow, ncol, ldtabl;
    std::vector<double> table;
  };
  const Case cases[] = {
      {2, 2, 1, {-1, -1, -1, -1}},
      {2, 2, 2, {1, 2, -0.0001, 4}},
      {2, 2, 2, {1, nan, 3, 4}},
      {2, 2, 2, {0.4, 0.4, 0.4, 0.4}},
      {0, 3, 0, {}},
      {3, 1, 3, {1, 2, 3}},
      {2, 2, 2, {99990, 5, 3, 2}},
      {2, 3, 2, {1, 3, 2, 0, 0, 4}},
      {3, 2, 4, {1, 0, 2, 9, 3, 4, 5, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nrow << " x " << c.ncol << ", LDTABL " << c.ldtabl);
    const std::int32_t vorlak_code = run(c.nrow, c.ncol, c.table, c.ldtabl).code;
    const std::int32_t early = vorlak_code >= 1 && vorlak_code <= 3 ? vorlak_code : 0;
    std::int32_t whole = 0;
    try {
      precheck(c.nrow, c.ncol, c.table, c.ldtabl);
    } catch (const VorlakError& error) {
      whole = error.code();
    }
    TableCheck check(c.nrow, c.ncol, c.ldtabl);
    for (std::int32_t i = 0; i < c.nrow; ++i) {
      for (std::int32_t j = 0; j < c.ncol; ++j) {
        check.add(c.table[static_cast<std::size_t>(j * c.ldtabl + i)]);
      }
    }
    const auto code_of = [](const TableChecks& checks) {
      return checks.failure ? report_text(*checks.failure).code : 0;
    };
    EXPECT_EQ(whole, early);
    EXPECT_EQ(code_of(check.checks()), early);
    EXPECT_EQ(code_of(check_table(c.nrow, c.ncol, c.table, c.ldtabl)), early);
  }
}

// layout_words is the smallest arena that lays the table out: one word less ends in code 40.
// max_cells bounds the shapes: a table with more cells fits no arena of that size.
TEST(Vorlak, LayoutWordsAndMaxCellsBoundTheArena) {
  struct Case {
    std::int32_t nrow, ncol;
    std::vector<double> table;  // column by column
  };
  const Case cases[] = {
      {2, 2, {1, 2, 3, 4}},   {2, 3, {1, 3, 2, 0, 0, 4}}, {3, 2, {7, 0, 1, 2, 5, 3}},
      {2, 2, {900, 1, 1, 1}}, {1, 4, {1, 2, 3, 4}},       {5, 5, std::vector<double>(25, 2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nrow << " x " << c.ncol);
    double total = 0;
    for (const double cell : c.table) total += cell;
    const std::int64_t words = layout_words(c.nrow, c.ncol, static_cast<std::int64_t>(total));
    const auto code_in = [&](std::int64_t size) {
      std::vector<std::int32_t> arena(static_cast<std::size_t>(size));
      State state(size);
      double prt = 0.0;
      double pre = 0.0;
      try {
        vorlak_in(arena, state, c.nrow, c.ncol, c.table, c.nrow, 0.0, 80.0, 1.0, prt, pre);
      } catch (const VorlakError& error) {
        return error.code();
      }
      return 0;
    };
    EXPECT_NE(code_in(words), 40);
    EXPECT_EQ(code_in(words - 1), 40);
    EXPECT_LE(static_cast<std::int64_t>(c.nrow) * c.ncol, max_cells(words));
  }
  for (const std::int64_t size : {std::int64_t{WKSIZE}, std::int64_t{1} << 22}) {
    const std::int64_t cells = max_cells(size) + 1;
    for (const std::int32_t rows : {1, 2, 7, 64}) {
      const auto cols = static_cast<std::int32_t>((cells + rows - 1) / rows);
      EXPECT_GT(layout_words(rows, cols, 1), size) << rows << " x " << cols;
    }
  }
}

// The stop condition: a work bound of exactly the work a computation needs stops it, one unit
// more lets it finish with the result of a call without any bound; a set cancel flag and a past
// deadline stop it at the first check. A stopped call writes no result, and the same arena and
// State then give the unbounded result again, bit for bit.
TEST(Vorlak, StopConditionEndsATryAndLeavesTheStateReusable) {
  // The 5 x 7 table: thousands of nodes, so every check point is passed many times.
  const std::vector<double> table = {1, 2, 0, 1, 0, 2, 0, 1, 1, 1, 2, 0, 1, 2, 1, 1, 2, 1,
                                     0, 1, 1, 3, 2, 0, 1, 0, 0, 7, 0, 0, 1, 0, 3, 1, 0};
  constexpr std::int64_t kWords = std::int64_t{1} << 20;
  std::vector<std::int32_t> arena(kWords);
  State state(kWords);
  const auto call = [&](const StopCondition* stop, double& pre) {
    double prt = -1.0;
    vorlak_in(arena, state, 5, 7, table, 5, 0.0, 80.0, 1.0, prt, pre, stop);
  };
  double unbounded = -1.0;
  call(nullptr, unbounded);
  const std::int64_t work = last_work(state).work;
  ASSERT_GT(work, 10 * ground::WorkMeter::kCheckInterval);

  std::atomic<bool> cancel{true};
  StopCondition at_work;
  at_work.max_work = work;
  StopCondition cancelled;
  cancelled.cancel = &cancel;
  StopCondition expired;
  expired.deadline = StopCondition::Clock::now() - std::chrono::seconds(1);
  const struct {
    const char* name;
    const StopCondition* stop;
    StopReason reason;
  } stops[] = {{"work bound", &at_work, StopReason::kWork},
               {"cancel flag", &cancelled, StopReason::kCancelled},
               {"deadline", &expired, StopReason::kDeadline}};
  for (const auto& c : stops) {
    SCOPED_TRACE(c.name);
    double pre = -1.0;
    try {
      call(c.stop, pre);
      ADD_FAILURE() << "not stopped";
    } catch (const Stopped& stopped) {
      EXPECT_EQ(stopped.reason(), c.reason);
      EXPECT_LE(stopped.work(), work);
    }
    EXPECT_EQ(pre, -1.0);
    double again = -1.0;
    call(nullptr, again);
    EXPECT_EQ(again, unbounded);
  }
  StopCondition enough;
  enough.max_work = work + 1;
  double bounded = -1.0;
  call(&enough, bounded);
  EXPECT_EQ(bounded, unbounded);
}

}  // namespace
}  // namespace exact
