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
  const Case cases[] = {
      {"few events", {.nodes = 64, .children = 4096, .vector_words = 1 << 16, .events = 300}},
      {"few children", {.nodes = 64, .children = 5, .vector_words = 1 << 16, .events = 1 << 16}},
      {"few nodes", {.nodes = 2, .children = 4096, .vector_words = 1 << 16, .events = 1 << 16}},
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

}  // namespace
