#include "network/node_store.hpp"

#include <cstddef>

#include "ground/errors.hpp"

namespace network {
namespace {

using ground::Report;
using ground::report_error;

// Where the arrays start in the block of 6 * LDSTP words, in units of LDSTP: two halves of
// pastcnt (unused: the counts are doubles beside the arena), two of chain, then downlink and
// uplink.
constexpr std::int32_t kChainPart = 2;
constexpr std::int32_t kDownlinkPart = 4;
constexpr std::int32_t kUplinkPart = 5;

template <class T>
OneBased<T> part(std::span<T> array, std::int32_t first, std::int32_t count) {
  return OneBased<T>(array.subspan(static_cast<std::size_t>(first),
                                   static_cast<std::size_t>(count)));
}

// Looks the key up in the next half, opening a slot for it when it is new. Returns the slot of
// an existing node, or 0 when a new node was opened with the value as its first entry.
std::int32_t probe_slot(double value, std::int32_t key, const NodeHalf& next,
                        const NodeTree& tree, double count, NodeStoreState& state) {
  const std::int32_t LDKEY = next.keytab.size();
  const std::int32_t LDSTP = next.pastval.size();
  const std::int32_t start = key % LDKEY + 1;
  std::int32_t slot = start;
  for (std::int32_t examined = 0; examined < LDKEY; ++examined) {
    if (next.keytab[slot] == key) {
      state.lastslot = slot;
      return slot;
    }
    if (next.keytab[slot] < 0) {
      next.keytab[slot] = key;
      state.stktop = state.stktop + 1;
      next.slotroot[slot] = state.stktop;
      if (state.stktop > LDSTP) report_error(Report::kEntriesFullNewKey);
      const std::int32_t added = state.stktop;
      next.chain[added] = kNoEntry;
      tree.downlink[added] = kNoEntry;
      tree.uplink[added] = kNoEntry;
      next.pastval[added] = value;
      next.pastcnt[added] = count;
      state.lastslot = slot;
      return 0;
    }
    slot = slot == LDKEY ? 1 : slot + 1;
  }
  report_error(Report::kKeyTableFull);
}

// Descends the node's tree; adds the count to an entry within tol of the value, or links a new
// entry below the last one visited, and into the chain directly behind it.
void merge_value(double value, double tol, std::int32_t slot, const NodeHalf& next,
                 const NodeTree& tree, double count, NodeStoreState& state) {
  const double lo = value - tol;
  const double hi = value + tol;
  // The descent is the store's inner loop (the tree is never rebalanced, so it can be long);
  // local views keep its three arrays in registers.
  const OneBased<const double> pastval = next.pastval;
  const OneBased<const std::int32_t> uplink = tree.uplink;
  const OneBased<const std::int32_t> downlink = tree.downlink;
  std::int32_t entry = next.slotroot[slot];
  for (;;) {
    const double past = pastval[entry];
    std::int32_t link;
    if (past < lo) {
      link = uplink[entry];
    } else if (past > hi) {
      link = downlink[entry];
    } else {
      next.pastcnt[entry] = next.pastcnt[entry] + count;
      return;
    }
    if (link <= 0) break;
    entry = link;
  }
  state.stktop = state.stktop + 1;
  if (state.stktop > next.pastval.size()) report_error(Report::kEntriesFullNewValue);
  const std::int32_t added = state.stktop;
  const std::int32_t parent = entry;  // the last entry of the descent
  if (next.pastval[parent] < lo) {
    tree.uplink[parent] = added;
  } else {
    tree.downlink[parent] = added;
  }
  next.chain[added] = next.chain[parent];
  next.chain[parent] = added;
  next.pastval[added] = value;
  next.pastcnt[added] = count;
  tree.uplink[added] = kNoEntry;
  tree.downlink[added] = kNoEntry;
}

}  // namespace

NodeStore::NodeStore(CoreArgs& args, NodeStoreState& state)
    : args_(args), state_(state), LDKEY_(args.LDKEY), LDSTP_(args.LDSTP) {
  tree_.downlink = part(args.stpblock, kDownlinkPart * LDSTP_, LDSTP_);
  tree_.uplink = part(args.stpblock, kUplinkPart * LDSTP_, LDSTP_);
  select_halves();
}

void NodeStore::select_halves() {
  current_half_ = half(current_);
  next_half_ = half(1 - current_);
}

NodeHalf NodeStore::half(std::int32_t which) const {
  return {part(args_.keytab, which * LDKEY_, LDKEY_),
          part(args_.slotroot, which * LDKEY_, LDKEY_),
          part(args_.pastval, which * LDSTP_, LDSTP_),
          part(state_.pathcount, which * LDSTP_, LDSTP_),
          part(args_.stpblock, kChainPart * LDSTP_ + which * LDSTP_, LDSTP_)};
}

void NodeStore::seed_root() {
  current_ = 0;
  select_halves();
  const NodeHalf& root = current();
  root.slotroot[kRootSlot] = kRootEntry;
  root.pastval[kRootEntry] = 0.0;
  root.pastcnt[kRootEntry] = 1.0;
  root.chain[kRootEntry] = kNoEntry;
  state_.scanpos = LDKEY_ + 1;
}

void NodeStore::exchange_halves() {
  current_ = 1 - current_;
  select_halves();
  state_.stktop = 0;
}

void store_node(double value, double tol, std::int32_t key, const NodeHalf& next,
                const NodeTree& tree, double count, NodeStoreState& state, StoreSearch search) {
  std::int32_t slot = state.lastslot;
  if (search == StoreSearch::kProbe) {
    slot = probe_slot(value, key, next, tree, count, state);
    if (slot == 0) return;
  }
  merge_value(value, tol, slot, next, tree, count, state);
}

void next_stage_node(std::int32_t keyrows, OneBased<std::int32_t> nodevec, StageStatus& status,
                     OneBased<const std::int32_t> keymult, OneBased<std::int32_t> keytab,
                     std::int32_t LDKEY, std::int32_t& scanpos, std::int32_t& curslot) {
  do {
    scanpos = scanpos + 1;
    if (scanpos > LDKEY) {
      scanpos = 0;
      status = StageStatus::kStageExhausted;
      return;
    }
  } while (keytab[scanpos] < 0);
  std::int32_t key = keytab[scanpos];
  keytab[scanpos] = kEmptyKey;
  for (std::int32_t i = keyrows; i >= 2; --i) {
    nodevec[i] = key / keymult[i];
    key = key - nodevec[i] * keymult[i];
  }
  nodevec[1] = key;
  curslot = scanpos;
}

}  // namespace network
