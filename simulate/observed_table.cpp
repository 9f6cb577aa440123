// The observed table's part: the log-factorial table, the cost of a table and its probability,
// each in the package's order of operations, so that they agree with the exact computation's
// logfact, obsval and PRT bit for bit (a test holds them to the package's own).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "simulate/simulate.hpp"

namespace simulate {
namespace {

double lf(std::span<const double> logfact, std::int32_t k) {
  return logfact[static_cast<std::size_t>(k)];
}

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

// The same steps as the package's set-up: ln 2 once, ln i for odd i, and for even i + 1 = 2h
// ((ln i! + ln 2) + ln h!) - ln (h - 1)!, in that order.
void build_logfact(std::span<double> logfact, std::int32_t ntot) {
  const auto entry = [&](std::int32_t k) -> double& { return logfact[static_cast<std::size_t>(k)]; };
  entry(0) = 0.0;
  if (ntot >= 1) entry(1) = 0.0;
  if (ntot >= 2) entry(2) = std::log(2.0);
  for (std::int32_t i = 3; i <= ntot; i += 2) {
    entry(i) = std::log(static_cast<double>(i)) + entry(i - 1);
    if (i + 1 <= ntot) {
      const std::int32_t h = (i + 1) / 2;
      entry(i + 1) = ((entry(i) + entry(2)) + entry(h)) - entry(h - 1);
    }
  }
}

double table_cost(std::span<const std::int32_t> cells, std::span<const double> logfact) {
  double cost = 0.0;
  for (const std::int32_t x : cells) cost += lf(logfact, x);
  return cost;
}

// The package's set-up: margins sorted ascending; the shorter dimension (the rows on a tie) is the
// node vector, the other the stages; obsval = ((kPastTol + ln c_1! - acc_1) + ln c_2! - acc_2) ...
// with the stages' sorted totals c_j against the table's own line j; logdenom = ln N! minus the
// node totals' ln r_i!, ascending.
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

  double obsval = kPastTol;
  for (std::int32_t j = 0; j < stages; ++j) {
    double acc = 0.0;
    for (std::int32_t i = 0; i < keyrows; ++i) {
      acc = acc + lf(logfact, rows_are_nodes ? at(cells, ncol, i, j) : at(cells, ncol, j, i));
    }
    obsval = (obsval + lf(logfact, stage_totals[static_cast<std::size_t>(j)])) - acc;
  }
  double logdenom = lf(logfact, total);
  for (const std::int32_t r : node_totals) logdenom -= lf(logfact, r);
  return std::exp(obsval - logdenom);
}

Observed observe(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells) {
  const std::int32_t total = checked_total(nrow, ncol, cells);
  std::vector<double> logfact(static_cast<std::size_t>(total) + 1);
  build_logfact(logfact, total);
  Observed observed;
  observed.rows.assign(static_cast<std::size_t>(nrow), 0);
  observed.cols.assign(static_cast<std::size_t>(ncol), 0);
  for (std::int32_t i = 0; i < nrow; ++i) {
    for (std::int32_t j = 0; j < ncol; ++j) {
      observed.rows[static_cast<std::size_t>(i)] += at(cells, ncol, i, j);
      observed.cols[static_cast<std::size_t>(j)] += at(cells, ncol, i, j);
    }
  }
  observed.cost = table_cost(cells, logfact);
  observed.p_table = table_probability(nrow, ncol, cells, logfact);
  return observed;
}

}  // namespace simulate
