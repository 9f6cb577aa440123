// libFuzzer target for the whole tessaro program: the bytes are its standard input. Each input
// runs the fuzzing build of tessaro (ASan and UBSan, edge counts in a shared map) in a child
// process under a time limit, and the child must end in one of three ways:
//   - status 0 with nothing on standard error (a declined repeat, or an error report);
//   - status 1 with exactly the refusal of a table of more than 200 cells;
//   - SIGABRT after exactly the run-time's four-line diagnostic of faulty or exhausted input.
// Anything else is a finding: another status or signal, a sanitizer's report, other text on
// standard error, or a run beyond the limit. The child's edge counts are handed to libFuzzer as
// extra counters, so inputs that reach new code in tessaro are kept and mutated further.
//
// A table may be correct and still take tessaro minutes (a 2 x 62 table of total 40976 does: the
// computation has no bound), and how long depends on the machine. So before tessaro, each input
// goes to tessaro_meter (work_meter.cpp): tessaro's own dialogue, reading the input through the
// same run-time, with every table computed under one bound on the work of the whole run. An input
// whose tables need more is a heavy table: noted in the log, never run by tessaro, never a
// finding, and not kept for mutation. The work is counted, not timed, so the same inputs are
// heavy on every machine, and every run that tessaro is given stays far inside the time limit
// unless it loops.
//
// Environment: TESSARO_FUZZ_PROGRAM and TESSARO_FUZZ_METER override the programs built beside
// this target, and TESSARO_FUZZ_SECONDS_PER_RUN sets the time limit of one run (default
// kDefaultSecondsPerRun).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/coverage_map.hpp"
#include "fuzz/work_meter.hpp"

extern char** environ;

namespace {

// Longest run a single input may take. A run within the work bound takes well under a second
// sanitized here, so a minute leaves room for a far slower machine and still ends a loop.
constexpr int kDefaultSecondsPerRun = 60;
// Exit status the child's sanitizers use, so that a report cannot pass for status 0 or 1.
constexpr int kSanitizerStatus = 86;
// Status and message of the refusal of a table with more cells than TABLE holds.
constexpr int kRefusedStatus = 1;
constexpr int kMaxCells = 200;
// Bytes of the child's standard error shown with a finding.
constexpr std::size_t kShownErrorBytes = 4000;

// The first line of the run-time's diagnostic: the step or fault, then its text.
constexpr std::array<std::string_view, 6> kDiagnosticFirstLines = {
    "list in: end of file",
    "read start: end of file",
    "invalid number: incomprehensible list input",
    "invalid integer: read unexpected character",
    "exponent field: incomprehensible list input",
    "bad repetition count: incomprehensible list input",
};
// The diagnostic's other three lines, the same for every fault of unit 5.
constexpr std::string_view kDiagnosticTail =
    "apparent state: unit 5 (unnamed)\n"
    "last format: list io\n"
    "lately reading sequential formatted external IO\n";

// The child's edge counts, as libFuzzer reads its extra counters after every input.
[[gnu::section("__libfuzzer_extra_counters"),
  gnu::used]] std::uint8_t extra_counters[fuzz::kCoverageSlots];

struct Driver {
  std::string program;  // the tessaro to run
  std::string meter;    // tessaro_meter, which tells a heavy input
  int seconds_per_run = 0;
  int coverage_fd = -1;  // the shared map, inherited by the child
  std::uint8_t* coverage = nullptr;
  int input_fd = -1;  // memory files for the child's three standard streams
  int output_fd = -1;
  int error_fd = -1;
  std::vector<std::string> environment;  // the child's: ours, plus the map and sanitizer options
};
Driver driver;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "tessaro_fuzzer: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

int memory_file(const char* name, unsigned flags) {
  const int fd = memfd_create(name, flags);
  if (fd < 0) die("memfd_create");
  return fd;
}

void set_up_coverage() {
  driver.coverage_fd = memory_file("tessaro-coverage", 0);  // no CLOEXEC: the child maps it
  if (ftruncate(driver.coverage_fd, fuzz::kCoverageSlots) != 0) die("ftruncate");
  void* map = mmap(nullptr, fuzz::kCoverageSlots, PROT_READ | PROT_WRITE, MAP_SHARED,
                   driver.coverage_fd, 0);
  if (map == MAP_FAILED) die("mmap");
  driver.coverage = static_cast<std::uint8_t*>(map);
}

void set_up_environment() {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("ASAN_OPTIONS=") && !text.starts_with("UBSAN_OPTIONS=")) {
      driver.environment.emplace_back(text);
    }
  }
  const std::string status = std::to_string(kSanitizerStatus);
  driver.environment.push_back(std::string(fuzz::kCoverageFdVariable) + "=" +
                               std::to_string(driver.coverage_fd));
  driver.environment.push_back("ASAN_OPTIONS=exitcode=" + status + ":detect_leaks=0");
  driver.environment.push_back("UBSAN_OPTIONS=exitcode=" + status +
                               ":halt_on_error=1:print_stacktrace=1");
}

void rewind_empty(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) die("truncating a memory file");
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) die("write");
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

std::string contents(int fd) {
  std::string text;
  std::array<char, 65536> buffer;
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0) die("pread");
    if (got == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
}

pid_t spawn_program(const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, driver.input_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, driver.output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, driver.error_fd, STDERR_FILENO);
  std::vector<char*> env;
  for (std::string& entry : driver.environment) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string name = program;
  std::array<char*, 2> argv = {name.data(), nullptr};
  pid_t pid = 0;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    errno = failed;
    die(program.c_str());
  }
  return pid;
}

