// Cross-check of VORLAK against a plain enumeration of every table with the observed margins.
//
// The oracle is written from the definition of the exact p-value alone and shares no code with
// the package: its log factorials come from std::lgamma, its tables from a direct recursion over
// the cells, and its sum is taken table by table. It is slow on purpose, so the random tables
// keep their totals small enough for it to finish in well under a second. Every table is also
// computed on four threads, which must give VORLAK's bits.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/errors.hpp"
#include "exact/vorlak.hpp"
#include "tests/support/criteria.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/seeded_random.hpp"
#include "tests/support/tables.hpp"

namespace {

using support::describe;
using support::kPastTol;
using support::relative_error;
using support::RowTable;

// Relative agreement of PRE and PRT with the oracle. The package sums in another order and merges
// equal past values, so the last bits differ; any lost or doubled table moves far more than this.
constexpr double kRelTol = 1e-9;

#if defined(__SANITIZE_ADDRESS__)
#define TESSARO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARO_TEST_SANITIZED 1
#endif
#endif

#if defined(TESSARO_TEST_SANITIZED)
constexpr int kRandomTables = 1500;
#else
constexpr int kRandomTables = 3000;
#endif

// A cell of a table of counts, as the oracle takes it.
int count(const RowTable& t, int i, int j) { return static_cast<int>(t.at(i, j)); }

double log_factorial(int k) { return std::lgamma(static_cast<double>(k) + 1.0); }

struct Enumeration {
  double observed = 0.0;  // probability of the observed table
  double pvalue = 0.0;    // summed probability of the tables at most as probable
  double total = 0.0;     // summed probability of every table (1 if none is missed)
  std::int64_t tables = 0;
};

// Visits every non-negative integer table with the given margins: the cells of each column but
// the last, top to bottom, each within what its row and column still need and leaving enough
// for the rows below; the last row of a column and the whole last column are then forced.
class MarginEnumerator {
 public:
  MarginEnumerator(std::vector<int> row_totals, std::vector<int> col_totals, double log_observed)
      : row_left_(std::move(row_totals)),
        col_totals_(std::move(col_totals)),
        log_observed_(log_observed) {
    int n = 0;
    for (const int r : row_left_) {
      log_margins_ += log_factorial(r);
      n += r;
    }
    for (const int c : col_totals_) log_margins_ += log_factorial(c);
    log_margins_ -= log_factorial(n);
  }

  Enumeration run() {
    result_ = {};
    result_.observed = std::exp(log_observed_);
    fill(0, 0, col_totals_.empty() ? 0 : col_totals_[0], 0.0);
    return result_;
  }

 private:
  int rows() const { return static_cast<int>(row_left_.size()); }
  int cols() const { return static_cast<int>(col_totals_.size()); }
  int& row_left(int i) { return row_left_[static_cast<std::size_t>(i)]; }

  // Cell (i, j) next; col_left is what column j still needs, cell_logs the sum of ln(x!) so far.
  void fill(int i, int j, int col_left, double cell_logs) {
    if (j == cols() - 1) return finish(cell_logs);
    if (i == rows() - 1) {
      row_left(i) -= col_left;
      fill(0, j + 1, col_totals_[static_cast<std::size_t>(j + 1)],
           cell_logs + log_factorial(col_left));
      row_left(i) += col_left;
      return;
    }
    int below = 0;
    for (int k = i + 1; k < rows(); ++k) below += row_left(k);
    const int lo = std::max(0, col_left - below);
    const int hi = std::min(row_left(i), col_left);
    for (int x = lo; x <= hi; ++x) {
      row_left(i) -= x;
      fill(i + 1, j, col_left - x, cell_logs + log_factorial(x));
      row_left(i) += x;
    }
  }

  void finish(double cell_logs) {
    for (int i = 0; i < rows(); ++i) cell_logs += log_factorial(row_left(i));
    const double log_p = log_margins_ - cell_logs;
    const double p = std::exp(log_p);
    ++result_.tables;
    result_.total += p;
    if (log_p <= log_observed_ + kPastTol) result_.pvalue += p;
  }

