// Answers for tables that the network algorithm cannot finish. For r x c tables: a Monte Carlo
// p-value from B random tables with the observed row and column totals, drawn from Fisher's
// conditional distribution (every arrangement of the units equally likely, the multiple
// hypergeometric distribution), counting those at most as probable as the observed table within
// the package's tie tolerance; the estimate is (1 + count) / (B + 1) with a 99 % Clopper-Pearson
// interval for count / B. For 2 x 2 tables: the exact two-sided p-value from the hypergeometric
// distribution, for totals far beyond what the node keys can hold. Beside them: the observed
// table's probability computed exactly as the package computes PRT.
//
// Random numbers come from Philox4x64-10 (Salmon et al. 2011, "Parallel random numbers: as easy
// as 1, 2, 3"), keyed by (seed, table number) and counted by (block of draws, position in the
// block), so a result depends only on the margins, the key and B: never on the number of threads
// or on how the blocks are shared among them.
//
// Beside them, the statistics a statistician reads with Fisher's p-value: the one-sided 2 x 2
// tails, the sample and conditional odds ratios with the exact interval, Pearson's X^2 and the
// likelihood-ratio G^2 with their chi-square tails.
//
// Thread safety: every function here may be called from any number of threads at once; a Margins
// may be shared by threads, a Scratch serves one thread at a time, and monte_carlo runs its own
// threads.
//
// Layer: beside network/, under the entry. Uses ground/ (the stop condition) and the standard
// library only. Allocation happens when Margins and Scratch are made and in the few set-up
// helpers that say so; none per draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "ground/stop.hpp"
#include "ground/table_rules.hpp"

namespace simulate {

// Tie tolerance shared with the exact computation: a table counts as at most as probable as the
// observed one when its log-probability is at most the observed one's plus this.
using ground::kPastTol;
// Confidence level of the interval that comes with an estimate.
inline constexpr double kConfidence = 0.99;
// Draws per block: the unit of the stream's counter, of the cut that a work bound makes and of the
// checks of the stop condition. Fixed, since another size changes every result.
inline constexpr std::int64_t kBlock = 1024;

struct Estimate {
  std::int64_t simulations = 0;  // B actually drawn (less than asked when the work bound cut it)
  std::int64_t count = 0;        // draws at most as probable as the observed table
  double p_value = 0.0;          // (1 + count) / (B + 1)
  double ci_low = 0.0,
         ci_high = 0.0;  // 99 % Clopper-Pearson interval of count / B; [0, 1] for B = 0
};

// The random stream of one table.
struct Key {
  std::uint64_t seed = 0;
  std::uint64_t table = 0;
};

enum class Sampler {
  kAuto,         // the cheaper of the two below for the margins (a fixed rule on the margins)
  kPatefield,    // cell by cell from its conditional hypergeometric distribution (AS 159)
  kPermutation,  // the units' column labels shuffled and dealt to the rows
};

// The random numbers of one block of one table: Philox4x64-10 with key (seed, table) and counter
// (block, n, 0, 0) for the n-th call, its four 64-bit words used 32 bits at a time, low half
// first.
class Stream {
 public:
  Stream(Key key, std::uint64_t block);

  std::uint32_t bits32() {
    if (next_ == kHalves) refill();
    const std::uint64_t word = words_[next_ / 2];
    return static_cast<std::uint32_t>((next_++ & 1) != 0 ? word >> 32 : word);
  }
  // The next two 32-bit words, the first as the low half.
  std::uint64_t bits64() {
    if (next_ + 2 > kHalves) refill();
    const std::size_t at = next_ / 2;
    const bool whole = (next_ & 1) == 0;
    next_ += 2;
    return whole ? words_[at] : (words_[at] >> 32) | (words_[at + 1] << 32);
  }
  // Uniform on [0, 1): a multiple of 2^-53 from 53 random bits.
  double uniform() { return static_cast<double>(bits64() >> 11) * 0x1.0p-53; }
  // Uniform on 0..m-1 for 1 <= m <= 2^32 - 1, exactly: the high half of bits32() * m, redrawn
  // when the low half falls in the 2^32 mod m values that would favour some results (Lemire
  // 2019, "Fast random integer generation in an interval").
  std::uint32_t below(std::uint32_t m) {
    std::uint64_t product = std::uint64_t{bits32()} * m;
    if (static_cast<std::uint32_t>(product) < m) {
      const std::uint32_t reject = static_cast<std::uint32_t>(-m) % m;
      while (static_cast<std::uint32_t>(product) < reject) product = std::uint64_t{bits32()} * m;
    }
    return static_cast<std::uint32_t>(product >> 32);
  }

