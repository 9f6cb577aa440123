#!/usr/bin/env python3
"""Peak resident memory and start-up time of the tessaro program.

    measure_tessaro.py TESSARO TOUCH_STATIC.so BENCH.json REPORT.md

Memory: every ladder case of BENCH.json (vorlak_bench's JSON output) that was run with the
console's criteria is typed into TESSARO on standard input, and /usr/bin/time reports the
process's peak resident set (its maximum RSS, in KiB). The ladder's tables are rebuilt here with
the benchmark's own generator (same LCG, seed and weights); each run's printed result must match
the benchmark's PRE, or its error code, so a drift between the two generators fails loudly.
Every case runs twice: as it is, and with TOUCH_STATIC.so (scripts/touch_static.cpp) preloaded,
which makes every page of the program's static storage resident before main; the second peak
therefore holds the whole arena and every side array, whatever the table reaches. One more case
is a 2 x 2 table whose layout ends at the arena's last word (its log factorials alone cover nearly
the whole arena).

Start-up: the time from starting TESSARO to reading its first prompt on a pipe, the median of
many starts; the time to start and reap /bin/true the same way is given beside it.
"""
import json
import re
import statistics
import subprocess
import sys
import time

# The ladder generator of bench/vorlak_bench.cpp: LCG constants, seed base and cell weights 1..3.
LCG_MULTIPLIER = 6364136223846793005
LCG_INCREMENT = 1442695040888963407
LCG_MASK = (1 << 64) - 1
SEED_BASE = 0x1ADDE7
LADDER = re.compile(r"^ladder/(\d+)x(\d+)/N=(\d+)/console$")

# A table whose layout ends at the arena's last word (2 x 2, total 98575), with margins small
# enough on one side that its node keys fit.
FULL_ARENA_TABLE = (2, 2, [98573, 1, 1, 0])
PROMPT = b"Enter number of rows and columns: "
RESULT = re.compile(rb"The Fisher/hybrid probability for this table is: *([0-9.]+)")
REPORT = re.compile(rb"VORLAK ERROR: +(\d+)")
# Starts timed for the start-up median, and runs of each memory case (the largest peak counts).
STARTS = 200
MEMORY_RUNS = 3
KIB_PER_MIB = 1024


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * LCG_MULTIPLIER + LCG_INCREMENT) & LCG_MASK
        return (self.state >> 33) % n


def ladder_table(rows, cols, total):
    """Cells row by row, as vorlak_bench's random_problem draws them."""
    rng = Lcg(SEED_BASE + rows * 100 + total)
    weight = [1 + rng.below(3) for _ in range(rows * cols)]
    cells = [0] * len(weight)
    for _ in range(total):
        pick = rng.below(sum(weight))
        cell = 0
        while pick >= weight[cell]:
            pick -= weight[cell]
            cell += 1
        cells[cell] += 1
    return cells


def dialogue_input(rows, cols, cells):
    lines = [f"{rows} {cols}"]
    lines += [" ".join(str(c) for c in cells[i * cols:(i + 1) * cols]) for i in range(rows)]
    lines.append("n")
    return ("\n".join(lines) + "\n").encode()


def peak_kib(command, stdin_bytes):
    """Largest maximum RSS over MEMORY_RUNS runs, and the last run's standard output."""
    peaks = []
    for _ in range(MEMORY_RUNS):
        run = subprocess.run(["/usr/bin/time", "-f", "%M", *command], input=stdin_bytes,
                             capture_output=True, check=True)
        peaks.append(int(run.stderr.decode().strip().splitlines()[-1]))
    return max(peaks), run.stdout


def peaks_of(tessaro, touch_static, stdin_bytes):
    """(peak, peak with all static storage resident, standard output)."""
    peak, stdout = peak_kib([tessaro], stdin_bytes)
    touched, touched_stdout = peak_kib(["env", f"LD_PRELOAD={touch_static}", tessaro],
                                       stdin_bytes)
    if touched_stdout != stdout:
        raise SystemExit("tessaro printed something else with its static storage touched")
    return peak, touched, stdout


