// The cores a process may run on, for every default thread count of the project: its affinity
// mask (taskset, a container's cpuset) may allow fewer than the machine has online.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace ground {

// The online cores, at most those the affinity mask allows; at least 1.
inline int usable_cores() {
  const unsigned online = std::thread::hardware_concurrency();
  int cores = online == 0 ? 1 : static_cast<int>(std::min<unsigned>(online, 1U << 20));
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // A machine with more CPUs than the mask holds fails with EINVAL: the online count stands.
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int allowed = CPU_COUNT(&mask);
    if (allowed > 0) cores = std::min(cores, allowed);
  }
  return cores;
}

}  // namespace ground
