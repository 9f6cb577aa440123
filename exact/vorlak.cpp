/*
 * Checks a contingency table, carves an int32 arena into the arrays of one call and runs the
 * network computation on them. Control goes from a public entry through the arena and table checks
 * to the inner vorlak_in, which lays out the arena, binds its arrays into the core's arguments and
 * writes PRT and PRE after the core returns. Path counts and the network state live in a State,
 * which must have been made for an arena at least as long as the one passed. A State owns that
 * storage or borrows it from its maker. Misuse throws std::invalid_argument, while faults in the
 * table go through report_error.
 */
#include "exact/vorlak.hpp"

#include <array>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

#include "exact/parallel.hpp"
#include "exact/workspace.hpp"

namespace exact {
namespace {

// A total at or beyond this needs more doubles for logfact than any arena holds; summing stops
// growing there so that no table can wrap the sum.
constexpr std::int64_t kTotalCap = std::int64_t{1} << 40;

// Zero-based offset of the 1-based cell (i, j), stored column by column with LDTABL elements per
// column. With LDTABL = 4, cell (2, 3) is at 2 * 4 + 2 - 1 = 9. The product is formed in 64 bits.
std::size_t element(std::int32_t i, std::int32_t j, std::int32_t LDTABL) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(j - 1) * LDTABL + i - 1);
}

// Misuse, not a report: a table shorter than its dimensions say would be read out of bounds.
void check_extent(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
                  std::int32_t LDTABL) {
  // With a dimension below 1 the cell loops read nothing, so a table of any length will do.
  if (NROW < 1 || NCOL < 1) return;
  // The last column needs just its NROW cells, not a full LDTABL: LDTABL = 5, NROW = 3 and NCOL =
  // 4 need 5 * 3 + 3 = 18 elements. A negative result becomes huge in the unsigned comparison
  // below and is refused as well.
  const std::int64_t needed = static_cast<std::int64_t>(LDTABL) * (NCOL - 1) + NROW;
  if (static_cast<std::uint64_t>(needed) > TABLE.size()) {
    throw std::invalid_argument("exact::VORLAK: TABLE shorter than LDTABL * (NCOL - 1) + NROW");
  }
}

// VORLAK's checks of the cells, in its order.
TableChecks checked_cells(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
                          std::int32_t LDTABL) {
  TableCheck check(NROW, NCOL, LDTABL);
  // Code 1 comes before any cell is read, so before TABLE's length matters.
  if (LDTABL < NROW) return check.checks();
  check_extent(NROW, NCOL, TABLE, LDTABL);
  for (std::int32_t i = 1; i <= NROW; ++i) {
    for (std::int32_t j = 1; j <= NCOL; ++j) check.add(TABLE[element(i, j, LDTABL)]);
  }
  return check.checks();
}

// The sum of the rounded cells, checked as VORLAK checks them.
std::int64_t checked_total(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
                           std::int32_t LDTABL) {
  const TableChecks checks = checked_cells(NROW, NCOL, TABLE, LDTABL);
  if (checks.failure) ground::report_error(*checks.failure);
  return checks.total;
}

template <class T>
std::span<T> first(std::span<T> array, std::int32_t count) {
  return array.first(static_cast<std::size_t>(count));
}

}  // namespace

// The leading dimension is judged before a cell is added, so its failure takes precedence over
// whatever the cells hold.
TableCheck::TableCheck(std::int32_t NROW, std::int32_t /*NCOL*/, std::int32_t LDTABL) {
  if (LDTABL < NROW) failure_ = Report::kLdtablTooSmall;
}

// The first failure sticks: later cells are ignored and total_ stays at the sum reached so far.
void TableCheck::add(double cell) {
  if (failure_) return;
  // Written as a negation so that a NaN, for which every comparison is false, fails like a
  // negative cell.
  if (!(cell >= 0.0)) {
    failure_ = Report::kNegativeCell;
    return;
  }
  if (total_ < kTotalCap) total_ += network::round_entry(cell);
}

// All-zero can be known only after the last cell, so it is decided here and yields to an earlier
// failure. The sum is of rounded cells, so a table whose cells all round to 0 counts as all zero,
// and so does one with no cells.
TableChecks TableCheck::checks() const noexcept {
  if (!failure_ && total_ == 0) return {Report::kAllZero, 0};
  return {failure_, total_};
}

