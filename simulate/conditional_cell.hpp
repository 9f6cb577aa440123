// One cell of the Patefield sampler: the hypergeometric count of marked units among `drawn` taken
// without replacement from `population`, of which `marked` are marked. Probabilities come from
// the table's ln(k!) values, so both methods below cost table look-ups, not log-gamma calls.
//
// Inversion: one uniform, and the probabilities summed outward from the rounded mean, alternately
// up and down, until they pass it; the walk is about one standard deviation long, so it is used
// where the variance is small.
//
// Ratio of uniforms (Kinderman and Monahan 1977; its constants for the hypergeometric from
// Stadlober 1990, "The ratio of uniforms approach for generating discrete random variates"):
// with f(k) = P(k) / P(mode) and the step function g(t) = f(floor(t)), a point (u, w) uniform
// on the rectangle (0, 1] x [-s/2, s/2] with u^2 <= g(a + w / u) gives t = a + w / u the density
// proportional to g, so floor(t) has the distribution P. The rectangle holds the region when
// sqrt(f(k)) |t - a| <= s/2 for every t in [k, k + 1); a = mean + 1/2 and
// s = 2 sqrt(2/e) sqrt(variance + 1/2) + 3 - 2 sqrt(3/e) give that for every hypergeometric
// (tests/simulate check it over all small and many large parameters), and the region fills
// about 73 % of the rectangle whatever the variance. Most points are settled by bounds of
// 2 ln u without the logarithm: 2 (u - 1) / sqrt(u) <= 2 ln u <= 4 (u - 1) / (u + 1) on (0, 1],
// both tight at 1 to the third order (each side less ln u is monotone with a derivative that is
// a square), which leaves the logarithm to about 4 % of the points.
// So a cell costs a bounded expected number of uniforms and look-ups at any total.
// Internal to simulate/; its plan (CellPlan) is in simulate.hpp, where a Scratch keeps one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "simulate/simulate.hpp"

namespace simulate::detail {

// Variance of a cell from which on the ratio of uniforms is used: below it the inversion's walk
// is the cheaper. Measured on single cells of variance 2 to 48, where the two cost the same near
// 4, and checked with bench/simulate_bench.cpp on tables from 2 x 2 to 4 x 4.
inline constexpr double kRatioMinVariance = 4.0;
// 2 sqrt(2/e) and 3 - 2 sqrt(3/e): the width of the ratio-of-uniforms rectangle is
// kHatScale sqrt(variance + 1/2) + kHatShift.
inline constexpr double kHatScale = 1.7155277699214135;
inline constexpr double kHatShift = 0.8989161620588988;

class ConditionalCell {
 public:
  ConditionalCell(std::int32_t drawn, std::int32_t marked, std::int32_t population)
      : drawn_(drawn),
        marked_(marked),
        population_(population),
        spare_(population - drawn - marked),
        lo_(std::max(0, -spare_)),
        hi_(std::min(drawn, marked)) {}

  std::int32_t drawn() const { return drawn_; }
  std::int32_t marked() const { return marked_; }
  std::int32_t population() const { return population_; }
  std::int32_t lo() const { return lo_; }
  std::int32_t hi() const { return hi_; }

  double mean() const {
    return static_cast<double>(drawn_) * static_cast<double>(marked_) /
           static_cast<double>(population_);
  }
  // drawn (population - drawn) times marked (population - marked) / (population^2 (population -
  // 1)): `drawn` is what the row's earlier cells left, so the second factor is ready before they
  // are drawn.
  double variance() const {
    if (population_ < 2) return 0.0;
    const double n = static_cast<double>(population_);
    const double spread = static_cast<double>(marked_) *
                          static_cast<double>(population_ - marked_) / (n * n * (n - 1.0));
    return static_cast<double>(std::int64_t{drawn_} * (population_ - drawn_)) * spread;
  }
  CellMethod method() const {
    return variance() < kRatioMinVariance ? CellMethod::kInversion : CellMethod::kRatioOfUniforms;
  }
  Hat hat() const {
    const double share = static_cast<double>(marked_) / static_cast<double>(population_);
    return {static_cast<double>(drawn_) * share + 0.5,
            kHatScale * std::sqrt(variance() + 0.5) + kHatShift};
  }
  // The most probable count, floor((drawn + 1) (marked + 1) / (population + 2)): the quotient in
  // floating point, set right by an exact product when its rounding crossed a whole number.
  std::int32_t mode() const {
    const std::int64_t top = (std::int64_t{drawn_} + 1) * (std::int64_t{marked_} + 1);
    const std::int64_t bottom = std::int64_t{population_} + 2;
    auto m = static_cast<std::int64_t>(static_cast<double>(top) / static_cast<double>(bottom));
    if (m * bottom > top) --m;
    if ((m + 1) * bottom <= top) ++m;
    return static_cast<std::int32_t>(m);
  }

