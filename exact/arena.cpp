#include "exact/arena.hpp"

#include <algorithm>
#include <cstddef>

#include "ground/errors.hpp"

namespace exact {

std::int32_t work_alloc(std::int32_t size, std::int32_t& nextfree, std::int64_t count,
                        Kind kind) {
  std::int64_t first = nextfree;
  std::int64_t words = count;
  if (kind == Kind::kDouble) {
    if (first % 2 == 0) ++first;  // a double starts at an odd word; the even one stays unused
    words = 2 * count;
  }
  const std::int64_t after = first + words;
  if (count < 0 || after > static_cast<std::int64_t>(size) + 1) {
    ground::report_error(ground::Report::kOutOfWorkspace);
  }
  nextfree = static_cast<std::int32_t>(after);
  const std::int64_t index = kind == Kind::kDouble ? (first + 1) / 2 : first;
  return static_cast<std::int32_t>(index);
}

ArenaViews::ArenaViews(std::span<std::int32_t> words) : words_(words) {}

std::span<std::int32_t> ArenaViews::integers(std::int32_t index, std::int32_t count) const {
  return words_.subspan(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

std::span<double> ArenaViews::doubles(std::int32_t index, std::int32_t count) const {
  const std::size_t first_word = 2 * static_cast<std::size_t>(index - 1);
  const auto words = words_.subspan(first_word, 2 * static_cast<std::size_t>(count));
  // The arena is one block with two typed views; the project builds with -fno-strict-aliasing
  // so that a stretch used as doubles in one call may be integers in the next.
  auto* first = reinterpret_cast<double*>(words.data());
  return {first, static_cast<std::size_t>(count)};
}

}  // namespace exact

namespace exact {
namespace {

ArenaLayout::Array allocate(std::int32_t size, std::int32_t& nextfree, std::int64_t count,
                            Kind kind) {
  const std::int32_t index = work_alloc(size, nextfree, count, kind);
  return {index, static_cast<std::int32_t>(count), nextfree};
}

}  // namespace

ArenaLayout lay_out_arena(std::int32_t size, std::int32_t NROW, std::int32_t NCOL,
                          std::int64_t ntot) {
  constexpr Kind kInt = Kind::kInteger;
  constexpr Kind kDbl = Kind::kDouble;
  const std::int64_t m = NROW > NCOL ? NROW : NCOL;
  const std::int64_t n = NROW < NCOL ? NROW : NCOL;
  std::int32_t nextfree = 1;
  ArenaLayout a{};
  a.logfact = allocate(size, nextfree, ntot + 1, kDbl);
  a.coltot = allocate(size, nextfree, m, kInt);
  a.rowtot = allocate(size, nextfree, m, kInt);
  a.keymult = allocate(size, nextfree, m, kInt);
  a.splitvec = allocate(size, nextfree, n, kInt);
  a.childvec = allocate(size, nextfree, n, kInt);
  // m and n now fit the arena, so these products cannot overflow 64 bits.
  const std::int64_t k = static_cast<std::int64_t>(NROW) + NCOL + 1;
  const std::int64_t shortest_words = 5 * k + 2 * k * m;
  const std::int64_t longest_words = 7 * m + 800;
  a.iscratch = allocate(size, nextfree, std::max(shortest_words, longest_words), kInt);
  a.dscratch = allocate(size, nextfree, std::max(m + 401, k), kDbl);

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
  return a;
}

}  // namespace exact
