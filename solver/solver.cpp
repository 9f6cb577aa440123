#include "solver/solver.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "ground/cores.hpp"
#include "simulate/simulate.hpp"
#include "solver/activity.hpp"
#include "solver/cells.hpp"
#include "solver/text.hpp"

namespace solver {
namespace {

using Clock = std::chrono::steady_clock;

// Units of Monte Carlo work (draws x cells) of one table: all of the default B up to 256 cells;
// 7.7 M draws of the published 5 x 7 table (about a second of one core here), 16.8 M of a 4 x 4
// table (about nine seconds at N = 592, where each draw costs more).
constexpr std::int64_t kMaxSimulationWork = std::int64_t{1} << 28;
// The smallest arena whose State runs the exact try's stages on several threads: a table that the
// first three arenas did not hold. Below it the tables take milliseconds, and a threaded State
// costs more to make (its 57 MiB of scratch) and its rounds more to run than they save.
constexpr std::int64_t kThreadedArenaWords = 8 * std::int64_t{exact::WKSIZE};
// Bytes that a State made for several threads keeps beside its arena, counted in the memory
// budget: 57 MiB resident when made for 15 threads, and up to 48 MiB of a chunk's values that a
// large stage touches.
constexpr std::int64_t kThreadedStateBytes = std::int64_t{108} << 20;
// Largest total of a 2 x 2 table for the hypergeometric sum: its terms stay exact integers.
constexpr std::int64_t kMaxTwoByTwoTotal = std::int64_t{1} << 53;

std::int32_t code_of(exact::Report report) { return exact::report_text(report).code; }

// Ends after which another method may answer: the margins' keys overflow, no room left at the
// largest arena, the longest-path search overflows, the work bound, the time limit.
bool can_fall_back(const TryEnd& end) {
  if (end.kind != TryEnd::Kind::kReport) return true;
  const std::int32_t code = code_of(end.report);
  return code == ground::number(ground::Code::kKeyOverflow) ||
         code == ground::number(ground::Code::kLongestPathFull) || ground::needs_more_room(code);
}

// "code 6 at 4194304 words", "code 5" (no arena cures it), "work bound at 200000 words".
std::string try_end_note(const TryEnd& end) {
  const std::string at = " at " + std::to_string(end.words) + " words";
  switch (end.kind) {
    case TryEnd::Kind::kWorkBound:
      return "work bound" + at;
    case TryEnd::Kind::kTimeLimit:
      return "time limit" + at;
    case TryEnd::Kind::kReport:
      break;
  }
  const std::int32_t code = code_of(end.report);
  const std::string text = "code " + std::to_string(code);
  return code == ground::number(ground::Code::kKeyOverflow) ? text : text + at;
}

std::string report_note(exact::Report report) {
  const exact::ReportText text = exact::report_text(report);
  return "code " + std::to_string(text.code) + ": " + std::string(text.message);
}

Result error_line(std::int64_t table, Why why) {
  Result result;
  result.table = table;
  result.why = why;
  return result;
}

Result report_line(std::int64_t table, exact::Report report) {
  Result result = error_line(table, Why::kReport);
  result.report = report;
  return result;
}

Result try_end_line(std::int64_t table, const TryEnd& end) {
  Result result = error_line(table, Why::kTryEnded);
  result.try_end = end;
  return result;
}

double clamped(double p) { return std::clamp(p, 0.0, 1.0); }

double cell(const Table& table, std::int32_t i, std::int32_t j) {
  return table.cells[static_cast<std::size_t>(std::int64_t{j - 1} * table.NROW + i - 1)];
}

// The whole numbers that the package makes of the cells (the nearest, halves away from zero),
// row by row; nothing when one is beyond 32 bits.
std::optional<std::vector<std::int32_t>> counts_of(const Table& table) {
  std::vector<std::int32_t> counts;
  counts.reserve(table.cells.size());
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j) {
      const double nearest = ground::nearest_count(cell(table, i, j));
      if (!(nearest < 2147483648.0)) return std::nullopt;
      counts.push_back(static_cast<std::int32_t>(nearest));
    }
  }
  return counts;
}

