/*
 * Formats results as tab-separated lines and writes them to a file descriptor through a buffer.
 * header_line and format_line must agree on the columns and their order: 9 fixed ones, 9 for
 * statistics and 1 for the source. The sink has no lock of its own, so its callers must take
 * turns.
 */
#include "batch/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "solver/text.hpp"

namespace batch {
namespace {

void append_double(std::string& line, double value) {
  // A NaN stands for "no value" and leaves the column empty.
  if (!std::isnan(value)) line += solver::shortest(value);
}

void append_count(std::string& line, std::int64_t value) {
  // Zero leaves the column empty as well.
  if (value != 0) line += std::to_string(value);
}

// odds_ratio, conditional_odds_ratio, odds_ratio_low, odds_ratio_high, chi2, df, chi2_p_value,
// g2, g2_p_value.
constexpr std::size_t kStatisticsColumns = 9;

// The statistics columns after the note, each with its leading tab.
void append_statistics(std::string& line, const std::optional<solver::Statistics>& statistics) {
  if (!statistics) {
    // One tab per column keeps the line as wide as the header.
    line.append(kStatisticsColumns, '\t');
    return;
  }
  const solver::Statistics& s = *statistics;
  for (const double value :
       {s.odds_ratio, s.conditional_odds_ratio, s.odds_ratio_low, s.odds_ratio_high, s.pearson}) {
    line += '\t';
    append_double(line, value);
  }
  line += '\t';
  line += std::to_string(s.df);  // 0 too: a table of one nonzero row has no degree of freedom
  for (const double value : {s.pearson_p, s.likelihood_ratio, s.likelihood_ratio_p}) {
    line += '\t';
    append_double(line, value);
  }
}

}  // namespace

std::string header_line(ExtraColumns extra) {
  std::string line =
      "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote";
  if (extra.statistics) {
    line +=
        "\todds_ratio\tconditional_odds_ratio\todds_ratio_low\todds_ratio_high\tchi2\tdf"
        "\tchi2_p_value\tg2\tg2_p_value";
  }
  if (extra.source) line += "\tsource";
  return line + '\n';
}

std::string format_line(const solver::Result& r, ExtraColumns extra, std::string_view source) {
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
  if (extra.statistics) append_statistics(line, r.statistics);
  if (extra.source) {
    line += '\t';
    line += source;
  }
  line += '\n';
  return line;
}

void OutputSink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    // A signal that interrupts the call before anything is written is no failure: the same bytes
    // are tried again.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Kept so that each later write or flush throws again instead of adding output after a gap.
      // A result of 0 counts as a failure, as retrying it could loop forever.
      failure_ = std::string("cannot write the output: ") +
                 (put < 0 ? std::strerror(errno) : "nothing written");
      throw OutputError(failure_);
    }
    // A write may take only part: of 100 bytes with 60 taken, the last 40 go round again.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void OutputSink::write(std::string_view text) {
  if (!failure_.empty()) throw OutputError(failure_);
  // What is buffered goes out first, so a large text written directly below cannot overtake it.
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
  // Not reached when write_all throws, but failure_ then keeps the buffer from being written
  // twice.
  buffer_.clear();
}

}  // namespace batch
