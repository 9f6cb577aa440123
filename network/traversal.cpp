// network_core: the set-up, then the traversal of the network stage by stage. Stage s splits
// line stages - s + 1 (the lines in ascending order of their totals; the last, largest one is
// fixed by the others and never split). Every node of the current half is expanded into its
// children, one per split, and every past value of the node is settled towards each child: added
// to PRE in full, dropped, estimated by the chi-square tail, or carried to the child in the next
// half. PRE is accumulated in exactly this order: nodes in slot order, children in split order,
// past values in chain order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

#include "ground/errors.hpp"
#include "network/core.hpp"
#include "numeric/log_factorials.hpp"
#include "network/node_store.hpp"
#include "network/parallel.hpp"
#include "network/successors.hpp"
#include "numeric/numeric.hpp"
#include "numeric/ordered_sum.hpp"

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
[[gnu::always_inline]] inline void rank_sort(OneBased<std::int32_t> v) {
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

// Inlined into each evaluation of a child, with the rank sorts: called from two of them (one
// thread's and the chunks'), the compiler would otherwise keep them calls, which costs one thread
// some percent.
[[gnu::always_inline]] inline void sort_child(OneBased<std::int32_t> v, std::int32_t n) {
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

// Traversal, or the few views of it that a child's evaluation reads. Inlined, as the sort.
template <class Views>
[[gnu::always_inline]] inline Child evaluate_child(const Views& traversal, std::int32_t curcol,
                                                   std::int32_t remcols, std::int32_t remtot,
                                                   std::int32_t c) {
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

// The node in traversal.nodevec, whose past values are run, counted and taken already.
inline void expand_taken(Traversal& traversal, const EntryRun run) {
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

void expand_node(Traversal& traversal) {
  ++traversal.state.counters.nodes_expanded;
  traversal.state.meter.add(1);
  // Taken first, so that the reader's place among the runs follows the nodes whatever happens.
  const EntryRun run = traversal.store.take_run(traversal.curslot);
  expand_taken(traversal, run);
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

// The stage on several threads (parallel.hpp). The chunk's nodes and the splits of their
// children are taken on this thread in slot order (a node too large for a chunk fills chunks of
// its own, each child in pieces of its past values), and its children are evaluated (step 1, on
// several threads), while the chunk before runs; then the chunk runs, as a task, in these steps:
//   2. in serial order, each child finds its key's slot in the bound cache; the first child of a
//      key in the stage takes the slot, so the slot's values are those of the child that one
//      thread would compute them with (the short bound carries its split log in its last bits);
//   3. those slots' bounds are computed (on several threads), each with its work and report;
//   4. every past value is settled towards every child (on several threads): the terms
//      exp(...) * paths as one thread forms them, with their units in PRE's binade before the
//      chunk, and the values to store, each in serial order; each body sums its range of
//      children for the replay, and lists the few children that store;
//   5. in serial order, each child that stores finds its key's slot in the next half, as one
//      thread's probes would place the keys;
//   6. the stores are merged key by key (on several threads), each key's in serial order, so
//      every tree, merge and chain is one thread's; the entries they create get their numbers in
//      serial order, and are then written into the half with those numbers (on several threads);
//   7. one thread replays the chunk in serial order: the node's work, the bound computation's work
//      (a computation whose work reaches the work bound runs again on the one thread's meter,
//      so that it stops exactly where one thread would; a report is raised after its work), the
//      terms added to PRE in order (a child's at once where their units add exactly, the very
//      bits of adding them one by one), the settle's work, and the first report of the stores;
//      a range of children where one thread would only count and add is taken in one step.
// A cache that fills up cuts the chunk at the child that found no slot, a key table that fills up
// at the child whose key found none, entries that run out at the store that needed one; the
// replay raises each there, unless something in serial order before it ends the computation
// first. The next chunk's nodes are taken whatever the chunk does: a chunk that raises a report
// or stops ends the computation before the next one runs.

// A chunk as it is being built.
struct ChunkFill {
  bool pieces = false;     // the chunk holds pieces of one node too large for a chunk
  bool evaluated = false;  // its children have been evaluated
  std::int32_t nodes = 0;
  std::int32_t children = 0;
  std::int64_t vectors = 0;
  std::int64_t events = 0;
};

// A chunk: the traversal, the stage's buffers, and the chunk's fill, nodes and vectors (one of
// the buffers' two sets).
struct StageRun {
  Traversal& traversal;
  ParallelStage& buffers;
  ChunkFill fill;
  std::span<ChunkNode> nodes;
  std::span<ChunkChild> children;
  std::span<std::int32_t> vectors;
  std::span<ChildPiece> pieces;
};

// The chunks of a stage, two at a time: while one runs on the workers (a task that processes it
// whole, in the steps above), this thread takes the next one's nodes and splits into the other
// set of nodes and vectors. The nodes are taken in slot order whatever the chunks do meanwhile
// (the current half is only read in a stage), and each chunk starts once the one before has
// finished, so everything is done in the order of one thread.
struct ChunkPipeline {
  StageRun filling;
  StageRun running;
  bool started = false;  // running's task has been started and not waited for
};

// The line split at the traversal's stage and what follows it.
struct StageLine {
  std::int32_t curcol = 0;
  std::int32_t c = 0;
  std::int32_t remcols = 0;
  std::int32_t remtot = 0;
};

StageLine stage_line(const Traversal& traversal) {
  const OneBased<const std::int32_t> coltot(std::span<const std::int32_t>(traversal.args.coltot));
  StageLine line;
  line.curcol = traversal.problem.stages - traversal.stage + 1;
  line.c = coltot[line.curcol];
  line.remcols = traversal.stage - 1;
  for (std::int32_t j = line.curcol + 1; j <= traversal.problem.stages; ++j) {
    line.remtot += coltot[j];
  }
  return line;
}

OneBased<std::int32_t> pool_vector(const StageRun& run, std::int64_t at) {
  const auto keyrows = static_cast<std::size_t>(run.traversal.problem.keyrows);
  return OneBased(run.vectors.subspan(static_cast<std::size_t>(at), keyrows));
}

// The node in traversal.nodevec (slot curslot) joins the chunk, with the splits of its children,
// written as they are enumerated; false, with nothing taken, when the chunk cannot hold it.
bool join_chunk(StageRun& run, std::int32_t c, std::int64_t runlength) {
  Traversal& traversal = run.traversal;
  const ParallelStage& b = run.buffers;
  ChunkFill& f = run.fill;
  const std::int32_t keyrows = traversal.problem.keyrows;
  const auto fits = [&](std::int32_t children, std::int64_t words) {
    return static_cast<std::size_t>(f.children + children) <= run.children.size() &&
           static_cast<std::size_t>(f.vectors + words) <= run.vectors.size() &&
           static_cast<std::size_t>(f.events + children * runlength) <= b.events.size();
  };
  if (static_cast<std::size_t>(f.nodes) >= run.nodes.size() || !fits(0, keyrows)) return false;
  const OneBased<std::int32_t> nodevec = pool_vector(run, f.vectors);
  for (std::int32_t i = 1; i <= keyrows; ++i) nodevec[i] = traversal.nodevec[i];
  std::int32_t children = 0;
  SplitState split;
  if (first_split(traversal.nodevec, keyrows, c, traversal.splitvec, split)) {
    split.openrow = kOpenRowUnknown;
    bool done = false;
    do {
      const std::int64_t at = f.vectors + (1 + 2 * std::int64_t{children}) * keyrows;
      if (!fits(children + 1, at - f.vectors + 2 * keyrows)) return false;
      const OneBased<std::int32_t> splitvec = pool_vector(run, at);
      for (std::int32_t i = 1; i <= keyrows; ++i) splitvec[i] = traversal.splitvec[i];
      ++children;
      next_column_split(split.splitrows, traversal.nodevec, traversal.splitvec, split.pivotrow,
                        split.openrow, done);
    } while (!done);
  }
  ChunkNode& node = run.nodes[static_cast<std::size_t>(f.nodes)];
  node.slot = traversal.curslot;
  node.run = traversal.store.take_run(traversal.curslot);
  node.firstchild = f.children;
  node.children = children;
  node.vectors = f.vectors;
  node.firstevent = f.events;
  node.counted = true;
  ++f.nodes;
  f.children += children;
  f.vectors += (1 + 2 * std::int64_t{children}) * keyrows;
  f.events += children * runlength;
  return true;
}

// The chunk's child k as join_chunk or expand_in_pieces left it (its split in the pool, and for
// a piece its past values): its fields from its node's, on the thread that evaluates it, so that
// taking the nodes writes no more than the splits.
void start_chunk_child(const StageRun& run, const ChunkNode& node, std::int32_t k) {
  ChunkChild& child = run.children[static_cast<std::size_t>(k)];
  const std::int64_t index = k - node.firstchild;
  const std::int64_t runlength = node.run.last - node.run.first + 1;
  child.vectors = node.vectors + (1 + 2 * index) * run.traversal.problem.keyrows;
  child.nodevector = node.vectors;
  if (run.fill.pieces) {
    const ChildPiece& piece = run.pieces[static_cast<std::size_t>(k)];
    child.run = piece.run;
    child.settle_work = piece.settle_work;
    child.firstevent = piece.firstevent;
  } else {
    child.run = node.run;
    child.settle_work = runlength;
    child.firstevent = node.firstevent + index * runlength;
  }
  child.terms = 0;
  child.stores = 0;
  child.computes = false;
  child.error = nullptr;
  child.work = 0;
}

// What evaluate_child reads of a traversal, for a child of the chunk.
struct ChildViews {
  const CoreArgs& args;
  const Problem& problem;
  OneBased<std::int32_t> nodevec;
  OneBased<std::int32_t> splitvec;
  OneBased<std::int32_t> childvec;
};

void evaluate_chunk_child(const StageRun& run, ChunkChild& child, const StageLine& line) {
  const Traversal& traversal = run.traversal;
  const ChildViews views{traversal.args, traversal.problem, pool_vector(run, child.nodevector),
                         pool_vector(run, child.vectors),
                         pool_vector(run, child.vectors + traversal.problem.keyrows)};
  child.child = evaluate_child(views, line.curcol, line.remcols, line.remtot, line.c);
}

// The chunk's children begin..end-1, each started and evaluated.
void evaluate_chunk_children(const StageRun& run, std::int32_t begin, std::int32_t end,
                             const StageLine& line) {
  // The node of child begin: the last whose first child is not after it.
  const auto nodes = run.nodes.first(static_cast<std::size_t>(run.fill.nodes));
  auto node = std::upper_bound(nodes.begin(), nodes.end(), begin,
                               [](std::int32_t k, const ChunkNode& n) { return k < n.firstchild; });
  for (std::int32_t k = begin; k < end; ++k) {
    while (k >= std::prev(node)->firstchild + std::prev(node)->children) ++node;
    start_chunk_child(run, *std::prev(node), k);
  }
  for (std::int32_t k = begin; k < end; ++k) {
    evaluate_chunk_child(run, run.children[static_cast<std::size_t>(k)], line);
  }
}

void compute_job(const StageRun& run, ChunkChild& job, BoundWorker& worker) {
  const Traversal& traversal = run.traversal;
  const std::int64_t before = worker.meter.done();
  try {
    compute_bounds(
        traversal.args, traversal.problem, job.child, job.cacheslot,
        bound_base(traversal.args, traversal.problem, job.child),
        {worker.longest_scratch, worker.shortest_scratch, worker.longest, worker.shortest});
  } catch (const ground::VorlakError&) {
    job.error = std::current_exception();
  }
  job.work = worker.meter.done() - before;
}

// settle_past_values into the child's events.
void settle_into_events(const StageRun& run, ChunkChild& settled, const EntryRun& entries,
                        BoundWorker& worker) {
  const Traversal& traversal = run.traversal;
  const Child& child = settled.child;
  ChildLimits limits;
  if (child.remcols == 1) {
    limits.addlimit = (traversal.problem.obsval - child.childlog) - traversal.problem.logdenom;
    limits.droplimit = limits.addlimit;
  } else {
    limits = cached_limits(traversal.args, settled.cacheslot,
                           bound_base(traversal.args, traversal.problem, child));
  }
  const GatheredHalf& current = traversal.store.current();
  const OneBased<const double> pastval = current.pastval;
  const OneBased<const double> pastcnt = current.pastcnt;
  const double childlog = child.childlog;
  double* terms = run.buffers.terms.data() + settled.firstevent;
  ChunkValue* stored = run.buffers.events.data() + settled.firstevent;
  std::int32_t added = 0;
  std::int32_t stores = 0;
  for (std::int32_t entry = entries.first; entry <= entries.last; ++entry) {
    const double past = pastval[entry];
    const double paths = pastcnt[entry];
    if (past <= limits.addlimit) {
      terms[added++] = numeric::exp(past + childlog) * paths;
    } else if (past < limits.droplimit) {
      if (!limits.usechi) {
        stored[stores].value = past + child.splitlog;
        stored[stores++].count = paths;
      } else {
        terms[added++] =
            numeric::exp(past + childlog) * paths * chi_square_tail(past, child, limits);
      }
    }
  }
  settled.terms = added;
  // Counted after the loop: beside the exponential's calls the counts would live in memory.
  settled.units = {.per_unit = run.buffers.count_per_unit};
  settled.units.count(std::span<const double>(terms, static_cast<std::size_t>(added)));
  settled.stores = stores;
  worker.meter.add(entries.last - entries.first + 1);
}

// Step 7 for one child's bound computation.
void replay_bounds(Traversal& traversal, const ParallelStage& buffers, const ChunkChild& job) {
  NetworkState& state = traversal.state;
  ++state.counters.bounds_computed;
  const bool reaches_bound =
      buffers.max_work > 0 && state.meter.done() + job.work >= buffers.max_work;
  if (!reaches_bound) {
    state.meter.add(job.work);
    // A report depends on nothing but the computation, and comes after the same work on one
    // thread: the worker's is the one thread's.
    if (job.error != nullptr) std::rethrow_exception(job.error);
    return;
  }
  // Computed again on this thread's meter, it stops at the work bound where one thread stops,
  // or raises the same report before it.
  compute_bounds(
      traversal.args, traversal.problem, job.child, job.cacheslot,
      bound_base(traversal.args, traversal.problem, job.child),
      {traversal.problem.longest, traversal.problem.shortest, state.longest, state.shortest});
  if (job.error != nullptr) std::rethrow_exception(job.error);
}

// Where the chunk's stores first fail, in serial order: the child whose key found no slot, and
// the value that needed an entry beyond LDSTP.
struct StoreFailure {
  std::int32_t keyless = -1;  // child
  std::int32_t child = -1;    // of the value without an entry
  std::int32_t stores_before = 0;
  ground::Report report = ground::Report::kEntriesFullNewValue;
};

// How far ahead a pass in serial order fetches the children it will read: their lines were
// written on other cores, and a dozen of them can be on their way at once.
constexpr std::size_t kChildrenAhead = 8;

// Fetches child k ahead of its turn, when the chunk has one there.
void prefetch_child(const StageRun& run, std::int32_t k) {
  if (k >= run.fill.children) return;
  const auto* at = reinterpret_cast<const char*>(&run.children[static_cast<std::size_t>(k)]);
  for (std::size_t line = 0; line < sizeof(ChunkChild); line += 64) __builtin_prefetch(at + line);
}

// Fetches the child at list[at] ahead of its turn, when the list has one there.
void prefetch_child(const StageRun& run, std::span<const std::int32_t> list, std::size_t at) {
  if (at < list.size()) prefetch_child(run, list[at]);
}

// Each child that stores (storers, in serial order) finds its key's slot, in serial order (the
// probes of one thread); the children of one key are linked in that order. Returns the number of
// children placed.
std::int32_t place_keys(StageRun& run, std::int32_t settled, std::span<const std::int32_t> storers,
                        std::int32_t& keys, StoreFailure& failure) {
  ParallelStage& b = run.buffers;
  const NodeHalf& next = run.traversal.store.next();
  const std::int32_t LDSTP = next.entry.size();
  keys = 0;
  for (std::size_t i = 0; i < storers.size(); ++i) {
    prefetch_child(run, storers, i + kChildrenAhead);
    const std::int32_t k = storers[i];
    ChunkChild& child = run.children[static_cast<std::size_t>(k)];
    const auto first_id = static_cast<std::int32_t>(LDSTP + 1 + child.firstevent);
    const std::int32_t slot = probe_chunk_slot(child.child.childkey, next, first_id, child.opened);
    if (slot == 0) {
      failure.keyless = k;
      return k;
    }
    child.storeslot = slot;
    child.nextsame = -1;
    if (child.opened) {
      ChunkValue& root = b.events[static_cast<std::size_t>(child.firstevent)];
      root.link = {kNoEntry, kNoEntry};
      root.chain = kNoEntry;
      root.parent = kNoEntry;
      root.entry = kCreatedValue;
    }
    std::int32_t& head = b.slot_first[static_cast<std::size_t>(slot)];
    std::int32_t& tail = b.slot_last[static_cast<std::size_t>(slot)];
    if (head < 0) {
      head = k;
      b.keys[static_cast<std::size_t>(keys++)] = slot;
    } else {
      run.children[static_cast<std::size_t>(tail)].nextsame = k;
    }
    tail = k;
  }
  return settled;
}

// The stores of one key, in serial order, into its tree; counts each child's created entries.
void merge_key(const StageRun& run, std::int32_t slot, BoundWorker& worker) {
  const ParallelStage& b = run.buffers;
  const NodeHalf& next = run.traversal.store.next();
  bool resume = false;
  for (std::int32_t k = b.slot_first[static_cast<std::size_t>(slot)]; k >= 0;) {
    ChunkChild& child = run.children[static_cast<std::size_t>(k)];
    const std::int64_t last = child.firstevent + child.stores;
    std::int64_t e = child.firstevent;
    child.created = child.opened ? 1 : 0;
    if (child.opened) ++e;
    for (; e < last; ++e) {
      // The values were settled on other threads: fetched ahead, they wait in the cache.
      __builtin_prefetch(&b.events[static_cast<std::size_t>(std::min(e + 4, last - 1))]);
      merge_chunk_value(next, b.events, e, slot, worker.path, resume);
      resume = true;
      child.created += b.events[static_cast<std::size_t>(e)].entry == kCreatedValue ? 1 : 0;
    }
    k = child.nextsame;
  }
}

// The created entries get their numbers in serial order, as one thread would create them: each
// child the first number of its own. Returns false when one finds no entry left.
bool number_entries(StageRun& run, std::int32_t placed, std::span<const std::int32_t> storers,
                    StoreFailure& failure) {
  ParallelStage& b = run.buffers;
  NodeStoreState& store = run.traversal.state.store;
  const std::int32_t LDSTP = run.traversal.store.LDSTP();
  for (std::size_t at = 0; at < storers.size(); ++at) {
    prefetch_child(run, storers, at + kChildrenAhead);
    const std::int32_t k = storers[at];
    if (k >= placed) break;
    ChunkChild& child = run.children[static_cast<std::size_t>(k)];
    if (child.created > LDSTP - store.stktop) {
      std::int32_t left = LDSTP - store.stktop;
      for (std::int32_t i = 0; i < child.stores; ++i) {
        const ChunkValue& value = b.events[static_cast<std::size_t>(child.firstevent + i)];
        if (value.entry != kCreatedValue) continue;
        if (left-- == 0) {
          failure.child = k;
          failure.stores_before = i;
          failure.report = value.parent == kNoEntry ? ground::Report::kEntriesFullNewKey
                                                    : ground::Report::kEntriesFullNewValue;
          return false;
        }
      }
    }
    child.firstnumber = store.stktop + 1;
    store.stktop = store.stktop + child.created;
  }
  return true;
}

// The key's created entries take their numbers and their places in the half.
void place_key(const StageRun& run, std::int32_t slot) {
  const ParallelStage& b = run.buffers;
  const NodeHalf& next = run.traversal.store.next();
  const std::int32_t LDSTP = next.entry.size();
  const std::int32_t head = b.slot_first[static_cast<std::size_t>(slot)];
  for (std::int32_t k = head; k >= 0;) {
    const ChunkChild& child = run.children[static_cast<std::size_t>(k)];
    std::int32_t number = child.firstnumber;
    for (std::int64_t e = child.firstevent; e < child.firstevent + child.stores; ++e) {
      ChunkValue& value = b.events[static_cast<std::size_t>(e)];
      if (value.entry == kCreatedValue) value.entry = number++;
    }
    k = child.nextsame;
  }
  for (std::int32_t k = head; k >= 0;) {
    const ChunkChild& child = run.children[static_cast<std::size_t>(k)];
    for (std::int64_t e = child.firstevent; e < child.firstevent + child.stores; ++e) {
      if (b.events[static_cast<std::size_t>(e)].entry > 0) place_chunk_value(next, b.events, e);
    }
    k = child.nextsame;
  }
  next.slotroot[slot] = chunk_entry_number(next.slotroot[slot], LDSTP, b.events);
}

// What the replay keeps from child to child.
struct Replay {
  StageRun& run;
  std::int32_t cacheless;
  const StoreFailure& failure;
  numeric::OrderedSum pre;
  std::int32_t node = 0;  // the first node whose work is not counted yet
};

// The nodes from `node` on whose first child comes before child `end` (one thread counts a node
// before its children, and a node without children before the next node's): moves `node` past
// them and returns how many of them are counted. With `count`, counts each in turn.
std::int32_t nodes_before(StageRun& run, std::int32_t& node, std::int32_t end, bool count) {
  std::int32_t counted = 0;
  for (; node < run.fill.nodes && run.nodes[static_cast<std::size_t>(node)].firstchild < end;
       ++node) {
    if (!run.nodes[static_cast<std::size_t>(node)].counted) continue;
    ++counted;
    if (count) {
      ++run.traversal.state.counters.nodes_expanded;
      run.traversal.state.meter.add(1);
    }
  }
  return counted;
}

// Child k in serial order: its bounds, its first report, its terms, its work.
void replay_child(Replay& replay, std::int32_t k) {
  StageRun& run = replay.run;
  Traversal& traversal = run.traversal;
  NetworkState& state = traversal.state;
  nodes_before(run, replay.node, k + 1, true);
  if (k == replay.cacheless) ground::report_error(ground::Report::kBoundCacheFull);
  const ChunkChild& child = run.children[static_cast<std::size_t>(k)];
  if (child.computes) replay_bounds(traversal, run.buffers, child);
  if (k == replay.failure.keyless) ground::report_error(ground::Report::kKeyTableFull);
  if (k == replay.failure.child) {
    state.counters.values_stored += replay.failure.stores_before;
    ground::report_error(replay.failure.report);
  }
  replay.pre.add_counted(child.units,
                         run.buffers.terms.subspan(static_cast<std::size_t>(child.firstevent),
                                                   static_cast<std::size_t>(child.terms)));
  state.counters.values_stored += child.stores;
  if (child.settle_work > 0) state.meter.add(child.settle_work);
}

// A settled range at once, when one thread does nothing in it but count its nodes and settle
// work (without reaching the work bound), add its terms (which their units do in one step) and
// count its stores: no child computes bounds or meets a report. False, with nothing done, when
// not.
bool replay_range(Replay& replay, std::int32_t begin, const SettledRange& range) {
  const auto inside = [&](std::int32_t k) { return k >= begin && k < range.end; };
  if (range.computes || inside(replay.cacheless) || inside(replay.failure.keyless) ||
      inside(replay.failure.child)) {
    return false;
  }
  std::int32_t after = replay.node;
  const std::int32_t nodes = nodes_before(replay.run, after, range.end, false);
  NetworkState& state = replay.run.traversal.state;
  if (state.meter.reaches_bound(nodes + range.work) || !replay.pre.add_units(range.units)) {
    return false;
  }
  replay.node = after;
  state.counters.nodes_expanded += nodes;
  state.meter.add(nodes + range.work);
  state.counters.values_stored += range.stores;
  return true;
}

// Step 7: the chunk in serial order, raising the first report or stop that one thread meets.
// The ranges that the settle's bodies summed are taken whole where one thread would do nothing in
// them but count and add.
void replay_chunk(StageRun& run, std::int32_t settled, std::int32_t cacheless,
                  const StoreFailure& failure) {
  Replay replay{run, cacheless, failure, numeric::OrderedSum(run.traversal.args.PRE)};
  std::int32_t k = 0;
  while (k < settled) {
    const SettledRange& range = run.buffers.ranges[static_cast<std::size_t>(k)];
    if (!replay_range(replay, k, range)) {
      for (std::int32_t j = k; j < range.end; ++j) {
        prefetch_child(run, j + static_cast<std::int32_t>(kChildrenAhead));
        replay_child(replay, j);
      }
    }
    k = range.end;
  }
  for (; k < run.fill.children; ++k) {
    prefetch_child(run, k + static_cast<std::int32_t>(kChildrenAhead));
    replay_child(replay, k);
  }
  nodes_before(run, replay.node, run.fill.children + 1, true);
  run.traversal.args.PRE = replay.pre.value();
  run.buffers.count_per_unit = replay.pre.per_unit();
}

// A stop of a worker (the cancel flag or the deadline) reaches the caller with the work that the
// replay has counted.
template <class F>
void run_parallel(StageRun& run, std::int32_t count, F& body) {
  try {
    parallel_for(*run.buffers.loop, count, body);
  } catch (const ground::Stopped& stopped) {
    throw ground::Stopped(stopped.reason(), run.traversal.state.meter.done());
  }
}

void expand_on_this_thread(StageRun& run) {
  Traversal& traversal = run.traversal;
  for (std::int32_t n = 0; n < run.fill.nodes; ++n) {
    const ChunkNode& node = run.nodes[static_cast<std::size_t>(n)];
    ++traversal.state.counters.nodes_expanded;
    traversal.state.meter.add(1);
    // From the pool: traversal.nodevec may hold the node that waits to join the next chunk.
    Traversal local = traversal;
    local.nodevec = pool_vector(run, node.vectors);
    expand_taken(local, node.run);
  }
  run.buffers.count_per_unit = numeric::OrderedSum(traversal.args.PRE).per_unit();
  run.fill = {};
}

// Step 1, on several threads.
void evaluate_chunk(StageRun& run, const StageLine& line) {
  auto evaluate = [&](std::int32_t begin, std::int32_t end, std::int32_t /*worker*/) {
    evaluate_chunk_children(run, begin, end, line);
  };
  run_parallel(run, run.fill.children, evaluate);
  run.fill.evaluated = true;
}

// A chunk whose work would not pay for the rounds on several threads.
bool small_chunk(const StageRun& run) {
  return !run.fill.pieces && run.fill.events < run.buffers.serial_values &&
         run.fill.children < run.buffers.serial_children;
}

void run_chunk(StageRun& run) {
  if (small_chunk(run)) return expand_on_this_thread(run);
  Traversal& traversal = run.traversal;
  ParallelStage& b = run.buffers;
  const StageLine line = stage_line(traversal);
  if (!run.fill.evaluated) evaluate_chunk(run, line);

  std::int32_t settled = run.fill.children;  // children before the first that found no slot
  std::int32_t jobs = 0;
  if (line.remcols > 1) {
    for (std::int32_t k = 0; k < run.fill.children; ++k) {
      ChunkChild& child = run.children[static_cast<std::size_t>(k)];
      child.cacheslot = take_cache_slot(traversal.args, child.child.childkey, child.computes);
      if (child.cacheslot == 0) {
        settled = k;
        break;
      }
      if (child.computes) b.jobs[static_cast<std::size_t>(jobs++)] = k;
    }
  }
  auto compute = [&](std::int32_t begin, std::int32_t end, std::int32_t worker) {
    for (std::int32_t j = begin; j < end; ++j) {
      compute_job(run, run.children[static_cast<std::size_t>(b.jobs[static_cast<std::size_t>(j)])],
                  b.workers[static_cast<std::size_t>(worker)]);
    }
  };
  run_parallel(run, jobs, compute);

  // The few children that store are listed as they settle, then put in serial order, so that
  // the steps in serial order pass over them alone. (Lists of each range's own, joined in
  // order, were measured 5 % slower on the large tables.)
  std::atomic<std::int32_t> storing{0};
  auto settle = [&](std::int32_t begin, std::int32_t end, std::int32_t worker) {
    SettledRange range{.end = end, .units = {.per_unit = b.count_per_unit}};
    for (std::int32_t k = begin; k < end; ++k) {
      ChunkChild& child = run.children[static_cast<std::size_t>(k)];
      settle_into_events(run, child, child.run, b.workers[static_cast<std::size_t>(worker)]);
      if (child.stores > 0) {
        b.storers[static_cast<std::size_t>(storing.fetch_add(1, std::memory_order_relaxed))] = k;
      }
      range.computes = range.computes || child.computes;
      range.work += child.settle_work;
      range.stores += child.stores;
      // Whole units, none negative, so their sums add in any order: exact while below 2^53,
      // and else not below it.
      range.units.units = range.units.units + child.units.units;
      range.units.exact = range.units.exact && child.units.exact;
    }
    b.ranges[static_cast<std::size_t>(begin)] = range;
  };
  run_parallel(run, settled, settle);
  const auto storers = b.storers.first(static_cast<std::size_t>(storing.load()));
  std::sort(storers.begin(), storers.end());

  StoreFailure failure;
  std::int32_t keys = 0;
  const std::int32_t placed = place_keys(run, settled, storers, keys, failure);
  auto merge = [&](std::int32_t begin, std::int32_t end, std::int32_t worker) {
    for (std::int32_t i = begin; i < end; ++i) {
      merge_key(run, b.keys[static_cast<std::size_t>(i)],
                b.workers[static_cast<std::size_t>(worker)]);
    }
  };
  run_parallel(run, keys, merge);
  if (number_entries(run, placed, storers, failure)) {
    auto place = [&](std::int32_t begin, std::int32_t end, std::int32_t /*worker*/) {
      for (std::int32_t i = begin; i < end; ++i)
        place_key(run, b.keys[static_cast<std::size_t>(i)]);
    };
    run_parallel(run, keys, place);
  }
  for (std::int32_t i = 0; i < keys; ++i) {
    const auto slot = static_cast<std::size_t>(b.keys[static_cast<std::size_t>(i)]);
    b.slot_first[slot] = -1;
    b.slot_last[slot] = -1;
  }

  replay_chunk(run, settled, settled == run.fill.children ? -1 : settled, failure);
  run.fill = {};
}

void run_chunk_task(void* chunk) { run_chunk(*static_cast<StageRun*>(chunk)); }

// Waits for the running chunk, rethrowing the report or stop that ended it.
void finish_chunk(ChunkPipeline& pipeline) {
  if (!pipeline.started) return;
  pipeline.started = false;
  pipeline.running.buffers.loop->wait();
}

// The filled chunk runs once the one before has: its children evaluated by this thread's loop
// beside that chunk, then on the workers while this thread fills the next, from the other set
// of nodes, children and vectors; a small chunk on this thread.
void submit_chunk(ChunkPipeline& pipeline) {
  StageRun& filled = pipeline.filling;
  if (filled.fill.nodes == 0) return;
  const bool small = small_chunk(filled);
  // Evaluated beside the chunk before: it depends on nothing that chunk does.
  if (!small) evaluate_chunk(filled, stage_line(filled.traversal));
  finish_chunk(pipeline);
  if (small) return run_chunk(filled);
  StageRun& running = pipeline.running;
  std::swap(filled.nodes, running.nodes);
  std::swap(filled.children, running.children);
  std::swap(filled.vectors, running.vectors);
  std::swap(filled.pieces, running.pieces);
  running.fill = filled.fill;
  filled.fill = {};
  running.buffers.loop->start(run_chunk_task, &running);
  pipeline.started = true;
}

// Waits for a running chunk when the computation ends before it (the chunk reads the caller's
// storage, which the next computation reuses); what it threw is dropped, as what ended the
// computation comes first.
struct ChunkGuard {
  ChunkPipeline& pipeline;
  ~ChunkGuard() {
    try {
      finish_chunk(pipeline);
    } catch (...) {
      // Dropped: see above.
    }
  }
};

// A node too large for a whole chunk, alone in chunks of its own: its children in order, each in
// pieces of its past values in order, as many as a chunk holds. The chunk is empty on entry.
void expand_in_pieces(ChunkPipeline& pipeline, std::int32_t c) {
  StageRun& run = pipeline.filling;
  Traversal& traversal = run.traversal;
  const ParallelStage& b = run.buffers;
  ChunkFill& f = run.fill;
  const std::int32_t keyrows = traversal.problem.keyrows;
  const EntryRun entries = traversal.store.take_run(traversal.curslot);
  const std::int64_t runlength = entries.last - entries.first + 1;
  bool counted = false;
  // Starts a chunk: the node with its vector, counted in the first.
  const auto start = [&] {
    f = {};
    f.pieces = true;
    f.nodes = 1;
    ChunkNode& node = run.nodes[0];
    node.slot = traversal.curslot;
    node.run = entries;
    node.firstchild = 0;
    node.children = 0;
    node.vectors = 0;
    node.firstevent = 0;
    node.counted = !counted;
    counted = true;
    const OneBased<std::int32_t> nodevec = pool_vector(run, 0);
    for (std::int32_t i = 1; i <= keyrows; ++i) nodevec[i] = traversal.nodevec[i];
    f.vectors = keyrows;
  };
  const auto full = [&](std::int64_t values) {
    return static_cast<std::size_t>(f.children + 1) > run.children.size() ||
           static_cast<std::size_t>(f.vectors + 2 * keyrows) > run.vectors.size() ||
           static_cast<std::size_t>(f.events + values) > b.events.size();
  };
  start();
  SplitState split;
  if (first_split(traversal.nodevec, keyrows, c, traversal.splitvec, split)) {
    split.openrow = kOpenRowUnknown;
    bool done = false;
    do {
      for (std::int32_t first = entries.first; first <= entries.last;) {
        if (full(1)) {
          submit_chunk(pipeline);
          start();
        }
        const auto room = static_cast<std::int64_t>(b.events.size()) - f.events;
        const auto last =
            static_cast<std::int32_t>(std::min<std::int64_t>(entries.last, first + room - 1));
        const OneBased<std::int32_t> splitvec = pool_vector(run, f.vectors);
        for (std::int32_t i = 1; i <= keyrows; ++i) splitvec[i] = traversal.splitvec[i];
        run.pieces[static_cast<std::size_t>(f.children)] = {
            .run = {first, last},
            .settle_work = last == entries.last ? runlength : 0,
            .firstevent = f.events};
        ++f.children;
        ++run.nodes[0].children;
        f.vectors += 2 * keyrows;
        f.events += last - first + 1;
        first = last + 1;
      }
      next_column_split(split.splitrows, traversal.nodevec, traversal.splitvec, split.pivotrow,
                        split.openrow, done);
    } while (!done);
  }
  submit_chunk(pipeline);
}

// The node in traversal.nodevec joins the chunk, after the chunk has been submitted if it holds no
// more; a node too large for a whole chunk runs in chunks of its own, in pieces.
void offer_node(ChunkPipeline& pipeline) {
  StageRun& run = pipeline.filling;
  Traversal& traversal = run.traversal;
  const std::int32_t c = stage_line(traversal).c;
  const std::int64_t runlength =
      traversal.store.current().slotroot[traversal.curslot] - traversal.state.store.runpos;
  if (join_chunk(run, c, runlength)) return;
  if (run.fill.nodes > 0) {
    submit_chunk(pipeline);
    if (join_chunk(run, c, runlength)) return;
  }
  expand_in_pieces(pipeline, c);
}

void run_stage_parallel(ChunkPipeline& pipeline) {
  StageRun& run = pipeline.filling;
  Traversal& traversal = run.traversal;
  const OneBased<const std::int32_t> keymult(std::span<const std::int32_t>(traversal.args.keymult));
  for (;;) {
    StageStatus status = StageStatus::kNodeTaken;
    next_stage_node(traversal.problem.keyrows, traversal.nodevec, status, keymult,
                    traversal.store.current().keytab, traversal.store.LDKEY(),
                    traversal.state.store.scanpos, traversal.curslot);
    if (status == StageStatus::kStageExhausted) break;
    offer_node(pipeline);
  }
  submit_chunk(pipeline);
  finish_chunk(pipeline);  // the next stage's nodes are in the half it fills
  traversal.stage = traversal.stage - 1;
  traversal.store.exchange_halves();
  for (std::int32_t& key : traversal.args.cachekey) key = kEmptyKey;
}

void prepare_workers(const CoreArgs& args, const ParallelStage& parallel) {
  const std::int32_t m = std::max(args.NROW, args.NCOL);
  const std::int32_t k = args.NROW + args.NCOL + 1;
  for (BoundWorker& worker : parallel.workers) {
    worker.meter = ground::WorkMeter(parallel.timing);
    worker.longest.meter = &worker.meter;
    worker.shortest.meter = &worker.meter;
    worker.longest_scratch = longest_path_layout(worker.iscratch, worker.dscratch, m);
    worker.shortest_scratch = shortest_path_layout(worker.iscratch, worker.dscratch, k, m);
  }
}

}  // namespace

void network_core(CoreArgs args, NetworkState& state, ParallelStage* parallel) {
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
  if (parallel == nullptr) {
    expand_node(traversal);
    while (traversal.stage > 1) run_stage(traversal);
    return;
  }
  prepare_workers(args, *parallel);
  ChunkPipeline pipeline{
      {traversal, *parallel, {}, parallel->node_sets[0], parallel->child_sets[0],
       parallel->vector_sets[0], parallel->piece_sets[0]},
      {traversal, *parallel, {}, parallel->node_sets[1], parallel->child_sets[1],
       parallel->vector_sets[1], parallel->piece_sets[1]}};
  const ChunkGuard guard{pipeline};
  // Each stage ends with the same store, PRE and work either way, so either may run it.
  const auto on_threads = [&] {
    return traversal.store.current_values() >= parallel->serial_stage_values;
  };
  if (on_threads()) {
    offer_node(pipeline);
    submit_chunk(pipeline);
    finish_chunk(pipeline);
  } else {
    expand_node(traversal);
  }
  while (traversal.stage > 1) {
    if (on_threads()) {
      run_stage_parallel(pipeline);
    } else {
      run_stage(traversal);
    }
  }
}

}  // namespace network