// Criteria whose EXPLIM is not positive make the package take BIGEXP as the least expected value,
// which no sub-table passes: the result is the exact one, and is labelled so.
bool hybrid_in_use(const Settings& settings) {
  return settings.hybrid && settings.criteria.EXPLIM > 0.0;
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::kExact:
      return "exact";
    case Method::kHybrid:
      return "hybrid";
    case Method::kMonteCarlo:
      return "monte-carlo";
    case Method::kError:
      return "error";
  }
  return "error";
}

void check_settings(const Settings& s) {
  const auto require = [](bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
  };
  require(!s.workspace || (*s.workspace >= 1 && *s.workspace <= exact::kMaxArenaWords),
          "workspace: from 1 to 2^28 words");
  require(s.max_workspace >= exact::WKSIZE && s.max_workspace <= exact::kMaxArenaWords,
          "max_workspace: from 200000 to 2^28 words");
  require(s.max_work >= 1 && s.max_work <= kMaxWorkUnits, "max_work: from 1 to 2^62");
  require(s.max_seconds >= 0.0 && s.max_seconds <= kMaxSeconds, "max_seconds: from 0 to 1e9");
  require(s.max_memory >= 1 && s.max_memory <= kMaxMemoryBytes, "max_memory: from 1 to 2^50 bytes");
  require(s.simulations >= 1 && s.simulations <= kMaxSimulations, "simulations: from 1 to 2^40");
  require(std::isfinite(s.criteria.EXPLIM) && std::isfinite(s.criteria.PCTLIM) &&
              std::isfinite(s.criteria.MINLIM),
          "criteria: finite numbers");
  require(s.conf_level > 0.0 && s.conf_level < 1.0, "conf_level: above 0 and below 1");
  require(s.threads_per_table >= 0 && s.threads_per_table <= kMaxJobs,
          "threads_per_table: from 0 (every core) to 1024");
}

std::string_view alternative_name(Alternative alternative) {
  switch (alternative) {
    case Alternative::kTwoSided:
      return "two-sided";
    case Alternative::kLess:
      return "less";
    case Alternative::kGreater:
      return "greater";
  }
  return "two-sided";
}

Statistics statistics_of(std::span<const std::int64_t> counts, std::int32_t nrow, std::int32_t ncol,
                         double conf_level, Alternative alternative) {
  if (!(conf_level > 0.0 && conf_level < 1.0)) {
    throw std::invalid_argument("conf_level: above 0 and below 1");
  }
  Statistics statistics;
  const simulate::ChiSquare pearson = simulate::pearson_chi_square(counts, nrow, ncol);
  const simulate::ChiSquare g2 = simulate::likelihood_ratio(counts, nrow, ncol);
  statistics.pearson = pearson.statistic;
  statistics.pearson_p = pearson.p_value;
  statistics.likelihood_ratio = g2.statistic;
  statistics.likelihood_ratio_p = g2.p_value;
  statistics.df = pearson.df;
  if (nrow != 2 || ncol != 2) return statistics;
  const std::int64_t a = counts[0], b = counts[1], c = counts[2], d = counts[3];
  statistics.odds_ratio = simulate::sample_odds_ratio(a, b, c, d);
  if (a + b + c + d <= kMaxOddsRatioTotal) {
    statistics.conditional_odds_ratio = simulate::conditional_odds_ratio(a, b, c, d);
    const simulate::OddsRatioInterval interval =
        simulate::conditional_odds_ratio_interval(a, b, c, d, conf_level, alternative);
    statistics.odds_ratio_low = interval.low;
    statistics.odds_ratio_high = interval.high;
  }
  return statistics;
}

std::optional<std::int64_t> parse_bytes(std::string_view text) {
  std::int64_t unit = 1;
  std::string_view digits = text;
  if (!digits.empty()) {
    const char last = digits.back();
    const int shift = last == 'K' ? 10 : last == 'M' ? 20 : last == 'G' ? 30 : 0;
    if (shift > 0) {
      unit = std::int64_t{1} << shift;
      digits.remove_suffix(1);
    }
  }
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (value < 1 || value > kMaxMemoryBytes / unit) return std::nullopt;
  return value * unit;
}

std::int32_t report_code(const Result& r) {
  if (r.why == Why::kReport) return code_of(r.report);
  if (r.try_end && r.try_end->kind == TryEnd::Kind::kReport) return code_of(r.try_end->report);
  return 0;
}

