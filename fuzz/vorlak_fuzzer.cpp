// libFuzzer target for the package entry. The bytes choose small dimensions (sometimes zero or
// negative), LDTABL (sometimes below NROW), the three hybrid criteria (including 0, negative,
// infinite and not-a-number values) and the cells (small counts mostly, and fractions, -0.0,
// negatives, huge, infinite and not-a-number entries). Every call must end in one of two ways:
//   - a report whose code is in the package's table and, for the checks that run before the
//     traversal (codes 1, 2, 3, 40, 4 and 5), is the code that those checks give for this input;
//   - a result, when no early check applies: PRE a probability (rounding allowed above 1), PRT
//     a probability times exp(PASTTOL) at most, and with the hybrid off (EXPLIM <= 0) PRE no
//     smaller than the observed table's own probability, PRT * exp(-PASTTOL).
// The same call is then made a second time and must end the same way to the last bit: the arena
// is never cleared, so a result that depended on what an earlier call left behind shows here.
// And on one thread and on three under a work bound, in chunks so small that a stage runs in
// several rounds and large nodes in pieces, with every stage on the threads and with the small
// ones on the calling thread: the same outcome to the last bit, stop and work.
// With VORLAK_FUZZ_SHOW set in the environment every call is printed (replay a finding with it).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ground/errors.hpp"
#include "ground/table_rules.hpp"
#include "exact/parallel.hpp"
#include "exact/vorlak.hpp"

namespace {

// Largest dimension of a fuzzed table: keeps each call well under a millisecond or so.
constexpr std::int32_t kMaxDimension = 8;
// Largest small count in a cell, and the most that the small counts of one table add up to: the
// slowest tables of this size (many past values per node, hybrid off) then take a few seconds
// under the sanitizers.
constexpr int kMaxSmallCount = 24;
constexpr double kMaxSmallTotal = 100.0;
// The match tolerance of past values, which PRT carries as a factor exp(PASTTOL).
using ground::kPastTol;
// Words of the fixed arena, and the words one LDKEY of the node store and bound cache takes.
constexpr std::int64_t kArenaWords = exact::WKSIZE;
// (the node store's 10 words per entry times 120 entries per slot, and 18 words per slot).
constexpr std::int64_t kWordsPerKey = 10 * 120 + 18;
// Largest node key the set-up accepts.
constexpr std::int64_t kMaxInt = 2147483647;
// Rounding allowed on a probability, relative. Probabilities are exp of differences of sums of
// log factorials, which reach ln(N!) ~ 1e6 for the largest totals here, so the exponent carries
// an absolute error of some 1e6 * epsilon ~ 2e-10; the slack stays far below PASTTOL, the
// smallest effect that the checks must see.
constexpr double kRoundingSlack = 1e-9;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dimensions that no table has, chosen by one byte in sixteen.
constexpr std::array<std::int32_t, 4> kOddDimensions = {0, -1, -7,
                                                        std::numeric_limits<std::int32_t>::min()};

// Criteria values from the edges: the console's, zero, signs, infinities, NaN, tiny and huge.
constexpr std::array<double, 12> kEdgeCriteria = {5.0,   80.0, 1.0,  0.0,    -0.0,  -1.0,
                                                  -kInf, kInf, kNaN, 1e-300, 1e300, 100.0};

// Cells that are not plain counts.
const std::array<double, 20> kOddCells = {
    -0.0,         0.5,     2.5,     0.49999999999999994,
    1.4999999,    3.25,    -1.0,    -0.3,
    -1e-300,      -0.0001, 99999.5, 1e5,
    2147483648.0, 1e9,     1e300,   std::numeric_limits<double>::max(),
    kInf,         -kInf,   kNaN,    -kNaN};

struct Call {
  std::int32_t NROW = 0;
  std::int32_t NCOL = 0;
  std::int32_t LDTABL = 0;
  double EXPLIM = 0.0;
  double PCTLIM = 0.0;
  double MINLIM = 0.0;
  std::vector<double> TABLE;  // exactly the elements a call may read, so any overrun shows
};

struct Outcome {
  std::int32_t code = 0;  // 0 for a result
  double PRT = 0.0;
  double PRE = 0.0;
};

// The call in full: decimal for reading, hexadecimal for an exact reproduction.
void describe(const Call& call) {
  std::fprintf(stderr, "  NROW %d NCOL %d LDTABL %d EXPLIM %.17g PCTLIM %.17g MINLIM %.17g\n",
               int{call.NROW}, int{call.NCOL}, int{call.LDTABL}, call.EXPLIM, call.PCTLIM,
               call.MINLIM);
  std::fprintf(stderr, "  TABLE (column by column):");
  for (double cell : call.TABLE) std::fprintf(stderr, " %.17g", cell);
  std::fprintf(stderr, "\n  TABLE exactly:");
  for (double cell : call.TABLE) std::fprintf(stderr, " %a", cell);
  std::fprintf(stderr, "\n");
}

void describe(const Outcome& out) {
  std::fprintf(stderr, "  code %d PRT %.17g PRE %.17g\n", int{out.code}, out.PRT, out.PRE);
}

[[noreturn]] void fail(const Call& call, const Outcome& out, const char* what) {
  std::fprintf(stderr, "vorlak_fuzzer: %s\n", what);
  describe(call);
  describe(out);
  std::abort();
}

std::int32_t dimension(FuzzedDataProvider& bytes) {
  const auto pick = bytes.ConsumeIntegral<std::uint8_t>();
  if (pick < 16) return kOddDimensions[pick % kOddDimensions.size()];
  return 1 + pick % kMaxDimension;
}

// Mostly NROW; one in eight NROW - 1 (code 1), one in eight a little more than NROW.
std::int32_t leading_dimension(FuzzedDataProvider& bytes, std::int32_t NROW) {
  const auto pick = bytes.ConsumeIntegral<std::uint8_t>();
  std::int64_t ld = NROW;
  if (pick < 32) ld = std::int64_t{NROW} - 1;
  else if (pick < 64) ld = std::int64_t{NROW} + 1 + pick % 3;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(ld, std::numeric_limits<std::int32_t>::min(), kMaxInt));
}

