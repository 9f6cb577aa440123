"""The result objects of vorlak.fisher_exact and vorlak.fisher_exact_many.

A result is frozen and compares field by field, a NaN equal to a NaN (a Monte Carlo interval that
is empty is NaN on both sides of a pickle), and by the counts and settings that its statistics
come from. The extension gives each result's fields as a dict, which becomes the object's
__dict__ as it is. Beside the fields FisherExactResult holds _kept: (the table's counts as a
tuple of row tuples, or None for a table without statistics; the alternative; conf_level).
fisher_exact's result computes its statistics from them when one is first read (they cost
several times the rest of a 2 x 2 call); fisher_exact_many's items carry the pool's.
FisherExactManyResult holds the same as _counts (an object array), _alternative and
_conf_level.
"""

from __future__ import annotations

import dataclasses
import math
import operator
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union, overload

import numpy as np

from . import _vorlak

__all__ = ["ConfidenceInterval", "FisherExactResult", "FisherExactManyResult"]

# The vorlak command's column names: the keys of records().
COLUMNS = ("table", "p_value", "method", "p_table", "ci_low", "ci_high", "workspace",
           "simulations", "note")
# The command's statistics columns (--statistics) and the attributes that hold them.
STATISTICS_COLUMNS = {"odds_ratio": "odds_ratio",
                      "conditional_odds_ratio": "conditional_odds_ratio",
                      "odds_ratio_low": "odds_ratio_low", "odds_ratio_high": "odds_ratio_high",
                      "chi2": "chi2", "df": "chi2_df", "chi2_p_value": "chi2_pvalue", "g2": "g2",
                      "g2_p_value": "g2_pvalue"}
_STATISTICS = tuple(STATISTICS_COLUMNS.values())
# What the statistics of a table without them read as.
_NO_STATISTICS = {name: (None if name == "chi2_df" else math.nan) for name in _STATISTICS}
# What a FisherExactResult keeps beside its fields when it has no counts (an old pickle).
_NOTHING_KEPT = (None, "two-sided", 0.95)


class ConfidenceInterval(NamedTuple):
    """A confidence interval, (low, high)."""
    low: float
    high: float


def _same(a: Any, b: Any) -> bool:
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


class _Statistic:
    """A statistic of the table that fisher_exact's result computes when first read (with all the
    others) and keeps; fisher_exact_many's items have theirs from the start."""

    def __init__(self, doc: str):
        self.__doc__ = doc

    def __set_name__(self, owner, name: str) -> None:
        self.name = name

    def __get__(self, result, owner=None):
        if result is None:
            return self
        fields = result.__dict__
        if self.name not in fields:
            fields.update(_statistics_of(fields))
        return fields[self.name]


def _statistics_of(fields: Dict[str, Any]) -> Dict[str, Any]:
    counts, alternative, conf_level = fields.get("_kept", _NOTHING_KEPT)
    if counts is None:
        return _NO_STATISTICS
    return _vorlak.statistics(counts, alternative, conf_level)


def _from_fields(cls, fields: Dict[str, Any]):
    result = object.__new__(cls)
    object.__setattr__(result, "__dict__", fields)
    return result


