// The command line of vorlak: options first or mixed with the files, "--" ends the options, and
// "-" names standard input. Each option takes its value as the next argument or after "=".
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/solver.hpp"

namespace batch {

// A command line that cannot be run; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Threads are at most this many: each holds an arena of at least WKSIZE words, and no machine
// this runs on has more cores.
inline constexpr int kMaxJobs = 1024;

struct Options {
  int jobs = 1;
  Criteria criteria;
  ArenaPolicy policy;
  std::vector<std::string> files;  // none: standard input
  bool help = false;
};

// default_jobs: the number of cores. Throws UsageError.
Options parse_options(std::span<const std::string_view> args, int default_jobs);

std::string help_text(int default_jobs);

}  // namespace batch
