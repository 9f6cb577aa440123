// Quicksort of 32-bit integers in place, without recursion.
//
// Each split takes the first entry of the segment as the pivot and partitions with two scans that
// both stop on entries equal to the pivot, so a run of equal values is spread over both parts and
// splits near its middle. One part is pushed on a stack of pending segments and the other is
// sorted at once; going on with the shorter part keeps the depth at most log2(n), so ten pending
// segments hold every vector of up to 3070 entries. Invariant between splits: every pending
// segment and the segment at hand are disjoint, and every entry outside them is in its final place.
#include <array>
#include <utility>

#include "ground/errors.hpp"
#include "numeric/numeric.hpp"
#include "numeric/one_based.hpp"

namespace numeric {
namespace {

// Pending segments the stack holds; a split that finds all of them in use raises code 20.
constexpr std::int32_t kStackDepth = 10;

struct Segment {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// Partitions v[first..last] around the pivot v[first] and returns the pivot's final position:
// entries before it are <= the pivot, entries after it are >= the pivot.
std::int32_t partition(OneBased<std::int32_t> v, std::int32_t first, std::int32_t last) {
  const std::int32_t pivot = v[first];
  std::int32_t lo = first;
  std::int32_t hi = last + 1;
  for (;;) {
    do {
      ++lo;
    } while (lo < hi && v[lo] < pivot);
    // No bound test: the pivot at position first stops the scan at the latest.
    do {
      --hi;
    } while (v[hi] > pivot);
    if (lo >= hi) break;
    std::swap(v[lo], v[hi]);
  }
  std::swap(v[first], v[hi]);
  return hi;
}

}  // namespace

void sort_ints(std::span<std::int32_t> vector) {
  const OneBased<std::int32_t> v(vector);
  std::array<Segment, kStackDepth> pending{};
  std::int32_t level = 1;  // 1: no segment pending; a push writes entry level, then increments
  Segment segment{1, v.size()};
  for (;;) {
    if (segment.last > segment.first) {
      const std::int32_t split = partition(v, segment.first, segment.last);
      if (level > kStackDepth) ground::report_error(ground::Report::kSortStackFull);
      const Segment left{segment.first, split - 1};
      const Segment right{split + 1, segment.last};
      const bool left_shorter = split - segment.first < segment.last - split;
      pending[static_cast<std::size_t>(level - 1)] = left_shorter ? right : left;
      segment = left_shorter ? left : right;
      ++level;
      continue;
    }
    --level;
    if (level == 0) return;
    segment = pending[static_cast<std::size_t>(level - 1)];
  }
}

}  // namespace numeric