 private:
  // Words made by one refill: four Philox calls of four 64-bit words each, counted in 32-bit
  // halves. A half left over when bits64 needs two is skipped.
  static constexpr std::size_t kCalls = 4;
  static constexpr std::size_t kWords = 4 * kCalls;
  static constexpr std::size_t kHalves = 2 * kWords;
  // Philox4x64-10's rounds.
  static constexpr std::size_t kRounds = 10;
  void refill();

  // The key of every round, and what the first two rounds make of the counter's words that are
  // the same for every call of the block (all but the call number): see refill().
  std::uint64_t round_keys_[kRounds][2] = {};
  std::uint64_t second_round_[3] = {};
  std::uint64_t seed_;
  std::uint64_t calls_ = 0;     // Philox calls made so far in this block
  std::size_t next_ = kHalves;  // the next 32-bit half, low half of words_[0] first
  std::uint64_t words_[kWords] = {};
};

namespace detail {

class ConditionalCell;  // conditional_cell.hpp

enum class CellMethod { kInversion, kRatioOfUniforms };

// The rectangle of the ratio of uniforms: t = centre + width (v - 1/2) / u.
struct Hat {
  double centre;
  double width;
};

// What a cell's draws need of its parameters alone, made before its first draw: the method, and
// for the ratio of uniforms the rectangle and ln of the mode's divisor, for the inversion the
// walk's start and its probability. A cell drawn again and again with the same parameters (a
// table's first cell) makes it once.
struct CellPlan {
  CellMethod method = CellMethod::kInversion;
  Hat hat = {0.0, 0.0};
  double mode_divisor = 0.0;
  std::int32_t start = 0;
  double start_p = 0.0;
};

// The Patefield sampler's cells of the first draw row and the first draw column have all their
// parameters but one fixed by the margins (the row's units left, or the column's): for each such
// position and each value of that parameter within six standard deviations of its mean,
// the cell's distribution as a table for inversion, where the cell would otherwise take the ratio
// of uniforms. One uniform u then gives the count in a look-up and a compare or two: the least k
// with u < cdf[k], searched from the guide's entry for the bucket floor(u G) (the least k with
// cdf[k] > g / G; G a power of two, so u G and g / G are exact). A table holds the counts from
// the mode outward until their probability falls below 2^-64 of the mode's; the counts left
// out have, the hypergeometric being log-concave, a mass below 10^-16, under what a 53-bit
// uniform resolves. Cells of small variance keep their inversion walk (the same draws), and
// values outside the window, positions beyond the count budget or not worth their tables for the
// draws to be made, and all the other cells keep their method: every cell's distribution is exact
// either way, and which way depends only on the margins and B. Built once with the Margins and
// read by every thread.
struct CellTable {
  std::int32_t first = 0;      // the count of cdf[0]
  std::uint32_t cdf_at = 0;    // its cdf in CellTables::cdf_
  std::uint32_t guide_at = 0;  // its guide in CellTables::guide_
  std::uint32_t buckets = 0;   // G; 0: no table, the cell takes its own method
};

// Counts of all the tables of one Margins at most: the positions are taken in order while their
// estimated counts fit. The 4 x 4 of N = 592 takes 14 500 (243 tables); a 3 x 3 of N = 10^5 only
// its first cell's 1 300, as its first row and column would take about a million each.
inline constexpr std::size_t kMaxTabledCounts = std::size_t{1} << 17;

class CellTables {
 public:
  // Positions: 0 .. ncol - 2 the first draw row's cells, then ncol - 1 + (l - 1) for the first
  // draw column's cell of row l >= 1.
  // Only the positions whose tables hold at most 8 counts per one of `draws` (a count costs about
  // what a fifteenth of a draw from it saves).
  void build(std::span<const std::int32_t> draw_rows, std::span<const std::int32_t> draw_cols,
             std::int32_t total, std::int64_t draws);

