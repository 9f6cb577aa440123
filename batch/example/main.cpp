#include <cstdint>
#include <iomanip>
#include <iostream>
#include <vector>

#include "exact/vorlak.hpp"
#include "solver/solver.hpp"

int main() {
  // The package's entry: one computation in an arena of your own.
  const std::vector<double> table = {1, 3, 2, 0, 0, 4};  // rows (1 2 0) and (3 0 4), by column
  std::vector<std::int32_t> arena(1 << 20);              // any size up to 2^28 words
  exact::State state(1 << 20);                           // made once, reused for every table
  double prt = 0.0, pre = 0.0;
  try {
    exact::vorlak_in(arena, state, 2, 3, table, 2, 5.0, 80.0, 1.0, prt, pre);
  } catch (const exact::VorlakError& error) {
    std::cerr << "error " << error.code() << ": " << error.message() << '\n';
    return 1;
  }
  std::cout << std::setprecision(17) << pre << '\t' << prt << '\n';

  // The solver: an answer for every table, as the vorlak command gives it. Both rows of this
  // one are above 46340, so the network's keys overflow and the exact sum answers.
  solver::Solver solve(solver::Settings{});
  const solver::Table big{.number = 1, .NROW = 2, .NCOL = 2, .cells = {50000, 49500, 50000, 50500}};
  const solver::Result result = solve.solve(big);
  std::cout << result.p_value << '\t' << solver::method_name(result.method) << '\t'
            << solver::note(result) << '\n';
}
