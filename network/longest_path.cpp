// The longest-path bound: the smallest cost sum ln(x_ij!) over all completions of a sub-table,
// exactly. Single lines, the 2 x 2 case and the even-split case have closed forms; everything
// else is a search over a private network. There the shorter vector of totals is the node (the
// columns on equal length) and the other is handed out one total, one stage, at a time, smallest
// first. Each split of a stage total over the node leads to a child; children reached again merge
// and keep their smallest partial cost. Each cell of a split takes only the few values of a band
// around its expected value, and the last one or two stages are finished in closed form.
//
// Hash table of a stage's nodes: two halves of kLongestPathSlots slots, one read (the nodes of
// the current stage, freed as they are taken) and one filled (their children). sublist records,
// per half, the slots in the order they were first taken, and the nodes of a stage are taken back
// in the reverse of that order. When the read half is empty the halves swap roles, so the read
// half is always empty at a switch and both are empty when the search ends.
//
// Node key: the node's entries w_1 <= ... <= w_L as digits of radix (the largest root entry + 1),
// w_1 the most significant. Entries only shrink along a path, so distinct nodes have distinct
// keys. Five entries near 100 already give keys above 2^31, so the key is formed in 64 bits and
// kept in LongestPathState; a key that would not fit even there stops with code 30. Every key
// below 2^31 probes the same slots as a 32-bit key would.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "ground/errors.hpp"
#include "numeric/log_factorials.hpp"
#include "network/path_bounds.hpp"
#include "numeric/numeric.hpp"

