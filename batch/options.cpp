#include "batch/options.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "batch/table_reader.hpp"
#include "exact/vorlak.hpp"

namespace batch {
namespace {

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::int64_t integer_in(std::string_view option, std::string_view text, std::int64_t low,
                        std::int64_t high) {
  const std::optional<std::int64_t> value = parse_integer(text);
  if (!value || *value < low || *value > high) {
    throw UsageError(std::string(option) + " takes a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return *value;
}

Criteria parse_criteria(std::string_view text) {
  std::array<double, 3> values{};
  std::size_t start = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::size_t comma = text.find(',', start);
    const bool last = k + 1 == values.size();
    const std::optional<double> value =
        last == (comma == std::string_view::npos) ? parse_number(text.substr(start, comma - start))
                                                  : std::nullopt;
    if (!value) {
      throw UsageError("--hybrid takes three numbers EXPLIM,PCTLIM,MINLIM, not '" +
                       std::string(text) + "'");
    }
    values[k] = *value;
    start = comma + 1;
  }
  return {.EXPLIM = values[0], .PCTLIM = values[1], .MINLIM = values[2]};
}

// Splits "--name=value" and fetches the value of "--name value".
class ArgumentList {
 public:
  explicit ArgumentList(std::span<const std::string_view> args) : args_(args) {}
  bool done() const { return next_ >= args_.size(); }
  std::string_view take() { return args_[next_++]; }
  std::string_view value_of(std::string_view option, std::optional<std::string_view> inline_value) {
    if (inline_value) return *inline_value;
    if (done()) throw UsageError(std::string(option) + " needs a value");
    return take();
  }

 private:
  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
};

void apply_option(std::string_view name, std::optional<std::string_view> inline_value,
                  ArgumentList& list, Options& options, bool& fixed_workspace) {
  const auto value = [&] { return list.value_of(name, inline_value); };
  const auto no_value = [&] {
    if (inline_value) throw UsageError(std::string(name) + " takes no value");
  };
  if (name == "--help") {
    no_value();
    options.help = true;
  } else if (name == "--exact") {
    no_value();
    options.criteria.EXPLIM = 0.0;
  } else if (name == "--hybrid") {
    options.criteria = parse_criteria(value());
  } else if (name == "--jobs") {
    options.jobs = static_cast<int>(integer_in(name, value(), 1, kMaxJobs));
  } else if (name == "--workspace") {
    options.policy.first_words = integer_in(name, value(), 1, exact::kMaxArenaWords);
    fixed_workspace = true;
  } else if (name == "--max-workspace") {
    options.policy.max_words = integer_in(name, value(), exact::WKSIZE, exact::kMaxArenaWords);
  } else {
    throw UsageError("unknown option '" + std::string(name) + "'");
  }
}

}  // namespace

Options parse_options(std::span<const std::string_view> args, int default_jobs) {
  Options options;
  options.jobs = default_jobs;
  bool fixed_workspace = false;
  bool options_end = false;
  ArgumentList list(args);
  while (!list.done()) {
    const std::string_view arg = list.take();
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else {
      const std::size_t equals = arg.find('=');
      const std::optional<std::string_view> inline_value =
          equals == std::string_view::npos ? std::nullopt
                                           : std::optional(arg.substr(equals + 1));
      apply_option(arg.substr(0, equals), inline_value, list, options, fixed_workspace);
    }
  }
  if (fixed_workspace) options.policy.max_words = options.policy.first_words;
  return options;
}

std::string help_text(int default_jobs) {
  return "Usage: vorlak [OPTION]... [FILE]...\n"
         "Fisher's exact test (or its hybrid approximation) for every table in the FILEs, or in\n"
         "standard input when no FILE is given or a FILE is -.\n"
         "\n"
         "Input: each table is NROW NCOL followed by its cells row by row; blanks and line ends\n"
         "are free, tables follow one another, and a line whose first non-blank character is #\n"
         "is a comment.\n"
         "Output: one tab-separated line per table, in input order: its number (from 1), PRE,\n"
         "PRT and the arena size in words that gave them; or its number, 'error', the code and\n"
         "the message of the package's report.\n"
         "\n"
         "Options:\n"
         "  --jobs N               compute N tables at once, on N threads (default: the number of\n"
         "                         cores, here " + std::to_string(default_jobs) + ")\n"
         "  --workspace WORDS      compute every table once, in an arena of WORDS 32-bit words\n"
         "                         (1 to 2^28) (default: 200000 words, then the retries below)\n"
         "  --max-workspace WORDS  compute a table that ends in code 6, 7 or 40 again with twice\n"
         "                         the arena, up to WORDS words (default 67108864 = 2^26; at\n"
         "                         least 200000)\n"
         "  --exact                turn the hybrid approximation off (EXPLIM = 0)\n"
         "  --hybrid E,P,M         hybrid criteria EXPLIM,PCTLIM,MINLIM (default 5,80,1); the\n"
         "                         later of --exact and --hybrid wins\n"
         "  --help                 print this text and exit\n"
         "\n"
         "Exit status: 0 when every table gave a p-value, 1 when some table gave an error line,\n"
         "2 for malformed input (named with its file and line on standard error, after the lines\n"
         "of the tables before it) or a command line that cannot be run.\n";
}

}  // namespace batch
