"""The result objects of vorlak.fisher_exact and vorlak.fisher_exact_many.

A result is frozen and compares field by field, a NaN equal to a NaN (a Monte Carlo interval that
is empty is NaN on both sides of a pickle). The extension gives each result's fields as a dict,
which becomes the object's __dict__ as it is: a field that the dict lacks reads as the class's
default, so a field added here with a default (an odds ratio of a 2 x 2 table, say) needs no
change of the extension until it computes one.
"""

from __future__ import annotations

import dataclasses
import math
import operator
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union, overload

import numpy as np

__all__ = ["ConfidenceInterval", "FisherExactResult", "FisherExactManyResult"]

# The vorlak command's column names: the keys of records().
COLUMNS = ("table", "p_value", "method", "p_table", "ci_low", "ci_high", "workspace",
           "simulations", "note")


class ConfidenceInterval(NamedTuple):
    """A confidence interval, (low, high)."""
    low: float
    high: float


def _same(a: Any, b: Any) -> bool:
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def _from_fields(cls, fields: Dict[str, Any]):
    result = object.__new__(cls)
    object.__setattr__(result, "__dict__", fields)
    return result


@dataclasses.dataclass(frozen=True, eq=False)
class FisherExactResult:
    """The result of fisher_exact: the vorlak command's line for the table.

    It unpacks as (statistic, pvalue), as SciPy's results do: ``statistic, pvalue = result``;
    result[1] is the p-value too.

    statistic: the test's statistic, for now the observed table's probability for every table
        (the same as table_probability).
    pvalue: the p-value (PRE, or the Monte Carlo estimate), within [0, 1].
    method: "exact", "hybrid" or "monte-carlo" ("error" only for an item of fisher_exact_many's
        result whose table has no answer).
    table_probability: the observed table's probability (the command's p_table; for exact and
        hybrid results the package's PRT, which can exceed 1 by about 3.5e-7).
    ci_low, ci_high: the 99 % interval of a Monte Carlo estimate (pvalue_interval); NaN otherwise.
    workspace: the arena's words of an exact or hybrid result; None otherwise.
    simulations: B of a Monte Carlo estimate; None otherwise.
    note: "" or why: what sent the table to Monte Carlo, or how a 2 x 2 p-value was found.
    """

    statistic: float
    pvalue: float
    method: str
    table_probability: float
    ci_low: float
    ci_high: float
    workspace: Optional[int]
    simulations: Optional[int]
    note: str

    @property
    def pvalue_interval(self) -> ConfidenceInterval:
        """The 99 % interval of a Monte Carlo p-value, (ci_low, ci_high); (nan, nan) otherwise."""
        return ConfidenceInterval(self.ci_low, self.ci_high)

    def _values(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, field.name) for field in dataclasses.fields(self))

    def __iter__(self) -> Iterator[float]:
        return iter((self.statistic, self.pvalue))

    def __len__(self) -> int:
        return 2

    def __getitem__(self, index: int) -> float:
        return (self.statistic, self.pvalue)[index]

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return all(map(_same, self._values(), other._values()))

    def __hash__(self) -> int:
        return hash(tuple(None if isinstance(v, float) and math.isnan(v) else v
                          for v in self._values()))

    # By its fields as a dict: a pickle made before a field was added reads as its default.
    def __reduce__(self):
        return _one_of, (dict(self.__dict__),)


