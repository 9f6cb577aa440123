// The Python module vorlak._vorlak: Fisher's exact test for r x c tables with the vorlak command's
// methods, defaults and numbers. One table is computed on the calling thread by a Solver that the
// thread keeps (its arena and State are made once); many tables go to the batch library's pool.
// The GIL is released while the package computes, and Ctrl-C stops it through the cancel flag.
#include <algorithm>
#include <bit>
#include <array>
#include <atomic>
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
#include "ground/stop.hpp"
#include "batch/options.hpp"
#include "batch/solve.hpp"
#include "python/interrupt.hpp"
#include "python/table_input.hpp"

namespace py = pybind11;

namespace python {
namespace {

using batch::Method;
using batch::Result;
using batch::Settings;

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
  bool operator==(const Options&) const = default;
};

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
    throw py::type_error("seed is an integer; got " + py::repr(value).cast<std::string>());
  }
  const unsigned long long seed = PyLong_AsUnsignedLongLong(index_of(value).ptr());
  if (seed == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error("seed is from 0 to 2**64 - 1; got " +
                          py::repr(value).cast<std::string>());
  }
  return seed;
}

Method method_of(std::string_view name) {
  if (name == "auto" || name == "exact") return Method::kExact;
  if (name == "hybrid") return Method::kHybrid;
  if (name == "monte-carlo") return Method::kMonteCarlo;
  throw py::value_error("method is \"auto\", \"exact\", \"hybrid\" or \"monte-carlo\"; got \"" +
                        std::string(name) + "\"");
}

// None: as the method says ("exact" is the one without it). False is --no-fallback, which the
// command also takes beside --hybrid.
bool fallback_of(std::string_view method, py::handle value) {
  const bool exact_only = method == "exact";
  if (value.is_none()) return !exact_only;
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error("fallback is None, True or False; got " +
                         py::repr(value).cast<std::string>());
  }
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

// None (no limit) or seconds above 0 and at most batch::kMaxSeconds, as a real number.
double seconds_of(py::handle value) {
  if (value.is_none()) return 0.0;
  PyObject* given = value.ptr();
  double seconds = std::nan("");
  if (!PyBool_Check(given) && PyNumber_Check(given) && !PyComplex_Check(given) &&
      !PyUnicode_Check(given)) {
    seconds = PyFloat_AsDouble(given);
    if (seconds == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      seconds = std::nan("");
    }
  }
  if (!(seconds > 0.0 && seconds <= batch::kMaxSeconds)) {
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
    return integer_in("max_memory", value, 1, batch::kMaxMemoryBytes);
  }
  try {
    return batch::bytes_of("max_memory", value.cast<std::string>());
  } catch (const batch::UsageError& error) {
    throw py::value_error(error.what());
  }
}

// The keyword parameters that fisher_exact and fisher_exact_many share, in their order.
struct Parameters {
  std::string_view method;
  py::handle fallback, hybrid_criteria, simulations, seed, workspace, max_workspace, max_work,
      max_seconds, max_memory;
  bool round;
};

Options options_of(const Parameters& given) {
  Options options;
  options.method = method_of(given.method);
  options.fallback = fallback_of(given.method, given.fallback);
  options.criteria = criteria_of(given.method, given.hybrid_criteria);
  options.simulations = integer_in("simulations", given.simulations, 1, batch::kMaxSimulations);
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
          ? batch::kDefaultMaxWorkspace
          : integer_in("max_workspace", given.max_workspace, exact::WKSIZE, exact::kMaxArenaWords);
  options.max_work = integer_in("max_work", given.max_work, 1, batch::kMaxWorkUnits);
  options.max_seconds = seconds_of(given.max_seconds);
  options.max_memory = max_memory_of(given.max_memory);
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
  settings.fallback = options.fallback ? batch::Fallback::kMonteCarlo : batch::Fallback::kNone;
  settings.workspace = options.workspace;
  settings.max_workspace = options.max_workspace;
  settings.max_work = options.max_work;
  settings.max_seconds = options.max_seconds;
  settings.max_memory = options.max_memory;
  settings.simulations = options.simulations;
  settings.seed = options.seed;
  settings.round = options.round;
  // Every range in one place, the library's; its message names the parameter.
  batch::check_settings(settings);
  return settings;
}

