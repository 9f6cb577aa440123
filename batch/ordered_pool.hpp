// Computes batch tables on a fixed number of threads and writes their lines in input order. Each
// worker owns a Solver (its arena and state), so workers share nothing but the queue and the
// window below.
//
// Queue: the reader queues tables until kReadAheadPerJob * jobs of them, or kReadAheadCells
// cells, wait (a larger table is queued alone), and then waits until half of that is left, so
// that it is woken once per batch rather than once per table. Window: a ring of kLinesPerJob *
// jobs slots lets the workers run that far ahead of the oldest table not yet done, so one slow
// table does not stall the others until its successors' lines fill the ring. A line is written,
// by the worker that completes it or by the one writing at the time, as soon as every line before
// it has been; the output is flushed whenever no table is waiting in the queue, so the lines of
// a pipe's tables come out while its input is still open. Nothing in the output depends on the
// number of threads. A write that fails stops the run: the workers take no more tables and the
// reader's next submit (or finish) throws the OutputError. Only the thread that has set writing_
// writes to the output, whole lines at a time, so that an interrupt can wait for it and then write
// the lines that are ready itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "solver/activity.hpp"
#include "batch/output.hpp"
#include "solver/solver.hpp"
#include "solver/table.hpp"

namespace batch {

// The solver's types under the command's names.
using solver::Activity;
using solver::MemoryBudget;
using solver::Result;
using solver::Settings;
using solver::Solver;
using solver::Table;

// Tables queued per worker: enough that the workers never wait for the reader between batches.
inline constexpr std::int64_t kReadAheadPerJob = 16;
// Cells that the queue holds at most (32 MiB of doubles), whatever the tables' size.
inline constexpr std::int64_t kReadAheadCells = std::int64_t{1} << 22;
// Lines per worker that the window holds: a table may take this many times the average before
// the other workers wait for it. A waiting line is a few dozen bytes.
inline constexpr std::int64_t kLinesPerJob = 256;

class OrderedPool {
 public:
  // Lines with the columns asked for. Throws std::invalid_argument for settings out of range,
  // std::bad_alloc.
  OrderedPool(int jobs, const Settings& settings, OutputSink& out, ExtraColumns columns = {});
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Queues the next table (numbers follow one another from 1); waits while the queue or the
  // window is full.
  void submit(Table table);
  // Waits until every queued table's line has been written, and flushes the output. A worker's
  // failure (running out of memory), or the output's, is rethrown here or by submit, a worker's
  // once every line before its table has been written.
  void finish();
  // Whether some table written so far gave an error line; read after finish.
  bool any_error();
  // Ends the run from another thread, for good: the workers take no more tables and the tables in
  // work stop; once the thread writing (if any) has written its lines, the lines ready in input
  // order are written and flushed, nothing is written after them, and the workers are joined.
  // Called at most once, while no other thread can destroy the pool; the caller then ends the
  // process. Throws OutputError.
  void interrupt();

  // For the progress line, read at any time.
  std::int64_t tables_done() const { return done_.load(std::memory_order_relaxed); }
  std::int64_t lines_written() const { return lines_.load(std::memory_order_relaxed); }
  const Activity& activity() const { return activity_; }

 private:
  struct Slot {
    Table table;
    std::string line;
    bool error = false;
    bool done = false;
    std::exception_ptr failure;
  };
  enum class ReaderWait { kNothing, kRoom, kAllWritten };

  void work(int worker);
  Slot& slot(std::int64_t index) { return ring_[static_cast<std::size_t>(index % capacity_)]; }
  // The lines ready in order, taken under the lock.
  std::string take_ready_lines();
  // Writes them with the lock released, unless another thread is writing (it takes them next).
  void write_ready_lines(std::unique_lock<std::mutex>& lock);
  bool full() const;
  bool room() const;
  bool all_written() const;
  // Under the lock: wakes the reader once what it waits for holds.
  void wake_reader();
  void fail(std::exception_ptr failure);
  void stop();

  OutputSink& out_;
  const Settings settings_;
  const ExtraColumns columns_;
  const std::int64_t read_ahead_;
  const std::int64_t capacity_;
  std::vector<Slot> ring_;
  std::mutex mutex_;
  std::condition_variable work_ready_;   // a table queued, or stopping
  std::condition_variable reader_;       // what reader_wait_ names holds, or a failure
  std::condition_variable writer_free_;  // writing_ cleared
  ReaderWait reader_wait_ = ReaderWait::kNothing;
  std::int64_t queued_ = 0;        // tables submitted
  std::int64_t taken_ = 0;         // tables taken by a worker; taken_ <= queued_
  std::int64_t written_ = 0;       // lines taken for writing; queued_ - written_ <= capacity_
  std::int64_t queued_cells_ = 0;  // cells of the tables not yet taken
  bool writing_ = false;           // a thread is writing taken lines
  bool stopping_ = false;
  bool interrupted_ = false;
  bool any_error_ = false;
  std::exception_ptr failure_;          // of the first table in order that failed, or of the output
  std::atomic<bool> cancel_{false};     // set on a failure: the tables in work stop
  std::atomic<std::int64_t> done_{0};   // tables computed
  std::atomic<std::int64_t> lines_{0};  // lines written
  MemoryBudget budget_;
  Activity activity_;
  std::vector<Solver> solvers_;
  std::vector<std::thread> workers_;
};

}  // namespace batch
