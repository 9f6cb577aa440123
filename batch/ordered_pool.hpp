// Computes batch tables on a fixed number of threads and writes their lines in input order. Each
// worker owns a Solver (its arena and state), so workers share nothing but the window below. The
// window is a ring of 2 * jobs slots: the reader waits while it is full, which bounds the tables
// held at once (waiting, being computed, or done but not yet written) to 2 * jobs, however long
// the input. A line is written, by the worker that completes it or the one writing at the time,
// as soon as every line before it has been, and the output is flushed whenever nothing more is
// ready: the lines of a pipe's tables come out while the input is still open, and the output does
// not depend on the number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "batch/solver.hpp"
#include "batch/table_reader.hpp"

namespace batch {

class OrderedPool {
 public:
  OrderedPool(int jobs, Criteria criteria, ArenaPolicy policy, std::ostream& out);
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Queues the next table (numbers follow one another from 1); waits while the window is full.
  void submit(Table table);
  // Waits until every queued table's line has been written. A worker's failure other than the
  // package's own (those become error lines), such as running out of memory, is rethrown here or
  // by submit once every line before its table has been written.
  void finish();
  // Whether some table written so far gave an error line; read after finish.
  bool any_error();

 private:
  struct Slot {
    Table table;
    std::string line;
    bool error = false;
    bool done = false;
    std::exception_ptr failure;
  };

  void work(Solver& solver);
  Slot& slot(std::int64_t index) { return ring_[static_cast<std::size_t>(index % capacity_)]; }
  // The lines ready in order, taken under the lock.
  std::string take_ready_lines();
  // Writes them with the lock released, unless another thread is writing (it takes them next).
  void write_ready_lines(std::unique_lock<std::mutex>& lock);
  void stop();

  std::ostream& out_;
  const std::int64_t capacity_;
  std::vector<Slot> ring_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a table queued, or stopping
  std::condition_variable progress_;    // lines taken or written, or a failure reached
  std::int64_t queued_ = 0;   // tables submitted
  std::int64_t taken_ = 0;    // tables taken by a worker; taken_ <= queued_
  std::int64_t written_ = 0;  // lines taken for writing; queued_ - written_ <= capacity_
  bool writing_ = false;      // a thread is writing taken lines
  bool stopping_ = false;
  bool any_error_ = false;
  std::exception_ptr failure_;  // of the first table in order that failed
  std::vector<std::thread> workers_;
};

}  // namespace batch
