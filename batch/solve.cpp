#include "batch/solve.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "batch/cells.hpp"
#include "batch/text.hpp"
#include "simulate/simulate.hpp"

namespace batch {
namespace {

using Clock = std::chrono::steady_clock;

// Units of Monte Carlo work (draws x cells) of one table: all of the default B up to 256 cells;
// 7.7 M draws of the published 5 x 7 table (about a second of one core here), 16.8 M of a 4 x 4
// table (about nine seconds at N = 592, where each draw costs more).
constexpr std::int64_t kMaxSimulationWork = std::int64_t{1} << 28;
// Largest total that Monte Carlo takes: its ln(k!) tables take 16 (N + 1) bytes (256 MiB here).
constexpr std::int64_t kMaxSimulatedTotal = std::int64_t{1} << 24;
// Largest total of a 2 x 2 table for the hypergeometric sum: its terms stay exact integers.
constexpr std::int64_t kMaxTwoByTwoTotal = std::int64_t{1} << 53;

// Why the exact try of a table cannot finish.
struct Failure {
  enum class Kind { kReport, kWork, kDeadline };
  Kind kind = Kind::kReport;
  ground::ReportText report{};  // of kReport
  std::int64_t words = 0;       // of the last try
};

// Codes after which another method may answer: the margins' keys overflow (5), no room left at
// the largest arena (6, 7, 40), the longest-path search overflows (30).
bool can_fall_back(const Failure& failure) {
  if (failure.kind != Failure::Kind::kReport) return true;
  const std::int32_t code = failure.report.code;
  return code == 5 || code == 30 || ground::needs_more_room(code);
}

// "code 6 at 4194304 words", "code 5" (no arena cures it), "work bound at 200000 words".
std::string failure_note(const Failure& failure) {
  const std::string at = " at " + std::to_string(failure.words) + " words";
  switch (failure.kind) {
    case Failure::Kind::kWork:
      return "work bound" + at;
    case Failure::Kind::kDeadline:
      return "time limit" + at;
    case Failure::Kind::kReport:
      break;
  }
  const std::string code = "code " + std::to_string(failure.report.code);
  return failure.report.code == 5 ? code : code + at;
}

Result error_line(std::int64_t table, std::int32_t code, std::string note) {
  Result result;
  result.table = table;
  result.code = code;
  result.note = std::move(note);
  return result;
}

Result report_line(std::int64_t table, ground::ReportText report) {
  return error_line(table, report.code,
                    "code " + std::to_string(report.code) + ": " + std::string(report.message));
}

Result failure_line(std::int64_t table, const Failure& failure) {
  if (failure.kind == Failure::Kind::kReport) return report_line(table, failure.report);
  return error_line(table, 0, failure_note(failure));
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
      const double nearest = std::floor(cell(table, i, j) + 0.5);
      if (!(nearest < 2147483648.0)) return std::nullopt;
      counts.push_back(static_cast<std::int32_t>(nearest));
    }
  }
  return counts;
}

void append_double(std::string& line, double value) {
  if (!std::isnan(value)) line += shortest(value);
}

void append_count(std::string& line, std::int64_t value) {
  if (value != 0) line += std::to_string(value);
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
}

std::string header_line() {
  return "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote\n";
}

