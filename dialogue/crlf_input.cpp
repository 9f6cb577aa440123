// Input lines that end in CR LF. List-directed reading takes a carriage return for part of a
// value, so "2\r\n2\r\n" fails as an invalid number and a line holding only "\r" is not skipped as
// empty. Rather than read input ourselves, standard input is wrapped in a stream that drops a CR
// directly before LF and passes every other byte, end of file included, unchanged; the run-time
// then reads the wrapped stream exactly as it would read the terminal or the file.
//
// The run-time's entry connects unit 5 to whatever `stdin` is when it starts, so the wrapper is
// installed during static initialisation, before that entry runs. The C library lets a program
// assign `stdin`.
#include <cstdio>
#include <sys/types.h>

namespace {

FILE* source = nullptr;  // the process's own standard input, read through the wrapper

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
    buffer[filled++] = static_cast<char>(c);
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
