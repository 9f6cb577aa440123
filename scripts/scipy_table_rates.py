#!/usr/bin/env python3
"""SciPy's two samplers of random tables against the Monte Carlo library, table by table.

Usage: scipy_table_rates.py SIMULATE_BENCH_JSON OUTPUT_MD

For each table of TABLES: tables per second of scipy.stats.random_table(row, col).rvs(size=n)
with method "boyett" and with method "patefield", each table's log-probability computed with NumPy
(a log-factorial table, summed over the cells) and the count of tables at most as probable as the
observed one, as the library does; the best of several repetitions of about a second's draws.
Beside them the library's automatic sampler on one thread (the draws/NAME/auto cases of
simulate_bench's JSON output) and its ratio to the faster SciPy sampler. Prints the comparison and
writes it as Markdown.
"""
import json
import os
import sys
import time

import numpy as np
import scipy
import scipy.stats

# (name in simulate_bench, table row by row): the tables the speed goal names.
TABLES = [
    ("published/5x7/N=39", [[1, 2, 2, 1, 1, 0, 1], [2, 0, 0, 2, 3, 0, 0], [0, 1, 1, 1, 2, 7, 3],
                            [1, 1, 2, 0, 0, 0, 1], [0, 1, 1, 1, 1, 0, 0]]),
    ("2x20/N=120", [[3, 2, 4, 3, 1, 5, 2, 3, 4, 2, 3, 1, 4, 3, 2, 5, 3, 2, 4, 4],
                    [2, 4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 5, 2, 3, 4, 1, 3, 4, 2, 4]]),
    ("published/4x4/N=592", [[68, 20, 15, 5], [119, 84, 54, 29], [26, 17, 14, 14],
                             [7, 94, 10, 16]]),
    ("3x3/N=1e5", [[11000, 12000, 10500], [10800, 11500, 11200], [11600, 10400, 11000]]),
    ("2x2/N=1e6", [[250000, 250000], [249000, 251000]]),
]
PAST_TOL = 3.45254e-7
REPETITIONS = 3
# Seconds of draws a repetition aims at; the first repetition's rate sizes the others.
SECONDS = 1.0


def scipy_rate(table, method):
    table = np.array(table)
    rows, cols = table.sum(axis=1), table.sum(axis=0)
    n = int(table.sum())
    logfact = np.concatenate(([0.0], np.cumsum(np.log(np.arange(1, n + 1)))))
    constant = logfact[rows].sum() + logfact[cols].sum() - logfact[n]
    observed = constant - logfact[table].sum()
    dist = scipy.stats.random_table(rows, cols, seed=20240601)

    def run(draws):
        start = time.perf_counter()
        tables = dist.rvs(size=draws, method=method)
        logp = constant - logfact[tables].sum(axis=(1, 2))
        np.count_nonzero(logp <= observed + PAST_TOL)
        return draws / (time.perf_counter() - start)

    best = run(10)
    for _ in range(REPETITIONS):
        best = max(best, run(max(10, int(best * SECONDS))))
    return best


def ours(path):
    with open(path) as f:
        runs = {b["name"]: b for b in json.load(f)["benchmarks"]}
    return {name: runs[f"draws/{name}/auto"]["items_per_second"] for name, _ in TABLES}


def main():
    bench_json, output = sys.argv[1], sys.argv[2]
    library = ours(bench_json)
    lines = [
        f"Random tables per second, one core, log-probability and count included; SciPy "
        f"{scipy.__version__}, NumPy {np.__version__}, {os.cpu_count()} CPUs.",
        "",
        "| table | SciPy boyett | SciPy patefield | simulate (automatic) | vs faster SciPy |",
        "|---|---:|---:|---:|---:|",
    ]
    for name, table in TABLES:
        boyett = scipy_rate(table, "boyett")
        patefield = scipy_rate(table, "patefield")
        faster = max(boyett, patefield)
        lines.append(f"| {name} | {boyett:,.0f} | {patefield:,.0f} | {library[name]:,.0f} | "
                     f"{library[name] / faster:.2f} |")
    lines += ["", f"Load average {os.getloadavg()[0]:.1f} at the end."]
    text = "\n".join(lines) + "\n"
    with open(output, "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