// The child's wait status, or -1 when it was killed at the time limit. A pidfd lets poll wait
// for the child's end with a timeout and without a signal handler.
int wait_with_limit(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) die("pidfd_open");
  pollfd ready{pidfd, POLLIN, 0};
  const int milliseconds = driver.seconds_per_run * 1000;
  int polled = 0;
  do {
    polled = poll(&ready, 1, milliseconds);
  } while (polled < 0 && errno == EINTR);
  close(pidfd);
  const bool timed_out = polled == 0;
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return timed_out ? -1 : status;
}

struct Run {
  int status = 0;  // wait status, or -1 when the time limit ended the run
  std::string error;
};

void set_up_streams(const std::uint8_t* data, std::size_t size) {
  for (int fd : {driver.input_fd, driver.output_fd, driver.error_fd}) rewind_empty(fd);
  write_all(driver.input_fd, data, size);
  if (lseek(driver.input_fd, 0, SEEK_SET) != 0) die("lseek");
}

Run run_program(const std::string& program, const std::uint8_t* data, std::size_t size) {
  set_up_streams(data, size);
  const int status = wait_with_limit(spawn_program(program));
  return {status, contents(driver.error_fd)};
}

Run run_instrumented(const std::uint8_t* data, std::size_t size) {
  std::memset(driver.coverage, 0, fuzz::kCoverageSlots);
  Run run = run_program(driver.program, data, size);
  std::memcpy(extra_counters, driver.coverage, fuzz::kCoverageSlots);
  return run;
}

// "tessaro: a table of R rows and C columns has N cells; at most 200 fit", R and C positive and
// N = R * C above 200.
bool is_refusal(const std::string& error) {
  int rows = 0;
  int cols = 0;
  long long cells = 0;
  int most = 0;
  int length = 0;
  const int items = std::sscanf(error.c_str(),
                                "tessaro: a table of %d rows and %d columns has %lld cells; at "
                                "most %d fit\n%n",
                                &rows, &cols, &cells, &most, &length);
  return items == 4 && static_cast<std::size_t>(length) == error.size() && rows > 0 && cols > 0 &&
         cells == static_cast<long long>(rows) * cols && cells > kMaxCells && most == kMaxCells;
}

bool is_input_diagnostic(const std::string& error) {
  for (std::string_view first : kDiagnosticFirstLines) {
    if (error == std::string(first) + "\n" + std::string(kDiagnosticTail)) return true;
  }
  return false;
}

// Empty when the run ended in one of the three allowed ways, else what went wrong.
std::string verdict(const Run& run) {
  if (run.status < 0) {
    return "still running after " + std::to_string(driver.seconds_per_run) + " s";
  }
  if (WIFEXITED(run.status)) {
    const int code = WEXITSTATUS(run.status);
    if (code == 0 && run.error.empty()) return {};
    if (code == kRefusedStatus && is_refusal(run.error)) return {};
    if (code == kSanitizerStatus) return "a sanitizer's report";
    return "exit status " + std::to_string(code) + " with this on standard error";
  }
  const int signal = WTERMSIG(run.status);
  if (signal == SIGABRT && is_input_diagnostic(run.error)) return {};
  return std::string("ended by signal ") + strsignal(signal);
}

void report_finding(const std::string& what, const Run& run) {
  std::fprintf(stderr, "\n==== tessaro_fuzzer finding: %s\n", what.c_str());
  const std::size_t shown = std::min(run.error.size(), kShownErrorBytes);
  std::fprintf(stderr, "---- tessaro's standard error (%zu of %zu bytes):\n%.*s\n----\n", shown,
               run.error.size(), static_cast<int>(shown), run.error.data());
}

// Whether the input's tables need more work than the bound. Any other end of the meter's run (a
// loop beyond the time limit included) leaves the verdict to tessaro's own run.
bool is_heavy(const std::uint8_t* data, std::size_t size) {
  const Run metered = run_program(driver.meter, data, size);
  if (metered.status < 0 || !WIFEXITED(metered.status) ||
      WEXITSTATUS(metered.status) != fuzz::kHeavyStatus) {
    return false;
  }
  std::fprintf(stderr, "tessaro_fuzzer: heavy table, skipped: %s", metered.error.c_str());
  return true;
}

std::string program_path(const char* variable, const char* built) {
  const char* given = std::getenv(variable);
  std::string path = given != nullptr ? given : built;
  if (access(path.c_str(), X_OK) != 0) die(path.c_str());
  return path;
}

int seconds_per_run() {
  const char* text = std::getenv("TESSARO_FUZZ_SECONDS_PER_RUN");
  const int seconds = text != nullptr ? std::atoi(text) : kDefaultSecondsPerRun;
  return seconds > 0 ? seconds : kDefaultSecondsPerRun;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  driver.program = program_path("TESSARO_FUZZ_PROGRAM", TESSARO_PROGRAM);
  driver.meter = program_path("TESSARO_FUZZ_METER", TESSARO_METER);
  driver.seconds_per_run = seconds_per_run();
  set_up_coverage();
  driver.input_fd = memory_file("tessaro-stdin", MFD_CLOEXEC);
  driver.output_fd = memory_file("tessaro-stdout", MFD_CLOEXEC);
  driver.error_fd = memory_file("tessaro-stderr", MFD_CLOEXEC);
  set_up_environment();
  return 0;
}

// A heavy input returns -1: libFuzzer does not add it to the corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (is_heavy(data, size)) return -1;
  const Run run = run_instrumented(data, size);
  const std::string what = verdict(run);
  if (!what.empty()) {
    report_finding(what, run);
    std::abort();  // libFuzzer keeps the input as a crash file
  }
  return 0;
}
