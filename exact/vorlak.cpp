#include "exact/vorlak.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "exact/workspace.hpp"

namespace exact {
namespace {

// A total at or beyond this needs more doubles for logfact than any arena holds; summing stops
// growing there so that no table can wrap the sum.
constexpr std::int64_t kTotalCap = std::int64_t{1} << 40;

void check_leading_dimension(std::int32_t NROW, std::int32_t LDTABL) {
  if (LDTABL < NROW) ground::report_error(ground::Report::kLdtablTooSmall);
}

// The sum of the rounded cells, rows outer and columns inner; the first cell below zero (or not a
// number) ends the call.
std::int64_t table_total(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
                         std::int32_t LDTABL) {
  std::int64_t ntot = 0;
  for (std::int32_t i = 1; i <= NROW; ++i) {
    for (std::int32_t j = 1; j <= NCOL; ++j) {
      const auto at = static_cast<std::size_t>(static_cast<std::int64_t>(j - 1) * LDTABL + i - 1);
      const double cell = TABLE[at];
      if (!(cell >= 0.0)) ground::report_error(ground::Report::kNegativeCell);
      if (ntot < kTotalCap) ntot += network::round_entry(cell);
    }
  }
  return ntot;
}

template <class T>
std::span<T> first(std::span<T> array, std::int32_t count) {
  return array.first(static_cast<std::size_t>(count));
}

}  // namespace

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
  return {.NROW = in.NROW, .NCOL = in.NCOL, .TABLE = in.TABLE, .LDTABL = in.LDTABL,
          .EXPLIM = in.EXPLIM, .PCTLIM = in.PCTLIM, .MINLIM = in.MINLIM, .PRT = in.PRT,
          .PRE = in.PRE, .logfact = dbls(a.logfact), .coltot = ints(a.coltot),
          .rowtot = ints(a.rowtot), .keymult = ints(a.keymult), .splitvec = ints(a.splitvec),
          .childvec = ints(a.childvec), .keytab = ints(a.keytab), .LDKEY = a.LDKEY,
          .slotroot = ints(a.slotroot), .pastval = dbls(a.pastval), .LDSTP = a.LDSTP,
          .stpblock = ints(a.stpblock), .longbound = dbls(a.longbound),
          .shortbound = dbls(a.shortbound), .chioffset = dbls(a.chioffset),
          .cachekey = ints(a.cachekey), .iscratch = ints(a.iscratch),
          .dscratch = dbls(a.dscratch)};
}

void vorlak_in(const Workspace& workspace, std::int32_t NROW, std::int32_t NCOL,
               std::span<const double> TABLE, std::int32_t LDTABL, double EXPLIM, double PCTLIM,
               double MINLIM, double& PRT, double& PRE) {
  const auto size = static_cast<std::int32_t>(workspace.arena.size());
  check_leading_dimension(NROW, LDTABL);
  const std::int64_t ntot = table_total(NROW, NCOL, TABLE, LDTABL);
  if (ntot == 0) ground::report_error(ground::Report::kAllZero);

  const ArenaLayout layout = lay_out_arena(size, NROW, NCOL, ntot);
  workspace.state.store.pathcount = first(workspace.pathcount, 2 * layout.LDSTP);
  // The caller's results are written only once the whole computation has succeeded.
  double prt = 0.0;
  double pre = 0.0;
  const network::CoreArgs args =
      core_args(layout, workspace.arena,
                {NROW, NCOL, TABLE, LDTABL, EXPLIM, PCTLIM, MINLIM, prt, pre});
  network::network_core(args, workspace.state);
  PRT = prt;
  PRE = pre;
}

namespace {

void check_state_size(std::int64_t arena_words) {
  if (arena_words < 0 || arena_words > kMaxArenaWords) {
    throw std::invalid_argument("exact::State: arena words outside 0..2^28");
  }
}

std::size_t pathcount_size(std::int64_t arena_words) {
  check_state_size(arena_words);
  return static_cast<std::size_t>(pathcount_capacity(arena_words));
}

}  // namespace

// Not cleared: the node store writes every path count before it reads it, and an arena of 2^26
// words then costs only the pages that its tables touch.
State::State(std::int64_t arena_words)
    : arena_words_(arena_words),
      owned_(std::make_unique_for_overwrite<double[]>(pathcount_size(arena_words))),
      pathcount_(owned_.get(), pathcount_size(arena_words)) {}

State::State(std::int64_t arena_words, std::span<double> pathcount)
    : arena_words_(arena_words), pathcount_(pathcount) {
  if (pathcount.size() < pathcount_size(arena_words)) {
    throw std::invalid_argument("exact::State: storage too small for the path counts");
  }
}

// A moved-from State serves no arena, so it never aliases the storage it handed on.
State::State(State&& other) noexcept
    : arena_words_(std::exchange(other.arena_words_, 0)),
      owned_(std::move(other.owned_)),
      pathcount_(std::exchange(other.pathcount_, {})),
      network_(other.network_) {}

State& State::operator=(State&& other) noexcept {
  arena_words_ = std::exchange(other.arena_words_, 0);
  owned_ = std::move(other.owned_);
  pathcount_ = std::exchange(other.pathcount_, {});
  network_ = other.network_;
  return *this;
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
  if (arena.size() > static_cast<std::size_t>(state.arena_words())) {
    throw std::invalid_argument("exact::vorlak_in: arena longer than its State was made for");
  }
}

}  // namespace

void vorlak_in(std::span<std::int32_t> arena, State& state, std::int32_t NROW, std::int32_t NCOL,
               std::span<const double> TABLE, std::int32_t LDTABL, double EXPLIM, double PCTLIM,
               double MINLIM, double& PRT, double& PRE) {
  check_arena(arena, state);
  vorlak_in({arena, state.pathcount_, state.network_}, NROW, NCOL, TABLE, LDTABL, EXPLIM, PCTLIM,
            MINLIM, PRT, PRE);
}

namespace {

// The fixed arena of the package and the one state that belongs to it.
struct FixedWorkspace {
  alignas(8) std::array<std::int32_t, WKSIZE> arena{};
  std::array<double, pathcount_capacity(WKSIZE)> pathcount{};
  State state{WKSIZE, pathcount};
};

FixedWorkspace& fixed_workspace() {
  static FixedWorkspace fixed;
  return fixed;
}

}  // namespace

void VORLAK(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
            std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
            double& PRE) {
  FixedWorkspace& fixed = fixed_workspace();
  vorlak_in(fixed.arena, fixed.state, NROW, NCOL, TABLE, LDTABL, EXPLIM, PCTLIM, MINLIM, PRT,
            PRE);
}

}  // namespace exact
