/*
 * Collects text in a buffer and passes it to the descriptor in larger writes; a failed write
 * leaves its message in failure_, which later calls check first.
 */
#include "batch/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace batch {

void OutputSink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failure_ = std::string("cannot write the output: ") +
                 (put < 0 ? std::strerror(errno) : "nothing written");
      throw OutputError(failure_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void OutputSink::write(std::string_view text) {
  if (!failure_.empty()) throw OutputError(failure_);
  if (buffer_.size() + text.size() > kBufferBytes) flush();
  // The buffer is empty on this branch: 65536 bytes of text with one byte held make 65537, which
  // has just flushed it, so order holds.
  if (text.size() >= kBufferBytes) {
    write_all(text);
  } else {
    buffer_.append(text);
  }
}

void OutputSink::flush() {
  if (!failure_.empty()) throw OutputError(failure_);
  write_all(buffer_);
  buffer_.clear();
}

}  // namespace batch