std::string format_line(const Result& r) {
  std::string line = std::to_string(r.table);
  line += '\t';
  append_double(line, r.p_value);
  line += '\t';
  line += method_name(r.method);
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
  line += r.note;
  line += '\n';
  return line;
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

  // The exact (or hybrid) result of a table, or why there is none.
  struct Exact {
    bool solved = false;
    double PRE = 0.0;
    double PRT = 0.0;
    std::int64_t words = 0;
    Failure failure;
  };

  Impl(const Settings& s, MemoryBudget* b, Activity* a, int w)
      : settings(s), budget(b), activity(a), worker(w) {}

  Result solve(const Table& table, const std::atomic<bool>* cancel);
  std::optional<Result> refusal(const Table& table, std::int64_t& total) const;
  Exact exact_tries(const Table& table, std::int64_t total, const std::atomic<bool>* cancel);
  Exact exact_try(const Table& table, std::int64_t words, const exact::StopCondition& stop);
  Result exact_line(const Table& table, const Exact& exact) const;
  std::optional<Result> two_by_two(const Table& table, const Failure& failure) const;
  Result monte_carlo(const Table& table, const Failure* failure, const std::atomic<bool>* cancel);
  void reserve(std::int64_t words, const std::atomic<bool>* cancel);
  void release_large();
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
  if (budget != nullptr && words > exact::WKSIZE)
    lease = budget->acquire(arena_bytes(words), cancel);
  // Not cleared: the package initialises every array it reads, and an arena costs only the
  // pages that its tables touch.
  arena = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(words));
  state.emplace(words);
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
// command's own check of the cells, then the package's (codes 1 to 3). Sets the total.
std::optional<Result> Solver::Impl::refusal(const Table& table, std::int64_t& total) const {
  if (!table.fault.empty()) return error_line(table.number, 0, table.fault);
  if (table.refused) return report_line(table.number, *table.refused);
  if (!settings.round) {
    if (std::optional<std::string> note = fractional_cell(table)) {
      return error_line(table.number, 0, std::move(*note));
    }
  }
  try {
    exact::TableCheck check(table.NROW, table.NCOL, table.NROW);
    for (std::int32_t i = 1; i <= table.NROW; ++i) {
      for (std::int32_t j = 1; j <= table.NCOL; ++j) check.add(cell(table, i, j));
    }
    check.finish();
    total = check.total();
  } catch (const exact::VorlakError& error) {
    return report_line(table.number, {error.code(), error.message()});
  }
  return std::nullopt;
}

Solver::Impl::Exact Solver::Impl::exact_try(const Table& table, std::int64_t words,
                                            const exact::StopCondition& stop) {
  const Criteria criteria = settings.hybrid ? settings.criteria : Criteria{};
  Exact exact;
  exact.words = words;
  try {
    exact::vorlak_in({arena.get(), static_cast<std::size_t>(words)}, *state, table.NROW, table.NCOL,
                     table.cells, table.NROW, criteria.EXPLIM, criteria.PCTLIM, criteria.MINLIM,
                     exact.PRT, exact.PRE, &stop);
    exact.solved = true;
  } catch (const exact::VorlakError& error) {
    exact.failure = {Failure::Kind::kReport, {error.code(), error.message()}, words};
  } catch (const exact::Stopped& stopped) {
    if (stopped.reason() == exact::StopReason::kCancelled) throw;
    const Failure::Kind kind = stopped.reason() == exact::StopReason::kWork
                                   ? Failure::Kind::kWork
                                   : Failure::Kind::kDeadline;
    exact.failure = {kind, {}, words};
  }
  return exact;
}

