// Ctrl-C during a computation. Python runs its signal handlers only on the main thread and only
// between bytecodes, so a call that computes for seconds with the GIL released would see Ctrl-C
// only after it ends. While an InterruptGuard lives on the main thread, SIGINT sets the guard's
// cancel flag instead, which the computation reads (every millisecond or so) and stops on;
// release() puts Python's handler back and hands the signal on to Python as if it came then, so
// Python's own handler (KeyboardInterrupt by default, or the user's) runs at the next check. Off
// the main thread nothing changes: there Python never raises KeyboardInterrupt either.
#pragma once

#include <atomic>
#include <csignal>

namespace python {

class InterruptGuard {
 public:
  // With the GIL held. Takes SIGINT over when called on the main thread and Python's handler
  // (not SIG_IGN or SIG_DFL) is the one in place.
  InterruptGuard();
  ~InterruptGuard() { release(); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The flag for the computation's stop condition; null when the guard took nothing over.
  const std::atomic<bool>* cancel() const;
  // With the GIL held: Python's handler back, and a SIGINT that came meanwhile passed on to it.
  // Returns whether one came.
  bool release();

 private:
  bool active_ = false;
  struct sigaction python_action_ {};
};

// Records the main thread (the module's import calls it, with the GIL held).
void note_main_thread();

}  // namespace python
