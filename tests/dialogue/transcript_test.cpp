// End-to-end transcripts: the built tessaro runs as a child process with a scripted standard
// input; its standard output is compared byte for byte, together with the first line of standard
// error and the way the process ended.
//
// Reference p-values: 1.000000, 0.133333 and 0.393146 (the hybrid estimate) are the documented
// values of those tables; the others come from fisher_reference.py beside this file, which
// enumerates every table with the observed margins in exact arithmetic.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr const char* kTessaro = TESSARO_BINARY;

// How a run ended: a normal exit with its status, or an abort.
struct End {
  bool aborted;
  int status;
  bool operator==(const End&) const = default;
};
constexpr End kExit0{false, 0};
constexpr End kExit1{false, 1};
constexpr End kAbort{true, 0};

std::ostream& operator<<(std::ostream& os, const End& end) {
  return end.aborted ? os << "abort" : os << "exit " << end.status;
}

struct Outcome {
  std::string out;
  std::string err;
  End end;

  std::string first_error_line() const { return err.substr(0, err.find('\n')); }
};

End end_of(int wait_status) {
  if (WIFEXITED(wait_status)) return {false, WEXITSTATUS(wait_status)};
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGABRT) return kAbort;
  return {false, -1000 - wait_status};  // any other end fails every expectation
}

