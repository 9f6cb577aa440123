/*
 * Turns the argument list into an Options value, or throws a UsageError that says what was
 * refused. parse_options walks the arguments once from left to right: files are collected, and an
 * option goes through apply_option, which tries --hybrid, then the flags, then the options with a
 * value. The value parsers accept a text as a whole or refuse it. A later option overwrites an
 * earlier one, so the rules between options wait for check_combination after the walk, which
 * relies on the marks kept in Given.
 */
#include "batch/options.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "solver/text.hpp"
#include "exact/vorlak.hpp"

namespace batch {

using solver::Criteria;
using solver::Fallback;
using solver::kConsoleCriteria;
using solver::kMaxSeconds;
using solver::kMaxSimulations;
using solver::kMaxWorkUnits;
using solver::parse_number;
using solver::quoted;
namespace {

// The whole text must be the number: from_chars skips no blanks and takes no leading '+', and a
// stop before the end is refused. So "12x", "+5" and "" give nothing, as does a value that T
// cannot hold; for an unsigned T "-1" fails too.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
  T value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Being noreturn, it lets a caller use its optional right after the check, and lets alternative_of
// end without a return.
[[noreturn]] void refuse(std::string_view option, const std::string& wants, std::string_view text) {
  throw UsageError(std::string(option) + " takes " + wants + ", not " + quoted(text));
}

// Both bounds are allowed. Text that is no number, a number too large for 64 bits and one outside
// the bounds all end in the same message, which states the range.
std::int64_t integer_in(std::string_view option, std::string_view text, std::int64_t low,
                        std::int64_t high) {
  const std::optional<std::int64_t> value = parse_integer<std::int64_t>(text);
  if (!value || *value < low || *value > high) {
    refuse(option, "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
           text);
  }
  return *value;
}

double seconds_of(std::string_view option, std::string_view text) {
  const std::optional<double> value = parse_number(text);
  // Written as a negated acceptance so that a NaN, for which both comparisons are false, is
  // refused; testing for "<= 0 or > kMaxSeconds" instead would let it through.
  if (!value || !(*value > 0.0 && *value <= kMaxSeconds)) {
    refuse(option, "a number of seconds above 0 and at most 1e9", text);
  }
  return *value;
}

// One byte that cannot start or end a field otherwise, or "tab" (or "\t") for a tab, which a
// command line does not take easily.
char delimiter_of(std::string_view option, std::string_view text) {
  if (text == "tab" || text == "\\t") return '\t';
  // The size test also refuses an empty value and a character of several bytes, such as a
  // non-ASCII one in UTF-8.
  if (text.size() != 1 || text == "\"" || text == "\n" || text == "\r") {
    refuse(option, "one character other than a double quote or a line end, or tab", text);
  }
  return text.front();
}

solver::Alternative alternative_of(std::string_view option, std::string_view text) {
  // The text must equal a name that alternative_name gives, case included. The message below
  // spells the names out again, so the two have to be kept in step.
  for (const solver::Alternative alternative :
       {solver::Alternative::kTwoSided, solver::Alternative::kLess,
        solver::Alternative::kGreater}) {
    if (text == solver::alternative_name(alternative)) return alternative;
  }
  refuse(option, "two-sided, less or greater", text);
}

double level_of(std::string_view option, std::string_view text) {
  const std::optional<double> value = parse_number(text);
  // 0 and 1 themselves are refused, and a NaN too, by the negated form: 0.95 passes, 95 does not.
  if (!value || !(*value > 0.0 && *value < 1.0)) {
    refuse(option, "a number above 0 and below 1", text);
  }
  return *value;
}

// Takes exactly three finite numbers separated by commas. For "5,80,1" the commas are found at 1
// and 4, so the pieces are "5", "80" and, from 5 to the end, "1".
Criteria parse_criteria(std::string_view text) {
  std::array<double, 3> values{};
  std::size_t start = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::size_t comma = text.find(',', start);
    const bool last = k + 1 == values.size();
    // A piece is parsed only if a comma follows it exactly when it is not the last. "5,80" fails
    // at k = 1, where the comma is absent, and "5,80,1,2" at k = 2, where there is one too many.
    // For the last piece comma is npos, and substr cuts the oversized count at the end of the
    // text.
    const std::optional<double> value = last == (comma == std::string_view::npos)
                                            ? parse_number(text.substr(start, comma - start))
                                            : std::nullopt;
    if (!value || !std::isfinite(*value)) {
      refuse("--hybrid", "three numbers EXPLIM,PCTLIM,MINLIM", text);
    }
    values[k] = *value;
    start = comma + 1;
  }
  return {.EXPLIM = values[0], .PCTLIM = values[1], .MINLIM = values[2]};
}

// Splits "--name=value" and fetches the value of "--name value".
class ArgumentList {
 public:
  // Only views are kept, here and in what take returns: the arguments must outlive the list.
  explicit ArgumentList(std::span<const std::string_view> args) : args_(args) {}
  bool done() const { return next_ >= args_.size(); }
  // Needs !done(), since the index is not checked here.
  std::string_view take() { return args_[next_++]; }
  std::string_view value_of(std::string_view option, std::optional<std::string_view> inline_value) {
    // An inline value counts even when empty: "--seed=" yields "" and leaves the next argument
    // alone. Without one the next argument is taken whatever it looks like, so "--jobs --csv"
    // reads "--csv" as the number and is refused.
    if (inline_value) return *inline_value;
    if (done()) throw UsageError(std::string(option) + " needs a value");
    return take();
  }

