// The command line of vorlak: options first or mixed with the files, "--" ends the options, and
// "-" names standard input. An option's value is the next argument or follows "="; --hybrid takes
// its criteria only after "=".
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/csv_reader.hpp"
#include "solver/solver.hpp"

namespace batch {

// The solver's types under the command's names.
using solver::Settings;

// A command line that cannot be run; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using solver::kMaxJobs;

enum class InputFormat { kTables, kCsv };
enum class ProgressMode {
  kTerminal,  // shown while standard error is a terminal
  kShown,     // --progress
  kHidden,    // --quiet
};

struct Options {
  int jobs = 1;
  Settings settings;
  InputFormat format = InputFormat::kTables;
  CsvFormat csv;
  ProgressMode progress = ProgressMode::kTerminal;
  bool source = false;             // --source: each line names the file and line of its table
  std::vector<std::string> files;  // none: standard input
  bool help = false;
  bool version = false;
};

// --max-memory's value: BYTES, or a whole number of KiB, MiB or GiB with the suffix K, M or G,
// from 1 byte to kMaxMemoryBytes. Throws UsageError naming the option.
std::int64_t bytes_of(std::string_view option, std::string_view text);

// default_jobs: the number of cores. Throws UsageError.
Options parse_options(std::span<const std::string_view> args, int default_jobs);

std::string help_text(int default_jobs);
std::string version_text();

}  // namespace batch
