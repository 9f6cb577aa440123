#!/usr/bin/env python3
"""Turns vorlak_bench's JSON output into a Markdown table and a PNG plot.

    plot_bench.py BENCH.json TABLE.md PLOT.png

The table has one row per problem: the same table is timed with the hybrid off ("exact") and
with the console's criteria ("console") where the benchmark has both. The plot shows, for each
shape of the ladder, the time per problem against the table total N; a rung that ended in an error
report (the arena's limits) is drawn as a cross.
"""
import json
import re
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")  # no display: write the file only
import matplotlib.pyplot as plt

# Criteria suffixes of the benchmark names, in the column order of the table.
CRITERIA = ("exact", "console")
LADDER = re.compile(r"^ladder/(\d+)x(\d+)/N=(\d+)$")
TO_MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def split_name(name):
    """('worked/2x3-65', 'console') for 'worked/2x3-65/console'; no suffix means hybrid off."""
    head, _, last = name.rpartition("/")
    if last in CRITERIA:
        return head, last
    return name, "exact"


def load_cases(path):
    """{problem: {criteria: run}}, in the benchmark's order."""
    with open(path, encoding="utf-8") as stream:
        report = json.load(stream)
    cases = {}
    for run in report["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration":
            continue
        problem, criteria = split_name(run["name"])
        run["micros"] = run["real_time"] * TO_MICROSECONDS[run["time_unit"]]
        cases.setdefault(problem, {})[criteria] = run
    return report["context"], cases


def format_time(micros):
    """Three significant figures at most, the unit chosen so that the figure stays short."""
    if micros >= 1000:
        return f"{micros / 1000:.2f} ms"
    decimals = 2 if micros < 10 else 1 if micros < 100 else 0
    return f"{micros:.{decimals}f} µs"


def outcome(run):
    code = int(run["code"])
    return f"code {code}" if code else f"{run['PRE']:.6f}"


def cells(run):
    if run is None:
        return ["", "", ""]
    return [format_time(run["micros"]), outcome(run), f"{int(run['nodes'])}"]


def markdown_table(context, cases):
    lines = [
        f"vorlak_bench, {context['date']}, {context['num_cpus']} CPUs at "
        f"{context['mhz_per_cpu']} MHz. Time per problem (real), PRE or the error report, and the "
        "nodes the network expanded; exact: hybrid off (EXPLIM = 0), console: EXPLIM, PCTLIM, "
        "MINLIM = 5, 80, 1.",
        "",
        "| problem | exact: time | exact: PRE | exact: nodes "
        "| console: time | console: PRE | console: nodes |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for problem, runs in cases.items():
        row = [problem]
        for criteria in CRITERIA:
            row += cells(runs.get(criteria))
        lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines) + "\n"


def ladder_series(cases):
    """{(shape, criteria): [(N, micros, ended_in_report)]} sorted by N."""
    series = defaultdict(list)
    for problem, runs in cases.items():
        match = LADDER.match(problem)
        if not match:
            continue
        shape = f"{match[1]}x{match[2]}"
        for criteria, run in runs.items():
            series[(shape, criteria)].append((int(match[3]), run["micros"], int(run["code"]) != 0))
    return {key: sorted(points) for key, points in series.items()}


def plot(series, path):
    figure, axes = plt.subplots(figsize=(9, 5.5), dpi=110)
    colours = {}
    for (shape, criteria), points in sorted(series.items()):
        colour = colours.setdefault(shape, f"C{len(colours)}")
        style = "-" if criteria == "console" else ":"
        totals = [n for n, _, _ in points]
        times = [t for _, t, _ in points]
        axes.plot(totals, times, style, color=colour, marker="o", markersize=3,
                  label=f"{shape} {criteria}")
        ended = [(n, t) for n, t, report in points if report]
        if ended:
            axes.plot(*zip(*ended), "x", color=colour, markersize=9, markeredgewidth=2)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("table total N")
    axes.set_ylabel("time per problem (µs)")
    axes.set_title("VORLAK on the ladder: time against table total (x: ended in an error report)")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(ncol=2, fontsize=8)
    figure.tight_layout()
    figure.savefig(path)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    context, cases = load_cases(argv[1])
    with open(argv[2], "w", encoding="utf-8") as stream:
        stream.write(markdown_table(context, cases))
    plot(ladder_series(cases), argv[3])


if __name__ == "__main__":
    main(sys.argv)
