// The Python module vorlak._vorlak: Fisher's exact test for r x c tables with the vorlak command's
// methods, defaults and numbers. One table is computed on the calling thread by a Solver that the
// thread keeps (its arena and State are made once); many tables go to the solver's pool.
// The GIL is released while the package computes, and Ctrl-C stops it through the cancel flag.
// The package vorlak (python/vorlak) wraps it: its functions take every parameter in order and give
// the fields of the result objects as a dict.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include "exact/vorlak.hpp"
#include "ground/cores.hpp"
#include "ground/stop.hpp"
#include "ground/table_rules.hpp"
#include "simulate/simulate.hpp"
#include "solver/solver.hpp"
#include "solver/text.hpp"
#include "python/interrupt.hpp"
#include "python/table_input.hpp"

namespace py = pybind11;

namespace python {
namespace {

using solver::Method;
using solver::Result;
using solver::Settings;

// Solvers that one thread keeps for calls with different settings, the most recent first.
constexpr std::size_t kKeptSolvers = 4;

// The parameters of a call that shape its Settings, compared to find a thread's kept Solver.
struct Options {
  Method method = Method::kError;  // kError: "auto"
  bool fallback = true;
  std::array<double, 3> criteria{};
  std::int64_t simulations = 0;
  std::uint64_t seed = 0;
  std::optional<std::int64_t> workspace;
  std::int64_t max_workspace = 0;
  std::int64_t max_work = 0;
  double max_seconds = 0.0;
  std::int64_t max_memory = 0;
  bool round = false;
  solver::Alternative alternative = solver::Alternative::kTwoSided;
  double conf_level = 0.0;
  int threads = 0;  // per table; 0: every core the process may use
  // Compares every member, so a new parameter that shapes the Settings has to become a member
  // here. If it were left out, ThreadSolvers would hand a call the Solver built for another value
  // of it.
  bool operator==(const Options&) const = default;
};

// Goes through __index__, so NumPy integers pass as well as int, while a float raises TypeError
// instead of being cut to a whole number. PyNumber_Index returns a new reference, which the steal
// takes over; borrowing it would leak one reference a call.
py::object index_of(py::handle value) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(index);
}

// A bound as Python writes it: 2**k for a power of two from 2**10 on, 2**63 - 1 for the largest.
std::string bound_text(std::int64_t bound) {
  if (bound == std::numeric_limits<std::int64_t>::max()) return "2**63 - 1";
  if (bound >= 1024 && std::has_single_bit(static_cast<std::uint64_t>(bound))) {
    return "2**" + std::to_string(std::countr_zero(static_cast<std::uint64_t>(bound)));
  }
  return std::to_string(bound);
}

// An integer parameter within its range, which the message names.
std::int64_t integer_in(const char* name, py::handle value, std::int64_t low, std::int64_t high) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " is an integer; got " +
                         py::repr(value).cast<std::string>());
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index_of(value).ptr(), &overflow);
  if (overflow != 0 || number < low || number > high) {
    throw py::value_error(std::string(name) + " is from " + bound_text(low) + " to " +
                          bound_text(high) + "; got " + py::repr(value).cast<std::string>());
  }
  return number;
}

std::uint64_t seed_of(py::handle value) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(
        "seed is an integer, a numpy.random.Generator or a numpy.random.SeedSequence; got " +
        py::repr(value).cast<std::string>());
  }
  const unsigned long long seed = PyLong_AsUnsignedLongLong(index_of(value).ptr());
  if (seed == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error("seed is from 0 to 2**64 - 1; got " +
                          py::repr(value).cast<std::string>());
  }
  return seed;
}

// "auto" and "exact" give the same Method. What separates them is the fallback, so fallback_of
// takes the name itself and not this result.
Method method_of(std::string_view name) {
  if (name == "auto" || name == "exact") return Method::kExact;
  if (name == "hybrid") return Method::kHybrid;
  if (name == "monte-carlo") return Method::kMonteCarlo;
  throw py::value_error("method is \"auto\", \"exact\", \"hybrid\" or \"monte-carlo\"; got \"" +
                        std::string(name) + "\"");
}

