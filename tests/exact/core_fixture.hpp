// An arena of the package's size with its state, laid out as the entry lays it out, for tests
// that drive the network routines directly (without the argument checks of VORLAK in front).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "exact/vorlak.hpp"
#include "exact/workspace.hpp"
#include "network/network.hpp"

namespace network::testing {

struct CoreFixture {
  explicit CoreFixture(std::int32_t words = exact::WKSIZE)
      : storage(static_cast<std::size_t>(words + 1) / 2, 0x7ff4dead7ff4deadLL),
        arena(reinterpret_cast<std::int32_t*>(storage.data()), static_cast<std::size_t>(words)),
        pathcount(static_cast<std::size_t>(exact::pathcount_capacity(words))) {}

  // Lays out the arena for the table, as VORLAK does, and returns network_core's arguments.
  CoreArgs args(std::int32_t nrow, std::int32_t ncol, std::span<const double> table,
                std::int32_t ldtabl, std::int32_t ntot, double explim = 0.0) {
    const exact::ArenaLayout layout =
        exact::lay_out_arena(static_cast<std::int32_t>(arena.size()), nrow, ncol, ntot);
    state.store.pathcount =
        std::span<double>(pathcount).first(static_cast<std::size_t>(2 * layout.LDSTP));
    return exact::core_args(layout, arena,
                            {nrow, ncol, table, ldtabl, explim, 80.0, 1.0, PRT, PRE});
  }

  std::vector<std::int64_t> storage;  // 8-byte aligned words, filled with a poison pattern
  std::span<std::int32_t> arena;
  std::vector<double> pathcount;
  NetworkState state;
  double PRT = -1.0;
  double PRE = -1.0;
};

}  // namespace network::testing
