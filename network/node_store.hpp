// The node store holds two neighbouring stages of the network: the current half, whose nodes the
// traversal expands, and the next half, which store_node fills with their children. A node is a
// hash slot (keytab, slotroot) from key mod LDKEY with linear probing, one table of slots per
// half; the halves of the slot tables exchange roles at the end of every stage.
//
// The entries (the distinct past values of the nodes, with their path counts) are kept in two
// forms. The stage being built holds entries 1..stktop in creation order: each a record of its
// past value and both tree links (a node's entries form a binary tree ordered by past value, in
// which no two entries lie within the tolerance of each other), a path count and a chain from
// slotroot. When the stage ends, its entries are gathered into the half that the stage emptied,
// nodes in slot order and each node's entries in chain order, as plain past values and counts:
// the node's slotroot then holds the last entry of its run, which begins behind the run of the
// node taken before it. The traversal reads every past value of a node once per child, so it
// reads them consecutively there, and the descents of store_node read one record per step.
//
// Where they live: the records over the arena's pastval block (2 * LDSTP doubles, 16 bytes per
// entry), the gathered past values over the first 2 * LDSTP words of the block of 6 * LDSTP words
// (once pastcnt, unused since the counts became doubles: LDSTP doubles, 8-byte aligned since the
// block follows a double array), the chain over the next LDSTP words; the rest of that block is
// unused. The counts of the stage being built and the gathered counts are the two halves of the
// path counts beside the arena. The sizes, and with them where codes 6 and 7 arise, are those of
// a layout with two halves of every array.
#pragma once

#include <array>
#include <cstdint>

#include "network/network.hpp"

namespace network {

// chain or a tree link of an entry with no successor there.
inline constexpr std::int32_t kNoEntry = -1;
// The root's slot and its one entry in the half it is seeded in.
inline constexpr std::int32_t kRootSlot = 1;
inline constexpr std::int32_t kRootEntry = 1;

// Which link of an entry a descent follows: towards smaller or larger past values.
inline constexpr std::int32_t kDownLink = 0;
inline constexpr std::int32_t kUpLink = 1;

// One entry of the stage being built: its past value and both tree links in one record.
struct NodeEntry {
  double pastval;
  std::array<std::int32_t, 2> link;  // [kDownLink], [kUpLink]: an entry, or kNoEntry
};
static_assert(sizeof(NodeEntry) == 2 * sizeof(double), "a record fills two doubles of pastval");

// The stage being built, from the first element of each array.
struct NodeHalf {
  OneBased<std::int32_t> keytab;    // LDKEY slots; negative = free
  OneBased<std::int32_t> slotroot;  // first entry of the slot's node: its tree's root, chain's head
  OneBased<NodeEntry> entry;        // LDSTP entries
  OneBased<double> pastcnt;         // paths sharing the entry's past value
  OneBased<std::int32_t> chain;     // next entry of the same node; kNoEntry ends it
};

// The stage being expanded, gathered.
struct GatheredHalf {
  OneBased<std::int32_t> keytab;    // LDKEY slots; negative = free
  OneBased<std::int32_t> slotroot;  // last entry of the slot's run
  OneBased<double> pastval;         // LDSTP entries, run after run
  OneBased<double> pastcnt;
};

// A node's entries in a gathered half: first..last.
struct EntryRun {
  std::int32_t first = 0;
  std::int32_t last = -1;
};

// Both halves over the arena's arrays; `current` is 0 or 1.
class NodeStore {
 public:
  NodeStore(CoreArgs& args, NodeStoreState& state);
  const GatheredHalf& current() const { return current_half_; }
  const NodeHalf& next() const { return next_half_; }
  std::int32_t LDKEY() const { return LDKEY_; }
  std::int32_t LDSTP() const { return LDSTP_; }
  // The past values of the current half's nodes, all of them.
  std::int32_t current_values() const { return current_values_; }
  // Half 1 current, the root in kRootSlot with one entry of past value 0.0 and one path.
  void seed_root();
  // At the end of a stage: the half just filled is gathered and becomes the current one.
  void exchange_halves();
  // The entries of the node in slot of the current half; the nodes must be asked for in the
  // order they are taken, each once.
  EntryRun take_run(std::int32_t slot);

