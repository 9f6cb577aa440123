// Whole problems through exact::VORLAK: the time per problem, from the call to its result or to
// its error report. Every case is a fixed table; the ladder's tables come from a fixed seed, so
// two runs time the same problems. Beside the time each case reports:
//   PRE     the result (0 when the call ended in a report)
//   code    the report's code, 0 for a result
//   nodes, stored, bounds
//           the work of one call as the core counts it (exact::last_work: nodes expanded,
//           past values stored, bound-cache slots computed)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "exact/vorlak.hpp"
#include "tests/support/criteria.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/seeded_random.hpp"
#include "tests/support/tables.hpp"

namespace {

using support::RowTable;

// The criteria of a case, with the name its benchmarks carry.
struct NamedCriteria {
  support::Criteria values;
  const char* name;
};

constexpr NamedCriteria kHybridOff{support::kExactCriteria, "exact"};
constexpr NamedCriteria kConsole{support::kConsoleCriteria, "console"};

struct Problem {
  std::int32_t rows;
  std::int32_t cols;
  std::vector<double> table;  // column by column, LDTABL = rows
  NamedCriteria criteria;
};

struct Outcome {
  std::int32_t code = 0;
  double PRE = 0.0;
};

Outcome solve(const Problem& p) {
  Outcome out;
  double prt = 0.0;
  try {
    const support::Criteria& k = p.criteria.values;
    exact::VORLAK(p.rows, p.cols, p.table, p.rows, k.EXPLIM, k.PCTLIM, k.MINLIM, prt, out.PRE);
  } catch (const exact::VorlakError& e) {
    out.code = e.code();
  }
  benchmark::DoNotOptimize(prt);
  return out;
}

// The counters live in the state of the workspace that a computation runs on, and VORLAK's own
// is private; so one untimed run of the same problem on an arena and State of the same size,
// kept here, supplies them.
exact::WorkCounters work_of(const Problem& p) {
  static std::vector<std::int32_t> arena(exact::WKSIZE);
  static exact::State state(exact::WKSIZE);
  double prt = 0.0;
  double pre = 0.0;
  try {
    const support::Criteria& k = p.criteria.values;
    exact::vorlak_in(arena, state, p.rows, p.cols, p.table, p.rows, k.EXPLIM, k.PCTLIM, k.MINLIM,
                     prt, pre);
  } catch (const exact::VorlakError&) {
    // The work up to the report is what the timed call did too.
  }
  return exact::last_work(state);
}

void run_problem(benchmark::State& state, const Problem& p) {
  Outcome out;
  for (auto _ : state) {
    out = solve(p);
    benchmark::DoNotOptimize(out);
  }
  const exact::WorkCounters work = work_of(p);
  state.counters["PRE"] = out.PRE;
  state.counters["code"] = out.code;
  state.counters["nodes"] = static_cast<double>(work.nodes_expanded);
  state.counters["stored"] = static_cast<double>(work.values_stored);
  state.counters["bounds"] = static_cast<double>(work.bounds_computed);
}

void add(const std::string& name, const Problem& p) {
  benchmark::RegisterBenchmark(name.c_str(), run_problem, p)->Unit(benchmark::kMicrosecond);
}

// A table given row by row, turned column-major.
Problem by_rows(const RowTable& table, NamedCriteria criteria) {
  return {table.nrow, table.ncol, table.columns(), criteria};
}

void add_fixed_cases() {
  add("worked/2x2", by_rows(support::kTwoByTwo.table, kHybridOff));
  add("worked/2x3", by_rows(support::kTwoByThree.table, kHybridOff));
  add("worked/3x3", by_rows(support::kThreeByThree.table, kHybridOff));
  for (const NamedCriteria k : {kHybridOff, kConsole})
    add(std::string("worked/2x3-65/") + k.name, by_rows(support::kTotal65.table, k));
  add("worked/4x13/console", by_rows(support::kFourByThirteen, kConsole));

  // Given by its columns.
  const std::vector<double> published = {1, 2, 1, 0, 3, 3, 6, 1, 10, 10, 14, 9, 6, 7, 12, 11};
  for (const NamedCriteria k : {kHybridOff, kConsole})
    add(std::string("published/4x4/") + k.name, Problem{4, 4, published, k});

  // Ends in code 6 with the fixed arena: timed to the report.
  add("published/5x7/exact", by_rows(support::kFiveBySeven, kHybridOff));
}

// total counts thrown into cells of weights 1 to 3: a mild association, so that the p-value is
// moderate and most groups fall between the two limits, where the network does its work.
Problem random_problem(std::int32_t rows, std::int32_t cols, int total, NamedCriteria criteria,
                       std::uint64_t seed) {
  support::Lcg rng(seed);
  std::vector<int> weight(static_cast<std::size_t>(rows * cols));
  int sum = 0;
  for (int& w : weight) sum += (w = 1 + rng.below(3));
  RowTable table{rows, cols, std::vector<double>(weight.size(), 0.0)};
  for (int k = 0; k < total; ++k) table.rows[rng.pick(weight, sum)] += 1.0;
  return by_rows(table, criteria);
}

struct Rung {
  std::int32_t rows;
  std::int32_t cols;
  int first_total;
};

// A call that takes longer than this ends its ladder even without a report, so that a run of
// the benchmark stays in minutes.
constexpr double kProbeSeconds = 5.0;
// Each rung's total is this much larger than the last.
constexpr double kGrowth = 1.25;
constexpr int kMaxRungs = 24;

double seconds_of(const Problem& p, Outcome& out) {
  const auto start = std::chrono::steady_clock::now();
  out = solve(p);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Totals rise until the arena's limits answer (codes 6, 7 or 40); that last rung is kept, timed
// to its report. Each rung is probed once here to know where the ladder ends.
void add_ladder() {
  const Rung shapes[] = {{2, 20, 20}, {3, 8, 16}, {4, 6, 12}, {5, 5, 10}, {6, 6, 12}};
  for (const Rung& shape : shapes) {
    for (const NamedCriteria k : {kConsole, kHybridOff}) {
      double total = shape.first_total;
      for (int rung = 0; rung < kMaxRungs; ++rung, total *= kGrowth) {
        const int n = static_cast<int>(total);
        const std::uint64_t seed = 0x1adde7ULL + static_cast<std::uint64_t>(shape.rows * 100 + n);
        const Problem p = random_problem(shape.rows, shape.cols, n, k, seed);
        Outcome out;
        const double seconds = seconds_of(p, out);
        add("ladder/" + std::to_string(shape.rows) + "x" + std::to_string(shape.cols) +
                "/N=" + std::to_string(n) + "/" + k.name,
            p);
        if (out.code != 0 || seconds > kProbeSeconds) break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  add_fixed_cases();
  add_ladder();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
