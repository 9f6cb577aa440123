#include <cstdint>
#include <iomanip>
#include <iostream>
#include <vector>

#include "exact/vorlak.hpp"

int main() {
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
}