solver::Alternative alternative_of(std::string_view name) {
  if (name == "two-sided") return solver::Alternative::kTwoSided;
  if (name == "less") return solver::Alternative::kLess;
  if (name == "greater") return solver::Alternative::kGreater;
  throw py::value_error("alternative is \"two-sided\", \"less\" or \"greater\"; got \"" +
                        std::string(name) + "\"");
}

// A real number as a double; NaN for anything else (a bool, a string, a complex number).
double real_of(py::handle value) {
  PyObject* given = value.ptr();
  if (PyBool_Check(given) || !PyNumber_Check(given) || PyComplex_Check(given) ||
      PyUnicode_Check(given)) {
    return std::nan("");
  }
  const double real = PyFloat_AsDouble(given);
  if (real == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nan("");
  }
  return real;
}

// A real number strictly between 0 and 1.
double conf_level_of(py::handle value) {
  const double level = real_of(value);
  if (!(level > 0.0 && level < 1.0)) {
    throw py::value_error("conf_level is a number above 0 and below 1; got " +
                          py::repr(value).cast<std::string>());
  }
  return level;
}

// None: as the method says ("exact" is the one without it). False is --no-fallback, which the
// command also takes beside --hybrid.
bool fallback_of(std::string_view method, py::handle value) {
  // For None the result is true for "auto", "hybrid" and "monte-carlo" and false for "exact". An
  // explicit False beside "auto" yields the same Options as "exact" alone, so the two calls share
  // one kept Solver.
  const bool exact_only = method == "exact";
  if (value.is_none()) return !exact_only;
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error("fallback is None, True or False; got " +
                         py::repr(value).cast<std::string>());
  }
  // True and False are single objects in Python, so once the type is known to be bool, comparing
  // the pointer is enough.
  const bool fallback = value.ptr() == Py_True;
  if (fallback && exact_only) {
    throw py::value_error(
        "method=\"exact\" is the exact p-value without the fallback; "
        "fallback=True contradicts it");
  }
  return fallback;
}

// The command's --hybrid criteria when none are given.
constexpr std::array<double, 3> kDefaultCriteria{5.0, 80.0, 1.0};

// Criteria given beside another method would be ignored, so they are refused.
std::array<double, 3> criteria_of(std::string_view method, py::handle value) {
  if (value.is_none()) return kDefaultCriteria;
  if (method != "hybrid") {
    throw py::value_error("hybrid_criteria is used by method=\"hybrid\" only; got method=\"" +
                          std::string(method) + "\"");
  }
  if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || py::len(value) != 3) {
    throw py::value_error("hybrid_criteria is None or (EXPLIM, PCTLIM, MINLIM); got " +
                          py::repr(value).cast<std::string>());
  }
  const py::sequence sequence = py::reinterpret_borrow<py::sequence>(value);
  return {sequence[0].cast<double>(), sequence[1].cast<double>(), sequence[2].cast<double>()};
}

// None (no limit) or seconds above 0 and at most solver::kMaxSeconds, as a real number.
double seconds_of(py::handle value) {
  if (value.is_none()) return 0.0;
  const double seconds = real_of(value);
  if (!(seconds > 0.0 && seconds <= solver::kMaxSeconds)) {
    throw py::value_error(
        "max_seconds is None or a number of seconds above 0 and at most 1e9; got " +
        py::repr(value).cast<std::string>());
  }
  return seconds;
}

// Bytes as an integer, or as a string that --max-memory takes ("512M"), read by the command's own
// parser. The range of an integer is the library's check of the settings.
std::int64_t max_memory_of(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
      throw py::type_error(
          "max_memory is an integer of bytes or a string such as \"512M\"; "
          "got " +
          py::repr(value).cast<std::string>());
    }
    return integer_in("max_memory", value, 1, solver::kMaxMemoryBytes);
  }
  const std::string text = value.cast<std::string>();
  const std::optional<std::int64_t> bytes = solver::parse_bytes(text);
  if (!bytes) {
    throw py::value_error("max_memory takes " + std::string(solver::kBytesForm) + ", not " +
                          solver::quoted(text));
  }
  return *bytes;
}

// The keyword parameters that fisher_exact and fisher_exact_many share, in their order.
struct Parameters {
  std::string_view alternative;
  py::handle conf_level;
  std::string_view method;
  py::handle fallback, hybrid_criteria, simulations, seed, workspace, max_workspace, max_work,
      max_seconds, max_memory, threads;
  bool round;
};