def outcome_of(stdout):
    """('PRE', '0.140142') or ('code', '7')."""
    if match := RESULT.search(stdout):
        return "PRE", match[1].decode()
    if match := REPORT.search(stdout):
        return "code", match[1].decode()
    raise SystemExit(f"tessaro printed neither a result nor a report:\n{stdout.decode()}")


def expected_outcome(run):
    code = int(run["code"])
    return ("code", str(code)) if code else ("PRE", f"{run['PRE']:.6f}")


def ladder_cases(bench_path):
    with open(bench_path, encoding="utf-8") as stream:
        report = json.load(stream)
    for run in report["benchmarks"]:
        if match := LADDER.match(run["name"]):
            yield int(match[1]), int(match[2]), int(match[3]), run


def memory_rows(tessaro, touch_static, bench_path):
    """(shape, N, what tessaro printed, peak, peak with all static storage resident)."""
    rows = []
    for r, c, n, run in ladder_cases(bench_path):
        peak, touched, stdout = peaks_of(tessaro, touch_static,
                                         dialogue_input(r, c, ladder_table(r, c, n)))
        got, want = outcome_of(stdout), expected_outcome(run)
        if got != want:
            raise SystemExit(f"{run['name']}: tessaro gave {got}, the benchmark {want}")
        rows.append((f"{r}x{c}", n, f"{got[0]} {got[1]}", peak, touched))
    r, c, cells = FULL_ARENA_TABLE
    peak, touched, stdout = peaks_of(tessaro, touch_static, dialogue_input(r, c, cells))
    kind, value = outcome_of(stdout)
    rows.append(("2x2, arena full", sum(cells), f"{kind} {value}", peak, touched))
    return rows


def static_kib(tessaro):
    """data + bss of the program, in KiB: the arena, the side arrays and every other static."""
    out = subprocess.run(["size", tessaro], capture_output=True, text=True, check=True).stdout
    _, data, bss, *_ = out.splitlines()[1].split()
    return (int(data) + int(bss)) / 1024


def seconds_to_prompt(tessaro):
    start = time.perf_counter()
    child = subprocess.Popen([tessaro], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    seen = b""
    while PROMPT not in seen:
        chunk = child.stdout.read1(4096)
        if not chunk:
            raise SystemExit("tessaro ended before its first prompt")
        seen += chunk
    elapsed = time.perf_counter() - start
    child.stdin.close()  # end of input at the prompt: the run-time's diagnostic, then abort
    child.wait()
    return elapsed


def seconds_to_exit(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def median_ms(measure, argument):
    return statistics.median(measure(argument) for _ in range(STARTS)) * 1e3


def mib(kib):
    return f"{kib / KIB_PER_MIB:.2f} MiB"


def report(tessaro, touch_static, bench_path):
    rows = memory_rows(tessaro, touch_static, bench_path)
    worst = max(row[3] for row in rows)
    worst_touched = max(row[4] for row in rows)
    lines = [
        "| shape | N | tessaro printed | peak RSS (KiB) | peak RSS, all static storage "
        "resident (KiB) |",
        "|---|---:|---|---:|---:|",
    ]
    lines += [f"| {shape} | {n} | {outcome} | {peak} | {touched} |"
              for shape, n, outcome, peak, touched in rows]
    lines += [
        "",
        f"Largest peak: {worst} KiB ({mib(worst)}); with all static storage resident (data and "
        f"bss: {static_kib(tessaro):.0f} KiB, the arena and the side arrays included): "
        f"{worst_touched} KiB ({mib(worst_touched)}).",
        "",
        f"Start-up to the first prompt: median {median_ms(seconds_to_prompt, tessaro):.2f} ms "
        f"over {STARTS} starts (starting and reaping /bin/true the same way: median "
        f"{median_ms(seconds_to_exit, ['/bin/true']):.2f} ms).",
    ]
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    text = report(argv[1], argv[2], argv[3])
    with open(argv[4], "w", encoding="utf-8") as stream:
        stream.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main(sys.argv)
