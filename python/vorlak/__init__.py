"""Fisher's exact test for r x c tables of counts, with the vorlak command's methods and numbers.

    >>> import vorlak
    >>> result = vorlak.fisher_exact([[1, 2, 0], [3, 0, 4]])
    >>> result.pvalue, result.method
    (0.13333333333333303, 'exact')

fisher_exact computes one table on the calling thread; fisher_exact_many computes many on all
cores; vorlak.dask spreads them over a Dask cluster. The results equal the command's lines bit for
bit on the same build and CPU features.
"""

from ._vorlak import (
    Error,
    FisherExactManyResult,
    FisherExactResult,
    __version__,
    fisher_exact,
    fisher_exact_many,
)

__all__ = [
    "Error",
    "FisherExactManyResult",
    "FisherExactResult",
    "__version__",
    "fisher_exact",
    "fisher_exact_many",
]
