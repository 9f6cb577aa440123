#!/usr/bin/env python3
"""Turns vorlak_bench's JSON output of two builds into a Markdown table and a PNG plot.

    plot_bench.py --start S.json... --new N.json... [--start-name NAME] [--batch TIMES.tsv]
                  TABLE.md PLOT.png

S.json are the runs of the starting commit's build, N.json those of this tree's, interleaved on
one machine (scripts/bench.sh). Cases are matched by benchmark name; a case that only one build
has gets an empty cell for the other. Each build's time of a case is the median over its runs
(each run's time is the mean over that run's iterations); its spread is (max - min) / median.
The table has one row per case: both times, their ratio, the larger of the two spreads, and this
tree's result (PRE, or the error report) and nodes, with the starting build's result beside it
where it differs. Below the table: the median ratio over the hard cases, and the batch command's
times from TIMES.tsv (lines "base|new<TAB>seconds", and "same results<TAB>yes|no").

The plot shows, for each shape of the ladder, this tree's time per problem against the table
total N; a rung that ended in an error report (the arena's limits) is drawn as a cross.
"""
import argparse
import json
import re
import statistics
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")  # no display: write the file only
import matplotlib.pyplot as plt

LADDER = re.compile(r"^ladder/(\d+)x(\d+)/N=(\d+)/(\w+)$")
TO_MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
# A case is hard when the starting build takes longer than this on it: below, the time is mostly
# set-up, not the network's work.
HARD_MICROS = 1000.0
# Only these cases count as hard; the worked examples are the package's own small tests.
HARD_GROUPS = ("ladder/", "published/")


class Case:
    """One build's runs of one benchmark."""

    def __init__(self):
        self.runs = []

    def micros(self):
        return statistics.median(run["micros"] for run in self.runs)

    def spread(self):
        times = [run["micros"] for run in self.runs]
        return (max(times) - min(times)) / statistics.median(times) if len(times) > 1 else None

    def outcome(self):
        run = self.runs[0]
        code = int(run["code"])
        return f"code {code}" if code else f"{run['PRE']:.6f}"

    def nodes(self):
        return f"{int(self.runs[0]['nodes'])}"


def load_runs(paths):
    """(context of the first file, {name: Case}) over every file, names in order of appearance."""
    context = None
    cases = {}
    for path in paths:
        with open(path, encoding="utf-8") as stream:
            report = json.load(stream)
        context = context or report["context"]
        for run in report["benchmarks"]:
            if run.get("run_type", "iteration") != "iteration":
                continue
            run["micros"] = run["real_time"] * TO_MICROSECONDS[run["time_unit"]]
            cases.setdefault(run["name"], Case()).runs.append(run)
    return context, cases


def format_time(micros):
    """Three significant figures at most, the unit chosen so that the figure stays short."""
    if micros >= 1000:
        return f"{micros / 1000:.2f} ms"
    decimals = 2 if micros < 10 else 1 if micros < 100 else 0
    return f"{micros:.{decimals}f} µs"


def is_hard(name, start):
    return start is not None and name.startswith(HARD_GROUPS) and start.micros() > HARD_MICROS


def result_cell(start, new):
    if new is None:
        return f"(start: {start.outcome()})"
    if start is not None and start.outcome() != new.outcome():
        return f"{new.outcome()} (start: {start.outcome()})"
    return new.outcome()


def largest_spread(*cases):
    """The largest spread of the cases that have one (more than one run), or None."""
    spreads = [case.spread() for case in cases if case is not None and case.spread() is not None]
    return max(spreads, default=None)


def row(name, start, new):
    ratio = ""
    if start is not None and new is not None:
        ratio = f"{new.micros() / start.micros():.3f}"
        if is_hard(name, start):
            ratio = f"**{ratio}**"
    spread = largest_spread(start, new)
    return [name,
            format_time(start.micros()) if start else "",
            format_time(new.micros()) if new else "",
            ratio,
            f"{100 * spread:.1f} %" if spread is not None else "",
            result_cell(start, new),
            new.nodes() if new else ""]