double criterion(FuzzedDataProvider& bytes, double console_value) {
  const auto pick = bytes.ConsumeIntegral<std::uint8_t>();
  if (pick < 96) return console_value;
  if (pick < 192) return kEdgeCriteria[pick % kEdgeCriteria.size()];
  return bytes.ConsumeFloatingPointInRange(-10.0, 120.0);
}

// The small counts of one table share a budget of kMaxSmallTotal. Each is at most about twice
// the table's fair share of it, so that a table of many cells gets small counts everywhere rather
// than a few large ones followed by empty rows and columns.
class SmallCounts {
 public:
  explicit SmallCounts(std::size_t cells)
      : largest_(std::clamp(static_cast<int>(2 * kMaxSmallTotal) / static_cast<int>(cells), 1,
                            kMaxSmallCount)) {}
  int largest() const { return largest_; }
  double take(double count) {
    if (total_ + count > kMaxSmallTotal) return 0.0;
    total_ += count;
    return count;
  }

 private:
  int largest_;         // largest count of one cell
  double total_ = 0.0;  // counts handed out so far
};

// One cell: a small count, a count near a rounding edge, a large count, or one of the odd cells.
double cell(FuzzedDataProvider& bytes, SmallCounts& small) {
  const auto pick = bytes.ConsumeIntegral<std::uint8_t>();
  if (pick < 200) return small.take(pick % (small.largest() + 1));
  if (pick < 216) {
    const int whole = bytes.ConsumeIntegralInRange<int>(0, std::min(8, small.largest()));
    return small.take(whole + 0.25 * (1 + pick % 3));
  }
  if (pick < 232) return bytes.ConsumeIntegralInRange<int>(0, 60000);
  return kOddCells[pick % kOddCells.size()];
}

Call decode(FuzzedDataProvider& bytes) {
  Call call;
  call.NROW = dimension(bytes);
  call.NCOL = dimension(bytes);
  call.LDTABL = leading_dimension(bytes, call.NROW);
  call.EXPLIM = criterion(bytes, 5.0);
  call.PCTLIM = criterion(bytes, 80.0);
  call.MINLIM = criterion(bytes, 1.0);
  if (call.NROW > 0 && call.NCOL > 0 && call.LDTABL > 0) {
    call.TABLE.resize(static_cast<std::size_t>(call.LDTABL) * static_cast<std::size_t>(call.NCOL));
    SmallCounts small(call.TABLE.size());
    for (double& entry : call.TABLE) entry = cell(bytes, small);
  }
  return call;
}

