// network_core: the set-up, then the traversal of the network stage by stage. Stage s splits
// line stages - s + 1 (the lines in ascending order of their totals; the last, largest one is
// fixed by the others and never split). Every node of the current half is expanded into its
// children, one per split, and every past value of the node is settled towards each child: added
// to PRE in full, dropped, estimated by the chi-square tail, or carried to the child in the next
// half. PRE is accumulated in exactly this order: nodes in slot order, children in split order,
// past values in chain order.
#include <cmath>
#include <cstddef>
#include <utility>

#include "network/core.hpp"
#include "numeric/log_factorials.hpp"
#include "network/node_store.hpp"
#include "network/successors.hpp"
#include "numeric/numeric.hpp"

namespace network {
namespace {

struct Traversal {
  CoreArgs& args;
  const Problem& problem;
  NetworkState& state;
  NodeStore store;
  OneBased<std::int32_t> nodevec;  // the node being expanded (rowtot's storage)
  OneBased<std::int32_t> splitvec;
  OneBased<std::int32_t> childvec;
  std::int32_t stage = 0;
  std::int32_t curslot = 0;
};

// The value, through an empty asm that keeps the compiler from loading it as part of a vector.
inline std::int32_t scalar(std::int32_t value) {
#if defined(__GNUC__)
  __asm__("" : "+r"(value));
#endif
  return value;
}

// Entries up to which a child is sorted by rank rather than by insertion.
constexpr std::int32_t kRankSortEntries = 8;

// Ascending order of n entries by rank: each entry goes to the place given by the count of the
// entries smaller than it, and of the equal ones before it. The counts are sums of comparison
// results, so the order of the entries costs no mispredicted branch, which the insertion sort
// paid about twice per child. Sorted integers are the same whichever way they were sorted.
template <std::int32_t n>
void rank_sort(OneBased<std::int32_t> v) {
  std::int32_t entries[n];  // built-in arrays: indexed by the same 32-bit counters as v
  for (std::int32_t i = 0; i < n; ++i) entries[i] = v[i + 1];
  std::int32_t place[n];
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t rank = 1;
    for (std::int32_t j = 0; j < n; ++j) {
      rank += static_cast<std::int32_t>(entries[j] < entries[i]) +
              static_cast<std::int32_t>((entries[j] == entries[i]) & (j < i));
    }
    place[i] = rank;
  }
  for (std::int32_t i = 0; i < n; ++i) v[place[i]] = entries[i];
}

void sort_child(OneBased<std::int32_t> v, std::int32_t n) {
  switch (n) {
    case 2:
      if (v[2] < v[1]) std::swap(v[1], v[2]);
      return;
    case 3:
      return rank_sort<3>(v);
    case 4:
      return rank_sort<4>(v);
    case 5:
      return rank_sort<5>(v);
    case 6:
      return rank_sort<6>(v);
    case 7:
      return rank_sort<7>(v);
    case kRankSortEntries:
      return rank_sort<kRankSortEntries>(v);
    default:
      return numeric::insertion_sort(v.slice(1, n));
  }
}

Child evaluate_child(const Traversal& traversal, std::int32_t curcol, std::int32_t remcols,
                     std::int32_t remtot, std::int32_t c) {
  // Local views: the arena is seen through two types, so a store into it could otherwise alias
  // the views held in traversal and force them to be reloaded at every element.
  const std::int32_t keyrows = traversal.problem.keyrows;
  const OneBased<std::int32_t> childvec = traversal.childvec;
  const OneBased<const std::int32_t> nodevec = traversal.nodevec;
  const OneBased<const std::int32_t> splitvec = traversal.splitvec;
  // One element at a time: the split step has just stored single elements of splitvec, and a
  // vector load spanning several of them cannot take them from the store buffer, so it would
  // wait until they reach the cache.
  for (std::int32_t i = 1; i <= keyrows; ++i) childvec[i] = nodevec[i] - scalar(splitvec[i]);
  Child child;
  child.childvec = childvec;
  child.curcol = curcol;
  child.remcols = remcols;
  child.remtot = remtot;
  child.firstnz = 1;
  if (remcols > 1) {
    sort_child(childvec, keyrows);
    while (childvec[child.firstnz] == 0) ++child.firstnz;
  }
  child.nzrows = keyrows - child.firstnz + 1;
  const std::span<const double> logfact = traversal.args.logfact;
  child.splitlog = numeric::log_multinomial(splitvec.slice(1, keyrows), c, logfact);
  child.childlog =
      (numeric::log_multinomial(childvec.slice(child.firstnz, child.nzrows), remtot, logfact) -
       traversal.problem.logdenom) +
      child.splitlog;
  if (remcols > 1) {
    const OneBased<const std::int32_t> keymult(
        std::span<const std::int32_t>(traversal.args.keymult));
    std::int32_t key = 0;
    for (std::int32_t i = 1; i <= keyrows; ++i) key += childvec[i] * keymult[i];
    child.childkey = key;
  }
  return child;
}

// The upper chi-square tail of the group with past value v: with df degrees of freedom, the
// statistic y = 2 (v + childlog) + chioffset, and the tail 1 - P(p, x) at x = y / 2 (0 when y is
// not positive) and shape p = df / 2. An underflow of the series' leading factor means the
// statistic lies far out: its tail is 0 above the shape (and 1 below it, which is what the
// result 0 already gives).
double chi_square_tail(double v, const Child& child, const ChildLimits& limits) {
  const std::int32_t df = (child.nzrows - 1) * (child.remcols - 1);
  const double y = 2.0 * (v + child.childlog) + limits.chioffset;
  const double x = y > 0.0 ? y / 2.0 : 0.0;
  const double p = static_cast<double>(df) / 2.0;
  numeric::GammaFlag flag = numeric::GammaFlag::kComputed;
  double lower = numeric::incomplete_gamma(x, p, flag);
  if (flag == numeric::GammaFlag::kUnderflow && x > p) lower = 1.0;
  return 1.0 - lower;
}

void settle_past_values(Traversal& traversal, const Child& child, const ChildLimits& limits,
                        EntryRun run, double& PRE) {
  const GatheredHalf& current = traversal.store.current();
  const OneBased<const double> pastval = current.pastval;
  const OneBased<const double> pastcnt = current.pastcnt;
  const double childlog = child.childlog;
  double pre = PRE;
  StoreSearch search = StoreSearch::kProbe;
  for (std::int32_t entry = run.first; entry <= run.last; ++entry) {
    const double past = pastval[entry];
    const double paths = pastcnt[entry];
    if (past <= limits.addlimit) {
      pre = pre + numeric::exp(past + childlog) * paths;
    } else if (past < limits.droplimit) {
      if (!limits.usechi) {
        store_node(past + child.splitlog, kPastTol, child.childkey, traversal.store.next(), paths,
                   traversal.state.store, search);
        ++traversal.state.counters.values_stored;
        search = StoreSearch::kLastSlot;
      } else {
        pre = pre + numeric::exp(past + childlog) * paths * chi_square_tail(past, child, limits);
      }
    }
  }
  PRE = pre;
  traversal.state.meter.add(run.last - run.first + 1);
}

void expand_node(Traversal& traversal) {
  ++traversal.state.counters.nodes_expanded;
  traversal.state.meter.add(1);
  // Taken first, so that the reader's place among the runs follows the nodes whatever happens.
  const EntryRun run = traversal.store.take_run(traversal.curslot);
  const Problem& problem = traversal.problem;
  const std::int32_t stages = problem.stages;
  const OneBased<const std::int32_t> coltot(std::span<const std::int32_t>(traversal.args.coltot));
  const std::int32_t curcol = stages - traversal.stage + 1;
  const std::int32_t c = coltot[curcol];
  SplitState split;
  if (!first_split(traversal.nodevec, problem.keyrows, c, traversal.splitvec, split)) return;
  split.openrow = kOpenRowUnknown;
  const std::int32_t remcols = traversal.stage - 1;
  std::int32_t remtot = 0;
  for (std::int32_t j = curcol + 1; j <= stages; ++j) remtot += coltot[j];
  bool done = false;
  do {
    const Child child = evaluate_child(traversal, curcol, remcols, remtot, c);
    const ChildLimits limits = settle_limits(traversal.args, problem, child, traversal.state);
    settle_past_values(traversal, child, limits, run, traversal.args.PRE);
    next_column_split(split.splitrows, traversal.nodevec, traversal.splitvec, split.pivotrow,
                      split.openrow, done);
  } while (!done);
}

// Expands every node of the current half; then the halves exchange roles and the bound cache,
// valid for one stage, is freed.
void run_stage(Traversal& traversal) {
  NodeStoreState& store = traversal.state.store;
  const OneBased<const std::int32_t> keymult(std::span<const std::int32_t>(traversal.args.keymult));
  for (;;) {
    StageStatus status = StageStatus::kNodeTaken;
    next_stage_node(traversal.problem.keyrows, traversal.nodevec, status, keymult,
                    traversal.store.current().keytab, traversal.store.LDKEY(), store.scanpos,
                    traversal.curslot);
    if (status == StageStatus::kStageExhausted) break;
    expand_node(traversal);
  }
  traversal.stage = traversal.stage - 1;
  traversal.store.exchange_halves();
  for (std::int32_t& key : traversal.args.cachekey) key = kEmptyKey;
}

}  // namespace

void network_core(CoreArgs args, NetworkState& state) {
  state.counters = {};
  state.longest.meter = &state.meter;
  state.shortest.meter = &state.meter;
  const Problem problem = set_up_problem(args, state.store);
  Traversal traversal{args,
                      problem,
                      state,
                      NodeStore(args, state.store),
                      OneBased(args.rowtot),
                      OneBased(args.splitvec),
                      OneBased(args.childvec)};
  traversal.stage = problem.stages;
  traversal.store.seed_root();
  traversal.curslot = kRootSlot;
  expand_node(traversal);
  while (traversal.stage > 1) run_stage(traversal);
}

}  // namespace network