// What one thread keeps between calls: its table's storage and a few Solvers (each with its own
// arena and State), found by the call's options.
class ThreadSolvers {
 public:
  batch::Table& table() { return table_; }
  batch::Solver& solver(const Options& options) {
    const auto kept = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& entry) { return entry.options == options; });
    if (kept != entries_.end()) {
      std::rotate(entries_.begin(), kept, kept + 1);
    } else {
      if (entries_.size() == kKeptSolvers) entries_.pop_back();
      entries_.insert(entries_.begin(),
                      Entry{options, std::make_unique<batch::Solver>(settings_of(options))});
    }
    return *entries_.front().solver;
  }

 private:
  struct Entry {
    Options options;
    std::unique_ptr<batch::Solver> solver;
  };
  batch::Table table_;
  std::vector<Entry> entries_;
};

// Runs compute(cancel) with the GIL released, Ctrl-C on the main thread stopping it. A stopped
// computation ends in Python's SIGINT handler (KeyboardInterrupt by default).
template <class Compute>
auto run_released(Compute compute) {
  InterruptGuard guard;
  std::optional<decltype(compute(guard.cancel()))> result;
  {
    py::gil_scoped_release release;
    try {
      result.emplace(compute(guard.cancel()));
    } catch (const ground::Stopped& stopped) {
      if (stopped.reason() != ground::StopReason::kCancelled) throw;
    }
  }
  guard.release();
  if (!result) {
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
  std::string_view message = result.note;
  py::object code = py::none();
  if (result.code != 0) {
    const std::string prefix = "code " + std::to_string(result.code) + ": ";
    if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
    code = py::int_(result.code);
  }
  PyErr_SetObject(error_type.ptr(), py::make_tuple(code, message).ptr());
  throw py::error_already_set();
}

struct TableResult {
  double pvalue;
  std::string_view method;
  double table_probability, ci_low, ci_high;
  std::optional<std::int64_t> workspace, simulations;
  std::string note;
};

TableResult table_result(Result&& result) {
  TableResult table;
  table.pvalue = result.p_value;
  table.method = batch::method_name(result.method);
  table.table_probability = result.p_table;
  table.ci_low = result.ci_low;
  table.ci_high = result.ci_high;
  if (result.workspace != 0) table.workspace = result.workspace;
  if (result.simulations != 0) table.simulations = result.simulations;
  table.note = std::move(result.note);
  return table;
}

TableResult fisher_exact(py::handle table_object, std::string_view method, py::handle fallback,
                         py::handle hybrid_criteria, py::handle simulations, py::handle seed,
                         py::handle index, py::handle workspace, py::handle max_workspace,
                         py::handle max_work, py::handle max_seconds, py::handle max_memory,
                         bool round) {
  const Options options =
      options_of({method, fallback, hybrid_criteria, simulations, seed, workspace, max_workspace,
                  max_work, max_seconds, max_memory, round});
  thread_local ThreadSolvers kept;
  batch::Solver& solver = kept.solver(options);
  batch::Table& table = kept.table();
  read_table(table_object, table);
  table.number = integer_in("index", index, 1, std::numeric_limits<std::int64_t>::max());
  if (const std::optional<std::string> fault = cell_fault(table, options.round)) {
    throw py::value_error(*fault);
  }
  Result result =
      run_released([&](const std::atomic<bool>* cancel) { return solver.solve(table, cancel); });
  if (result.method == Method::kError) raise_error_line(result);
  return table_result(std::move(result));
}

// The results of many tables, one NumPy array per column.
struct ManyResult {
  py::object table, pvalue, method, table_probability, ci_low, ci_high, workspace, simulations,
      code, note;
};

template <class T, class Field>
py::array_t<T> column(const std::vector<Result>& results, Field field) {
  py::array_t<T> array(static_cast<py::ssize_t>(results.size()));
  T* out = array.mutable_data();
  for (const Result& result : results) *out++ = static_cast<T>(field(result));
  return array;
}

ManyResult many_result(const std::vector<Result>& results) {
  ManyResult many;
  many.table = column<std::int64_t>(results, [](const Result& r) { return r.table; });
  many.pvalue = column<double>(results, [](const Result& r) { return r.p_value; });
  py::list name_list;
  for (Method method : {Method::kExact, Method::kHybrid, Method::kMonteCarlo, Method::kError}) {
    name_list.append(py::str(std::string(batch::method_name(method))));
  }
  const py::object numpy = py::module_::import("numpy");
  const py::object method_names = numpy.attr("array")(name_list, "U11");
  many.method = method_names[column<std::int8_t>(
      results, [](const Result& r) { return static_cast<int>(r.method); })];
  many.table_probability = column<double>(results, [](const Result& r) { return r.p_table; });
  many.ci_low = column<double>(results, [](const Result& r) { return r.ci_low; });
  many.ci_high = column<double>(results, [](const Result& r) { return r.ci_high; });
  many.workspace = column<std::int64_t>(results, [](const Result& r) { return r.workspace; });
  many.simulations = column<std::int64_t>(results, [](const Result& r) { return r.simulations; });
  many.code = column<std::int32_t>(results, [](const Result& r) { return r.code; });
  py::list notes(static_cast<py::ssize_t>(results.size()));
  const py::str empty("");
  for (std::size_t k = 0; k < results.size(); ++k) {
    const std::string& note = results[k].note;
    notes[k] = note.empty() ? empty : py::str(note);
  }
  many.note = numpy.attr("array")(notes, "object");
  return many;
}

int jobs_of(py::handle jobs) {
  if (jobs.is_none()) return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<int>(integer_in("jobs", jobs, 1, batch::kMaxJobs));
}

ManyResult fisher_exact_many(py::handle tables_object, py::handle jobs, py::handle start,
                             std::string_view method, py::handle fallback,
                             py::handle hybrid_criteria, py::handle simulations, py::handle seed,
                             py::handle workspace, py::handle max_workspace, py::handle max_work,
                             py::handle max_seconds, py::handle max_memory, bool round) {
  const Options options =
      options_of({method, fallback, hybrid_criteria, simulations, seed, workspace, max_workspace,
                  max_work, max_seconds, max_memory, round});
  const int threads = jobs_of(jobs);
  const std::int64_t first =
      integer_in("start", start, 1, std::numeric_limits<std::int64_t>::max());
  const std::vector<batch::Table> tables = read_tables(tables_object, first);
  const Settings settings = settings_of(options);
  const std::vector<Result> results = run_released([&](const std::atomic<bool>* cancel) {
    return batch::solve_many(tables, settings, threads, cancel);
  });
  return many_result(results);
}

py::object none_if(bool empty, py::object value) { return empty ? py::none() : std::move(value); }

// One dict per table with the command's column names; None for an empty column.
py::list records(const ManyResult& many) {
  const auto table = many.table.cast<py::array_t<std::int64_t>>().unchecked<1>();
  const auto pvalue = many.pvalue.cast<py::array_t<double>>().unchecked<1>();
  const auto p_table = many.table_probability.cast<py::array_t<double>>().unchecked<1>();
  const auto ci_low = many.ci_low.cast<py::array_t<double>>().unchecked<1>();
  const auto ci_high = many.ci_high.cast<py::array_t<double>>().unchecked<1>();
  const auto workspace = many.workspace.cast<py::array_t<std::int64_t>>().unchecked<1>();
  const auto simulations = many.simulations.cast<py::array_t<std::int64_t>>().unchecked<1>();
  const py::sequence method = many.method.attr("tolist")();
  const py::sequence note = many.note.attr("tolist")();
  py::list list;
  for (py::ssize_t k = 0; k < table.shape(0); ++k) {
    py::dict record;
    record["table"] = table(k);
    record["p_value"] = none_if(std::isnan(pvalue(k)), py::float_(pvalue(k)));
    record["method"] = method[k];
    record["p_table"] = none_if(std::isnan(p_table(k)), py::float_(p_table(k)));
    record["ci_low"] = none_if(std::isnan(ci_low(k)), py::float_(ci_low(k)));
    record["ci_high"] = none_if(std::isnan(ci_high(k)), py::float_(ci_high(k)));
    record["workspace"] = none_if(workspace(k) == 0, py::int_(workspace(k)));
    record["simulations"] = none_if(simulations(k) == 0, py::int_(simulations(k)));
    record["note"] = note[k];
    list.append(std::move(record));
  }
  return list;
}

constexpr const char* kModuleDoc = R"(Fisher's exact test for r x c tables of counts.

fisher_exact computes one table; fisher_exact_many computes many on all cores. Both give the same
numbers as the vorlak command with the same options, bit for bit (on the same build and CPU).)";