// The fixed arena first (or the one arena asked for), then twice the arena while the failure is
// one of room, up to the largest. A size below the table's layout ends in code 40 at once and is
// passed over without being allocated; the result is the same.
Solver::Impl::Exact Solver::Impl::exact_tries(const Table& table, std::int64_t total,
                                              const std::atomic<bool>* cancel) {
  exact::StopCondition stop;
  stop.max_work = settings.max_work;
  stop.cancel = cancel;
  if (settings.max_seconds > 0.0) {
    stop.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(settings.max_seconds));
  }
  const std::int64_t largest = settings.workspace.value_or(settings.max_workspace);
  const std::int64_t layout = exact::layout_words(table.NROW, table.NCOL, total);
  std::int64_t words = settings.workspace.value_or(exact::WKSIZE);
  while (words < layout && words < largest) words = std::min(2 * words, largest);
  if (words < layout) {
    Exact exact;
    exact.words = words;
    exact.failure = {Failure::Kind::kReport, ground::report_text(ground::Report::kOutOfWorkspace),
                     words};
    return exact;
  }
  const Phase phase = hybrid_in_use(settings) ? Phase::kHybrid : Phase::kExact;
  for (;;) {
    reserve(words, cancel);
    enter(phase, words);
    Exact exact = exact_try(table, words, stop);
    const bool again = !exact.solved && exact.failure.kind == Failure::Kind::kReport &&
                       ground::needs_more_room(exact.failure.report.code) && words < largest;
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

std::optional<Result> Solver::Impl::two_by_two(const Table& table, const Failure& failure) const {
  if (table.NROW != 2 || table.NCOL != 2) return std::nullopt;
  std::int64_t cells[4];
  std::int64_t total = 0;
  for (int k = 0; k < 4; ++k) {
    const double nearest = std::floor(table.cells[static_cast<std::size_t>(k)] + 0.5);
    if (!(nearest <= static_cast<double>(kMaxTwoByTwoTotal))) return std::nullopt;
    cells[k] = static_cast<std::int64_t>(nearest);
    total += cells[k];
  }
  if (total > kMaxTwoByTwoTotal) return std::nullopt;
  // Column by column: a = (1, 1), c = (2, 1), b = (1, 2), d = (2, 2).
  const simulate::TwoByTwo exact =
      simulate::hypergeometric_2x2(cells[0], cells[2], cells[1], cells[3]);
  Result result;
  result.table = table.number;
  result.method = Method::kExact;
  result.p_value = clamped(exact.p_value);
  result.p_table = exact.p_table;
  result.code = failure.kind == Failure::Kind::kReport ? failure.report.code : 0;
  result.note = "hypergeometric sum after " + failure_note(failure);
  return result;
}

// Monte Carlo for the table: straight away (no failure) or after the exact try's failure, which
// the note names. A table whose total is beyond Monte Carlo keeps its error line.
Result Solver::Impl::monte_carlo(const Table& table, const Failure* failure,
                                 const std::atomic<bool>* cancel) {
  const std::optional<std::vector<std::int32_t>> counts = counts_of(table);
  std::int64_t total = 0;
  if (counts) {
    for (const std::int32_t c : *counts) total += c;
  }
  if (!counts || total > kMaxSimulatedTotal) {
    if (failure != nullptr) return failure_line(table.number, *failure);
    return error_line(table.number, 0, "total beyond Monte Carlo (above 2^24)");
  }
  enter(Phase::kMonteCarlo);
  // Release the arena's share before the draws' tables take their own.
  release_large();
  std::int64_t lease_bytes = 0;
  const std::int64_t tables_bytes = 16 * (total + 1);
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

  std::string note = failure != nullptr ? failure_note(*failure) : std::string();
  const auto after_note = [&note](const std::string& what) {
    return (note.empty() ? "" : note + "; ") + what;
  };
  simulate::Observed observed;
  simulate::Estimate estimate;
  // A failure of the simulation itself (its interval, say) is this table's alone; running out of
  // memory or threads, or a cancel, is the run's.
  try {
    observed = simulate::observe(table.NROW, table.NCOL, *counts);
    const simulate::Margins margins(observed.rows, observed.cols);
    exact::StopCondition stop;
    stop.max_work = kMaxSimulationWork;
    stop.cancel = cancel;
    const int threads = activity != nullptr ? 1 + activity->idle() : 1;
    estimate = simulate::monte_carlo(margins, observed.cost, settings.simulations,
                                     {settings.seed, static_cast<std::uint64_t>(table.number)},
                                     threads, &stop);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::system_error&) {
    throw;
  } catch (const ground::Stopped&) {
    throw;
  } catch (const std::exception& error) {
    return error_line(table.number, 0,
                      after_note(std::string("Monte Carlo failed: ") + error.what()));
  }

  if (estimate.simulations == 0) {
    return error_line(table.number, 0, after_note("no block of draws within the work bound"));
  }
  if (estimate.simulations < settings.simulations) {
    if (!note.empty()) note += "; ";
    note += "B cut from " + std::to_string(settings.simulations) + " by the work bound";
  }
  Result result;
  result.table = table.number;
  result.method = Method::kMonteCarlo;
  result.p_value = clamped(estimate.p_value);
  result.p_table = observed.p_table;
  result.ci_low = estimate.ci_low;
  result.ci_high = estimate.ci_high;
  result.simulations = estimate.simulations;
  result.code =
      failure != nullptr && failure->kind == Failure::Kind::kReport ? failure->report.code : 0;
  result.note = std::move(note);
  return result;
}

Result Solver::Impl::solve(const Table& table, const std::atomic<bool>* cancel) {
  std::int64_t total = 0;
  if (std::optional<Result> refused = refusal(table, total)) return std::move(*refused);
  if (settings.simulate) {
    // The package refuses a single column after the layout, which Monte Carlo has none of.
    if (table.NCOL < 2) {
      return report_line(table.number, ground::report_text(ground::Report::kTooFewColumns));
    }
    return monte_carlo(table, nullptr, cancel);
  }
  const Exact exact = exact_tries(table, total, cancel);
  if (exact.solved) return exact_line(table, exact);
  if (!can_fall_back(exact.failure)) return failure_line(table.number, exact.failure);
  if (std::optional<Result> line = two_by_two(table, exact.failure)) return std::move(*line);
  if (settings.fallback == Fallback::kNone) return failure_line(table.number, exact.failure);
  return monte_carlo(table, &exact.failure, cancel);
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

}  // namespace batch
