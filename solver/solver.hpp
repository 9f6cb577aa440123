// The solver: one answer for every table within a budget, as the vorlak command and the Python
// module give it. It sits on the package's public entries (exact/vorlak.hpp, simulate/simulate.hpp)
// and under the command and the module; installed with the package (target vorlak::solver).
//
// A table goes through these steps, the first that gives an answer ending them:
//   1. the checks of the input: the reader's fault, the package's report for a table that no
//      arena of the run holds, a cell that is not a whole number (unless Settings::round), the
//      package's checks (codes 1 to 3), made once per table;
//   2. Monte Carlo straight away with Settings::simulate;
//   3. the exact (or hybrid) try: Settings::workspace words once, or the fixed arena of
//      exact::WKSIZE words first (so that a table VORLAK solves gets VORLAK's result, bit for
//      bit) and then twice the arena on codes 6, 7 and 40, up to Settings::max_workspace; every
//      try stops at Settings::max_work units of work and, when set, at max_seconds;
//   4. a 2 x 2 table whose try cannot finish: the hypergeometric sum, exact;
//   5. with Fallback::kMonteCarlo, a table whose try cannot finish (codes 5, 6, 7, 30, 40, the
//      work bound, the deadline): Monte Carlo.
// Anything else is an error line. A Result says why as data (Why, TryEnd); note() makes its text.
// A result depends only on the table, its number and the settings, never on the thread that
// computes it or on how many there are; max_seconds alone makes it depend on the machine.
//
// Thread safety: a Solver serves one thread at a time; different Solvers may run at once, and
// share one MemoryBudget, which is thread-safe. solve_many may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exact/vorlak.hpp"
#include "simulate/simulate.hpp"
#include "solver/table.hpp"

#define VORLAK_VERSION_MAJOR 0
#define VORLAK_VERSION_MINOR 2
#define VORLAK_VERSION_STRING "0.2"