std::string note(const Result& r) {
  switch (r.why) {
    case Why::kReport:
      return report_note(r.report);
    case Why::kInputFault:
      return r.detail;
    case Why::kMonteCarloFailed:
      return (r.try_end ? try_end_note(*r.try_end) + "; " : "") + "Monte Carlo failed: " + r.detail;
    case Why::kFractionalCell:
      return fractional_note(r.cell_row, r.cell_col, r.cell_value);
    case Why::kTryEnded:
      if (r.try_end->kind == TryEnd::Kind::kReport) return report_note(r.try_end->report);
      return try_end_note(*r.try_end);
    case Why::kBeyondMonteCarlo:
      return "total beyond Monte Carlo (above 2^24)";
    case Why::kNoDraws:
      return (r.try_end ? try_end_note(*r.try_end) + "; " : "") +
             "no block of draws within the work bound";
    case Why::kOneSidedNotTwoByTwo:
      return "a one-sided alternative (" + std::string(alternative_name(r.alternative)) +
             ") needs a 2 x 2 table";
    case Why::kNone:
      break;
  }
  if (r.hypergeometric_sum) {
    return r.try_end ? "hypergeometric sum after " + try_end_note(*r.try_end)
                     : std::string("hypergeometric sum");
  }
  std::string text = r.try_end ? try_end_note(*r.try_end) : std::string();
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += "; ";
    text += part;
  };
  if (r.simulations_asked != 0) {
    add("B cut from " + std::to_string(r.simulations_asked) + " by the work bound");
  }
  if (r.method == Method::kMonteCarlo && r.extreme < kFewExtremeDraws) {
    add("p below " + shortest(r.ci_high) + ": " + std::to_string(r.extreme) + " of " +
        std::to_string(r.simulations) + " draws as extreme");
  }
  if (r.method == Method::kHybrid && r.p_value < kHybridFloor) {
    add("hybrid p below 1e-5: within its chi-square tolerance, no measure of the exact p");
  }
  return text;
}

std::string message(const Result& r) {
  if (r.why == Why::kReport) return std::string(exact::report_text(r.report).message);
  if (r.why == Why::kTryEnded && r.try_end->kind == TryEnd::Kind::kReport) {
    return std::string(exact::report_text(r.try_end->report).message);
  }
  return note(r);
}

std::int64_t arena_bytes(std::int64_t words) {
  return 4 * words + 8 * exact::pathcount_capacity(words) +
         static_cast<std::int64_t>(exact::kNetworkStateBytes);
}

// ---------------------------------------------------------------------------------------------
// MemoryBudget

MemoryBudget::MemoryBudget(std::int64_t bytes) : capacity_(std::max<std::int64_t>(bytes, 1)) {}

std::int64_t MemoryBudget::acquire(std::int64_t bytes, const std::atomic<bool>* cancel) {
  const std::int64_t taken = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  // Woken by each release; a cancel is seen within the poll interval.
  while (used_ + taken > capacity_) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      throw ground::Stopped(ground::StopReason::kCancelled, 0);
    }
    freed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  used_ += taken;
  return taken;
}

