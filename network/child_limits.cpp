// The limits of a child: the longest-path and shortest-path bounds of its remaining sub-table,
// turned into the past values at or below which every completion counts (addlimit) and at or
// above which none does (droplimit), and the hybrid decision. They depend on the child alone, so
// they are kept per child key in the bound cache, which is valid for one stage.
#include <cstddef>

#include "ground/errors.hpp"
#include "network/core.hpp"
#include "numeric/log_factorials.hpp"

namespace network {

using numeric::lf;

namespace {

// ln 2 pi, the constant of the chi-square offset.
constexpr double kLogTwoPi = 1.8378770664093456;
// longbound of a slot whose values are not yet computed (a real bound is never positive).
constexpr double kNotComputed = 1.0;
// PCTLIM is a percentage.
constexpr std::int32_t kPercent = 100;

struct BoundCache {
  OneBased<std::int32_t> cachekey;
  OneBased<double> longbound;
  OneBased<double> shortbound;
  OneBased<double> chioffset;
};

// The child's slot: the one holding its key, else the first free one met, marked not computed;
// 0 when every slot holds another key.
std::int32_t find_cache_slot(const BoundCache& cache, std::int32_t childkey) {
  const std::int32_t slots = cache.cachekey.size();
  std::int32_t slot = childkey % slots + 1;
  for (std::int32_t examined = 0; examined < slots; ++examined) {
    if (cache.cachekey[slot] == childkey) return slot;
    if (cache.cachekey[slot] < 0) {
      cache.cachekey[slot] = childkey;
      cache.longbound[slot] = kNotComputed;
      return slot;
    }
    slot = slot == slots ? 1 : slot + 1;
  }
  return 0;
}

std::int32_t cache_slot(const BoundCache& cache, std::int32_t childkey) {
  const std::int32_t slot = find_cache_slot(cache, childkey);
  if (slot == 0) ground::report_error(ground::Report::kBoundCacheFull);
  return slot;
}

// Passes when the smallest expected cell exceeds minexp and at least PCTLIM percent of the cells
// reach EXPLIM. The products of two margins are 64-bit: with totals near the arena's limit they
// pass 2^31, and every product that fits 32 bits gives the same verdict as before.
bool passes_hybrid_test(const Problem& problem, const Child& child,
                        OneBased<const std::int32_t> rows, OneBased<const std::int32_t> cols) {
  const double smallest =
      static_cast<double>(std::int64_t{rows[1]} * cols[1]) / static_cast<double>(child.remtot);
  if (!(smallest > problem.minexp)) return false;
  // A line of total 0 has no logarithm in the offset; such a sub-table is never approximated.
  if (cols[1] == 0) return false;
  const double reach = static_cast<double>(child.remtot) * problem.EXPLIM;
  std::int32_t count = 0;
  for (std::int32_t i = 1; i <= child.nzrows; ++i) {
    for (std::int32_t j = 1; j <= child.remcols; ++j) {
      if (static_cast<double>(std::int64_t{rows[i]} * cols[j]) >= reach) ++count;
    }
  }
  return static_cast<double>(kPercent * count) >=
         static_cast<double>(child.remcols * child.nzrows) * problem.PCTLIM;
}

// The offset that turns 2 (v + childlog) into the chi-square statistic of the sub-table, v a past
// value; terms gathers its terms in the order they are added.
double chi_offset(const Problem& problem, const Child& child, OneBased<const std::int32_t> rows,
                  OneBased<const std::int32_t> cols, std::span<const double> logfact) {
  double terms = 0.0;
  for (std::int32_t i = 1; i <= child.nzrows; ++i) {
    terms = (terms + lf(logfact, rows[i])) - lf(logfact, rows[i] - 1);
  }
  terms = static_cast<double>(child.remcols - 1) * terms;
  for (std::int32_t j = 1; j <= child.remcols; ++j) {
    terms =
        (lf(logfact, cols[j]) - lf(logfact, cols[j] - 1)) * static_cast<double>(child.nzrows - 1) +
        terms;
  }
  const std::int32_t df = (child.nzrows - 1) * (child.remcols - 1);
  terms = static_cast<double>(df) * kLogTwoPi + terms;
  terms = terms - (lf(logfact, child.remtot) - lf(logfact, child.remtot - 1)) *
                      static_cast<double>(child.nzrows * child.remcols - 1);
  return (problem.obsval - problem.logdenom) * (-2.0) - terms;
}

}  // namespace

void compute_bounds(const CoreArgs& args, const Problem& problem, const Child& child,
                    std::int32_t slot, double boundbase, const BoundSearch& search) {
  const BoundCache cache{args.cachekey, args.longbound, args.shortbound, args.chioffset};
  const double remcollog = (problem.obsval - boundbase) - child.splitlog;
  const std::span<const std::int32_t> rows =
      child.childvec.from(child.firstnz).span().first(static_cast<std::size_t>(child.nzrows));
  const std::span<const std::int32_t> cols =
      std::span<const std::int32_t>(args.coltot)
          .subspan(static_cast<std::size_t>(child.curcol), static_cast<std::size_t>(child.remcols));

  double& longbound = cache.longbound[slot];
  longbound = 0.0;
  v3rlak(rows, cols, longbound, child.remtot, args.logfact, search.longest_scratch, search.longest,
         kPastTol);
  if (!(longbound < 0.0)) longbound = 0.0;

  double& shortbound = cache.shortbound[slot];
  shortbound = remcollog;
  shortest_path(rows, cols, shortbound, args.logfact, search.shortest_scratch, search.shortest,
                kPastTol);
  shortbound = shortbound - remcollog;
  if (!(shortbound < 0.0)) shortbound = 0.0;

  cache.chioffset[slot] = passes_hybrid_test(problem, child, rows, cols)
                              ? chi_offset(problem, child, rows, cols, args.logfact)
                              : kNoChi;
}

std::int32_t take_cache_slot(const CoreArgs& args, std::int32_t childkey, bool& taken) {
  const BoundCache cache{args.cachekey, args.longbound, args.shortbound, args.chioffset};
  const std::int32_t slot = find_cache_slot(cache, childkey);
  if (slot == 0) return 0;
  taken = cache.longbound[slot] > 0.0;
  // Marked computed at once, so that a later child of the same key in this stage reads it as
  // taken; the values follow before any child reads them.
  if (taken) cache.longbound[slot] = 0.0;
  return slot;
}

double bound_base(const CoreArgs& args, const Problem& problem, const Child& child) {
  const OneBased<const std::int32_t> coltot(std::span<const std::int32_t>(args.coltot));
  const std::span<const double> logfact = args.logfact;
  double boundbase = ((problem.obsval - lf(logfact, coltot[child.curcol + 1])) -
                      lf(logfact, coltot[child.curcol + 2])) -
                     child.splitlog;
  for (std::int32_t j = 3; j <= child.remcols; ++j) {
    boundbase = boundbase - lf(logfact, coltot[child.curcol + j]);
  }
  return boundbase;
}

ChildLimits cached_limits(const CoreArgs& args, std::int32_t slot, double boundbase) {
  ChildLimits limits;
  limits.addlimit = boundbase - args.longbound[static_cast<std::size_t>(slot - 1)];
  limits.droplimit = boundbase - args.shortbound[static_cast<std::size_t>(slot - 1)];
  limits.chioffset = args.chioffset[static_cast<std::size_t>(slot - 1)];
  limits.usechi = limits.chioffset != kNoChi;
  return limits;
}

ChildLimits settle_limits(CoreArgs& args, const Problem& problem, const Child& child,
                          NetworkState& state) {
  ChildLimits limits;
  if (child.remcols == 1) {
    limits.addlimit = (problem.obsval - child.childlog) - problem.logdenom;
    limits.droplimit = limits.addlimit;
    return limits;
  }
  const BoundCache cache{args.cachekey, args.longbound, args.shortbound, args.chioffset};
  const std::int32_t slot = cache_slot(cache, child.childkey);
  const double boundbase = bound_base(args, problem, child);
  if (cache.longbound[slot] > 0.0) {
    ++state.counters.bounds_computed;
    compute_bounds(args, problem, child, slot, boundbase,
                   {problem.longest, problem.shortest, state.longest, state.shortest});
  }
  limits.addlimit = boundbase - cache.longbound[slot];
  limits.droplimit = boundbase - cache.shortbound[slot];
  limits.chioffset = cache.chioffset[slot];
  limits.usechi = limits.chioffset != kNoChi;
  return limits;
}

}  // namespace network
