// The set-up of one problem: the table checked again and reduced to its rounded, sorted margins,
// the orientation (node vector and stages), the key multipliers, the log factorials, the observed
// value and PRT, and the state that the traversal starts from.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "ground/errors.hpp"
#include "network/core.hpp"
#include "numeric/log_factorials.hpp"
#include "network/network.hpp"
#include "numeric/numeric.hpp"

namespace network {

using numeric::lf;

namespace {

using ground::Report;
using ground::report_error;

// Entries from this value up to 0 are taken as zeros.
constexpr double kNegativeTolerance = -0.0001;

// Entry (i, j) of the table in its own orientation, and its nearest integer.
double entry(const CoreArgs& args, std::int32_t i, std::int32_t j) {
  const auto at = static_cast<std::int64_t>(j - 1) * args.LDTABL + i - 1;
  return args.TABLE[static_cast<std::size_t>(at)];
}

std::int32_t cell(const CoreArgs& args, std::int32_t i, std::int32_t j) {
  return round_entry(entry(args, i, j));
}

void free_key_tables(CoreArgs& args) {
  for (std::int32_t& key : args.keytab) key = kEmptyKey;
  for (std::int32_t& key : args.cachekey) key = kEmptyKey;
}

// Row totals and the table total, refusing entries below the tolerance (or not numbers).
std::int32_t row_pass(const CoreArgs& args, OneBased<std::int32_t> rowtot) {
  std::int32_t ntot = 0;
  for (std::int32_t i = 1; i <= args.NROW; ++i) {
    rowtot[i] = 0;
    for (std::int32_t j = 1; j <= args.NCOL; ++j) {
      const double x = entry(args, i, j);
      if (!(x >= kNegativeTolerance)) report_error(Report::kNegativeCell);
      const std::int32_t rounded = round_entry(x);
      rowtot[i] += rounded;
      ntot += rounded;
    }
  }
  return ntot;
}

void column_pass(const CoreArgs& args, OneBased<std::int32_t> coltot) {
  for (std::int32_t j = 1; j <= args.NCOL; ++j) {
    coltot[j] = 0;
    for (std::int32_t i = 1; i <= args.NROW; ++i) coltot[j] += cell(args, i, j);
  }
}

// The shorter dimension becomes the node vector (rows on a tie), the other the stages; the
// totals are exchanged when the columns are the node vector.
void orient(const CoreArgs& args, Problem& problem, OneBased<std::int32_t> rowtot,
            OneBased<std::int32_t> coltot) {
  if (args.NROW <= args.NCOL) {
    problem.keyrows = args.NROW;
    problem.stages = args.NCOL;
    return;
  }
  problem.keyrows = args.NCOL;
  problem.stages = args.NROW;
  for (std::int32_t i = 1; i <= args.NROW; ++i) {
    const std::int32_t old_row = rowtot[i];
    if (i <= args.NCOL) rowtot[i] = coltot[i];
    coltot[i] = old_row;
  }
}

// keymult[i] = prod_{l < i} (rowtot[l] + 1); the last test proves the largest key,
// (rowtot[keyrows] + 1) * keymult[keyrows] - 1, representable.
void build_keymult(std::int32_t keyrows, OneBased<const std::int32_t> rowtot,
                   OneBased<std::int32_t> keymult) {
  keymult[1] = 1;
  for (std::int32_t i = 2; i <= keyrows; ++i) {
    if (rowtot[i - 1] + 1 > kMaxInt / keymult[i - 1]) report_error(Report::kKeyOverflow);
    keymult[i] = (rowtot[i - 1] + 1) * keymult[i - 1];
  }
  if (rowtot[keyrows] + 1 > kMaxInt / keymult[keyrows]) report_error(Report::kKeyOverflow);
}

// PASTTOL + sum_j ln(coltot_j!) - sum_ij ln(x_ij!), the lines walked in the table's own order.
double observed_value(const CoreArgs& args, const Problem& problem,
                      OneBased<const std::int32_t> coltot, std::span<const double> logfact) {
  const bool rows_are_nodes = args.NROW <= args.NCOL;
  return numeric::observed_value(
      problem.keyrows, problem.stages,
      [&](std::int32_t i, std::int32_t j) {
        return rows_are_nodes ? cell(args, i, j) : cell(args, j, i);
      },
      [&](std::int32_t j) { return coltot[j]; }, logfact);
}

}  // namespace

Problem set_up_problem(CoreArgs& args, NodeStoreState& store) {
  Problem problem;
  free_key_tables(args);
  args.PRE = 0.0;
  store.stktop = 0;
  problem.EXPLIM = args.EXPLIM;
  problem.PCTLIM = args.PCTLIM;
  problem.minexp = args.EXPLIM > 0.0 ? args.MINLIM : kBigExp;
  const std::int32_t m = std::max(args.NROW, args.NCOL);
  problem.longest = longest_path_layout(args.iscratch, args.dscratch, m);
  const std::int32_t k = args.NROW + args.NCOL + 1;
  problem.shortest = shortest_path_layout(args.iscratch, args.dscratch, k, m);

  if (args.LDTABL < args.NROW) report_error(Report::kLdtablTooSmall);
  if (args.NCOL < 2) report_error(Report::kTooFewColumns);
  const OneBased<std::int32_t> rowtot(args.rowtot);
  const OneBased<std::int32_t> coltot(args.coltot);
  problem.ntot = row_pass(args, rowtot);
  if (problem.ntot == 0) report_error(Report::kAllZero);
  // The layout sized logfact by the total its caller gave; cells that disagree would overrun it.
  if (static_cast<std::size_t>(problem.ntot) >= args.logfact.size()) {
    throw std::invalid_argument("network_core: the table's total exceeds its layout's");
  }
  column_pass(args, coltot);
  numeric::sort_ints(rowtot.slice(1, args.NROW));
  numeric::sort_ints(coltot.slice(1, args.NCOL));
  orient(args, problem, rowtot, coltot);
  build_keymult(problem.keyrows, rowtot, OneBased<std::int32_t>(args.keymult));

  numeric::build_logfact(args.logfact, problem.ntot);
  problem.obsval = observed_value(args, problem, coltot, args.logfact);
  problem.logdenom =
      numeric::log_multinomial(rowtot.slice(1, problem.keyrows), problem.ntot, args.logfact);
  args.PRT = numeric::table_probability(problem.obsval, problem.logdenom);
  return problem;
}

}  // namespace network
