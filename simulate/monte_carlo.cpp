// The simulation: B draws in blocks of kBlock, block k from Stream(key, k) and a Scratch restarted
// for it, so a block's count depends on nothing but (key, k); the blocks go to the threads one at a
// time from a shared counter, and the sum of their counts is the same however they were shared.
#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ground/cores.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

// Throws Stopped when the cancel flag is set or the deadline has passed.
void check_stop(const ground::StopCondition* stop, std::int64_t work) {
  if (stop == nullptr) return;
  if (stop->cancel != nullptr && stop->cancel->load(std::memory_order_relaxed)) {
    throw ground::Stopped(ground::StopReason::kCancelled, work);
  }
  if (stop->deadline != ground::StopCondition::Clock::time_point::max() &&
      ground::StopCondition::Clock::now() >= stop->deadline) {
    throw ground::Stopped(ground::StopReason::kDeadline, work);
  }
}

// What the threads of one simulation share.
struct Job {
  const Margins& margins;
  double least_cost;  // observed_cost - kPastTol: draws of at least this cost count
  std::int64_t simulations;
  std::int64_t blocks;
  Key key;
  const ground::StopCondition* stop;
  std::atomic<std::int64_t> next_block{0};
  std::atomic<bool> failed{false};
};

std::int64_t count_block(Job& job, Scratch& scratch, std::int64_t block, ground::WorkMeter& meter) {
  const std::int64_t draws = std::min(kBlock, job.simulations - block * kBlock);
  const std::int64_t cells = job.margins.cells();
  Stream stream(job.key, static_cast<std::uint64_t>(block));
  scratch.restart();
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < draws; ++i) {
    if (scratch.draw_cost(stream) >= job.least_cost) ++count;
    meter.add(cells);
  }
  return count;
}

// One thread's share: blocks until none is left or another thread failed.
std::int64_t run_share(Job& job) {
  Scratch scratch(job.margins);
  // The meter watches the cancel flag and the deadline inside a block; the work bound was applied
  // to B before any draw.
  ground::StopCondition inside;
  if (job.stop != nullptr) {
    inside = *job.stop;
    inside.max_work = 0;
  }
  ground::WorkMeter meter(job.stop != nullptr ? &inside : nullptr);
  std::int64_t count = 0;
  while (!job.failed.load(std::memory_order_relaxed)) {
    const std::int64_t block = job.next_block.fetch_add(1, std::memory_order_relaxed);
    if (block >= job.blocks) break;
    check_stop(job.stop, meter.done());
    count += count_block(job, scratch, block, meter);
  }
  return count;
}

std::int64_t run_threads(Job& job, int threads) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  const auto share = [&](std::size_t t) {
    try {
      counts[t] = run_share(job);
    } catch (...) {
      errors[t] = std::current_exception();
      job.failed = true;
    }
  };
  std::vector<std::thread> pool;
  try {
    for (std::size_t t = 1; t < counts.size(); ++t) pool.emplace_back(share, t);
  } catch (...) {
    errors[0] = std::current_exception();
    job.failed = true;
  }
  if (!job.failed) share(0);
  for (std::thread& thread : pool) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  std::int64_t total = 0;
  for (const std::int64_t c : counts) total += c;
  return total;
}

int thread_count(int threads, std::int64_t blocks) {
  if (threads <= 0) threads = ground::usable_cores();
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, blocks)));
}

}  // namespace

std::int64_t simulations_within(std::int64_t B, std::int64_t cells, std::int64_t max_work) {
  if (max_work <= 0 || cells <= 0 || B <= max_work / cells) return B;
  return max_work / cells / kBlock * kBlock;
}

Estimate estimate_of(std::int64_t count, std::int64_t B) {
  Estimate e;
  e.simulations = B;
  e.count = count;
  e.p_value = static_cast<double>(1 + count) / static_cast<double>(B + 1);
  e.ci_low = B == 0 ? 0.0 : clopper_pearson_low(count, B, kConfidence);
  e.ci_high = B == 0 ? 1.0 : clopper_pearson_high(count, B, kConfidence);
  return e;
}

Estimate monte_carlo(const Margins& margins, double observed_cost, std::int64_t B, Key key,
                     int threads, const ground::StopCondition* stop) {
  if (B < 0) throw std::invalid_argument("Monte Carlo: B must not be negative");
  const std::int64_t simulations =
      simulations_within(B, margins.cells(), stop != nullptr ? stop->max_work : 0);
  const std::int64_t blocks = simulations / kBlock + (simulations % kBlock != 0 ? 1 : 0);
  Job job{margins, observed_cost - kPastTol, simulations, blocks, key, stop};
  check_stop(stop, 0);
  const int workers = thread_count(threads, blocks);
  const std::int64_t count = workers == 1 ? run_share(job) : run_threads(job, workers);
  return estimate_of(count, simulations);
}

Estimate monte_carlo(std::span<const std::int32_t> rows, std::span<const std::int32_t> cols,
                     double observed_cost, std::int64_t B, Key key, int threads,
                     const ground::StopCondition* stop, Sampler sampler) {
  if (B < 0) throw std::invalid_argument("Monte Carlo: B must not be negative");
  const Margins margins(rows, cols, sampler, B);
  return monte_carlo(margins, observed_cost, B, key, threads, stop);
}

}  // namespace simulate