// Returns the failure instead of raising it. The result can be handed to vorlak_in, which then
// does not sum the cells again.
TableChecks check_table(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
                        std::int32_t LDTABL) {
  return checked_cells(NROW, NCOL, TABLE, LDTABL);
}

// Runs the same checks for their effect alone: a failure is raised and the total is dropped.
void precheck(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
              std::int32_t LDTABL) {
  checked_total(NROW, NCOL, TABLE, LDTABL);
}

// Turns the layout's 1-based indices into spans over the arena. No array is copied, so the arena
// must outlive the returned arguments, and laying it out again for another call reuses the same
// words.
network::CoreArgs core_args(const ArenaLayout& layout, std::span<std::int32_t> arena,
                            const CoreInputs& in) {
  const ArenaViews view(arena);
  const auto ints = [&](const ArenaLayout::Array& array) {
    return view.integers(array.index, array.count);
  };
  const auto dbls = [&](const ArenaLayout::Array& array) {
    return view.doubles(array.index, array.count);
  };
  const ArenaLayout& a = layout;
  return {.NROW = in.NROW,
          .NCOL = in.NCOL,
          .TABLE = in.TABLE,
          .LDTABL = in.LDTABL,
          .EXPLIM = in.EXPLIM,
          .PCTLIM = in.PCTLIM,
          .MINLIM = in.MINLIM,
          .PRT = in.PRT,
          .PRE = in.PRE,
          .logfact = dbls(a.logfact),
          .coltot = ints(a.coltot),
          .rowtot = ints(a.rowtot),
          .keymult = ints(a.keymult),
          .splitvec = ints(a.splitvec),
          .childvec = ints(a.childvec),
          .keytab = ints(a.keytab),
          .LDKEY = a.LDKEY,
          .slotroot = ints(a.slotroot),
          .pastval = dbls(a.pastval),
          .LDSTP = a.LDSTP,
          .stpblock = ints(a.stpblock),
          .longbound = dbls(a.longbound),
          .shortbound = dbls(a.shortbound),
          .chioffset = dbls(a.chioffset),
          .cachekey = ints(a.cachekey),
          .iscratch = ints(a.iscratch),
          .dscratch = dbls(a.dscratch)};
}

void vorlak_in(const Workspace& workspace, const CoreInputs& in, const StopCondition* stop,
               const TableChecks* checks) {
  const auto size = static_cast<std::int32_t>(workspace.arena.size());
  if (checks != nullptr && checks->failure) ground::report_error(*checks->failure);
  // Checks passed in replace the reading of the cells, so they must describe this very table;
  // their total sizes logfact.
  const std::int64_t ntot =
      checks != nullptr ? checks->total : checked_total(in.NROW, in.NCOL, in.TABLE, in.LDTABL);

  const ArenaLayout layout = lay_out_arena(size, in.NROW, in.NCOL, ntot);
  // This always fits: the layout divides at most the whole arena by 1218 words per key, as the
  // capacity does. An arena of 12180 words has 240 * 10 = 2400 counts; if 6000 words are left
  // after the table arrays, LDKEY is 4, LDSTP is 480 and 960 counts are used.
  workspace.state.store.pathcount = first(workspace.pathcount, 2 * layout.LDSTP);
  workspace.state.meter = ground::WorkMeter(stop);
  // The caller's results are written only once the whole computation has succeeded.
  double prt = 0.0;
  double pre = 0.0;
  const network::CoreArgs args =
      core_args(layout, workspace.arena,
                {in.NROW, in.NCOL, in.TABLE, in.LDTABL, in.EXPLIM, in.PCTLIM, in.MINLIM, prt, pre});
  // The scratch sizes come from the laid-out arguments, so this follows core_args. A null stage,
  // from a State without a context or from scratch too large for a worker, means a run on one
  // thread.
  network::ParallelStage* parallel =
      workspace.parallel == nullptr
          ? nullptr
          : workspace.parallel->stage(args.iscratch.size(), args.dscratch.size(), stop);
  network::network_core(args, workspace.state, parallel);
  in.PRT = prt;
  in.PRE = pre;
}

