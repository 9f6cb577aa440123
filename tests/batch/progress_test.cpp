// The progress line's text from the activity board: tables done, lines written and the table
// longest in work with its shape, method, arena and seconds; the idle count that lends cores to
// Monte Carlo draws.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "solver/activity.hpp"
#include "batch/progress.hpp"

namespace batch_test {
namespace {

batch::Table shaped(std::int64_t number, std::int32_t rows, std::int32_t cols) {
  return {.number = number,
          .NROW = rows,
          .NCOL = cols,
          .cells = {},
          .checks = {},
          .refused = {},
          .fault = {},
          .source = {}};
}

TEST(Progress, NamesTheTableLongestInWork) {
  using namespace std::chrono_literals;
  batch::Activity board(3);
  EXPECT_EQ(board.idle(), 3);
  EXPECT_EQ(batch::progress_text(0, 0, board.slowest(), batch::WorkerStatus::Clock::now()),
            "vorlak: 0 done, 0 written");

  board.start(0, shaped(5, 3, 4));
  board.enter(0, batch::Phase::kExact, 400000);
  board.start(2, shaped(9, 5, 7));
  board.enter(2, batch::Phase::kMonteCarlo);
  EXPECT_EQ(board.idle(), 1);
  const std::optional<batch::WorkerStatus> first = board.slowest();
  ASSERT_TRUE(first);
  EXPECT_EQ(batch::progress_text(12, 10, first, first->since + 2500ms),
            "vorlak: 12 done, 10 written; slowest: table 5 (3x4, exact, 400000 words, 2.5 s)");

  // Once the older table is done the other is the slowest; Monte Carlo shows no arena.
  board.finish(0);
  const std::optional<batch::WorkerStatus> second = board.slowest();
  ASSERT_TRUE(second);
  EXPECT_EQ(batch::progress_text(13, 11, second, second->since + 40ms),
            "vorlak: 13 done, 11 written; slowest: table 9 (5x7, monte-carlo, 0.0 s)");

  board.finish(2);
  EXPECT_EQ(board.idle(), 3);
  EXPECT_FALSE(board.slowest());
}

}  // namespace
}  // namespace batch_test
