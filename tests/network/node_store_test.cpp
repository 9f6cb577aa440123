/*
 * Checks a hash table of nodes whose past values are kept twice over, as a binary tree searched
 * within a tolerance and as a chain that fixes the output order. A store first finds the slot of
 * its key and then either merges its count into a close enough value or takes a new entry.
 * Gathering turns the chains into contiguous runs, and the stage scan then decodes each key and
 * frees its slot. The tests use tables of a few slots and entries, so that collisions, wraparound
 * and exhaustion can be worked out by hand. Slots and entries are numbered from 1, so number n
 * lies at index n - 1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ground/errors.hpp"
#include "network/node_store.hpp"

namespace network {
namespace {

// One half of a store with its own small sizes.
struct SmallStore {
  SmallStore(std::int32_t ldkey, std::int32_t ldstp)
      : keytab(static_cast<std::size_t>(ldkey), kEmptyKey),
        slotroot(static_cast<std::size_t>(ldkey)),
        entry(static_cast<std::size_t>(ldstp)),
        pastcnt(static_cast<std::size_t>(ldstp)),
        chain(static_cast<std::size_t>(ldstp)) {}

  // The spans view this object's own vectors, so a half must not outlive the store or a resize of
  // them.
  NodeHalf half() {
    return {std::span(keytab), std::span(slotroot), std::span(entry), std::span(pastcnt),
            std::span(chain)};
  }
  void store(double value, std::int32_t key, double count = 1.0,
             StoreSearch search = StoreSearch::kProbe, double tol = 1e-7) {
    store_node(value, tol, key, half(), count, state, search);
  }
  // The past values of the node in slot, in chain order.
  std::vector<double> chain_of(std::int32_t slot) const {
    std::vector<double> values;
    // A link that is not positive ends the walk, so a slot whose root is still 0 gives an empty
    // list.
    for (std::int32_t e = slotroot[static_cast<std::size_t>(slot - 1)]; e > 0;
         e = chain[static_cast<std::size_t>(e - 1)]) {
      values.push_back(entry[static_cast<std::size_t>(e - 1)].pastval);
    }
    return values;
  }
  // Link side of entry e (from 1).
  std::int32_t link(std::int32_t e, std::int32_t side) const {
    return entry[static_cast<std::size_t>(e - 1)].link[static_cast<std::size_t>(side)];
  }

  // The first two arrays are indexed by slot, the next three by entry.
  std::vector<std::int32_t> keytab, slotroot;
  std::vector<NodeEntry> entry;
  std::vector<double> pastcnt;
  std::vector<std::int32_t> chain;
  // Carried from one store to the next; stktop is the number of entries in use.
  NodeStoreState state;
};

// Gives 0 when nothing is thrown; an exception of another type passes through and fails the test.
std::int32_t code_of(auto&& action) {
  try {
    action();
  } catch (const ground::VorlakError& error) {
    return error.code();
  }
  return 0;
}

TEST(StoreNode, ProbeStartsAtKeyModLdkeyAndWrapsAround) {
  SmallStore s(5, 10);
  s.store(0.0, 10);  // 10 mod 5 = 0: slot 1
  s.store(0.0, 4);   // slot 5
  s.store(0.0, 9);   // slot 5 taken: wraps to 1, taken, then 2
  EXPECT_EQ(s.keytab, (std::vector<std::int32_t>{10, 9, kEmptyKey, kEmptyKey, 4}));
  // Entries are handed out in order of arrival, so key 9, stored third, has entry 3 as its root.
  EXPECT_EQ(s.slotroot[1], 3);
}

TEST(StoreNode, FullHalfTakesValuesForItsKeysButNoNewKey) {
  SmallStore s(2, 10);
  s.store(0.0, 1);
  s.store(0.0, 2);
  s.store(5.0, 1);
  EXPECT_EQ(s.state.stktop, 3);
  // 3 mod 2 = 1 starts the probe at slot 2, which holds key 1; it wraps to slot 1, which holds key
  // 2, and no slot is left.
  EXPECT_EQ(code_of([&] { s.store(0.0, 3); }), 6);
  try {
    s.store(0.0, 3);
    FAIL() << "no report";
  } catch (const ground::VorlakError& error) {
    EXPECT_EQ(error.message().substr(0, 36), "LDKEY is too small for this problem.");
  }
}

TEST(StoreNode, TreeLinksAndChainOrder) {
  SmallStore s(3, 10);
  for (const double v : {0.0, 1.0, 2.0, 0.5}) s.store(v, 7);
  const std::int32_t slot = 7 % 3 + 1;
  // Entries 1..4 hold 0.0, 1.0, 2.0, 0.5.
  EXPECT_EQ(s.link(1, kUpLink), 2);    // 1.0 above 0.0
  EXPECT_EQ(s.link(2, kUpLink), 3);    // 2.0 above 1.0
  EXPECT_EQ(s.link(2, kDownLink), 4);  // 0.5 below 1.0
  EXPECT_EQ(s.link(1, kDownLink), kNoEntry);
  for (const std::int32_t leaf : {3, 4}) {
    EXPECT_EQ(s.link(leaf, kDownLink), kNoEntry);
    EXPECT_EQ(s.link(leaf, kUpLink), kNoEntry);
  }
  // A new entry goes into the chain directly after its tree parent: 0.5 hangs below 1.0 and so
  // comes before 2.0, which was there first.
  EXPECT_EQ(s.chain_of(slot), (std::vector<double>{0.0, 1.0, 0.5, 2.0}));
  // Lies within 1e-7 of entry 4, so its count is added there, 1 + 3 = 4, and no fifth entry is
  // taken.
  s.store(0.5 + 0.5e-7, 7, 3.0);
  EXPECT_EQ(s.state.stktop, 4);
  EXPECT_EQ(s.pastcnt[3], 4.0);
}

TEST(StoreNode, BothBandLimitsMerge) {
  const double tol = 0.25;  // exact in binary, so value +- tol is exact
  // With the stored value 1.0, 0.75 and 1.25 lie exactly on the limits and merge, while 0.5 and
  // 1.5 take a second entry.
  for (const double other : {1.0 - tol, 1.0 + tol, 1.0 - 2 * tol, 1.0 + 2 * tol}) {
    SCOPED_TRACE(other);
    SmallStore s(3, 10);
    s.store(1.0, 2, 1.0, StoreSearch::kProbe, tol);
    s.store(other, 2, 1.0, StoreSearch::kProbe, tol);
    const bool inside = other == 1.0 - tol || other == 1.0 + tol;
    EXPECT_EQ(s.state.stktop, inside ? 1 : 2);
  }
}

TEST(StoreNode, NoSearchAddsToTheLastSlotWithoutReadingTheKey) {
  SmallStore s(4, 10);
  s.store(0.0, 6);
  s.store(1.0, 999, 2.0, StoreSearch::kLastSlot);  // the key argument is not read
  EXPECT_EQ(s.chain_of(6 % 4 + 1), (std::vector<double>{0.0, 1.0}));
  // Key 999 would have probed slot 999 mod 4 + 1 = 4, which is still free.
  EXPECT_EQ(s.keytab, (std::vector<std::int32_t>{kEmptyKey, kEmptyKey, 6, kEmptyKey}));
}

// Counts are doubles, which hold whole numbers exactly up to 2^53; the sum 6.0e9 would not fit
// even an unsigned 32-bit integer.
TEST(StoreNode, CountsBeyondThirtyTwoBitsStayExact) {
  SmallStore s(2, 4);
  const double big = 3.0e9;
  s.store(0.0, 1, big);
  s.store(0.0, 1, big, StoreSearch::kLastSlot);
  EXPECT_EQ(s.pastcnt[0], 6.0e9);
}

TEST(StoreNode, EntriesRunOutWithTheirTwoTexts) {
  {
    SmallStore s(4, 1);
    s.store(0.0, 1);
    try {
      // A new value for a known key needs a second entry where only one exists. The spelling
      // matched below tells this path from the one that opens a new node.
      s.store(1.0, 1);
      FAIL();
    } catch (const ground::VorlakError& error) {
      EXPECT_EQ(error.code(), 7);
      EXPECT_NE(error.message().find("LDSTP rerquired"), std::string_view::npos);
    }
  }
  {
    SmallStore s(4, 1);
    s.store(0.0, 1);
    try {
      // Slot 3 is free for key 2, so it is the entry that runs out, not the slot.
      s.store(0.0, 2);
      FAIL();
    } catch (const ground::VorlakError& error) {
      EXPECT_EQ(error.code(), 7);
      EXPECT_NE(error.message().find("LDSTP required"), std::string_view::npos);
    }
  }
}

// Merges that descend both ways before they match, and new entries on either side of a leaf.
TEST(StoreNode, DescentMatchesOnEitherSideAndInsertsUnderTheLastEntry) {
  SmallStore s(3, 10);
  for (const double v : {4.0, 2.0, 6.0, 1.0, 3.0, 5.0, 7.0}) s.store(v, 5);
  EXPECT_EQ(s.state.stktop, 7);
  // Below 4.0 then above 2.0: 3.0; above 4.0 then below 6.0: 5.0.
  s.store(3.0 + 0.5e-7, 5, 2.0);
  s.store(5.0 - 0.5e-7, 5, 4.0);
  EXPECT_EQ(s.state.stktop, 7);
  // 3.0 was stored fifth and 5.0 sixth, so their counts are at indices 4 and 5: 1 + 2 and 1 + 4.
  EXPECT_EQ(s.pastcnt[4], 3.0);
  EXPECT_EQ(s.pastcnt[5], 5.0);
  s.store(2.5, 5);  // below 4.0, above 2.0, below 3.0
  s.store(6.5, 5);  // above 4.0, above 6.0, below 7.0
  EXPECT_EQ(s.link(5, kDownLink), 8);
  EXPECT_EQ(s.link(7, kDownLink), 9);
  EXPECT_EQ(s.chain_of(5 % 3 + 1),
            (std::vector<double>{4.0, 6.0, 7.0, 6.5, 5.0, 2.0, 3.0, 2.5, 1.0}));
}

TEST(GatherHalf, NodesInSlotOrderEntriesInChainOrder) {
  SmallStore s(4, 10);
  for (const double v : {0.0, 1.0, 2.0, 0.5}) s.store(v, 7);  // slot 4
  s.store(9.0, 5, 3.0);                                       // slot 2
  s.store(8.0, 5, 2.0, StoreSearch::kLastSlot);
  s.store(0.5, 7, 6.0);  // merges into 7's entry 0.5
  // The -1 fill shows that nothing is written past the six gathered entries.
  std::vector<double> pastval(10, -1.0);
  std::vector<double> pastcnt(10, -1.0);
  gather_half(s.half(), std::span(pastval), std::span(pastcnt));
  EXPECT_EQ(pastval, (std::vector<double>{9.0, 8.0, 0.0, 1.0, 0.5, 2.0, -1, -1, -1, -1}));
  EXPECT_EQ(pastcnt, (std::vector<double>{3.0, 2.0, 1.0, 1.0, 7.0, 1.0, -1, -1, -1, -1}));
  // Each node's slotroot is now the last entry of its run; free slots keep theirs.
  EXPECT_EQ(s.slotroot[1], 2);
  // A run begins one past the previous node's last entry, so the node in slot 4 owns entries 3 to
  // 6.
  EXPECT_EQ(s.slotroot[3], 6);
  EXPECT_EQ(s.keytab, (std::vector<std::int32_t>{kEmptyKey, 5, kEmptyKey, 7}));
}

TEST(NextStageNode, TakesNodesInSlotOrderDecodesAndFreesThem) {
  std::vector<std::int32_t> keytab = {kEmptyKey, 95, kEmptyKey, 7};
  const std::vector<std::int32_t> keymult = {1, 4, 20};
  std::vector<std::int32_t> nodevec(3);
  std::int32_t scanpos = 0;
  std::int32_t curslot = 0;
  std::vector<std::vector<std::int32_t>> taken;
  std::vector<std::int32_t> slots;
  for (;;) {
    // Set before each call, so that only the call itself can end the loop.
    StageStatus status = StageStatus::kNodeTaken;
    next_stage_node(3, std::span(nodevec), status, std::span(keymult), std::span(keytab), 4,
                    scanpos, curslot);
    if (status == StageStatus::kStageExhausted) break;
    taken.push_back(nodevec);
    slots.push_back(curslot);
  }
  // Digits are taken from the largest multiplier down: 95 = 4 * 20 + 3 * 4 + 3 gives {3, 3, 4},
  // and 7 = 0 * 20 + 1 * 4 + 3 gives {3, 1, 0}.
  EXPECT_EQ(taken, (std::vector<std::vector<std::int32_t>>{{3, 3, 4}, {3, 1, 0}}));
  EXPECT_EQ(slots, (std::vector<std::int32_t>{2, 4}));
  // The scan position is carried between calls and is back at 0 once the stage is exhausted, ready
  // for the next scan.
  EXPECT_EQ(scanpos, 0);
  EXPECT_EQ(keytab, std::vector<std::int32_t>(4, kEmptyKey));
  StageStatus status = StageStatus::kNodeTaken;
  next_stage_node(3, std::span(nodevec), status, std::span(keymult), std::span(keytab), 4, scanpos,
                  curslot);
  EXPECT_EQ(status, StageStatus::kStageExhausted);
}

}  // namespace
}  // namespace network
