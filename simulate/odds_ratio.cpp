// The odds ratio of a 2 x 2 table: the sample ratio, and the conditional maximum-likelihood
// estimate with its exact interval from Fisher's noncentral hypergeometric distribution of the
// first cell, whose weights are w(x) = C(white, x) C(black, drawn - x) psi^x for lo <= x <= hi.
//
// Every quantity is a root in t = ln psi of a function that one pass over the distribution gives:
// the mean minus a (the estimate), or the log of a tail minus the log of its target (a bound).
// The pass starts at the mode with weight 1 and multiplies the ratios w(x + 1) / w(x), a rational
// function of x, outward on both sides; the distribution is log-concave, so the ratios fall away
// from the mode and the rest of a side is bounded by a geometric series, cut where it cannot reach
// the last bit. The pass costs about twenty standard deviations of steps whatever the total, and
// its weights have the relative error of a few roundings per step (never a difference of large
// logarithms), so a tail keeps about 1e-12 of relative accuracy; the tails that the pass does not
// reach (below 2^-900 of the mode's weight) start from the mode's weight in deviance form.
// Roots: the bracket is widened from a first guess by doubling steps in t, then narrowed by
// Alefeld, Potra and Shi's algorithm 748 (Boost.Math's toms748_solve).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <boost/math/tools/toms748_solve.hpp>

#include "simulate/hypergeometric.hpp"
#include "simulate/simulate.hpp"

namespace simulate {
namespace {

using detail::CompensatedSum;
using detail::FirstCell;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The roots are searched for |ln psi| up to this: psi times a ratio of cell products (below 2^106)
// stays finite, and no estimate of a table with a total up to 2^53 comes near it (those are below
// e^75); only a bound for a confidence within about 1e-200 of 1 can lie beyond.
constexpr double kMaxLogOdds = 600.0;
// The pass follows a side toward the observed cell down to this weight relative to the mode's;
// beyond it a tail is below 1e-270 and only its sign in a root search matters.
constexpr double kFloorWeight = 0x1.0p-900;
// A root in t is taken when its bracket is narrower than this times max(1, |t|): about 1e-13 of
// relative error in psi, below what the function values themselves allow.
constexpr double kRootWidth = 0x1.0p-44;
// Evaluations allowed to algorithm 748: it needs a dozen or two; bisection of a bracket 1200 wide
// down to kRootWidth would need about 55.
constexpr std::uintmax_t kMaxRootSteps = 200;
// Doubling steps allowed to widen the bracket: from a step of at least 2^-30 they pass 2 *
// kMaxLogOdds within about 41.
constexpr int kMaxBracketSteps = 64;

// Fisher's noncentral hypergeometric distribution of the first cell at psi = e^t.
class Noncentral {
 public:
  Noncentral(const FirstCell& cell, double log_odds)
      : cell_(cell),
        log_odds_(log_odds),
        odds_(std::exp(log_odds)),
        lo_(cell.lo()),
        hi_(cell.hi()) {
    // The ratios fall in x, so the mode is the last x whose weight is at least the one before.
    mode_ = detail::last_counting(lo_, hi_, [this](std::int64_t x) { return ratio(x - 1) >= 1.0; });
  }

  std::int64_t lo() const { return lo_; }
  std::int64_t hi() const { return hi_; }
  std::int64_t mode() const { return mode_; }
  // w(x + 1) / w(x) = psi (white - x)(drawn - x) / ((x + 1)(black - drawn + x + 1)), lo <= x < hi.
  double ratio(std::int64_t x) const {
    const double up = static_cast<double>(cell_.white - x) * static_cast<double>(cell_.drawn - x);
    const double down =
        static_cast<double>(x + 1) * static_cast<double>(cell_.black - cell_.drawn + x + 1);
    return odds_ * (up / down);
  }
  // The ratio of the weight at x + step to the one at x.
  double step_ratio(std::int64_t x, int step) const {
    return step > 0 ? ratio(x) : 1.0 / ratio(x - 1);
  }
  std::int64_t end(int step) const { return step > 0 ? hi_ : lo_; }
  // ln(w(x) / w(mode)) in deviance form, for an x beyond the pass: its absolute error is that of
  // the central log-probabilities, a few ulps of their size.
  double log_weight(std::int64_t x) const {
    return cell_.log_p(x) - cell_.log_p(mode_) + static_cast<double>(x - mode_) * log_odds_;
  }

