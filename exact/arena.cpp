#include "exact/arena.hpp"

#include <cstddef>

#include "ground/errors.hpp"

namespace exact {

std::int32_t work_alloc(std::int32_t size, std::int32_t& nextfree, std::int64_t count, Kind kind) {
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
