"""Shared fixtures: the vorlak command as the reference, and tables to give both sides.

The command is the one built by CMake (build/release/batch/vorlak, or $VORLAK_COMMAND). Its lines
are read back into records with the same names and empty columns (None) as the module's
records(), so that equal records mean equal lines once formatted the same way: every number is
printed in the shortest digits that read back to the same double, so reading is exact.
"""

import math
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
COLUMNS = ("table", "p_value", "method", "p_table", "ci_low", "ci_high", "workspace",
           "simulations", "note")
# The columns that --statistics adds.
STATISTICS_COLUMNS = ("odds_ratio", "conditional_odds_ratio", "odds_ratio_low", "odds_ratio_high",
                      "chi2", "df", "chi2_p_value", "g2", "g2_p_value")
FLOAT_COLUMNS = ("p_value", "p_table", "ci_low", "ci_high", "odds_ratio",
                 "conditional_odds_ratio", "odds_ratio_low", "odds_ratio_high", "chi2",
                 "chi2_p_value", "g2", "g2_p_value")
INT_COLUMNS = ("table", "workspace", "simulations", "df")


def table_text(tables):
    """The command's input for tables given as nested lists."""
    lines = []
    for table in tables:
        rows, cols = len(table), len(table[0])
        cells = " ".join(repr(cell) for row in table for cell in row)
        lines.append(f"{rows} {cols}  {cells}")
    return "\n".join(lines) + "\n"


def parse_line(line, header=COLUMNS):
    fields = line.split("\t")
    assert len(fields) == len(header), line
    record = dict(zip(header, fields))
    for name in FLOAT_COLUMNS:
        if name in record:
            record[name] = float(record[name]) if record[name] else None
    for name in INT_COLUMNS:
        if name in record:
            record[name] = int(record[name]) if record[name] else None
    return record


class Command:
    def __init__(self, path):
        self.path = path

    def records(self, tables, *args):
        """Runs the command on the tables with the options; its lines as records."""
        run = subprocess.run([str(self.path), *args], input=table_text(tables),
                             capture_output=True, text=True, check=False)
        assert run.returncode in (0, 1), run.stderr
        lines = run.stdout.splitlines()
        header = tuple(lines[0].split("\t"))
        assert header in (COLUMNS, COLUMNS + STATISTICS_COLUMNS), header
        return [parse_line(line, header) for line in lines[1:]]

    def offers(self, option):
        """Whether the command's --help names the option."""
        run = subprocess.run([str(self.path), "--help"], capture_output=True, text=True,
                             check=False)
        return option in run.stdout + run.stderr

    def refusal(self, *args):
        """The command's complaint about its options (on a 2 x 2 table), or None if it runs."""
        run = subprocess.run([str(self.path), *args], input=table_text([[[1, 2], [3, 4]]]),
                             capture_output=True, text=True, check=False)
        assert run.returncode in (0, 1, 2), run.stderr
        return run.stderr if run.returncode == 2 else None


@pytest.fixture(scope="session")
def command():
    path = Path(os.environ.get("VORLAK_COMMAND", ROOT / "build" / "release" / "batch" / "vorlak"))
    if not path.is_file():
        pytest.fail(f"no vorlak command at {path}: build it or set VORLAK_COMMAND")
    return Command(path)


def random_tables(count, seed, rows=(2, 4), cols=(3, 5), cells=(1, 5)):
    """Tables of the README's random kind: rows and columns in the ranges, cells uniform."""
    rng = np.random.default_rng(seed)
    tables = []
    for _ in range(count):
        shape = (int(rng.integers(rows[0], rows[1] + 1)), int(rng.integers(cols[0], cols[1] + 1)))
        tables.append(rng.integers(cells[0], cells[1] + 1, size=shape).tolist())
    return tables


def lines(records):
    """Records with the command's columns alone, as it prints them without --statistics."""
    return [{name: record[name] for name in COLUMNS} for record in records]


def record_of(result, number):
    """A fisher_exact result as a record of the command's line for table `number`."""
    def number_or_none(value):
        return None if value is None or math.isnan(value) else value
    return {"table": number, "p_value": result.pvalue, "method": result.method,
            "p_table": number_or_none(result.table_probability),
            "ci_low": number_or_none(result.ci_low), "ci_high": number_or_none(result.ci_high),
            "workspace": result.workspace, "simulations": result.simulations,
            "note": result.note}
