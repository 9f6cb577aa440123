// The exact-test package. VORLAK computes, for an r x c table of counts, PRT (the probability of
// the observed table) and PRE (Fisher's exact p-value, or its hybrid chi-square approximation
// where the criteria allow) with the network algorithm. It works in one fixed arena of WKSIZE
// 32-bit words and one state beside it, both static: VORLAK is not re-entrant. vorlak_in runs the
// same computation in an arena and a State that the caller owns; calls on different arenas and
// states may run at the same time in different threads. VORLAK is vorlak_in on its static arena
// and state, so the two entries cannot disagree. Neither entry allocates or ends the process
// (making a State may allocate; on several threads oneTBB takes its tasks from a pool of its own);
// every failure of the computation throws exact::VorlakError with the report's code and text, a
// stop condition that ends a computation throws exact::Stopped, and a failed or stopped call
// leaves nothing that a later call depends on.
//
// This header is the whole interface: it reaches only the standard library and the ground's
// reports and stop condition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ground/errors.hpp"
#include "ground/stop.hpp"

namespace network {
struct NetworkState;
}

namespace exact {

// The reports and the stop condition of the package, under the entry's name.
using ground::Code;
using ground::Report;
using ground::report_text;
using ground::ReportText;
using ground::StopCondition;
using ground::Stopped;
using ground::StopReason;
using ground::VorlakError;

// Words of the fixed arena.
inline constexpr std::int32_t WKSIZE = 200000;
// Largest arena vorlak_in accepts, 2^28 words (1 GiB): every word index, and the 6 * LDSTP words
// of the node store's block, then stay well inside 32 bits.
inline constexpr std::int64_t kMaxArenaWords = std::int64_t{1} << 28;

// The hybrid criteria. EXPLIM <= 0 turns the hybrid off.
struct Criteria {
  double EXPLIM = 0.0;
  double PCTLIM = 0.0;
  double MINLIM = 0.0;
};
// The criteria that the console passes.
inline constexpr Criteria kConsoleCriteria{5.0, 80.0, 1.0};

// TABLE holds cell (i, j), both from 1, at element (j - 1) * LDTABL + i. EXPLIM, PCTLIM and
// MINLIM are the hybrid criteria. PRT and PRE are written only on success. Throws
// std::invalid_argument, before any cell is read, when NROW and NCOL are both at least 1,
// LDTABL >= NROW and TABLE is shorter than LDTABL * (NCOL - 1) + NROW.
void VORLAK(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
            std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
            double& PRE);

// Path counts (doubles) that an arena of arena_words words can need, for a State over the
// caller's storage: two halves of the node store's entries.
std::int64_t pathcount_capacity(std::int64_t arena_words);

// Bytes of the network's working state (the shortest-path memo, the longest-path keys), for a
// State over the caller's storage; aligned as alignof(std::max_align_t).
inline constexpr std::size_t kNetworkStateBytes = std::size_t{448} * 1024;

class ParallelContext;

// What one computation keeps beside its arena: the node store's path counts (whose number follows
// the arena's LDSTP: pathcount_capacity(words) doubles) and the network's working state. A State
// made for n words serves any arena of at most n words, for one computation at a time. It holds
// both through pointers, so it is small and cheap to move. Make it once and reuse it.
//
// Threads: a State made for t > 1 threads runs each vorlak_in on up to t threads (oneTBB, in a
// task arena of the State's own, so that t bounds this State's calls whatever else runs), with
// PRT, PRE, every report (code, text, stage and reason), the work counted and the verdict of a
// work bound bit for bit those of one thread; a cancel flag or a deadline stops it within a few
// milliseconds, as on one thread. It keeps about 35 MiB beside the arena for that, and 1.5 MiB per
// thread (the buffers of two of a stage's chunks are bounded: a stage that needs more runs in
// several chunks). A stage whose nodes hold fewer than 2048 past values runs on the calling
// thread, as one thread runs it, so a table of a few milliseconds takes about its one-thread
// time. A table whose path bounds need more scratch than a thread keeps (tables of some hundreds
// of lines) runs on one thread. Still one call at a time per State: calls may run at
// the same time only on different States, each with its own threads.
class State {
 public:
  // Allocates the path counts and the network state, and with threads > 1 the parallel
  // storage. Throws std::invalid_argument unless 0 <= arena_words <= kMaxArenaWords and
  // threads >= 1.
  explicit State(std::int64_t arena_words, std::int32_t threads = 1);
  // Over the caller's storage: at least pathcount_capacity(arena_words) doubles, and
  // kNetworkStateBytes bytes aligned as std::max_align_t, both outliving the State; allocates
  // nothing. Throws std::invalid_argument as above, or when the storage is too small or
  // misaligned.
  State(std::int64_t arena_words, std::span<double> pathcount,
        std::span<std::byte> network_storage);

