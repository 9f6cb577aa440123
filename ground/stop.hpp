// The stop condition of one computation: a bound on its work, a deadline and a cancel flag, any of
// them optional. The package counts its work on a WorkMeter as it goes and checks the condition
// every kCheckInterval units, so a stop costs nothing between checks and arrives within a few
// milliseconds of being due. A stopped computation throws Stopped, never a VorlakError: the
// caller tells "this table has no answer" from "this try was cut short". Nothing here allocates.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>

namespace ground {

enum class StopReason {
  kWork,       // the work bound was reached
  kDeadline,   // the deadline passed
  kCancelled,  // the cancel flag was set
};

struct StopCondition {
  using Clock = std::chrono::steady_clock;
  std::int64_t max_work = 0;  // units of work; 0: no bound
  Clock::time_point deadline = Clock::time_point::max();
  const std::atomic<bool>* cancel = nullptr;  // read, never written, by the package
};

class Stopped : public std::exception {
 public:
  Stopped(StopReason reason, std::int64_t work) : reason_(reason), work_(work) {}
  StopReason reason() const noexcept { return reason_; }
  // Units of work done when the computation stopped.
  std::int64_t work() const noexcept { return work_; }
  const char* what() const noexcept override {
    switch (reason_) {
      case StopReason::kWork:
        return "work bound reached";
      case StopReason::kDeadline:
        return "deadline passed";
      case StopReason::kCancelled:
        return "cancelled";
    }
    return "stopped";
  }

 private:
  StopReason reason_;
  std::int64_t work_;
};

// Counts one computation's work and checks its stop condition (if any) at most every
// kCheckInterval units, and exactly when the work bound is reached.
class WorkMeter {
 public:
  // Units between two reads of the clock and the cancel flag: about a millisecond of work.
  static constexpr std::int64_t kCheckInterval = std::int64_t{1} << 14;

  explicit WorkMeter(const StopCondition* stop = nullptr) : stop_(stop) { schedule(); }

  void add(std::int64_t units) {
    done_ += units;
    if (done_ >= next_check_) check();
  }
  std::int64_t done() const { return done_; }
  // Whether adding units reaches the work bound. When it does not, parts of them may be added at
  // once: the count and the verdict are the same, and the clock and the cancel flag are read at
  // the end of the sum instead of within it.
  bool reaches_bound(std::int64_t units) const {
    return stop_ != nullptr && stop_->max_work > 0 && done_ + units >= stop_->max_work;
  }

 private:
  void schedule() {
    next_check_ = INT64_MAX;
    if (stop_ == nullptr) return;
    next_check_ = done_ + kCheckInterval;
    if (stop_->max_work > 0 && stop_->max_work < next_check_) next_check_ = stop_->max_work;
  }
  void check() {
    if (stop_->max_work > 0 && done_ >= stop_->max_work) throw Stopped(StopReason::kWork, done_);
    if (stop_->cancel != nullptr && stop_->cancel->load(std::memory_order_relaxed)) {
      throw Stopped(StopReason::kCancelled, done_);
    }
    if (stop_->deadline != StopCondition::Clock::time_point::max() &&
        StopCondition::Clock::now() >= stop_->deadline) {
      throw Stopped(StopReason::kDeadline, done_);
    }
    schedule();
  }

  const StopCondition* stop_;
  std::int64_t done_ = 0;
  std::int64_t next_check_ = INT64_MAX;
};

}  // namespace ground
