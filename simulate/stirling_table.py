#!/usr/bin/env python3
"""Prints the table kStirlingError of deviance.cpp: ln(n!) - (n + 1/2) ln n + n - ln sqrt(2 pi)
for n = 1..15, computed with 60 significant digits (Python's decimal module), each printed as the
nearest double."""
from decimal import Decimal, getcontext
import math

getcontext().prec = 60


def pi():
    # Machin: pi = 16 atan(1/5) - 4 atan(1/239), atan by its Taylor series.
    def atan_inv(k):
        x = Decimal(1) / k
        x2 = x * x
        term, total, n = x, x, 1
        while True:
            term *= -x2
            n += 2
            step = term / n
            if abs(step) < Decimal(10) ** -58:
                return total
            total += step
    return 16 * atan_inv(5) - 4 * atan_inv(239)


half_ln_2pi = (2 * pi()).ln() / 2
for n in range(1, 16):
    value = Decimal(math.factorial(n)).ln() - (n + Decimal("0.5")) * Decimal(n).ln() + n - half_ln_2pi
    print(f"    {float(value)!r},  // {n}")
