"""Fisher's exact test for r x c tables of counts, with the vorlak command's methods and numbers.

    >>> import vorlak
    >>> result = vorlak.fisher_exact([[1, 2, 0], [3, 0, 4]])
    >>> result.pvalue, result.method
    (0.13333333333333303, 'exact')
    >>> statistic, pvalue = result
    >>> result.chi2, result.chi2_df
    (6.428571428571428, 2)

fisher_exact computes one table on the calling thread; fisher_exact_many computes many on all
cores; vorlak.dask spreads them over a Dask cluster. The results equal the command's lines bit for
bit on the same build and CPU features. Every function and result pickles, so they work in
process pools (multiprocessing, concurrent.futures.ProcessPoolExecutor, joblib).
"""

from __future__ import annotations

from typing import Literal, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _vorlak
from ._results import ConfidenceInterval, FisherExactManyResult, FisherExactResult
from ._results import _many_of, _one_of
from ._vorlak import Error, __version__

__all__ = [
    "ConfidenceInterval",
    "Error",
    "FisherExactManyResult",
    "FisherExactResult",
    "__version__",
    "fisher_exact",
    "fisher_exact_many",
]

# The command's defaults, from the library itself.
_DEFAULTS = _vorlak.DEFAULTS
_SIMULATIONS = _DEFAULTS["simulations"]
_SEED = _DEFAULTS["seed"]
_MAX_WORK = _DEFAULTS["max_work"]
_MAX_MEMORY = _DEFAULTS["max_memory"]
_CONF_LEVEL = _DEFAULTS["conf_level"]

_SEED_KINDS = (np.random.Generator, np.random.SeedSequence)


def _seed_of(seed):
    """The 64-bit seed of a Generator (one draw from it) or a SeedSequence (its first 64-bit
    word); an integer as it is, for the extension to check."""
    if not isinstance(seed, _SEED_KINDS):
        return seed
    if isinstance(seed, np.random.Generator):
        return int(seed.integers(2**64, dtype=np.uint64))
    return int(seed.generate_state(1, dtype=np.uint64)[0])


_ALTERNATIVE = """alternative: "two-sided" (the package's p-value), or a 2 x 2 table's one-sided alternative on its
    odds ratio, as SciPy's: "less", P(X <= a), or "greater", P(X >= a), for X the first cell under
    the hypergeometric distribution of the margins (the exact sum); the odds ratio's interval is
    then one-sided too.
conf_level: the level of the conditional odds ratio's interval (odds_ratio_low, odds_ratio_high),
    above 0 and below 1."""

_PARAMETERS = """method: "auto", exact with the Monte Carlo fallback where the exact try cannot finish within the
    budget (the command's default); "exact", the exact p-value or vorlak.Error (--no-fallback);
    "hybrid", the hybrid approximation with hybrid_criteria (--hybrid=E,P,M); "monte-carlo", a
    Monte Carlo estimate for every table (--simulate).
fallback: None, as the method says; False keeps an exact or hybrid try that cannot finish as
    vorlak.Error (--no-fallback, also beside --hybrid). True with method="exact" is refused.
hybrid_criteria: (EXPLIM, PCTLIM, MINLIM) of method="hybrid" (None: (5, 80, 1)); refused beside
    another method, which would not use them.
simulations: B, the number of random tables of a Monte Carlo estimate (--simulations), from 1
    to 2**40.
seed: the random numbers' seed (--seed): an integer from 0 to 2**64 - 1, or a
    numpy.random.Generator, from which one 64-bit seed is drawn (advancing it: the same state
    gives the same results), or a numpy.random.SeedSequence, whose generate_state(1, uint64)
    word is the seed."""

_LIMITS = """workspace: one arena of this many 32-bit words, no retries (--workspace), from 1 to 2**28;
    excludes max_workspace.
max_workspace: the largest arena of the retries, in words (--max-workspace), from 200000 to 2**28;
    None: the command's default.
max_work: the work bound of one exact try (--max-work), from 1 to 2**62.
max_seconds: a wall-clock limit for the table (--max-seconds), above 0 and at most 1e9; None: off.
    It makes the result depend on the machine.
max_memory: bytes of arenas held at once (--max-memory), from 1 to 2**50: an integer, or a
    string as the option takes it, with K, M or G for KiB, MiB or GiB ("512M").
threads: the threads one table may use (--threads-per-table), from 1 to 1024; None: every core
    the process may run on (of fisher_exact_many's, those its other tables leave idle). The
    result is the same for every count.
round: accept fractional cells and let the package round them (--round)."""