Options options_of(const Parameters& given) {
  Options options;
  options.alternative = alternative_of(given.alternative);
  options.conf_level = conf_level_of(given.conf_level);
  options.method = method_of(given.method);
  options.fallback = fallback_of(given.method, given.fallback);
  options.criteria = criteria_of(given.method, given.hybrid_criteria);
  options.simulations = integer_in("simulations", given.simulations, 1, solver::kMaxSimulations);
  options.seed = seed_of(given.seed);
  if (!given.workspace.is_none()) {
    if (!given.max_workspace.is_none()) {
      throw py::value_error(
          "workspace (one arena, no retries) and max_workspace exclude each other");
    }
    options.workspace = integer_in("workspace", given.workspace, 1, exact::kMaxArenaWords);
  }
  options.max_workspace =
      given.max_workspace.is_none()
          ? solver::kDefaultMaxWorkspace
          : integer_in("max_workspace", given.max_workspace, exact::WKSIZE, exact::kMaxArenaWords);
  options.max_work = integer_in("max_work", given.max_work, 1, solver::kMaxWorkUnits);
  options.max_seconds = seconds_of(given.max_seconds);
  options.max_memory = max_memory_of(given.max_memory);
  options.threads = given.threads.is_none()
                        ? 0
                        : static_cast<int>(integer_in("threads", given.threads, 1, solver::kMaxJobs));
  options.round = given.round;
  return options;
}

Settings settings_of(const Options& options) {
  Settings settings;
  settings.hybrid = options.method == Method::kHybrid;
  if (settings.hybrid) {
    settings.criteria = {options.criteria[0], options.criteria[1], options.criteria[2]};
  }
  settings.simulate = options.method == Method::kMonteCarlo;
  settings.fallback = options.fallback ? solver::Fallback::kMonteCarlo : solver::Fallback::kNone;
  settings.workspace = options.workspace;
  settings.max_workspace = options.max_workspace;
  settings.max_work = options.max_work;
  settings.max_seconds = options.max_seconds;
  settings.max_memory = options.max_memory;
  settings.simulations = options.simulations;
  settings.seed = options.seed;
  settings.round = options.round;
  settings.alternative = options.alternative;
  settings.conf_level = options.conf_level;
  settings.threads_per_table = options.threads;
  // Every range in one place, the library's; its message names the parameter.
  solver::check_settings(settings);
  return settings;
}

// What one thread keeps between calls: its table's storage and a few Solvers (each with its own
// arena and State), found by the call's options.
class ThreadSolvers {
 public:
  solver::Table& table() { return table_; }
  solver::Solver& solver(const Options& options) {
    const auto kept = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& entry) { return entry.options == options; });
    if (kept != entries_.end()) {
      std::rotate(entries_.begin(), kept, kept + 1);
    } else {
      if (entries_.size() == kKeptSolvers) entries_.pop_back();
      entries_.insert(entries_.begin(),
                      Entry{options, std::make_unique<solver::Solver>(settings_of(options))});
    }
    return *entries_.front().solver;
  }

 private:
  struct Entry {
    Options options;
    std::unique_ptr<solver::Solver> solver;
  };
  solver::Table table_;
  std::vector<Entry> entries_;
};

