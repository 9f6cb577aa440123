// The splits of a stage total c over a node's rows: every vector d with 0 <= d[i] <= nodevec[i]
// and sum c, visited once each in decreasing lexicographic order of (d[m], d[m-1], ..., d[1]).
// The first split fills the rows from the last one down, each as far as it goes;
// next_column_split turns a split into the next one. Precondition of both: c is below the sum of
// nodevec, so some row always has room left.
#pragma once

#include <cstdint>

#include "network/network.hpp"

namespace network {

// openrow of an enumeration that has not yet looked for it.
inline constexpr std::int32_t kOpenRowUnknown = 0;

// Where an enumeration stands; owned by the traversal.
struct SplitState {
  std::int32_t splitrows = 0;              // highest row searched for a unit to move
  std::int32_t pivotrow = 0;               // row of the last change
  std::int32_t openrow = kOpenRowUnknown;  // every row below it is full
};

// Builds the greatest split into splitvec and sets splitrows and pivotrow (openrow is the
// caller's, to be set to kOpenRowUnknown). Returns false when c does not fit the node.
bool first_split(OneBased<const std::int32_t> nodevec, std::int32_t m, std::int32_t c,
                 OneBased<std::int32_t> splitvec, SplitState& split);

// The next split in place; done when there is none (splitvec then keeps the last one).
void next_column_split(std::int32_t splitrows, OneBased<const std::int32_t> nodevec,
                       OneBased<std::int32_t> splitvec, std::int32_t& pivotrow,
                       std::int32_t& openrow, bool& done);

}  // namespace network
