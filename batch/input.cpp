/*
 * Hands out an input's bytes, from a descriptor or from a string in memory, through the window
 * from next_ to end_, and words the errors that name the input. Refilling overwrites the buffer,
 * so the window must be used up first.
 */
#include "batch/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "solver/text.hpp"

namespace batch {

using solver::escaped;

InputError::InputError(std::string_view name, std::int64_t line, const std::string& text)
    : std::runtime_error(escaped(name) + ":" + std::to_string(line) + ": " + text) {}

InputError::InputError(std::string_view name, const std::string& text)
    : std::runtime_error(escaped(name) + ": " + text) {}

InputSource::InputSource(std::string name)
    : name_(std::move(name)), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
  if (name_ == "-") {
    fd_ = STDIN_FILENO;
    return;
  }
  fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw InputError(name_, std::string("cannot open: ") + std::strerror(errno));
  owned_ = true;
}

InputSource::InputSource(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)) {
  // The window points into this object's own text_, which must stay unchanged.
  next_ = text_.data();
  end_ = text_.data() + text_.size();
}

InputSource::~InputSource() {
  // Standard input is not owned and stays open.
  if (owned_) ::close(fd_);
}

bool InputSource::refill() {
  if (fd_ < 0 || ended_) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get(), kBufferBytes);
    if (got > 0) {
      next_ = buffer_.get();
      end_ = next_ + got;
      bytes_read_ += got;
      line_ends_read_ += std::count(next_, end_, '\n');
      return true;
    }
    if (got == 0) {
      // Remembered, because a terminal can deliver more bytes after an end of input.
      ended_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    const std::string text = std::string("cannot read: ") + std::strerror(errno);
    // Every byte read before has been taken: the line is the one that the next byte continues.
    if (bytes_read_ == 0) throw InputError(name_, text);
    throw InputError(name_, line_ends_read_ + 1, text);
  }
}

std::string too_long(std::string_view start) {
  return "longer than " + std::to_string(kMaxWordBytes) + " bytes: " + solver::quoted(start, true);
}

}  // namespace batch
