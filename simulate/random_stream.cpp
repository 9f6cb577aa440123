#include <Random123/philox.h>

#include "simulate/simulate.hpp"

namespace simulate {

Stream::Stream(Key key, std::uint64_t block) : seed_(key.seed), table_(key.table), block_(block) {}

// Four calls at once: they are independent, so their rounds overlap in the pipeline.
void Stream::refill() {
  const r123::Philox4x64 philox;
  const r123::Philox4x64::key_type key = {{seed_, table_}};
  for (std::size_t call = 0; call < kCalls; ++call) {
    const r123::Philox4x64::ctr_type counter = {{block_, calls_ + call, 0, 0}};
    const r123::Philox4x64::ctr_type out = philox(counter, key);
    for (std::size_t w = 0; w < 4; ++w) words_[4 * call + w] = out.v[w];
  }
  calls_ += kCalls;
  next_ = 0;
}

}  // namespace simulate