 private:
  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
};

// What the command line said beyond the options themselves, checked once all are read.
struct Given {
  // The values in Options cannot tell a setting that was given from its default, so these marks
  // are set beside them.
  bool workspace = false;
  bool max_workspace = false;
  bool csv_labels = false;
  bool delimiter = false;
  bool conf_level = false;
};

// The options that take no value.
bool apply_flag(std::string_view name, Options& options, Given& given) {
  // For a name that is no flag this returns false with options and given untouched, so that
  // apply_option can go on to the options with a value.
  Settings& s = options.settings;
  if (name == "--help" || name == "-h") {
    options.help = true;
  } else if (name == "--version" || name == "-V") {
    options.version = true;
  } else if (name == "--exact") {
    // --exact, --simulate and --hybrid each set both switches, so the last one given wins and
    // hybrid and simulate are not left true together.
    s.hybrid = false;
    s.simulate = false;
  } else if (name == "--simulate") {
    s.hybrid = false;
    s.simulate = true;
  } else if (name == "--no-fallback") {
    s.fallback = Fallback::kNone;
  } else if (name == "--round") {
    s.round = true;
  } else if (name == "--csv") {
    options.format = InputFormat::kCsv;
  } else if (name == "--header") {
    options.csv.header = true;
    given.csv_labels = true;
  } else if (name == "--row-names") {
    options.csv.row_names = true;
    given.csv_labels = true;
  } else if (name == "--statistics") {
    s.statistics = true;
  } else if (name == "--source") {
    options.source = true;
  } else if (name == "--progress") {
    // Shares its field with --quiet: the later of the two holds.
    options.progress = ProgressMode::kShown;
  } else if (name == "--quiet") {
    options.progress = ProgressMode::kHidden;
  } else {
    return false;
  }
  return true;
}

// The options that take a value.
void apply_valued(std::string_view name, std::string_view value, Options& options, Given& given) {
  // The name has already been matched against kValued; one that no branch here knows would be
  // dropped without an error. A new option therefore needs both an entry there and a branch here.
  Settings& s = options.settings;
  if (name == "--jobs") {
    // The range is checked in 64 bits before the value is narrowed to int.
    options.jobs = static_cast<int>(integer_in(name, value, 1, kMaxJobs));
  } else if (name == "--threads-per-table") {
    s.threads_per_table = static_cast<int>(integer_in(name, value, 1, kMaxJobs));
  } else if (name == "--workspace") {
    s.workspace = integer_in(name, value, 1, exact::kMaxArenaWords);
    given.workspace = true;
  } else if (name == "--max-workspace") {
    // The lower bound is WKSIZE here, not 1 as for --workspace.
    s.max_workspace = integer_in(name, value, exact::WKSIZE, exact::kMaxArenaWords);
    given.max_workspace = true;
  } else if (name == "--max-work") {
    s.max_work = integer_in(name, value, 1, kMaxWorkUnits);
  } else if (name == "--max-seconds") {
    s.max_seconds = seconds_of(name, value);
  } else if (name == "--max-memory") {
    s.max_memory = bytes_of(name, value);
  } else if (name == "--simulations") {
    s.simulations = integer_in(name, value, 1, kMaxSimulations);
  } else if (name == "--delimiter") {
    options.csv.delimiter = delimiter_of(name, value);
    given.delimiter = true;
  } else if (name == "--alternative") {
    s.alternative = alternative_of(name, value);
  } else if (name == "--conf-level") {
    s.conf_level = level_of(name, value);
    given.conf_level = true;
  } else if (name == "--seed") {
    // Seeds use the full unsigned 64-bit range, whose upper half does not fit the signed
    // integer_in.
    const std::optional<std::uint64_t> seed = parse_integer<std::uint64_t>(value);
    if (!seed) refuse(name, "a whole number from 0 to 18446744073709551615", value);
    s.seed = *seed;
  }
}

void apply_option(std::string_view name, std::optional<std::string_view> inline_value,
                  ArgumentList& list, Options& options, Given& given) {
  // Handled before the others because its value is optional: in "--hybrid 5,80,1" the next
  // argument stays a file name. "--hybrid=" has a value, an empty one, and is refused rather than
  // given the default criteria.
  if (name == "--hybrid") {
    options.settings.hybrid = true;
    options.settings.simulate = false;
    options.settings.criteria = inline_value ? parse_criteria(*inline_value) : kConsoleCriteria;
    return;
  }
  if (apply_flag(name, options, given)) {
    // "--csv=1" ends here. The flag is already set by then, but the exception discards the Options
    // being built.
    if (inline_value) throw UsageError(std::string(name) + " takes no value");
    return;
  }
  // Only an option of the table below takes the next argument as its value.
  static constexpr std::array<std::string_view, 12> kValued = {
      "--jobs",        "--workspace",   "--max-workspace", "--max-work",
      "--max-seconds", "--max-memory",  "--simulations",   "--seed",
      "--delimiter",   "--alternative", "--conf-level",    "--threads-per-table"};
  for (const std::string_view valued : kValued) {
    if (name == valued) {
      apply_valued(name, list.value_of(name, inline_value), options, given);
      return;
    }
  }
  throw UsageError("unknown option " + quoted(name));
}

void check_combination(const Options& options, const Given& given) {
  // Looks at the final state, so the order of the options does not matter: --header may come
  // before --csv.
  if (given.workspace && given.max_workspace) {
    throw UsageError(
        "--workspace (one arena, no retries) and --max-workspace (the largest of "
        "the retries) exclude each other");
  }
  if (given.csv_labels && options.format != InputFormat::kCsv) {
    throw UsageError("--header and --row-names need --csv");
  }
  if (given.delimiter && options.format != InputFormat::kCsv) {
    throw UsageError("--delimiter needs --csv");
  }
  if (given.conf_level && !options.settings.statistics) {
    throw UsageError("--conf-level (of the odds ratio's interval) needs --statistics");
  }
}

}  // namespace