// The State's storage, seen from the entry.
class StateAccess {
 public:
  static Workspace workspace(std::span<std::int32_t> arena, State& state) {
    return {arena, state.pathcount_, *state.network_, state.parallel_.get()};
  }
  // Null for a moved-from State.
  static const network::NetworkState* network(const State& state) { return state.network_; }
  static void set_parallel(State& state, std::unique_ptr<ParallelContext> parallel) {
    state.parallel_ = std::move(parallel);
  }
};

State state_with_chunk_limits(std::int64_t arena_words, std::int32_t threads,
                              const ChunkLimits& limits) {
  State state(arena_words);
  // A context is made even for one thread, unlike in State's constructor, and a count below 1
  // leaves the State without one instead of throwing.
  if (threads >= 1) {
    StateAccess::set_parallel(state,
                              std::make_unique<ParallelContext>(threads, arena_words, limits));
  }
  return state;
}

namespace {

static_assert(sizeof(network::NetworkState) <= kNetworkStateBytes,
              "kNetworkStateBytes must hold the network state");
// Storage supplied by a caller is checked for max_align_t alignment only, so the network state may
// not need more.
static_assert(alignof(network::NetworkState) <= alignof(std::max_align_t));

void check_state_size(std::int64_t arena_words) {
  if (arena_words < 0 || arena_words > kMaxArenaWords) {
    throw std::invalid_argument("exact::State: arena words outside 0..2^28");
  }
}

// Checks the size itself because it runs in a member initialiser, ahead of any constructor body; a
// negative size must not reach the cast.
std::size_t pathcount_size(std::int64_t arena_words) {
  check_state_size(arena_words);
  return static_cast<std::size_t>(pathcount_capacity(arena_words));
}

std::unique_ptr<ParallelContext> parallel_context(std::int32_t threads, std::int64_t arena_words) {
  if (threads < 1) throw std::invalid_argument("exact::State: threads below 1");
  check_state_size(arena_words);
  // Null stands for one thread, and threads() reads it that way.
  return threads > 1 ? std::make_unique<ParallelContext>(threads, arena_words) : nullptr;
}

}  // namespace

std::int64_t pathcount_capacity(std::int64_t arena_words) { return pathcount_words(arena_words); }

// The path counts are not cleared: the node store writes every one before it reads it, and an
// arena of 2^26 words then costs only the pages that its tables touch.
State::State(std::int64_t arena_words, std::int32_t threads)
    : arena_words_(arena_words),
      parallel_(parallel_context(threads, arena_words)),
      owned_counts_(std::make_unique_for_overwrite<double[]>(pathcount_size(arena_words))),
      pathcount_(owned_counts_.get(), pathcount_size(arena_words)),
      network_(new network::NetworkState()),
      owns_network_(true) {}

std::int32_t State::threads() const noexcept {
  return parallel_ == nullptr ? 1 : parallel_->threads();
}

// Borrows both buffers, which must outlive the State and whatever it is moved into.
State::State(std::int64_t arena_words, std::span<double> pathcount,
             std::span<std::byte> network_storage)
    : arena_words_(arena_words), pathcount_(pathcount) {
  if (pathcount.size() < pathcount_size(arena_words)) {
    throw std::invalid_argument("exact::State: storage too small for the path counts");
  }
  if (network_storage.size() < kNetworkStateBytes ||
      reinterpret_cast<std::uintptr_t>(network_storage.data()) % alignof(std::max_align_t) != 0) {
    throw std::invalid_argument("exact::State: network storage too small or misaligned");
  }
  // Built in place in the caller's bytes, so it must be ended by a destructor call and never by
  // delete.
  network_ = ::new (static_cast<void*>(network_storage.data())) network::NetworkState();
}

// A null network_ marks a State that was moved from or already released, which makes a second call
// harmless.
void State::release() noexcept {
  if (network_ == nullptr) return;
  if (owns_network_) {
    delete network_;
  } else {
    network_->~NetworkState();
  }
  network_ = nullptr;
}

State::~State() { release(); }