Outcome run(const Call& call) {
  Outcome out;
  try {
    exact::VORLAK(call.NROW, call.NCOL, call.TABLE, call.LDTABL, call.EXPLIM, call.PCTLIM,
                  call.MINLIM, out.PRT, out.PRE);
  } catch (const exact::VorlakError& error) {
    out = {error.code(), 0.0, 0.0};
  }
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.code == b.code &&
         std::bit_cast<std::uint64_t>(a.PRT) == std::bit_cast<std::uint64_t>(b.PRT) &&
         std::bit_cast<std::uint64_t>(a.PRE) == std::bit_cast<std::uint64_t>(b.PRE);
}

// Work of the calls compared on one thread and on three: a bound keeps each to milliseconds under
// the sanitizers, and the calls it stops compare their stops too.
constexpr std::int64_t kComparedWork = std::int64_t{1} << 15;

// A call through vorlak_in under the work bound: its outcome, whether the bound stopped it, and
// the work it counted.
struct Bounded {
  Outcome out;
  bool stopped = false;
  exact::WorkCounters work;
};

Bounded run_bounded(const Call& call, exact::State& state) {
  static std::vector<std::int32_t> arena(static_cast<std::size_t>(kArenaWords));
  exact::StopCondition stop;
  stop.max_work = kComparedWork;
  Bounded b;
  try {
    exact::vorlak_in(arena, state, call.NROW, call.NCOL, call.TABLE, call.LDTABL, call.EXPLIM,
                     call.PCTLIM, call.MINLIM, b.out.PRT, b.out.PRE, &stop);
  } catch (const exact::VorlakError& error) {
    b.out = {error.code(), 0.0, 0.0};
  } catch (const exact::Stopped&) {
    b.stopped = true;
  }
  b.work = exact::last_work(state);
  return b;
}

// A State of three threads whose stages run in chunks of some dozens of nodes, a thousand
// children and a few thousand past values (a node with more runs in pieces); the stages of fewer
// past values than stage_values on the calling thread.
exact::State three_threads(std::int32_t stage_values) {
  return exact::state_with_chunk_limits(kArenaWords, 3,
                                        {.nodes = 64,
                                         .children = 1024,
                                         .vector_words = 1 << 15,
                                         .events = 4096,
                                         .serial_values = 0,
                                         .serial_children = 0,
                                         .serial_stage_values = stage_values});
}

// The call on one thread and on two States of three threads: every stage on the threads, and
// the small stages (of the fuzzer's tables) on the calling thread between the others; all made
// once.
void compare_threads(const Call& call) {
  static exact::State one(kArenaWords);
  static exact::State every_stage = three_threads(0);
  static exact::State mixed_stages = three_threads(40);
  const Bounded a = run_bounded(call, one);
  for (exact::State* state : {&every_stage, &mixed_stages}) {
    const Bounded b = run_bounded(call, *state);
    const bool alike = same(a.out, b.out) && a.stopped == b.stopped && a.work.work == b.work.work &&
                       a.work.nodes_expanded == b.work.nodes_expanded &&
                       a.work.values_stored == b.work.values_stored &&
                       a.work.bounds_computed == b.work.bounds_computed;
    if (!alike) fail(call, b.out, "the call on three threads ended otherwise than on one");
  }
}

bool listed_code(std::int32_t code) {
  using exact::Code;
  constexpr std::array<Code, 10> kCodes = {
      Code::kLdtablTooSmall,  Code::kNegativeCell,  Code::kAllZero,       Code::kTooFewColumns,
      Code::kKeyOverflow,     Code::kLdkeyTooSmall, Code::kLdstpTooSmall, Code::kSortStackFull,
      Code::kLongestPathFull, Code::kOutOfWorkspace};
  return std::ranges::find(kCodes, static_cast<Code>(code)) != kCodes.end();
}

// The nearest integer, halves away from zero, as the package rounds an entry (kept in double:
// only comparisons with small bounds are made of it).
double rounded(double x) { return ground::nearest_count(x); }

double at(const Call& call, std::int32_t i, std::int32_t j) {
  return call.TABLE[static_cast<std::size_t>((j - 1) * call.LDTABL + i - 1)];
}

// The node totals, ascending: the row totals when NROW <= NCOL, else the column totals.
std::vector<double> node_totals(const Call& call) {
  const bool rows_are_nodes = call.NROW <= call.NCOL;
  const std::int32_t lines = rows_are_nodes ? call.NROW : call.NCOL;
  const std::int32_t across = rows_are_nodes ? call.NCOL : call.NROW;
  std::vector<double> totals(static_cast<std::size_t>(lines), 0.0);
  for (std::int32_t a = 1; a <= lines; ++a) {
    for (std::int32_t b = 1; b <= across; ++b) {
      totals[static_cast<std::size_t>(a - 1)] +=
          rounded(rows_are_nodes ? at(call, a, b) : at(call, b, a));
    }
  }
  std::ranges::sort(totals);
  return totals;
}

