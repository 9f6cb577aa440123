// The exact package as the reference of the simulation's tests: PRT and PRE of a table from
// exact::vorlak_in with the hybrid off, on an arena of the fixed size; and random small tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "exact/vorlak.hpp"

namespace simulate_test {

struct ExactResult {
  double PRT = 0.0;
  double PRE = 0.0;
};

// An r x c table of counts, row by row.
struct Table {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::vector<std::int32_t> cells;

  std::int32_t at(std::int32_t i, std::int32_t j) const {
    return cells[static_cast<std::size_t>(i * cols + j)];
  }
  std::vector<std::int32_t> row_totals() const {
    std::vector<std::int32_t> t(static_cast<std::size_t>(rows), 0);
    for (std::int32_t i = 0; i < rows; ++i)
      for (std::int32_t j = 0; j < cols; ++j) t[static_cast<std::size_t>(i)] += at(i, j);
    return t;
  }
  std::vector<std::int32_t> col_totals() const {
    std::vector<std::int32_t> t(static_cast<std::size_t>(cols), 0);
    for (std::int32_t i = 0; i < rows; ++i)
      for (std::int32_t j = 0; j < cols; ++j) t[static_cast<std::size_t>(j)] += at(i, j);
    return t;
  }
  Table transposed() const {
    Table t{cols, rows, std::vector<std::int32_t>(cells.size())};
    for (std::int32_t i = 0; i < rows; ++i)
      for (std::int32_t j = 0; j < cols; ++j)
        t.cells[static_cast<std::size_t>(j * rows + i)] = at(i, j);
    return t;
  }
};

// PRT and PRE with EXPLIM = 0, or nothing when the package reports an error (the arena is too
// small, for instance). One arena and state for the whole test program.
inline std::optional<ExactResult> solve_exact(const Table& t) {
  static std::vector<std::int32_t> arena(exact::WKSIZE);
  static exact::State state(exact::WKSIZE);
  std::vector<double> column_major(t.cells.size());
  for (std::int32_t i = 0; i < t.rows; ++i)
    for (std::int32_t j = 0; j < t.cols; ++j)
      column_major[static_cast<std::size_t>(j * t.rows + i)] = t.at(i, j);
  ExactResult r;
  try {
    exact::vorlak_in(arena, state, t.rows, t.cols, column_major, t.rows, 0.0, 80.0, 1.0, r.PRT,
                     r.PRE);
  } catch (const exact::VorlakError&) {
    return std::nullopt;
  }
  return r;
}

// `total` units thrown into the cells of an r x c table with weights 1 to 4, so that some tables
// are associated and some not; lines may stay empty.
inline Table random_table(std::mt19937_64& rng, std::int32_t rows, std::int32_t cols,
                          std::int32_t total) {
  std::vector<double> weight(static_cast<std::size_t>(rows * cols));
  for (double& w : weight) w = static_cast<double>(1 + rng() % 4);
  std::discrete_distribution<std::int32_t> cell(weight.begin(), weight.end());
  Table t{rows, cols, std::vector<std::int32_t>(weight.size(), 0)};
  for (std::int32_t k = 0; k < total; ++k) ++t.cells[static_cast<std::size_t>(cell(rng))];
  return t;
}

}  // namespace simulate_test
