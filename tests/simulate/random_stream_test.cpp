// The random stream: Philox4x64-10 itself (a known-answer vector published with Random123), the
// layout of key and counter that makes results portable, and the uniform doubles and bounded
// integers made from its words.
#include <Random123/philox.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "simulate/simulate.hpp"

namespace {

// Random123's kat_vectors: philox4x64, 10 rounds, counter and key all zero.
constexpr std::uint64_t kZeroAnswer[4] = {0x16554d9eca36314cULL, 0xdb20fe9d672d0fdcULL,
                                          0xd7e772cee186176bULL, 0x7e68b68aec7ba23bULL};

TEST(Stream, FirstWordsAreThePublishedPhiloxAnswer) {
  simulate::Stream halves({0, 0}, 0);
  simulate::Stream whole({0, 0}, 0);
  for (const std::uint64_t word : kZeroAnswer) {
    EXPECT_EQ(halves.bits32(), static_cast<std::uint32_t>(word));
    EXPECT_EQ(halves.bits32(), static_cast<std::uint32_t>(word >> 32));
    EXPECT_EQ(whole.bits64(), word);
  }
}

// Key (seed, table), counter (block, call, 0, 0), each 64-bit word low half first: the n-th
// call's words for a few blocks, against the library called directly.
TEST(Stream, KeyIsSeedAndTableCounterIsBlockAndCall) {
  const r123::Philox4x64 philox;
  for (const std::uint64_t block : {0ULL, 1ULL, 977ULL, 0xffffffffffULL}) {
    simulate::Stream stream({0x0123456789abcdefULL, 42}, block);
    for (std::uint64_t call = 0; call < 9; ++call) {
      const auto out = philox({{block, call, 0, 0}}, {{0x0123456789abcdefULL, 42}});
      for (const std::uint64_t word : out.v) {
        ASSERT_EQ(stream.bits32(), static_cast<std::uint32_t>(word));
        ASSERT_EQ(stream.bits32(), static_cast<std::uint32_t>(word >> 32));
      }
    }
  }
}

TEST(Stream, UniformsAreMultiplesOf2ToMinus53InTheUnitInterval) {
  simulate::Stream stream({5, 6}, 7);
  double sum = 0.0;
  bool low_bit_seen = false;
  constexpr int kDraws = 100000;
  for (int i = 0; i < kDraws; ++i) {
    const double u = stream.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double scaled = std::ldexp(u, 53);
    ASSERT_EQ(scaled, std::floor(scaled));
    low_bit_seen = low_bit_seen || std::fmod(scaled, 2.0) == 1.0;
    sum += u;
  }
  EXPECT_TRUE(low_bit_seen);  // all 53 bits are random, not 32
  // Mean 1/2 with standard error 1/sqrt(12 n): six of them is far out.
  EXPECT_NEAR(sum / kDraws, 0.5, 6.0 / std::sqrt(12.0 * kDraws));
}

// below(m) for m where plain multiplication would be biased the most (3 * 2^30: a quarter of the
// words rejected), for a prime, and for the edges 1 and 2^32 - 1: every value in range, the
// counts of equal slices of the range within chi-square bounds.
TEST(Stream, BoundedIntegersAreUniform) {
  simulate::Stream stream({11, 12}, 13);
  for (const std::uint32_t m : {1U, 3U, 7U, 3U << 30, 2147483647U, 4294967295U}) {
    SCOPED_TRACE(m);
    constexpr int kSlices = 3;
    constexpr int kDraws = 300000;
    std::vector<double> seen(kSlices, 0.0);
    std::vector<double> expected(kSlices, 0.0);
    for (std::uint64_t slice = 0; slice < kSlices; ++slice) {
      // Values v with v * kSlices / m == slice.
      const std::uint64_t from = (slice * m + kSlices - 1) / kSlices;
      const std::uint64_t to = ((slice + 1) * m + kSlices - 1) / kSlices;
      expected[slice] = static_cast<double>(to - from) / m * kDraws;
    }
    for (int i = 0; i < kDraws; ++i) {
      const std::uint32_t v = stream.below(m);
      ASSERT_LT(v, m);
      seen[static_cast<std::uint64_t>(v) * kSlices / m] += 1.0;
    }
    double chi2 = 0.0;
    for (int s = 0; s < kSlices; ++s) {
      if (expected[s] > 0.0)
        chi2 += (seen[s] - expected[s]) * (seen[s] - expected[s]) / expected[s];
    }
    // The chi-square (2 degrees of freedom) exceeds 2 ln(10^4) = 18.4 with probability 1e-4.
    EXPECT_LT(chi2, 18.4);
  }
}

}  // namespace
