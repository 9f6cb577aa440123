// The library's second entry: vorlak_in on a caller's arena and State agrees with VORLAK at the
// fixed size, reaches further with a larger arena, refuses misuse before touching the table, and
// runs on several threads at once without sharing anything.
#include <cstddef>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "batch_fixture.hpp"
#include "exact/vorlak.hpp"
#include "tests/support/fixtures.hpp"

namespace batch_test {
namespace {

using support::kFiveBySeven;

void expect_same(const Direct& got, const Direct& want) {
  EXPECT_EQ(got.solved, want.solved);
  EXPECT_EQ(got.code, want.code);
  EXPECT_EQ(got.message, want.message);
  // Bit for bit: the same computation, not a close one.
  EXPECT_EQ(got.PRE, want.PRE);
  EXPECT_EQ(got.PRT, want.PRT);
}

TEST(Library, AgreesWithVorlakAtTheFixedSize) {
  std::vector<RowTable> tables = random_tables(11, 300, 5, 6, 9);
  tables.push_back(kFiveBySeven);                // code 6 at this size
  tables.push_back(support::kTotalBeyondArena);  // code 40
  for (std::size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE("table " + std::to_string(k));
    expect_same(call_vorlak_in(tables[k], exact::WKSIZE), call_vorlak(tables[k]));
  }
}

TEST(Library, AStateForALargerArenaServesTheFixedSize) {
  exact::State state(std::int64_t{1} << 20);
  std::vector<std::int32_t> arena(exact::WKSIZE);
  const std::vector<RowTable> tables = random_tables(12, 100, 5, 6, 9);
  for (std::size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE("table " + std::to_string(k));
    expect_same(call_vorlak_in(tables[k], arena, state), call_vorlak(tables[k]));
  }
}

TEST(Library, ALargerArenaSolvesWhatTheFixedOneRefuses) {
  ASSERT_EQ(call_vorlak(kFiveBySeven, support::kExactCriteria).code, 6);
  const Direct larger = call_vorlak_in(kFiveBySeven, 2 * exact::WKSIZE, support::kExactCriteria);
  ASSERT_TRUE(larger.solved);
  EXPECT_NEAR(larger.PRE, support::kFiveBySevenPvalue, support::kFiveBySevenTolerance);
}

TEST(Library, MisuseIsRefusedBeforeTheComputation) {
  std::vector<std::int32_t> words(exact::WKSIZE + 2);
  exact::State state(exact::WKSIZE);
  const RowTable& table = support::kTwoByThree.table;
  const std::vector<double> cells = table.columns();
  const Criteria& criteria = support::kConsoleCriteria;
  double prt = -1.0;
  double pre = -1.0;
  const auto call = [&](std::span<std::int32_t> arena, exact::State& with) {
    exact::vorlak_in(arena, with, table.nrow, table.ncol, cells, table.nrow, criteria.EXPLIM,
                     criteria.PCTLIM, criteria.MINLIM, prt, pre);
  };
  // The vector's storage is 8-byte aligned, so one word in is not.
  std::span<std::int32_t> aligned(words.data(), exact::WKSIZE);
  std::span<std::int32_t> misaligned(words.data() + 1, exact::WKSIZE);
  std::span<std::int32_t> too_long(words.data(), exact::WKSIZE + 2);
  EXPECT_THROW(call(misaligned, state), std::invalid_argument);
  EXPECT_THROW(call(too_long, state), std::invalid_argument);
  exact::State moved_to(std::move(state));
  EXPECT_THROW(call(aligned, state), std::invalid_argument);  // a moved-from State serves nothing
  EXPECT_EQ(prt, -1.0);
  EXPECT_EQ(pre, -1.0);
  call(aligned, moved_to);
  EXPECT_EQ(pre, call_vorlak(table).PRE);

  EXPECT_THROW(exact::State(-1), std::invalid_argument);
  EXPECT_THROW(exact::State(exact::kMaxArenaWords + 1), std::invalid_argument);
  std::vector<double> storage(static_cast<std::size_t>(exact::pathcount_capacity(exact::WKSIZE)));
  std::vector<std::max_align_t> network(exact::kNetworkStateBytes / sizeof(std::max_align_t));
  const std::span<std::byte> bytes = std::as_writable_bytes(std::span(network));
  EXPECT_THROW(exact::State(2 * exact::WKSIZE, storage, bytes), std::invalid_argument);
  EXPECT_THROW(exact::State(exact::WKSIZE, storage, bytes.first(bytes.size() - 1)),
               std::invalid_argument);
  EXPECT_THROW(exact::State(exact::WKSIZE, storage, bytes.subspan(8)), std::invalid_argument);
  EXPECT_NO_THROW(exact::State(exact::WKSIZE, storage, bytes));
}

// Every thread has its own arena and State; under ThreadSanitizer this also shows that the
// computation shares no storage between them.
TEST(Library, ConcurrentCallsAgreeWithVorlak) {
  const std::vector<RowTable> tables = random_tables(13, 200, 5, 6, 9);
  std::vector<Direct> want;
  for (const RowTable& table : tables) want.push_back(call_vorlak(table));
  constexpr int kThreads = 8;
  std::vector<std::vector<Direct>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::int32_t> arena(exact::WKSIZE);
      exact::State state(exact::WKSIZE);
      for (std::size_t k = 0; k < tables.size(); ++k) {
        // Each thread starts at a different table, so that different tables run at once.
        const RowTable& table = tables[(k + static_cast<std::size_t>(t) * 25) % tables.size()];
        const Direct result = call_vorlak_in(table, arena, state);
        got[static_cast<std::size_t>(t)].push_back(result);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t k = 0; k < tables.size(); ++k) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", step " + std::to_string(k));
      expect_same(got[static_cast<std::size_t>(t)][k],
                  want[(k + static_cast<std::size_t>(t) * 25) % tables.size()]);
    }
  }
}

}  // namespace
}  // namespace batch_test