 private:
  void select_halves();
  void gather_next_half();

  NodeStoreState& state_;
  std::int32_t LDKEY_;
  std::int32_t LDSTP_;
  std::span<std::int32_t> keytab_;    // both halves
  std::span<std::int32_t> slotroot_;  // both halves
  std::int32_t current_ = 0;
  std::int32_t current_values_ = 0;
  GatheredHalf current_half_;
  NodeHalf next_half_;
};

// How store_node finds the key's slot.
enum class StoreSearch {
  kProbe,     // hash the key and probe from key mod LDKEY + 1
  kLastSlot,  // reuse the slot of the last probing store (same key, no store in between)
};

// Adds one past value with count paths under key to the next half. Raises codes 6 and 7.
void store_node(double value, double tol, std::int32_t key, const NodeHalf& next, double count,
                NodeStoreState& state, StoreSearch search);

// A past value that a chunk of a parallel stage stores (parallel.hpp), with its count. A value
// that matches no entry of its node creates one; while the chunk is merged, that entry is known
// by the id LDSTP + 1 + the value's index among the chunk's values, and it is given its number
// among the half's entries afterwards, in serial order.
struct ChunkValue {
  double value;
  double count;  // the store's paths; for a created entry, the entry's count
  std::array<std::int32_t, 2> link;
  std::int32_t chain;
  std::int32_t parent;  // the entry it was linked below; kNoEntry for a node's first entry
  std::int32_t entry;   // kMergedValue, kCreatedValue, or the created entry's number
};
inline constexpr std::int32_t kMergedValue = 0;
inline constexpr std::int32_t kCreatedValue = -1;

// The key's slot in the next half: its slot, or a free one opened for it (then opened is true,
// and the slot's first entry is the chunk's value first_id), or 0 when the half holds LDKEY other
// keys (code 6). Creates no entry: the chunk's entries are numbered later.
std::int32_t probe_chunk_slot(std::int32_t key, const NodeHalf& next, std::int32_t first_id,
                              bool& opened);

// Merges the chunk's value values[index] into the tree of the node in slot, as store_node would
// merge it; resume when the last merge on this path was into the same tree.
void merge_chunk_value(const NodeHalf& next, std::span<ChunkValue> values, std::int64_t index,
                       std::int32_t slot, DescentPath& path, bool resume);

// Once the created values are numbered: writes values[index] (created) into the half as entry
// number values[index].entry, and turns the chunk ids in its links and chain, and in its
// parent's, into numbers.
void place_chunk_value(const NodeHalf& next, std::span<const ChunkValue> values,
                       std::int64_t index);
// The number of an entry that may be a chunk id.
std::int32_t chunk_entry_number(std::int32_t id, std::int32_t LDSTP,
                                std::span<const ChunkValue> values);

// Gathers the entries of every node of a filled half into pastval and pastcnt, nodes in slot
// order and entries in chain order, and sets each node's slotroot to its last entry.
void gather_half(const NodeHalf& filled, OneBased<double> pastval, OneBased<double> pastcnt);

// What next_stage_node reports.
enum class StageStatus : std::int32_t {
  kNodeTaken = 1,       // a node was taken (the caller's value, left as it is)
  kStageExhausted = 3,  // the current half holds no further node
};

// Takes the next node of the current half in slot order, decodes its key into nodevec and sets
// curslot; sets status = kStageExhausted (and leaves curslot) when the half is exhausted.
void next_stage_node(std::int32_t keyrows, OneBased<std::int32_t> nodevec, StageStatus& status,
                     OneBased<const std::int32_t> keymult, OneBased<std::int32_t> keytab,
                     std::int32_t LDKEY, std::int32_t& scanpos, std::int32_t& curslot);

}  // namespace network
