// The coverage map that the fuzzing build of tessaro shares with tessaro_fuzzer: one byte per
// instrumented edge of the program (edges beyond the map wrap around onto it), in a memory file
// that the driver creates and the program inherits. Slot 0 is never used, so that a zero guard
// keeps meaning "not instrumented".
#pragma once

#include <cstddef>

namespace fuzz {

// Slots of the map: far more than the program's edges, so that few of them share a slot.
inline constexpr std::size_t kCoverageSlots = std::size_t{1} << 16;
// The environment variable that hands the map's file descriptor to the program.
inline constexpr char kCoverageFdVariable[] = "TESSARO_COVERAGE_FD";

}  // namespace fuzz