 private:
  FirstCell cell_;
  double log_odds_, odds_;
  std::int64_t lo_, hi_, mode_;
};

// Whether a side whose last weight w came by the ratio r can stop: the rest is below the
// geometric series w (r + r^2 + ...), and that is negligible beside `sum`.
bool rest_negligible(double w, double r, double sum) {
  return w == 0.0 || (r < 1.0 && w * r / (1.0 - r) <= detail::kNegligible * sum);
}

// The sum of w(x) / w(from) from `from` outward (away from the mode) to the end of the range.
double outward_sum(const Noncentral& dist, std::int64_t from, int step) {
  CompensatedSum sum;
  sum.add(1.0);
  double w = 1.0;
  for (std::int64_t x = from; x != dist.end(step); x += step) {
    const double r = dist.step_ratio(x, step);
    w *= r;
    sum.add(w);
    if (rest_negligible(w, r, sum.value())) break;
  }
  return sum.value();
}

// One pass over the distribution at psi, with the observed first cell a: the total weight, the
// first moment about the mode, and the two tails at a (those terms that the pass reached), all
// relative to the mode's weight.
class Pass {
 public:
  Pass(const Noncentral& dist, std::int64_t a) : dist_(dist), a_(a) {
    add(dist.mode(), 1.0);
    walk(1);
    walk(-1);
  }

  // E_psi[X] - a.
  double mean_gap() const {
    return static_cast<double>(dist_.mode() - a_) + moment_.value() / total_.value();
  }
  // ln P_psi(X >= a) and ln P_psi(X <= a).
  double log_at_least() const { return log_tail(at_least_.value(), 1); }
  double log_at_most() const { return log_tail(at_most_.value(), -1); }

 private:
  void add(std::int64_t x, double w) {
    total_.add(w);
    moment_.add(static_cast<double>(x - dist_.mode()) * w);
    if (x >= a_) at_least_.add(w);
    if (x <= a_) at_most_.add(w);
  }

  // Outward from the mode by `step` until the rest of the side is negligible both beside the total
  // and beside the tail at a that this side holds; a side that heads for a does not stop before
  // it unless its weight falls below kFloorWeight.
  void walk(int step) {
    const CompensatedSum& tail = step > 0 ? at_least_ : at_most_;
    double w = 1.0;
    for (std::int64_t x = dist_.mode(); x != dist_.end(step);) {
      const double r = dist_.step_ratio(x, step);
      x += step;
      w *= r;
      add(x, w);
      const bool before_a = step > 0 ? x < a_ : x > a_;
      if (before_a) {
        if (w < kFloorWeight) return;
      } else if (rest_negligible(w, r, std::min(total_.value(), tail.value()))) {
        return;
      }
    }
  }

  // A tail that lies beyond the pass starts at a, with its weight in deviance form.
  double log_tail(double reached, int step) const {
    if (reached > 0.0) return std::log(reached / total_.value());
    return dist_.log_weight(a_) + std::log(outward_sum(dist_, a_, step)) - std::log(total_.value());
  }

