// The progress line: while a run goes on, one line on standard error, rewritten in place a few
// times a second: tables done, lines written, and the table longest in work (its number, shape,
// method, arena and seconds so far). Nothing of it reaches standard output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "batch/ordered_pool.hpp"

namespace batch {

// The solver's types under the command's names.
using solver::Activity;
using solver::Phase;
using solver::WorkerStatus;

// The text of one progress line (no line end): "vorlak: 924 done, 870 written; slowest: table
// 871 (4x7, exact, 800000 words, 3.2 s)".
std::string progress_text(std::int64_t done, std::int64_t written,
                          const std::optional<WorkerStatus>& slowest,
                          WorkerStatus::Clock::time_point now);

class ProgressLine {
 public:
  // Rewrites in place this often: fast enough to look alive, slow enough to cost nothing.
  static constexpr std::chrono::milliseconds kInterval{250};

  ProgressLine(const OrderedPool& pool, int fd);
  ~ProgressLine();  // stop()
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Ends the thread and clears the line; idempotent.
  void stop();

 private:
  void run();
  void show(const std::string& text) const;

  const OrderedPool& pool_;
  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace batch