// Runs compute(cancel) with the GIL released, Ctrl-C on the main thread stopping it. A stopped
// computation ends in Python's SIGINT handler (KeyboardInterrupt by default).
template <class Compute>
auto run_released(Compute compute) {
  InterruptGuard guard;
  // Declared outside the block so that it survives the return of the GIL, and optional because a
  // cancelled run leaves it empty. The call inside decltype is not evaluated; it only supplies the
  // type.
  std::optional<decltype(compute(guard.cancel()))> result;
  {
    // From here to the end of the block compute must not touch a Python object or its reference
    // count. The destructor takes the GIL back on every way out, an exception included, so the
    // code that follows may use Python again.
    py::gil_scoped_release release;
    try {
      result.emplace(compute(guard.cancel()));
    } catch (const ground::Stopped& stopped) {
      // Only a cancel is swallowed, and it shows later as an empty result. A stop for another
      // reason goes on to the caller as the C++ exception it is.
      if (stopped.reason() != ground::StopReason::kCancelled) throw;
    }
  }
  guard.release();
  if (!result) {
    // PyErr_CheckSignals runs the pending Python signal handlers and returns 0 when none of them
    // raised, as with a user's SIGINT handler that just logs. There is no result to return then,
    // so KeyboardInterrupt is set; error_already_set needs an error to pick up.
    if (PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  return std::move(*result);
}

// vorlak.Error, made once by the module's initialisation.
py::handle error_type;

// An error line as vorlak.Error: the package's report ("code N: MESSAGE") with its code, or, with
// code None, a try that cannot finish and has no fallback ("work bound at 200000 words").
[[noreturn]] void raise_error_line(const Result& result) {
  const std::int32_t code = solver::report_code(result);
  const py::object code_object = code != 0 ? py::object(py::int_(code)) : py::object(py::none());
  PyErr_SetObject(error_type.ptr(), py::make_tuple(code_object, solver::message(result)).ptr());
  throw py::error_already_set();
}

// The keys of the fields that the results' Python classes (python/vorlak/_results.py) take,
// interned once. The underscored ones are the results' own, not fields: the counts that the
// statistics are computed from and the two settings that shape them, apart in fisher_exact_many's
// result and as one tuple in fisher_exact's (one entry where three would cost a resize of its
// dict, together about 0.1 us of a call).
struct Keys {
  py::handle statistic, pvalue, method, table_probability, ci_low, ci_high, workspace, simulations,
      note, table, code, odds_ratio, conditional_odds_ratio, odds_ratio_low, odds_ratio_high, chi2,
      chi2_df, chi2_pvalue, g2, g2_pvalue, counts, alternative, conf_level, kept;
};
py::handle interned(const char* text) { return PyUnicode_InternFromString(text); }

// With the GIL held (a call's first).
const Keys& keys() {
  static const Keys kept{interned("statistic"),
                         interned("pvalue"),
                         interned("method"),
                         interned("table_probability"),
                         interned("ci_low"),
                         interned("ci_high"),
                         interned("workspace"),
                         interned("simulations"),
                         interned("note"),
                         interned("table"),
                         interned("code"),
                         interned("odds_ratio"),
                         interned("conditional_odds_ratio"),
                         interned("odds_ratio_low"),
                         interned("odds_ratio_high"),
                         interned("chi2"),
                         interned("chi2_df"),
                         interned("chi2_pvalue"),
                         interned("g2"),
                         interned("g2_pvalue"),
                         interned("_counts"),
                         interned("_alternative"),
                         interned("_conf_level"),
                         interned("_kept")};
  return kept;
}

py::object count_or_none(std::int64_t count) {
  return count == 0 ? py::none() : py::object(py::int_(count));
}

// Largest total whose statistics the solver computes (solver::statistics_of's range).
constexpr std::int64_t kMaxStatisticsTotal = std::int64_t{1} << 53;

// The table's counts row by row, as the solver's statistics take them (the package's rounding);
// nothing where the solver gives no statistics: a count or the total beyond their range.
std::optional<std::vector<std::int64_t>> statistics_counts(const solver::Table& table) {
  std::vector<std::int64_t> counts;
  counts.reserve(table.cells.size());
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < table.NROW; ++i) {
    for (std::int32_t j = 0; j < table.NCOL; ++j) {
      const double nearest = ground::nearest_count(
          table.cells[static_cast<std::size_t>(std::int64_t{j} * table.NROW + i)]);
      if (!(nearest >= 0.0 && nearest <= static_cast<double>(kMaxStatisticsTotal))) {
        return std::nullopt;
      }
      counts.push_back(static_cast<std::int64_t>(nearest));
      total += counts.back();
      if (total > kMaxStatisticsTotal) return std::nullopt;
    }
  }
  return counts;
}

// Counts row by row as a tuple of row tuples, which compares, hashes and pickles as it is.
py::tuple counts_tuple(std::span<const std::int64_t> counts, std::int32_t nrow, std::int32_t ncol) {
  py::tuple rows(nrow);
  for (std::int32_t i = 0; i < nrow; ++i) {
    py::tuple row(ncol);
    for (std::int32_t j = 0; j < ncol; ++j) {
      row[j] = py::int_(counts[static_cast<std::size_t>(std::int64_t{i} * ncol + j)]);
    }
    rows[i] = std::move(row);
  }
  return rows;
}

bool two_by_two(const solver::Table& table) { return table.NROW == 2 && table.NCOL == 2; }

// The alternative's name, interned once (with the GIL held).
py::handle alternative_text(solver::Alternative alternative) {
  static const std::array<py::handle, 3> names{interned("two-sided"), interned("less"),
                                               interned("greater")};
  switch (alternative) {
    case solver::Alternative::kTwoSided:
      return names[0];
    case solver::Alternative::kLess:
      return names[1];
    case solver::Alternative::kGreater:
      return names[2];
  }
  return names[0];
}

// One table's fields, without the statistics beyond `statistic`: those cost some microseconds of
// a 2 x 2 table (its odds ratio's interval and two chi-square tails), several times the rest of
// the call, so the result computes them when first read, from the counts kept here.
// statistic: the sample odds ratio of a 2 x 2 table (SciPy's), the table's probability otherwise.
py::dict table_fields(const Result& result, const solver::Table& table, const Options& options) {
  py::dict fields;
  const py::float_ p_table(result.p_table);
  const std::optional<std::vector<std::int64_t>> counts = statistics_counts(table);
  if (!two_by_two(table)) {
    fields[keys().statistic] = p_table;
  } else if (!counts) {
    fields[keys().statistic] = py::float_(solver::Statistics::kNaN);
  } else {
    const std::vector<std::int64_t>& c = *counts;
    fields[keys().statistic] = py::float_(simulate::sample_odds_ratio(c[0], c[1], c[2], c[3]));
  }
  fields[keys().pvalue] = py::float_(result.p_value);
  fields[keys().method] = py::str(std::string(solver::method_name(result.method)));
  fields[keys().table_probability] = p_table;
  fields[keys().ci_low] = py::float_(result.ci_low);
  fields[keys().ci_high] = py::float_(result.ci_high);
  fields[keys().workspace] = count_or_none(result.workspace);
  fields[keys().simulations] = count_or_none(result.simulations);
  fields[keys().note] = py::str(solver::note(result));
  fields[keys().kept] = py::make_tuple(
      counts ? py::object(counts_tuple(*counts, table.NROW, table.NCOL)) : py::object(py::none()),
      alternative_text(options.alternative), options.conf_level);
  return fields;
}

py::dict fisher_exact(py::handle table_object, std::string_view alternative, py::handle conf_level,
                      std::string_view method, py::handle fallback, py::handle hybrid_criteria,
                      py::handle simulations, py::handle seed, py::handle index,
                      py::handle workspace, py::handle max_workspace, py::handle max_work,
                      py::handle max_seconds, py::handle max_memory, py::handle threads,
                      bool round) {
  const Options options =
      options_of({alternative, conf_level, method, fallback, hybrid_criteria, simulations, seed,
                  workspace, max_workspace, max_work, max_seconds, max_memory, threads, round});
  thread_local ThreadSolvers kept;
  solver::Solver& solver = kept.solver(options);
  solver::Table& table = kept.table();
  read_table(table_object, table);
  table.number = integer_in("index", index, 1, std::numeric_limits<std::int64_t>::max());
  if (const std::optional<std::string> fault = cell_fault(table, options.round)) {
    throw py::value_error(*fault);
  }
  Result result =
      run_released([&](const std::atomic<bool>* cancel) { return solver.solve(table, cancel); });
  // A one-sided alternative of another table is the caller's choice of parameters, as a bad cell
  // is: ValueError, not the package's vorlak.Error.
  if (result.why == solver::Why::kOneSidedNotTwoByTwo) throw py::value_error(solver::note(result));
  if (result.method == Method::kError) raise_error_line(result);
  return table_fields(result, table, options);
}

// Builds one NumPy array by applying field to each Result in order and converting to T. The array
// starts uninitialised and the loop writes every element, so row k of each column belongs to
// results[k].
template <class T, class Field>
py::array_t<T> column(const std::vector<Result>& results, Field field) {
  py::array_t<T> array(static_cast<py::ssize_t>(results.size()));
  T* out = array.mutable_data();
  for (const Result& result : results) *out++ = static_cast<T>(field(result));
  return array;
}

// A statistic's column: NaN where the table has none.
template <class Field>
py::array_t<double> statistics_column(const std::vector<Result>& results, Field field) {
  return column<double>(results, [&](const Result& r) {
    return r.statistics ? static_cast<double>(field(*r.statistics)) : solver::Statistics::kNaN;
  });
}

// Per table, the counts of its statistics as fisher_exact keeps them, or None: an object array.
py::array counts_column(std::span<const solver::Table> tables, const std::vector<Result>& results,
                        const py::object& numpy) {
  py::array array = numpy.attr("empty")(results.size(), "object");
  auto** out = static_cast<PyObject**>(array.mutable_data());
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (!results[k].statistics) continue;
    const std::optional<std::vector<std::int64_t>> counts = statistics_counts(tables[k]);
    if (!counts) continue;
    PyObject* previous = out[k];
    out[k] = counts_tuple(*counts, tables[k].NROW, tables[k].NCOL).release().ptr();
    Py_XDECREF(previous);
  }
  return array;
}

