// What one computation of the package works in: an arena of words and, beside it, the network's
// state with the storage of its path counts. VORLAK runs on one static Workspace of WKSIZE words;
// a caller may run the same computation on an arena and state of its own.
#pragma once

#include <cstdint>
#include <span>

#include "exact/layout.hpp"
#include "exact/vorlak.hpp"
#include "network/network.hpp"

namespace exact {

class ParallelContext;

struct Workspace {
  std::span<std::int32_t> arena;  // first word 8-byte aligned
  std::span<double> pathcount;    // at least pathcount_capacity(arena.size())
  network::NetworkState& state;
  ParallelContext* parallel = nullptr;  // null: one thread
};

// The inputs and result variables of one call, as VORLAK receives them.
struct CoreInputs {
  std::int32_t NROW;
  std::int32_t NCOL;
  std::span<const double> TABLE;
  std::int32_t LDTABL;
  double EXPLIM;
  double PCTLIM;
  double MINLIM;
  double& PRT;
  double& PRE;
};

// The arguments of network_core over an arena laid out as layout says.
network::CoreArgs core_args(const ArenaLayout& layout, std::span<std::int32_t> arena,
                            const CoreInputs& inputs);

// VORLAK on the given workspace, with WKSIZE = arena.size().
void vorlak_in(const Workspace& workspace, const CoreInputs& inputs, const StopCondition* stop,
               const TableChecks* checks = nullptr);

}  // namespace exact
