// Standard output that cannot take the dialogue: tessaro must say so on standard error and end
// with a non-zero status, on every way out that exits; a sink that takes everything changes
// nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

constexpr const char* kTessaro = TESSARO_BINARY;
constexpr int kWriteFailedStatus = 2;
constexpr std::string_view kWriteFailedLine = "tessaro: standard output could not be written\n";

enum class Sink {
  kFullDevice,  // /dev/full: every write fails with ENOSPC
  kClosed,      // descriptor 1 closed
  kBrokenPipe,  // a pipe whose reader has gone, SIGPIPE ignored
  kNullDevice,  // /dev/null: takes everything
  kFile,        // a regular file
};

struct Ending {
  int status = -1;  // exit status, or -1 when the run did not exit
  std::string err;
};

int memory_file_with(std::string_view text) {
  const int fd = memfd_create("tessaro-test", 0);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  return fd;
}

std::string contents(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
    if (got <= 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
}

// The descriptor that becomes tessaro's standard output, or -1 to leave it closed.
int open_sink(Sink sink) {
  switch (sink) {
    case Sink::kFullDevice:
      return open("/dev/full", O_WRONLY);
    case Sink::kClosed:
      return -1;
    case Sink::kBrokenPipe: {
      std::array<int, 2> ends{};
      if (pipe(ends.data()) != 0) std::abort();
      close(ends[0]);
      return ends[1];
    }
    case Sink::kNullDevice:
      return open("/dev/null", O_WRONLY);
    case Sink::kFile:
      return memory_file_with("");
  }
  return -1;
}

Ending run_into(Sink sink, std::string_view input) {
  const int in = memory_file_with(input);
  const int err = memory_file_with("");
  const int out = open_sink(sink);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, STDIN_FILENO);
    dup2(err, STDERR_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
    } else {
      close(STDOUT_FILENO);
    }
    for (int fd : {in, err, out}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    signal(SIGPIPE, SIG_IGN);  // a write to the broken pipe fails instead of killing tessaro
    execl(kTessaro, "tessaro", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int fd : {in, out}) {
    if (fd >= 0) close(fd);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  Ending ending{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, contents(err)};
  close(err);
  return ending;
}

// A declined repeat, STOP after an error report, and the refusal of a table too large.
struct Session {
  const char* name;
  const char* input;
  int status;  // when the output is taken
  std::string_view err;
};
constexpr std::array<Session, 3> kSessions = {{
    {"declined repeat", "2 2\n1 2\n3 4\nn\n", 0, ""},
    {"error report", "2 1\n1\n2\n", 0, ""},
    {"refusal", "15 14\n", 1,
     "tessaro: a table of 15 rows and 14 columns has 210 cells; at most 200 fit\n"},
}};

TEST(OutputFailure, LostOutputIsReportedWithNonZeroStatus) {
  for (Sink sink : {Sink::kFullDevice, Sink::kClosed, Sink::kBrokenPipe}) {
    for (const Session& session : kSessions) {
      SCOPED_TRACE(testing::Message() << "sink " << static_cast<int>(sink) << ", " << session.name);
      const Ending ending = run_into(sink, session.input);
      EXPECT_EQ(ending.status, kWriteFailedStatus);
      EXPECT_EQ(ending.err, std::string(session.err) + std::string(kWriteFailedLine));
    }
  }
}

TEST(OutputFailure, SinksThatTakeEverythingKeepTheStatus) {
  for (Sink sink : {Sink::kNullDevice, Sink::kFile}) {
    for (const Session& session : kSessions) {
      SCOPED_TRACE(testing::Message() << "sink " << static_cast<int>(sink) << ", " << session.name);
      const Ending ending = run_into(sink, session.input);
      EXPECT_EQ(ending.status, session.status);
      EXPECT_EQ(ending.err, session.err);
    }
  }
}

}  // namespace
