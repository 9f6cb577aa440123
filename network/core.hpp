// What the set-up of network_core hands to the traversal and the child limits, and the steps
// they share. Internal to the network subsystem.
#pragma once

#include <cstdint>

#include "network/network.hpp"
#include "network/path_bounds.hpp"

namespace network {

// One problem after its set-up: the orientation, the comparison point and the bound scratch.
struct Problem {
  std::int32_t keyrows = 0;  // entries of a node vector (the shorter dimension; rows on a tie)
  std::int32_t stages = 0;   // lines of the stage dimension
  std::int32_t ntot = 0;     // the table total
  double minexp = 0.0;       // the smallest expected value must exceed it for the hybrid
  double obsval = 0.0;       // PASTTOL + sum ln(coltot_j!) - sum ln(x_ij!) of the observed table
  double logdenom = 0.0;     // ln(ntot!) - sum ln(rowtot_i!)
  double EXPLIM = 0.0;
  double PCTLIM = 0.0;
  LongestPathScratch longest;
  ShortestPathScratch shortest;
};

// Checks the table again, orients and sorts its margins, builds keymult and logfact, frees both
// key tables and computes PRT; PRE = 0. Everything it computes is written through args' views and
// references. Raises codes 1 to 5.
Problem set_up_problem(CoreArgs& args, NodeStoreState& store);

// The child being settled, as the traversal evaluated it.
struct Child {
  OneBased<const std::int32_t> childvec;  // ascending when remcols > 1
  std::int32_t firstnz = 0;               // first nonzero entry of childvec
  std::int32_t nzrows = 0;                // nonzero entries
  std::int32_t childkey = 0;              // node key, when remcols > 1
  std::int32_t curcol = 0;                // index in coltot of the line being split
  std::int32_t remcols = 0;               // lines after it
  std::int32_t remtot = 0;                // their total
  double splitlog = 0.0;                  // weight of the arc to the child
  double childlog = 0.0;  // exp(v + childlog): probability of all completions through it
};

// The verdicts for every past value v of the node towards one child: all completions count when
// v <= addlimit, none when v >= droplimit; in between the chi-square tail estimates the share
// when usechi holds.
struct ChildLimits {
  double addlimit = 0.0;
  double droplimit = 0.0;
  bool usechi = false;
  double chioffset = 0.0;  // the child's offset when usechi holds
};

// The child's limits from its bound-cache slot, computing the slot's bounds and hybrid test when
// the slot is new in this stage, in the bound cache and scratch of args. Raises code 6 when the
// cache has no slot for the child.
ChildLimits settle_limits(CoreArgs& args, const Problem& problem, const Child& child,
                          NetworkState& state);

// The scratch and the states that one computation of a child's bounds works in: the problem's
// and the network state's on one thread, a worker's own on several.
struct BoundSearch {
  const LongestPathScratch& longest_scratch;
  const ShortestPathScratch& shortest_scratch;
  LongestPathState& longest;
  ShortestPathState& shortest;
};

// settle_limits in its steps, for a stage whose children are settled on several threads.
// The child's slot in the bound cache; taken is true when the child is the first of its key in
// the stage and must compute the slot's values; 0 when the cache is full (code 6).
std::int32_t take_cache_slot(const CoreArgs& args, std::int32_t childkey, bool& taken);
// The child's boundbase (remcols > 1).
double bound_base(const CoreArgs& args, const Problem& problem, const Child& child);
// Computes the slot's two bounds and hybrid offset from the child. Raises code 30.
void compute_bounds(const CoreArgs& args, const Problem& problem, const Child& child,
                    std::int32_t slot, double boundbase, const BoundSearch& search);
// The limits of a child (remcols > 1) from its computed slot.
ChildLimits cached_limits(const CoreArgs& args, std::int32_t slot, double boundbase);

}  // namespace network