namespace network {

using numeric::lf;

namespace {

using Key = std::int64_t;

// Marks a free slot of the private hash table.
constexpr Key kFreeSlot = -1;
// Largest key that can be formed.
constexpr Key kMaxKey = std::numeric_limits<Key>::max();
// Cost a search starts from: above the cost of any completion the arena admits.
constexpr double kNoCompletion = 1.0e10;

// Products of two totals are formed in 64 bits: near the arena's largest table total they pass
// 2^31, and every product that fits in 32 bits is the same.
std::int64_t product(std::int32_t a, std::int32_t b) { return std::int64_t{a} * b; }

std::int32_t size_of(std::span<const std::int32_t> v) {
  return static_cast<std::int32_t>(v.size());
}

// The 2 x 2 table is settled by its most probable first cell, ((r_1 + 1)(c_1 + 1)) div (N + 2).
void subtract_two_by_two(double& value, OneBased<const std::int32_t> r,
                         OneBased<const std::int32_t> c, std::int32_t total,
                         std::span<const double> logfact) {
  const auto x = static_cast<std::int32_t>(product(r[1] + 1, c[1] + 1) / (total + 2));
  const std::int32_t y = r[1] - x;
  value = value - lf(logfact, x) - lf(logfact, y) - lf(logfact, c[1] - x) - lf(logfact, c[2] - y);
}

// The even-split case with either vector as the target, each tried only when the target's range
// is at most the other vector's length (a necessary condition). On success nodeval has grown by
// the smallest cost and found is set.
void try_even_split(std::span<const std::int32_t> first, std::span<const std::int32_t> second,
                    double& nodeval, bool& found, std::span<const double> logfact,
                    const LongestPathScratch& scratch) {
  if (first.back() <= first.front() + size_of(second)) {
    even_split(first, second, nodeval, found, logfact, scratch.subcell, scratch.subcount,
               scratch.subrest);
  }
  if (!found && second.back() <= second.front() + size_of(first)) {
    even_split(second, first, nodeval, found, logfact, scratch.subcell, scratch.subcount,
               scratch.subrest);
  }
}

// The working values of one network search.
struct Search {
  const LongestPathScratch& scratch;
  OneBased<Key> subkey;
  std::span<const double> logfact;
  double tol;
  std::int32_t nodelen = 0;     // L, entries of a node
  std::int32_t stagepos = 1;    // position in substage of the stage total handed out
  std::int32_t stagesleft = 0;  // stage totals not yet handed out, the current one included
  std::int32_t remsum = 0;      // their sum, also the sum of the node being expanded
  std::int32_t radix = 0;
  double nodeval = 0.0;  // value of the node being expanded
  double bestval = kNoCompletion;
  std::int32_t fillbase = 0;
  std::int32_t readbase = kLongestPathSlots;
  std::int32_t fillcount = 0;
  std::int32_t readcount = 0;
  ground::WorkMeter* meter = nullptr;  // the computation's, when it has a stop condition
};

// subnoderest[j] = remsum - w_1 - ... - w_j.
void set_node_rests(const Search& search) {
  const LongestPathScratch& scratch = search.scratch;
  scratch.subnoderest[1] = search.remsum - scratch.subnode[1];
  for (std::int32_t j = 2; j <= search.nodelen; ++j) {
    scratch.subnoderest[j] = scratch.subnoderest[j - 1] - scratch.subnode[j];
  }
}

Key node_key(OneBased<const std::int32_t> w, std::int32_t len, std::int32_t radix) {
  Key key = w[1];
  for (std::int32_t j = 2; j <= len; ++j) {
    if (key > (kMaxKey - w[j]) / radix) ground::report_error(ground::Report::kLongestPathFull);
    key = key * radix + w[j];
  }
  return key;
}

void decode_key(Key key, OneBased<std::int32_t> w, std::int32_t len, std::int32_t radix) {
  for (std::int32_t j = len; j >= 2; --j) {
    w[j] = static_cast<std::int32_t>(key % radix);
    key = key / radix;
  }
  w[1] = static_cast<std::int32_t>(key);
}

// Entries up to which a child is sorted by insertion: a quicksort's set-up costs more than the
// few moves of so short a vector, and integers sorted are the same whichever way they were.
constexpr std::int32_t kInsertionSortEntries = 16;

// Two entries are exchanged, three compared directly, short vectors sorted by insertion, longer
// ones by quicksort.
void order_child(OneBased<std::int32_t> w, std::int32_t len) {
  if (len == 2) {
    if (w[2] < w[1]) std::swap(w[1], w[2]);
  } else if (len == 3) {
    if (w[2] < w[1]) std::swap(w[1], w[2]);
    if (w[3] < w[2]) std::swap(w[2], w[3]);
    if (w[2] < w[1]) std::swap(w[1], w[2]);
  } else if (len <= kInsertionSortEntries) {
    numeric::insertion_sort(w.slice(1, len));
  } else {
    numeric::sort_ints(w.slice(1, len));
  }
}

// Stores the child (node less the split in subcell) with its cost so far in the fill half, or
// lowers the cost of the same child stored before. Raises code 30 when the half has no slot for
// it.
void store_child(Search& search, double cost) {
  const LongestPathScratch& scratch = search.scratch;
  for (std::int32_t j = 1; j <= search.nodelen; ++j) {
    scratch.subchild[j] = scratch.subnode[j] - scratch.subcell[j];
  }
  order_child(scratch.subchild, search.nodelen);
  const Key key = node_key(scratch.subchild, search.nodelen, search.radix);
  std::int32_t slot = static_cast<std::int32_t>(key % kLongestPathSlots) + 1;
  for (std::int32_t examined = 0; examined < kLongestPathSlots; ++examined) {
    const std::int32_t at = search.fillbase + slot;
    if (search.subkey[at] < 0) {
      search.subkey[at] = key;
      scratch.subval[at] = cost;
      search.fillcount = search.fillcount + 1;
      scratch.sublist[search.fillbase + search.fillcount] = slot;
      return;
    }
    if (search.subkey[at] == key) {
      if (cost < scratch.subval[at]) scratch.subval[at] = cost;
      return;
    }
    slot = slot == kLongestPathSlots ? 1 : slot + 1;
  }
  ground::report_error(ground::Report::kLongestPathFull);
}

void keep_if_best(Search& search, double cost) {
  if (cost < search.bestval) search.bestval = cost;
}

// One stage is left: its cells are the child's entries.
void finish_with_last_stage(Search& search, double cost) {
  const LongestPathScratch& scratch = search.scratch;
  for (std::int32_t j = 1; j <= search.nodelen; ++j) {
    cost = cost + lf(search.logfact, scratch.subnode[j] - scratch.subcell[j]);
  }
  keep_if_best(search, cost);
}

// Two stages are left and the node has two entries: they form a 2 x 2 table with the child,
// settled by its most probable first cell y. e1 and e2 are the child's entries, t the total of
// the next stage, and remsum - stagetotal the table's total.
void finish_with_two_by_two(Search& search, double cost, std::int32_t stagetotal) {
  const LongestPathScratch& scratch = search.scratch;
  const std::span<const double> logfact = search.logfact;
  const std::int32_t e1 = scratch.subnode[1] - scratch.subcell[1];
  const std::int32_t e2 = scratch.subnode[2] - scratch.subcell[2];
  const std::int32_t t = scratch.substage[search.stagepos + 1];
  const auto y =
      static_cast<std::int32_t>(product(e1 + 1, t + 1) / (search.remsum - stagetotal + 2));
  cost =
      cost + lf(logfact, y) + lf(logfact, t - y) + lf(logfact, e1 - y) + lf(logfact, e2 - (t - y));
  keep_if_best(search, cost);
}

// The last cell takes what is left of the stage total; the split is then finished in closed form
// or its child is stored for the next stage.
void complete_split(Search& search, std::int32_t stagetotal) {
  const LongestPathScratch& scratch = search.scratch;
  const std::int32_t len = search.nodelen;
  const std::int32_t x = scratch.subrest[len - 1];
  scratch.subcell[len] = x;
  scratch.subsum[static_cast<std::size_t>(len)] =
      scratch.subsum[static_cast<std::size_t>(len - 1)] + lf(search.logfact, x);
  const double cost = search.nodeval + scratch.subsum[static_cast<std::size_t>(len)];
  if (search.stagesleft == 2) {
    finish_with_last_stage(search, cost);
  } else if (search.stagesleft == 3 && len == 2) {
    finish_with_two_by_two(search, cost, stagetotal);
  } else {
    store_child(search, cost);
  }
}

// Part of the stage total not yet placed before cell j, and the node total of entries j..L.
std::int32_t unplaced(const Search& search, std::int32_t j, std::int32_t stagetotal) {
  return j == 1 ? stagetotal : search.scratch.subrest[j - 1];
}
std::int32_t node_rest(const Search& search, std::int32_t j) {
  return j == 1 ? search.remsum : search.scratch.subnoderest[j - 1];
}

void place_cell(const Search& search, std::int32_t j, std::int32_t stagetotal, std::int32_t x) {
  const LongestPathScratch& scratch = search.scratch;
  scratch.subcell[j] = x;
  scratch.subrest[j] = unplaced(search, j, stagetotal) - x;
  scratch.subsum[static_cast<std::size_t>(j)] =
      scratch.subsum[static_cast<std::size_t>(j - 1)] + lf(search.logfact, x);
}

// Places the first value of cell j's band, clipped to what the margins allow, and counts the
// values still to come; false when no value is left.
//
// The band holds every value x that cell j takes in any completion of smallest cost of what the
// cells before it leave open. Write
// R = rest (the part of the stage total not yet placed), M = total (what this stage and the later
// ones still take from entries j..L), e = w_j, a for the stages after this one and b for the
// cells after this one (both at least 1 here). Moving one unit around a rectangle through x, the
// cell of a later stage k in entry j, the cell of this stage in a later entry l and the cell
// (k, l) cannot lower a smallest cost: (x + 1)(x_kl + 1) >= x_1l x_k1 and
// (x_1l + 1)(x_k1 + 1) >= x x_kl. Summed over the a b rectangles, with the sums R - x over l,
// e - x over k and M - R - e + x over (k, l), they give
//   (R + 1)(e + 1) / (M + 1 + a b) - 1 <= x <= (e + a)(R + b) / (M + a + b).
// lo is the least whole number not below the left side: the integer part of the quotient, or
// k - 1 when the quotient is a whole number k, which subtracting tol before truncating gives. The
// tolerance can only lower lo, so it never drops a value; a quotient that is a whole number is
// exact in floating point, so truncating the right side never drops one either.
bool enter_cell(const Search& search, std::int32_t j, std::int32_t stagetotal) {
  const std::int32_t rest = unplaced(search, j, stagetotal);
  const std::int32_t total = node_rest(search, j);
  const std::int32_t e = search.scratch.subnode[j];
  const std::int32_t a = search.stagesleft - 1;
  const std::int32_t b = search.nodelen - j;
  const auto lo = static_cast<std::int32_t>(static_cast<double>(product(rest + 1, e + 1)) /
                                                static_cast<double>(total + 1 + a * b) -
                                            search.tol);
  const auto hi = static_cast<std::int32_t>(static_cast<double>(product(e + a, rest + b)) /
                                            static_cast<double>(total + a + b));
  const std::int32_t first = std::max(lo, rest - (total - e));
  const std::int32_t last = std::min({hi, e, rest});
  if (first > last) return false;
  place_cell(search, j, stagetotal, first);
  search.scratch.subcount[j] = last - first;
  return true;
}

// Every split of the stage total over the node (cell 1 outermost, each cell ascending within its
// band, the last cell taking the rest), each completed in turn.
void expand_node(Search& search) {
  const LongestPathScratch& scratch = search.scratch;
  const std::int32_t stagetotal = scratch.substage[search.stagepos];
  std::int32_t j = 1;
  for (;;) {
    if (j < search.nodelen) {
      if (enter_cell(search, j, stagetotal)) {
        ++j;
        continue;
      }
    } else {
      complete_split(search, stagetotal);
      if (search.meter != nullptr) search.meter->add(1);
    }
    do {
      --j;
    } while (j >= 1 && scratch.subcount[j] == 0);
    if (j == 0) return;
    scratch.subcount[j] = scratch.subcount[j] - 1;
    place_cell(search, j, stagetotal, scratch.subcell[j] + 1);
    ++j;
  }
}

// Takes back the node stored last in the read half and frees its slot; false when none is left.
bool take_node(Search& search) {
  if (search.readcount == 0) return false;
  const LongestPathScratch& scratch = search.scratch;
  const std::int32_t at = search.readbase + scratch.sublist[search.readbase + search.readcount];
  search.readcount = search.readcount - 1;
  search.nodeval = scratch.subval[at];
  decode_key(search.subkey[at], scratch.subnode, search.nodelen, search.radix);
  search.subkey[at] = kFreeSlot;
  set_node_rests(search);
  return true;
}

// The even-split case on the node against the stage totals left; on success the node is settled.
bool settle_by_even_split(Search& search) {
  const LongestPathScratch& scratch = search.scratch;
  bool found = false;
  try_even_split(scratch.substage.slice(search.stagepos, search.stagesleft),
                 scratch.subnode.slice(1, search.nodelen), search.nodeval, found, search.logfact,
                 scratch);
  if (!found) return false;
  keep_if_best(search, search.nodeval);
  return true;
}

// The children of the stage just expanded become the nodes of the next one; false when the
// search is over.
bool switch_stage(Search& search) {
  if (search.stagesleft <= 2 || search.fillcount == 0) return false;
  search.readbase = search.fillbase;
  search.readcount = search.fillcount;
  search.fillbase = kLongestPathSlots - search.fillbase;
  search.fillcount = 0;
  search.remsum = search.remsum - search.scratch.substage[search.stagepos];
  search.stagepos = search.stagepos + 1;
  search.stagesleft = search.stagesleft - 1;
  return true;
}

// The smallest cost of the sub-table by the network search.
double network_search(std::span<const std::int32_t> rowv, std::span<const std::int32_t> colv,
                      std::int32_t total, std::span<const double> logfact,
                      const LongestPathScratch& scratch, LongestPathState& state, double tol) {
  const bool rows_are_nodes = colv.size() > rowv.size();
  const std::span<const std::int32_t> node = rows_are_nodes ? rowv : colv;
  const std::span<const std::int32_t> stages = rows_are_nodes ? colv : rowv;
  Search search{.scratch = scratch,
                .subkey = OneBased<Key>(state.subkey),
                .logfact = logfact,
                .tol = tol,
                .meter = state.meter};
  search.nodelen = size_of(node);
  search.stagesleft = size_of(stages);
  search.remsum = total;
  std::copy(node.begin(), node.end(), scratch.subnode.span().begin());
  std::copy(stages.begin(), stages.end(), scratch.substage.span().begin());
  set_node_rests(search);
  search.radix = node.back() + 1;
  // The root is not tried with the even split again: the caller has done so.
  expand_node(search);
  do {
    while (take_node(search)) {
      if (!settle_by_even_split(search)) expand_node(search);
    }
  } while (switch_stage(search));
  return search.bestval;
}

}  // namespace

LongestPathScratch longest_path_layout(std::span<std::int32_t> iscratch, std::span<double> dscratch,
                                       std::int32_t m) {
  // The bound's own share of the scratch, so that no array can reach past it.
  const OneBased<std::int32_t> words(
      iscratch.first(static_cast<std::size_t>(longest_path_iscratch_words(m))));
  const std::span<double> doubles =
      dscratch.first(static_cast<std::size_t>(longest_path_dscratch_doubles(m)));
  const auto ints = [&](std::int32_t first, std::int32_t count) {
    return words.part(first, count);
  };
  const auto slots = 2 * kLongestPathSlots;
  return LongestPathScratch{
      .subnode = ints(1, m),
      .substage = ints(m + 1, m),
      .subchild = ints(2 * m + 1, m),
      .subcell = ints(3 * m + 1, m),
      .subrest = ints(4 * m + 1, m),
      .subnoderest = ints(5 * m + 1, m),
      .subcount = ints(6 * m + 1, m),
      .sublist = ints(7 * m + 1, slots),
      // iscratch[7m + 401 .. 7m + 800] stays reserved for the keys, which live in the state.
      .subval = OneBased<double>(doubles.first(static_cast<std::size_t>(slots))),
      .subsum = doubles.subspan(static_cast<std::size_t>(slots)),  // the m + 1 doubles left
  };
}

namespace {

// The attempts in order: single lines, the 2 x 2 table, the even split, the network search.
void subtract_smallest_cost(std::span<const std::int32_t> rowv, std::span<const std::int32_t> colv,
                            double& value, std::int32_t total, std::span<const double> logfact,
                            const LongestPathScratch& scratch, LongestPathState& state,
                            double tol) {
  if (rowv.size() <= 1) {
    if (rowv.size() == 1) numeric::subtract_single_line(value, colv, logfact);
    return;
  }
  if (colv.size() <= 1) {
    if (colv.size() == 1) numeric::subtract_single_line(value, rowv, logfact);
    return;
  }
  if (rowv.size() * colv.size() == 4) {
    subtract_two_by_two(value, OneBased(rowv), OneBased(colv), total, logfact);
    return;
  }
  double nodeval = 0.0;
  bool found = false;
  try_even_split(rowv, colv, nodeval, found, logfact, scratch);
  if (found) {
    value = value - nodeval;
    return;
  }
  value = value - network_search(rowv, colv, total, logfact, scratch, state, tol);
}

}  // namespace

void v3rlak(std::span<const std::int32_t> rowv, std::span<const std::int32_t> colv, double& value,
            std::int32_t total, std::span<const double> logfact, const LongestPathScratch& scratch,
            LongestPathState& state, double tol) {
  std::fill_n(scratch.subsum.begin(), colv.size() + 1, 0.0);
  if (!state.slots_free) state.subkey.fill(kFreeSlot);
  state.slots_free = false;  // until the search returns without a report
  subtract_smallest_cost(rowv, colv, value, total, logfact, scratch, state, tol);
  state.slots_free = true;
}

}  // namespace network