  // P(x + 1) / P(x) and P(x - 1) / P(x), from the counts alone.
  double ratio_up(std::int32_t x) const {
    return static_cast<double>(drawn_ - x) * static_cast<double>(marked_ - x) /
           (static_cast<double>(x + 1) * static_cast<double>(spare_ + x + 1));
  }
  double ratio_down(std::int32_t x) const {
    return static_cast<double>(x) * static_cast<double>(spare_ + x) /
           (static_cast<double>(drawn_ - x + 1) * static_cast<double>(marked_ - x + 1));
  }

  CellPlan plan(std::span<const double> logfact) const {
    CellPlan plan;
    plan.method = method();
    if (plan.method == CellMethod::kInversion) {
      plan.start = std::clamp(static_cast<std::int32_t>(mean() + 0.5), lo_, hi_);
      plan.start_p = probability(plan.start, logfact);
    } else {
      plan.hat = hat();
      plan.mode_divisor = log_divisor(mode(), logfact);
    }
    return plan;
  }

  std::int32_t draw(Stream& stream, std::span<const double> logfact) const {
    if (lo_ == hi_) return lo_;
    return draw(stream, logfact, plan(logfact));
  }
  // The same with this cell's plan made beforehand.
  std::int32_t draw(Stream& stream, std::span<const double> logfact, const CellPlan& plan) const {
    if (lo_ == hi_) return lo_;
    if (plan.method == CellMethod::kInversion) return draw_inversion(stream, plan);
    return draw_ratio(stream, logfact, plan);
  }

 private:
  static double lf(std::span<const double> logfact, std::int32_t k) {
    return logfact[static_cast<std::size_t>(k)];
  }
  // ln(x! (drawn - x)! (marked - x)! (spare + x)!): ln P(x) is a constant less this.
  double log_divisor(std::int32_t x, std::span<const double> logfact) const {
    return lf(logfact, x) + lf(logfact, drawn_ - x) + lf(logfact, marked_ - x) +
           lf(logfact, spare_ + x);
  }

  std::int32_t draw_inversion(Stream& stream, const CellPlan& plan) const {
    // Rounding may leave the walk's total a hair under a uniform near 1: that uniform is drawn
    // again, which keeps the distribution exact.
    for (;;) {
      const std::int32_t x = walk(stream.uniform(), plan.start, plan.start_p);
      if (x >= 0) return x;
    }
  }

  std::int32_t draw_ratio(Stream& stream, std::span<const double> logfact,
                          const CellPlan& plan) const {
    const Hat h = plan.hat;
    const double mode_divisor = plan.mode_divisor;
    const double below = static_cast<double>(lo_);
    const double above = static_cast<double>(hi_) + 1.0;
    for (;;) {
      const double u = stream.uniform();
      const double v = stream.uniform();
      const double t = h.centre + h.width * ((v - 0.5) / u);
      // False also for the NaN and infinities of u = 0. The tests are combined without branches
      // where they can be: which way each goes is a coin toss.
      const bool inside = (t >= below) & (t < above);
      const auto x = static_cast<std::int32_t>(inside ? t : below);
      const double y = mode_divisor - log_divisor(x, logfact);  // ln f(x)
      // The bounds without their divisions and root: u + 1 > 0, and where the first fails y < 0
      // (4 (u - 1) <= 0), so that the second is 4 (1 - u)^2 >= y^2 u.
      if (inside & (4.0 * (u - 1.0) <= y * (u + 1.0))) return x;
      const double gap = 1.0 - u;
      if (inside & (4.0 * gap * gap >= y * y * u) && 2.0 * std::log(u) <= y) return x;
    }
  }

  double probability(std::int32_t x, std::span<const double> logfact) const {
    return std::exp(lf(logfact, drawn_) + lf(logfact, marked_) + lf(logfact, population_ - drawn_) +
                    lf(logfact, population_ - marked_) - lf(logfact, population_) - lf(logfact, x) -
                    lf(logfact, drawn_ - x) - lf(logfact, marked_ - x) - lf(logfact, spare_ + x));
  }
  // The x where the probabilities summed from `start` outward first pass u; -1 if they never do.
  std::int32_t walk(double u, std::int32_t start, double start_p) const {
    double sum = start_p;
    if (u < sum) return start;
    std::int32_t up = start, down = start;
    double p_up = start_p, p_down = start_p;
    while (up < hi_ || down > lo_) {
      if (up < hi_) {
        p_up *= ratio_up(up);
        ++up;
        sum += p_up;
        if (u < sum) return up;
      }
      if (down > lo_) {
        p_down *= ratio_down(down);
        --down;
        sum += p_down;
        if (u < sum) return down;
      }
    }
    return -1;
  }

  std::int32_t drawn_, marked_, population_;
  std::int32_t spare_;  // population - drawn - marked: the unmarked units not drawn, less the drawn
                        // marked ones
  std::int32_t lo_, hi_;
};

}  // namespace simulate::detail
