// The batch computation: one answer for every table within a budget. Layer: top, beside
// dialogue/; it includes exact/vorlak.hpp, ground/, simulate/simulate.hpp and its own headers.
//
// A table goes through these steps, the first that gives an answer ending them:
//   1. the checks of the input: the package's report for a table that no arena of the run holds,
//      the reader's fault, a cell that is not a whole number (unless Settings::round);
//   2. Monte Carlo straight away with Settings::simulate;
//   3. the exact (or hybrid) try: Settings::workspace words once, or the fixed arena of
//      exact::WKSIZE words first (so that a table VORLAK solves gets VORLAK's result, bit for
//      bit) and then twice the arena on codes 6, 7 and 40, up to Settings::max_workspace; every
//      try stops at Settings::max_work units of work and, when set, at max_seconds;
//   4. a 2 x 2 table whose try cannot finish: the hypergeometric sum, exact;
//   5. with Fallback::kMonteCarlo, a table whose try cannot finish (codes 5, 6, 7, 30, 40, the
//      work bound, the deadline): Monte Carlo, the line's note saying why.
// Anything else is an error line. A result depends only on the table, its number and the
// settings, never on the thread that computes it or on how many there are; max_seconds alone
// makes it depend on the machine.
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

#include "batch/activity.hpp"
#include "batch/table.hpp"
#include "exact/vorlak.hpp"

namespace batch {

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
// back (8 M tables/s on the published 5 x 7 table, 1.8 M/s on the 4 x 4 one of N = 592), and a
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

enum class Method { kExact, kHybrid, kMonteCarlo, kError };
std::string_view method_name(Method method);  // "exact", "hybrid", "monte-carlo", "error"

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
};

// Throws std::invalid_argument, naming the setting and its range, unless every setting is in
// its range: the one check of the command's options and of the Python module's parameters.
void check_settings(const Settings& settings);

// One output line. NaN numbers and zero counts are empty columns.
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
  // The package report's code of an error line, or of the exact try that a fallback replaced;
  // 0 for the command's own checks and for the work bound.
  std::int32_t code = 0;
  std::string note;
};

// "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote\n"
std::string header_line();
// The result's line with its line end; doubles in the shortest digits that read back the same.
std::string format_line(const Result& result);

// Bytes that an arena of `words` words takes with the path counts of its State.
std::int64_t arena_bytes(std::int64_t words);

// Shares the bytes of the large arenas among the workers: a worker waits until its arena fits
// next to the others'. A request beyond the whole budget waits until it is alone, so no
// worker waits for ever.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t bytes);
  // Returns what it took once that fits; throws ground::Stopped (kCancelled) when cancel is set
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

  // Throws ground::Stopped (kCancelled) once cancel is set, std::bad_alloc when memory fails.
  Result solve(const Table& table, const std::atomic<bool>* cancel = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Many tables on `jobs` threads; the results in input order, the same for every jobs. The first
// failure in table order (cancel, memory) is rethrown once every thread has stopped.
std::vector<Result> solve_many(std::span<const Table> tables, const Settings& settings, int jobs,
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace batch
