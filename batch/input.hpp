// The bytes of one input, read with the system's own calls so that a failure of the input (a
// directory, a device that refuses reads, a pipe that breaks) is an InputError naming the input,
// raised where it happens: every table before it has been read and handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace batch {

// A word of the table format or a CSV field longer than this is malformed input: no number is
// written so, and a reader keeps one such at a time.
inline constexpr std::size_t kMaxWordBytes = std::size_t{1} << 20;

// "longer than 1048576 bytes: '0000...'", of a word that a reader cut at kMaxWordBytes.
std::string too_long(std::string_view start);

// Malformed or unreadable input; what() reads "NAME:LINE: text", or "NAME: text" for a fault
// of the input as a whole. The name is shown escaped.
class InputError : public std::runtime_error {
 public:
  InputError(std::string_view name, std::int64_t line, const std::string& text);
  InputError(std::string_view name, const std::string& text);
};

class InputSource {
 public:
  // Opens the file, or standard input for "-". Throws InputError when it cannot be opened.
  explicit InputSource(std::string name);
  // Over text held in memory (tests).
  InputSource(std::string name, std::string text);
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // The next byte (0 to 255), or -1 at the end. A refill takes what the input has at the time,
  // so a pipe's tables are read as they arrive. Throws InputError when a read fails, naming the
  // line it was to continue (or none when not a byte could be read).
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*next_++);
  }
  const std::string& name() const { return name_; }

 private:
  // Bytes read from the input at once.
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

  bool refill();

  std::string name_;
  int fd_ = -1;         // -1: text in memory
  bool owned_ = false;  // fd_ is closed with the source
  bool ended_ = false;  // a read gave the end: not read again
  std::int64_t bytes_read_ = 0;
  std::int64_t line_ends_read_ = 0;  // '\n' among them
  std::string text_;
  std::unique_ptr<char[]> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
};

}  // namespace batch
