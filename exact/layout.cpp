#include "exact/layout.hpp"

#include <algorithm>
#include <limits>

#include "ground/errors.hpp"
#include "network/path_bounds.hpp"

namespace exact {
namespace {

ArenaLayout::Array allocate(std::int32_t size, std::int32_t& nextfree, std::int64_t count,
                            Kind kind) {
  const std::int32_t index = work_alloc(size, nextfree, count, kind);
  return {index, static_cast<std::int32_t>(count), nextfree};
}

// Arrays 1 to 8: everything whose size follows from the table alone. Raises code 40 when they do
// not fit.
void lay_out_table_arrays(ArenaLayout& a, std::int32_t size, std::int32_t& nextfree,
                          std::int32_t NROW, std::int32_t NCOL, std::int64_t ntot) {
  constexpr Kind kInt = Kind::kInteger;
  constexpr Kind kDbl = Kind::kDouble;
  const std::int64_t m = NROW > NCOL ? NROW : NCOL;
  const std::int64_t n = NROW < NCOL ? NROW : NCOL;
  a.logfact = allocate(size, nextfree, ntot + 1, kDbl);
  a.coltot = allocate(size, nextfree, m, kInt);
  a.rowtot = allocate(size, nextfree, m, kInt);
  a.keymult = allocate(size, nextfree, m, kInt);
  a.splitvec = allocate(size, nextfree, n, kInt);
  a.childvec = allocate(size, nextfree, n, kInt);
  // m and n now fit the arena, so these products cannot overflow 64 bits.
  const std::int64_t k = static_cast<std::int64_t>(NROW) + NCOL + 1;
  a.iscratch = allocate(size, nextfree,
                        std::max(network::shortest_path_iscratch_words(k, m),
                                 network::longest_path_iscratch_words(m)),
                        kInt);
  a.dscratch = allocate(size, nextfree,
                        std::max(network::longest_path_dscratch_doubles(m),
                                 network::shortest_path_dscratch_doubles(k)),
                        kDbl);
}

// Arrays 9 to 16, the node store and the bound cache, sized by the words left.
void lay_out_node_arrays(ArenaLayout& a, std::int32_t size, std::int32_t& nextfree) {
  constexpr Kind kInt = Kind::kInteger;
  constexpr Kind kDbl = Kind::kDouble;
  a.LDKEY = (size - nextfree + 1) / kWordsPerKey;
  a.LDSTP = kStkMul * a.LDKEY;
  // With no slot the node store could not hash a single key.
  if (a.LDKEY == 0) ground::report_error(ground::Report::kOutOfWorkspace);

  const std::int64_t slots = 2 * static_cast<std::int64_t>(a.LDKEY);
  const std::int64_t entries = 2 * static_cast<std::int64_t>(a.LDSTP);
  a.keytab = allocate(size, nextfree, slots, kInt);
  a.slotroot = allocate(size, nextfree, slots, kInt);
  a.pastval = allocate(size, nextfree, entries, kDbl);
  a.stpblock = allocate(size, nextfree, 3 * entries, kInt);
  a.longbound = allocate(size, nextfree, slots, kDbl);
  a.shortbound = allocate(size, nextfree, slots, kDbl);
  a.chioffset = allocate(size, nextfree, slots, kDbl);
  a.cachekey = allocate(size, nextfree, slots, kInt);
}

}  // namespace

ArenaLayout lay_out_arena(std::int32_t size, std::int32_t NROW, std::int32_t NCOL,
                          std::int64_t ntot) {
  std::int32_t nextfree = 1;
  ArenaLayout a{};
  lay_out_table_arrays(a, size, nextfree, NROW, NCOL, ntot);
  lay_out_node_arrays(a, size, nextfree);
  return a;
}

namespace {

// Where an array of `count` elements of `kind` placed at nextfree ends (as work_alloc places it,
// a double at an odd word), without any arena to hold it.
std::int64_t end_of(std::int64_t nextfree, std::int64_t count, Kind kind) {
  if (kind == Kind::kInteger) return nextfree + count;
  return (nextfree % 2 == 0 ? nextfree + 1 : nextfree) + 2 * count;
}

// nextfree after arrays 1 to 8 of an NROW x NCOL table of total `total` (their sizes as
// lay_out_table_arrays gives them).
std::int64_t table_arrays_end(std::int32_t NROW, std::int32_t NCOL, std::int64_t total) {
  const std::int64_t m = NROW > NCOL ? NROW : NCOL;
  const std::int64_t n = NROW < NCOL ? NROW : NCOL;
  const std::int64_t k = static_cast<std::int64_t>(NROW) + NCOL + 1;
  std::int64_t next = end_of(1, total + 1, Kind::kDouble);
  for (const std::int64_t count : {m, m, m, n, n}) next = end_of(next, count, Kind::kInteger);
  next = end_of(next,
                std::max(network::shortest_path_iscratch_words(k, m),
                         network::longest_path_iscratch_words(m)),
                Kind::kInteger);
  return end_of(next,
                std::max(network::longest_path_dscratch_doubles(m),
                         network::shortest_path_dscratch_doubles(k)),
                Kind::kDouble);
}

// nextfree after arrays 9 to 16 with one slot (LDKEY = 1), placed from `next` on.
std::int64_t node_arrays_end(std::int64_t next) {
  constexpr std::int64_t slots = 2;
  constexpr std::int64_t entries = 2 * kStkMul;
  next = end_of(next, slots, Kind::kInteger);                             // keytab
  next = end_of(next, slots, Kind::kInteger);                             // slotroot
  next = end_of(next, entries, Kind::kDouble);                            // pastval
  next = end_of(next, 3 * entries, Kind::kInteger);                       // stpblock
  for (int d = 0; d < 3; ++d) next = end_of(next, slots, Kind::kDouble);  // the three bounds
  return end_of(next, slots, Kind::kInteger);                             // cachekey
}

}  // namespace

// The words of arrays 1 to 8 plus one unit of LDKEY, or the end of the node arrays with one slot
// if their alignment words make that later: the least size for which LDKEY is 1 and every array
// fits. Computed, not tried: nothing here raises a report.
std::int64_t layout_words(std::int32_t NROW, std::int32_t NCOL, std::int64_t total) {
  if (NROW < 1 || NCOL < 1 || total < 0 || total >= 2 * kMaxArenaWords ||
      max_cells(kMaxArenaWords) < static_cast<std::int64_t>(NROW) * NCOL) {
    return kMaxArenaWords + 1;
  }
  const std::int64_t next = table_arrays_end(NROW, NCOL, total);
  const std::int64_t words = std::max(next - 1 + kWordsPerKey, node_arrays_end(next) - 1);
  return std::min(words, kMaxArenaWords + 1);
}

// The shortest-path bound's integer scratch alone, 5k + 2km words with k = NROW + NCOL + 1 and
// m = max(NROW, NCOL), exceeds 4 NROW NCOL words.
std::int64_t max_cells(std::int64_t words) { return words / 4; }

}  // namespace exact
