// What tessaro_meter (work_meter.cpp) and tessaro_fuzzer agree on.
#pragma once

#include <cstdint>

namespace fuzz {

// Exit status of a meter run whose tables need more work than kWorkBound.
inline constexpr int kHeavyStatus = 3;

// Units of the package's work meter that one run of tessaro may take over all its tables. The
// package does some 45 million units a second in Release and 2.5 million in the fuzzing build on
// the development machine, so a run within the bound computes for 0.1 s in Release and under 2 s
// sanitized: a machine twenty times slower still stays well inside the fuzzer's time limit.
inline constexpr std::int64_t kWorkBound = std::int64_t{1} << 22;

}  // namespace fuzz