// The fields of many tables, one NumPy array per column; an empty count is 0.
py::dict many_fields(std::span<const solver::Table> tables, const std::vector<Result>& results,
                     const Options& options) {
  py::dict fields;
  fields[keys().table] = column<std::int64_t>(results, [](const Result& r) { return r.table; });
  const py::array p_table = column<double>(results, [](const Result& r) { return r.p_table; });
  py::array_t<double> statistic =
      column<double>(results, [](const Result& r) { return r.p_table; });
  double* statistic_out = statistic.mutable_data();
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (!two_by_two(tables[k])) continue;
    const std::optional<solver::Statistics>& statistics = results[k].statistics;
    statistic_out[k] = statistics ? statistics->odds_ratio : solver::Statistics::kNaN;
  }
  fields[keys().statistic] = statistic;
  fields[keys().pvalue] = column<double>(results, [](const Result& r) { return r.p_value; });
  py::list name_list;
  for (Method method : {Method::kExact, Method::kHybrid, Method::kMonteCarlo, Method::kError}) {
    name_list.append(py::str(std::string(solver::method_name(method))));
  }
  const py::object numpy = py::module_::import("numpy");
  const py::object method_names = numpy.attr("array")(name_list, "U11");
  fields[keys().method] = method_names[column<std::int8_t>(
      results, [](const Result& r) { return static_cast<int>(r.method); })];
  fields[keys().table_probability] = p_table;
  fields[keys().ci_low] = column<double>(results, [](const Result& r) { return r.ci_low; });
  fields[keys().ci_high] = column<double>(results, [](const Result& r) { return r.ci_high; });
  fields[keys().workspace] =
      column<std::int64_t>(results, [](const Result& r) { return r.workspace; });
  fields[keys().simulations] =
      column<std::int64_t>(results, [](const Result& r) { return r.simulations; });
  fields[keys().code] =
      column<std::int32_t>(results, [](const Result& r) { return solver::report_code(r); });
  py::list notes(static_cast<py::ssize_t>(results.size()));
  const py::str empty("");
  for (std::size_t k = 0; k < results.size(); ++k) {
    const std::string note = solver::note(results[k]);
    notes[k] = note.empty() ? empty : py::str(note);
  }
  fields[keys().note] = numpy.attr("array")(notes, "object");
  using solver::Statistics;
  fields[keys().odds_ratio] =
      statistics_column(results, [](const Statistics& s) { return s.odds_ratio; });
  fields[keys().conditional_odds_ratio] =
      statistics_column(results, [](const Statistics& s) { return s.conditional_odds_ratio; });
  fields[keys().odds_ratio_low] =
      statistics_column(results, [](const Statistics& s) { return s.odds_ratio_low; });
  fields[keys().odds_ratio_high] =
      statistics_column(results, [](const Statistics& s) { return s.odds_ratio_high; });
  fields[keys().chi2] = statistics_column(results, [](const Statistics& s) { return s.pearson; });
  fields[keys().chi2_df] = statistics_column(results, [](const Statistics& s) { return s.df; });
  fields[keys().chi2_pvalue] =
      statistics_column(results, [](const Statistics& s) { return s.pearson_p; });
  fields[keys().g2] =
      statistics_column(results, [](const Statistics& s) { return s.likelihood_ratio; });
  fields[keys().g2_pvalue] =
      statistics_column(results, [](const Statistics& s) { return s.likelihood_ratio_p; });
  fields[keys().counts] = counts_column(tables, results, numpy);
  fields[keys().alternative] = alternative_text(options.alternative);
  fields[keys().conf_level] = py::float_(options.conf_level);
  return fields;
}

