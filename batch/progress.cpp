/*
 * Runs a thread that redraws one status line until it is stopped. After each interval without a
 * stop, run reads the pool's counters and slowest table, progress_text words them, and show
 * overwrites the previous line. The pool is held by reference, so it must outlive the thread.
 */
#include "batch/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace batch {
namespace {

// Columns the line takes when the terminal's width is unknown.
constexpr std::size_t kDefaultWidth = 80;

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::kExact:
      return "exact";
    case Phase::kHybrid:
      return "hybrid";
    case Phase::kMonteCarlo:
      return "monte-carlo";
    case Phase::kIdle:
      break;
  }
  return "idle";
}

std::size_t terminal_width(int fd) {
  winsize size{};
  // A reported width of 0 or 1 gives 80 instead: show subtracts one, and 0 - 1 would wrap to a
  // huge std::size_t.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace

std::string progress_text(std::int64_t done, std::int64_t written,
                          const std::optional<WorkerStatus>& slowest,
                          WorkerStatus::Clock::time_point now) {
  std::string text = "vorlak: " + std::to_string(done) + " tables done, " +
                     std::to_string(written) + " lines written";
  if (slowest) {
    const double seconds = std::chrono::duration<double>(now - slowest->since).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    text += "; slowest: table " + std::to_string(slowest->table) + " (" +
            std::to_string(slowest->NROW) + " x " + std::to_string(slowest->NCOL) + ", " +
            std::string(phase_name(slowest->phase));
    if (slowest->words > 0) text += ", " + std::to_string(slowest->words) + " words";
    text += ", " + std::string(elapsed) + ")";
  }
  return text;
}

ProgressLine::ProgressLine(const OrderedPool& pool, int fd) : pool_(pool), fd_(fd) {
  thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  {
    const std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit stop, must not join the thread
    // again.
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before the line is cleared, or a last redraw could put it back.
  thread_.join();
  show("");
}

// Carriage return, the text cut to the terminal's width, and erase to the end of the line.
void ProgressLine::show(const std::string& text) const {
  // Leaves the last column free, so 80 columns show at most 79 bytes of text.
  const std::size_t width = terminal_width(fd_) - 1;
  std::string line = "\r" + text.substr(0, width) + "\x1b[K";
  // A failed write of the progress line is no failure of the run.
  [[maybe_unused]] const ssize_t put = ::write(fd_, line.data(), line.size());
}

void ProgressLine::run() {
  std::unique_lock lock(mutex_);
  // The wait comes first, so a run shorter than one interval draws no status.
  while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
    show(progress_text(pool_.tables_done(), pool_.lines_written(), pool_.activity().slowest(),
                       WorkerStatus::Clock::now()));
  }
}

}  // namespace batch
