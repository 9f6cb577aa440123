// vorlak_in on several threads against one thread: the same bits of PRT and PRE, the same report
// (code and text), the same work counted and the same verdict of a work bound, on random tables
// of many shapes, on arenas where codes 6 and 7 arise, with chunks so small that a stage runs in
// many rounds and some nodes alone exceed one; and stops by cancel and deadline that leave the
// State reusable.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exact/parallel.hpp"
#include "exact/vorlak.hpp"
#include "exact/workspace.hpp"
#include "tests/support/criteria.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/seeded_random.hpp"
#include "tests/support/tables.hpp"

namespace {

using support::describe;
using support::Lcg;
using support::RowTable;

// The default chunks, with every chunk and every stage on the threads, however small (the root's
// too).
constexpr exact::ChunkLimits kEveryChunkOnThreads{
    .serial_values = 0, .serial_children = 0, .serial_stage_values = 0};

// Everything a call can tell its caller.
struct Outcome {
  std::uint64_t prt = 0;
  std::uint64_t pre = 0;
  std::int32_t code = 0;
  std::string message;
  std::optional<exact::StopReason> stop;
  std::int64_t stop_work = 0;
  exact::WorkCounters work;

  bool operator==(const Outcome& other) const {
    return prt == other.prt && pre == other.pre && code == other.code && message == other.message &&
           stop == other.stop && stop_work == other.stop_work &&
           work.nodes_expanded == other.work.nodes_expanded &&
           work.values_stored == other.work.values_stored &&
           work.bounds_computed == other.work.bounds_computed && work.work == other.work.work;
  }
};

std::string describe(const Outcome& o) {
  char line[256];
  std::snprintf(
      line, sizeof line,
      "PRE %016llx PRT %016llx code %d stop %d at %lld; nodes %lld stored %lld bounds "
      "%lld work %lld",
      static_cast<unsigned long long>(o.pre), static_cast<unsigned long long>(o.prt), o.code,
      o.stop ? static_cast<int>(*o.stop) : -1, static_cast<long long>(o.stop_work),
      static_cast<long long>(o.work.nodes_expanded), static_cast<long long>(o.work.values_stored),
      static_cast<long long>(o.work.bounds_computed), static_cast<long long>(o.work.work));
  return line + (" " + o.message.substr(0, 30));
}

// A State of its own arena size and thread count, with its arena.
struct Solver {
  Solver(std::int32_t words, std::int32_t threads)
      : arena(static_cast<std::size_t>(words)), state(words, threads) {}
  Solver(std::int32_t words, exact::State made)
      : arena(static_cast<std::size_t>(words)), state(std::move(made)) {}

  Outcome solve(const RowTable& t, const support::Criteria& k,
                const exact::StopCondition* stop = nullptr) {
    Outcome out;
    double prt = 0.0;
    double pre = 0.0;
    try {
      exact::vorlak_in(arena, state, t.nrow, t.ncol, t.columns(), t.nrow, k.EXPLIM, k.PCTLIM,
                       k.MINLIM, prt, pre, stop);
      out.prt = std::bit_cast<std::uint64_t>(prt);
      out.pre = std::bit_cast<std::uint64_t>(pre);
    } catch (const exact::VorlakError& e) {
      out.code = e.code();
      out.message = e.message();
    } catch (const exact::Stopped& s) {
      out.stop = s.reason();
      out.stop_work = s.work();
    }
    out.work = exact::last_work(state);
    return out;
  }

