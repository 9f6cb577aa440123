// The network algorithm: network_core sets up one problem (margins, orientation, node keys,
// log factorials, PRT) and walks the network of partial tables stage by stage to sum PRE. All its
// arrays are spans into the caller's arena (CoreArgs); what must live beside the arena (the path
// counts of the node store, the 64-bit keys of the longest-path search) and every value that the
// routines carry from one call to the next is in NetworkState. One NetworkState belongs to one
// arena; a computation never allocates, and two computations on different arenas and states may
// run in different threads. Failures are raised through ground::report_error and never caught here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ground/stop.hpp"
#include "ground/table_rules.hpp"
#include "network/path_bounds.hpp"

namespace network {

// The tie tolerance on log-scale values (ground/table_rules.hpp says what it does here).
using ground::kPastTol;
// Written into a key table to free a slot; any negative key marks a free slot.
inline constexpr std::int32_t kEmptyKey = -9999;
// Largest 32-bit signed integer: the node keys must stay at or below it.
inline constexpr std::int32_t kMaxInt = 2147483647;
// Smallest expected value when the hybrid is off: 1.0e30 held in single precision, widened.
inline constexpr double kBigExp = static_cast<double>(1.0e30F);
// chioffset of a bound-cache slot whose sub-table fails the hybrid test.
inline constexpr double kNoChi = -9876.0;

// The entries that the node store's last descent passed, from the node's root. A tree only
// grows at its leaves, so the next descent in the same tree passes the same entries as long as
// its value takes the same sides; it does up to entry d + 1 exactly when its band lies above every
// past value it went up from and below every one it went down from among entries 0..d, and those
// two bounds are kept for each d. The next descent of the same node can then start where the two
// paths part, without waiting for the links before it.
struct DescentPath {
  static constexpr std::int32_t kDepth = 128;  // entries remembered; a longer descent goes on
  std::array<std::int32_t, kDepth> entry{};
  std::array<double, kDepth> upfrom{};    // largest past value gone up from in entries 0..d
  std::array<double, kDepth> downfrom{};  // smallest past value gone down from in entries 0..d
  std::int32_t length = 0;  // entries 1..length-1 are each a link of the one before them
};

// The node store's scalars and its path counts (see node_store.hpp).
struct NodeStoreState {
  std::int32_t stktop = 0;    // entries in use in the next half
  std::int32_t scanpos = 0;   // slot of the current half examined last; 0: start at slot 1
  std::int32_t lastslot = 0;  // slot found or opened by the last searching store
  std::int32_t runpos = 0;    // last entry of the current half whose node the reader has taken
  DescentPath path;           // of the last store
  // Paths sharing each entry's past value: the stage being built's (LDSTP), then the gathered
  // stage's (LDSTP). Held as doubles because 32-bit counts wrap on ordinary tables.
  std::span<double> pathcount;
};

// How much work the last computation did (up to its report, if it failed); read by the
// benchmarks.
struct WorkCounters {
  std::int64_t nodes_expanded = 0;
  std::int64_t values_stored = 0;
  std::int64_t bounds_computed = 0;
};

struct NetworkState {
  NodeStoreState store;
  LongestPathState longest;
  ShortestPathState shortest;
  WorkCounters counters;
  // The work of the current computation against its stop condition, if any.
  ground::WorkMeter meter;
};

// The 27 arguments of network_core, by their names; arrays are spans into the arena.
struct CoreArgs {
  std::int32_t NROW;
  std::int32_t NCOL;
  std::span<const double> TABLE;  // cell (i, j) at (j - 1) * LDTABL + i, from 1
  std::int32_t LDTABL;
  double EXPLIM;
  double PCTLIM;
  double MINLIM;
  double& PRT;
  double& PRE;
  std::span<double> logfact;         // indices 0..ntot
  std::span<std::int32_t> coltot;    // max(NROW, NCOL)
  std::span<std::int32_t> rowtot;    // max(NROW, NCOL)
  std::span<std::int32_t> keymult;   // max(NROW, NCOL)
  std::span<std::int32_t> splitvec;  // min(NROW, NCOL)
  std::span<std::int32_t> childvec;  // min(NROW, NCOL)
  std::span<std::int32_t> keytab;    // 2 * LDKEY
  std::int32_t LDKEY;
  std::span<std::int32_t> slotroot;  // 2 * LDKEY
  std::span<double> pastval;         // 2 * LDSTP: the node store's entry records
  std::int32_t LDSTP;
  std::span<std::int32_t> stpblock;  // 6 * LDSTP: gathered past values (2), chain (1), unused (3)
  std::span<double> longbound;       // 2 * LDKEY
  std::span<double> shortbound;      // 2 * LDKEY
  std::span<double> chioffset;       // 2 * LDKEY
  std::span<std::int32_t> cachekey;  // 2 * LDKEY
  std::span<std::int32_t> iscratch;  // scratch of the two path bounds
  std::span<double> dscratch;
};

struct ParallelStage;

// Computes PRT and PRE of the table; returns only on success. args is taken by value, as a span
// is: its views and references are written through. With parallel, each stage runs on its loop's
// threads in its storage (parallel.hpp), to the same results.
void network_core(CoreArgs args, NetworkState& state, ParallelStage* parallel = nullptr);

// The nearest integer of a table entry, halves away from zero; saturates at the 32-bit range so
// that no conversion is undefined (such a total is refused by the arena anyway).
std::int32_t round_entry(double x);

}  // namespace network
