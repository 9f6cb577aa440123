// What a State made for several threads keeps for the parallel stage: a oneTBB task arena of its
// own (so that the calls of different States share the machine's threads but not their limits),
// the workers' bound states and scratch, and the chunk's buffers. Everything is allocated once,
// when the State is made.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "exact/vorlak.hpp"
#include "ground/stop.hpp"
#include "network/parallel.hpp"

namespace exact {

// How much one chunk of a stage holds (see network/parallel.hpp). Each child reserves a value for
// every past value of its node and most stay unused, so the values are many (48 MiB of address
// space) while the pages touched are those of the values settled.
struct ChunkLimits {
  std::size_t nodes = std::size_t{1} << 13;
  std::size_t children = std::size_t{1} << 16;
  std::size_t vector_words = std::size_t{1} << 20;
  std::size_t events = std::size_t{1} << 20;
  // A chunk of fewer values and children than these is expanded on one thread: its work would
  // not pay for the rounds.
  std::int64_t serial_values = 8192;
  std::int32_t serial_children = 48;
  // A stage whose nodes hold fewer past values than this runs on one thread, as a State of one
  // thread runs it: its chunks would be few and small, and the rounds would cost more than they
  // save.
  std::int32_t serial_stage_values = 2048;
};

class ParallelContext {
 public:
  // For arenas of up to arena_words words.
  ParallelContext(std::int32_t threads, std::int64_t arena_words, const ChunkLimits& limits = {});
  ~ParallelContext();
  ParallelContext(const ParallelContext&) = delete;
  ParallelContext& operator=(const ParallelContext&) = delete;

  std::int32_t threads() const noexcept { return threads_; }
  // The storage of one call whose arena gives the path bounds iscratch words and dscratch
  // doubles of scratch, and its stop condition; null when a worker's scratch cannot hold them
  // (the call then runs on one thread).
  network::ParallelStage* stage(std::size_t iscratch, std::size_t dscratch,
                                const ground::StopCondition* stop);

 private:
  struct Storage;
  std::int32_t threads_;
  std::unique_ptr<Storage> storage_;
};

// A State as State(arena_words, threads) makes it, with other chunk limits, whose stages run in
// chunks even on one thread (for the tests and the benchmarks).
State state_with_chunk_limits(std::int64_t arena_words, std::int32_t threads,
                              const ChunkLimits& limits);

}  // namespace exact