  // The table of the cell at `position` whose varying parameter is `value`, or null.
  const CellTable* find(std::size_t position, std::int32_t value) const {
    if (position >= windows_.size()) return nullptr;
    const Window& w = windows_[position];
    if (value < w.lo || value > w.hi) return nullptr;
    const CellTable& table = tables_[w.first + static_cast<std::size_t>(value - w.lo)];
    return table.buckets > 0 ? &table : nullptr;
  }

  std::int32_t draw(const CellTable& table, Stream& stream) const {
    const double u = stream.uniform();
    const double* cdf = cdf_.data() + table.cdf_at;
    const double buckets = static_cast<double>(table.buckets);
    std::uint32_t k = guide_[table.guide_at + static_cast<std::uint32_t>(u * buckets)];
    while (cdf[k] <= u) ++k;
    return table.first + static_cast<std::int32_t>(k);
  }

 private:
  // The values of one position's varying parameter that have tables (some of them empty).
  struct Window {
    std::int32_t lo = 0, hi = -1;
    std::size_t first = 0;  // the table of lo in tables_
  };
  struct Position;  // cell_tables.cpp
  static Position position_of(std::int32_t full, const ConditionalCell& earlier,
                              std::int32_t fixed, std::int32_t population, bool value_is_drawn);
  void add_position(const Position& position);
  CellTable add_table(const ConditionalCell& cell);

  std::vector<Window> windows_;
  std::vector<CellTable> tables_;
  std::vector<double> cdf_;
  std::vector<std::uint32_t> guide_;
};

}  // namespace detail

// Bytes of one Margins' Patefield tables at most, beside its ln k!, for a caller's memory budget:
// per count its cdf and up to two guide entries, and at most one table.
inline constexpr std::size_t kMaxCellTablesBytes =
    detail::kMaxTabledCounts *
    (sizeof(double) + 2 * sizeof(std::uint32_t) + sizeof(detail::CellTable));

// The margins of one table made ready for drawing: lines of total 0 set aside, the sampler
// chosen, ln(k!) for k = 0..N (8 (N + 1) bytes), the Patefield sampler's tables (up to 4 MiB).
// Read only once made, so the threads of one simulation share it.
class Margins {
 public:
  // Totals in any order, zeros allowed. Throws std::invalid_argument when a list is empty, a
  // total is negative or the two lists sum to different totals (or above 2^31 - 1). `draws`, the
  // tables to be drawn with these margins (B), decides which of the Patefield sampler's tables
  // are made: those whose making costs less than the draws save (the default: all that fit), so
  // the draws depend on it as they depend on B.
  Margins(std::span<const std::int32_t> rows, std::span<const std::int32_t> cols,
          Sampler sampler = Sampler::kAuto,
          std::int64_t draws = std::numeric_limits<std::int64_t>::max());

  std::int32_t total() const { return total_; }
  std::int64_t cells() const { return static_cast<std::int64_t>(rows_.size() * cols_.size()); }
  std::span<const std::int32_t> rows() const { return rows_; }
  std::span<const std::int32_t> cols() const { return cols_; }
  Sampler sampler() const { return sampler_; }  // never kAuto
  std::span<const double> logfact() const { return logfact_; }

 private:
  friend class Scratch;
  void plan_permutation();

