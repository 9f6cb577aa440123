/*
 * Turns blocked signals into data that a thread can wait for. The constructor masks them and opens
 * a signalfd and a pipe; the watching thread polls both and ends once the pipe's write end closes.
 * The signalfd stays open until destruction, so take_signal can still find a late signal after the
 * thread is gone.
 */
#include "batch/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace batch {
namespace {

struct NamedSignal {
  int number;
  std::string_view name;
};
constexpr std::array<NamedSignal, 3> kStopSignals = {
    {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool ignored_at_start(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string_view signal_name(int number) {
  for (const NamedSignal& named : kStopSignals) {
    if (named.number == number) return named.name;
  }
  return "signal";
}

StopSignals::StopSignals() {
  sigemptyset(&set_);
  for (const NamedSignal& named : kStopSignals) {
    // Left out of the set, a signal keeps its inherited SIG_IGN and is not read from the
    // descriptor.
    if (!ignored_at_start(named.number)) sigaddset(&set_, named.number);
  }
  if (::pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0) fail("cannot block the stop signals");
  // Non-blocking, so that take_signal gives 0 at once when nothing is pending.
  signal_fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) fail("cannot watch the stop signals");
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    // No destructor runs after a constructor throws, so the descriptor is closed here.
    close_fd(signal_fd_);
    fail("cannot watch the stop signals");
  }
  wake_read_ = wake[0];
  wake_write_ = wake[1];
}

StopSignals::~StopSignals() {
  // The thread polls both descriptors, so it is joined before they close.
  stop();
  close_fd(wake_read_);
  close_fd(signal_fd_);
}

void StopSignals::watch(std::function<void(int)> on_signal) {
  thread_ = std::thread([this, handler = std::move(on_signal)] { wait_for_signal(handler); });
}

void StopSignals::stop() {
  close_fd(wake_write_);  // the watch sees the end of the pipe
  if (thread_.joinable()) thread_.join();
}

int StopSignals::take_signal() {
  signalfd_siginfo info{};
  const ssize_t got = ::read(signal_fd_, &info, sizeof info);
  return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

void StopSignals::wait_for_signal(const std::function<void(int)>& on_signal) {
  std::array<pollfd, 2> ready = {{{signal_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}}};
  for (;;) {
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // no watch is possible: the run goes on, its late signals taken after it
    }
    // Closing the write end shows as POLLHUP, which poll reports unasked. It is tested first, so a
    // signal ready at the same time stays for a later take_signal.
    if (ready[1].revents != 0) return;
    if (const int number = take_signal(); number != 0) on_signal(number);
  }
}

}  // namespace batch
