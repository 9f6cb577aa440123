#!/usr/bin/python3
"""Writes two_by_two_reference.inc, the reference values of two_by_two_test.cpp.

One-sided p-values P(X <= a) and P(X >= a) of 2 x 2 tables (a b / c d), X the first cell under
the hypergeometric distribution of the margins: mpmath at 50 digits, the first term from
log-gamma values and the others by the exact ratio of neighbouring terms, summed outward until
the rest is below 1e-40 of the sum (the tail that holds the mode as one minus the other). Beside
them SciPy's fisher_exact (its one-sided p-values and its statistic, the sample odds ratio).

The conditional odds ratio (the psi where the mean of Fisher's noncentral hypergeometric
distribution equals a) and the exact bounds (two-sided at 95 %: P_psi(X >= a) = 0.025 and
P_psi(X <= a) = 0.025; one-sided at 95 %: the same at 0.05): mpmath at 40 digits, the weights
C(a + b, x) C(c + d, a + c - x) psi^(x - a) by exact ratios within 40 standard deviations of a
(the rest is below e^-700 of the sum), the roots by the Illinois method in ln psi to 1e-20.

Run with Debian's Python (python3-mpmath, python3-scipy); takes a few minutes.
"""

import math
import os
import sys

import mpmath
from mpmath import mp, mpf
import scipy
from scipy.stats import fisher_exact

ONE_SIDED_CASES = [
    # (a, b, c, d, what)
    (3, 1, 1, 3, "tea tasting"),
    (0, 5, 5, 5, "first cell at its least value"),
    (7, 0, 3, 9, "first cell at its largest value"),
    (1, 0, 0, 1, "total 2"),
    (0, 0, 4, 6, "empty row: one table only"),
    (12, 5, 3, 20, "small, both tails away from 1/2"),
    (1, 40, 30, 2, "far in the lower tail"),
    (250, 750, 760, 240, "total 2000, p near 1e-120"),
    (52050, 47950, 48000, 52000, "total 2e5, p about 1e-73"),
    (499986000, 500014000, 499964000, 500036000, "total 2e9, near the centre"),
    (250020000, 249980000, 249970000, 250030000, "total 1e9, p about 1e-3"),
    (250100000, 249900000, 249900000, 250100000, "total 1e9, p about 1e-37"),
    (1000003000, 999997000, 999987000, 1000013000, "total 4e9, near the centre"),
    (1000040000, 999960000, 999950000, 1000050000, "total 4e9, p about 2e-3"),
    (1000100000, 999900000, 999900000, 1000100000, "total 4e9, p about 1e-10"),
    (1000316000, 999684000, 999684000, 1000316000, "total 4e9, p about 1e-88"),
    (30, 1999999970, 10, 1999999990, "total 4e9, a column of 40"),
    (999999000, 1000, 999998000, 2000, "total 2e9, lopsided"),
]

ODDS_RATIO_CASES = [
    (3, 1, 1, 3, "tea tasting"),
    (12, 5, 3, 20, "small"),
    (0, 5, 5, 5, "first cell at its least value"),
    (7, 0, 3, 9, "first cell at its largest value"),
    (1, 0, 0, 1, "total 2"),
    (1, 40, 30, 2, "strong negative association"),
    (2, 3, 900000, 100000, "small row, large total"),
    (5210, 4790, 4930, 5070, "total 2e4"),
    (250500, 249500, 249000, 251000, "total 1e6"),
    (520, 499999480, 480, 499999520, "total 1e9, a column of 1000"),
    (30, 1999999970, 10, 1999999990, "total 4e9, a column of 40"),
    (2502000, 2498000, 2499000, 2501000, "total 1e7"),
]


def log_central(x, white, black, drawn):
    """ln of the hypergeometric probability of x, from log-gamma values."""
    lc = lambda n, k: mp.loggamma(n + 1) - mp.loggamma(k + 1) - mp.loggamma(n - k + 1)
    total = white + black
    return lc(white, x) + lc(black, drawn - x) - lc(total, drawn)


def outward_tail(x, step, white, black, drawn):
    """The probabilities from x outward by step (away from the mode), summed."""
    lo, hi = max(0, drawn - black), min(white, drawn)
    term = mp.exp(log_central(x, white, black, drawn))
    total = term
    while lo < x < hi or (x == lo and step > 0) or (x == hi and step < 0):
        if step > 0:
            term *= mpf((white - x) * (drawn - x)) / ((x + 1) * (black - drawn + x + 1))
        else:
            term *= mpf(x * (black - drawn + x)) / ((white - x + 1) * (drawn - x + 1))
        x += step
        total += term
        if term < total * mpf(10) ** -40:
            break
    return total


def one_sided(a, b, c, d):
    mp.dps = 50
    white, black, drawn = a + b, c + d, a + c
    lo, hi = max(0, drawn - black), min(white, drawn)
    mode = (drawn + 1) * (white + 1) // (white + black + 2)
    if a >= hi:
        less = mpf(1)
    elif a < mode:
        less = outward_tail(a, -1, white, black, drawn)
    else:
        less = 1 - outward_tail(a + 1, 1, white, black, drawn)
    if a <= lo:
        greater = mpf(1)
    elif a > mode:
        greater = outward_tail(a, 1, white, black, drawn)
    else:
        greater = 1 - outward_tail(a - 1, -1, white, black, drawn)
    return less, greater