@dataclasses.dataclass(frozen=True, eq=False)
class FisherExactResult:
    """The result of fisher_exact: the vorlak command's line for the table.

    It unpacks as (statistic, pvalue), as SciPy's results do: ``statistic, pvalue = result``;
    result[1] is the p-value too.

    statistic: the sample odds ratio a d / (b c) of a 2 x 2 table (a b / c d), as SciPy's
        fisher_exact gives it (inf when b c = 0 < a d, NaN for a table with an empty line); the
        observed table's probability (table_probability) for any other table.
    pvalue: the p-value (PRE, or the Monte Carlo estimate), within [0, 1]; of a 2 x 2 table, the
        one-sided tail for alternative "less" or "greater".
    method: "exact", "hybrid" or "monte-carlo" ("error" only for an item of fisher_exact_many's
        result whose table has no answer).
    table_probability: the observed table's probability (the command's p_table; for exact and
        hybrid results the package's PRT, which can exceed 1 by about 3.5e-7).
    ci_low, ci_high: the 99 % interval of a Monte Carlo estimate (pvalue_interval); NaN otherwise.
    workspace: the arena's words of an exact or hybrid result; None otherwise.
    simulations: B of a Monte Carlo estimate; None otherwise.
    note: "" or why: what sent the table to Monte Carlo, or how a 2 x 2 p-value was found.

    Statistics beside the p-value, the vorlak command's --statistics columns (named as noted),
    computed from the table's counts (rounded as the package rounds them) when first read:
    odds_ratio (odds_ratio), conditional_odds_ratio (conditional_odds_ratio), odds_ratio_low and
    odds_ratio_high (of that name), chi2 (chi2), chi2_df (df), chi2_pvalue (chi2_p_value), g2 (g2)
    and g2_pvalue (g2_p_value); NaN (chi2_df None) where they do not apply. confidence_interval()
    gives the odds ratio's interval at another level; expected_counts() and pearson_residuals()
    the tables of those, as NumPy arrays.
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

    odds_ratio = _Statistic(
        "The sample odds ratio a d / (b c) of a 2 x 2 table (the statistic); NaN otherwise.")
    conditional_odds_ratio = _Statistic(
        "The conditional maximum-likelihood estimate of a 2 x 2 table's odds ratio, as SciPy's "
        "odds_ratio(kind=\"conditional\") gives it: 0 or inf when the first cell is at an end "
        "of its range, NaN when the margins allow one table only or for another table (and "
        "beyond a total of 2**40).")
    odds_ratio_low = _Statistic(
        "The lower bound of the conditional odds ratio's exact interval at conf_level: 0 for "
        "alternative \"less\" and where the first cell is at its least; NaN for a table not "
        "2 x 2 (or beyond a total of 2**40).")
    odds_ratio_high = _Statistic(
        "The upper bound of the conditional odds ratio's exact interval at conf_level: inf for "
        "alternative \"greater\" and where the first cell is at its largest; NaN for a table "
        "not 2 x 2 (or beyond a total of 2**40).")
    chi2 = _Statistic("Pearson's X**2, without continuity correction.")
    chi2_df = _Statistic(
        "The degrees of freedom of chi2 and g2: (r' - 1)(c' - 1) over the r' rows and c' columns "
        "of positive total; None for a table without statistics.")
    chi2_pvalue = _Statistic("The upper chi-square tail of chi2 at chi2_df (1 for chi2_df 0).")
    g2 = _Statistic("The likelihood-ratio statistic G**2 = 2 sum O ln(O / E).")
    g2_pvalue = _Statistic("The upper chi-square tail of g2 at chi2_df.")

    @property
    def pvalue_interval(self) -> ConfidenceInterval:
        """The 99 % interval of a Monte Carlo p-value, (ci_low, ci_high); (nan, nan) otherwise."""
        return ConfidenceInterval(self.ci_low, self.ci_high)

    @property
    def odds_ratio_interval(self) -> ConfidenceInterval:
        """The conditional odds ratio's interval at conf_level, (odds_ratio_low,
        odds_ratio_high)."""
        return ConfidenceInterval(self.odds_ratio_low, self.odds_ratio_high)

    def confidence_interval(self, conf_level: float = 0.95) -> ConfidenceInterval:
        """The exact interval of the conditional odds ratio of a 2 x 2 table at conf_level
        (above 0 and below 1), one-sided for the alternative "less" or "greater" of the call;
        (nan, nan) beyond a total of 2**40. Raises ValueError for another table."""
        return ConfidenceInterval(*_vorlak.odds_ratio_interval(
            self._kept_counts(), self._kept_state()[1], conf_level))

    def expected_counts(self) -> np.ndarray:
        """The expected counts under independence, R_i C_j / N, as an array of the table's
        shape."""
        return _vorlak.expected_counts(self._kept_counts())

    def pearson_residuals(self) -> np.ndarray:
        """The Pearson residuals (O - E) / sqrt(E), as an array of the table's shape; NaN in a
        row or column of total 0."""
        return _vorlak.pearson_residuals(self._kept_counts())

    def _kept_state(self):
        return self.__dict__.get("_kept", _NOTHING_KEPT)

    def _kept_counts(self):
        counts = self._kept_state()[0]
        if counts is None:
            raise ValueError("this result keeps no counts: its table has no statistics "
                             f"({self.note or self.method})")
        return counts

    def _values(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, field.name) for field in dataclasses.fields(self)) + \
            (self._kept_state(),)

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
_FLOAT_COLUMNS = ("statistic", "pvalue", "table_probability", "ci_low", "ci_high") + _STATISTICS
_COUNT_COLUMNS = ("workspace", "simulations")


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class FisherExactManyResult:
    """The results of fisher_exact_many: one read-only NumPy array per field, one element per
    table in input order.

    table (int64: the table's number), statistic, pvalue, table_probability, ci_low, ci_high
    (float64; NaN where the command's column is empty), method (str), workspace, simulations
    (int64; 0 where empty), code (int32: the package's report code of an error line, else 0),
    note (str objects), and the statistics of FisherExactResult: odds_ratio,
    conditional_odds_ratio, odds_ratio_low, odds_ratio_high, chi2, chi2_df, chi2_pvalue, g2,
    g2_pvalue (float64, NaN where the table has none: chi2_df too).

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
    odds_ratio: np.ndarray
    conditional_odds_ratio: np.ndarray
    odds_ratio_low: np.ndarray
    odds_ratio_high: np.ndarray
    chi2: np.ndarray
    chi2_df: np.ndarray
    chi2_pvalue: np.ndarray
    g2: np.ndarray
    g2_pvalue: np.ndarray

    def _columns(self) -> Dict[str, np.ndarray]:
        return {field.name: getattr(self, field.name) for field in dataclasses.fields(self)}

    # The columns and what the result keeps beside them (the per-table counts, the settings).
    def _state(self, index=slice(None)) -> Dict[str, Any]:
        state = {name: column[index] for name, column in self._columns().items()}
        kept = self.__dict__
        state.update(_counts=kept["_counts"][index], _alternative=kept["_alternative"],
                     _conf_level=kept["_conf_level"])
        return state

    def __len__(self) -> int:
        return len(self.table)

    @overload
    def __getitem__(self, index: int) -> FisherExactResult: ...
    @overload
    def __getitem__(self, index: slice) -> FisherExactManyResult: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[FisherExactResult,
                                                             FisherExactManyResult]:
        if isinstance(index, slice):
            return _many_of(self._state(index))
        k = operator.index(index)
        if not -len(self) <= k < len(self):
            raise IndexError(f"table {k} of {len(self)}")
        fields = {name: float(getattr(self, name)[k]) for name in _FLOAT_COLUMNS}
        fields.update({name: int(getattr(self, name)[k]) or None for name in _COUNT_COLUMNS})
        df = fields["chi2_df"]
        fields.update(method=str(self.method[k]), note=self.note[k],
                      chi2_df=None if math.isnan(df) else int(df))
        kept = self.__dict__
        fields["_kept"] = (kept["_counts"][k], kept["_alternative"], kept["_conf_level"])
        return _from_fields(FisherExactResult, fields)

    def __iter__(self) -> Iterator[FisherExactResult]:
        return (self[k] for k in range(len(self)))

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        mine, theirs = self._state(), other._state()
        return all(_same_entry(name, mine[name], theirs[name]) for name in mine)

    __hash__ = None  # type: ignore[assignment]

    # By its columns, which are read-only again once read back.
    def __reduce__(self):
        return _many_of, (self._state(),)

    def __repr__(self) -> str:
        return f"FisherExactManyResult({len(self)} tables)"

    def records(self) -> List[Dict[str, Any]]:
        """One dict per table with the command's column names (table, p_value, method, p_table,
        ci_low, ci_high, workspace, simulations, note, and the --statistics columns odds_ratio,
        conditional_odds_ratio, odds_ratio_low, odds_ratio_high, chi2, df, chi2_p_value, g2,
        g2_p_value); None for an empty column, "" for an empty note: the command's line, read
        back."""
        def floats(column):
            return [None if math.isnan(x) else x for x in column.tolist()]

        def counts(column):
            return [x or None for x in column.tolist()]

        def whole(column):
            return [None if math.isnan(x) else int(x) for x in column.tolist()]

        columns = (self.table.tolist(), floats(self.pvalue), self.method.tolist(),
                   floats(self.table_probability), floats(self.ci_low), floats(self.ci_high),
                   counts(self.workspace), counts(self.simulations), self.note.tolist()) + \
            tuple(whole(self.chi2_df) if name == "chi2_df" else floats(getattr(self, name))
                  for name in _STATISTICS)
        return [dict(zip(COLUMNS + tuple(STATISTICS_COLUMNS), line)) for line in zip(*columns)]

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


def _same_entry(name: str, mine: Any, theirs: Any) -> bool:
    if name == "_counts":  # tuples (or None) in object arrays, which == would compare as arrays
        return len(mine) == len(theirs) and all(a == b for a, b in zip(mine, theirs))
    if isinstance(mine, np.ndarray):
        return np.array_equal(mine, theirs, equal_nan=name in _FLOAT_COLUMNS)
    return mine == theirs


def _many_of(fields: Dict[str, Any]) -> FisherExactManyResult:
    for column in fields.values():
        if isinstance(column, np.ndarray):
            column.flags.writeable = False
    return _from_fields(FisherExactManyResult, fields)


def _one_of(fields: Dict[str, Any]) -> FisherExactResult:
    return _from_fields(FisherExactResult, fields)


for _cls in (ConfidenceInterval, FisherExactResult, FisherExactManyResult):
    _cls.__module__ = "vorlak"