  std::vector<int> row_left_;
  std::vector<int> col_totals_;
  double log_observed_;
  double log_margins_ = 0.0;
  Enumeration result_;
};

struct Margins {
  std::vector<int> rows;
  std::vector<int> cols;
};

Margins margins_of(const RowTable& t) {
  Margins m{std::vector<int>(static_cast<std::size_t>(t.nrow)),
            std::vector<int>(static_cast<std::size_t>(t.ncol))};
  for (int i = 0; i < t.nrow; ++i)
    for (int j = 0; j < t.ncol; ++j) {
      m.rows[static_cast<std::size_t>(i)] += count(t, i, j);
      m.cols[static_cast<std::size_t>(j)] += count(t, i, j);
    }
  return m;
}

double log_probability(const RowTable& t, const Margins& m) {
  double cell_logs = 0.0;
  int n = 0;
  for (int i = 0; i < t.nrow; ++i)
    for (int j = 0; j < t.ncol; ++j) {
      cell_logs += log_factorial(count(t, i, j));
      n += count(t, i, j);
    }
  double margins = -log_factorial(n);
  for (const int x : m.rows) margins += log_factorial(x);
  for (const int x : m.cols) margins += log_factorial(x);
  return margins - cell_logs;
}

Enumeration enumerate(const RowTable& t) {
  const Margins m = margins_of(t);
  return MarginEnumerator(m.rows, m.cols, log_probability(t, m)).run();
}

struct Result {
  double prt = 0.0;
  double pre = 0.0;
};

// With the hybrid off, so that PRE is the exact p-value. The leading dimension is rows + padding;
// the padding rows hold a negative count, so a read outside the table's rows ends in code 2
// instead of passing unnoticed.
// The same call on four threads must give VORLAK's bits, or throw its report.
Result threaded_vorlak(const RowTable& t, int padding) {
  static std::vector<std::int32_t> arena(exact::WKSIZE);
  static exact::State state(exact::WKSIZE, 4);
  const support::Criteria& k = support::kExactCriteria;
  Result r;
  exact::vorlak_in(arena, state, t.nrow, t.ncol, t.columns(t.nrow + padding), t.nrow + padding,
                   k.EXPLIM, k.PCTLIM, k.MINLIM, r.prt, r.pre);
  return r;
}

Result exact_vorlak(const RowTable& t, int padding) {
  const support::Criteria& k = support::kExactCriteria;
  Result r;
  try {
    exact::VORLAK(t.nrow, t.ncol, t.columns(t.nrow + padding), t.nrow + padding, k.EXPLIM, k.PCTLIM,
                  k.MINLIM, r.prt, r.pre);
  } catch (const exact::VorlakError& e) {
    EXPECT_THROW(
        {
          try {
            threaded_vorlak(t, padding);
          } catch (const exact::VorlakError& threaded) {
            EXPECT_EQ(threaded.code(), e.code()) << describe(t);
            throw;
          }
        },
        exact::VorlakError)
        << describe(t);
    throw;
  }
  const Result threaded = threaded_vorlak(t, padding);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(threaded.pre), std::bit_cast<std::uint64_t>(r.pre))
      << describe(t);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(threaded.prt), std::bit_cast<std::uint64_t>(r.prt))
      << describe(t);
  return r;
}

// ---------------------------------------------------------------------------------------------
// The oracle itself, against counts and exact fractions that do not depend on it.

struct MarginCount {
  std::vector<int> row_totals;
  std::vector<int> col_totals;
  std::int64_t tables;
  const char* source;
};

TEST(MarginEnumerator, VisitsEveryTableOnce) {
  const std::vector<MarginCount> cases = {
      {{3, 7}, {4, 6}, 4, "2x2: the corner runs over 0..3"},
      {{1, 1, 1}, {1, 1, 1}, 6, "3x3 permutation matrices, 3!"},
      {{2, 2, 2}, {2, 2, 2}, 21, "3x3 semi-magic squares of line sum 2"},
      {{3, 3, 3}, {3, 3, 3}, 55, "3x3 semi-magic squares of line sum 3"},
      {{2, 2, 2, 2}, {2, 2, 2, 2}, 282, "4x4 semi-magic squares of line sum 2"},
      {{0, 5}, {2, 0, 3}, 1, "a zero row and a zero column leave one table"},
      {{2, 2}, {1, 1, 1, 1}, 6, "2x4 0/1 tables with two ones per row: C(4,2)"},
  };
  for (const MarginCount& c : cases) {
    SCOPED_TRACE(c.source);
    const Enumeration e = MarginEnumerator(c.row_totals, c.col_totals, 0.0).run();
    EXPECT_EQ(e.tables, c.tables);
    EXPECT_NEAR(e.total, 1.0, 1e-12);
  }
}

