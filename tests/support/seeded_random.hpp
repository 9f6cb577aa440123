// The seeded generator of the tests and the benchmarks: a fixed 64-bit linear congruential
// generator, so that a seed gives the same tables with every standard library (the standard's
// distributions may differ between libraries; this does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}

  // Uniform in 0..n-1 for n >= 1; the bias of the modulus is far below what matters here.
  int below(int n) {
    state_ = state_ * kMultiplier + kIncrement;
    return static_cast<int>((state_ >> kDroppedBits) % static_cast<std::uint64_t>(n));
  }

  // An index drawn with probability weights[i] / sum, sum being the weights' total (at least 1):
  // one draw below sum, then the weights taken off in order until it falls inside one.
  std::size_t pick(std::span<const int> weights, int sum) {
    int rest = below(sum);
    std::size_t i = 0;
    while (rest >= weights[i]) rest -= weights[i++];
    return i;
  }

 private:
  // The multiplier and increment of Knuth's MMIX generator (full period modulo 2^64).
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
  // The low bits of a power-of-two modulus repeat with short periods: only the high 31 are used.
  static constexpr int kDroppedBits = 33;

  std::uint64_t state_;
};

}  // namespace support