  std::vector<std::int32_t> arena;
  exact::State state;
};

// Counts spread over cells of uneven row and column weights, as the batch tests' random tables
// are: sparse tables, zero lines and tables beyond the fixed arena all occur.
RowTable random_table(Lcg& rng, std::int32_t max_rows, std::int32_t max_cols) {
  RowTable t;
  t.nrow = 2 + rng.below(max_rows - 1);
  t.ncol = 2 + rng.below(max_cols - 1);
  t.rows.assign(static_cast<std::size_t>(t.nrow * t.ncol), 0.0);
  std::vector<int> rw(static_cast<std::size_t>(t.nrow));
  std::vector<int> cw(static_cast<std::size_t>(t.ncol));
  int rsum = 0;
  int csum = 0;
  for (int& w : rw) rsum += (w = 1 + rng.below(8) * rng.below(8));
  for (int& w : cw) csum += (w = 1 + rng.below(8) * rng.below(8));
  const int n = 2 + rng.below(6 * t.nrow * t.ncol + 3);
  for (int k = 0; k < n; ++k) {
    const std::size_t i = rng.pick(rw, rsum);
    const std::size_t j = rng.pick(cw, csum);
    t.rows[i * static_cast<std::size_t>(t.ncol) + j] += 1.0;
  }
  return t;
}

constexpr std::int32_t kThreadCounts[] = {2, 3, 8};

// The work of one thread beyond which a random table is cut by the work bound (a fraction of a
// second): the comparison then covers the bound's verdict instead of the whole computation.
constexpr std::int64_t kWorkCap = 4'000'000;

struct Tally {
  int results = 0;
  int reports = 0;
  int stops = 0;
};

void compare_on(std::int32_t words, const std::vector<RowTable>& tables, Tally& tally) {
  Solver one(words, 1);
  std::vector<Solver> many;
  for (const std::int32_t threads : kThreadCounts) many.emplace_back(words, threads);
  // And every chunk on the threads, however small.
  many.emplace_back(words, exact::state_with_chunk_limits(words, 3, kEveryChunkOnThreads));
  exact::StopCondition cap;
  cap.max_work = kWorkCap;
  for (const RowTable& t : tables) {
    for (const support::Criteria& k : {support::kExactCriteria, support::kConsoleCriteria}) {
      const Outcome want = one.solve(t, k, &cap);
      tally.results += want.code == 0 && !want.stop;
      tally.reports += want.code != 0;
      tally.stops += want.stop.has_value();
      for (Solver& solver : many) {
        const Outcome got = solver.solve(t, k, &cap);
        EXPECT_TRUE(got == want) << describe(t) << ", " << solver.state.threads()
                                 << " threads, arena " << words << ", EXPLIM " << k.EXPLIM
                                 << "\n  got  " << describe(got) << "\n  want " << describe(want);
      }
    }
  }
}

TEST(ParallelStage, EveryThreadCountGivesTheOutcomeOfOne) {
  Lcg rng(0x9a7a11e1ULL);
  std::vector<RowTable> tables = {support::kTwoByTwo.table,     support::kTwoByThree.table,
                                  support::kThreeByThree.table, support::kTotal65.table,
                                  support::kFourByThirteen,     support::kFiveBySeven,
                                  support::kTotalBeyondArena};
  for (int k = 0; k < 120; ++k) tables.push_back(random_table(rng, 5, 7));
  // Two rows against many columns, and the reverse: few keys, deep trees of past values.
  for (int k = 0; k < 12; ++k) {
    RowTable t = random_table(rng, 2, 16);
    tables.push_back(t);
    tables.push_back(t.transposed());
  }
  Tally tally;
  compare_on(exact::WKSIZE, tables, tally);
  // Four times the room: fewer reports, longer computations.
  compare_on(4 * exact::WKSIZE, std::vector<RowTable>(tables.begin(), tables.begin() + 60), tally);
  std::printf("[ parallel ] %d results, %d reports, %d stopped by the work bound\n", tally.results,
              tally.reports, tally.stops);
  // The comparison must have covered every kind of outcome.
  EXPECT_GT(tally.results, 100);
  EXPECT_GT(tally.reports, 10);
  EXPECT_GT(tally.stops, 0);
}

// The chunk's limits shrunk so far that a stage runs in many rounds and many nodes alone exceed
// a round (they are expanded on one thread between the rounds).
TEST(ParallelStage, SmallChunksGiveTheOutcomeOfOne) {
  struct Case {
    const char* what;
    exact::ChunkLimits limits;
  };
  constexpr exact::ChunkLimits kSmall{.nodes = 64,
                                      .children = 4096,
                                      .vector_words = 1 << 16,
                                      .events = 1 << 16,
                                      .serial_values = 0,
                                      .serial_children = 0,
                                      .serial_stage_values = 0};
  auto with = [&](auto change) {
    exact::ChunkLimits limits = kSmall;
    change(limits);
    return limits;
  };
  const Case cases[] = {
      {"few events", with([](auto& l) { l.events = 300; })},
      {"few children", with([](auto& l) { l.children = 5; })},
      {"few nodes", with([](auto& l) { l.nodes = 2; })},
      {"small chunks on one thread", with([](auto& l) { l.serial_values = 2000; })},
      {"stages of few values on one thread", with([](auto& l) { l.serial_stage_values = 300; })},
      {"the default limits, no chunk on one thread", exact::ChunkLimits{.serial_values = 0}},
  };
  Lcg rng(0x5a11c4ULL);
  std::vector<RowTable> tables = {support::kFourByThirteen, support::kFiveBySeven};
  for (int k = 0; k < 30; ++k) tables.push_back(random_table(rng, 5, 7));
  Solver one(exact::WKSIZE, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Solver many(exact::WKSIZE, exact::state_with_chunk_limits(exact::WKSIZE, 3, c.limits));
    for (const RowTable& t : tables) {
      for (const support::Criteria& k : {support::kExactCriteria, support::kConsoleCriteria}) {
        const Outcome want = one.solve(t, k);
        const Outcome got = many.solve(t, k);
        EXPECT_TRUE(got == want) << describe(t) << "\n  got  " << describe(got) << "\n  want "
                                 << describe(want);
      }
    }
  }
}

// One table per report that the traversal raises (the batch tests' tables): each is raised on
// every thread count, with its text, after the same work.
TEST(ParallelStage, EveryReportComesWhereOneThreadRaisesIt) {
  struct Refusal {
    exact::Report report;
    RowTable table;
  };
  const Refusal refusals[] = {
      {exact::Report::kKeyTableFull, {4, 4, {0, 4, 1, 1, 5, 1, 0, 1, 0, 8, 4, 6, 4, 0, 7, 7}}},
      {exact::Report::kBoundCacheFull,
       {4, 5, {7, 2, 4, 0, 7, 3, 7, 0, 1, 3, 5, 7, 5, 4, 7, 2, 6, 0, 4, 6}}},
      {exact::Report::kEntriesFullNewValue,
       {3, 6, {1, 0, 8, 11, 0, 8, 3, 1, 10, 4, 11, 11, 4, 5, 7, 2, 8, 1}}},
      {exact::Report::kEntriesFullNewKey,
       {3, 8, {2, 12, 2, 2, 7, 12, 5, 2, 6, 8, 5, 7, 12, 0, 3, 10, 3, 0, 0, 5, 11, 1, 13, 10}}},
      {exact::Report::kLongestPathFull,
       {5, 8, {9, 8, 3, 2, 1, 8, 9,  2, 11, 0, 9, 4, 9,  10, 7, 6, 1, 2, 8,  10,
               9, 4, 9, 8, 8, 6, 10, 8, 1,  1, 0, 0, 10, 5,  3, 3, 8, 4, 10, 4}}},
  };
  Solver one(exact::WKSIZE, 1);
  Solver two(exact::WKSIZE, 2);
  Solver eight(exact::WKSIZE, 8);
  Solver all(exact::WKSIZE, exact::state_with_chunk_limits(exact::WKSIZE, 4, kEveryChunkOnThreads));
  for (const Refusal& refusal : refusals) {
    const Outcome want = one.solve(refusal.table, support::kConsoleCriteria);
    ASSERT_EQ(want.message, exact::report_text(refusal.report).message) << describe(refusal.table);
    for (Solver* solver : {&two, &eight, &all}) {
      const Outcome got = solver->solve(refusal.table, support::kConsoleCriteria);
      EXPECT_TRUE(got == want) << describe(refusal.table) << "\n  got  " << describe(got)
                               << "\n  want " << describe(want);
    }
  }
}

// A work bound anywhere in the computation: in the root's bound computations (which the replay
// computes again on the one thread's meter, to stop where one thread stops), at a node, at a
// settle, in a chunk of a later stage. Every thread count stops at the same work with the same
// counts, and the State then computes the whole table as one thread does.
TEST(ParallelStage, WorkBoundStopsWhereOneThreadStops) {
  const RowTable tables[] = {support::kFourByThirteen,
                             support::kFiveBySeven,
                             {5, 5, {3, 1, 0, 2, 1, 0, 2, 3, 1, 1, 2, 0, 1, 3, 0,  //
                                     1, 2, 0, 0, 3, 2, 1, 1, 2, 0}}};
  Solver one(exact::WKSIZE, 1);
  Solver three(exact::WKSIZE,
               exact::state_with_chunk_limits(exact::WKSIZE, 3, kEveryChunkOnThreads));
  Solver eight(exact::WKSIZE,
               exact::state_with_chunk_limits(exact::WKSIZE, 8, kEveryChunkOnThreads));
  for (const RowTable& t : tables) {
    const support::Criteria& k = support::kConsoleCriteria;
    const Outcome whole = one.solve(t, k);
    ASSERT_GT(whole.work.work, 1000) << describe(t);
    std::vector<std::int64_t> bounds = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};
    for (int i = 1; i < 40; ++i) bounds.push_back(whole.work.work * i / 40);
    bounds.push_back(whole.work.work);
    bounds.push_back(whole.work.work + 1);
    int stops = 0;
    for (const std::int64_t bound : bounds) {
      exact::StopCondition stop;
      stop.max_work = bound;
      const Outcome want = one.solve(t, k, &stop);
      stops += want.stop.has_value();
      for (Solver* solver : {&three, &eight}) {
        const Outcome got = solver->solve(t, k, &stop);
        EXPECT_TRUE(got == want) << describe(t) << ", bound " << bound << ", "
                                 << solver->state.threads() << " threads\n  got  " << describe(got)
                                 << "\n  want " << describe(want);
      }
    }
    EXPECT_GT(stops, 40) << describe(t);
    EXPECT_TRUE(three.solve(t, k) == whole) << describe(t);
    EXPECT_TRUE(eight.solve(t, k) == whole) << describe(t);
  }
}

