// Clopper-Pearson bounds from Boost.Math: its binomial distribution's bounds on the success
// fraction with the Clopper-Pearson interval, the inverses of the regularized incomplete beta
// function I_p(k, n - k + 1) and 1 - I_p(k + 1, n - k), each at (1 - confidence) / 2. Boost
// evaluates them in long double and throws (std::runtime_error and its kin) where a series fails
// to converge, which happens only for n beyond about 10^11.
#include <boost/math/distributions/binomial.hpp>
#include <cstdint>
#include <stdexcept>

#include "simulate/simulate.hpp"

namespace simulate {
namespace {

using Binomial = boost::math::binomial_distribution<double>;

void check_arguments(std::int64_t k, std::int64_t n, double confidence) {
  if (k < 0 || k > n) throw std::invalid_argument("Clopper-Pearson bound: need 0 <= k <= n");
  if (!(confidence > 0.0 && confidence < 1.0)) {
    throw std::invalid_argument("Clopper-Pearson bound: need 0 < confidence < 1");
  }
}

// The tail probability left outside each bound.
double tail_of(double confidence) { return 0.5 * (1.0 - confidence); }

}  // namespace

double clopper_pearson_low(std::int64_t k, std::int64_t n, double confidence) {
  check_arguments(k, n, confidence);
  if (k == 0) return 0.0;
  return Binomial::find_lower_bound_on_p(static_cast<double>(n), static_cast<double>(k),
                                         tail_of(confidence),
                                         Binomial::clopper_pearson_exact_interval);
}

double clopper_pearson_high(std::int64_t k, std::int64_t n, double confidence) {
  check_arguments(k, n, confidence);
  if (k == n) return 1.0;
  return Binomial::find_upper_bound_on_p(static_cast<double>(n), static_cast<double>(k),
                                         tail_of(confidence),
                                         Binomial::clopper_pearson_exact_interval);
}

}  // namespace simulate
