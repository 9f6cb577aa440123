#!/usr/bin/env python3
"""Exact Fisher p-values for the transcript tests, by enumerating every table with the observed
margins in exact rational arithmetic. Slow, but independent of the network algorithm.

Usage: fisher_reference.py "1 2 0 / 3 0 4"   (rows separated by /)
"""
import sys
from fractions import Fraction
from math import factorial, prod


def tables(rows, cols):
    """Every table of non-negative integers with the given row and column totals."""
    if len(rows) == 1:
        yield [list(cols)]
        return
    def fill(j, left, room):
        if j == len(cols) - 1:
            if left <= room[j]:
                yield [left]
            return
        for v in range(min(left, room[j]) + 1):
            for rest in fill(j + 1, left - v, room):
                yield [v] + rest
    for first in fill(0, rows[0], cols):
        remaining = [c - v for c, v in zip(cols, first)]
        for rest in tables(rows[1:], remaining):
            yield [first] + rest


def probability(table):
    rows = [sum(r) for r in table]
    cols = [sum(c) for c in zip(*table)]
    n = sum(rows)
    num = prod(factorial(t) for t in rows + cols)
    return Fraction(num, factorial(n) * prod(factorial(v) for r in table for v in r))


def p_value(table):
    observed = probability(table)
    rows = [sum(r) for r in table]
    cols = [sum(c) for c in zip(*table)]
    return sum(p for p in map(probability, tables(rows, cols)) if p <= observed)


if __name__ == "__main__":
    table = [[int(v) for v in row.split()] for row in sys.argv[1].split("/")]
    print(f"{float(p_value(table)):.6f}")
