// Input lines that end in CR LF, and bytes above 127. List-directed reading takes a carriage
// return for part of a value, so "2\r\n2\r\n" fails as an invalid number and a line holding only
// "\r" is not skipped as empty. Rather than read input ourselves, standard input is wrapped in a
// stream that drops a CR directly before LF and passes every other byte, end of file included,
// unchanged but one kind; the run-time then reads the wrapped stream exactly as it would read the
// terminal or the file.
//
// The one kind is a byte above 127. The run-time classes list input's characters (blank,
// separator, quote, exponent letter) through a table of the 128 seven-bit characters and looks a
// higher byte up past the table's end, in whatever data the link placed there (addresses among
// them), so such a byte read as a blank in one build or run and as part of a value in another.
// Each is handed on as kOrdinaryStandIn, a character that list input gives no meaning, so that it
// always reads as the ordinary character it is: inside a value it makes the value invalid, and as
// the answer to "Another problem" it is not a y.
//
// The run-time's entry connects unit 5 to whatever `stdin` is when it starts, so the wrapper is
// installed during static initialisation, before that entry runs. The C library lets a program
// assign `stdin`.
#include <cstdio>
#include <sys/types.h>

namespace {

FILE* source = nullptr;  // the process's own standard input, read through the wrapper

// Highest byte that the run-time's character classes cover.
constexpr int kLastClassedByte = 127;
// Stands for every higher byte: seven-bit, of no class, and named by no case of list input.
constexpr char kOrdinaryStandIn = '~';

// Returns at the end of each line so that a prompt's reply is handed on as soon as it is typed.
ssize_t read_dropping_cr(void* /*cookie*/, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    int c = std::getc(source);
    if (c == EOF) break;
    if (c == '\r') {
      const int next = std::getc(source);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, source);
      }
    }
    buffer[filled++] = c > kLastClassedByte ? kOrdinaryStandIn : static_cast<char>(c);
    if (c == '\n') break;
  }
  if (filled == 0 && std::ferror(source)) return -1;
  return static_cast<ssize_t>(filled);
}

bool install_crlf_filter() {
  cookie_io_functions_t functions{};
  functions.read = read_dropping_cr;
  FILE* filtered = fopencookie(nullptr, "r", functions);
  if (filtered == nullptr) return false;
  source = stdin;
  stdin = filtered;
  return true;
}

[[maybe_unused]] const bool crlf_filter_installed = install_crlf_filter();

}  // namespace
