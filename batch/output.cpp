#include "batch/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "solver/text.hpp"

namespace batch {
namespace {

void append_double(std::string& line, double value) {
  if (!std::isnan(value)) line += solver::shortest(value);
}

void append_count(std::string& line, std::int64_t value) {
  if (value != 0) line += std::to_string(value);
}

}  // namespace

std::string header_line() {
  return "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote\n";
}

std::string format_line(const solver::Result& r) {
  std::string line = std::to_string(r.table);
  line += '\t';
  append_double(line, r.p_value);
  line += '\t';
  line += solver::method_name(r.method);
  line += '\t';
  append_double(line, r.p_table);
  line += '\t';
  append_double(line, r.ci_low);
  line += '\t';
  append_double(line, r.ci_high);
  line += '\t';
  append_count(line, r.workspace);
  line += '\t';
  append_count(line, r.simulations);
  line += '\t';
  line += solver::note(r);
  line += '\n';
  return line;
}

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
