// The observed table's part: the log-factorial table, the cost of a table and its probability,
// each in the package's order of operations, so that they agree with the exact computation's
// logfact, obsval and PRT bit for bit (a test holds them to the package's own).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "numeric/log_factorials.hpp"
#include "simulate/simulate.hpp"

namespace simulate {

using numeric::lf;

namespace {

std::int32_t at(std::span<const std::int32_t> cells, std::int32_t ncol, std::int32_t i,
                std::int32_t j) {
  return cells[static_cast<std::size_t>(i) * static_cast<std::size_t>(ncol) +
               static_cast<std::size_t>(j)];
}

// The table's total, refusing what no logfact can index.
std::int32_t checked_total(std::int32_t nrow, std::int32_t ncol,
                           std::span<const std::int32_t> cells) {
  if (nrow < 1 || ncol < 1 ||
      cells.size() != static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol)) {
    throw std::invalid_argument("table: need nrow * ncol cells");
  }
  std::int64_t total = 0;
  for (const std::int32_t x : cells) {
    if (x < 0) throw std::invalid_argument("table: a cell is negative");
    total += x;
  }
  if (total > INT32_MAX) throw std::invalid_argument("table: total above 2^31 - 1");
  return static_cast<std::int32_t>(total);
}

}  // namespace

void build_logfact(std::span<double> logfact, std::int32_t ntot) {
  numeric::build_logfact(logfact, ntot);
}

double table_cost(std::span<const std::int32_t> cells, std::span<const double> logfact) {
  double cost = 0.0;
  for (const std::int32_t x : cells) cost += lf(logfact, x);
  return cost;
}

// The package's set-up: margins sorted ascending; the shorter dimension (the rows on a tie) is the
// node vector, the other the stages; obsval with the stages' sorted totals c_j against the
// table's own line j; logdenom = ln N! minus the node totals' ln r_i!, ascending.
double table_probability(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells,
                         std::span<const double> logfact) {
  const std::int32_t total = checked_total(nrow, ncol, cells);
  const bool rows_are_nodes = nrow <= ncol;
  const std::int32_t keyrows = rows_are_nodes ? nrow : ncol;
  const std::int32_t stages = rows_are_nodes ? ncol : nrow;
  std::vector<std::int32_t> node_totals(static_cast<std::size_t>(keyrows), 0);
  std::vector<std::int32_t> stage_totals(static_cast<std::size_t>(stages), 0);
  for (std::int32_t i = 0; i < nrow; ++i) {
    for (std::int32_t j = 0; j < ncol; ++j) {
      const std::int32_t x = at(cells, ncol, i, j);
      node_totals[static_cast<std::size_t>(rows_are_nodes ? i : j)] += x;
      stage_totals[static_cast<std::size_t>(rows_are_nodes ? j : i)] += x;
    }
  }
  std::sort(node_totals.begin(), node_totals.end());
  std::sort(stage_totals.begin(), stage_totals.end());

  const double obsval = numeric::observed_value(
      keyrows, stages,
      [&](std::int32_t i, std::int32_t j) {
        return rows_are_nodes ? at(cells, ncol, i - 1, j - 1) : at(cells, ncol, j - 1, i - 1);
      },
      [&](std::int32_t j) { return stage_totals[static_cast<std::size_t>(j - 1)]; }, logfact);
  return numeric::table_probability(obsval, numeric::log_multinomial(node_totals, total, logfact));
}

void margins_of(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells,
                std::vector<std::int32_t>& rows, std::vector<std::int32_t>& cols) {
  checked_total(nrow, ncol, cells);
  rows.assign(static_cast<std::size_t>(nrow), 0);
  cols.assign(static_cast<std::size_t>(ncol), 0);
  for (std::int32_t i = 0; i < nrow; ++i) {
    for (std::int32_t j = 0; j < ncol; ++j) {
      rows[static_cast<std::size_t>(i)] += at(cells, ncol, i, j);
      cols[static_cast<std::size_t>(j)] += at(cells, ncol, i, j);
    }
  }
}

Observed observe(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells,
                 std::span<const double> logfact) {
  const std::int32_t total = checked_total(nrow, ncol, cells);
  if (logfact.size() <= static_cast<std::size_t>(total)) {
    throw std::invalid_argument("observe: logfact shorter than the table's total");
  }
  Observed observed;
  margins_of(nrow, ncol, cells, observed.rows, observed.cols);
  observed.cost = table_cost(cells, logfact);
  observed.p_table = table_probability(nrow, ncol, cells, logfact);
  return observed;
}

Observed observe(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells) {
  const std::int32_t total = checked_total(nrow, ncol, cells);
  std::vector<double> logfact(static_cast<std::size_t>(total) + 1);
  build_logfact(logfact, total);
  return observe(nrow, ncol, cells, logfact);
}

}  // namespace simulate
