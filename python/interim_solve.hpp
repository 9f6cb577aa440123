// Stand-in for the batch library's solving interface until it lands: the same names over today's
// retrying solver (exact and hybrid only). The module binds these through one alias.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/solver.hpp"
#include "batch/table_reader.hpp"
#include "ground/stop.hpp"

namespace interim {

using batch::Criteria;
using batch::Table;

enum class Method { kExact, kHybrid, kMonteCarlo, kError };
inline std::string_view method_name(Method method) {
  switch (method) {
    case Method::kExact: return "exact";
    case Method::kHybrid: return "hybrid";
    case Method::kMonteCarlo: return "monte-carlo";
    case Method::kError: return "error";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "error";
}
enum class Fallback { kMonteCarlo, kNone };

inline constexpr Criteria kConsoleCriteria{};
inline constexpr std::int64_t kDefaultMaxWorkspace = batch::kDefaultMaxWords;
inline constexpr std::int64_t kDefaultMaxWork = std::int64_t{1} << 40;
inline constexpr std::int64_t kDefaultSimulations = 1000000;
inline constexpr std::uint64_t kDefaultSeed = 1;

struct Settings {
  bool hybrid = false;
  Criteria criteria = kConsoleCriteria;
  bool simulate = false;
  Fallback fallback = Fallback::kMonteCarlo;
  // When set, this replaces both the default workspace and max_workspace in Solver's arena policy.
  std::optional<std::int64_t> workspace;
  std::int64_t max_workspace = kDefaultMaxWorkspace;
  std::int64_t max_work = kDefaultMaxWork;
  double max_seconds = 0.0;
  std::int64_t max_memory = std::int64_t{1} << 30;
  std::int64_t simulations = kDefaultSimulations;
  std::uint64_t seed = kDefaultSeed;
  bool round = false;
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts out as an error with NaN numbers, so a failed solve only has to add its code and note.
struct Result {
  std::int64_t table = 0;
  Method method = Method::kError;
  double p_value = kNaN, p_table = kNaN, ci_low = kNaN, ci_high = kNaN;
  std::int64_t workspace = 0;
  std::int64_t simulations = 0;
  std::int32_t code = 0;
  std::string note;
};

class MemoryBudget;

class Solver {
 public:
  // Without hybrid the criteria are passed as zeros, whatever settings.criteria holds. A workspace
  // of 500000 gives the policy {500000, 500000}; without one it is {exact::WKSIZE, max_workspace}.
  explicit Solver(const Settings& settings, MemoryBudget* = nullptr)
      : hybrid_(settings.hybrid),
        solver_(settings.hybrid ? settings.criteria : Criteria{0.0, 0.0, 0.0},
                batch::ArenaPolicy{settings.workspace.value_or(exact::WKSIZE),
                                   settings.workspace.value_or(settings.max_workspace)}) {}
  // An unsolved outcome comes back as a Result whose method stays kError; on success code stays 0
  // and note empty.
  Result solve(const Table& table, const std::atomic<bool>* = nullptr) {
    const batch::Outcome outcome = solver_.solve(table);
    Result result;
    result.table = table.number;
    if (outcome.solved) {
      result.method = hybrid_ ? Method::kHybrid : Method::kExact;
      result.p_value = outcome.PRE;
      result.p_table = outcome.PRT;
      result.workspace = outcome.words;
    } else {
      result.code = outcome.code;
      result.note = "code " + std::to_string(outcome.code) + ": " + std::string(outcome.message);
    }
    return result;
  }

 private:
  // Kept because solve() picks the method it reports from it.
  bool hybrid_;
  batch::Solver solver_;
};

// Results keep the order of the tables, whichever thread solves them. jobs must be at least 1,
// since the calling thread only waits.
inline std::vector<Result> solve_many(std::span<const Table> tables, const Settings& settings,
                                      int jobs, const std::atomic<bool>* cancel = nullptr) {
  // Full size before any thread starts: the vector never reallocates, and each slot is written by
  // one thread, so no lock is needed.
  std::vector<Result> results(tables.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < jobs; ++k) {
    threads.emplace_back([&] {
      // One solver per thread, reused for each table the thread claims, so threads share no solver
      // state.
      Solver solver(settings);
      // next++ hands out each index once. With 3 tables and 2 threads, whichever is free first
      // claims index 2; a thread ends when it draws 3 or more.
      for (std::size_t i = next++; i < tables.size(); i = next++) {
        results[i] = solver.solve(tables[i], cancel);
      }
    });
  }
  // The threads hold references to results, next and the parameters, so they must all end before
  // the function returns.
  for (std::thread& thread : threads) thread.join();
  return results;
}

}  // namespace interim