std::int64_t bytes_of(std::string_view option, std::string_view text) {
  // The parser and the description of the form it accepts both come from the solver, so the
  // message follows the parser.
  const std::optional<std::int64_t> bytes = solver::parse_bytes(text);
  if (!bytes) {
    refuse(option, std::string(solver::kBytesForm), text);
  }
  return *bytes;
}

Options parse_options(std::span<const std::string_view> args, int default_jobs) {
  Options options;
  options.jobs = default_jobs;
  Given given;
  bool options_end = false;
  ArgumentList list(args);
  while (!list.done()) {
    const std::string_view arg = list.take();
    // After "--" everything is a file, even "--csv" or a second "--". An empty argument does not
    // start with "-" and is taken as a file name too.
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else {
      // Only the first '=' splits, so "--delimiter==" gives the value "=". Without one, equals is
      // npos and substr(0, equals) below is the whole argument.
      const std::size_t equals = arg.find('=');
      const std::optional<std::string_view> inline_value =
          equals == std::string_view::npos ? std::nullopt : std::optional(arg.substr(equals + 1));
      apply_option(arg.substr(0, equals), inline_value, list, options, given);
    }
  }
  // Reached with --help or --version as well: neither cuts the parsing or the checks short.
  check_combination(options, given);
  return options;
}

std::string version_text() { return "vorlak " + std::string(solver::kVersion) + "\n"; }

}  // namespace batch
