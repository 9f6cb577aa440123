// The package's algorithms are written with 1-based indices (first element 1, halves at offset
// LDKEY or LDSTP). OneBased lets the code keep those formulas letter for letter while the storage
// stays a std::span into the arena: v[i] is element i counted from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace numeric {

template <class T>
class OneBased {
 public:
  constexpr OneBased() = default;
  constexpr OneBased(std::span<T> elements) : elements_(elements) {}  // NOLINT: a view converts
  template <class U>
  requires std::is_convertible_v<U (*)[], T (*)[]>
  constexpr OneBased(OneBased<U> other) : elements_(other.span()) {}  // NOLINT: adds const

  constexpr T& operator[](std::int32_t i) const {
    return elements_[static_cast<std::size_t>(i - 1)];
  }
  // The view that starts at element i, as an array argument "from position i" is passed.
  constexpr OneBased from(std::int32_t i) const {
    return OneBased(elements_.subspan(static_cast<std::size_t>(i - 1)));
  }
  // Elements i .. i + count - 1.
  constexpr std::span<T> slice(std::int32_t i, std::int32_t count) const {
    return elements_.subspan(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(count));
  }
  // The same elements as an array of their own, counted from 1 again.
  constexpr OneBased part(std::int32_t i, std::int32_t count) const {
    return OneBased(slice(i, count));
  }
  constexpr std::span<T> span() const { return elements_; }
  constexpr std::int32_t size() const { return static_cast<std::int32_t>(elements_.size()); }

 private:
  std::span<T> elements_;
};

template <class T>
OneBased(std::span<T>) -> OneBased<T>;

}  // namespace numeric
