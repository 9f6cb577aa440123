"""Type stub of the extension vorlak._vorlak (re-exported by vorlak)."""

from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Method = Literal["auto", "exact", "hybrid", "monte-carlo"]
TableLike = Union[Sequence[Sequence[float]], npt.ArrayLike]
# A number of bytes, or a string as --max-memory takes it: "512M" (K, M, G: KiB, MiB, GiB).
Bytes = Union[int, str]


class Error(Exception):
    """A table without an answer: the package's numbered report where no fallback applies, or,
    with code None, an exact try cut short with the fallback off."""
    code: Optional[int]
    message: str
    def __init__(self, code: Optional[int], message: str) -> None: ...


class FisherExactResult:
    """The result of fisher_exact: the command's line for the table."""
    @property
    def pvalue(self) -> float: ...
    @property
    def method(self) -> Literal["exact", "hybrid", "monte-carlo"]: ...
    @property
    def table_probability(self) -> float: ...
    @property
    def ci_low(self) -> float: ...
    @property
    def ci_high(self) -> float: ...
    @property
    def workspace(self) -> Optional[int]: ...
    @property
    def simulations(self) -> Optional[int]: ...
    @property
    def note(self) -> str: ...


class FisherExactManyResult:
    """The results of fisher_exact_many: one NumPy array per column."""
    @property
    def table(self) -> npt.NDArray[np.int64]: ...
    @property
    def pvalue(self) -> npt.NDArray[np.float64]: ...
    @property
    def method(self) -> npt.NDArray[np.str_]: ...
    @property
    def table_probability(self) -> npt.NDArray[np.float64]: ...
    @property
    def ci_low(self) -> npt.NDArray[np.float64]: ...
    @property
    def ci_high(self) -> npt.NDArray[np.float64]: ...
    @property
    def workspace(self) -> npt.NDArray[np.int64]: ...
    @property
    def simulations(self) -> npt.NDArray[np.int64]: ...
    @property
    def code(self) -> npt.NDArray[np.int32]: ...
    @property
    def note(self) -> npt.NDArray[np.object_]: ...
    def records(self) -> List[Dict[str, Any]]: ...
    def __len__(self) -> int: ...


def fisher_exact(
    table: TableLike,
    *,
    method: Method = "auto",
    fallback: Optional[bool] = None,
    hybrid_criteria: Optional[Tuple[float, float, float]] = None,
    simulations: int = 1000000,
    seed: int = 1,
    index: int = 1,
    workspace: Optional[int] = None,
    max_workspace: Optional[int] = None,
    max_work: int = 805306368,
    max_seconds: Optional[float] = None,
    max_memory: Bytes = 1073741824,
    round: bool = False,
) -> FisherExactResult: ...


def fisher_exact_many(
    tables: Union[Sequence[TableLike], npt.ArrayLike],
    *,
    jobs: Optional[int] = None,
    start: int = 1,
    method: Method = "auto",
    fallback: Optional[bool] = None,
    hybrid_criteria: Optional[Tuple[float, float, float]] = None,
    simulations: int = 1000000,
    seed: int = 1,
    workspace: Optional[int] = None,
    max_workspace: Optional[int] = None,
    max_work: int = 805306368,
    max_seconds: Optional[float] = None,
    max_memory: Bytes = 1073741824,
    round: bool = False,
) -> FisherExactManyResult: ...