  State(State&& other) noexcept;
  State& operator=(State&& other) noexcept;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  std::int64_t arena_words() const noexcept { return arena_words_; }
  // The threads it was made for; 1 for a State over the caller's storage.
  std::int32_t threads() const noexcept;

 private:
  friend class StateAccess;
  void release() noexcept;

  std::int64_t arena_words_ = 0;
  std::unique_ptr<ParallelContext> parallel_;  // null for one thread
  std::unique_ptr<double[]> owned_counts_;     // null for a State over the caller's storage
  std::span<double> pathcount_;                // owned_counts_ or the caller's storage
  network::NetworkState* network_ = nullptr;
  bool owns_network_ = false;
};

struct TableChecks;

// VORLAK in the caller's arena, with WKSIZE = arena.size(): an arena too small for the table
// fails as VORLAK's does (code 40), and a larger one gives the node store more room (codes 6 and
// 7 recede). The arena's first word must be 8-byte aligned (doubles are laid over it; a
// std::vector<std::int32_t> is). Before any failure of the computation, throws
// std::invalid_argument when the arena is misaligned, longer than kMaxArenaWords or longer than
// state.arena_words(), or when TABLE is too short (as VORLAK). With a stop condition, the work is
// counted and the computation throws Stopped once the condition holds; the arena and the State
// stay reusable. `checks`, when given, are the passed checks of this very table (check_table,
// or a TableCheck fed its cells), which are then not made again; a total that does not match the
// cells is refused with std::invalid_argument before any log factorial is written.
void vorlak_in(std::span<std::int32_t> arena, State& state, std::int32_t NROW, std::int32_t NCOL,
               std::span<const double> TABLE, std::int32_t LDTABL, double EXPLIM, double PCTLIM,
               double MINLIM, double& PRT, double& PRE, const StopCondition* stop = nullptr,
               const TableChecks* checks = nullptr);

// How much work the last computation on a State did (up to its report or stop, if any). work is
// the unit of StopCondition::max_work: a past value settled towards a child, a node expanded or
// a step of a path-bound search.
struct WorkCounters {
  std::int64_t nodes_expanded = 0;
  std::int64_t values_stored = 0;
  std::int64_t bounds_computed = 0;
  std::int64_t work = 0;
};
WorkCounters last_work(const State& state);

// What the checks found for a whole table: a failure, or the total of its rounded cells.
struct TableChecks {
  std::optional<Report> failure;
  std::int64_t total = 0;
};

// VORLAK's checks before any arena is laid out, in VORLAK's order: code 1 when LDTABL < NROW,
// code 2 at the first cell (rows outer, columns inner) below zero or not a number, code 3 when
// the total of the rounded cells is 0. Fed cell by cell, so a table too large to keep can be
// checked as it streams by; it records the first failure instead of throwing.
class TableCheck {
 public:
  TableCheck(std::int32_t NROW, std::int32_t NCOL, std::int32_t LDTABL);
  void add(double cell);
  // The first check that failed so far: code 1 or code 2.
  std::optional<Report> failure() const noexcept { return failure_; }
  // What the checks found once every cell has been added, code 3 included.
  TableChecks checks() const noexcept;
  // Of the rounded cells so far; it stops growing far above any total an arena can hold.
  std::int64_t total() const noexcept { return total_; }

 private:
  std::optional<Report> failure_;
  std::int64_t total_ = 0;
};

// The same checks over a whole table, reading exactly what VORLAK reads; throws only
// std::invalid_argument for a TABLE shorter than the dimensions need.
TableChecks check_table(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
                        std::int32_t LDTABL);

// The same checks, throwing the VorlakError that VORLAK would.
void precheck(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
              std::int32_t LDTABL);

// Smallest arena, in words, that lays out an NROW x NCOL table of total `total` (with one slot of
// the node store): a smaller one ends in code 40.
std::int64_t layout_words(std::int32_t NROW, std::int32_t NCOL, std::int64_t total);

// Most cells that a table can have and still be laid out in an arena of `words` words.
std::int64_t max_cells(std::int64_t words);

}  // namespace exact