  std::vector<std::int32_t> rows_, cols_;  // as given
  std::int32_t total_ = 0;
  Sampler sampler_ = Sampler::kPatefield;
  std::vector<double> logfact_;
  // The table the sampler fills: the lines of positive total, as draw rows and draw columns, with
  // the position of each among the given lines. The draw rows are the given rows unless
  // `transposed_`. For the permutation sampler the draw rows are dealt the units' labels, and the
  // largest line of the table is the last draw row, which takes what the others leave.
  std::vector<std::int32_t> draw_rows_, draw_cols_;
  std::vector<std::int32_t> row_at_, col_at_;
  bool transposed_ = false;
  // Permutation sampler. Unit k of those dealt swaps in a position uniform on k..N-1, and these
  // picks are drawn in batches that share a 64-bit word: a batch ends before unit `end`, the
  // product of its bounds N - k is `product`, and `reject` = 2^64 mod product.
  struct PickBatch {
    std::uint32_t end;
    std::uint64_t product;
    std::uint64_t reject;
  };
  std::vector<PickBatch> batches_;
  std::vector<std::int32_t> unit_row_;  // per dealt unit: the offset of its row in the table
  detail::CellTables cell_tables_;      // Patefield: the first draw row's and column's tables
};

// One thread's working storage for draws with one Margins (which must outlive it). Made once,
// reused for every draw.
class Scratch {
 public:
  explicit Scratch(const Margins& margins);

  // Draws one table and returns its sum of ln(x_ij!), over the cells in a fixed order.
  double draw_cost(Stream& stream);
  // Draws one table into cells, row by row in the order of the margins as given (rows.size() *
  // cols.size() entries, zero lines included; throws std::invalid_argument for another size).
  void draw(Stream& stream, std::span<std::int32_t> cells);
  // Back to the state of a fresh Scratch: the first draw of every block starts from here.
  void restart();

 private:
  void draw_live(Stream& stream);
  void draw_patefield(Stream& stream);
  void draw_permutation(Stream& stream);
  void draw_picks(Stream& stream);
  detail::ConditionalCell first_cell() const;
  double live_cost() const;

