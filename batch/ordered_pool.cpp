/*
 * Runs tables on worker threads and writes their lines in input order. submit puts a table into
 * the ring, work takes it, solves it with the lock released and stores the line in the same slot,
 * and write_ready_lines writes the unbroken run of finished lines. Three counters under mutex_
 * describe the state: written_ <= taken_ <= queued_. Failures are kept in failure_ and rethrown on
 * the thread that calls submit or finish.
 */
#include "batch/ordered_pool.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace batch {

using solver::Method;

OrderedPool::OrderedPool(int jobs, const Settings& settings, OutputSink& out, ExtraColumns columns)
    : out_(out),
      settings_(settings),
      columns_(columns),
      read_ahead_(kReadAheadPerJob * std::int64_t{jobs}),
      capacity_(kLinesPerJob * std::int64_t{jobs}),
      ring_(static_cast<std::size_t>(capacity_)),
      budget_(settings.max_memory),
      activity_(jobs) {
  // All solvers exist before the first thread starts, because work picks its own out of solvers_
  // without the lock. They are given pointers to budget_ and activity_, which are declared earlier
  // and so outlive them.
  solvers_.reserve(static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) solvers_.emplace_back(settings_, &budget_, &activity_, i);
  workers_.reserve(static_cast<std::size_t>(jobs));
  // A thread that cannot start ends the run, once the started ones have left, with a message
  // that says what failed (its own is only the system's reason).
  try {
    for (int i = 0; i < jobs; ++i) workers_.emplace_back([this, i] { work(i); });
  } catch (const std::system_error& error) {
    // The destructor does not run for a constructor that throws, and destroying a joinable
    // std::thread ends the process, so the started threads are joined here.
    stop();
    throw std::system_error(error.code(),
                            "cannot start " + std::to_string(jobs) + " worker threads");
  } catch (...) {
    stop();
    throw;
  }
}

OrderedPool::~OrderedPool() { stop(); }

// Tables still queued are dropped: stop is reached only after finish or on a failure.
void OrderedPool::stop() {
  {
    // Set under the lock, or a worker that has just tested its condition but does not sleep yet
    // would miss the notification.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) {
    // The joinable test lets stop run twice, as when the destructor follows interrupt.
    if (worker.joinable()) worker.join();
  }
}

bool OrderedPool::full() const {
  // With 4 jobs: 64 tables waiting, 4194304 cells waiting, or 1024 tables whose lines have not
  // been taken for writing. The last limit keeps submit from reusing a slot still in use.
  return queued_ - taken_ >= read_ahead_ || queued_cells_ >= kReadAheadCells ||
         queued_ - written_ >= capacity_;
}

bool OrderedPool::room() const {
  // Stricter than !full() for the queue (with 4 jobs at most 32 tables waiting), while a single
  // free slot is enough for the window.
  return queued_ - taken_ <= read_ahead_ / 2 && queued_cells_ <= kReadAheadCells / 2 &&
         queued_ - written_ < capacity_;
}

// written_ moves on when lines are taken, before they reach the output, hence the test of
// writing_.
bool OrderedPool::all_written() const { return !writing_ && (failure_ || written_ == queued_); }

void OrderedPool::wake_reader() {
  const bool go = reader_wait_ == ReaderWait::kRoom         ? failure_ || room()
                  : reader_wait_ == ReaderWait::kAllWritten ? all_written()
                                                            : false;
  if (go) reader_.notify_one();
}

void OrderedPool::work(int worker) {
  Solver& solver = solvers_[static_cast<std::size_t>(worker)];
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock,
                     [this] { return stopping_ || failure_ || interrupted_ || taken_ < queued_; });
    if (stopping_ || failure_ || interrupted_) return;
    // The reference stays good while the lock is released: the ring is never resized, and the slot
    // is not reused until its line has been taken.
    Slot& mine = slot(taken_++);
    const Table table = std::move(mine.table);
    queued_cells_ -= static_cast<std::int64_t>(table.cells.size());
    wake_reader();
    lock.unlock();

    std::string line;
    bool error = false;
    std::exception_ptr failure;
    try {
      // Nothing may escape the thread's function, which would end the process, so exceptions
      // travel in the slot until the table's turn comes.
      const Result result = solver.solve(table, &cancel_);
      line = format_line(result, columns_, table.source);
      error = result.method == Method::kError;
    } catch (const std::bad_alloc&) {
      failure = std::make_exception_ptr(
          std::runtime_error("table " + std::to_string(table.number) + ": out of memory"));
    } catch (...) {
      failure = std::current_exception();
    }
    done_.fetch_add(1, std::memory_order_relaxed);

    lock.lock();
    mine.line = std::move(line);
    mine.error = error;
    mine.failure = failure;
    mine.done = true;
    write_ready_lines(lock);
  }
}

