// Linked into the fuzzing build of tessaro only, which is compiled with
// -fsanitize-coverage=trace-pc-guard. The compiler gives every edge a guard and calls the two
// functions below; they count each edge's hits in the map that tessaro_fuzzer shares through
// TESSARO_COVERAGE_FD. The counts land in shared memory as they happen, so the driver sees them
// however the program ends: a return, an error report, an abort of the run-time or a sanitizer's
// exit. Without the variable the program runs as usual and counts nothing. This file itself is
// built without instrumentation, or every count would count itself.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz/coverage_map.hpp"

namespace {

std::uint8_t* coverage = nullptr;  // the shared map, or null when no driver handed one over
std::uint32_t next_guard = 0;      // guards handed out so far, over every module

void map_coverage() {
  const char* fd = std::getenv(fuzz::kCoverageFdVariable);
  if (fd == nullptr) return;
  void* map =
      mmap(nullptr, fuzz::kCoverageSlots, PROT_READ | PROT_WRITE, MAP_SHARED, std::atoi(fd), 0);
  if (map != MAP_FAILED) coverage = static_cast<std::uint8_t*>(map);
}

}  // namespace

// Runs once per instrumented module, before main; a module seen before keeps its guards.
extern "C" void __sanitizer_cov_trace_pc_guard_init(std::uint32_t* start, std::uint32_t* stop) {
  if (start == stop || *start != 0) return;
  if (coverage == nullptr) map_coverage();
  for (std::uint32_t* guard = start; guard < stop; ++guard) {
    *guard = 1 + next_guard++ % (fuzz::kCoverageSlots - 1);
  }
}

// Saturates at 255 rather than wrapping to "never hit".
extern "C" void __sanitizer_cov_trace_pc_guard(std::uint32_t* guard) {
  if (coverage == nullptr) return;
  std::uint8_t& hits = coverage[*guard];
  if (hits != UINT8_MAX) ++hits;
}