TEST(MarginEnumerator, MatchesExactFractions) {
  struct Case {
    const char* source;
    support::KnownTable known;
  };
  const Case cases[] = {
      {"no table is more probable than the observed", support::kTwoByTwo},
      {"2x3 with a zero cell in each row", support::kTwoByThree},
      {"3x3", support::kThreeByThree},
      {"2x3 with total 65", support::kTotal65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Enumeration e = enumerate(c.known.table);
    EXPECT_LE(relative_error(e.observed, c.known.observed), 1e-13);
    EXPECT_LE(relative_error(e.pvalue, c.known.pvalue), 1e-13);
  }
}

// ---------------------------------------------------------------------------------------------
// Random tables, from the shared seeded generator: the same tables with every standard library.

using support::Lcg;

// Largest total per shape: the number of tables with given margins grows quickly with the cells,
// and the oracle visits every one.
int largest_total(int rows, int cols) {
  switch (rows * cols) {
    case 4:
      return 40;
    case 6:
      return 40;
    case 8:
      return 40;
    case 9:
      return 36;
    case 10:
      return 32;
    case 12:
      return 28;
    case 15:
      return 24;
    case 16:
      return 22;
    case 20:
      return 20;
    default:
      return 18;
  }
}

// Counts thrown into cells of uneven weights, so that some tables are strongly associated and
// some nearly independent; about one table in six loses a whole row or column.
RowTable random_table(Lcg& rng) {
  RowTable t;
  t.nrow = 2 + rng.below(4);
  t.ncol = 2 + rng.below(4);
  t.rows.assign(static_cast<std::size_t>(t.nrow * t.ncol), 0.0);
  std::vector<int> weight(t.rows.size());
  for (int& w : weight) w = rng.below(5) * rng.below(5);
  if (rng.below(6) == 0) {
    const int i = rng.below(t.nrow);
    for (int j = 0; j < t.ncol; ++j) weight[static_cast<std::size_t>(i * t.ncol + j)] = 0;
  }
  if (rng.below(6) == 0) {
    const int j = rng.below(t.ncol);
    for (int i = 0; i < t.nrow; ++i) weight[static_cast<std::size_t>(i * t.ncol + j)] = 0;
  }
  int sum = 0;
  for (const int w : weight) sum += w;
  if (sum == 0) {
    weight[0] = 1;
    sum = 1;
  }
  const int n = 1 + rng.below(largest_total(t.nrow, t.ncol));
  for (int k = 0; k < n; ++k) t.rows[rng.pick(weight, sum)] += 1.0;
  return t;
}

struct Tally {
  int compared = 0;
  int skipped = 0;
  int mismatches = 0;
  double worst_pre = 0.0;
  std::string worst_table;
};

// Runs one orientation; false when the arena's limits refused it (codes 6 and 7).
bool run_limited(const RowTable& t, int padding, Result& out) {
  try {
    out = exact_vorlak(t, padding);
    return true;
  } catch (const exact::VorlakError& e) {
    if (e.code() == number(exact::Code::kLdkeyTooSmall) ||
        e.code() == number(exact::Code::kLdstpTooSmall)) {
      return false;
    }
    ADD_FAILURE() << describe(t) << ": code " << e.code() << " " << e.message();
    return false;
  }
}

void compare(const RowTable& t, const Enumeration& want, const Result& got, Tally& tally) {
  const double prt_want = want.observed * std::exp(kPastTol);
  const double pre_error = relative_error(got.pre, want.pvalue);
  if (pre_error > tally.worst_pre) {
    tally.worst_pre = pre_error;
    tally.worst_table = describe(t);
  }
  if (pre_error <= kRelTol && relative_error(got.prt, prt_want) <= kRelTol) return;
  if (++tally.mismatches <= 10)
    ADD_FAILURE() << describe(t) << ": PRE " << got.pre << " want " << want.pvalue << ", PRT "
                  << got.prt << " want " << prt_want;
}

TEST(VorlakCrossCheck, ExactPvalueMatchesEnumeration) {
  Lcg rng(0x7e55a40ULL);
  Tally tally;
  for (int k = 0; k < kRandomTables; ++k) {
    const RowTable t = random_table(rng);
    const int padding = rng.below(3) == 0 ? 1 : 0;
    Result got;
    Result got_t;
    if (!run_limited(t, padding, got) || !run_limited(t.transposed(), padding, got_t)) {
      ++tally.skipped;
      continue;
    }
    ++tally.compared;
    const Enumeration want = enumerate(t);
    ASSERT_NEAR(want.total, 1.0, 1e-9) << describe(t);
    compare(t, want, got, tally);
    if (t.nrow != t.ncol) {
      // Both orientations build the same network, so the results must agree to the bit.
      EXPECT_EQ(got.prt, got_t.prt) << describe(t);
      EXPECT_EQ(got.pre, got_t.pre) << describe(t);
    } else {
      // A square table keeps its rows as the node dimension, so its transpose walks another
      // network; it must still give the exact value.
      compare(t.transposed(), want, got_t, tally);
    }
  }
  std::printf(
      "[ cross-check ] %d tables compared, %d skipped (codes 6/7); worst PRE error %.2e "
      "relative, at %s\n",
      tally.compared, tally.skipped, tally.worst_pre, tally.worst_table.c_str());
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_LE(tally.skipped, kRandomTables / 50) << "the totals no longer suit the fixed arena";
}

}  // namespace
