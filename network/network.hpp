// The network algorithm: network_core sets up one problem (margins, orientation, node keys,
// log factorials, PRT) and walks the network of partial tables stage by stage to sum PRE. All its
// arrays are spans into the caller's arena (CoreArgs); what must live beside the arena (the path
// counts of the node store, the 64-bit keys of the longest-path search) and every value that the
// routines carry from one call to the next is in NetworkState. One NetworkState belongs to one
// arena; a computation never allocates, and two computations on different arenas and states may
// run in different threads. Failures are raised through ground::report_error and never caught here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ground/stop.hpp"
#include "network/path_bounds.hpp"

namespace network {

// Tolerance within which two log-scale values count as equal: added to the observed value and
// used to merge past values and to settle the bounds.
inline constexpr double kPastTol = 3.45254e-7;
// Written into a key table to free a slot; any negative key marks a free slot.
inline constexpr std::int32_t kEmptyKey = -9999;
// Largest 32-bit signed integer: the node keys must stay at or below it.
inline constexpr std::int32_t kMaxInt = 2147483647;
// Smallest expected value when the hybrid is off: 1.0e30 held in single precision, widened.
inline constexpr double kBigExp = static_cast<double>(1.0e30F);
// chioffset of a bound-cache slot whose sub-table fails the hybrid test.
inline constexpr double kNoChi = -9876.0;

// The node store's scalars and its path counts (see node_store.hpp).
struct NodeStoreState {
  std::int32_t stktop = 0;    // entries in use in the next half
  std::int32_t scanpos = 0;   // slot of the current half examined last; 0: start at slot 1
  std::int32_t lastslot = 0;  // slot found or opened by the last searching store
  // Paths sharing each entry's past value, indexed like pastcnt (both halves, 2 * LDSTP). Held as
  // doubles because 32-bit counts wrap on ordinary tables; the arena's pastcnt words stay unused.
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
  std::span<double> logfact;        // indices 0..ntot
  std::span<std::int32_t> coltot;   // max(NROW, NCOL)
  std::span<std::int32_t> rowtot;   // max(NROW, NCOL)
  std::span<std::int32_t> keymult;  // max(NROW, NCOL)
  std::span<std::int32_t> splitvec; // min(NROW, NCOL)
  std::span<std::int32_t> childvec; // min(NROW, NCOL)
  std::span<std::int32_t> keytab;   // 2 * LDKEY
  std::int32_t LDKEY;
  std::span<std::int32_t> slotroot; // 2 * LDKEY
  std::span<double> pastval;        // 2 * LDSTP
  std::int32_t LDSTP;
  std::span<std::int32_t> stpblock; // 6 * LDSTP: pastcnt (2), chain (2), downlink, uplink
  std::span<double> longbound;      // 2 * LDKEY
  std::span<double> shortbound;     // 2 * LDKEY
  std::span<double> chioffset;      // 2 * LDKEY
  std::span<std::int32_t> cachekey; // 2 * LDKEY
  std::span<std::int32_t> iscratch; // scratch of the two path bounds
  std::span<double> dscratch;
};

// Computes PRT and PRE of the table; returns only on success.
void network_core(const CoreArgs& args, NetworkState& state);

// logfact[k] = ln(k!) for k = 0..ntot, one logarithm per odd index, the even entries from
// ln(2h) = ln 2 + ln h with ln h the difference of two entries already built.
void build_logfact(std::span<double> logfact, std::int32_t ntot);

// logfact[total] - sum of logfact[v_i], subtracted in order: the log of total! / prod v_i!.
// Inline: the traversal calls it twice for every child.
inline double log_multinomial(std::span<const std::int32_t> v, std::int32_t total,
                              std::span<const double> logfact) {
  double result = logfact[static_cast<std::size_t>(total)];
  for (const std::int32_t vi : v) result -= logfact[static_cast<std::size_t>(vi)];
  return result;
}

// The nearest integer of a table entry, halves away from zero; saturates at the 32-bit range so
// that no conversion is undefined (such a total is refused by the arena anyway).
std::int32_t round_entry(double x);

}  // namespace network