int jobs_of(py::handle jobs) {
  if (jobs.is_none()) return std::min(ground::usable_cores(), solver::kMaxJobs);
  return static_cast<int>(integer_in("jobs", jobs, 1, solver::kMaxJobs));
}

// Many tables compute their statistics in the pool: a few microseconds of a 2 x 2 table, spread
// over the threads, beside the arrays that hold them.
py::dict fisher_exact_many(py::handle tables_object, py::handle jobs, py::handle start,
                           std::string_view alternative, py::handle conf_level,
                           std::string_view method, py::handle fallback, py::handle hybrid_criteria,
                           py::handle simulations, py::handle seed, py::handle workspace,
                           py::handle max_workspace, py::handle max_work, py::handle max_seconds,
                           py::handle max_memory, py::handle threads, bool round) {
  const Options options =
      options_of({alternative, conf_level, method, fallback, hybrid_criteria, simulations, seed,
                  workspace, max_workspace, max_work, max_seconds, max_memory, threads, round});
  const int workers = jobs_of(jobs);
  const std::int64_t first =
      integer_in("start", start, 1, std::numeric_limits<std::int64_t>::max());
  const std::vector<solver::Table> tables = read_tables(tables_object, first);
  Settings settings = settings_of(options);
  settings.statistics = true;
  const std::vector<Result> results = run_released([&](const std::atomic<bool>* cancel) {
    return solver::solve_many(tables, settings, workers, cancel);
  });
  return many_fields(tables, results, options);
}

