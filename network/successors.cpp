#include "network/successors.hpp"

#include <algorithm>

namespace network {
namespace {

// The cheap case: one unit passes from the pivot row to the highest row below it with room.
void short_move(OneBased<const std::int32_t> caps, OneBased<std::int32_t> d, std::int32_t& p,
                std::int32_t& q) {
  d[p] = d[p] - 1;
  do {
    p = p - 1;
  } while (caps[p] == 0);
  std::int32_t r = p;
  while (caps[r] <= d[r]) r = r - 1;
  d[r] = d[r] + 1;
  if (r == q && d[r] == caps[r]) q = p;
}

// Takes one unit from the lowest row above the pivot that holds one and packs it, with
// everything below that row, again from the top down.
void carry(std::int32_t splitrows, OneBased<const std::int32_t> caps, OneBased<std::int32_t> d,
           std::int32_t& p, std::int32_t& q, bool& done) {
  for (;;) {
    std::int32_t t = p + 1;
    while (t <= splitrows && d[t] <= 0) ++t;
    if (t > splitrows) {
      done = true;
      return;
    }
    std::int32_t s = 1;
    for (std::int32_t i = 1; i <= p; ++i) {
      s += d[i];
      d[i] = 0;
    }
    p = t;
    do {
      p = p - 1;
      const std::int32_t v = std::min(s, caps[p]);
      d[p] = v;
      s = s - v;
    } while (s > 0 && p != 1);
    if (s <= 0) {
      d[t] = d[t] - 1;
      q = 1;
      while (q <= p && caps[q] <= d[q]) ++q;
      return;
    }
    // Every row below t was full and is full again: nothing changed.
    if (t == splitrows) {
      done = true;
      return;
    }
    p = t;
  }
}

}  // namespace

bool first_split(OneBased<const std::int32_t> nodevec, std::int32_t m, std::int32_t c,
                 OneBased<std::int32_t> splitvec, SplitState& split) {
  for (std::int32_t i = 1; i <= m; ++i) splitvec[i] = 0;
  split.splitrows = m;
  std::int32_t rest = c;
  std::int32_t row = m + 1;
  do {
    row = row - 1;
    const std::int32_t t = std::min(rest, nodevec[row]);
    splitvec[row] = t;
    if (splitvec[split.splitrows] == 0) split.splitrows = split.splitrows - 1;
    rest = rest - t;
  } while (rest > 0 && row != 1);
  split.pivotrow = row;
  return rest == 0;
}

void next_column_split(std::int32_t splitrows, OneBased<const std::int32_t> nodevec,
                       OneBased<std::int32_t> splitvec, std::int32_t& pivotrow,
                       std::int32_t& openrow, bool& done) {
  done = false;
  if (openrow == 0) {
    openrow = 1;
    while (splitvec[openrow] == nodevec[openrow]) ++openrow;
  }
  if (splitvec[pivotrow] > 0 && openrow < pivotrow) {
    short_move(nodevec, splitvec, pivotrow, openrow);
  } else {
    carry(splitrows, nodevec, splitvec, pivotrow, openrow, done);
  }
}

}  // namespace network
