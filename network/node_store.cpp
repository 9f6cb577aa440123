#include "network/node_store.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "ground/errors.hpp"

namespace network {
namespace {

using ground::Report;
using ground::report_error;

// Where the node store's arrays lie in the block of 6 * LDSTP words, in words.
constexpr std::int32_t kGatheredValuesPart = 0;  // 2 * LDSTP words: LDSTP doubles
constexpr std::int32_t kChainPart = 2;           // LDSTP words

template <class T>
OneBased<T> part(std::span<T> array, std::int32_t first, std::int32_t count) {
  return OneBased<T>(
      array.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

// count doubles over 2 * count words of the block; its first word is 8-byte aligned, since the
// block follows a double array of the arena (see the layout), and the project builds with
// -fno-strict-aliasing.
OneBased<double> doubles_over(std::span<std::int32_t> words, std::int32_t count) {
  return OneBased<double>(
      std::span<double>(reinterpret_cast<double*>(words.data()), static_cast<std::size_t>(count)));
}

OneBased<NodeEntry> records_over(std::span<double> pastval, std::int32_t count) {
  return OneBased<NodeEntry>(std::span<NodeEntry>(reinterpret_cast<NodeEntry*>(pastval.data()),
                                                  static_cast<std::size_t>(count)));
}

// The value, which the compiler may no longer trace to the comparison that gave it: it keeps a
// side of the descent an index and stops it from being turned back into a branch on the past
// value, which would be taken either way about as often.
inline std::int32_t opaque(std::int32_t value) {
#if defined(__GNUC__)
  __asm__("" : "+r"(value));
#endif
  return value;
}

// Looks the key up in the next half, opening a slot for it when it is new. Returns the slot of
// an existing node, or 0 when a new node was opened with the value as its first entry.
std::int32_t probe_slot(double value, std::int32_t key, const NodeHalf& next, double count,
                        NodeStoreState& state) {
  const std::int32_t LDKEY = next.keytab.size();
  const std::int32_t LDSTP = next.entry.size();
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
      next.entry[added] = {value, {kNoEntry, kNoEntry}};
      next.pastcnt[added] = count;
      state.lastslot = slot;
      state.path.entry[0] = added;
      state.path.length = 1;
      return 0;
    }
    slot = slot == LDKEY ? 1 : slot + 1;
  }
  report_error(Report::kKeyTableFull);
}

// Where the descent of the value in the node's tree starts: at the root, or with kLastSlot at the
// deepest entry of the last store's path that the value's band [lo, hi] still reaches.
std::int32_t resume_depth(const DescentPath& path, double lo, double hi, StoreSearch search) {
  if (search != StoreSearch::kLastSlot) return 0;
  std::int32_t depth = path.length - 1;
  while (depth > 0) {
    const auto before = static_cast<std::size_t>(depth - 1);
    if (path.upfrom[before] < lo && path.downfrom[before] > hi) break;
    --depth;
  }
  return depth;
}

// Descends the node's tree; adds the count to an entry within tol of the value, or links a new
// entry below the last one visited, and into the chain directly behind it.
void merge_value(double value, double tol, std::int32_t slot, const NodeHalf& next, double count,
                 NodeStoreState& state, StoreSearch search) {
  const double lo = value - tol;
  const double hi = value + tol;
  DescentPath& path = state.path;
  constexpr std::int32_t kDepth = DescentPath::kDepth;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  std::int32_t depth = resume_depth(path, lo, hi, search);
  std::int32_t entry = next.slotroot[slot];
  // The bounds of the entries before the descent's current one, carried in registers.
  double upfrom = -kInfinity;
  double downfrom = kInfinity;
  if (depth > 0) {
    const auto before = static_cast<std::size_t>(depth - 1);
    entry = path.entry[before + 1];
    upfrom = path.upfrom[before];
    downfrom = path.downfrom[before];
  }
  // The descent is the store's inner loop (the tree is never rebalanced, so it can be long). Each
  // step reads one record, and the side it follows is an index, not a branch: which side it is
  // follows the values, while leaving the loop is predictable.
  const OneBased<const NodeEntry> entries = next.entry;
  std::int32_t side = kDownLink;
  for (;;) {
    const NodeEntry& record = entries[entry];
    const double past = record.pastval;
    const std::int32_t below = opaque(past < lo ? 1 : 0);
    const std::int32_t above = opaque(past > hi ? 1 : 0);
    if (depth < kDepth) path.entry[static_cast<std::size_t>(depth)] = entry;
    if ((below | above) == 0) {
      next.pastcnt[entry] = next.pastcnt[entry] + count;
      path.length = depth < kDepth ? depth + 1 : kDepth;
      return;
    }
    side = below == 1 ? kUpLink : kDownLink;
    upfrom = below == 1 ? std::max(upfrom, past) : upfrom;
    downfrom = below == 1 ? downfrom : std::min(downfrom, past);
    if (depth < kDepth) {
      path.upfrom[static_cast<std::size_t>(depth)] = upfrom;
      path.downfrom[static_cast<std::size_t>(depth)] = downfrom;
    }
    const std::int32_t link = record.link[static_cast<std::size_t>(side)];
    if (link <= 0) break;
    entry = link;
    ++depth;
  }
  state.stktop = state.stktop + 1;
  if (state.stktop > next.entry.size()) report_error(Report::kEntriesFullNewValue);
  const std::int32_t added = state.stktop;
  const std::int32_t parent = entry;  // the last entry of the descent
  next.entry[parent].link[static_cast<std::size_t>(side)] = added;
  next.chain[added] = next.chain[parent];
  next.chain[parent] = added;
  next.entry[added] = {value, {kNoEntry, kNoEntry}};
  next.pastcnt[added] = count;
  if (depth + 1 < kDepth) {
    path.entry[static_cast<std::size_t>(depth + 1)] = added;
    path.length = depth + 2;
  } else {
    path.length = kDepth;
  }
}

// The next half's entries and the chunk's created values, in one space of ids.
struct ChunkTree {
  const NodeHalf& next;
  std::span<ChunkValue> values;
  std::int32_t base;  // LDSTP: ids above it are the chunk's

