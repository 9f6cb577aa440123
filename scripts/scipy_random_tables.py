#!/usr/bin/env python3
"""SciPy's samplers of random tables beside the Monte Carlo library's, in one run.

Usage: scipy_random_tables.py SIMULATE_BENCH_JSON OUTPUT_MD

Draws tables with the margins of the published 5 x 7 table (N = 39) by
scipy.stats.random_table(row, col).rvs(size=B), with its default method and with
method="patefield", and computes each table's log-probability with NumPy (a log-factorial table,
summed over the cells) and the count of tables at most as probable as the observed one, as the
library does. Reports the best of several repetitions in tables per second, then the library's
figures from simulate_bench's JSON output (its automatic sampler on one thread, and one table's
10^7 draws on one thread and on all), and writes the comparison as Markdown.
"""
import json
import os
import sys
import time

import numpy as np
import scipy
import scipy.stats

TABLE = np.array([[1, 2, 2, 1, 1, 0, 1],
                  [2, 0, 0, 2, 3, 0, 0],
                  [0, 1, 1, 1, 2, 7, 3],
                  [1, 1, 2, 0, 0, 0, 1],
                  [0, 1, 1, 1, 1, 0, 0]])
PAST_TOL = 3.45254e-7
DRAWS = 200_000
REPETITIONS = 5


def scipy_rate(method):
    rows, cols = TABLE.sum(axis=1), TABLE.sum(axis=0)
    n = int(TABLE.sum())
    logfact = np.concatenate(([0.0], np.cumsum(np.log(np.arange(1, n + 1)))))
    constant = logfact[rows].sum() + logfact[cols].sum() - logfact[n]
    observed = constant - logfact[TABLE].sum()
    dist = scipy.stats.random_table(rows, cols, seed=20240601)
    best = 0.0
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        tables = dist.rvs(size=DRAWS, method=method)
        logp = constant - logfact[tables].sum(axis=(1, 2))
        count = int(np.count_nonzero(logp <= observed + PAST_TOL))
        best = max(best, DRAWS / (time.perf_counter() - start))
    return best, count / DRAWS


def ours(path):
    with open(path) as f:
        runs = {b["name"]: b for b in json.load(f)["benchmarks"]}
    single = runs["draws/published/5x7/N=39/auto"]["items_per_second"]
    parallel = sorted((b for name, b in runs.items() if name.startswith("parallel/")),
                      key=lambda b: b["threads"])
    return single, parallel[0], parallel[-1]


def main():
    bench_json, output = sys.argv[1], sys.argv[2]
    default_rate, default_share = scipy_rate(None)
    patefield_rate, patefield_share = scipy_rate("patefield")
    single, one, many = ours(bench_json)
    faster = max(default_rate, patefield_rate)
    speedup = one["real_time"] / many["real_time"]
    cores = int(many["threads"])
    lines = [
        f"Random tables with the margins of the published 5 x 7 table (N = 39), one core, "
        f"log-probability and count included; SciPy {scipy.__version__}, NumPy {np.__version__}, "
        f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f} at the end.",
        "",
        "| sampler | tables per second | share at most as probable | vs faster SciPy |",
        "|---|---:|---:|---:|",
        f"| SciPy random_table, default method | {default_rate:,.0f} | {default_share:.4f} | "
        f"{default_rate / faster:.2f} |",
        f"| SciPy random_table, method=\"patefield\" | {patefield_rate:,.0f} | "
        f"{patefield_share:.4f} | {patefield_rate / faster:.2f} |",
        f"| simulate, automatic choice (one thread) | {single:,.0f} | | {single / faster:.2f} |",
        "",
        f"One table's 10^7 draws: {one['real_time']:.0f} ms on 1 thread, "
        f"{many['real_time']:.0f} ms on {cores}: {speedup:.1f} times faster "
        f"(the goal is 0.6 x {cores} = {0.6 * cores:.1f}).",
    ]
    text = "\n".join(lines) + "\n"
    with open(output, "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
