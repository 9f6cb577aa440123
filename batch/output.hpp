// The command's standard output, written with the system's own calls: the first write that fails
// (a full device, a pipe whose reader has gone while SIGPIPE is ignored) throws OutputError, so
// that the run stops there instead of computing the rest of its input for nobody.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "solver/solver.hpp"

namespace batch {

// The columns that the options add after the nine of every line, in this order.
struct ExtraColumns {
  bool statistics = false;  // odds_ratio ... g2_p_value, from Result::statistics
  bool source = false;      // source: where the table starts (Table::source)
};

// "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote", then the
// extra columns' names, and the line end.
std::string header_line(ExtraColumns extra = {});
// The result's line with its line end; doubles in the shortest digits that read back the same,
// NaN numbers and zero counts as empty columns, the note as solver::note makes it. The statistics
// columns are empty, df too, for a result without statistics.
std::string format_line(const solver::Result& result, ExtraColumns extra = {},
                        std::string_view source = {});

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputSink {
 public:
  // Bytes held before they are written: a few hundred lines.
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

  explicit OutputSink(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // Throws OutputError (also for every call after a failure).
  void write(std::string_view text);
  void flush();

 private:
  void write_all(std::string_view bytes);

  int fd_;
  std::string buffer_;
  std::string failure_;  // the first failure's message
};

}  // namespace batch