// A moved-from State serves no arena, so it never aliases the storage it handed on.
State::State(State&& other) noexcept
    : arena_words_(std::exchange(other.arena_words_, 0)),
      parallel_(std::move(other.parallel_)),
      owned_counts_(std::move(other.owned_counts_)),
      pathcount_(std::exchange(other.pathcount_, {})),
      network_(std::exchange(other.network_, nullptr)),
      owns_network_(std::exchange(other.owns_network_, false)) {}

State& State::operator=(State&& other) noexcept {
  // Without this test, self-assignment would destroy the network state and then take over the
  // emptied members.
  if (this == &other) return *this;
  // Must come before the exchanges below, since it needs the old network_ and owns_network_ to end
  // the old network state the right way.
  release();
  arena_words_ = std::exchange(other.arena_words_, 0);
  parallel_ = std::move(other.parallel_);
  owned_counts_ = std::move(other.owned_counts_);
  pathcount_ = std::exchange(other.pathcount_, {});
  network_ = std::exchange(other.network_, nullptr);
  owns_network_ = std::exchange(other.owns_network_, false);
  return *this;
}

// A moved-from State has no counters and gives a value-initialised result.
WorkCounters last_work(const State& state) {
  const network::NetworkState* network = StateAccess::network(state);
  if (network == nullptr) return {};
  return {network->counters.nodes_expanded, network->counters.values_stored,
          network->counters.bounds_computed, network->meter.done()};
}

namespace {

void check_arena(std::span<const std::int32_t> arena, const State& state) {
  // Doubles are laid over pairs of words from the first one on.
  if (reinterpret_cast<std::uintptr_t>(arena.data()) % alignof(double) != 0) {
    throw std::invalid_argument("exact::vorlak_in: arena not 8-byte aligned");
  }
  if (arena.size() > static_cast<std::size_t>(kMaxArenaWords)) {
    throw std::invalid_argument("exact::vorlak_in: arena longer than 2^28 words");
  }
  // The path counts were sized for arena_words, and a longer arena could lay out more entries than
  // they hold. A moved-from State has arena_words 0 and so refuses every non-empty arena.
  if (arena.size() > static_cast<std::size_t>(state.arena_words())) {
    throw std::invalid_argument("exact::vorlak_in: arena longer than its State was made for");
  }
}

}  // namespace

void vorlak_in(std::span<std::int32_t> arena, State& state, std::int32_t NROW, std::int32_t NCOL,
               std::span<const double> TABLE, std::int32_t LDTABL, double EXPLIM, double PCTLIM,
               double MINLIM, double& PRT, double& PRE, const StopCondition* stop,
               const TableChecks* checks) {
  check_arena(arena, state);
  // With checks supplied the cells are not read again before the core runs, and the length test
  // that goes with that reading would be missed.
  if (checks != nullptr) check_extent(NROW, NCOL, TABLE, LDTABL);
  vorlak_in(StateAccess::workspace(arena, state),
            {NROW, NCOL, TABLE, LDTABL, EXPLIM, PCTLIM, MINLIM, PRT, PRE}, stop, checks);
}

namespace {

// The fixed arena of the package and the one state that belongs to it, all static.
struct FixedWorkspace {
  alignas(8) std::array<std::int32_t, WKSIZE> arena{};
  std::array<double, pathcount_words(WKSIZE)> pathcount{};
  alignas(std::max_align_t) std::array<std::byte, kNetworkStateBytes> network{};
  // Declared last because it is built on the two buffers above; being destroyed first, it ends its
  // network state while those bytes still exist.
  State state{WKSIZE, pathcount, network};
};

// Built on the first call and kept until the program ends. Each caller gets the same arena and
// state, so computations on it must not overlap.
FixedWorkspace& fixed_workspace() {
  static FixedWorkspace fixed;
  return fixed;
}

}  // namespace

// Runs on one thread, as the fixed state has no parallel context, and passes neither a stop
// condition nor earlier checks. If the computation raises an error, PRT and PRE keep their old
// values.
void VORLAK(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
            std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
            double& PRE) {
  FixedWorkspace& fixed = fixed_workspace();
  vorlak_in(fixed.arena, fixed.state, NROW, NCOL, TABLE, LDTABL, EXPLIM, PCTLIM, MINLIM, PRT, PRE);
}

}  // namespace exact
