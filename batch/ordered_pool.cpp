#include "batch/ordered_pool.hpp"

#include <utility>

namespace batch {

OrderedPool::OrderedPool(int jobs, Criteria criteria, ArenaPolicy policy, std::ostream& out)
    : out_(out),
      read_ahead_(kReadAheadPerJob * std::int64_t{jobs}),
      capacity_(kLinesPerJob * std::int64_t{jobs}),
      ring_(static_cast<std::size_t>(capacity_)) {
  workers_.reserve(static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) {
    workers_.emplace_back([this, criteria, policy] {
      Solver solver(criteria, policy);
      work(solver);
    });
  }
}

OrderedPool::~OrderedPool() { stop(); }

// Tables still queued are dropped: stop is reached only after finish or on a failure.
void OrderedPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

bool OrderedPool::full() const {
  return queued_ - taken_ >= read_ahead_ || queued_cells_ >= kReadAheadCells ||
         queued_ - written_ >= capacity_;
}

bool OrderedPool::room() const {
  return queued_ - taken_ <= read_ahead_ / 2 && queued_cells_ <= kReadAheadCells / 2 &&
         queued_ - written_ < capacity_;
}

bool OrderedPool::all_written() const {
  return !writing_ && (failure_ || written_ == queued_);
}

void OrderedPool::wake_reader() {
  const bool go = reader_wait_ == ReaderWait::kRoom          ? failure_ || room()
                  : reader_wait_ == ReaderWait::kAllWritten ? all_written()
                                                            : false;
  if (go) reader_.notify_one();
}

void OrderedPool::work(Solver& solver) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || taken_ < queued_; });
    if (stopping_) return;
    Slot& mine = slot(taken_++);
    const Table table = std::move(mine.table);
    queued_cells_ -= static_cast<std::int64_t>(table.cells.size());
    wake_reader();
    lock.unlock();

    std::string line;
    bool error = false;
    std::exception_ptr failure;
    try {
      const Outcome outcome = solver.solve(table);
      line = format_line(table.number, outcome);
      error = !outcome.solved;
    } catch (...) {
      failure = std::current_exception();
    }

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
  while (!failure_ && written_ < queued_ && slot(written_).done) {
    Slot& ready = slot(written_);
    if (ready.failure) {
      failure_ = ready.failure;
      break;
    }
    ++written_;
    lines.append(ready.line);
    any_error_ = any_error_ || ready.error;
    ready = Slot{};
  }
  return lines;
}

void OrderedPool::write_ready_lines(std::unique_lock<std::mutex>& lock) {
  if (writing_) return;
  writing_ = true;
  for (std::string lines = take_ready_lines(); !lines.empty(); lines = take_ready_lines()) {
    // With no table waiting the reader may be waiting for input: show what is done.
    const bool idle = queued_ == taken_;
    wake_reader();
    lock.unlock();
    out_ << lines;
    if (idle) out_.flush();
    lock.lock();
  }
  writing_ = false;
  wake_reader();
}

void OrderedPool::submit(Table table) {
  std::unique_lock lock(mutex_);
  if (full()) {
    reader_wait_ = ReaderWait::kRoom;
    reader_.wait(lock, [this] { return failure_ || room(); });
    reader_wait_ = ReaderWait::kNothing;
  }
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
  out_.flush();
}

bool OrderedPool::any_error() {
  const std::lock_guard lock(mutex_);
  return any_error_;
}

}  // namespace batch
