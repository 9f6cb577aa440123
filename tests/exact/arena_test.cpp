/*
 * Pins how the word arena is carved into consecutive integer and double arrays. Expected positions
 * are written out for one small table, then the sizes, alignment gaps and failure limits are
 * checked for other shapes and totals. Two helpers serve these tests: one turns a refused layout
 * into its error code, the other converts array positions into word ranges so that overlaps show.
 * The last test drives the allocator directly on a ten-word arena, where each step can be followed
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "exact/layout.hpp"
#include "exact/vorlak.hpp"

namespace exact {
namespace {

// Drops the layout and keeps only the outcome: 0 stands for success, and an exception other than
// VorlakError still fails the calling test.
std::int32_t layout_code(std::int32_t nrow, std::int32_t ncol, std::int64_t ntot) {
  try {
    lay_out_arena(WKSIZE, nrow, ncol, ntot);
  } catch (const VorlakError& error) {
    return error.code();
  }
  return 0;
}

// The sixteen arrays in carving order, as first word and last word.
std::vector<std::pair<std::int64_t, std::int64_t>> word_ranges(const ArenaLayout& a) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  const auto add = [&](const ArenaLayout::Array& array, bool is_double) {
    // An index is 1-based in units of the array's own type, so double d covers words 2d - 1 and
    // 2d. Index 424 with 403 doubles gives words 847 to 1652.
    const std::int64_t first = is_double ? 2 * std::int64_t{array.index} - 1 : array.index;
    const std::int64_t words = is_double ? 2 * std::int64_t{array.count} : array.count;
    ranges.emplace_back(first, first + words - 1);
  };
  add(a.logfact, true);
  for (const auto* array :
       {&a.coltot, &a.rowtot, &a.keymult, &a.splitvec, &a.childvec, &a.iscratch}) {
    add(*array, false);
  }
  add(a.dscratch, true);
  add(a.keytab, false);
  add(a.slotroot, false);
  add(a.pastval, true);
  add(a.stpblock, false);
  add(a.longbound, true);
  add(a.shortbound, true);
  add(a.chioffset, true);
  add(a.cachekey, false);
  return ranges;
}

TEST(ArenaLayout, TwoByTwoWithTotalTen) {
  const ArenaLayout a = lay_out_arena(WKSIZE, 2, 2, 10);
  struct Row {
    ArenaLayout::Array actual;
    std::int32_t count, index, after;
  };
  // The index is in elements but the position after an array is in words, so double rows seem to
  // jump back: pastval has index 1151, yet starts at word 2301, where slotroot ended.
  const Row rows[] = {
      {a.logfact, 11, 1, 23},
      {a.coltot, 2, 23, 25},
      {a.rowtot, 2, 25, 27},
      {a.keymult, 2, 27, 29},
      {a.splitvec, 2, 29, 31},
      {a.childvec, 2, 31, 33},
      {a.iscratch, 814, 33, 847},
      {a.dscratch, 403, 424, 1653},
      {a.keytab, 324, 1653, 1977},
      {a.slotroot, 324, 1977, 2301},
      {a.pastval, 38880, 1151, 80061},
      {a.stpblock, 116640, 80061, 196701},
      {a.longbound, 324, 98351, 197349},
      {a.shortbound, 324, 98675, 197997},
      {a.chioffset, 324, 98999, 198645},
      {a.cachekey, 324, 198645, 198969},
  };
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(r + 1);
    EXPECT_EQ(rows[r].actual.count, rows[r].count);
    EXPECT_EQ(rows[r].actual.index, rows[r].index);
    EXPECT_EQ(rows[r].actual.nextfree_after, rows[r].after);
  }
  // One unit of LDKEY costs 1218 words over the arrays from keytab to cachekey. From word 1653 on,
  // 198348 words remain, and 198348 / 1218 rounds down to 162.
  EXPECT_EQ(a.LDKEY, 162);
  EXPECT_EQ(a.LDSTP, 19440);
}

TEST(ArenaLayout, SizesFollowTheWordsLeft) {
  struct Case {
    std::int32_t nrow, ncol;
    std::int64_t ntot;
    std::int32_t after_dscratch, ldkey;
  };
  const Case cases[] = {
      {3, 4, 1000, 3659, 161},
      {14, 14, 100, 2061, 162},
      {2, 2, 98575, 198783, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ntot);
    const ArenaLayout a = lay_out_arena(WKSIZE, c.nrow, c.ncol, c.ntot);
    EXPECT_EQ(a.dscratch.nextfree_after, c.after_dscratch);
    EXPECT_EQ(a.LDKEY, c.ldkey);
    EXPECT_EQ(a.LDSTP, 120 * c.ldkey);
  }
  // The last case fills the arena up to its last word.
  EXPECT_EQ(lay_out_arena(WKSIZE, 2, 2, 98575).cachekey.nextfree_after, WKSIZE + 1);
}

TEST(ArenaLayout, SkippedWordBeforeTheDoubleScratch) {
  for (const auto& [nrow, ncol] : {std::pair{14, 14}, std::pair{2, 20}}) {
    SCOPED_TRACE(nrow * 100 + ncol);
    const ArenaLayout a = lay_out_arena(WKSIZE, nrow, ncol, 100);
    const std::int64_t first_double_word = 2 * std::int64_t{a.dscratch.index} - 1;
    // For 14 x 14, iscratch leaves word 1230 free, but a double must start at an odd word, so
    // dscratch begins at 1231 (index 616).
    EXPECT_EQ(first_double_word, a.iscratch.nextfree_after + 1);
    const auto ranges = word_ranges(a);
    for (std::size_t r = 1; r < ranges.size(); ++r) {
      // Strictly greater forbids overlap yet permits the one-word alignment gap.
      EXPECT_GT(ranges[r].first, ranges[r - 1].second) << "array " << r + 1;
    }
    EXPECT_LE(ranges.back().second, WKSIZE);
  }
  const ArenaLayout a = lay_out_arena(WKSIZE, 14, 14, 100);
  EXPECT_EQ(a.iscratch.count, 957);
  EXPECT_EQ(a.dscratch.index, 616);
  EXPECT_EQ(a.dscratch.count, 415);
}

TEST(ArenaLayout, WorkspaceLimits) {
  EXPECT_EQ(lay_out_arena(WKSIZE, 2, 2, 1).logfact.count, 2);
  struct Case {
    const char* name;
    std::int32_t nrow, ncol;
    std::int64_t ntot;
    std::int32_t code;
  };
  // Each extra count in the total adds one double, two words, to logfact. At 99184 dscratch ends
  // exactly on the last word with nothing left for a slot; at 99185 it no longer fits. Both end in
  // code 40, by different routes.
  const Case cases[] = {
      {"the largest total that fits", 2, 2, 98575, 0},
      {"fewer than one slot's words left", 2, 2, 98576, 40},
      {"the last total whose double scratch fits", 2, 2, 99184, 40},
      {"the double scratch itself does not fit", 2, 2, 99185, 40},
      {"a total of 100000", 2, 2, 100000, 40},
      {"a total of 2^40", 2, 2, std::int64_t{1} << 40, 40},
      {"100000 rows", 100000, 2, 10, 40},
      {"the most rows an int32 holds", std::numeric_limits<std::int32_t>::max(), 2, 10, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layout_code(c.nrow, c.ncol, c.ntot), c.code);
  }
}

// layout_words computes what trying every size would find: the least size that lays the table
// out, over shapes and totals of both parities of every array's end.
TEST(ArenaLayout, LayoutWordsIsTheLeastSizeThatLaysTheTableOut) {
  const auto lays_out = [](std::int64_t size, std::int32_t nrow, std::int32_t ncol,
                           std::int64_t ntot) {
    try {
      lay_out_arena(static_cast<std::int32_t>(size), nrow, ncol, ntot);
    } catch (const VorlakError& error) {
      // A refusal for another reason must not pass for a lack of space.
      EXPECT_EQ(error.code(), 40);
      return false;
    }
    return true;
  };
  for (std::int32_t nrow = 1; nrow <= 9; ++nrow) {
    for (std::int32_t ncol = 1; ncol <= 9; ++ncol) {
      for (const std::int64_t ntot : {0, 1, 2, 3, 10, 11, 200, 201, 98574, 98575}) {
        const std::int64_t words = layout_words(nrow, ncol, ntot);
        SCOPED_TRACE(testing::Message() << nrow << " x " << ncol << ", total " << ntot);
        EXPECT_TRUE(lays_out(words, nrow, ncol, ntot));
        // Refusal at one word less is what makes the size minimal; success alone would also accept
        // a generous estimate.
        EXPECT_FALSE(lays_out(words - 1, nrow, ncol, ntot));
      }
    }
  }
}

TEST(WorkAlloc, DoublesStartAtOddWordsAndTheLastWordMayBeUsed) {
  std::int32_t nextfree = 2;
  // Word 2 is skipped for alignment; the returned 2 is an index in doubles.
  EXPECT_EQ(work_alloc(10, nextfree, 2, Kind::kDouble), 2);  // words 3..6
  EXPECT_EQ(nextfree, 7);
  EXPECT_EQ(work_alloc(10, nextfree, 4, Kind::kInteger), 7);
  // The value 11 marks a full ten-word arena, so even a single integer must now be refused.
  EXPECT_EQ(nextfree, 11);
  try {
    work_alloc(10, nextfree, 1, Kind::kInteger);
    FAIL();
  } catch (const VorlakError& error) {
    EXPECT_EQ(error.code(), 40);
    EXPECT_EQ(error.message(), "Out of workspace.");
  }
}

}  // namespace
}  // namespace exact