constexpr const char* kFisherExactDoc = R"(Fisher's exact test of an r x c table of counts.

table: a 2-D array-like of non-negative whole numbers (nested lists, a NumPy array of integers or
    floats in any memory order, a strided view, anything numpy.asarray takes).
method: "auto", exact with the Monte Carlo fallback where the exact try cannot finish within the
    budget (the command's default); "exact", the exact p-value or vorlak.Error (--no-fallback);
    "hybrid", the hybrid approximation with hybrid_criteria (--hybrid=E,P,M); "monte-carlo", a
    Monte Carlo estimate for every table (--simulate).
fallback: None, as the method says; False keeps an exact or hybrid try that cannot finish as
    vorlak.Error (--no-fallback, also beside --hybrid). True with method="exact" is refused.
hybrid_criteria: (EXPLIM, PCTLIM, MINLIM) of method="hybrid" (None: (5, 80, 1)); refused beside
    another method, which would not use them.
simulations: B, the number of random tables of a Monte Carlo estimate (--simulations), from 1
    to 2**40.
seed: the random numbers' seed (--seed).
index: the table's number, which keys its random numbers: table k of a file gives the command's
    line for it with index=k.
workspace: one arena of this many 32-bit words, no retries (--workspace), from 1 to 2**28;
    excludes max_workspace.
max_workspace: the largest arena of the retries, in words (--max-workspace), from 200000 to 2**28;
    None: the command's default.
max_work: the work bound of one exact try (--max-work), from 1 to 2**62.
max_seconds: a wall-clock limit for the table (--max-seconds), above 0 and at most 1e9; None: off.
    It makes the result depend on the machine.
max_memory: bytes of arenas held at once (--max-memory), from 1 to 2**50: an integer, or a
    string as the option takes it, with K, M or G for KiB, MiB or GiB ("512M").
round: accept fractional cells and let the package round them (--round).

Returns a FisherExactResult. Raises ValueError for a table of the wrong shape or a cell that is
negative, fractional (unless round), NaN, infinite or masked, naming the shape or the cell;
TypeError for a cell that is not a number at all (a string, None), naming it; vorlak.Error (with .code and
.message) for the package's report where no fallback applies, e.g. code 4 for a table of one
column; KeyboardInterrupt on Ctrl-C (main thread). The GIL is released while the package
computes; each thread keeps its own arena and state.)";