def fisher_exact(
    table: ArrayLike,
    *,
    alternative: Literal["two-sided", "less", "greater"] = "two-sided",
    conf_level: float = _CONF_LEVEL,
    method: Literal["auto", "exact", "hybrid", "monte-carlo"] = "auto",
    fallback: Optional[bool] = None,
    hybrid_criteria: Optional[Tuple[float, float, float]] = None,
    simulations: int = _SIMULATIONS,
    seed: Union[int, np.random.Generator, np.random.SeedSequence] = _SEED,
    index: int = 1,
    workspace: Optional[int] = None,
    max_workspace: Optional[int] = None,
    max_work: int = _MAX_WORK,
    max_seconds: Optional[float] = None,
    max_memory: Union[int, str] = _MAX_MEMORY,
    threads: Optional[int] = None,
    round: bool = False,
) -> FisherExactResult:
    if type(seed) is not int:
        seed = _seed_of(seed)
    return _one_of(_vorlak.fisher_exact(
        table, alternative, conf_level, method, fallback, hybrid_criteria, simulations, seed, index, workspace,
        max_workspace, max_work, max_seconds, max_memory, threads, round))


fisher_exact.__doc__ = f"""Fisher's exact test of an r x c table of counts.

table: a 2-D array-like of non-negative whole numbers (nested lists, a NumPy array of integers or
    floats in any memory order, a strided view, a masked array without masked cells, anything
    numpy.asarray takes).
{_ALTERNATIVE}
{_PARAMETERS}
index: the table's number, which keys its random numbers: table k of a file gives the command's
    line for it with index=k.
{_LIMITS}

Returns a FisherExactResult, which unpacks as (statistic, pvalue). Raises ValueError for a table
of the wrong shape or a cell that is negative, fractional (unless round), NaN, infinite or masked,
naming the shape or the cell; TypeError for a cell that is not a number at all (a string, None),
naming it; ValueError or TypeError for a bad parameter, naming it and its range; ValueError for
a one-sided alternative of a table that is not 2 x 2 (the command's error line "a one-sided
alternative (less) needs a 2 x 2 table"), since it is the caller's choice, as a bad cell is;
vorlak.Error
(with .code and .message) for the package's report where no fallback applies, e.g. code 4 for a
table of one column; KeyboardInterrupt on Ctrl-C (main thread). The GIL is released while the
package computes; each thread keeps its own arena and state.
"""


def fisher_exact_many(
    tables: Union[Sequence[ArrayLike], ArrayLike],
    *,
    jobs: Optional[int] = None,
    start: int = 1,
    alternative: Literal["two-sided", "less", "greater"] = "two-sided",
    conf_level: float = _CONF_LEVEL,
    method: Literal["auto", "exact", "hybrid", "monte-carlo"] = "auto",
    fallback: Optional[bool] = None,
    hybrid_criteria: Optional[Tuple[float, float, float]] = None,
    simulations: int = _SIMULATIONS,
    seed: Union[int, np.random.Generator, np.random.SeedSequence] = _SEED,
    workspace: Optional[int] = None,
    max_workspace: Optional[int] = None,
    max_work: int = _MAX_WORK,
    max_seconds: Optional[float] = None,
    max_memory: Union[int, str] = _MAX_MEMORY,
    threads: Optional[int] = None,
    round: bool = False,
) -> FisherExactManyResult:
    return _many_of(_vorlak.fisher_exact_many(
        tables, jobs, start, alternative, conf_level, method, fallback, hybrid_criteria, simulations, _seed_of(seed),
        workspace, max_workspace, max_work, max_seconds, max_memory, threads, round))


fisher_exact_many.__doc__ = f"""Fisher's exact test of many tables on `jobs` threads (None: all cores).

tables: a sequence of tables (each as for fisher_exact, shapes free; a 1-D NumPy array of
    objects is one) or a 3-D array of shape (n, rows, columns).
jobs: threads, from 1 to 1024; the results are the same for every jobs.
start: the number of the first table (the others follow), which keys the random numbers as
    fisher_exact's index does; at most 2**63 - N for N tables.
{_ALTERNATIVE}
{_PARAMETERS}
    A Generator gives one seed for all the tables.
{_LIMITS}

Returns a FisherExactManyResult: NumPy arrays, one element per table in input order, and a
sequence of FisherExactResult by table. A bad table never raises: it gets method "error", p-value
NaN and a note, the message that fisher_exact would raise for its shape ("a table has two
dimensions (rows, columns); got shape (3,)") or for a cell that is not a number ("row 2, column 1:
None is not a number"), otherwise the command's note (a cell that is not a whole number, or the
package's report "code N: MESSAGE"; a one-sided alternative of a table that is not 2 x 2, whose
statistics are still given). Raises ValueError for an array that is neither 3-D nor 1-D of
objects, TypeError for an object that is not iterable, and for a bad parameter as fisher_exact
does.
"""