// A cancel flag or a deadline stops a computation on several threads with Stopped and the right
// reason, whether it holds from the start or comes while the threads work; the State then
// computes the table as one thread does.
TEST(ParallelStage, CancelAndDeadlineStopAndLeaveTheStateReusable) {
  const RowTable t = support::kFourByThirteen;
  const support::Criteria& k = support::kExactCriteria;
  Solver one(4 * exact::WKSIZE, 1);
  const Outcome whole = one.solve(t, k);
  ASSERT_EQ(whole.code, 0);
  Solver many(4 * exact::WKSIZE, 6);

  std::atomic<bool> cancel{true};
  exact::StopCondition cancelled;
  cancelled.cancel = &cancel;
  EXPECT_EQ(many.solve(t, k, &cancelled).stop, exact::StopReason::kCancelled);
  EXPECT_TRUE(many.solve(t, k) == whole);

  exact::StopCondition late;
  late.deadline = exact::StopCondition::Clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(many.solve(t, k, &late).stop, exact::StopReason::kDeadline);
  EXPECT_TRUE(many.solve(t, k) == whole);

  // Set from another thread while the threads work, and a deadline that passes then: on a table
  // that takes many seconds on one thread.
  const RowTable slow{5, 7, {3, 15, 2, 6, 5, 3, 4, 3, 7, 2, 4, 8, 4, 1, 1, 4, 0, 0,  //
                             1, 1,  0, 4, 6, 0, 8, 3, 1, 1, 4, 4, 2, 7, 5, 3, 2}};
  Solver large(std::int32_t{1} << 24, 6);
  cancel = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
  });
  EXPECT_EQ(large.solve(slow, k, &cancelled).stop, exact::StopReason::kCancelled);
  canceller.join();
  exact::StopCondition soon;
  soon.deadline = exact::StopCondition::Clock::now() + std::chrono::milliseconds(20);
  EXPECT_EQ(large.solve(slow, k, &soon).stop, exact::StopReason::kDeadline);
  EXPECT_TRUE(large.solve(t, k) == whole);
}

}  // namespace