constexpr const char* kFisherExactManyDoc =
    R"doc(Fisher's exact test of many tables on `jobs` threads (None: all cores).

tables: a sequence of tables (each as for fisher_exact, shapes free; a 1-D NumPy array of
    objects is one) or a 3-D array of shape (n, rows, columns).
jobs: threads; the results are the same for every jobs.
start: the number of the first table (the others follow), which keys the random numbers as
    fisher_exact's index does; at most 2**63 - N for N tables.
The other parameters are fisher_exact's.

Returns a FisherExactManyResult of NumPy arrays, one element per table in input order. A bad
table never raises: it gets method "error", p-value NaN and a note, the message that
fisher_exact would raise for its shape ("a table has two dimensions (rows, columns); got shape
(3,)") or for a cell that is not a number ("row 2, column 1: None is not a number"), otherwise the
command's note (a cell that is not a whole number, or the package's report "code N: MESSAGE").
Raises ValueError for an array that is neither 3-D nor 1-D of objects, TypeError for an object
that is not iterable, and for a bad parameter as fisher_exact does.)doc";

constexpr const char* kResultDoc = R"(The result of fisher_exact: the command's line for the table.

pvalue: the p-value (PRE, or the Monte Carlo estimate), within [0, 1].
method: "exact", "hybrid" or "monte-carlo".
table_probability: the observed table's probability (the command's p_table; for exact and
    hybrid results the package's PRT, which can exceed 1 by about 3.5e-7).
ci_low, ci_high: the 99 % interval of a Monte Carlo estimate; NaN otherwise.
workspace: the arena's words of an exact or hybrid result; None otherwise.
simulations: B of a Monte Carlo estimate; None otherwise.
note: "" or why: what sent the table to Monte Carlo, or how a 2 x 2 p-value was found.)";

constexpr const char* kManyResultDoc =
    R"(The results of fisher_exact_many: one NumPy array per column.

table (int64), pvalue, table_probability, ci_low, ci_high (float64; NaN where the command's
column is empty), method (str), workspace, simulations (int64; 0 where empty), code (int32: the
package's report code of an error line, else 0), note (str objects). records() gives one dict per
table with the command's column names.)";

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

// The first line of a function's docstring: its signature with the command's defaults.
std::string signature(const std::string& head, const std::string& index,
                      const batch::Settings& defaults) {
  return head + ", method=\"auto\", fallback=None, hybrid_criteria=None, simulations=" +
         std::to_string(defaults.simulations) + ", seed=" + std::to_string(defaults.seed) + ", " +
         index +
         "workspace=None, max_workspace=None, max_work=" + std::to_string(defaults.max_work) +
         ", max_seconds=None, max_memory=" + std::to_string(defaults.max_memory) +
         ", round=False)\n\n";
}

std::string double_repr(double value) { return py::repr(py::float_(value)).cast<std::string>(); }

std::string result_repr(const TableResult& result) {
  auto optional = [](const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("None");
  };
  return "FisherExactResult(pvalue=" + double_repr(result.pvalue) + ", method='" +
         std::string(result.method) +
         "', table_probability=" + double_repr(result.table_probability) +
         ", ci_low=" + double_repr(result.ci_low) + ", ci_high=" + double_repr(result.ci_high) +
         ", workspace=" + optional(result.workspace) +
         ", simulations=" + optional(result.simulations) +
         ", note=" + py::repr(py::str(result.note)).cast<std::string>() + ")";
}

}  // namespace
}  // namespace python

