// The two path bounds of a child's remaining sub-table, and the even-split case that settles the
// longest-path bound at once where it applies. A sub-table is given by its row totals and column
// totals, each ascending, with the same sum; its "cost" is the sum of ln(x!) over its cells.
//   v3rlak         subtracts the smallest cost over all completions from value (exact).
//   shortest_path  subtracts the largest cost among the extreme completions (or returns 0.0).
// Both work in caller-provided scratch laid over the arena's iscratch and dscratch; the two
// layouts overlap, which is harmless because the routines never run at the same time. Nothing
// here allocates.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ground/stop.hpp"
#include "numeric/one_based.hpp"

namespace network {

// A using-declaration, not an alias template, so that OneBased(span) deduces its element type on
// every compiler.
using numeric::OneBased;

// Slots per half of the longest-path search's private hash table.
inline constexpr std::int32_t kLongestPathSlots = 200;

// The scratch each bound lays its arrays over, m = max(NROW, NCOL) and k = NROW + NCOL + 1; the
// arena reserves the larger of the two bounds' words and of their doubles. The layouts below
// keep every array inside these sizes.
//
// Seven vectors of m words, then per half of the hash table the slots taken (sublist) and the
// words once held by the keys (see LongestPathScratch): 7m + 800.
constexpr std::int64_t longest_path_iscratch_words(std::int64_t m) {
  return 7 * m + 2 * (2 * kLongestPathSlots);
}
// The value of every slot of both halves (subval), then subsum[0..m]: m + 401.
constexpr std::int64_t longest_path_dscratch_doubles(std::int64_t m) {
  return 2 * kLongestPathSlots + (m + 1);
}
// Five arrays of one word per level, then rowstack and colstack of m words per level.
constexpr std::int64_t shortest_path_iscratch_words(std::int64_t k, std::int64_t m) {
  return 5 * k + 2 * k * m;
}
// The path cost of every level (levval).
constexpr std::int64_t shortest_path_dscratch_doubles(std::int64_t k) { return k; }

// The longest-path search's arrays, laid over the first longest_path_iscratch_words(m) words of
// iscratch and longest_path_dscratch_doubles(m) doubles of dscratch. The layout keeps 400 words
// for the hash keys at iscratch 7m+401..7m+800 so that the arena's word accounting is unchanged,
// but the keys themselves are 64-bit and live in LongestPathState: a node of five entries near
// 100 already has a key above 2^31.
struct LongestPathScratch {
  OneBased<std::int32_t> subnode;      // the node being expanded, w_1..w_L
  OneBased<std::int32_t> substage;     // the stage vector
  OneBased<std::int32_t> subchild;     // the child vector, sorted before it is keyed
  OneBased<std::int32_t> subcell;      // value of cell j of the current split
  OneBased<std::int32_t> subrest;      // part of the stage total not yet placed after cell j
  OneBased<std::int32_t> subnoderest;  // the node's sum less w_1 + ... + w_j
  OneBased<std::int32_t> subcount;     // values of cell j's band still to try
  OneBased<std::int32_t> sublist;      // per half, the slots taken, in the order taken (400)
  OneBased<double> subval;             // value of the node in the same slot (400)
  std::span<double> subsum;            // subsum[j], j = 0..m: subsum[j-1] + logfact[x_j]
};

// What the longest-path search keeps beside the arena.
struct LongestPathState {
  std::array<std::int64_t, 2 * kLongestPathSlots> subkey{};  // two halves; -1 marks a free slot
  // A search that returns normally leaves every slot free, so the slots are freed at entry only
  // when the last search ended in a report (or none has run yet).
  bool slots_free = false;
  // Counts the search's splits against the computation's stop condition; none when null.
  ground::WorkMeter* meter = nullptr;
};

// What the shortest-path search keeps beside the arena: the states it has entered with the
// largest path cost each was entered with. Entering a state again with a cost no larger can only
// repeat sums no larger (rounding is monotone), so that subtree is skipped; the largest cost, and
// so the result, stay exactly those of the full search, which is exponential in the number of
// lines on some sub-tables (two rows against thirty columns, say). When the memo is full the search
// goes on without it.
struct ShortestPathState {
  static constexpr std::int32_t kSlots = 4096;         // states remembered per search, at most 3/4
  static constexpr std::int32_t kPoolWords = 1 << 16;  // their row and column vectors
  // Searches that enter fewer levels than this finish before the memo could pay for itself.
  static constexpr std::int32_t kLevelsBeforeMemo = 256;
  struct Slot {
    std::uint64_t hash = 0;
    double best = 0.0;        // largest path cost the state was entered with
    std::int32_t offset = 0;  // its vectors in pool: nr rows, then nc columns
    std::int32_t nr = 0;
    std::int32_t nc = 0;
    std::uint32_t generation = 0;  // the slot is in use by the search of this generation
  };
  std::array<Slot, kSlots> slots{};
  std::array<std::int32_t, kPoolWords> pool{};
  std::uint32_t generation = 0;
  std::int32_t slots_used = 0;
  std::int32_t pool_used = 0;
  bool remember = true;  // false: the plain search, every subtree entered
  // Counts the search's cells against the computation's stop condition; none when null.
  ground::WorkMeter* meter = nullptr;
};

// The shortest-path search's per-level arrays over the first shortest_path_iscratch_words(k, m)
// words of iscratch and shortest_path_dscratch_doubles(k) doubles of dscratch.
struct ShortestPathScratch {
  OneBased<std::int32_t> levncol;    // nc at level t
  OneBased<std::int32_t> levchoice;  // alternative taken at level t
  OneBased<std::int32_t> levlimit;   // number of alternatives of level t
  OneBased<std::int32_t> levmode;    // 1: alternatives run over rows, 2: over columns
  OneBased<std::int32_t> levnrow;    // nr at level t
  OneBased<std::int32_t> rowstack;   // open rows of level t at (t - 1) * p + i
  OneBased<std::int32_t> colstack;   // open columns of level t at (t - 1) * q + j
  OneBased<double> levval;           // path cost when level t was entered
};

LongestPathScratch longest_path_layout(std::span<std::int32_t> iscratch, std::span<double> dscratch,
                                       std::int32_t m);
ShortestPathScratch shortest_path_layout(std::span<std::int32_t> iscratch,
                                         std::span<double> dscratch, std::int32_t k,
                                         std::int32_t m);

// value -= smallest cost over all completions of the sub-table with row totals rowv and column
// totals colv (both ascending, equal sums `total`). Raises code 30 when a stage of its private
// network has more than 200 distinct children, or when a node key would not fit in 64 bits.
void v3rlak(std::span<const std::int32_t> rowv, std::span<const std::int32_t> colv, double& value,
            std::int32_t total, std::span<const double> logfact, const LongestPathScratch& scratch,
            LongestPathState& state, double tol);

// value -= largest cost among the extreme completions, or value = 0.0 when a complete table
// reaches value within tol (or, at the end, value less that cost taken twice is within tol).
void shortest_path(std::span<const std::int32_t> rowv, std::span<const std::int32_t> colv,
                   double& value, std::span<const double> logfact,
                   const ShortestPathScratch& scratch, ShortestPathState& state, double tol);

// When every entry of g can be divided as evenly as possible over the parts h (ascending) so
// that part i receives h_i, adds that table's cost to value and sets found; otherwise leaves
// both unchanged. atleast needs h.size() - 1 entries, share and extra g.size() each.
void even_split(std::span<const std::int32_t> h, std::span<const std::int32_t> g, double& value,
                bool& found, std::span<const double> logfact, OneBased<std::int32_t> atleast,
                OneBased<std::int32_t> share, OneBased<std::int32_t> extra);

// dst = src (n + 1 entries) without the entry at pos.
void remove_entry(OneBased<const std::int32_t> src, std::int32_t pos, std::int32_t n,
                  OneBased<std::int32_t> dst);
// dst = src (n entries, descending) with entry pos replaced by the smaller newv, kept descending;
// newv goes in front of entries equal to it.
void replace_entry(OneBased<const std::int32_t> src, std::int32_t newv, std::int32_t pos,
                   std::int32_t n, OneBased<std::int32_t> dst);

}  // namespace network