def hard_summary(start_cases, new_cases):
    ratios = sorted((new_cases[name].micros() / start.micros(), name)
                    for name, start in start_cases.items()
                    if is_hard(name, start) and name in new_cases)
    if not ratios:
        return "No hard case ran in both builds."
    slower = [name for ratio, name in ratios
              if ratio - 1 > (largest_spread(start_cases[name], new_cases[name]) or 0.0)]
    median = statistics.median(ratio for ratio, _ in ratios)
    return (f"Hard cases (a ladder or published case on which the starting build takes more than "
            f"{format_time(HARD_MICROS)}; their ratios in bold): {len(ratios)}. Median new / start "
            f"over them: **{median:.3f}**, from {ratios[0][0]:.3f} ({ratios[0][1]}) to "
            f"{ratios[-1][0]:.3f} ({ratios[-1][1]}). Slower than the start by more than the "
            f"spread: {', '.join(slower) if slower else 'none'}.")


def batch_summary(path, start_name):
    times = defaultdict(list)
    same = None
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            key, value = line.rstrip("\n").split("\t")
            if key == "same results":
                same = value
            else:
                times[key].append(float(value))
    start, new = statistics.median(times["base"]), statistics.median(times["new"])
    return (f"`vorlak --jobs 1 random.txt` (the README's 10000 random tables): "
            f"{start_name} {start:.2f} s, this tree {new:.2f} s, new / start **{new / start:.3f}** "
            f"(medians of {len(times['new'])} runs of each, alternating); the two outputs' results "
            f"(number, PRE and PRT, or the report's code) byte for byte the same: {same}.")


def markdown_table(context, start_cases, new_cases, start_name, batch_path):
    runs = max((len(case.runs) for case in new_cases.values()), default=0)
    lines = [
        f"vorlak_bench, {context['date']}, {context['num_cpus']} CPUs at "
        f"{context['mhz_per_cpu']} MHz. Time per problem (real) of the build of {start_name} "
        f"(start) and of this tree (new), each the median of {runs} runs, the two builds' runs "
        "alternating; spread: the larger of the two builds' (max - min) / median; PRE or the "
        "error report and the nodes the network expanded, of this tree. exact: hybrid off "
        "(EXPLIM = 0), console: EXPLIM, PCTLIM, MINLIM = 5, 80, 1.",
        "",
        "| case | start | new | new / start | spread | PRE or report | nodes |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    names = list(new_cases) + [name for name in start_cases if name not in new_cases]
    for name in names:
        cells = row(name, start_cases.get(name), new_cases.get(name))
        lines.append("| " + " | ".join(cells) + " |")
    lines += ["", hard_summary(start_cases, new_cases)]
    if batch_path:
        lines += ["", batch_summary(batch_path, start_name)]
    return "\n".join(lines) + "\n"


def ladder_series(cases):
    """{(shape, criteria): [(N, micros, ended_in_report)]} sorted by N."""
    series = defaultdict(list)
    for name, case in cases.items():
        match = LADDER.match(name)
        if not match:
            continue
        ended = int(case.runs[0]["code"]) != 0
        series[(f"{match[1]}x{match[2]}", match[4])].append((int(match[3]), case.micros(), ended))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--start", nargs="+", required=True, help="runs of the starting build")
    parser.add_argument("--new", nargs="+", required=True, help="runs of this tree's build")
    parser.add_argument("--start-name", default="the starting commit")
    parser.add_argument("--batch", help="the batch command's times")
    parser.add_argument("table")
    parser.add_argument("plot")
    args = parser.parse_args()
    _, start_cases = load_runs(args.start)
    context, new_cases = load_runs(args.new)
    with open(args.table, "w", encoding="utf-8") as stream:
        stream.write(markdown_table(context, start_cases, new_cases, args.start_name, args.batch))
    plot(ladder_series(new_cases), args.plot)


if __name__ == "__main__":
    main()