PYBIND11_MODULE(_vorlak, module) {
  namespace p = python;
  py::options options;
  options.disable_function_signatures();
  module.doc() = p::kModuleDoc;
  module.attr("__version__") = VORLAK_VERSION;
  p::note_main_thread();

  py::exec(p::kErrorCode, module.attr("__dict__"));
  p::error_type = py::object(module.attr("Error")).release();

  py::class_<p::TableResult>(module, "FisherExactResult", p::kResultDoc)
      .def_readonly("pvalue", &p::TableResult::pvalue)
      .def_readonly("method", &p::TableResult::method)
      .def_readonly("table_probability", &p::TableResult::table_probability)
      .def_readonly("ci_low", &p::TableResult::ci_low)
      .def_readonly("ci_high", &p::TableResult::ci_high)
      .def_readonly("workspace", &p::TableResult::workspace)
      .def_readonly("simulations", &p::TableResult::simulations)
      .def_readonly("note", &p::TableResult::note)
      .def("__repr__", &p::result_repr);

  py::class_<p::ManyResult>(module, "FisherExactManyResult", p::kManyResultDoc)
      .def_readonly("table", &p::ManyResult::table)
      .def_readonly("pvalue", &p::ManyResult::pvalue)
      .def_readonly("method", &p::ManyResult::method)
      .def_readonly("table_probability", &p::ManyResult::table_probability)
      .def_readonly("ci_low", &p::ManyResult::ci_low)
      .def_readonly("ci_high", &p::ManyResult::ci_high)
      .def_readonly("workspace", &p::ManyResult::workspace)
      .def_readonly("simulations", &p::ManyResult::simulations)
      .def_readonly("code", &p::ManyResult::code)
      .def_readonly("note", &p::ManyResult::note)
      .def("records", &p::records,
           "records()\n\nOne dict per table with the command's column names (table, p_value, "
           "method, p_table, ci_low, ci_high, workspace, simulations, note); None for an empty "
           "column, \"\" for an empty note.")
      .def("__len__", [](const p::ManyResult& many) { return py::len(many.table); })
      .def("__repr__", [](const p::ManyResult& many) {
        return "FisherExactManyResult(" + std::to_string(py::len(many.table)) + " tables)";
      });

  const batch::Settings defaults;
  module.def(
      "fisher_exact", &p::fisher_exact,
      (p::signature("fisher_exact(table, *", "index=1, ", defaults) + p::kFisherExactDoc).c_str(),
      py::arg("table"), py::kw_only(), py::arg("method") = "auto", py::arg("fallback") = py::none(),
      py::arg("hybrid_criteria") = py::none(), py::arg("simulations") = defaults.simulations,
      py::arg("seed") = defaults.seed, py::arg("index") = 1, py::arg("workspace") = py::none(),
      py::arg("max_workspace") = py::none(), py::arg("max_work") = defaults.max_work,
      py::arg("max_seconds") = py::none(), py::arg("max_memory") = defaults.max_memory,
      py::arg("round") = false);
  module.def("fisher_exact_many", &p::fisher_exact_many,
             (p::signature("fisher_exact_many(tables, *, jobs=None, start=1", "", defaults) +
              p::kFisherExactManyDoc)
                 .c_str(),
             py::arg("tables"), py::kw_only(), py::arg("jobs") = py::none(), py::arg("start") = 1,
             py::arg("method") = "auto", py::arg("fallback") = py::none(),
             py::arg("hybrid_criteria") = py::none(), py::arg("simulations") = defaults.simulations,
             py::arg("seed") = defaults.seed, py::arg("workspace") = py::none(),
             py::arg("max_workspace") = py::none(), py::arg("max_work") = defaults.max_work,
             py::arg("max_seconds") = py::none(), py::arg("max_memory") = defaults.max_memory,
             py::arg("round") = false);
}