void MemoryBudget::release(std::int64_t taken) {
  {
    const std::lock_guard lock(mutex_);
    used_ -= taken;
  }
  freed_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Solver

struct Solver::Impl {
  Settings settings;
  MemoryBudget* budget;
  Activity* activity;
  int worker;

  std::unique_ptr<std::int32_t[]> arena;
  std::optional<exact::State> state;
  std::int64_t capacity = 0;  // words of arena and state
  std::int64_t lease = 0;     // bytes taken from the budget for them

  // The exact (or hybrid) result of a table, or how its try ended.
  struct Exact {
    bool solved = false;
    double PRE = 0.0;
    double PRT = 0.0;
    std::int64_t words = 0;
    TryEnd end;
  };

  Impl(const Settings& s, MemoryBudget* b, Activity* a, int w)
      : settings(s), budget(b), activity(a), worker(w) {}

  Result solve(const Table& table, const std::atomic<bool>* cancel);
  Result answer(const Table& table, const exact::TableChecks& checks,
                const std::atomic<bool>* cancel);
  std::optional<Result> refusal(const Table& table, exact::TableChecks& checks) const;
  Exact exact_tries(const Table& table, const exact::TableChecks& checks,
                    const std::atomic<bool>* cancel);
  Exact exact_try(const Table& table, const exact::TableChecks& checks, std::int64_t words,
                  const exact::StopCondition& stop);
  Result exact_line(const Table& table, const Exact& exact) const;
  std::optional<simulate::TwoByTwo> hypergeometric_sum(const Table& table) const;
  std::optional<Result> two_by_two(const Table& table, const TryEnd* end) const;
  Result monte_carlo(const Table& table, const TryEnd* end, const std::atomic<bool>* cancel);
  void reserve(std::int64_t words, const std::atomic<bool>* cancel);
  void release_large();
  // The threads this table may take now: the cap, and with other workers beside it only as many
  // as are idle (its own one included).
  int table_threads() const {
    const int cap = settings.threads_per_table > 0 ? settings.threads_per_table : ground::usable_cores();
    return activity != nullptr ? std::min(cap, 1 + activity->idle()) : cap;
  }
  void enter(Phase phase, std::int64_t words = 0) const {
    if (activity != nullptr) activity->enter(worker, phase, words);
  }
};

// Grows the arena and its state to words, giving the old pair (and its share of the budget) back
// first, so that a worker never holds more than one arena and never waits holding a large one.
void Solver::Impl::reserve(std::int64_t words, const std::atomic<bool>* cancel) {
  if (words <= capacity) return;
  release_large();
  state.reset();
  arena.reset();
  capacity = 0;
  // A table that has needed this much room is a hard one: its stages may take the idle cores.
  const int threads = words >= kThreadedArenaWords ? table_threads() : 1;
  const std::int64_t bytes = arena_bytes(words) + (threads > 1 ? kThreadedStateBytes : 0);
  if (budget != nullptr && words > exact::WKSIZE) lease = budget->acquire(bytes, cancel);
  // Not cleared: the package initialises every array it reads, and an arena costs only the
  // pages that its tables touch.
  arena = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(words));
  state.emplace(words, threads);
  capacity = words;
}

void Solver::Impl::release_large() {
  if (capacity > exact::WKSIZE) {
    state.reset();
    arena.reset();
    capacity = 0;
  }
  if (lease > 0) {
    budget->release(lease);
    lease = 0;
  }
}

// The checks before any method: the reader's fault, the report of a table not kept, the
// command's own check of the cells, then the package's (codes 1 to 3), unless the reader made
// them. Sets the checks that the exact tries pass on.
std::optional<Result> Solver::Impl::refusal(const Table& table, exact::TableChecks& checks) const {
  if (!table.fault.empty()) {
    Result result = error_line(table.number, Why::kInputFault);
    result.detail = table.fault;
    return result;
  }
  if (table.refused) return report_line(table.number, *table.refused);
  if (!settings.round) {
    if (const std::optional<Cell> cell = first_fractional_cell(table)) {
      Result result = error_line(table.number, Why::kFractionalCell);
      result.cell_row = cell->row;
      result.cell_col = cell->col;
      result.cell_value = cell->value;
      return result;
    }
  }
  checks = table.checks ? *table.checks
                        : exact::check_table(table.NROW, table.NCOL, table.cells, table.NROW);
  if (checks.failure) return report_line(table.number, *checks.failure);
  return std::nullopt;
}

Solver::Impl::Exact Solver::Impl::exact_try(const Table& table, const exact::TableChecks& checks,
                                            std::int64_t words, const exact::StopCondition& stop) {
  const Criteria criteria = settings.hybrid ? settings.criteria : Criteria{};
  Exact exact;
  exact.words = words;
  try {
    exact::vorlak_in({arena.get(), static_cast<std::size_t>(words)}, *state, table.NROW, table.NCOL,
                     table.cells, table.NROW, criteria.EXPLIM, criteria.PCTLIM, criteria.MINLIM,
                     exact.PRT, exact.PRE, &stop, &checks);
    exact.solved = true;
  } catch (const exact::VorlakError& error) {
    exact.end = {TryEnd::Kind::kReport, error.report(), words};
  } catch (const exact::Stopped& stopped) {
    if (stopped.reason() == exact::StopReason::kCancelled) throw;
    const TryEnd::Kind kind = stopped.reason() == exact::StopReason::kWork
                                  ? TryEnd::Kind::kWorkBound
                                  : TryEnd::Kind::kTimeLimit;
    exact.end = {kind, exact::Report::kOutOfWorkspace, words};
  }
  return exact;
}