// Row by row counts of a table as fisher_exact keeps them (checked again: a result's counts can
// come from a pickle).
struct Counts {
  std::vector<std::int64_t> cells;
  std::int32_t nrow = 0, ncol = 0;
};

Counts counts_of(py::handle rows_object) {
  Counts counts;
  const py::sequence rows = py::reinterpret_borrow<py::sequence>(rows_object);
  counts.nrow = static_cast<std::int32_t>(py::len(rows));
  for (const py::handle row : rows) {
    const py::sequence cells = py::reinterpret_borrow<py::sequence>(row);
    if (counts.ncol == 0) counts.ncol = static_cast<std::int32_t>(py::len(cells));
    for (const py::handle cell : cells) counts.cells.push_back(cell.cast<std::int64_t>());
  }
  return counts;
}

py::array_t<double> as_array(const std::vector<double>& values, const Counts& counts) {
  py::array_t<double> array(
      {static_cast<py::ssize_t>(counts.nrow), static_cast<py::ssize_t>(counts.ncol)});
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// The statistics of kept counts, as the solver computes them beside a p-value.
py::dict statistics(py::handle counts_object, std::string_view alternative, py::handle conf_level) {
  const Counts counts = counts_of(counts_object);
  const double level = conf_level_of(conf_level);
  const solver::Alternative side = alternative_of(alternative);
  solver::Statistics s;
  {
    py::gil_scoped_release release;
    s = solver::statistics_of(counts.cells, counts.nrow, counts.ncol, level, side);
  }
  py::dict fields;
  fields[keys().odds_ratio] = s.odds_ratio;
  fields[keys().conditional_odds_ratio] = s.conditional_odds_ratio;
  fields[keys().odds_ratio_low] = s.odds_ratio_low;
  fields[keys().odds_ratio_high] = s.odds_ratio_high;
  fields[keys().chi2] = s.pearson;
  fields[keys().chi2_df] = s.df;
  fields[keys().chi2_pvalue] = s.pearson_p;
  fields[keys().g2] = s.likelihood_ratio;
  fields[keys().g2_pvalue] = s.likelihood_ratio_p;
  return fields;
}

// The conditional odds ratio's exact interval of kept 2 x 2 counts at another level; NaN beyond
// the total whose interval the solver computes.
py::tuple odds_ratio_interval(py::handle counts_object, std::string_view alternative,
                              py::handle conf_level) {
  const Counts counts = counts_of(counts_object);
  const double level = conf_level_of(conf_level);
  const solver::Alternative side = alternative_of(alternative);
  if (counts.nrow != 2 || counts.ncol != 2) {
    throw py::value_error("the odds ratio's interval is of a 2 x 2 table; this one is " +
                          std::to_string(counts.nrow) + " x " + std::to_string(counts.ncol));
  }
  const std::vector<std::int64_t>& c = counts.cells;
  if (c[0] + c[1] + c[2] + c[3] > solver::kMaxOddsRatioTotal) {
    return py::make_tuple(solver::Statistics::kNaN, solver::Statistics::kNaN);
  }
  simulate::OddsRatioInterval interval{};
  {
    py::gil_scoped_release release;
    interval = simulate::conditional_odds_ratio_interval(c[0], c[1], c[2], c[3], level, side);
  }
  return py::make_tuple(interval.low, interval.high);
}

py::array_t<double> expected_counts(py::handle counts_object) {
  const Counts counts = counts_of(counts_object);
  return as_array(simulate::expected_counts(counts.cells, counts.nrow, counts.ncol), counts);
}

py::array_t<double> pearson_residuals(py::handle counts_object) {
  const Counts counts = counts_of(counts_object);
  return as_array(simulate::pearson_residuals(counts.cells, counts.nrow, counts.ncol), counts);
}

constexpr const char* kModuleDoc = R"(The extension behind the package vorlak, which wraps it.

fisher_exact and fisher_exact_many take every parameter of vorlak's functions of the same names,
in their order, the seed an integer; they give the fields of the result objects as a dict.
statistics, odds_ratio_interval, expected_counts and pearson_residuals compute from the counts
that a result keeps (a tuple of row tuples) what its attributes and methods give.)";

