// Binomial and hypergeometric log-probabilities in the saddle-point form of Loader (2000, "Fast
// and accurate computation of binomial probabilities"): ln of C(n, x) p^x q^(n-x) as
// stirlerr(n) - stirlerr(x) - stirlerr(n - x) - bd0(x, np) - bd0(n - x, nq) - ln(2 pi x (n - x) /
// n) / 2, where stirlerr is the error of Stirling's formula and bd0 the deviance term. Every part
// is small where the probability is not, so the absolute error of a log-probability is a few
// multiples of 2^-53 times (1 + |log-probability|), whatever n is: no difference of large log
// factorials. Arguments are whole numbers held as doubles (exact up to 2^53). Internal to
// simulate/.
#pragma once

namespace simulate::detail {

// ln(n!) - ln(sqrt(2 pi) n^(n + 1/2) e^-n) for a whole n >= 1.
double stirlerr(double n);

// x ln(x / m) + m - x, for x >= 0 and m > 0, without the cancellation of its direct form when x
// is near m.
double bd0(double x, double m);

// bd0(x, m) for x > 0 given also x - m, exactly or nearly so where m is rounded: near x = m the
// result is about (x - m)^2 / (2m), so its relative accuracy is that of the gap, not of m.
double bd0_of_gap(double x, double m, double gap);

// ln(C(n, x) p^x q^(n - x)) for whole 0 <= x <= n, with q = 1 - p given by the caller (so that
// the smaller of the two is exact even when the other is rounded).
double log_binomial_probability(double x, double n, double p, double q);

// ln of the hypergeometric probability of x white balls among `drawn` taken without replacement
// from `white` white and `black` black ones.
double log_hypergeometric_probability(double x, double white, double black, double drawn);

}  // namespace simulate::detail
