#include "network/successors.hpp"

#include <algorithm>

namespace network {
namespace {

// The cheap case: one unit passes from the pivot row to the highest row below it with room.
void short_move(OneBased<const std::int32_t> nodevec, OneBased<std::int32_t> splitvec,
                std::int32_t& pivotrow, std::int32_t& openrow) {
  splitvec[pivotrow] = splitvec[pivotrow] - 1;
  do {
    pivotrow = pivotrow - 1;
  } while (nodevec[pivotrow] == 0);
  std::int32_t receiver = pivotrow;
  while (nodevec[receiver] <= splitvec[receiver]) receiver = receiver - 1;
  splitvec[receiver] = splitvec[receiver] + 1;
  if (receiver == openrow && splitvec[receiver] == nodevec[receiver]) openrow = pivotrow;
}

// Takes one unit from the lowest row above the pivot that holds one and packs it, with
// everything below that row, again from the top down.
void carry(std::int32_t splitrows, OneBased<const std::int32_t> nodevec,
           OneBased<std::int32_t> splitvec, std::int32_t& pivotrow, std::int32_t& openrow,
           bool& done) {
  for (;;) {
    std::int32_t giver = pivotrow + 1;
    while (giver <= splitrows && splitvec[giver] <= 0) ++giver;
    if (giver > splitrows) {
      done = true;
      return;
    }
    std::int32_t units = 1;  // the unit taken from the giver and those below the pivot
    for (std::int32_t i = 1; i <= pivotrow; ++i) {
      units += splitvec[i];
      splitvec[i] = 0;
    }
    pivotrow = giver;
    do {
      pivotrow = pivotrow - 1;
      const std::int32_t placed = std::min(units, nodevec[pivotrow]);
      splitvec[pivotrow] = placed;
      units = units - placed;
    } while (units > 0 && pivotrow != 1);
    if (units <= 0) {
      splitvec[giver] = splitvec[giver] - 1;
      openrow = 1;
      while (openrow <= pivotrow && nodevec[openrow] <= splitvec[openrow]) ++openrow;
      return;
    }
    // Every row below the giver was full and is full again: nothing changed.
    if (giver == splitrows) {
      done = true;
      return;
    }
    pivotrow = giver;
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
    const std::int32_t placed = std::min(rest, nodevec[row]);
    splitvec[row] = placed;
    if (splitvec[split.splitrows] == 0) split.splitrows = split.splitrows - 1;
    rest = rest - placed;
  } while (rest > 0 && row != 1);
  split.pivotrow = row;
  return rest == 0;
}

void next_column_split(std::int32_t splitrows, OneBased<const std::int32_t> nodevec,
                       OneBased<std::int32_t> splitvec, std::int32_t& pivotrow,
                       std::int32_t& openrow, bool& done) {
  done = false;
  if (openrow == kOpenRowUnknown) {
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
