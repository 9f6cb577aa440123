"""Many tables on a Dask cluster, one fisher_exact_many call per partition.

    >>> import dask.bag as db
    >>> from distributed import Client
    >>> import vorlak.dask
    >>> client = Client("tcp://scheduler:8786")        # or a LocalCluster
    >>> tables = db.from_sequence(list_of_tables, npartitions=64)
    >>> records = vorlak.dask.fisher_exact(tables, seed=7).compute()
    >>> frame = vorlak.dask.fisher_exact(tables, seed=7).to_dataframe(meta=vorlak.dask.META)

The records are the vorlak command's lines with its --statistics columns, as dicts with its column
names, in input order and numbered from 1 across partitions. Every numeric field is a number in
every record, NaN where the command's column is empty (workspace, simulations and df as floats),
so the records of any mix of
methods make one DataFrame of the dtypes of META. Since the random numbers of a table are keyed by its number, a
table gets the same record however the input is partitioned and on whichever worker it runs
(bit-identical across machines with the same build, C library and CPU features).
"""

from __future__ import annotations

import itertools
import math
from typing import Any, Dict, List, Sequence

import dask
import dask.array as da
import dask.bag as db

from . import _seed_of, fisher_exact_many
from ._results import COLUMNS as _LINE_COLUMNS
from ._results import STATISTICS_COLUMNS

__all__ = ["fisher_exact", "COLUMNS", "META"]

# The records' keys: the command's columns with those of --statistics, in order.
COLUMNS = _LINE_COLUMNS + tuple(STATISTICS_COLUMNS)

# The dtype of each column of the records as a DataFrame (COLUMNS, in order).
_DTYPES = {"table": "int64", "p_value": "float64", "method": "object", "p_table": "float64",
           "ci_low": "float64", "ci_high": "float64", "workspace": "float64",
           "simulations": "float64", "note": "object",
           **{column: "float64" for column in STATISTICS_COLUMNS}}


def __getattr__(name: str):
    # META needs pandas, which only a DataFrame needs: made on first use.
    if name == "META":
        import pandas as pd
        return pd.DataFrame({column: pd.Series(dtype=dtype) for column, dtype in _DTYPES.items()})
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

def fisher_exact(collection, **options) -> db.Bag:
    """Computes every table of a Dask collection; returns a Dask bag of records.

    collection: a Dask bag of tables (each a 2-D array-like, as vorlak.fisher_exact takes), or a
        Dask array of shape (n, rows, columns) chunked along the first axis only.
    options: the keyword parameters of vorlak.fisher_exact_many (method, simulations, seed, ...)
        but start, which this function sets: partition k starts at 1 plus the lengths of the
        partitions before it. jobs defaults to 1: a worker computes as many partitions at once as
        it has threads.

    Each record is a dict with the command's column names and those of --statistics (COLUMNS):
    table an int, method and note strings ("" for an empty note), every other field a float, NaN
    where the command's column is empty. bag.to_dataframe(meta=META) makes a Dask DataFrame of them. A bag's partition lengths
    are computed first (so its partitions are computed twice: once to count them); an array's come
    from its chunks. The options are checked here, and a seed that is a numpy.random.Generator or
    SeedSequence gives its one 64-bit seed here, for every partition.
    """
    if "start" in options or "index" in options:
        raise TypeError("the tables are numbered from 1 in input order; start is not an option")
    if "seed" in options:
        options = dict(options, seed=_seed_of(options["seed"]))
    _check_options(options)
    parts, lengths = _partitions(collection)
    starts = itertools.accumulate(lengths, initial=1)
    solve = dask.delayed(_solve_partition, pure=True)
    return db.from_delayed([solve(part, start, options) for part, start in zip(parts, starts)])


def _check_options(options: Dict[str, Any]) -> None:
    checked = dict(options, jobs=1)
    fisher_exact_many([], **checked)


def _partitions(collection):
    if isinstance(collection, db.Bag):
        parts = collection.to_delayed()
        lengths = dask.compute(*[dask.delayed(_count)(part) for part in parts])
        return parts, lengths
    if isinstance(collection, da.Array):
        if collection.ndim != 3:
            raise ValueError("an array of tables has three dimensions (tables, rows, columns); got "
                             f"shape {collection.shape}")
        if len(collection.chunks[1]) != 1 or len(collection.chunks[2]) != 1:
            raise ValueError("an array of tables is chunked along its first axis only; got chunks "
                             f"{collection.chunks}")
        return list(collection.to_delayed().ravel()), collection.chunks[0]
    raise TypeError("vorlak.dask.fisher_exact takes a Dask bag of tables or a Dask array; got "
                    f"{type(collection).__name__}")


def _count(part) -> int:
    return sum(1 for _ in part)


def _records(many) -> List[Dict[str, Any]]:
    def counts(column):
        return [float(count) if count else math.nan for count in column.tolist()]

    columns = (many.table.tolist(), many.pvalue.tolist(), many.method.tolist(),
               many.table_probability.tolist(), many.ci_low.tolist(), many.ci_high.tolist(),
               counts(many.workspace), counts(many.simulations), many.note.tolist()) + \
        tuple(getattr(many, name).tolist() for name in STATISTICS_COLUMNS.values())
    return [dict(zip(COLUMNS, line)) for line in zip(*columns)]


def _solve_partition(part, start: int, options: Dict[str, Any]) -> List[Dict[str, Any]]:
    tables: Sequence = part if hasattr(part, "ndim") else list(part)
    # A worker runs as many partitions side by side as it has threads, each on one of them, so
    # that a partition's slow table holds up only its own partition; jobs=N asks for N per
    # partition instead.
    jobs = options.get("jobs") or 1
    return _records(fisher_exact_many(tables, start=start, **dict(options, jobs=jobs)))