  bool in_chunk(std::int32_t id) const { return id > base; }
  ChunkValue& value(std::int32_t id) const {
    return values[static_cast<std::size_t>(id - base - 1)];
  }
  double pastval(std::int32_t id) const {
    return in_chunk(id) ? value(id).value : next.entry[id].pastval;
  }
  std::int32_t& link(std::int32_t id, std::int32_t side) const {
    return in_chunk(id) ? value(id).link[static_cast<std::size_t>(side)]
                        : next.entry[id].link[static_cast<std::size_t>(side)];
  }
  double& count(std::int32_t id) const { return in_chunk(id) ? value(id).count : next.pastcnt[id]; }
  std::int32_t& chain(std::int32_t id) const {
    return in_chunk(id) ? value(id).chain : next.chain[id];
  }
};

}  // namespace

std::int32_t probe_chunk_slot(std::int32_t key, const NodeHalf& next, std::int32_t first_id,
                              bool& opened) {
  const std::int32_t LDKEY = next.keytab.size();
  std::int32_t slot = key % LDKEY + 1;
  opened = false;
  for (std::int32_t examined = 0; examined < LDKEY; ++examined) {
    if (next.keytab[slot] == key) return slot;
    if (next.keytab[slot] < 0) {
      next.keytab[slot] = key;
      next.slotroot[slot] = first_id;
      opened = true;
      return slot;
    }
    slot = slot == LDKEY ? 1 : slot + 1;
  }
  return 0;
}

// merge_value in the space of ChunkTree.
void merge_chunk_value(const NodeHalf& next, std::span<ChunkValue> values, std::int64_t index,
                       std::int32_t slot, DescentPath& path, bool resume) {
  const ChunkTree tree{next, values, next.entry.size()};
  ChunkValue& stored = values[static_cast<std::size_t>(index)];
  const double value = stored.value;
  const double lo = value - kPastTol;
  const double hi = value + kPastTol;
  constexpr std::int32_t kDepth = DescentPath::kDepth;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  std::int32_t depth =
      resume_depth(path, lo, hi, resume ? StoreSearch::kLastSlot : StoreSearch::kProbe);
  std::int32_t entry = next.slotroot[slot];
  double upfrom = -kInfinity;
  double downfrom = kInfinity;
  if (depth > 0) {
    const auto before = static_cast<std::size_t>(depth - 1);
    entry = path.entry[before + 1];
    upfrom = path.upfrom[before];
    downfrom = path.downfrom[before];
  }
  std::int32_t side = kDownLink;
  for (;;) {
    const double past = tree.pastval(entry);
    const std::int32_t below = opaque(past < lo ? 1 : 0);
    const std::int32_t above = opaque(past > hi ? 1 : 0);
    if (depth < kDepth) path.entry[static_cast<std::size_t>(depth)] = entry;
    if ((below | above) == 0) {
      tree.count(entry) = tree.count(entry) + stored.count;
      stored.entry = kMergedValue;
      path.length = depth < kDepth ? depth + 1 : kDepth;
      return;
    }
    side = below == 1 ? kUpLink : kDownLink;
    upfrom = below == 1 ? std::max(upfrom, past) : upfrom;
    downfrom = below == 1 ? downfrom : std::min(downfrom, past);
    if (depth < kDepth) {
      path.upfrom[static_cast<std::size_t>(depth)] = upfrom;
      path.downfrom[static_cast<std::size_t>(depth)] = downfrom;
    }
    const std::int32_t link = tree.link(entry, side);
    if (link <= 0) break;
    entry = link;
    ++depth;
  }
  const auto added = static_cast<std::int32_t>(tree.base + 1 + index);
  const std::int32_t parent = entry;
  tree.link(parent, side) = added;
  stored.chain = tree.chain(parent);
  tree.chain(parent) = added;
  stored.link = {kNoEntry, kNoEntry};
  stored.parent = parent;
  stored.entry = kCreatedValue;
  if (depth + 1 < kDepth) {
    path.entry[static_cast<std::size_t>(depth + 1)] = added;
    path.length = depth + 2;
  } else {
    path.length = kDepth;
  }
}

std::int32_t chunk_entry_number(std::int32_t id, std::int32_t LDSTP,
                                std::span<const ChunkValue> values) {
  return id <= LDSTP ? id : values[static_cast<std::size_t>(id - LDSTP - 1)].entry;
}

void place_chunk_value(const NodeHalf& next, std::span<const ChunkValue> values,
                       std::int64_t index) {
  const std::int32_t LDSTP = next.entry.size();
  const auto number = [&](std::int32_t id) { return chunk_entry_number(id, LDSTP, values); };
  const ChunkValue& created = values[static_cast<std::size_t>(index)];
  const std::int32_t n = created.entry;
  next.entry[n] = {created.value, {number(created.link[0]), number(created.link[1])}};
  next.pastcnt[n] = created.count;
  next.chain[n] = number(created.chain);
  const std::int32_t parent = created.parent;
  if (parent != kNoEntry && parent <= LDSTP) {
    NodeEntry& record = next.entry[parent];
    record.link = {number(record.link[0]), number(record.link[1])};
    next.chain[parent] = number(next.chain[parent]);
  }
}

NodeStore::NodeStore(CoreArgs& args, NodeStoreState& state)
    : state_(state),
      LDKEY_(args.LDKEY),
      LDSTP_(args.LDSTP),
      keytab_(args.keytab),
      slotroot_(args.slotroot) {
  next_half_.entry = records_over(args.pastval, LDSTP_);
  next_half_.pastcnt = part(state.pathcount, 0, LDSTP_);
  next_half_.chain = part(args.stpblock, kChainPart * LDSTP_, LDSTP_);
  current_half_.pastval = doubles_over(
      args.stpblock.subspan(static_cast<std::size_t>(kGatheredValuesPart * LDSTP_)), LDSTP_);
  current_half_.pastcnt = part(state.pathcount, LDSTP_, LDSTP_);
  select_halves();
}

void NodeStore::select_halves() {
  current_half_.keytab = part(keytab_, current_ * LDKEY_, LDKEY_);
  current_half_.slotroot = part(slotroot_, current_ * LDKEY_, LDKEY_);
  next_half_.keytab = part(keytab_, (1 - current_) * LDKEY_, LDKEY_);
  next_half_.slotroot = part(slotroot_, (1 - current_) * LDKEY_, LDKEY_);
}

void NodeStore::seed_root() {
  current_ = 0;
  select_halves();
  const GatheredHalf& root = current();
  root.slotroot[kRootSlot] = kRootEntry;
  root.pastval[kRootEntry] = 0.0;
  root.pastcnt[kRootEntry] = 1.0;
  current_values_ = 1;
  state_.runpos = 0;
  state_.scanpos = LDKEY_ + 1;
}

void NodeStore::exchange_halves() {
  // A stage that stored nothing (the last one always) leaves every slot free: nothing to gather.
  if (state_.stktop > 0) gather_half(next_half_, current_half_.pastval, current_half_.pastcnt);
  current_ = 1 - current_;
  select_halves();
  current_values_ = state_.stktop;
  state_.stktop = 0;
  state_.runpos = 0;
}

EntryRun NodeStore::take_run(std::int32_t slot) {
  const EntryRun run{state_.runpos + 1, current_half_.slotroot[slot]};
  state_.runpos = run.last;
  return run;
}

void store_node(double value, double tol, std::int32_t key, const NodeHalf& next, double count,
                NodeStoreState& state, StoreSearch search) {
  std::int32_t slot = state.lastslot;
  if (search == StoreSearch::kProbe) {
    slot = probe_slot(value, key, next, count, state);
    if (slot == 0) return;
  }
  merge_value(value, tol, slot, next, count, state, search);
}

void gather_half(const NodeHalf& filled, OneBased<double> pastval, OneBased<double> pastcnt) {
  std::int32_t last = 0;
  for (std::int32_t slot = 1; slot <= filled.keytab.size(); ++slot) {
    if (filled.keytab[slot] < 0) continue;
    for (std::int32_t entry = filled.slotroot[slot]; entry > 0; entry = filled.chain[entry]) {
      ++last;
      pastval[last] = filled.entry[entry].pastval;
      pastcnt[last] = filled.pastcnt[entry];
    }
    filled.slotroot[slot] = last;
  }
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
