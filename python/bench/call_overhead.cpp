// The baseline of the Python module's per-call overhead: time per call of the package's entry on a
// 2 x 2 table with one arena and State reused, and of the batch Solver that the module calls, also
// reused, without and with Settings::statistics. python/bench/bench_module.py times
// vorlak.fisher_exact on the same table beside them.
// Prints "NAME<TAB>nanoseconds per call" lines; the one argument is the number of calls.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "exact/vorlak.hpp"
#include "solver/solver.hpp"

namespace {

// [[1, 2], [3, 4]] by columns, the package's layout.
const std::vector<double> kTable = {1, 3, 2, 4};
constexpr std::int64_t kDefaultCalls = 2'000'000;

template <class Call>
double nanoseconds_per_call(std::int64_t calls, Call call) {
  double sink = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t k = 0; k < calls; ++k) sink += call();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (sink < 0.0) std::cout << sink;  // keeps the calls
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t calls = argc > 1 ? std::atoll(argv[1]) : kDefaultCalls;
  std::vector<std::int32_t> arena(exact::WKSIZE);
  exact::State state(exact::WKSIZE);
  const double entry = nanoseconds_per_call(calls, [&] {
    double prt = 0.0, pre = 0.0;
    exact::vorlak_in(arena, state, 2, 2, kTable, 2, 0.0, 0.0, 0.0, prt, pre);
    return pre;
  });
  solver::Solver solver{solver::Settings{}};
  solver::Table table;
  table.number = 1;
  table.NROW = 2;
  table.NCOL = 2;
  table.cells = kTable;
  const double solve = nanoseconds_per_call(calls, [&] { return solver.solve(table).p_value; });
  // What the statistics add: the reason the module computes them only when one is read.
  solver::Settings with_statistics;
  with_statistics.statistics = true;
  solver::Solver statistics_solver{with_statistics};
  const double statistics =
      nanoseconds_per_call(calls, [&] { return statistics_solver.solve(table).p_value; });
  std::cout << "vorlak_in\t" << entry << "\nSolver::solve\t" << solve
            << "\nSolver::solve with statistics\t" << statistics << '\n';
}