std::string OrderedPool::take_ready_lines() {
  std::string lines;
  // Stops at the first unfinished table: with 0, 1 and 3 done, 0 and 1 are taken and 3 waits for
  // 2. A failed table ends the run of lines, yet those before it are still returned and written.
  while (!failure_ && written_ < queued_ && slot(written_).done) {
    Slot& ready = slot(written_);
    if (ready.failure) {
      fail(ready.failure);
      break;
    }
    ++written_;
    lines_.fetch_add(1, std::memory_order_relaxed);
    lines.append(ready.line);
    any_error_ = any_error_ || ready.error;
    ready = Slot{};
  }
  return lines;
}

void OrderedPool::write_ready_lines(std::unique_lock<std::mutex>& lock) {
  // The line is not lost: the current writer looks again under the lock before it clears writing_.
  if (writing_) return;
  writing_ = true;
  for (std::string lines = take_ready_lines(); !lines.empty(); lines = take_ready_lines()) {
    // With no table waiting the reader may be waiting for input: show what is done.
    const bool idle = queued_ == taken_;
    wake_reader();
    lock.unlock();
    std::exception_ptr failure;
    try {
      out_.write(lines);
      if (idle) out_.flush();
    } catch (const OutputError&) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      fail(failure);
      break;
    }
  }
  writing_ = false;
  writer_free_.notify_all();
  // Only after writing_ is cleared can all_written() hold for a reader in finish.
  wake_reader();
}

// Under the lock: the run stops; the workers leave once their table is done.
void OrderedPool::fail(std::exception_ptr failure) {
  // The first failure is kept; later ones are often mere consequences of the stop.
  if (!failure_) failure_ = failure;
  cancel_ = true;
  work_ready_.notify_all();
  reader_.notify_one();
}

void OrderedPool::submit(Table table) {
  std::unique_lock lock(mutex_);
  if (full()) {
    reader_wait_ = ReaderWait::kRoom;
    reader_.wait(lock, [this] { return failure_ || room(); });
    reader_wait_ = ReaderWait::kNothing;
  }
  // Tested after the wait too, since a failure also ends it; the table is then not queued.
  if (failure_) std::rethrow_exception(failure_);
  queued_cells_ += static_cast<std::int64_t>(table.cells.size());
  Slot& next = slot(queued_++);
  next = Slot{};
  next.table = std::move(table);
  lock.unlock();
  work_ready_.notify_one();
}

void OrderedPool::finish() {
  std::unique_lock lock(mutex_);
  reader_wait_ = ReaderWait::kAllWritten;
  reader_.wait(lock, [this] { return all_written(); });
  reader_wait_ = ReaderWait::kNothing;
  if (failure_) std::rethrow_exception(failure_);
  // As a writer, so that an interrupt waits for the flush.
  writing_ = true;
  lock.unlock();
  std::exception_ptr failure;
  try {
    out_.flush();
  } catch (const OutputError&) {
    failure = std::current_exception();
  }
  lock.lock();
  writing_ = false;
  writer_free_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

void OrderedPool::interrupt() {
  std::string lines;
  {
    std::unique_lock lock(mutex_);
    interrupted_ = true;
    cancel_ = true;
    work_ready_.notify_all();
    writer_free_.wait(lock, [this] { return !writing_; });
    writing_ = true;  // for good: no other thread writes again
    lines = take_ready_lines();
  }
  // The lock is released by now: workers need it to store their results and leave, and stop takes
  // it itself.
  std::exception_ptr failure;
  try {
    out_.write(lines);
    out_.flush();
  } catch (const OutputError&) {
    failure = std::current_exception();
  }
  // The workers leave once their table has stopped, so that none runs on while the process ends.
  stop();
  if (failure) std::rethrow_exception(failure);
}

bool OrderedPool::any_error() {
  const std::lock_guard lock(mutex_);
  return any_error_;
}

}  // namespace batch
