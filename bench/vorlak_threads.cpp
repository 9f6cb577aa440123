// One table's exact computation on several threads against one: for each table, vorlak_in on a
// State made for each thread count, the median time of a few runs, and a check that every count
// gives one thread's outcome bit for bit (PRE, PRT, the report's code, the work counted).
//   vorlak_threads ladder [THREADS...]          the benchmark's ladder at the fixed arena
//   vorlak_threads WORDS FILE [THREADS...]      tables in the vorlak command's input format
//                                               (bench/large_tables.txt: 24 tables beyond the
//                                               fixed arena, at 16777216 words)
//   vorlak_threads dump                         writes the ladder's tables in that format
// --only TEXT keeps the tables whose name holds TEXT; --stage-values N sets the threaded States'
// rule of which stages run on one thread (0: none).
// THREADS defaults to 1 2 4 8 15; the first is the reference. Output: one line per table with
// the times and the speed-ups over the first count, then the median speed-up per count over
// the tables whose reference time lies in --min .. --max seconds (default 0.001 .. 1e9).
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "exact/parallel.hpp"
#include "exact/vorlak.hpp"
#include "tests/support/criteria.hpp"
#include "tests/support/seeded_random.hpp"
#include "tests/support/tables.hpp"

namespace {

using support::RowTable;

struct Case {
  std::string name;
  RowTable table;
  support::Criteria criteria;
};

struct Outcome {
  std::uint64_t pre = 0;
  std::uint64_t prt = 0;
  std::int32_t code = 0;
  std::int64_t work = 0;
  bool operator==(const Outcome&) const = default;
};

// --stage-values N: a threaded State's stages of fewer past values run on one thread (default:
// the State's own rule).
std::int32_t stage_values = -1;

exact::State make_state(std::int64_t words, std::int32_t threads) {
  if (stage_values < 0 || threads == 1) return exact::State(words, threads);
  return exact::state_with_chunk_limits(words, threads, {.serial_stage_values = stage_values});
}

struct Solver {
  Solver(std::int64_t words, std::int32_t threads)
      : arena(static_cast<std::size_t>(words)), state(make_state(words, threads)) {}
  Outcome solve(const Case& c) {
    const std::vector<double> columns = c.table.columns();
    Outcome out;
    double prt = 0.0;
    double pre = 0.0;
    const support::Criteria& k = c.criteria;
    try {
      exact::vorlak_in(arena, state, c.table.nrow, c.table.ncol, columns, c.table.nrow, k.EXPLIM,
                       k.PCTLIM, k.MINLIM, prt, pre);
      out.pre = std::bit_cast<std::uint64_t>(pre);
      out.prt = std::bit_cast<std::uint64_t>(prt);
    } catch (const exact::VorlakError& e) {
      out.code = e.code();
    }
    out.work = exact::last_work(state).work;
    return out;
  }
  std::vector<std::int32_t> arena;
  exact::State state;
};

double seconds(Solver& solver, const Case& c, Outcome& out) {
  const auto start = std::chrono::steady_clock::now();
  out = solver.solve(c);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of runs enough to last about a quarter of a second (3 to 15); one run of a table
// that takes more than a second.
double median_seconds(Solver& solver, const Case& c, Outcome& out) {
  std::vector<double> times{seconds(solver, c, out)};
  if (times[0] > 1.0) return times[0];
  const int runs = std::clamp(static_cast<int>(0.25 / std::max(times[0], 1e-6)), 3, 15);
  while (static_cast<int>(times.size()) < runs) times.push_back(seconds(solver, c, out));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The ladder of bench/vorlak_bench.cpp: the same seeds and totals.
std::vector<Case> ladder() {
  struct Rung {
    std::int32_t rows;
    std::int32_t cols;
    int first_total;
  };
  const Rung shapes[] = {{2, 20, 20}, {3, 8, 16}, {4, 6, 12}, {5, 5, 10}, {6, 6, 12}};
  std::vector<Case> cases;
  Solver probe(exact::WKSIZE, 1);
  for (const Rung& shape : shapes) {
    for (const auto& [k, kname] : {std::pair{support::kConsoleCriteria, "console"},
                                   std::pair{support::kExactCriteria, "exact"}}) {
      double total = shape.first_total;
      for (int rung = 0; rung < 24; ++rung, total *= 1.25) {
        const int n = static_cast<int>(total);
        support::Lcg rng(0x1adde7ULL + static_cast<std::uint64_t>(shape.rows * 100 + n));
        std::vector<int> weight(static_cast<std::size_t>(shape.rows * shape.cols));
        int sum = 0;
        for (int& w : weight) sum += (w = 1 + rng.below(3));
        RowTable table{shape.rows, shape.cols, std::vector<double>(weight.size(), 0.0)};
        for (int i = 0; i < n; ++i) table.rows[rng.pick(weight, sum)] += 1.0;
        Case c{"ladder/" + std::to_string(shape.rows) + "x" + std::to_string(shape.cols) +
                   "/N=" + std::to_string(n) + "/" + kname,
               table, k};
        Outcome out;
        const double t = seconds(probe, c, out);
        cases.push_back(c);
        if (out.code != 0 || t > 5.0) break;
      }
    }
  }
  return cases;
}

// Skips blanks and comment lines (whose first non-blank character is #).
void skip_comments(std::istream& in) {
  while (in >> std::ws && in.peek() == '#') {
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
}

std::vector<Case> read_tables(const char* path) {
  std::ifstream in(path);
  std::vector<Case> cases;
  RowTable t;
  int index = 0;
  while (skip_comments(in), in >> t.nrow >> t.ncol) {
    t.rows.assign(static_cast<std::size_t>(t.nrow * t.ncol), 0.0);
    for (double& x : t.rows) in >> x;
    cases.push_back(
        {std::string(path) + "#" + std::to_string(++index), t, support::kExactCriteria});
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  double min_seconds = 0.001;
  double max_seconds = 1e9;
  std::string only;
  for (std::size_t i = 0; i + 1 < args.size();) {
    if (args[i] == "--only") {
      only = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    } else if (args[i] == "--stage-values") {
      stage_values = std::atoi(args[i + 1].c_str());
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    } else if (args[i] == "--min" || args[i] == "--max") {
      (args[i] == "--min" ? min_seconds : max_seconds) = std::atof(args[i + 1].c_str());
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    } else {
      ++i;
    }
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: vorlak_threads ladder|WORDS FILE [THREADS...]\n");
    return 2;
  }
  std::int64_t words = exact::WKSIZE;
  std::vector<Case> cases;
  std::size_t next = 1;
  if (args[0] == "ladder" || args[0] == "dump") {
    cases = ladder();
    if (args[0] == "dump") {
      for (const Case& c : cases) {
        if (only.empty() || c.name.find(only) != std::string::npos)
          std::printf("%s", c.table.text().c_str());
      }
      return 0;
    }
  } else {
    words = std::atoll(args[0].c_str());
    cases = read_tables(args.at(1).c_str());
    next = 2;
  }
  std::vector<std::int32_t> counts;
  for (std::size_t i = next; i < args.size(); ++i) counts.push_back(std::atoi(args[i].c_str()));
  if (counts.empty()) counts = {1, 2, 4, 8, 15};
  std::vector<std::unique_ptr<Solver>> solvers;
  for (const std::int32_t t : counts) solvers.push_back(std::make_unique<Solver>(words, t));

  std::vector<std::vector<double>> speedups(counts.size());
  int mismatches = 0;
  for (const Case& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    Outcome want;
    const double reference = median_seconds(*solvers[0], c, want);
    std::printf("%-28s %2dx%-2d code %2d  %9.3f ms", c.name.c_str(), c.table.nrow, c.table.ncol,
                want.code, reference * 1e3);
    const bool counted = reference >= min_seconds && reference <= max_seconds;
    for (std::size_t s = 1; s < solvers.size(); ++s) {
      Outcome got;
      const double t = median_seconds(*solvers[s], c, got);
      if (!(got == want)) {
        ++mismatches;
        std::printf("  MISMATCH at %d threads", counts[s]);
      }
      std::printf("  %2d: %6.2fx", counts[s], reference / t);
      if (counted) speedups[s].push_back(reference / t);
    }
    std::printf("%s\n", counted ? "" : "  (not counted)");
    std::fflush(stdout);
  }
  std::printf("median speed-up over %zu tables of %g .. %g s:",
              speedups.size() > 1 ? speedups[1].size() : 0, min_seconds, max_seconds);
  for (std::size_t s = 1; s < solvers.size(); ++s) {
    std::vector<double>& v = speedups[s];
    std::sort(v.begin(), v.end());
    std::printf("  %d threads %.2f", counts[s], v.empty() ? 0.0 : v[v.size() / 2]);
  }
  std::printf("\nmismatches: %d\n", mismatches);
  return mismatches == 0 ? 0 : 1;
}