constexpr const char* kErrorCode = R"(
class Error(Exception):
    """A table that has no answer: the package's numbered report where no fallback applies, or an
    exact try cut short with the fallback off.

    code: the report's number (e.g. 4: the table has one column), or None for a try cut short;
    message: the report's text, or what cut the try short ("work bound at 200000 words").
    """

    def __init__(self, code, message):
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self):
        return self.message if self.code is None else f"code {self.code}: {self.message}"


Error.__module__ = "vorlak"
)";

// The command's defaults of the parameters that have one, for the signatures of the wrappers.
py::dict defaults_of(const solver::Settings& defaults) {
  py::dict dict;
  dict["simulations"] = defaults.simulations;
  dict["seed"] = defaults.seed;
  dict["max_work"] = defaults.max_work;
  dict["max_memory"] = defaults.max_memory;
  dict["conf_level"] = defaults.conf_level;
  return dict;
}

}  // namespace
}  // namespace python

PYBIND11_MODULE(_vorlak, module) {
  namespace p = python;
  py::options options;
  options.disable_function_signatures();
  module.doc() = p::kModuleDoc;
  module.attr("__version__") = std::string(solver::kVersion);
  module.attr("DEFAULTS") = p::defaults_of(solver::Settings{});
  p::note_main_thread();

  py::exec(p::kErrorCode, module.attr("__dict__"));
  p::error_type = py::object(module.attr("Error")).release();

  module.def("fisher_exact", &p::fisher_exact,
             "fisher_exact(table, alternative, conf_level, method, fallback, hybrid_criteria, "
             "simulations, seed, index, workspace, max_workspace, max_work, max_seconds, "
             "max_memory, threads, round) -> dict");
  module.def("fisher_exact_many", &p::fisher_exact_many,
             "fisher_exact_many(tables, jobs, start, alternative, conf_level, method, fallback, "
             "hybrid_criteria, simulations, seed, workspace, max_workspace, max_work, "
             "max_seconds, max_memory, threads, round) -> dict");
  module.def("statistics", &p::statistics, "statistics(counts, alternative, conf_level) -> dict");
  module.def("odds_ratio_interval", &p::odds_ratio_interval,
             "odds_ratio_interval(counts, alternative, conf_level) -> (low, high)");
  module.def("expected_counts", &p::expected_counts, "expected_counts(counts) -> ndarray");
  module.def("pearson_residuals", &p::pearson_residuals, "pearson_residuals(counts) -> ndarray");
}
