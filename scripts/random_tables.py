#!/usr/bin/python3
"""Writes random contingency tables in the vorlak command's input format (NROW NCOL, then rows).

    random_tables.py COUNT SEED [--rows LO-HI] [--cols LO-HI] [--total LO-HI] > tables.txt

The same COUNT and SEED give the same tables on every machine (Python's own Mersenne Twister,
seeded with SEED). Each table's shape is drawn from the ranges (default 2-5 rows, 2-7 columns),
its total up to 6 * rows * cols + 4 unless --total says otherwise, and its counts are placed one
at a time with uneven row and column weights (squared uniforms, so a line is often nearly empty),
so that sparse tables, zero lines, large cells and tables beyond the fixed arena all occur. Used by
scripts/compare_outputs.sh and the benchmarks; it reads nothing outside the repository."""
import argparse
import random


def span(text):
    low, _, high = text.partition("-")
    return int(low), int(high or low)


def table(rng, rows, cols, total):
    row_weights = [0.05 + rng.random() ** 2 for _ in range(rows)]
    col_weights = [0.05 + rng.random() ** 2 for _ in range(cols)]
    cells = [[0] * cols for _ in range(rows)]
    for i, j in zip(rng.choices(range(rows), row_weights, k=total),
                    rng.choices(range(cols), col_weights, k=total)):
        cells[i][j] += 1
    return cells


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("count", type=int)
    parser.add_argument("seed", type=int)
    parser.add_argument("--rows", type=span, default=(2, 5))
    parser.add_argument("--cols", type=span, default=(2, 7))
    parser.add_argument("--total", type=span, default=None)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    for _ in range(args.count):
        rows, cols = rng.randint(*args.rows), rng.randint(*args.cols)
        low, high = args.total or (2, 6 * rows * cols + 4)
        cells = table(rng, rows, cols, rng.randint(low, high))
        print(f"{rows} {cols}")
        for row in cells:
            print(" ".join(map(str, row)))


if __name__ == "__main__":
    main()