# Columns of fisher_exact_many's result by kind: NaN where empty, 0 where empty, the others.
_FLOAT_COLUMNS = ("statistic", "pvalue", "table_probability", "ci_low", "ci_high")
_COUNT_COLUMNS = ("workspace", "simulations")


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class FisherExactManyResult:
    """The results of fisher_exact_many: one read-only NumPy array per field, one element per
    table in input order.

    table (int64: the table's number), statistic, pvalue, table_probability, ci_low, ci_high
    (float64; NaN where the command's column is empty), method (str), workspace, simulations
    (int64; 0 where empty), code (int32: the package's report code of an error line, else 0),
    note (str objects).

    By table, it is a sequence of FisherExactResult: len(result), result[k] (the same object as
    fisher_exact gives for table k with its number as index; method "error" and pvalue NaN for a
    table without an answer), result[a:b] (the tables as another FisherExactManyResult), and
    iteration. records() gives the command's lines as dicts, to_pandas() a pandas DataFrame.
    """

    table: np.ndarray
    statistic: np.ndarray
    pvalue: np.ndarray
    method: np.ndarray
    table_probability: np.ndarray
    ci_low: np.ndarray
    ci_high: np.ndarray
    workspace: np.ndarray
    simulations: np.ndarray
    code: np.ndarray
    note: np.ndarray

    def _columns(self) -> Dict[str, np.ndarray]:
        return {field.name: getattr(self, field.name) for field in dataclasses.fields(self)}

    def __len__(self) -> int:
        return len(self.table)

    @overload
    def __getitem__(self, index: int) -> FisherExactResult: ...
    @overload
    def __getitem__(self, index: slice) -> FisherExactManyResult: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[FisherExactResult,
                                                             FisherExactManyResult]:
        if isinstance(index, slice):
            return _many_of({name: column[index] for name, column in self._columns().items()})
        k = operator.index(index)
        if not -len(self) <= k < len(self):
            raise IndexError(f"table {k} of {len(self)}")
        fields = {name: float(getattr(self, name)[k]) for name in _FLOAT_COLUMNS}
        fields.update({name: int(getattr(self, name)[k]) or None for name in _COUNT_COLUMNS})
        fields.update(method=str(self.method[k]), note=self.note[k])
        return _from_fields(FisherExactResult, fields)

    def __iter__(self) -> Iterator[FisherExactResult]:
        return (self[k] for k in range(len(self)))

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        mine, theirs = self._columns(), other._columns()
        return all(np.array_equal(mine[name], theirs[name], equal_nan=name in _FLOAT_COLUMNS)
                   for name in mine)

    __hash__ = None  # type: ignore[assignment]

    # By its columns, which are read-only again once read back.
    def __reduce__(self):
        return _many_of, (self._columns(),)

    def __repr__(self) -> str:
        return f"FisherExactManyResult({len(self)} tables)"

    def records(self) -> List[Dict[str, Any]]:
        """One dict per table with the command's column names (table, p_value, method, p_table,
        ci_low, ci_high, workspace, simulations, note); None for an empty column, "" for an
        empty note: the command's line, read back."""
        def floats(column):
            return [None if math.isnan(x) else x for x in column.tolist()]

        def counts(column):
            return [x or None for x in column.tolist()]

        columns = (self.table.tolist(), floats(self.pvalue), self.method.tolist(),
                   floats(self.table_probability), floats(self.ci_low), floats(self.ci_high),
                   counts(self.workspace), counts(self.simulations), self.note.tolist())
        return [dict(zip(COLUMNS, line)) for line in zip(*columns)]

    def to_pandas(self):
        """The results as a pandas DataFrame, one row per table and one column per field (the
        attribute names); workspace and simulations as nullable Int64, <NA> where empty. Needs
        pandas."""
        try:
            import pandas as pd
        except ImportError as missing:
            raise ImportError("FisherExactManyResult.to_pandas needs pandas "
                              "(Debian: python3-pandas)") from missing
        columns: Dict[str, Any] = dict(self._columns())
        for name in _COUNT_COLUMNS:
            column = columns[name]
            columns[name] = pd.arrays.IntegerArray(column.copy(), column == 0)
        columns["method"] = columns["method"].astype(object)
        return pd.DataFrame(columns)


def _many_of(fields: Dict[str, np.ndarray]) -> FisherExactManyResult:
    for column in fields.values():
        column.flags.writeable = False
    return _from_fields(FisherExactManyResult, fields)


def _one_of(fields: Dict[str, Any]) -> FisherExactResult:
    return _from_fields(FisherExactResult, fields)


for _cls in (ConfidenceInterval, FisherExactResult, FisherExactManyResult):
    _cls.__module__ = "vorlak"