  const Noncentral& dist_;
  std::int64_t a_;
  CompensatedSum total_, moment_, at_least_, at_most_;
};

// The t in [-kMaxLogOdds, kMaxLogOdds] where the increasing function f changes sign: a bracket
// widened from t0 by steps of first_step, doubling, then narrowed by algorithm 748.
template <class F>
double increasing_root(F f, double t0, double first_step) {
  double t = t0;
  double ft = f(t);
  if (ft == 0.0) return t;
  const double direction = ft < 0.0 ? 1.0 : -1.0;
  double step = first_step;
  for (int k = 0; k < kMaxBracketSteps; ++k, step *= 2.0) {
    const double next = std::clamp(t + direction * step, -kMaxLogOdds, kMaxLogOdds);
    const double fnext = f(next);
    if (fnext == 0.0) return next;
    if ((fnext < 0.0) != (ft < 0.0)) {
      const bool up = direction > 0.0;
      std::uintmax_t steps = kMaxRootSteps;
      const auto narrow = [](double lo, double hi) {
        return hi - lo <= kRootWidth * std::max(1.0, std::min(std::fabs(lo), std::fabs(hi)));
      };
      const auto root = boost::math::tools::toms748_solve(
          f, up ? t : next, up ? next : t, up ? ft : fnext, up ? fnext : ft, narrow, steps);
      if (steps >= kMaxRootSteps) throw std::runtime_error("odds ratio: root not found");
      return 0.5 * (root.first + root.second);
    }
    if (next == t) break;  // at the end of the range
    t = next;
    ft = fnext;
  }
  throw std::runtime_error("odds ratio: the root lies beyond e^600 or below e^-600");
}

// The table's cells with the first guesses of the searches: ln of the sample odds ratio with a
// half added to each cell, and the large-sample standard error of that, sqrt(sum 1 / cell).
struct Search {
  FirstCell cell;
  std::int64_t a;
  double guess;
  double spread;
};

Search search_of(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  detail::check_2x2(a, b, c, d);
  const auto half = [](std::int64_t n) { return static_cast<double>(n) + 0.5; };
  const double guess =
      std::log(half(a)) + std::log(half(d)) - std::log(half(b)) - std::log(half(c));
  const double spread = std::sqrt(1.0 / half(a) + 1.0 / half(b) + 1.0 / half(c) + 1.0 / half(d));
  return {detail::first_cell(a, b, c, d), a, std::clamp(guess, -kMaxLogOdds, kMaxLogOdds), spread};
}

// psi_L: P_psi(X >= a) = target, for a above its least value.
double lower_bound(const Search& s, double target) {
  const double log_target = std::log(target);
  const auto f = [&](double t) {
    return Pass(Noncentral(s.cell, t), s.a).log_at_least() - log_target;
  };
  return std::exp(increasing_root(f, s.guess - s.spread, s.spread));
}

// psi_U: P_psi(X <= a) = target, for a below its largest value; the tail falls in psi.
double upper_bound(const Search& s, double target) {
  const double log_target = std::log(target);
  const auto f = [&](double t) {
    return log_target - Pass(Noncentral(s.cell, t), s.a).log_at_most();
  };
  return std::exp(increasing_root(f, s.guess + s.spread, s.spread));
}

}  // namespace

double sample_odds_ratio(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  if (a < 0 || b < 0 || c < 0 || d < 0) throw std::invalid_argument("2 x 2: a cell is negative");
  __extension__ using Wide = unsigned __int128;
  const Wide ad = static_cast<Wide>(a) * static_cast<Wide>(d);
  const Wide bc = static_cast<Wide>(b) * static_cast<Wide>(c);
  if (bc == 0) return ad == 0 ? kNaN : kInfinity;
  return static_cast<double>(ad) / static_cast<double>(bc);
}

double conditional_odds_ratio(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  const Search s = search_of(a, b, c, d);
  const std::int64_t lo = s.cell.lo();
  const std::int64_t hi = s.cell.hi();
  if (lo == hi) return kNaN;
  if (a == lo) return 0.0;
  if (a == hi) return kInfinity;
  const auto f = [&](double t) { return Pass(Noncentral(s.cell, t), a).mean_gap(); };
  return std::exp(increasing_root(f, s.guess, s.spread));
}

OddsRatioInterval conditional_odds_ratio_interval(std::int64_t a, std::int64_t b, std::int64_t c,
                                                  std::int64_t d, double conf_level,
                                                  Alternative alternative) {
  const Search s = search_of(a, b, c, d);
  if (!(conf_level > 0.0 && conf_level < 1.0)) {
    throw std::invalid_argument("odds ratio interval: need 0 < conf_level < 1");
  }
  const double alpha = 1.0 - conf_level;
  const bool two_sided = alternative == Alternative::kTwoSided;
  const double target = two_sided ? 0.5 * alpha : alpha;
  const bool has_low = alternative != Alternative::kLess && a > s.cell.lo();
  const bool has_high = alternative != Alternative::kGreater && a < s.cell.hi();
  return {has_low ? lower_bound(s, target) : 0.0, has_high ? upper_bound(s, target) : kInfinity};
}

}  // namespace simulate
