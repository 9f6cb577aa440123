// The exact-test package. VORLAK computes, for an r x c table of counts, PRT (the probability of
// the observed table) and PRE (Fisher's exact p-value, or its hybrid chi-square approximation
// where the criteria allow) with the network algorithm. It works in one fixed arena of WKSIZE
// 32-bit words and one state beside it, both static: VORLAK is not re-entrant. vorlak_in runs the
// same computation in an arena and a State that the caller owns; calls on different arenas and
// states may run at the same time in different threads. VORLAK is vorlak_in on its static arena
// and state, so the two entries cannot disagree. Neither entry allocates or ends the process
// (making a State may allocate); every failure of the computation throws exact::VorlakError with
// the report's code and text, and a failed call leaves nothing that a later call depends on.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ground/errors.hpp"
#include "exact/workspace.hpp"
#include "network/network.hpp"

namespace exact {

// The reports of the package, under the entry's name.
using ground::Code;
using ground::Report;
using ground::ReportText;
using ground::VorlakError;
using ground::report_text;

// Words of the fixed arena.
inline constexpr std::int32_t WKSIZE = 200000;
// Largest arena vorlak_in accepts, 2^28 words (1 GiB): every word index, and the 6 * LDSTP words
// of the node store's block, then stay well inside 32 bits.
inline constexpr std::int64_t kMaxArenaWords = std::int64_t{1} << 28;

// TABLE holds cell (i, j), both from 1, at element (j - 1) * LDTABL + i. EXPLIM, PCTLIM and
// MINLIM are the hybrid criteria (the console passes 5, 80 and 1; EXPLIM <= 0 turns the hybrid
// off). PRT and PRE are written only on success.
void VORLAK(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
            std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
            double& PRE);

// What one computation keeps beside its arena: the node store's path counts (whose number follows
// the arena's LDSTP: pathcount_capacity(words) doubles) and the network's working state, with the
// longest-path bound's 64-bit keys. A State made for n words serves any arena of at most n words,
// for one computation at a time. Make it once and reuse it.
class State {
 public:
  // Allocates the path counts. Throws std::invalid_argument unless 0 <= arena_words <=
  // kMaxArenaWords.
  explicit State(std::int64_t arena_words);
  // Over the caller's storage of at least pathcount_capacity(arena_words) doubles, which must
  // outlive the State; allocates nothing. Throws std::invalid_argument as above, or when the
  // storage is too small.
  State(std::int64_t arena_words, std::span<double> pathcount);

  State(State&& other) noexcept;
  State& operator=(State&& other) noexcept;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() = default;

  std::int64_t arena_words() const noexcept { return arena_words_; }

 private:
  friend void vorlak_in(std::span<std::int32_t> arena, State& state, std::int32_t NROW,
                        std::int32_t NCOL, std::span<const double> TABLE, std::int32_t LDTABL,
                        double EXPLIM, double PCTLIM, double MINLIM, double& PRT, double& PRE);

  std::int64_t arena_words_ = 0;
  std::unique_ptr<double[]> owned_;  // null for a State over the caller's storage
  std::span<double> pathcount_;      // owned_ or the caller's storage
  network::NetworkState network_;
};

// VORLAK in the caller's arena, with WKSIZE = arena.size(): an arena too small for the table
// fails as VORLAK's does (code 40), and a larger one gives the node store more room (codes 6 and
// 7 recede). The arena's first word must be 8-byte aligned (doubles are laid over it; a
// std::vector<std::int32_t> is). Before any failure of the computation, throws
// std::invalid_argument when the arena is misaligned, longer than kMaxArenaWords or longer than
// state.arena_words().
void vorlak_in(std::span<std::int32_t> arena, State& state, std::int32_t NROW, std::int32_t NCOL,
               std::span<const double> TABLE, std::int32_t LDTABL, double EXPLIM, double PCTLIM,
               double MINLIM, double& PRT, double& PRE);

}  // namespace exact