// The fixed arena first (or the one arena asked for), then twice the arena while the try ends for
// want of room, up to the largest. A size below the table's layout ends in code 40 at once and is
// passed over without being allocated; the result is the same.
Solver::Impl::Exact Solver::Impl::exact_tries(const Table& table, const exact::TableChecks& checks,
                                              const std::atomic<bool>* cancel) {
  exact::StopCondition stop;
  stop.max_work = settings.max_work;
  stop.cancel = cancel;
  if (settings.max_seconds > 0.0) {
    stop.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(settings.max_seconds));
  }
  const std::int64_t largest = settings.workspace.value_or(settings.max_workspace);
  const std::int64_t layout = exact::layout_words(table.NROW, table.NCOL, checks.total);
  std::int64_t words = settings.workspace.value_or(exact::WKSIZE);
  while (words < layout && words < largest) words = std::min(2 * words, largest);
  if (words < layout) {
    Exact exact;
    exact.words = words;
    exact.end = {TryEnd::Kind::kReport, exact::Report::kOutOfWorkspace, words};
    return exact;
  }
  const Phase phase = hybrid_in_use(settings) ? Phase::kHybrid : Phase::kExact;
  for (;;) {
    reserve(words, cancel);
    enter(phase, words);
    Exact exact = exact_try(table, checks, words, stop);
    const bool again = !exact.solved && exact.end.kind == TryEnd::Kind::kReport &&
                       ground::needs_more_room(code_of(exact.end.report)) && words < largest;
    if (!again) return exact;
    words = std::min(2 * words, largest);
  }
}

Result Solver::Impl::exact_line(const Table& table, const Exact& exact) const {
  Result result;
  result.table = table.number;
  result.method = hybrid_in_use(settings) ? Method::kHybrid : Method::kExact;
  result.p_value = clamped(exact.PRE);
  result.p_table = exact.PRT;
  result.workspace = exact.words;
  return result;
}

namespace {

// The one-sided tail of a 2 x 2 table within the sum's range, a = (1, 1), b = (1, 2), ...
double one_sided_p_value(const Table& table, Alternative alternative) {
  const auto count = [&](std::size_t k) {
    return static_cast<std::int64_t>(ground::nearest_count(table.cells[k]));
  };
  return simulate::hypergeometric_2x2_p_value(count(0), count(2), count(1), count(3), alternative);
}

// The table's counts row by row, and their statistics; nothing beyond the statistics' range.
std::optional<Statistics> statistics_for(const Table& table, const Settings& settings) {
  std::vector<std::int64_t> counts;
  counts.reserve(table.cells.size());
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j) {
      const double nearest = ground::nearest_count(cell(table, i, j));
      if (!(nearest >= 0.0 && nearest <= static_cast<double>(kMaxTwoByTwoTotal)))
        return std::nullopt;
      counts.push_back(static_cast<std::int64_t>(nearest));
    }
  }
  try {
    return statistics_of(counts, table.NROW, table.NCOL, settings.conf_level, settings.alternative);
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // a total beyond 2^53
  }
}

}  // namespace

// The exact sum of a 2 x 2 table, when the table is one and its total is within the sum's range.
std::optional<simulate::TwoByTwo> Solver::Impl::hypergeometric_sum(const Table& table) const {
  if (table.NROW != 2 || table.NCOL != 2) return std::nullopt;
  std::int64_t cells[4];
  std::int64_t total = 0;
  for (int k = 0; k < 4; ++k) {
    const double nearest = ground::nearest_count(table.cells[static_cast<std::size_t>(k)]);
    if (!(nearest <= static_cast<double>(kMaxTwoByTwoTotal))) return std::nullopt;
    cells[k] = static_cast<std::int64_t>(nearest);
    total += cells[k];
  }
  if (total > kMaxTwoByTwoTotal) return std::nullopt;
  // Column by column: a = (1, 1), c = (2, 1), b = (1, 2), d = (2, 2).
  return simulate::hypergeometric_2x2(cells[0], cells[2], cells[1], cells[3]);
}

