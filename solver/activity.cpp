/*
 * Keeps one status slot per worker behind a single mutex, so a reader never sees a half-written
 * slot; a worker calls start, then enter any number of times, then finish.
 */
#include "solver/activity.hpp"

#include <algorithm>

namespace solver {

Activity::Activity(int workers) : slots_(static_cast<std::size_t>(std::max(workers, 1))) {}

void Activity::start(int worker, const Table& table) {
  const std::lock_guard lock(mutex_);
  WorkerStatus& slot = slots_.at(static_cast<std::size_t>(worker));
  slot = {.phase = Phase::kExact,
          .table = table.number,
          .NROW = table.NROW,
          .NCOL = table.NCOL,
          .words = 0,
          .since = WorkerStatus::Clock::now()};
}

// Leaves since alone, so a table's time keeps running from start across phases and larger arenas.
void Activity::enter(int worker, Phase phase, std::int64_t words) {
  const std::lock_guard lock(mutex_);
  WorkerStatus& slot = slots_.at(static_cast<std::size_t>(worker));
  slot.phase = phase;
  slot.words = words;
}

// Resets only the phase; the other fields keep the last table's values, so slowest must skip idle
// slots.
void Activity::finish(int worker) {
  const std::lock_guard lock(mutex_);
  slots_.at(static_cast<std::size_t>(worker)).phase = Phase::kIdle;
}

int Activity::idle() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(
      slots_.begin(), slots_.end(), [](const WorkerStatus& s) { return s.phase == Phase::kIdle; }));
}

std::optional<WorkerStatus> Activity::slowest() const {
  const std::lock_guard lock(mutex_);
  std::optional<WorkerStatus> oldest;
  for (const WorkerStatus& slot : slots_) {
    if (slot.phase == Phase::kIdle) continue;
    // On equal times the lower-numbered worker stays.
    if (!oldest || slot.since < oldest->since) oldest = slot;
  }
  return oldest;
}

}  // namespace solver
