"""Benchmarks of the Python module (not tests): per-call overhead, many tables, Dask.

Run it with the Python that has vorlak installed, from the repository root:

    .venv/bin/python python/bench/bench_module.py            # about ten minutes here

1. Per call: vorlak.fisher_exact on the 2 x 2 table [[1, 2], [3, 4]] (a nested list and a NumPy
   array; and with its statistics read) beside the C++ calls it wraps, exact::vorlak_in with a
   reused arena and State and the batch Solver, also reused, without and with the statistics
   (python/bench/call_overhead.cpp, built here in build/python).
2. Many tables: fisher_exact_many on N tables of the README's random kind (2 to 4 rows, 3 to 5
   columns, cells 1 to 5) in one 3-D array of shape (N, 4, 5), each table in its corner and zeros
   around it, on one thread and on all cores, beside the vorlak command on the same tables
   (--jobs 1 and all cores); the speed-ups side by side, and both outputs compared.
3. Dask: a LocalCluster of four worker processes (one thread each) against one: the speed-up on
   random tables in 40 partitions, and the overhead of a partition (many one-table partitions
   against four large ones, per partition).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

import numpy as np

import vorlak

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "python"
COMMAND = ROOT / "build" / "release" / "batch" / "vorlak"
TWO_BY_TWO = [[1, 2], [3, 4]]


def best_of(repeats, run):
    return min(run() for _ in range(repeats))


def call_overhead():
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release",
                    "-DTESSARO_TESTS=OFF", "-DTESSARO_CONSOLE=OFF", "-DTESSARO_PYTHON=ON",
                    f"-DPYTHON_EXECUTABLE={sys.executable}"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "vorlak_call_bench", "-j", "8"],
                   check=True, stdout=subprocess.DEVNULL)
    cxx = {}
    for _ in range(5):
        out = subprocess.run([str(BUILD / "python" / "vorlak_call_bench"), "2000000"],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            name, ns = line.split("\t")
            cxx[name] = min(cxx.get(name, float("inf")), float(ns))
    calls = 200000
    array = np.array(TWO_BY_TWO)
    python = {
        "fisher_exact(list)": lambda: vorlak.fisher_exact(TWO_BY_TWO),
        "fisher_exact(ndarray)": lambda: vorlak.fisher_exact(array),
        "fisher_exact(list, method='exact', seed=3)":
            lambda: vorlak.fisher_exact(TWO_BY_TWO, method="exact", seed=3),
        # Reading one statistic computes them all (they are lazy for this cost).
        "fisher_exact(list).chi2": lambda: vorlak.fisher_exact(TWO_BY_TWO).chi2,
    }
    print("\n## Per call, 2 x 2 table (best of repeats)\n")
    print("| call | ns per call | more than vorlak_in |")
    print("|---|---:|---:|")
    base = cxx["vorlak_in"]
    for name, ns in cxx.items():
        print(f"| C++ {name} | {ns:.0f} | {ns - base:+.0f} |")
    for name, call in python.items():
        ns = best_of(7, lambda: timeit.timeit(call, number=calls)) / calls * 1e9
        print(f"| Python {name} | {ns:.0f} | {ns - base:+.0f} |")


def random_stack(count, seed):
    rng = np.random.default_rng(seed)
    stack = np.zeros((count, 4, 5), dtype=np.int32)
    for table in stack:
        rows, cols = int(rng.integers(2, 5)), int(rng.integers(3, 6))
        table[:rows, :cols] = rng.integers(1, 6, size=(rows, cols))
    return stack


def timed(run):
    start = time.perf_counter()
    value = run()
    return time.perf_counter() - start, value


def many_tables(count):
    stack = random_stack(count, seed=7)
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "tables.txt"
        with path.open("w") as out:
            for table in stack:
                out.write("4 5 " + " ".join(map(str, table.ravel())) + "\n")
        command = {}
        for jobs in (1, cores):
            command[jobs], lines = timed(lambda: subprocess.run(
                [str(COMMAND), "--jobs", str(jobs), str(path)], capture_output=True,
                text=True).stdout)
    module = {}
    for jobs in (1, cores):
        module[jobs], result = timed(lambda: vorlak.fisher_exact_many(stack, jobs=jobs))
    same = _same_as_lines(result, lines)
    print(f"\n## fisher_exact_many on {count} random tables in one (N, 4, 5) array, {cores} cores\n")
    print("| | one thread | all cores | speed-up |")
    print("|---|---:|---:|---:|")
    for name, times in (("vorlak command", command), ("fisher_exact_many", module)):
        print(f"| {name} | {times[1]:.2f} s | {times[cores]:.2f} s | "
              f"{times[1] / times[cores]:.2f} |")
    print(f"\nmodule's results equal the command's lines: {same}")


def _same_as_lines(result, text):
    lines = text.splitlines()[1:]
    if len(lines) != len(result):
        return False
    pvalues = [float(line.split("\t")[1]) if line.split("\t")[1] else float("nan")
               for line in lines]
    return bool(np.array_equal(np.array(pvalues), result.pvalue, equal_nan=True))


def dask_cluster(count):
    import dask.bag as db
    from distributed import Client, LocalCluster

    import vorlak.dask

    tables = random_stack(count, seed=9)
    few = [np.array([[1, 2], [3, 4]])] * 4
    print(f"\n## Dask LocalCluster, worker processes with one thread each\n")
    print("| workers | 40 partitions of random tables | speed-up | overhead per partition |")
    print("|---:|---:|---:|---:|")
    single = None
    for workers in (1, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster):
            bag = db.from_sequence(list(tables), npartitions=40)
            vorlak.dask.fisher_exact(bag).compute()            # warm the workers
            seconds = statistics.median(
                timed(lambda: vorlak.dask.fisher_exact(bag).compute())[0] for _ in range(3))
            single = single or seconds
            parts = 400
            small = db.from_sequence(few * (parts // 4), npartitions=parts)
            large = db.from_sequence(few * (parts // 4), npartitions=4)
            many_parts = statistics.median(
                timed(lambda: vorlak.dask.fisher_exact(small).compute())[0] for _ in range(3))
            four_parts = statistics.median(
                timed(lambda: vorlak.dask.fisher_exact(large).compute())[0] for _ in range(3))
            overhead = (many_parts - four_parts) / (parts - 4)
            print(f"| {workers} | {seconds:.2f} s | {single / seconds:.2f} | "
                  f"{overhead * 1e3:.2f} ms |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", type=int, default=100000, help="tables of part 2")
    parser.add_argument("--dask-tables", type=int, default=20000, help="tables of part 3")
    parser.add_argument("--parts", default="123", help="which parts to run, e.g. 13")
    args = parser.parse_args()
    if "1" in args.parts:
        call_overhead()
    if "2" in args.parts:
        many_tables(args.tables)
    if "3" in args.parts:
        dask_cluster(args.dask_tables)


if __name__ == "__main__":
    main()
