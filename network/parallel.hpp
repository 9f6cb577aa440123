// A stage of the traversal on several threads. The nodes of a stage are taken in chunks in slot
// order; for a chunk, the children are evaluated, the bounds of the keys new to the stage
// computed, every past value settled and the stores merged key by key on several threads, while
// everything whose order fixes a result is done in the order of one thread: the bound cache's
// first child of each key, the keys' places in the next half, the numbers of new entries, the sum
// of PRE, the work counted and the first report (see traversal.cpp). A chunk runs as a task on
// the workers while the calling thread takes the next chunk's nodes. The results are the same
// bits for every number of threads.
//
// The threads come from outside: ParallelLoop is the one thing network/ knows of them, and the
// storage is the caller's, so that nothing here allocates or depends on a task library.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>

#include "ground/stop.hpp"
#include "network/core.hpp"
#include "network/node_store.hpp"
#include "network/path_bounds.hpp"
#include "numeric/ordered_sum.hpp"

namespace network {

// Runs body(begin, end, worker) over disjoint ranges that cover 0..count-1, at once on up to
// workers() threads; worker (0..workers()-1) is distinct among the bodies running at one time.
// Returns when every body has returned; an exception of a body is rethrown to the caller.
class ParallelLoop {
 public:
  using Body = void (*)(void* context, std::int32_t begin, std::int32_t end, std::int32_t worker);
  using Task = void (*)(void* context);
  virtual std::int32_t workers() const = 0;
  virtual void run(std::int32_t count, Body body, void* context) = 0;
  // Starts task(context) on another thread (at the latest in wait()); its loops run on the
  // workers. One task at a time.
  virtual void start(Task task, void* context) = 0;
  // Returns once the started task has returned (at once when none was started), rethrowing
  // what it threw.
  virtual void wait() = 0;

 protected:
  ~ParallelLoop() = default;
};

// body(begin, end, worker) for a callable object.
template <class F>
void parallel_for(ParallelLoop& loop, std::int32_t count, F& body) {
  if (count <= 0) return;
  loop.run(
      count,
      [](void* context, std::int32_t begin, std::int32_t end, std::int32_t worker) {
        (*static_cast<F*>(context))(begin, end, worker);
      },
      &body);
}

// What one worker thread computes bounds in: its own path-bound states, scratch and a meter for
// the cancel flag and the deadline (the work bound is counted by the replay).
struct BoundWorker {
  LongestPathState longest;
  ShortestPathState shortest;
  ground::WorkMeter meter;
  std::span<std::int32_t> iscratch;  // as many words and doubles as the arena's scratch
  std::span<double> dscratch;
  LongestPathScratch longest_scratch;  // laid over them for the computation
  ShortestPathScratch shortest_scratch;
  DescentPath path;  // of its last merge into the next half
};

// A node of the chunk: its slot, its past values, its children and its vectors in the pool.
struct ChunkNode {
  std::int32_t slot = 0;
  EntryRun run;
  std::int32_t firstchild = 0;  // index in children
  std::int32_t children = 0;
  std::int64_t vectors = 0;  // nodevec, then a split and a childvec per child, keyrows each
  std::int64_t firstevent = 0;  // of its first child, each child reserving a value per past value
  bool counted = true;       // its expansion is counted in this chunk (a node too large for one
                             // chunk spans several, each child in pieces of its past values)
};

// A child of a node too large for a chunk, in pieces of its past values: one piece, and the
// work counted after it (all of the node's past values after its last piece).
struct ChildPiece {
  EntryRun run;
  std::int64_t settle_work = 0;
  std::int64_t firstevent = 0;
};

// A child of the chunk, as it was evaluated, with its slot in the bound cache and its events.
struct ChunkChild {
  Child child;
  EntryRun run;                  // its node's past values that it settles
  std::int64_t settle_work = 0;  // counted after them: all of the node's, after the last piece
  std::int64_t nodevector = 0;   // its node's vector in the pool
  std::int64_t vectors = 0;      // its split, then its child vector, in the pool
  std::int32_t cacheslot = 0;
  bool computes = false;     // first of its key in the stage: it computes the slot's values
  std::int64_t work = 0;     // of that computation
  std::exception_ptr error;  // the report that computation raised, if any
  // Its settled past values: the terms of PRE at terms[firstevent...], the values to store at
  // events[firstevent...], each in serial order.
  std::int64_t firstevent = 0;
  std::int32_t terms = 0;
  numeric::UnitCount units;  // of its terms, in the binade of the stage's count_per_unit
  std::int32_t stores = 0;
  std::int32_t created = 0;      // entries its stores create
  std::int32_t firstnumber = 0;  // the number of the first of them
  std::int32_t storeslot = 0;    // the slot of its key in the next half
  bool opened = false;           // its first store opened that slot
  std::int32_t nextsame = -1;    // the next child of the chunk that stores under the same key
};

// A range of the chunk's children that one body settled, summed for the replay: when none of
// them computes bounds, the replay may take them in one step.
struct SettledRange {
  std::int32_t end = 0;      // the children begin..end-1 (begin: its index in the ranges)
  bool computes = false;     // one of them computes bounds
  std::int64_t work = 0;     // their settle work
  std::int64_t stores = 0;
  numeric::UnitCount units;  // of all their terms
};

// The storage of a parallel stage, the caller's. A chunk holds at most as many nodes, children,
// vector entries and events (past values times children) as the spans hold; a node that needs
// more than a whole chunk runs in chunks of its own, each child in pieces of its past values.
struct ParallelStage {
  ParallelLoop* loop = nullptr;
  std::span<BoundWorker> workers;  // loop->workers() of them
  // Two sets of a chunk's nodes, children and vectors: this thread takes the nodes of the next
  // chunk into one, and has its children evaluated, while the chunk before, in the other, runs.
  std::array<std::span<ChunkNode>, 2> node_sets;
  std::array<std::span<ChunkChild>, 2> child_sets;  // the children are evaluated with the nodes
  std::array<std::span<std::int32_t>, 2> vector_sets;
  std::array<std::span<ChildPiece>, 2> piece_sets;  // as many as children
  std::span<double> terms;
  std::span<ChunkValue> events;
  std::span<std::int32_t> jobs;  // children that compute bounds, as many as children
  std::span<std::int32_t> storers;  // children that store, as many as children
  std::span<SettledRange> ranges;   // at the first child of each, as many as children
  std::span<std::int32_t> keys;  // slots of the next half that the chunk stores in, as many
  // Per slot of the next half (at least LDKEY + 1, all -1 between chunks): the first and the last
  // child of the chunk that stores in it.
  std::span<std::int32_t> slot_first;
  std::span<std::int32_t> slot_last;
  // A chunk of fewer values (past values times children) and children is expanded on one thread.
  std::int64_t serial_values = 0;
  std::int32_t serial_children = 0;
  // A stage of fewer past values is expanded on one thread, as a State of one thread does.
  std::int32_t serial_stage_values = 0;
  std::int64_t max_work = 0;  // the stop condition's work bound, 0 for none
  // 1 / u of PRE's binade before the running chunk (0: none), in which its children count their
  // terms' units: the replay then mostly adds a child's terms in one step, as numeric::OrderedSum
  // does, rather than by a chain of additions as long as the terms.
  double count_per_unit = 0.0;
  // The stop condition without its work bound, for the workers' meters.
  const ground::StopCondition* timing = nullptr;
};

}  // namespace network
