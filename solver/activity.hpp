// What each worker of a run is doing, for the progress line and for lending idle cores to a
// table's Monte Carlo draws. Workers write their own slot; readers take a snapshot. Nothing here
// changes a result.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "solver/table.hpp"

namespace solver {

enum class Phase { kIdle, kExact, kHybrid, kMonteCarlo };

struct WorkerStatus {
  using Clock = std::chrono::steady_clock;
  Phase phase = Phase::kIdle;
  std::int64_t table = 0;
  std::int32_t NROW = 0;
  std::int32_t NCOL = 0;
  std::int64_t words = 0;     // arena of the exact or hybrid try
  Clock::time_point since{};  // when the table was taken
};

class Activity {
 public:
  explicit Activity(int workers);

  void start(int worker, const Table& table);
  void enter(int worker, Phase phase, std::int64_t words = 0);
  void finish(int worker);

  // Workers with no table at the moment.
  int idle() const;
  // The worker longest on its table, if any works.
  std::optional<WorkerStatus> slowest() const;

 private:
  mutable std::mutex mutex_;
  std::vector<WorkerStatus> slots_;
};

}  // namespace solver
