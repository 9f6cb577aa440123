// The shortest-path bound: the largest cost sum ln(x_ij!) among the extreme completions of a
// sub-table, those built by putting again and again as much as possible into one cell, the cell
// of the largest open row or the largest open column with one entry of the other dimension, so
// that every step closes a row or a column. The tables are walked depth first. Level t holds the
// open rows and columns, each descending, in rowstack and colstack (p and q entries per level of
// the p x q sub-table), and the cost of the cells placed before it; a deeper level writes only its
// own vectors, so a level's vectors are still in place when the search comes back to it. The
// value handed in bounds every cost from above, so once a complete table reaches it within tol
// nothing larger can follow and the routine answers 0.0 at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "numeric/log_factorials.hpp"
#include "network/path_bounds.hpp"

namespace network {

using numeric::lf;

namespace {

// Which dimension the alternatives of a level run over.
constexpr std::int32_t kAlongRows = 1;
constexpr std::int32_t kAlongColumns = 2;

// The extreme 2 x 2 table puts min(r_2, c_2) in the cell of the larger row and column.
void subtract_two_by_two(double& value, OneBased<const std::int32_t> r,
                         OneBased<const std::int32_t> c, std::span<const double> logfact) {
  if (c[2] >= r[2]) {
    value = value - lf(logfact, r[2]) - lf(logfact, c[1]) - lf(logfact, c[2] - r[2]);
  } else {
    value = value - lf(logfact, c[2]) - lf(logfact, r[1]) - lf(logfact, r[2] - c[2]);
  }
}

// The working values of one search.
struct Search {
  const ShortestPathScratch& scratch;
  ShortestPathState& memo;
  std::int32_t levels_entered = 0;
  std::span<const double> logfact;
  std::int32_t p = 0;  // rows of the sub-table: the stride of rowstack
  std::int32_t q = 0;  // columns: the stride of colstack
  std::int32_t curlev = 1;
  std::int32_t choice = 1;
  std::int32_t nr = 0;
  std::int32_t nc = 0;
  std::int32_t limit = 0;
  std::int32_t mode = kAlongRows;
  double pathcost = 0.0;
  double topcost = 0.0;
};

// The open rows and columns of a level.
OneBased<std::int32_t> rows_of(const Search& search, std::int32_t level) {
  return search.scratch.rowstack.from((level - 1) * search.p + 1);
}
OneBased<std::int32_t> cols_of(const Search& search, std::int32_t level) {
  return search.scratch.colstack.from((level - 1) * search.q + 1);
}

// Fixes the alternatives of the level just entered from its largest open row and column.
// Alternative 1, the largest row with the largest column, is the same in both modes. Inline:
// it runs at every level the search enters.
inline void fix_alternatives(Search& search) {
  const std::int32_t r1 = rows_of(search, search.curlev)[1];
  const std::int32_t c1 = cols_of(search, search.curlev)[1];
  if (r1 > c1) {
    search.limit = search.nc > search.nr ? search.nr : search.nc - 1;
    search.mode = search.nc > search.nr ? kAlongRows : kAlongColumns;
  } else if (r1 < c1) {
    search.limit = search.nc < search.nr ? search.nc : search.nr - 1;
    search.mode = search.nc < search.nr ? kAlongColumns : kAlongRows;
  } else {
    search.limit = search.nc < search.nr ? search.nc - 1 : search.nr - 1;
    search.mode = search.nc < search.nr ? kAlongColumns : kAlongRows;
  }
}

// Places min(x, y) in the cell of the alternative taken and writes the next level's vectors, the
// row or column that it closes removed and the other one reduced.
void place_cell(Search& search) {
  const std::int32_t i = search.mode == kAlongRows ? search.choice : 1;
  const std::int32_t j = search.mode == kAlongRows ? 1 : search.choice;
  const OneBased<std::int32_t> rows = rows_of(search, search.curlev);
  const OneBased<std::int32_t> cols = cols_of(search, search.curlev);
  const OneBased<std::int32_t> next_rows = rows_of(search, search.curlev + 1);
  const OneBased<std::int32_t> next_cols = cols_of(search, search.curlev + 1);
  const std::int32_t x = rows[i];
  const std::int32_t y = cols[j];
  search.pathcost = search.pathcost + lf(search.logfact, std::min(x, y));
  if (x == y) {
    search.nr = search.nr - 1;
    search.nc = search.nc - 1;
    remove_entry(rows, i, search.nr, next_rows);
    remove_entry(cols, j, search.nc, next_cols);
  } else if (y < x) {
    search.nc = search.nc - 1;
    remove_entry(cols, j, search.nc, next_cols);
    replace_entry(rows, x - y, i, search.nr, next_rows);
  } else {
    search.nr = search.nr - 1;
    remove_entry(rows, i, search.nr, next_rows);
    replace_entry(cols, y - x, j, search.nc, next_cols);
  }
}

void add_cells(Search& search, OneBased<const std::int32_t> cells, std::int32_t count) {
  for (std::int32_t k = 1; k <= count; ++k) {
    search.pathcost = search.pathcost + lf(search.logfact, cells[k]);
  }
}

// With a single open row or column left the table is forced: adds its cells and returns true.
bool complete_forced(Search& search) {
  if (search.nr == 1) {
    add_cells(search, cols_of(search, search.curlev + 1), search.nc);
    return true;
  }
  if (search.nc == 1) {
    add_cells(search, rows_of(search, search.curlev + 1), search.nr);
    return true;
  }
  return false;
}

void go_down(Search& search) {
  const ShortestPathScratch& scratch = search.scratch;
  scratch.levchoice[search.curlev] = search.choice;
  scratch.levlimit[search.curlev] = search.limit;
  scratch.levmode[search.curlev] = search.mode;
  search.curlev = search.curlev + 1;
  scratch.levnrow[search.curlev] = search.nr;
  scratch.levncol[search.curlev] = search.nc;
  scratch.levval[search.curlev] = search.pathcost;
  search.choice = 1;
}

// The 64-bit FNV-1a hash of a state's entries: a cheap hash that spreads small integers well,
// which is all the memo needs, since a lookup compares the vectors themselves and a collision
// costs only that comparison.
constexpr std::uint64_t kHashOffsetBasis = 14695981039346656037ULL;  // FNV-1a's starting value
constexpr std::uint64_t kHashPrime = 1099511628211ULL;               // FNV-1a's multiplier
// Folds the shape (nr, nc) into the start value, so that the same entries split differently
// between rows and columns hash apart; distinct shapes start apart while nc < 131.
constexpr std::int32_t kShapeRadix = 131;

std::uint64_t state_hash(OneBased<const std::int32_t> rows, std::int32_t nr,
                         OneBased<const std::int32_t> cols, std::int32_t nc) {
  std::uint64_t h = kHashOffsetBasis ^ static_cast<std::uint64_t>(nr * kShapeRadix + nc);
  for (std::int32_t i = 1; i <= nr; ++i) {
    h = (h ^ static_cast<std::uint32_t>(rows[i])) * kHashPrime;
  }
  for (std::int32_t j = 1; j <= nc; ++j) {
    h = (h ^ static_cast<std::uint32_t>(cols[j])) * kHashPrime;
  }
  return h;
}

bool same_state(const ShortestPathState& memo, const ShortestPathState::Slot& slot,
                OneBased<const std::int32_t> rows, std::int32_t nr,
                OneBased<const std::int32_t> cols, std::int32_t nc) {
  if (slot.nr != nr || slot.nc != nc) return false;
  const std::int32_t* stored = memo.pool.data() + slot.offset;
  for (std::int32_t i = 1; i <= nr; ++i) {
    if (*stored++ != rows[i]) return false;
  }
  for (std::int32_t j = 1; j <= nc; ++j) {
    if (*stored++ != cols[j]) return false;
  }
  return true;
}

void remember_state(ShortestPathState& memo, ShortestPathState::Slot& slot, std::uint64_t hash,
                    OneBased<const std::int32_t> rows, std::int32_t nr,
                    OneBased<const std::int32_t> cols, std::int32_t nc, double cost) {
  if (memo.pool_used + nr + nc > ShortestPathState::kPoolWords) return;
  slot = {hash, cost, memo.pool_used, nr, nc, memo.generation};
  std::int32_t* stored = memo.pool.data() + memo.pool_used;
  for (std::int32_t i = 1; i <= nr; ++i) *stored++ = rows[i];
  for (std::int32_t j = 1; j <= nc; ++j) *stored++ = cols[j];
  memo.pool_used += nr + nc;
  ++memo.slots_used;
}

// Whether the level just entered was entered before, in this search, with a path cost at least
// as large: then nothing below it can reach a larger cost. Otherwise the level's cost is recorded.
bool searched_before(Search& search) {
  ShortestPathState& memo = search.memo;
  if (!memo.remember || ++search.levels_entered <= ShortestPathState::kLevelsBeforeMemo) {
    return false;
  }
  const OneBased<const std::int32_t> rows = rows_of(search, search.curlev);
  const OneBased<const std::int32_t> cols = cols_of(search, search.curlev);
  const std::uint64_t hash = state_hash(rows, search.nr, cols, search.nc);
  static_assert((ShortestPathState::kSlots & (ShortestPathState::kSlots - 1)) == 0,
                "the probe wraps by masking");
  constexpr auto kMask = static_cast<std::uint64_t>(ShortestPathState::kSlots - 1);
  for (std::uint64_t at = hash & kMask;; at = (at + 1) & kMask) {
    ShortestPathState::Slot& slot = memo.slots[static_cast<std::size_t>(at)];
    if (slot.generation != memo.generation) {
      // Filled to at most three quarters, so that a probe stays short and always meets a slot
      // that is not in use.
      if (memo.slots_used < ShortestPathState::kSlots / 4 * 3) {
        remember_state(memo, slot, hash, rows, search.nr, cols, search.nc, search.pathcost);
      }
      return false;
    }
    if (slot.hash == hash && same_state(memo, slot, rows, search.nr, cols, search.nc)) {
      if (slot.best >= search.pathcost) return true;
      slot.best = search.pathcost;
      return false;
    }
  }
}

// A new search forgets the states of the last one.
void start_memo(ShortestPathState& memo) {
  if (++memo.generation == 0) {
    for (ShortestPathState::Slot& slot : memo.slots) slot.generation = 0;
    memo.generation = 1;
  }
  memo.slots_used = 0;
  memo.pool_used = 0;
}

// Goes back to the last level with an alternative left that differs from the one before it (an
// entry equal to its predecessor would repeat the search just made) and restores that level;
// false when the search is over.
bool backtrack(Search& search) {
  const ShortestPathScratch& scratch = search.scratch;
  for (;;) {
    search.curlev = search.curlev - 1;
    if (search.curlev == 0) return false;
    const std::int32_t level = search.curlev;
    for (search.choice = scratch.levchoice[level] + 1; search.choice <= scratch.levlimit[level];
         ++search.choice) {
      search.mode = scratch.levmode[level];
      search.limit = scratch.levlimit[level];
      search.nr = scratch.levnrow[level];
      search.nc = scratch.levncol[level];
      search.pathcost = scratch.levval[level];
      const OneBased<std::int32_t> along =
          search.mode == kAlongRows ? rows_of(search, level) : cols_of(search, level);
      if (along[search.choice] < along[search.choice - 1]) return true;
    }
  }
}

}  // namespace

ShortestPathScratch shortest_path_layout(std::span<std::int32_t> iscratch,
                                         std::span<double> dscratch, std::int32_t k,
                                         std::int32_t m) {
  // The bound's own share of the scratch, so that no array can reach past it.
  const OneBased<std::int32_t> words(
      iscratch.first(static_cast<std::size_t>(shortest_path_iscratch_words(k, m))));
  const std::span<double> doubles =
      dscratch.first(static_cast<std::size_t>(shortest_path_dscratch_doubles(k)));
  const auto ints = [&](std::int32_t first, std::int32_t count) {
    return words.part(first, count);
  };
  return ShortestPathScratch{
      .levncol = ints(1, k),
      .levchoice = ints(k + 1, k),
      .levlimit = ints(2 * k + 1, k),
      .levmode = ints(3 * k + 1, k),
      .levnrow = ints(4 * k + 1, k),
      .rowstack = ints(5 * k + 1, m * k),
      .colstack = ints(5 * k + m * k + 1, m * k),
      .levval = OneBased<double>(doubles),
  };
}

void remove_entry(OneBased<const std::int32_t> src, std::int32_t pos, std::int32_t n,
                  OneBased<std::int32_t> dst) {
  for (std::int32_t i = 1; i <= pos - 1; ++i) dst[i] = src[i];
  for (std::int32_t i = pos; i <= n; ++i) dst[i] = src[i + 1];
}

void replace_entry(OneBased<const std::int32_t> src, std::int32_t newv, std::int32_t pos,
                   std::int32_t n, OneBased<std::int32_t> dst) {
  for (std::int32_t i = 1; i <= pos - 1; ++i) dst[i] = src[i];
  std::int32_t i = pos;
  while (i <= n - 1 && src[i + 1] > newv) {
    dst[i] = src[i + 1];
    i = i + 1;
  }
  dst[i] = newv;
  for (std::int32_t k = i + 1; k <= n; ++k) dst[k] = src[k];
}

void shortest_path(std::span<const std::int32_t> rowv, std::span<const std::int32_t> colv,
                   double& value, std::span<const double> logfact,
                   const ShortestPathScratch& scratch, ShortestPathState& state, double tol) {
  const auto p = static_cast<std::int32_t>(rowv.size());
  const auto q = static_cast<std::int32_t>(colv.size());
  if (p == 1) return numeric::subtract_single_line(value, colv, logfact);
  if (q == 1) return numeric::subtract_single_line(value, rowv, logfact);
  if (p * q == 4) return subtract_two_by_two(value, OneBased(rowv), OneBased(colv), logfact);

  Search search{.scratch = scratch, .memo = state, .logfact = logfact, .p = p, .q = q};
  start_memo(state);
  std::reverse_copy(rowv.begin(), rowv.end(), rows_of(search, 1).span().begin());
  std::reverse_copy(colv.begin(), colv.end(), cols_of(search, 1).span().begin());
  search.nr = p;
  search.nc = q;
  scratch.levnrow[1] = p;
  scratch.levncol[1] = q;
  scratch.levval[1] = 0.0;
  fix_alternatives(search);
  for (;;) {
    place_cell(search);
    if (state.meter != nullptr) state.meter->add(1);
    if (!complete_forced(search)) {
      go_down(search);
      if (!searched_before(search)) {
        fix_alternatives(search);
        continue;
      }
      // Back up as if the level's whole subtree had been searched.
    } else if (search.pathcost > search.topcost) {
      search.topcost = search.pathcost;
      if (value - search.topcost <= tol) {
        value = 0.0;
        return;
      }
    }
    if (!backtrack(search)) break;
  }
  // value has already been reduced, so this compares the value on entry less topcost taken twice.
  value = value - search.topcost;
  if (value - search.topcost <= tol) value = 0.0;
}

}  // namespace network
