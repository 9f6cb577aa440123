"""Type stub of the package vorlak (a test checks it against the package's own signatures)."""

import dataclasses
from typing import (Any, Dict, Iterator, List, Literal, NamedTuple, Optional, Sequence, Tuple,
                    Union, overload)

import numpy as np
from numpy.typing import ArrayLike

__version__: str


class Error(Exception):
    """A table without an answer: the package's numbered report where no fallback applies, or,
    with code None, an exact try cut short with the fallback off."""
    code: Optional[int]
    message: str
    def __init__(self, code: Optional[int], message: str) -> None: ...


class ConfidenceInterval(NamedTuple):
    """A confidence interval, (low, high)."""
    low: float
    high: float


@dataclasses.dataclass(frozen=True, eq=False)
class FisherExactResult:
    """The result of fisher_exact: the command's line for the table, with its statistics
    (computed when first read); unpacks as (statistic, pvalue)."""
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
    def odds_ratio(self) -> float: ...
    @property
    def conditional_odds_ratio(self) -> float: ...
    @property
    def odds_ratio_low(self) -> float: ...
    @property
    def odds_ratio_high(self) -> float: ...
    @property
    def chi2(self) -> float: ...
    @property
    def chi2_df(self) -> Optional[int]: ...
    @property
    def chi2_pvalue(self) -> float: ...
    @property
    def g2(self) -> float: ...
    @property
    def g2_pvalue(self) -> float: ...
    @property
    def pvalue_interval(self) -> ConfidenceInterval: ...
    @property
    def odds_ratio_interval(self) -> ConfidenceInterval: ...
    def confidence_interval(self, conf_level: float = 0.95) -> ConfidenceInterval: ...
    def expected_counts(self) -> np.ndarray: ...
    def pearson_residuals(self) -> np.ndarray: ...
    def __iter__(self) -> Iterator[float]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> float: ...


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class FisherExactManyResult:
    """The results of fisher_exact_many: one NumPy array per field, and a sequence of
    FisherExactResult by table."""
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
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> FisherExactResult: ...
    @overload
    def __getitem__(self, index: slice) -> FisherExactManyResult: ...
    def __iter__(self) -> Iterator[FisherExactResult]: ...
    def records(self) -> List[Dict[str, Any]]: ...
    def to_pandas(self) -> Any: ...


def fisher_exact(
    table: ArrayLike,
    *,
    alternative: Literal["two-sided", "less", "greater"] = "two-sided",
    conf_level: float = 0.95,
    method: Literal["auto", "exact", "hybrid", "monte-carlo"] = "auto",
    fallback: Optional[bool] = None,
    hybrid_criteria: Optional[Tuple[float, float, float]] = None,
    simulations: int = 1000000,
    seed: Union[int, np.random.Generator, np.random.SeedSequence] = 1,
    index: int = 1,
    workspace: Optional[int] = None,
    max_workspace: Optional[int] = None,
    max_work: int = 805306368,
    max_seconds: Optional[float] = None,
    max_memory: Union[int, str] = 1073741824,
    threads: Optional[int] = None,
    round: bool = False,
) -> FisherExactResult: ...


def fisher_exact_many(
    tables: Union[Sequence[ArrayLike], ArrayLike],
    *,
    jobs: Optional[int] = None,
    start: int = 1,
    alternative: Literal["two-sided", "less", "greater"] = "two-sided",
    conf_level: float = 0.95,
    method: Literal["auto", "exact", "hybrid", "monte-carlo"] = "auto",
    fallback: Optional[bool] = None,
    hybrid_criteria: Optional[Tuple[float, float, float]] = None,
    simulations: int = 1000000,
    seed: Union[int, np.random.Generator, np.random.SeedSequence] = 1,
    workspace: Optional[int] = None,
    max_workspace: Optional[int] = None,
    max_work: int = 805306368,
    max_seconds: Optional[float] = None,
    max_memory: Union[int, str] = 1073741824,
    threads: Optional[int] = None,
    round: bool = False,
) -> FisherExactManyResult: ...
