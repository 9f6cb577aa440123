// The signals that end a vorlak run early: SIGTERM, SIGINT and SIGHUP. They are blocked in every
// thread and taken by one thread of their own, so that no thread is ever stopped inside a write
// and the run can write every line that is complete before it ends. A signal that the process
// was started with ignored (nohup's SIGHUP, a background job's SIGINT) stays ignored.
#pragma once

#include <signal.h>

#include <functional>
#include <string_view>
#include <thread>

namespace batch {

// "SIGTERM", "SIGINT", "SIGHUP", or "signal" for another number.
std::string_view signal_name(int number);

class StopSignals {
 public:
  // Blocks the signals in the calling thread and so in every thread it starts afterwards: make it
  // before any thread starts. Throws std::system_error.
  StopSignals();
  ~StopSignals();  // stop(); the signals stay blocked
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Starts the thread that waits for one of them (one that came before is taken at once); it
  // calls on_signal with the signal's number, and on_signal must end the process. Throws
  // std::system_error.
  void watch(std::function<void(int)> on_signal);
  // Ends the watch, after on_signal if that has begun (so it returns only if the process goes
  // on); idempotent.
  void stop();
  // The number of a signal that came and was not taken yet, or 0; after stop, one that came
  // since.
  int take_signal();

 private:
  void wait_for_signal(const std::function<void(int)>& on_signal);

  sigset_t set_{};
  int signal_fd_ = -1;
  int wake_read_ = -1;  // the watch ends when its other end is written or closed
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace batch