// The exact p-value of a 2 x 2 table by the sum: every exact one (its accuracy does not fall with
// the total, as the network's log factorials' does), and a hybrid one whose try cannot finish.
std::optional<Result> Solver::Impl::two_by_two(const Table& table, const TryEnd* end) const {
  const std::optional<simulate::TwoByTwo> sum = hypergeometric_sum(table);
  if (!sum) return std::nullopt;
  Result result;
  result.table = table.number;
  result.method = Method::kExact;
  result.p_value = clamped(settings.alternative == Alternative::kTwoSided
                               ? sum->p_value
                               : one_sided_p_value(table, settings.alternative));
  result.p_table = sum->p_table;
  if (end != nullptr) result.try_end = *end;
  result.hypergeometric_sum = true;
  return result;
}

// Monte Carlo for the table: straight away (no try end) or after the exact try's end, which the
// note names. A table whose total is beyond Monte Carlo keeps its error line.
Result Solver::Impl::monte_carlo(const Table& table, const TryEnd* end,
                                 const std::atomic<bool>* cancel) {
  const std::optional<std::vector<std::int32_t>> counts = counts_of(table);
  std::int64_t total = 0;
  if (counts) {
    for (const std::int32_t c : *counts) total += c;
  }
  if (!counts || total > kMaxSimulatedTotal) {
    if (end != nullptr) return try_end_line(table.number, *end);
    return error_line(table.number, Why::kBeyondMonteCarlo);
  }
  enter(Phase::kMonteCarlo);
  // Release the arena's share before the draws' tables take their own.
  release_large();
  std::int64_t lease_bytes = 0;
  const std::int64_t tables_bytes =
      16 * (total + 1) + static_cast<std::int64_t>(simulate::kMaxCellTablesBytes);
  if (budget != nullptr && tables_bytes > arena_bytes(exact::WKSIZE)) {
    lease_bytes = budget->acquire(tables_bytes, cancel);
  }
  struct Lease {
    MemoryBudget* budget;
    std::int64_t bytes;
    ~Lease() {
      if (bytes > 0) budget->release(bytes);
    }
  } hold{budget, lease_bytes};

  simulate::Observed observed;
  simulate::Estimate estimate;
  // A failure of the simulation itself (its interval, say) is this table's alone; running out of
  // memory or threads, or a cancel, is the run's.
  try {
    // The margins' log factorials serve the observed table too: one table of N + 1 per table.
    std::vector<std::int32_t> rows, cols;
    simulate::margins_of(table.NROW, table.NCOL, *counts, rows, cols);
    const simulate::Margins margins(rows, cols, simulate::Sampler::kAuto, settings.simulations);
    observed = simulate::observe(table.NROW, table.NCOL, *counts, margins.logfact());
    exact::StopCondition stop;
    stop.max_work = kMaxSimulationWork;
    stop.cancel = cancel;
    const int threads = table_threads();
    estimate = simulate::monte_carlo(margins, observed.cost, settings.simulations,
                                     {settings.seed, static_cast<std::uint64_t>(table.number)},
                                     threads, &stop);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::system_error&) {
    throw;
  } catch (const exact::Stopped&) {
    throw;
  } catch (const std::exception& error) {
    Result result = error_line(table.number, Why::kMonteCarloFailed);
    if (end != nullptr) result.try_end = *end;
    result.detail = error.what();
    return result;
  }

  if (estimate.simulations == 0) {
    Result result = error_line(table.number, Why::kNoDraws);
    if (end != nullptr) result.try_end = *end;
    return result;
  }
  Result result;
  result.table = table.number;
  result.method = Method::kMonteCarlo;
  result.p_value = clamped(estimate.p_value);
  // A 2 x 2 table's probability from the sum's accurate terms, as its exact line has it.
  const std::optional<simulate::TwoByTwo> sum = hypergeometric_sum(table);
  result.p_table = sum ? sum->p_table : observed.p_table;
  result.ci_low = estimate.ci_low;
  result.ci_high = estimate.ci_high;
  result.simulations = estimate.simulations;
  if (end != nullptr) result.try_end = *end;
  result.extreme = estimate.count;
  if (estimate.simulations < settings.simulations) result.simulations_asked = settings.simulations;
  return result;
}

