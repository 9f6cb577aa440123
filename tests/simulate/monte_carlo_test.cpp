// The simulation as a whole: its interval against exact p-values, its independence of the
// threads, its key, and its stop condition and work bound.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exact_reference.hpp"
#include "simulate/simulate.hpp"

namespace {

using simulate::Estimate;
using simulate::Sampler;
using simulate_test::Table;

// The published 5 x 7 table (N = 39) that the fixed arena cannot finish.
const Table kFiveBySeven{5, 7, {1, 2, 2, 1, 1, 0, 1, 2, 0, 0, 2, 3, 0, 0, 0, 1, 1, 1,
                                2, 7, 3, 1, 1, 2, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0}};
// A table whose margins the automatic choice gives to the Patefield sampler.
const Table kLargeTotals{3, 4, {40, 22, 31, 18, 25, 37, 20, 41, 30, 28, 44, 19}};

simulate::Observed observed_of(const Table& t) {
  return simulate::observe(t.rows, t.cols, t.cells);
}

Estimate simulate_table(const Table& t, std::int64_t B, simulate::Key key, int threads,
                        Sampler sampler = Sampler::kAuto,
                        const ground::StopCondition* stop = nullptr) {
  const simulate::Observed o = observed_of(t);
  return simulate::monte_carlo(o.rows, o.cols, o.cost, B, key, threads, stop, sampler);
}

void expect_same(const Estimate& x, const Estimate& y) {
  EXPECT_EQ(x.simulations, y.simulations);
  EXPECT_EQ(x.count, y.count);
  EXPECT_EQ(x.p_value, y.p_value);
  EXPECT_EQ(x.ci_low, y.ci_low);
  EXPECT_EQ(x.ci_high, y.ci_high);
}

// The 99 % interval covers the exact p-value in at least 99 % of tables; a miss rate of 1 %
// gives more than 8 misses of 300 with probability 0.0036, and the interval is conservative, so
// more than 8 is a fault. The samplers take turns.
TEST(MonteCarlo, IntervalCoversTheExactPValue) {
  std::mt19937_64 rng(0xc0ffee);
  const std::int32_t shapes[][2] = {{2, 3}, {3, 3}, {2, 5}, {3, 4}, {4, 3}, {4, 4}, {2, 2}};
  int tables = 0, misses = 0;
  while (tables < 300) {
    const auto& shape = shapes[tables % 7];
    const auto total = static_cast<std::int32_t>(8 + rng() % 40);
    const Table t = simulate_test::random_table(rng, shape[0], shape[1], total);
    const auto exact = simulate_test::solve_exact(t);
    if (!exact) continue;
    const Sampler sampler = tables % 2 == 0 ? Sampler::kPermutation : Sampler::kPatefield;
    const Estimate e =
        simulate_table(t, 10000, {17, static_cast<std::uint64_t>(tables)}, 1, sampler);
    // PRE's rounding can pass 1 by an ulp, where the interval ends.
    const double p = std::min(exact->PRE, 1.0);
    if (!(e.ci_low <= p && p <= e.ci_high)) ++misses;
    ++tables;
  }
  EXPECT_LE(misses, 8);
  RecordProperty("misses", misses);
}

TEST(MonteCarlo, EstimateFollowsFromTheCount) {
  const Estimate e = simulate_table(kFiveBySeven, 3000, {5, 1}, 1);
  EXPECT_EQ(e.simulations, 3000);
  EXPECT_EQ(e.p_value, static_cast<double>(1 + e.count) / 3001.0);
  EXPECT_EQ(e.ci_low, simulate::clopper_pearson_low(e.count, 3000, simulate::kConfidence));
  EXPECT_EQ(e.ci_high, simulate::clopper_pearson_high(e.count, 3000, simulate::kConfidence));
}

// Block k of the draws is Stream(key, k) from a restarted scratch, whoever draws it: the count
// made here block by block is the simulation's for 1, 3 and all threads, and the last block may
// be partial.
TEST(MonteCarlo, SameResultForEveryNumberOfThreads) {
  const std::int64_t B = 37 * simulate::kBlock + 123;
  for (const Table& t : {kFiveBySeven, kLargeTotals}) {
    for (const Sampler sampler : {Sampler::kPermutation, Sampler::kPatefield}) {
      SCOPED_TRACE(testing::Message()
                   << t.rows << " x " << t.cols << ", sampler " << static_cast<int>(sampler));
      const simulate::Observed o = observed_of(t);
      const simulate::Margins margins(o.rows, o.cols, sampler);
      simulate::Scratch scratch(margins);
      std::int64_t count = 0;
      for (std::int64_t block = 0; block * simulate::kBlock < B; ++block) {
        simulate::Stream stream({9, 4}, static_cast<std::uint64_t>(block));
        scratch.restart();
        for (std::int64_t i = 0; i < simulate::kBlock && block * simulate::kBlock + i < B; ++i) {
          if (scratch.draw_cost(stream) >= o.cost - simulate::kPastTol) ++count;
        }
      }
      const Estimate one = simulate_table(t, B, {9, 4}, 1, sampler);
      EXPECT_EQ(one.count, count);
      expect_same(simulate_table(t, B, {9, 4}, 3, sampler), one);
      expect_same(simulate_table(t, B, {9, 4}, 0, sampler), one);
    }
  }
}

TEST(MonteCarlo, AnotherSeedOrTableNumberGivesAnotherStream) {
  const std::int64_t B = 20000;
  const Estimate base = simulate_table(kFiveBySeven, B, {1, 1}, 1);
  EXPECT_NE(simulate_table(kFiveBySeven, B, {2, 1}, 1).count, base.count);
  EXPECT_NE(simulate_table(kFiveBySeven, B, {1, 2}, 1).count, base.count);
}

// Margins with a single table: every draw is the observed table, so every draw counts.
TEST(MonteCarlo, MarginsWithOneTableCountEveryDraw) {
  const Table cases[] = {{1, 3, {2, 0, 5}}, {3, 2, {0, 4, 0, 1, 0, 2}}, {2, 2, {0, 0, 0, 0}}};
  for (const Table& t : cases) {
    const Estimate e = simulate_table(t, 2500, {3, 3}, 2);
    EXPECT_EQ(e.count, 2500);
    EXPECT_EQ(e.p_value, 1.0);
  }
}

TEST(MonteCarlo, NoDrawsGiveTheWholeInterval) {
  const Estimate e = simulate_table(kFiveBySeven, 0, {1, 1}, 1);
  EXPECT_EQ(e.simulations, 0);
  EXPECT_EQ(e.p_value, 1.0);
  EXPECT_EQ(e.ci_low, 0.0);
  EXPECT_EQ(e.ci_high, 1.0);
}

TEST(MonteCarlo, RefusesNegativeBAndMismatchedMargins) {
  const std::vector<std::int32_t> rows = {3, 4}, cols = {2, 4};
  EXPECT_THROW(simulate::monte_carlo(rows, cols, 0.0, 10, {}, 1), std::invalid_argument);
  const std::vector<std::int32_t> fitting = {2, 5};
  EXPECT_THROW(simulate::monte_carlo(rows, fitting, 0.0, -1, {}, 1), std::invalid_argument);
  const std::vector<std::int32_t> negative = {-1, 8};
  EXPECT_THROW(simulate::monte_carlo(rows, negative, 0.0, 10, {}, 1), std::invalid_argument);
}

// The work bound (draws x cells) cuts B to whole blocks, the same for every thread count, and the
// draws it keeps are the first ones of the uncut simulation.
TEST(MonteCarlo, WorkBoundCutsBToWholeBlocks) {
  const std::int64_t cells = 35;
  ground::StopCondition bound;
  bound.max_work = cells * (4 * simulate::kBlock + 500);
  const Estimate cut = simulate_table(kFiveBySeven, 100000, {6, 2}, 1, Sampler::kAuto, &bound);
  EXPECT_EQ(cut.simulations, 4 * simulate::kBlock);
  expect_same(simulate_table(kFiveBySeven, 4 * simulate::kBlock, {6, 2}, 1), cut);
  expect_same(simulate_table(kFiveBySeven, 100000, {6, 2}, 3, Sampler::kAuto, &bound), cut);
  // A B that fits is kept, partial block and all.
  EXPECT_EQ(simulate_table(kFiveBySeven, 3000, {6, 2}, 1, Sampler::kAuto, &bound).simulations,
            3000);
  // A bound below one block leaves no draws.
  bound.max_work = cells * 100;
  EXPECT_EQ(simulate_table(kFiveBySeven, 100000, {6, 2}, 1, Sampler::kAuto, &bound).simulations, 0);
}

TEST(MonteCarlo, CancelFlagOrPassedDeadlineStops) {
  std::atomic<bool> cancel{true};
  ground::StopCondition cancelled;
  cancelled.cancel = &cancel;
  ground::StopCondition late;
  late.deadline = ground::StopCondition::Clock::now() - std::chrono::seconds(1);
  for (const int threads : {1, 4}) {
    try {
      simulate_table(kFiveBySeven, 100000, {1, 1}, threads, Sampler::kAuto, &cancelled);
      ADD_FAILURE() << "a cancelled simulation returned";
    } catch (const ground::Stopped& s) {
      EXPECT_EQ(s.reason(), ground::StopReason::kCancelled);
    }
    try {
      simulate_table(kFiveBySeven, 100000, {1, 1}, threads, Sampler::kAuto, &late);
      ADD_FAILURE() << "a simulation past its deadline returned";
    } catch (const ground::Stopped& s) {
      EXPECT_EQ(s.reason(), ground::StopReason::kDeadline);
    }
  }
}

// A flag set while the draws run ends them: B is far more than the test would wait for.
TEST(MonteCarlo, CancelFlagSetDuringTheDrawsStops) {
  std::atomic<bool> cancel{false};
  ground::StopCondition stop;
  stop.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
  });
  EXPECT_THROW(
      simulate_table(kLargeTotals, std::int64_t{1} << 40, {1, 1}, 2, Sampler::kAuto, &stop),
      ground::Stopped);
  canceller.join();
}

}  // namespace