class Noncentral:
    """Fisher's noncentral hypergeometric distribution of the first cell, on a window about a."""

    def __init__(self, a, b, c, d):
        mp.dps = 40
        self.a = a
        white, black, drawn = a + b, c + d, a + c
        lo, hi = max(0, drawn - black), min(white, drawn)
        spread = 1 / math.sqrt(sum(1 / (n + 1) for n in (a, b, c, d)))
        reach = int(40 * spread) + 60
        self.first, last = max(lo, a - reach), min(hi, a + reach)
        # Central weights relative to the one at a, by exact ratios.
        up = [mpf(1)]
        for x in range(a, last):
            up.append(up[-1] * mpf((white - x) * (drawn - x)) / ((x + 1) * (black - drawn + x + 1)))
        down = []
        w = mpf(1)
        for x in range(a, self.first, -1):
            w *= mpf(x * (black - drawn + x)) / ((white - x + 1) * (drawn - x + 1))
            down.append(w)
        self.weights = down[::-1] + up  # x = first .. last

    def moments(self, log_odds):
        """(Z, mean - a, P(X >= a), P(X <= a)) at psi = e^log_odds."""
        psi = mp.exp(log_odds)
        scale = psi ** (self.first - self.a)
        z = mpf(0)
        moment = mpf(0)
        at_least = mpf(0)
        at_most = mpf(0)
        for k, w in enumerate(self.weights):
            x = self.first + k
            term = w * scale
            scale *= psi
            z += term
            moment += (x - self.a) * term
            if x >= self.a:
                at_least += term
            if x <= self.a:
                at_most += term
        return z, moment / z, at_least / z, at_most / z


def root(f, guess):
    """The root in t = ln psi of the monotone f, bracketed by steps doubling from the guess."""
    step = mpf(1) / 4
    lo, hi = guess - step, guess + step
    while f(lo) * f(hi) > 0:
        step *= 2
        lo, hi = guess - step, guess + step
    return mp.findroot(f, (lo, hi), solver="illinois", tol=mpf(10) ** -40, maxsteps=400)


def odds_ratio_reference(a, b, c, d):
    mp.dps = 40
    dist = Noncentral(a, b, c, d)
    lo, hi = max(0, a - d), min(a + b, a + c)
    guess = mp.log(mpf(a + 0.5) * (d + 0.5) / ((b + 0.5) * (c + 0.5)))
    inf = mpf("inf")
    if a == lo:
        estimate = mpf(0)
    elif a == hi:
        estimate = inf
    else:
        estimate = mp.exp(root(lambda t: dist.moments(t)[1], guess))
    result = [estimate]
    for target in (mpf("0.025"), mpf("0.05")):
        low = mpf(0) if a == lo else mp.exp(root(lambda t: dist.moments(t)[2] - target, guess))
        high = inf if a == hi else mp.exp(root(lambda t: dist.moments(t)[3] - target, guess))
        result += [low, high]
    # estimate, two-sided low and high, greater's low, less's high
    return result[0], result[1], result[2], result[3], result[4]


def literal(value):
    value = float(value)
    if math.isinf(value):
        return "kInf"
    if math.isnan(value):
        return "kNaN"
    return repr(value)


def main():
    out = []
    out.append("// Generated by two_by_two_reference.py (mpmath %s, SciPy %s); do not edit."
               % (mpmath.__version__, scipy.__version__))
    out.append("// One-sided p-values: {a, b, c, d, P(X <= a), P(X >= a) by mpmath at 50 digits,")
    out.append("// SciPy fisher_exact's less and greater p-values and its statistic, what}.")
    out.append("const OneSidedCase kOneSided[] = {")
    worst = 0.0
    for a, b, c, d, what in ONE_SIDED_CASES:
        less, greater = one_sided(a, b, c, d)
        statistic, scipy_less = fisher_exact([[a, b], [c, d]], alternative="less")
        _, scipy_greater = fisher_exact([[a, b], [c, d]], alternative="greater")
        for ours, theirs in ((less, scipy_less), (greater, scipy_greater)):
            worst = max(worst, abs(float(theirs) / float(ours) - 1))
        out.append("    {%d, %d, %d, %d, %s, %s, %s, %s, %s, \"%s\"}," % (
            a, b, c, d, literal(less), literal(greater), literal(scipy_less),
            literal(scipy_greater), literal(statistic), what))
        print(what, file=sys.stderr)
    out.append("};")
    out.append("// SciPy's one-sided p-values differ from mpmath's by up to %.2g, relatively." % worst)
    out.append("")
    out.append("// Conditional odds ratio: {a, b, c, d, estimate, 95 % two-sided low and high,")
    out.append("// 95 % one-sided low (greater) and high (less), by mpmath at 40 digits, what}.")
    out.append("const OddsRatioCase kOddsRatio[] = {")
    for a, b, c, d, what in ODDS_RATIO_CASES:
        values = odds_ratio_reference(a, b, c, d)
        out.append("    {%d, %d, %d, %d, %s, \"%s\"}," % (
            a, b, c, d, ", ".join(literal(v) for v in values), what))
        print(what, file=sys.stderr)
    out.append("};")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "two_by_two_reference.inc")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
