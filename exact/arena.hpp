// The workspace arena: WKSIZE 32-bit words numbered from 1, with an integer view (integer w is
// word w) and a double view (double k is words 2k - 1 and 2k, so every double starts at an odd
// word). work_alloc hands out the arrays of one call in a fixed order, from word 1 each time;
// nothing is cleared, and the routines that use an array say how they initialise it.
#pragma once

#include <cstdint>
#include <span>

namespace exact {

// LDSTP / LDKEY: past-value entries per hash slot of the node store.
inline constexpr std::int32_t kStkMul = 120;
// Words that one unit of LDKEY takes over the node store and the bound cache: 18 LDKEY + 10 LDSTP.
inline constexpr std::int32_t kWordsPerKey = 10 * kStkMul + 18;

// Path counts that an arena of arena_words words can need: two halves of LDSTP, LDSTP at most
// STKMUL * (arena_words / words per key).
constexpr std::int64_t pathcount_words(std::int64_t arena_words) {
  return 2 * kStkMul * (arena_words / kWordsPerKey);
}

// Element kinds of an allocation, by their word-size codes.
enum class Kind : std::int32_t { kInteger = 2, kDouble = 4 };

// Returns the 1-based index, in the view of its kind, of a new array of count elements, and
// moves nextfree past it; a double array skips an even first word. Raises code 40 when the array
// would reach past word size. count is 64-bit so that no total or count can wrap.
std::int32_t work_alloc(std::int32_t size, std::int32_t& nextfree, std::int64_t count, Kind kind);

// The two views of an arena of words (its first word 8-byte aligned).
class ArenaViews {
 public:
  explicit ArenaViews(std::span<std::int32_t> words);
  // count integers from word index (1-based).
  std::span<std::int32_t> integers(std::int32_t index, std::int32_t count) const;
  // count doubles from double index (1-based).
  std::span<double> doubles(std::int32_t index, std::int32_t count) const;

 private:
  std::span<std::int32_t> words_;
};

}  // namespace exact