namespace solver {

class Activity;

inline constexpr std::string_view kVersion = VORLAK_VERSION_STRING;

// The hybrid criteria, and the console's (EXPLIM 5, PCTLIM 80, MINLIM 1), from the entry.
using exact::Criteria;
using exact::kConsoleCriteria;

// Largest arena of the exact try's retries: 2^22 words, 16 MiB (22.6 MiB with its path counts),
// so that every core of a large machine can hold one within kDefaultMaxMemory. Beyond it the
// tables that still fail are the ones that no arena this side of 2^28 words saves in time.
inline constexpr std::int64_t kDefaultMaxWorkspace = std::int64_t{1} << 22;
// Work units (ground::WorkMeter) of one exact try; reaching them ends the table's tries. A try
// that reaches them takes 6 to 12 s of one core here, by table; the slowest tables found (6 x 6,
// N = 80 to 100, whose earlier tries end in code 6 within 0.2 s) stop after 11.4 to 11.9 s.
// 2^29 would stop them after 8.6 s, but 8 of 3000 random tables would lose their exact p-value.
inline constexpr std::int64_t kDefaultMaxWork = std::int64_t{3} << 28;
// Random tables of a Monte Carlo estimate: 0.1 to 0.6 s of one core here for the tables that fall
// back (16 M tables/s on the published 5 x 7 table, 4.9 M/s on the 4 x 4 one of N = 592), and a
// 99 % interval of +-0.0006 around p = 0.05.
inline constexpr std::int64_t kDefaultSimulations = 1000000;
inline constexpr std::uint64_t kDefaultSeed = 1;
// Bytes of the large arenas (beyond the fixed one that every worker holds) at once: 1 GiB.
inline constexpr std::int64_t kDefaultMaxMemory = std::int64_t{1} << 30;

// The largest value of each setting, the command's and the Python module's alike.
// B: beyond it a table's draws take days (and (1 + count) / (B + 1) is exact in a double).
inline constexpr std::int64_t kMaxSimulations = std::int64_t{1} << 40;
// --max-seconds, --max-work and --max-memory: far beyond any run, inside their types (a deadline
// still inside the clock's range).
inline constexpr double kMaxSeconds = 1e9;
inline constexpr std::int64_t kMaxWorkUnits = std::int64_t{1} << 62;
inline constexpr std::int64_t kMaxMemoryBytes = std::int64_t{1} << 50;
// Threads are at most this many: no machine this runs on has more cores.
inline constexpr int kMaxJobs = 1024;

enum class Method { kExact, kHybrid, kMonteCarlo, kError };
std::string_view method_name(Method method);  // "exact", "hybrid", "monte-carlo", "error"

// The alternative of a 2 x 2 table's test: two-sided (the package's p-value), or one tail of the
// hypergeometric distribution of its (1, 1) cell: less, P(X <= a); greater, P(X >= a).
using simulate::Alternative;
std::string_view alternative_name(Alternative alternative);  // "two-sided", "less", "greater"

enum class Fallback {
  kMonteCarlo,  // a table whose exact try cannot finish gets a Monte Carlo estimate
  kNone,        // ... keeps its error line
};

// One home for every default of the command and the Python module.
struct Settings {
  bool hybrid = false;                   // EXPLIM etc. from criteria; otherwise EXPLIM = 0
  Criteria criteria = kConsoleCriteria;  // used only when hybrid
  bool simulate = false;                 // Monte Carlo for every table
  Fallback fallback = Fallback::kMonteCarlo;
  std::optional<std::int64_t> workspace;  // one arena of this many words, no retries
  std::int64_t max_workspace = kDefaultMaxWorkspace;
  std::int64_t max_work = kDefaultMaxWork;  // per exact try, at least 1
  double max_seconds = 0.0;                 // per table's exact tries; 0: no deadline
  std::int64_t max_memory = kDefaultMaxMemory;
  std::int64_t simulations = kDefaultSimulations;  // at least 1
  std::uint64_t seed = kDefaultSeed;
  bool round = false;  // fractional cells rounded as the package does
  // Of a 2 x 2 table; another table with a one-sided alternative is an error line.
  Alternative alternative = Alternative::kTwoSided;
  // Statistics beside the p-value (Result::statistics), and the level of the odds ratio's
  // interval among them.
  bool statistics = false;
  double conf_level = 0.95;
  // Threads one table's computation may use (Monte Carlo's draws; the exact try's stages beyond
  // the fixed arena): 0, every core the process may run on that other tables leave idle; 1, one
  // thread. The result is the same for every count.
  int threads_per_table = 0;
};

// Throws std::invalid_argument, naming the setting and its range, unless every setting is in
// its range: the one check of the command's options and of the Python module's parameters.
void check_settings(const Settings& settings);

// A number of bytes: BYTES, or a whole number of KiB, MiB or GiB with the suffix K, M or G, from
// 1 byte to kMaxMemoryBytes; nothing for any other text.
std::optional<std::int64_t> parse_bytes(std::string_view text);
// What parse_bytes takes, for messages.
inline constexpr std::string_view kBytesForm =
    "a number of bytes from 1 to 2^50, with K, M or G for KiB, MiB or GiB";

// How an exact (or hybrid) try ended without a p-value.
struct TryEnd {
  enum class Kind {
    kReport,     // the package's report
    kWorkBound,  // Settings::max_work reached
    kTimeLimit,  // Settings::max_seconds reached
  };
  Kind kind = Kind::kReport;
  exact::Report report = exact::Report::kOutOfWorkspace;  // of kReport
  std::int64_t words = 0;                                 // arena of the last try
};

// Why a result is what it is, beyond its method.
enum class Why {
  kNone,                 // a p-value; try_end, if any, says what sent the table to its method
  kReport,               // error line: the package's checks refused the table (report)
  kInputFault,           // error line: the reader's fault (detail, the reader's own text)
  kFractionalCell,       // error line: cell (cell_row, cell_col) is cell_value, not a whole number
  kTryEnded,             // error line: the exact try ended (try_end) and nothing else answers
  kBeyondMonteCarlo,     // error line: Monte Carlo asked for a total above kMaxSimulatedTotal
  kNoDraws,              // error line: no block of draws within Monte Carlo's work bound
  kMonteCarloFailed,     // error line: the simulation itself failed (detail says how)
  kOneSidedNotTwoByTwo,  // error line: a one-sided alternative asked of a table not 2 x 2
};

// Largest total of a 2 x 2 table whose conditional odds ratio and interval are computed: their
// work grows as the square root of the total (about 30 ms at 4e9, half a second at 2^40).
inline constexpr std::int64_t kMaxOddsRatioTotal = std::int64_t{1} << 40;

// What a statistician reads beside Fisher's p-value, from the table's counts (the package's
// rounding): NaN where it does not apply.
struct Statistics {
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  double pearson = kNaN;             // Pearson's X^2
  double pearson_p = kNaN;           // its upper chi-square tail, computed as the tail itself
  double likelihood_ratio = kNaN;    // G^2 = 2 sum O ln(O / E)
  double likelihood_ratio_p = kNaN;  // its upper tail
  std::int64_t df = 0;               // (r' - 1)(c' - 1) over the lines with a nonzero total
  // 2 x 2 tables: the sample odds ratio a d / (b c) and the conditional maximum-likelihood
  // estimate with its exact interval at Settings::conf_level (one-sided for a one-sided
  // alternative); the last three up to kMaxOddsRatioTotal.
  double odds_ratio = kNaN;
  double conditional_odds_ratio = kNaN;
  double odds_ratio_low = kNaN;
  double odds_ratio_high = kNaN;
};

// A Monte Carlo estimate with fewer draws as extreme as the observed table than this says only
// that p is below its interval's upper bound: (1 + count) / (B + 1) is then the resolution of B,
// not a measurement of p (at count 9 the 99 % interval is still 3.3 to 19.5 over B).
inline constexpr std::int64_t kFewExtremeDraws = 10;
// A hybrid p-value below this is within the error of its chi-square tails, each computed to a
// relative tolerance of 1e-6 of the lower integral (1 minus the tail): it carries no information
// on how small the exact p-value is (a table of exact p 5.3e-39 gets 1.4e-6).
inline constexpr double kHybridFloor = 1e-5;

// Largest total that Monte Carlo takes: its ln(k!) tables take 16 (N + 1) bytes (256 MiB here).
inline constexpr std::int64_t kMaxSimulatedTotal = std::int64_t{1} << 24;

// One table's answer. NaN numbers and zero counts are empty columns of the command's line.
struct Result {
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::int64_t table = 0;
  Method method = Method::kError;
  double p_value = kNaN;  // PRE or the estimate, clamped to [0, 1]
  double p_table = kNaN;  // PRT, or the observed table's probability computed the same way
  double ci_low = kNaN;   // 99 % interval of a Monte Carlo estimate
  double ci_high = kNaN;
  std::int64_t workspace = 0;    // arena words of an exact or hybrid result
  std::int64_t simulations = 0;  // B of a Monte Carlo estimate

