// The Monte Carlo library: draws per second of each sampler on fixed margins (the cost sum and the
// comparison with the observed cost included, as in a simulation), one table's draws on one
// thread and on all, the exact 2 x 2 p-value at large totals, and the Clopper-Pearson interval.
// Counters:
//   items_per_second  tables drawn per second (sampler cases) or calls per second
//   sampler           0 automatic choice's pick, 1 Patefield, 2 permutation
//   threads           threads of the simulation (parallel cases)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "simulate/simulate.hpp"

namespace {

using simulate::Sampler;

struct Case {
  const char* name;
  std::int32_t rows, cols;
  std::vector<std::int32_t> cells;  // row by row
};

// The published 5 x 7 table (N = 39) is the speed target; the others span the choice between
// the samplers: small and large totals, few and many cells.
const Case kCases[] = {
    {"published/5x7/N=39", 5, 7, {1, 2, 2, 1, 1, 0, 1, 2, 0, 0, 2, 3, 0, 0, 0, 1, 1, 1,
                                  2, 7, 3, 1, 1, 2, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0}},
    {"published/4x4/N=592", 4, 4, {68, 20, 15, 5, 119, 84, 54, 29, 26, 17, 14, 14, 7, 94, 10, 16}},
    {"2x20/N=120", 2, 20, {3, 2, 4, 3, 1, 5, 2, 3, 4, 2, 3, 1, 4, 3, 2, 5, 3, 2, 4, 4,
                           2, 4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 5, 2, 3, 4, 1, 3, 4, 2, 4}},
    {"3x3/N=1e5", 3, 3, {11000, 12000, 10500, 10800, 11500, 11200, 11600, 10400, 11000}},
    {"2x2/N=1e6", 2, 2, {250000, 250000, 249000, 251000}},
    {"2x2/N=40", 2, 2, {12, 8, 7, 13}},
    {"2x2/N=2000", 2, 2, {520, 480, 470, 530}},
    {"3x4/N=355", 3, 4, {40, 22, 31, 18, 25, 37, 20, 41, 30, 28, 44, 19}},
    {"5x7/N=200", 5, 7, {5, 9, 4, 7, 3, 6, 8, 4, 6, 5, 7, 3, 8, 2, 6, 7, 5, 4,
                         9, 6, 3, 5, 8, 6, 3, 7, 4, 5, 7, 3, 6, 8, 2, 9, 6}},
    {"10x10/N=100", 10, 10, std::vector<std::int32_t>(100, 1)},
    {"6x6/N=80", 6, 6, {3, 2, 1, 4, 2, 2, 1, 3, 2, 2, 3, 1, 2, 2, 4, 1, 3, 2,
                        2, 1, 3, 3, 2, 3, 3, 2, 2, 1, 2, 4, 1, 3, 2, 3, 2, 1}},
};

void draw_tables(benchmark::State& state, const Case& c, Sampler sampler) {
  const simulate::Observed o = simulate::observe(c.rows, c.cols, c.cells);
  const simulate::Margins margins(o.rows, o.cols, sampler);
  simulate::Scratch scratch(margins);
  const double least = o.cost - simulate::kPastTol;
  std::int64_t count = 0;
  std::uint64_t block = 0;
  for (auto _ : state) {
    simulate::Stream stream({1, 1}, block++);
    scratch.restart();
    for (std::int64_t i = 0; i < simulate::kBlock; ++i) {
      if (scratch.draw_cost(stream) >= least) ++count;
    }
  }
  benchmark::DoNotOptimize(count);
  state.SetItemsProcessed(state.iterations() * simulate::kBlock);
  state.counters["sampler"] = static_cast<double>(margins.sampler());
}

// One table's B draws through monte_carlo, threads as given.
void parallel_draws(benchmark::State& state, const Case& c, std::int64_t B, int threads) {
  const simulate::Observed o = simulate::observe(c.rows, c.cols, c.cells);
  for (auto _ : state) {
    const simulate::Estimate e = simulate::monte_carlo(o.rows, o.cols, o.cost, B, {1, 1}, threads);
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * B);
  state.counters["threads"] = threads;
}

void two_by_two(benchmark::State& state, std::int64_t a, std::int64_t b, std::int64_t c,
                std::int64_t d) {
  for (auto _ : state) benchmark::DoNotOptimize(simulate::hypergeometric_2x2(a, b, c, d));
  state.SetItemsProcessed(state.iterations());
}

void interval(benchmark::State& state, std::int64_t count, std::int64_t B) {
  for (auto _ : state) benchmark::DoNotOptimize(simulate::estimate_of(count, B));
  state.SetItemsProcessed(state.iterations());
}

void add_cases() {
  const std::pair<Sampler, const char*> samplers[] = {{Sampler::kAuto, "auto"},
                                                      {Sampler::kPatefield, "patefield"},
                                                      {Sampler::kPermutation, "permutation"}};
  for (const Case& c : kCases) {
    for (const auto& [sampler, name] : samplers) {
      benchmark::RegisterBenchmark((std::string("draws/") + c.name + "/" + name).c_str(),
                                   draw_tables, c, sampler);
    }
  }
  const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  for (const int threads : {1, cores}) {
    benchmark::RegisterBenchmark(
        ("parallel/published/5x7/B=1e7/threads=" + std::to_string(threads)).c_str(), parallel_draws,
        kCases[0], std::int64_t{10000000}, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
  }
  benchmark::RegisterBenchmark("2x2/N=1e6/p=0.16", two_by_two, 250000, 250000, 249000, 251000);
  benchmark::RegisterBenchmark("2x2/N=1e6/p=1e-5", two_by_two, 251500, 248500, 248500, 251500);
  benchmark::RegisterBenchmark("2x2/N=1e8/balanced", two_by_two, 25000000, 25000000, 24990000,
                               25010000);
  benchmark::RegisterBenchmark("interval/B=1e6", interval, 39000, 1000000);
  benchmark::RegisterBenchmark("interval/B=1e9", interval, 39000000, 1000000000);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  add_cases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