// tessaro with its three standard streams on pipes. Input is fed while output is drained, so a
// long transcript cannot block either side.
class Tessaro {
 public:
  Tessaro() {
    std::array<int, 2> in{}, out{}, err{};
    if (pipe(in.data()) != 0 || pipe(out.data()) != 0 || pipe(err.data()) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        if (fd > STDERR_FILENO) close(fd);  // a pipe end may already be one of the three
      }
      // A test runner started in the background may ignore interrupts; tessaro must not inherit
      // that, nor this process's ignored SIGPIPE.
      signal(SIGINT, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      execl(kTessaro, "tessaro", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
  }
  Tessaro(const Tessaro&) = delete;
  Tessaro& operator=(const Tessaro&) = delete;
  ~Tessaro() {
    for (int fd : {input_, output_, errors_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Reads until standard output holds the text (or ends).
  void await_output(std::string_view text) {
    while (result_.out.find(text) == std::string::npos && output_ >= 0) pump(false);
  }

  // Spins until the child sleeps. After a prompt its only sleep is the read of standard input; a
  // signal that came while it was still flushing the prompt could make the run-time's exit, which
  // flushes standard output again from the handler, repeat the prompt.
  void await_sleep() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
    for (;;) {
      std::ifstream file(path);
      const std::string stat{std::istreambuf_iterator<char>(file), {}};
      const auto name_end = stat.rfind(')');  // the state follows the parenthesised name
      if (name_end == std::string::npos || name_end + 2 >= stat.size()) return;
      if (stat[name_end + 2] == 'S') return;
      sched_yield();
    }
  }

  void kill_with(int signal_number) { kill(pid_, signal_number); }

  // Feeds the input, then ends it (unless the child is to end by itself), drains both outputs
  // and waits for the child.
  Outcome finish(std::string_view input, bool close_input = true) {
    pending_ = input;
    while (output_ >= 0 || errors_ >= 0) pump(close_input);
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    result_.end = end_of(wait_status);
    return result_;
  }

 private:
  void pump(bool close_input) {
    if (pending_.empty() && close_input && input_ >= 0) close_fd(input_);
    std::array<pollfd, 3> fds{
        {{output_, POLLIN, 0}, {errors_, POLLIN, 0}, {pending_.empty() ? -1 : input_, POLLOUT, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) std::abort();
    if (fds[0].revents != 0) drain(output_, result_.out);
    if (fds[1].revents != 0) drain(errors_, result_.err);
    if (fds[2].revents != 0) feed();
  }

  void drain(int& fd, std::string& into) {
    std::array<char, 4096> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      close_fd(fd);
      return;
    }
    into.append(buffer.data(), static_cast<std::size_t>(n));
  }

  void feed() {
    const ssize_t n = write(input_, pending_.data(), pending_.size());
    if (n < 0) {
      pending_ = {};  // the child stopped reading: the rest of the input is never seen
      return;
    }
    pending_.remove_prefix(static_cast<std::size_t>(n));
  }

  static void close_fd(int& fd) {
    close(fd);
    fd = -1;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string_view pending_;
  Outcome result_;
};

Outcome run(std::string_view input) { return Tessaro().finish(input); }

class TranscriptEnvironment : public ::testing::Environment {
 public:
  // Writing to a child that has already ended must fail with EPIPE, not kill the test runner.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TranscriptEnvironment);

// ---- Expected output, piece by piece ----

const std::string kBanner =
    " --------- PROGRAM TESSARO (KALDERUP) ----------\n"
    "      (Brenvolt)\n"
    " Computes Fisher's exact test probabilities or\n"
    " a hybrid approximation to Fisher exact test\n"
    " probabilities for a contingency table using the\n"
    " network algorithm of Osvan & Trune.\n"
    " Hybrid probabilities are produced for tables\n"
    " where 80% of cells have expected values above 5,\n"
    " and all cells have expected values above 1.\n"
    " -----------------------------------------------\n";
const std::string kStart = kBanner + "\nEnter number of rows and columns: ";
const std::string kTableHeading = "\nEnter contingency table (row by row):\n";
const std::string kAnother = "\nAnother problem (y/n)?: ";

// One whole problem from the banner to the second prompt.
std::string problem(std::string_view echo_rows, std::string_view probability) {
  return kStart + kTableHeading + "\n Observed contingency table:\n\n" + std::string(echo_rows) +
         "\nThe Fisher/hybrid probability for this table is: " + std::string(probability) + "\n" +
         kAnother;
}

// A problem that VORLAK refuses: banner, both prompts, then the report.
std::string refused(std::string_view report) {
  return kStart + kTableHeading + std::string(report);
}

const std::string kEcho1234 = "     1.    2.\n     3.    4.\n";
const std::string kProblem1234 = problem(kEcho1234, "1.000000");

const std::string kReport3 =
    " VORLAK ERROR:  3 \n"
    " All elements of TABLE are zero.  PRT and PRE are set to missing values (NaN, not a "
    "number).\n";

// ---- The documented two-by-two session, spelled out in full ----

TEST(Transcript, TwoByTwoSessionByteForByte) {
  const Outcome outcome = run("2 2\n1 2\n3 4\nn\n");
  EXPECT_EQ(outcome.out,
            " --------- PROGRAM TESSARO (KALDERUP) ----------\n"
            "      (Brenvolt)\n"
            " Computes Fisher's exact test probabilities or\n"
            " a hybrid approximation to Fisher exact test\n"
            " probabilities for a contingency table using the\n"
            " network algorithm of Osvan & Trune.\n"
            " Hybrid probabilities are produced for tables\n"
            " where 80% of cells have expected values above 5,\n"
            " and all cells have expected values above 1.\n"
            " -----------------------------------------------\n"
            "\n"
            "Enter number of rows and columns: \n"
            "Enter contingency table (row by row):\n"
            "\n"
            " Observed contingency table:\n"
            "\n"
            "     1.    2.\n"
            "     3.    4.\n"
            "\n"
            "The Fisher/hybrid probability for this table is: 1.000000\n"
            "\n"
            "Another problem (y/n)?: ");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.end, kExit0);
}

// ---- Every other transcript: one row per case ----

struct Case {
  const char* name;
  std::string input;
  std::string out;
  std::string first_error_line;  // empty: nothing at all on standard error
  End end;
};

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const Outcome outcome = run(c.input);
  EXPECT_EQ(outcome.out, c.out);
  if (c.first_error_line.empty()) {
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_EQ(outcome.first_error_line(), c.first_error_line);
  }
  EXPECT_EQ(outcome.end, c.end);
}

// Where each read starts and stops: values cross lines, the rest of a line after a read's last
// value is lost, and CR LF line ends read like LF.
TEST(Transcript, ReadingTheTable) {
  const Case cases[] = {
      {"dimensions and first row on one line", "2 2 1 2\n1 2\n3 4\nn\n", kProblem1234, "", kExit0},
      {"row spread over two lines", "2 2\n1\n2\n3\n4\nn\n", kProblem1234, "", kExit0},
      {"empty lines and blanks skipped", "\n  2\t2\n\n  1,2\n3 , 4\nn\n", kProblem1234, "", kExit0},
      {"exponent forms of reals", "2 2\n1.0e0 .2d1\n0.3+1 0.4E1\nn\n", kProblem1234, "", kExit0},
      {"CR LF line ends, values across lines", "2\r\n2\r\n\r\n1\r\n2\r\n3 4\r\nn\r\n", kProblem1234,
       "", kExit0},
      {"2 x 3 table", "2 3\n1 2 0\n3 0 4\nn\n",
       problem("     1.    2.    0.\n     3.    0.    4.\n", "0.133333"), "", kExit0},
      {"2 x 3 table estimated by the hybrid", "2 3\n10 12 8\n9 11 15\nn\n",
       problem("    10.   12.    8.\n     9.   11.   15.\n", "0.393146"), "", kExit0},
      {"echo of a fraction, a minus zero and five digits", "2 3\n0.4 -0.0 1\n2 3 12345\nn\n",
       problem("     0.    0.    1.\n     2.    3.12345.\n", "1.000000"), "", kExit0},
      {"2 x 12 echo fills one line per row",
       "2 12\n0 0 0 0 0 0 0 0 0 0 0 1\n1 1 1 1 1 1 1 1 1 1 1 1\nn\n",
       problem("     0.    0.    0.    0.    0.    0.    0.    0.    0.    0.    0.    1.\n"
               "     1.    1.    1.    1.    1.    1.    1.    1.    1.    1.    1.    1.\n",
               "1.000000"),
       "", kExit0},
      {"2 x 13 echo takes two lines per row",
       "2 13\n0 0 0 0 0 0 0 0 0 0 0 0 1\n1 1 1 1 1 1 1 1 1 1 1 1 1\nn\n",
       problem("     0.    0.    0.    0.    0.    0.    0.    0.    0.    0.    0.    0.\n"
               "     1.\n"
               "     1.    1.    1.    1.    1.    1.    1.    1.    1.    1.    1.    1.\n"
               "     1.\n",
               "1.000000"),
       "", kExit0},
  };
  for (const Case& c : cases) check(c);
}

// The reply is the first character of a string; only y and Y ask for more. A slash keeps every
// variable of its read, so "/" three times repeats the previous problem unchanged.
TEST(Transcript, Replies) {
  const std::string repeat = "/\n/\n/\nn\n";
  const std::string twice = kProblem1234 + kProblem1234;
  const Case cases[] = {
      {"y", "2 2\n1 2\n3 4\ny\n" + repeat, twice, "", kExit0},
      {"Y", "2 2\n1 2\n3 4\nY\n" + repeat, twice, "", kExit0},
      {"Yes", "2 2\n1 2\n3 4\nYes\n" + repeat, twice, "", kExit0},
      {"'Yes' quoted", "2 2\n1 2\n3 4\n'Yes'\n" + repeat, twice, "", kExit0},
      {"no", "2 2\n1 2\n3 4\nno\n" + repeat, kProblem1234, "", kExit0},
      {"x", "2 2\n1 2\n3 4\nx\n" + repeat, kProblem1234, "", kExit0},
      {"1", "2 2\n1 2\n3 4\n1\n" + repeat, kProblem1234, "", kExit0},
      {"empty quoted string", "2 2\n1 2\n3 4\n''\n" + repeat, kProblem1234, "", kExit0},
      {"comma on the first problem keeps the NUL reply", "2 2\n1 2\n3 4\n,\n" + repeat,
       kProblem1234, "", kExit0},
      {"comma on the second problem keeps its y", "2 2\n1 2\n3 4\ny\n/\n/\n/\n,\n", twice + kStart,
       "list in: end of file", kAbort},
  };
  for (const Case& c : cases) check(c);
}

// Null values leave the storage element as the previous problem (or the zero start) left it: with
// three rows instead of two, cell (3, 2) is element 6, which held cell (2, 3) of the first table.
TEST(Transcript, NullValuesKeepThePreviousProblem) {
  const std::string first = problem("     1.    2.    0.\n     3.    0.    4.\n", "0.133333");
  const Case cases[] = {
      {"comma on the first problem keeps the zero start", "2 2\n,2\n3 4\nn\n",
       problem("     0.    2.\n     3.    4.\n", "0.500000"), "", kExit0},
      {"comma keeps one cell", "2 2\n1 2\n3 4\ny\n/\n,5\n/\nn\n",
       kProblem1234 + problem("     1.    5.\n     3.    4.\n", "0.559441"), "", kExit0},
      {"storage element, not row and column", "2 3\n1 2 0\n3 0 4\ny\n3 2\n,6\n5 0\n7,,\nn\n",
       first + problem("     1.    6.\n     5.    0.\n     7.    4.\n", "0.012730"), "", kExit0},
      {"slash keeps the dimensions of the previous problem", "2 2\n1 2\n3 4\ny\n/\n1 5\n3 4\nn\n",
       kProblem1234 + problem("     1.    5.\n     3.    4.\n", "0.559441"), "", kExit0},
  };
  for (const Case& c : cases) check(c);
}

// Failures of the computation: the report on standard output, nothing on standard error, status
// 0. Dimensions of zero or below read no value; the run-time turns dimensions beyond 32 bits into
// negative ones.
TEST(Transcript, ErrorReports) {
  std::string zeros_25_by_8 = "25 8\n";
  for (int i = 0; i < 25; ++i) zeros_25_by_8 += "0 0 0 0 0 0 0 0\n";
  const Case cases[] = {
      {"NCOL = 1", "2 1\n1\n2\n", refused(" VORLAK ERROR:  4 NCOL must be greater than 1.0.\n"), "",
       kExit0},
      {"NROW = 0 reads no row", "0 2\nnot a row\n", refused(kReport3), "", kExit0},
      {"NCOL = 0 discards one line per row", "2 0\nnot a row\nnor this\n", refused(kReport3), "",
       kExit0},
      {"negative dimensions", "-3 -4\n", refused(kReport3), "", kExit0},
      {"dimension beyond 32 bits", "4294967297 2\nnot a row\n", refused(kReport3), "", kExit0},
      {"exactly 200 cells are read", zeros_25_by_8, refused(kReport3), "", kExit0},
      {"negative cell", "2 2\n1 -2\n3 4\n",
       refused(" VORLAK ERROR:  2 All elements of TABLE must be positive.\n"), "", kExit0},
      {"minus zero is no negative cell", "2 2\n-0.0 -0\n0 0\n", refused(kReport3), "", kExit0},
      {"total of 100000", "2 2\n50000 0\n0 50000\n",
       refused(" VORLAK ERROR:  40 Out of workspace.\n"), "", kExit0},
      {"report after a first problem", "2 2\n1 2\n3 4\ny\n2 2\n0 0\n0 0\n",
       kProblem1234 + refused(kReport3), "", kExit0},
  };
  for (const Case& c : cases) check(c);
}

// More than 200 cells would write past TABLE: refused before any row is read, status 1.
TEST(Transcript, OversizedTableRefused) {
  const Case cases[] = {
      {"15 x 14", "15 14\n1 2\n", kStart,
       "tessaro: a table of 15 rows and 14 columns has 210 cells; at most 200 fit", kExit1},
      {"201 x 1", "201 1\n", kStart,
       "tessaro: a table of 201 rows and 1 columns has 201 cells; at most 200 fit", kExit1},
      {"product beyond 32 bits", "2147483647 2147483647\n", kStart,
       "tessaro: a table of 2147483647 rows and 2147483647 columns has 4611686014132420609 cells; "
       "at most 200 fit",
       kExit1},
      {"after a first problem", "2 2\n1 2\n3 4\ny\n1 201\n", kProblem1234 + kStart,
       "tessaro: a table of 1 rows and 201 columns has 201 cells; at most 200 fit", kExit1},
  };
  for (const Case& c : cases) check(c);
}

// Faulty or exhausted input: the run-time's diagnostic and an abort, nothing more on standard
// output.
TEST(Transcript, InputFaults) {
  const Case cases[] = {
      {"no input at all", "", kStart, "list in: end of file", kAbort},
      {"end within the dimensions", "2\n", kStart, "list in: end of file", kAbort},
      {"end within the table", "2 2\n1 2\n3\n", kStart + kTableHeading, "list in: end of file",
       kAbort},
      {"end at the reply", "2 2\n1 2\n3 4\n", kProblem1234, "list in: end of file", kAbort},
      {"y without a line end", "2 2\n1 2\n3 4\ny", kProblem1234 + kStart, "read start: end of file",
       kAbort},
      {"y CR without a line end", "2 2\r\n1 2\r\n3 4\r\ny\r", kProblem1234 + kStart,
       "read start: end of file", kAbort},
      {"decimal point in a dimension", "2.0 2\n", kStart,
       "invalid integer: read unexpected character", kAbort},
      {"letter in the table", "2 2\n1 x\n", kStart + kTableHeading,
       "invalid number: incomprehensible list input", kAbort},
      {"letter after a number", "3x 4\n", kStart, "invalid number: incomprehensible list input",
       kAbort},
      {"lone CR is no separator", "2 2\n1\r2\n3 4\n", kStart + kTableHeading,
       "invalid number: incomprehensible list input", kAbort},
      {"exponent without digits", "2 2\n1e 2\n", kStart + kTableHeading,
       "exponent field: incomprehensible list input", kAbort},
      {"repeat count of zero", "2 2\n0*1 2\n", kStart + kTableHeading,
       "bad repetition count: incomprehensible list input", kAbort},
  };
  for (const Case& c : cases) check(c);
}

// Every byte above 127 is an ordinary character, in every build and run: not a blank between
// two values, and not skipped before the y of a reply.
TEST(Transcript, BytesAboveSevenBitsAreOrdinaryCharacters) {
  for (int byte = 128; byte <= 255; ++byte) {
    SCOPED_TRACE(byte);
    const std::string high(1, static_cast<char>(byte));
    check({"between two values", "2 2\n1 2\n3" + high + "4\n", kStart + kTableHeading,
           "invalid number: incomprehensible list input", kAbort});
    check({"before a y", "2 2\n1 2\n3 4\n" + high + "y\n2 2\n1 2\n3 4\nn\n", kProblem1234, "",
           kExit0});
  }
}

// The whole diagnostic, at each of the three reads (each follows a different kind of write).
TEST(Transcript, DiagnosticNamesUnitFiveListInput) {
  const std::string state =
      "apparent state: unit 5 (unnamed)\n"
      "last format: list io\n"
      "lately reading sequential formatted external IO\n";
  const struct {
    const char* name;
    const char* input;
    std::string err;
  } cases[] = {
      {"dimensions", "x\n", "invalid number: incomprehensible list input\n" + state},
      {"row", "2 2\nx\n", "invalid number: incomprehensible list input\n" + state},
      {"reply", "2 2\n1 2\n3 4\n", "list in: end of file\n" + state},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.input).err, c.err);
  }
}

// Signals arrive while the first read waits, which also shows that the prompt was flushed.
TEST(Transcript, Signals) {
  const struct {
    int signal_number;
    const char* message;
    End end;
  } cases[] = {
      {SIGINT, "Interrupt", kExit1},
      {SIGTERM, "Killed", kExit1},
      {SIGFPE, "Floating Exception", kAbort},
      {SIGABRT, "IOT Trap", kAbort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Tessaro tessaro;
    tessaro.await_output("Enter number of rows and columns: ");
    tessaro.await_sleep();
    tessaro.kill_with(c.signal_number);
    const Outcome outcome = tessaro.finish("", false);
    EXPECT_EQ(outcome.out, kStart);
    EXPECT_EQ(outcome.first_error_line(), c.message);
    EXPECT_EQ(outcome.end, c.end);
  }
}

}  // namespace
