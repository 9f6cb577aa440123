#include "exact/parallel.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <array>
#include <utility>
#include <vector>

#include "exact/arena.hpp"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace exact {
namespace {

// A worker's path-bound scratch: tables up to some hundreds of lines; a larger one runs on one
// thread.
constexpr std::size_t kWorkerScratchWords = std::size_t{1} << 18;
constexpr std::size_t kWorkerScratchDoubles = std::size_t{1} << 14;

// The ordering that oneTBB gives a loop (what the caller wrote before it is seen by every body,
// what a body wrote is seen by the caller after it), told to ThreadSanitizer, which cannot see it
// inside the uninstrumented library and would report the stage's own buffers as races.
#if defined(__SANITIZE_THREAD__)
void loop_release(const void* loop) { __tsan_release(const_cast<void*>(loop)); }
void loop_acquire(const void* loop) { __tsan_acquire(const_cast<void*>(loop)); }
#else
void loop_release(const void*) {}
void loop_acquire(const void*) {}
#endif

struct Acquire {
  const void* loop;
  ~Acquire() { loop_acquire(loop); }
};
struct Release {
  const void* loop;
  ~Release() { loop_release(loop); }
};

// Its address names the ordering of a started task for ThreadSanitizer: the task acquires it
// before it reads anything, its own captures included.
constexpr char kStartedTask = 0;

class TbbLoop final : public network::ParallelLoop {
 public:
  explicit TbbLoop(std::int32_t threads) : threads_(threads), arena_(threads) {}
  std::int32_t workers() const override { return threads_; }
  void run(std::int32_t count, Body body, void* context) override {
    loop_release(this);
    const Acquire after{this};  // also when a body's exception comes through
    // Isolated: the thread that waits for the loop takes up only the loop's own work, and so
    // never a task that would hold the loop's end until the task is done.
    arena_.execute([&] {
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::int32_t>(0, count),
                          [&](const tbb::blocked_range<std::int32_t>& range) {
                            loop_acquire(this);
                            const Release done{this};
                            body(context, range.begin(), range.end(),
                                 tbb::this_task_arena::current_thread_index());
                          });
      });
    });
  }
  void start(Task task, void* context) override {
    tbb::task_handle handle = task_.defer([task, context] {
      loop_acquire(&kStartedTask);
      const Release done{&kStartedTask};
      task(context);
    });
    loop_release(&kStartedTask);
    arena_.enqueue(std::move(handle));
  }
  void wait() override {
    const Acquire after{&kStartedTask};
    arena_.execute([&] { task_.wait(); });
  }

 private:
  std::int32_t threads_;
  tbb::task_arena arena_;
  tbb::task_group task_;
};

}  // namespace

struct ParallelContext::Storage {
  Storage(std::int32_t threads, std::int64_t arena_words, const ChunkLimits& chunk)
      : limits(chunk),
        loop(threads),
        workers(static_cast<std::size_t>(threads)),
        iscratch(kWorkerScratchWords * static_cast<std::size_t>(threads)),
        dscratch(kWorkerScratchDoubles * static_cast<std::size_t>(threads)),
        nodes{std::vector<network::ChunkNode>(chunk.nodes),
              std::vector<network::ChunkNode>(chunk.nodes)},
        children{std::vector<network::ChunkChild>(chunk.children),
                 std::vector<network::ChunkChild>(chunk.children)},
        vectors{std::vector<std::int32_t>(chunk.vector_words),
                std::vector<std::int32_t>(chunk.vector_words)},
        pieces{std::vector<network::ChildPiece>(chunk.children),
               std::vector<network::ChildPiece>(chunk.children)},
        terms(std::make_unique_for_overwrite<double[]>(chunk.events)),
        events(std::make_unique_for_overwrite<network::ChunkValue[]>(chunk.events)),
        jobs(chunk.children),
        storers(chunk.children),
        ranges(chunk.children),
        keys(chunk.children),
        slot_first(static_cast<std::size_t>(arena_words / kWordsPerKey) + 2, -1),
        slot_last(slot_first.size(), -1) {}

  ChunkLimits limits;
  TbbLoop loop;
  std::vector<network::BoundWorker> workers;
  std::vector<std::int32_t> iscratch;
  std::vector<double> dscratch;
  std::array<std::vector<network::ChunkNode>, 2> nodes;
  std::array<std::vector<network::ChunkChild>, 2> children;
  std::array<std::vector<std::int32_t>, 2> vectors;
  std::array<std::vector<network::ChildPiece>, 2> pieces;
  // Not cleared: a child reserves a value per past value of its node and writes the few it
  // settles, so only those pages are ever touched.
  std::unique_ptr<double[]> terms;
  std::unique_ptr<network::ChunkValue[]> events;
  std::vector<std::int32_t> jobs;
  std::vector<std::int32_t> storers;
  std::vector<network::SettledRange> ranges;
  std::vector<std::int32_t> keys;
  std::vector<std::int32_t> slot_first;
  std::vector<std::int32_t> slot_last;
  ground::StopCondition timing;
  network::ParallelStage stage;
};

ParallelContext::ParallelContext(std::int32_t threads, std::int64_t arena_words,
                                 const ChunkLimits& limits)
    : threads_(threads), storage_(std::make_unique<Storage>(threads, arena_words, limits)) {}

ParallelContext::~ParallelContext() = default;

network::ParallelStage* ParallelContext::stage(std::size_t iscratch, std::size_t dscratch,
                                               const ground::StopCondition* stop) {
  if (iscratch > kWorkerScratchWords || dscratch > kWorkerScratchDoubles) return nullptr;
  Storage& s = *storage_;
  for (std::size_t w = 0; w < s.workers.size(); ++w) {
    s.workers[w].iscratch = std::span(s.iscratch).subspan(w * kWorkerScratchWords, iscratch);
    s.workers[w].dscratch = std::span(s.dscratch).subspan(w * kWorkerScratchDoubles, dscratch);
  }
  s.timing = stop != nullptr ? *stop : ground::StopCondition{};
  s.timing.max_work = 0;
  s.stage = {.loop = &s.loop,
             .workers = s.workers,
             .node_sets = {std::span(s.nodes[0]), std::span(s.nodes[1])},
             .child_sets = {std::span(s.children[0]), std::span(s.children[1])},
             .vector_sets = {std::span(s.vectors[0]), std::span(s.vectors[1])},
             .piece_sets = {std::span(s.pieces[0]), std::span(s.pieces[1])},
             .terms = std::span(s.terms.get(), s.limits.events),
             .events = std::span(s.events.get(), s.limits.events),
             .jobs = s.jobs,
             .storers = s.storers,
             .ranges = s.ranges,
             .keys = s.keys,
             .slot_first = s.slot_first,
             .slot_last = s.slot_last,
             .serial_values = s.limits.serial_values,
             .serial_children = s.limits.serial_children,
             .serial_stage_values = s.limits.serial_stage_values,
             .max_work = stop != nullptr ? stop->max_work : 0,
             .count_per_unit = 0.0,
             .timing = stop != nullptr ? &s.timing : nullptr};
  return &s.stage;
}

}  // namespace exact