Result Solver::Impl::solve(const Table& table, const std::atomic<bool>* cancel) {
  exact::TableChecks checks;
  if (std::optional<Result> refused = refusal(table, checks)) return std::move(*refused);
  Result result = answer(table, checks, cancel);
  if (settings.statistics) result.statistics = statistics_for(table, settings);
  return result;
}

// The methods in their order, for a table that passed the checks.
Result Solver::Impl::answer(const Table& table, const exact::TableChecks& checks,
                            const std::atomic<bool>* cancel) {
  if (settings.alternative != Alternative::kTwoSided) {
    // A tail of the hypergeometric distribution is a 2 x 2 table's alone, and only the sum has it.
    if (table.NROW != 2 || table.NCOL != 2) {
      Result result = error_line(table.number, Why::kOneSidedNotTwoByTwo);
      result.alternative = settings.alternative;
      return result;
    }
    if (std::optional<Result> line = two_by_two(table, nullptr)) return std::move(*line);
    return report_line(table.number, exact::Report::kOutOfWorkspace);
  }
  if (settings.simulate) {
    // The package refuses a single column after the layout, which Monte Carlo has none of.
    if (table.NCOL < 2) return report_line(table.number, exact::Report::kTooFewColumns);
    return monte_carlo(table, nullptr, cancel);
  }
  if (!hybrid_in_use(settings)) {
    if (std::optional<Result> line = two_by_two(table, nullptr)) return std::move(*line);
  }
  const Exact exact = exact_tries(table, checks, cancel);
  if (exact.solved) return exact_line(table, exact);
  if (!can_fall_back(exact.end)) return try_end_line(table.number, exact.end);
  if (std::optional<Result> line = two_by_two(table, &exact.end)) return std::move(*line);
  if (settings.fallback == Fallback::kNone) return try_end_line(table.number, exact.end);
  return monte_carlo(table, &exact.end, cancel);
}

Solver::Solver(const Settings& settings, MemoryBudget* budget, Activity* activity, int worker) {
  check_settings(settings);
  impl_ = std::make_unique<Impl>(settings, budget, activity, worker);
}

Solver::~Solver() {
  if (impl_) impl_->release_large();
}
Solver::Solver(Solver&&) noexcept = default;
Solver& Solver::operator=(Solver&&) noexcept = default;

// Whatever happens to the table, the worker gives back a large arena and shows itself idle.
Result Solver::solve(const Table& table, const std::atomic<bool>* cancel) {
  Impl& impl = *impl_;
  if (impl.activity != nullptr) impl.activity->start(impl.worker, table);
  struct Done {
    Impl& impl;
    ~Done() {
      impl.release_large();
      if (impl.activity != nullptr) impl.activity->finish(impl.worker);
    }
  } done{impl};
  return impl.solve(table, cancel);
}

// ---------------------------------------------------------------------------------------------
// solve_many

std::vector<Result> solve_many(std::span<const Table> tables, const Settings& settings, int jobs,
                               const std::atomic<bool>* cancel) {
  check_settings(settings);
  const std::size_t count = tables.size();
  const int threads = static_cast<int>(std::clamp<std::size_t>(count, 1, std::max(jobs, 1)));
  std::vector<Result> results(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  MemoryBudget budget(settings.max_memory);
  Activity activity(threads);
  std::vector<Solver> solvers;
  for (int t = 0; t < threads; ++t) solvers.emplace_back(settings, &budget, &activity, t);
  const auto work = [&](int worker) {
    Solver& solver = solvers[static_cast<std::size_t>(worker)];
    for (std::size_t k = next++; k < count && !failed.load(); k = next++) {
      try {
        results[k] = solver.solve(tables[k], cancel);
      } catch (...) {
        failures[k] = std::current_exception();
        failed = true;
      }
    }
  };
  // A thread that cannot start ends the call once the started ones have stopped (a thread
  // destroyed while joinable would end the process).
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  std::exception_ptr no_thread;
  try {
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  } catch (const std::system_error& error) {
    no_thread = std::make_exception_ptr(
        std::system_error(error.code(), "cannot start " + std::to_string(threads) + " threads"));
    failed = true;
  } catch (...) {
    no_thread = std::current_exception();
    failed = true;
  }
  if (!no_thread) work(0);
  for (std::thread& thread : pool) thread.join();
  if (no_thread) std::rethrow_exception(no_thread);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return results;
}

}  // namespace solver