  Why why = Why::kNone;
  std::optional<TryEnd> try_end;  // the exact try that did not finish, if one was made
  exact::Report report = exact::Report::kOutOfWorkspace;  // of Why::kReport
  std::string detail;                       // of Why::kInputFault and Why::kMonteCarloFailed
  std::int32_t cell_row = 0, cell_col = 0;  // of Why::kFractionalCell
  double cell_value = 0.0;
  bool hypergeometric_sum = false;     // an exact 2 x 2 p-value from the sum, not the network
  std::int64_t simulations_asked = 0;  // B asked for, when Monte Carlo's work bound cut it
  std::int64_t extreme = 0;            // of a Monte Carlo estimate: draws as extreme as the table
  // With Settings::statistics, of every table that passed the checks.
  std::optional<Statistics> statistics;
  Alternative alternative = Alternative::kTwoSided;  // of Why::kOneSidedNotTwoByTwo
};

// The statistics of a table of counts, row by row (cell (i, j), both from 0, at i * ncol + j),
// as the solver gives them. Throws std::invalid_argument for a negative count, a total of 0 or
// above 2^53, or a conf_level outside (0, 1).
Statistics statistics_of(std::span<const std::int64_t> counts, std::int32_t nrow, std::int32_t ncol,
                         double conf_level, Alternative alternative);

// The package report's code of an error line, or of the exact try that another method replaced;
// 0 for the solver's own checks, the work bound and the time limit.
std::int32_t report_code(const Result& result);

// The text of the command's note column and the module's note: "" for nothing to say; "code N:
// MESSAGE" for a package report; "row 2, column 1: 3.5 is not a whole number"; what sent the
// table to another method ("code 6 at 4194304 words", "work bound at 200000 words",
// "hypergeometric sum after code 5"); a B cut by Monte Carlo's work bound; that a Monte Carlo
// p-value is only below its interval's upper bound; that a hybrid p-value is below its floor.
std::string note(const Result& result);
// The report's text alone, for an error line with a report code ("NCOL must be greater than
// 1.0."), or the note when there is no code.
std::string message(const Result& result);

// Bytes that an arena of `words` words takes with the path counts of its State.
std::int64_t arena_bytes(std::int64_t words);

// Shares the bytes of the large arenas among the workers: a worker waits until its arena fits
// next to the others'. A request beyond the whole budget waits until it is alone, so no
// worker waits for ever.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t bytes);
  // Returns what it took once that fits; throws exact::Stopped (kCancelled) when cancel is set
  // while it waits.
  std::int64_t acquire(std::int64_t bytes, const std::atomic<bool>* cancel = nullptr);
  void release(std::int64_t taken);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const std::int64_t capacity_;
  std::int64_t used_ = 0;
};

// One per thread: owns its arena, State and Monte Carlo storage, kept from table to table (a
// large arena is given back after the table that needed it).
class Solver {
 public:
  // The budget and the activity board, when given, must outlive the solver; `worker` is the
  // solver's slot on the board. Throws std::invalid_argument for settings out of range.
  explicit Solver(const Settings& settings, MemoryBudget* budget = nullptr,
                  Activity* activity = nullptr, int worker = 0);
  ~Solver();
  Solver(Solver&&) noexcept;
  Solver& operator=(Solver&&) noexcept;

  // Throws exact::Stopped (kCancelled) once cancel is set, std::bad_alloc when memory fails.
  Result solve(const Table& table, const std::atomic<bool>* cancel = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Many tables on `jobs` threads; the results in input order, the same for every jobs. The first
// failure in table order (cancel, memory, a thread that cannot start) is rethrown once every
// thread has stopped.
std::vector<Result> solve_many(std::span<const Table> tables, const Settings& settings, int jobs,
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace solver