  const Margins* margins_;
  std::int32_t nrow_ = 0, ncol_ = 0;   // live lines, in the sampler's orientation
  std::vector<std::int32_t> table_;    // nrow_ x ncol_, row by row, in that orientation
  std::vector<std::int32_t> remain_;   // Patefield: column totals still to fill
  std::vector<std::uint16_t> labels_;  // permutation: a column label per unit
  std::vector<std::uint32_t> picks_;   // permutation: the shuffle's positions for one draw
  detail::CellPlan first_plan_;        // Patefield: the first cell's, the same in every draw
};

// B actually drawn under a work bound of max_work units (0: none) at `cells` units per draw: all B
// when they fit, else the whole blocks that fit (possibly none).
std::int64_t simulations_within(std::int64_t B, std::int64_t cells, std::int64_t max_work);

// The estimate and interval of `count` draws of B counted.
Estimate estimate_of(std::int64_t count, std::int64_t B);

// Draws B tables with the given row and column totals (any order; zero lines allowed), counting
// those whose sum of ln(x_ij!) is at least observed_cost - kPastTol, i.e. whose probability is at
// most the observed table's within the tie tolerance. observed_cost comes from table_cost with a
// logfact built by build_logfact (as Margins builds its own). Block k of the draws uses
// Stream(key, k); the blocks are shared among `threads` threads (0 or less: one per hardware
// thread) with the same result for every count. stop (optional): its cancel flag and deadline are
// checked at every block and every ~WorkMeter::kCheckInterval units inside one (throwing
// ground::Stopped), and its max_work, when positive, bounds draws x cells and cuts B by
// simulations_within instead of throwing. Throws std::invalid_argument for B < 0 or bad margins.
Estimate monte_carlo(std::span<const std::int32_t> rows, std::span<const std::int32_t> cols,
                     double observed_cost, std::int64_t B, Key key, int threads,
                     const ground::StopCondition* stop = nullptr, Sampler sampler = Sampler::kAuto);
Estimate monte_carlo(const Margins& margins, double observed_cost, std::int64_t B, Key key,
                     int threads, const ground::StopCondition* stop = nullptr);

// logfact[k] = ln(k!) for k = 0..ntot, bit for bit what the package's set-up builds: one
// logarithm per odd index, the even entries from ln(2h) = ln 2 + ln h.
void build_logfact(std::span<double> logfact, std::int32_t ntot);

// Sum of ln(x!) over the cells, in their order.
double table_cost(std::span<const std::int32_t> cells, std::span<const double> logfact);

// The probability of the nrow x ncol table of counts `cells` (row by row) computed as the package
// computes PRT: exp(obsval - logdenom) in the package's orientation and order of terms, so that
// it carries the factor exp(kPastTol) and equals PRT bit for bit where the package solves the
// table. logfact covers 0..N. Allocates the sorted margins.
double table_probability(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells,
                         std::span<const double> logfact);

// What a simulation needs of one observed table, and its probability as above.
struct Observed {
  std::vector<std::int32_t> rows, cols;  // totals, in the table's order
  double cost = 0.0;                     // table_cost
  double p_table = 0.0;                  // table_probability
};
// Allocates the margins and a logfact of N + 1 doubles. Throws std::invalid_argument when
// cells.size() != nrow * ncol, a cell is negative or N exceeds 2^31 - 1.
Observed observe(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells);
// The same with the logfact of these margins (Margins::logfact, built once per table), which
// must cover 0..N; allocates only the margins.
Observed observe(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells,
                 std::span<const double> logfact);
// The row and column totals of the table (row by row), in the table's order; throws as observe.
void margins_of(std::int32_t nrow, std::int32_t ncol, std::span<const std::int32_t> cells,
                std::vector<std::int32_t>& rows, std::vector<std::int32_t>& cols);

// 2 x 2 table (a b / c d): the exact two-sided p-value, the sum of the hypergeometric
// probabilities of every table with these margins whose log-probability is at most the observed
// one's plus kPastTol (the package's tie rule), and p_table, the observed probability times
// exp(kPastTol) as in PRT. Log-probabilities in the saddle-point form of Loader (2000, "Fast and
// accurate computation of binomial probabilities"): relative error below 1e-12 for totals up to
// 2^31 (tested to 1e-9 against references up to 10^6); the work grows as the square root of the
// total. Throws std::invalid_argument for a negative cell or a total of 0 or above 2^53.
struct TwoByTwo {
  double p_value;
  double p_table;
};
TwoByTwo hypergeometric_2x2(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

// The alternative hypothesis of a 2 x 2 test, on the odds ratio psi of the table (a b / c d):
// psi != 1, psi < 1 (the first cell small) or psi > 1 (the first cell large).
enum class Alternative {
  kTwoSided,
  kLess,
  kGreater,
};

// The p-value of the 2 x 2 table (a b / c d) under the alternative: two-sided, exactly
// hypergeometric_2x2(a, b, c, d).p_value; less, P(X <= a); greater, P(X >= a), for X the first
// cell under the hypergeometric distribution of the margins. The tails are summed from the
// observed cell outward in deviance form with compensation, or taken as one minus the other
// tail where they hold the mode: relative error below 1e-12 for totals up to 4e9 (tests:
// mpmath; measured at most 1.1e-13, down to tails of 1e-120). The work grows as the square root
// of the total, as hypergeometric_2x2's. Throws std::invalid_argument as hypergeometric_2x2 does.
double hypergeometric_2x2_p_value(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                                  Alternative alternative);

// The sample odds ratio a d / (b c), both products exact before one division: infinity when
// b c = 0 < a d, NaN when both are 0 (as for every table with an empty line). Throws
// std::invalid_argument for a negative cell.
double sample_odds_ratio(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

// The conditional maximum-likelihood estimate of the odds ratio: the psi at which the mean of
// Fisher's noncentral hypergeometric distribution of the first cell (weights C(a + b, x)
// C(c + d, a + c - x) psi^x) equals a. 0 when a is the least value the margins allow, infinity
// when it is the largest, NaN when the margins allow one value only. Relative error below 1e-12
// (tests: mpmath; measured at most 4e-14, totals up to 4e9). The root takes ten to twenty passes
// over the distribution, each of about twenty standard deviations of the first cell: about 30 ms
// at a balanced total of 4e9, 30 s at 10^15. Throws std::invalid_argument as hypergeometric_2x2
// does.
double conditional_odds_ratio(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

// The exact confidence interval of the odds ratio at conf_level, from the tails of the noncentral
// distribution above. Two-sided: low solves P_psi(X >= a) = (1 - conf_level) / 2 and high solves
// P_psi(X <= a) = (1 - conf_level) / 2. Less: [0, high] with P_psi(X <= a) = 1 - conf_level;
// greater: [low, infinity] with P_psi(X >= a) = 1 - conf_level. A bound is 0 (low) when a is its
// least value and infinity (high) when a is its largest. Accuracy and work as for the
// estimate. Throws std::invalid_argument as hypergeometric_2x2 does and unless
// 0 < conf_level < 1; std::runtime_error if a bound lies beyond e^600 or below e^-600 (only for a
// conf_level so near 1 that 1 - conf_level is below about 1e-200).
struct OddsRatioInterval {
  double low;
  double high;
};
OddsRatioInterval conditional_odds_ratio_interval(std::int64_t a, std::int64_t b, std::int64_t c,
                                                  std::int64_t d, double conf_level = 0.95,
                                                  Alternative alternative = Alternative::kTwoSided);

// Statistics of an nrow x ncol table of counts beside its p-value. `cells` holds the counts row
// by row (cell (i, j) at i * ncol + j); every function throws std::invalid_argument unless
// nrow, ncol >= 1, cells.size() == nrow * ncol, no count is negative and the total is between 1
// and 2^53. A line (row or column) of total 0 carries no information: its expected counts are 0,
// its cells add nothing to the statistics, and it does not count in the degrees of freedom.
//
// Expected counts under independence, E_ij = R_i C_j / N, row by row.
std::vector<double> expected_counts(std::span<const std::int64_t> cells, std::int32_t nrow,
                                    std::int32_t ncol);
// Pearson residuals (O_ij - E_ij) / sqrt(E_ij), row by row; NaN in a line of total 0.
std::vector<double> pearson_residuals(std::span<const std::int64_t> cells, std::int32_t nrow,
                                      std::int32_t ncol);
// (r' - 1)(c' - 1) over the r' rows and c' columns of positive total; 0 when r' or c' is 1. Equal
// to (nrow - 1)(ncol - 1) for every table without an empty line, the only tables on which
// SciPy's chi2_contingency computes a statistic (it refuses an expected count of 0); an empty line
// adds a zero row or column that constrains nothing, so counting it would make the test too
// conservative.
std::int64_t degrees_of_freedom(std::span<const std::int64_t> cells, std::int32_t nrow,
                                std::int32_t ncol);

// A statistic with its asymptotic chi-square p-value.
struct ChiSquare {
  double statistic;
  std::int64_t df;  // degrees_of_freedom
  double p_value;   // chi_square_upper_tail(statistic, df)
};
// Pearson's X^2 = sum (O - E)^2 / E, without continuity correction.
ChiSquare pearson_chi_square(std::span<const std::int64_t> cells, std::int32_t nrow,
                             std::int32_t ncol);
// The likelihood-ratio G^2 = 2 sum O ln(O / E) (0 ln 0 = 0), summed as 2 sum (O ln(O / E) - O + E),
// the same total since sum O = sum E, each term the nonnegative deviance of one cell: no
// cancellation between cells above and below their expected counts.
ChiSquare likelihood_ratio(std::span<const std::int64_t> cells, std::int32_t nrow,
                           std::int32_t ncol);
// P(chi^2_df > x) = Q(df / 2, x / 2), the upper regularized incomplete gamma function computed
// directly (Boost.Math's gamma_q), so that a far tail keeps its relative accuracy; 1 for df = 0.
// Throws std::invalid_argument for df < 0, x < 0 or x NaN.
double chi_square_upper_tail(double x, std::int64_t df);

// Clopper-Pearson bounds for k successes in n trials at the given two-sided confidence: the p
// where P(X >= k) (low) or P(X <= k) (high) equals (1 - confidence) / 2; 0 for k = 0 and 1 for
// k = n, [0, 1] for n = 0. Boost.Math's bounds: within a few units in the last place (tested to
// 1e-10 of the tail up to n = 2^26, the most that Monte Carlo's work bound draws). Throws
// std::invalid_argument unless 0 <= k <= n and 0 < confidence < 1, and std::runtime_error where
// Boost's series do not converge (found only for n beyond 10^11).
double clopper_pearson_low(std::int64_t k, std::int64_t n, double confidence);
double clopper_pearson_high(std::int64_t k, std::int64_t n, double confidence);

}  // namespace simulate
