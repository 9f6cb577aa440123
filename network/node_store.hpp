// The node store holds two neighbouring stages of the network: the current half, whose nodes the
// traversal expands, and the next half, which store_node fills with their children. A node is a
// hash slot (keytab, slotroot) from key mod LDKEY with linear probing; its distinct past values
// are entries 1..stktop of the half (pastval, the path count, chain), each node's entries forming
// both a chain from slotroot and a binary tree (downlink, uplink) ordered by past value, in which
// no two entries lie within the tolerance of each other. Only the half being built needs the tree,
// so one copy of the links serves both halves. next_stage_node takes the nodes of the current half
// back in slot order and frees each slot it takes, so when the stage ends the current half is
// empty and the halves simply exchange roles: nothing is copied or cleared.
//
// The block of 6 * LDSTP words in the arena: pastcnt half 1, pastcnt half 2, chain half 1,
// chain half 2, downlink, uplink. The path counts themselves are doubles beside the arena (a
// 32-bit count wraps on ordinary tables), indexed like pastcnt; the pastcnt words stay unused.
#pragma once

#include <cstdint>

#include "network/network.hpp"

namespace network {

// chain, downlink or uplink of an entry with no successor there.
inline constexpr std::int32_t kNoEntry = -1;
// The root's slot and its one entry in the half it is seeded in.
inline constexpr std::int32_t kRootSlot = 1;
inline constexpr std::int32_t kRootEntry = 1;

// The arrays of one half, from its first element.
struct NodeHalf {
  OneBased<std::int32_t> keytab;    // LDKEY slots; negative = free
  OneBased<std::int32_t> slotroot;  // first entry of the slot's node
  OneBased<double> pastval;         // LDSTP entries
  OneBased<double> pastcnt;         // paths sharing the entry's past value
  OneBased<std::int32_t> chain;     // next entry of the same node; kNoEntry ends it
};

struct NodeTree {
  OneBased<std::int32_t> downlink;  // entry with a smaller past value, or kNoEntry
  OneBased<std::int32_t> uplink;    // entry with a larger past value, or kNoEntry
};

// Both halves and the tree over the arena's arrays; `current` is 0 or 1.
class NodeStore {
 public:
  NodeStore(CoreArgs& args, NodeStoreState& state);
  const NodeHalf& current() const { return current_half_; }
  const NodeHalf& next() const { return next_half_; }
  const NodeTree& tree() const { return tree_; }
  std::int32_t LDKEY() const { return LDKEY_; }
  std::int32_t LDSTP() const { return LDSTP_; }
  // Half 1 current, the root in kRootSlot with one entry of past value 0.0 and one path.
  void seed_root();
  // At the end of a stage: the half just filled becomes the current one.
  void exchange_halves();

 private:
  NodeHalf half(std::int32_t which) const;
  void select_halves();

  CoreArgs& args_;
  NodeStoreState& state_;
  std::int32_t LDKEY_;
  std::int32_t LDSTP_;
  NodeTree tree_;
  std::int32_t current_ = 0;
  NodeHalf current_half_;
  NodeHalf next_half_;
};

// How store_node finds the key's slot.
enum class StoreSearch {
  kProbe,     // hash the key and probe from key mod LDKEY + 1
  kLastSlot,  // reuse the slot of the last probing store (same key, no store in between)
};

// Adds one past value with count paths under key to the next half. Raises codes 6 and 7.
void store_node(double value, double tol, std::int32_t key, const NodeHalf& next,
                const NodeTree& tree, double count, NodeStoreState& state, StoreSearch search);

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