// The set-up's key-multiplier test: code 5 when the root's key would not fit in 32 bits.
bool key_overflows(const Call& call) {
  const std::vector<double> totals = node_totals(call);
  std::int64_t keymult = 1;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const auto radix = static_cast<std::int64_t>(totals[i]) + 1;
    if (radix > kMaxInt / keymult) return true;
    keymult *= radix;
  }
  return false;
}

// Words that arrays 1 to 8 of the layout leave for the node store and the bound cache (negative
// when they do not fit): the log factorials, five margin and split vectors, and the two scratch
// arrays, each double array starting at an odd word.
std::int64_t words_left(const Call& call, double total) {
  if (total >= static_cast<double>(kArenaWords)) return -1;
  const std::int64_t m = std::max(call.NROW, call.NCOL);
  const std::int64_t n = std::min(call.NROW, call.NCOL);
  const std::int64_t k = std::int64_t{call.NROW} + call.NCOL + 1;
  std::int64_t nextfree = 1 + 2 * (static_cast<std::int64_t>(total) + 1);
  nextfree += 3 * m + 2 * n;
  nextfree += std::max(5 * k + 2 * k * m, 7 * m + 800);
  if (nextfree % 2 == 0) ++nextfree;
  nextfree += 2 * std::max(m + 401, k);
  return kArenaWords - nextfree + 1;
}

// The code that the checks before the traversal give, or 0 when they all pass (the call then
// ends in a result or in one of the traversal's codes 6, 7, 20 and 30). -1: not predicted (an
// infinite cell, whose share of the total no rule fixes).
std::int32_t early_code(const Call& call) {
  if (call.LDTABL < call.NROW) return 1;
  const bool has_cells = call.NROW > 0 && call.NCOL > 0;
  double total = 0.0;
  bool infinite = false;
  for (std::int32_t i = 1; has_cells && i <= call.NROW; ++i) {
    for (std::int32_t j = 1; j <= call.NCOL; ++j) {
      const double x = at(call, i, j);
      if (!(x >= 0.0)) return 2;
      infinite = infinite || std::isinf(x);
      total += rounded(x);
    }
  }
  if (infinite) return -1;
  if (total == 0.0) return 3;
  // No room for the arrays, or for a single LDKEY after them.
  if (words_left(call, total) < kWordsPerKey) return 40;
  if (call.NCOL < 2) return 4;
  if (key_overflows(call)) return 5;
  return 0;
}

void check_early_code(const Call& call, const Outcome& out) {
  const std::int32_t expected = early_code(call);
  if (expected < 0) return;
  const bool late_code = out.code == 6 || out.code == 7 || out.code == 20 || out.code == 30;
  if (expected == 0 ? !(out.code == 0 || late_code) : out.code != expected) {
    fail(call, out,
         expected == 0 ? "an early check failed although none applies"
                       : "not the code of the first early check that applies");
  }
}

void check_result(const Call& call, const Outcome& out) {
  if (!(out.PRE >= 0.0 && out.PRE <= 1.0 + kRoundingSlack)) fail(call, out, "PRE outside [0, 1]");
  const double excess = std::exp(kPastTol);
  if (!(out.PRT >= 0.0 && out.PRT <= excess * (1.0 + kRoundingSlack))) {
    fail(call, out, "PRT outside [0, exp(PASTTOL)]");
  }
  const double observed = out.PRT / excess;
  if (call.EXPLIM <= 0.0 && out.PRE < observed * (1.0 - kRoundingSlack)) {
    fail(call, out, "PRE below the observed table's own probability with the hybrid off");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  const Call call = decode(bytes);
  // Replaying a crash, timeout or slow-unit file with VORLAK_FUZZ_SHOW set prints the call
  // before it runs and the outcome after.
  const bool show = std::getenv("VORLAK_FUZZ_SHOW") != nullptr;
  if (show) describe(call);
  const Outcome out = run(call);
  if (show) describe(out);
  if (!listed_code(out.code) && out.code != 0) fail(call, out, "a code outside the table");
  check_early_code(call, out);
  if (out.code == 0) check_result(call, out);
  if (!same(out, run(call))) fail(call, out, "a second identical call ended differently");
  compare_threads(call);
  return 0;
}
