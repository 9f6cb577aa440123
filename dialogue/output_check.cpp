// Output that never arrived must not pass for a successful run. The run-time writes unit 6 through
// `stdout` and looks at no result of it, so on its own a full device, a closed standard output or a
// reader that has gone away (with SIGPIPE ignored) would lose the whole dialogue with status 0 and
// not a word. The C library keeps the failure in the stream's error indicator, and that is read
// once, at exit: after the run-time's own exit handler has ended its units, `stdout` is flushed,
// and if that or any earlier write failed, one line goes to standard error and the status becomes
// kWriteFailedStatus. Every way out of a run that exits (a declined repeat, STOP after an error
// report, the refusal of a table, the run-time's exit after an interrupt) passes through it; an
// abort has a diagnostic and an abnormal end of its own.
//
// A closed standard output fails its writes only while descriptor 1 stays free: a file opened
// later would take it and silently receive the dialogue. So a closed descriptor 1 is taken at
// start by /dev/null opened for reading only, on which every write fails as on a closed one.
//
// Both are installed during static initialisation: before the program opens any file, and before
// the run-time's entry registers its exit handler, which therefore runs first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Status of a run whose standard output could not be written.
constexpr int kWriteFailedStatus = 2;

constexpr char kWriteFailedMessage[] = "tessaro: standard output could not be written\n";

// Holds descriptor 1, if it is closed, with a descriptor on which writes fail.
void hold_closed_output() {
  if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  const int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0 && fd != STDOUT_FILENO) {  // descriptor 0 may be free as well: leave it so
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

// Runs inside exit (possibly from the run-time's signal handler), so it ends the process with
// _exit rather than a second exit, and writes with write.
void check_output() {
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return;
  [[maybe_unused]] const ssize_t ignored =
      write(STDERR_FILENO, kWriteFailedMessage, sizeof kWriteFailedMessage - 1);
  _exit(kWriteFailedStatus);
}

bool install_output_check() {
  hold_closed_output();
  return std::atexit(check_output) == 0;
}

[[maybe_unused]] const bool output_check_installed = install_output_check();

}  // namespace
