// Philox4x64-10 calls of one block share their key and all counter words but the call number, so
// the part of the first two rounds that does not see the call number is made once per block.
// A round maps (c0, c1, c2, c3) under key (k0, k1) to (hi(M1 c2) ^ c1 ^ k0, lo(M1 c2),
// hi(M0 c0) ^ c3 ^ k1, lo(M0 c0)), M0 and M1 the generator's multipliers; the counter is
// (block, call, 0, 0). Round 1 gives (call ^ k0, 0, hi(M0 block) ^ k1, lo(M0 block)), and round 2,
// with the next round key (k0', k1'), (hi(M1 x) ^ k0', lo(M1 x), hi(M0 (call ^ k0)) ^ lo(M0 block)
// ^ k1', lo(M0 (call ^ k0))) with x = hi(M0 block) ^ k1: one product per call where the plain
// rounds take four. The remaining eight rounds are Random123's own. A test holds the words to
// the library's r123::Philox4x64.
#include <Random123/philox.h>

#include "simulate/simulate.hpp"

namespace simulate {

Stream::Stream(Key key, std::uint64_t block) : seed_(key.seed) {
  r123array2x64 round_key = {{key.seed, key.table}};
  for (std::size_t r = 0; r < kRounds; ++r) {
    round_keys_[r][0] = round_key.v[0];
    round_keys_[r][1] = round_key.v[1];
    round_key = _philox4x64bumpkey(round_key);
  }
  std::uint64_t block_hi = 0;
  const std::uint64_t block_lo = mulhilo64(PHILOX_M4x64_0, block, &block_hi);
  std::uint64_t second_hi = 0;
  const std::uint64_t second_lo =
      mulhilo64(PHILOX_M4x64_1, block_hi ^ round_keys_[0][1], &second_hi);
  second_round_[0] = second_hi ^ round_keys_[1][0];
  second_round_[1] = second_lo;
  second_round_[2] = block_lo ^ round_keys_[1][1];
}

void Stream::refill() {
  for (std::size_t call = 0; call < kCalls; ++call) {
    std::uint64_t hi = 0;
    const std::uint64_t lo = mulhilo64(PHILOX_M4x64_0, (calls_ + call) ^ seed_, &hi);
    r123array4x64 counter = {{second_round_[0], second_round_[1], hi ^ second_round_[2], lo}};
    for (std::size_t r = 2; r < kRounds; ++r) {
      counter = _philox4x64round(counter, {{round_keys_[r][0], round_keys_[r][1]}});
    }
    for (std::size_t w = 0; w < 4; ++w) words_[4 * call + w] = counter.v[w];
  }
  calls_ += kCalls;
  next_ = 0;
}

}  // namespace simulate
