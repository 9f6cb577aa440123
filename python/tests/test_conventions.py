"""The module behaves as the field's Python code expects: results that unpack, compare, pickle and
print; callables that work in process pools; seeds from NumPy's generators; many results as a
sequence of single results and as a pandas DataFrame."""

import concurrent.futures
import dataclasses
import functools
import math
import multiprocessing
import pickle

import numpy as np
import pytest

import vorlak
import vorlak.dask
from test_agreement import PUBLISHED_5X7

TABLE = [[1, 2, 0], [3, 0, 4]]
# A Monte Carlo result (interval filled) and an exact one (interval NaN), of one call each.
MONTE_CARLO = {"method": "monte-carlo", "simulations": 2000, "seed": 9}


def test_a_result_unpacks_compares_pickles_and_prints():
    for result in (vorlak.fisher_exact(TABLE), vorlak.fisher_exact(TABLE, **MONTE_CARLO)):
        statistic, pvalue = result
        assert (statistic, pvalue) == (result.statistic, result.pvalue) == tuple(result)
        assert result[1] == result.pvalue and len(result) == 2
        assert result.statistic == result.table_probability
        assert result.pvalue_interval == (result.ci_low, result.ci_high) or \
            math.isnan(result.ci_low)
        copy = pickle.loads(pickle.dumps(result))
        assert copy == result and hash(copy) == hash(result)   # NaN fields too
        assert copy != dataclasses.replace(result, note="other")
        assert f"pvalue={result.pvalue!r}" in repr(result) and "method=" in repr(result)
        with pytest.raises(dataclasses.FrozenInstanceError):
            result.pvalue = 0.5
    interval = vorlak.fisher_exact(TABLE, **MONTE_CARLO).pvalue_interval
    assert interval.low < interval.high and isinstance(interval, vorlak.ConfidenceInterval)


def test_many_results_are_a_sequence_of_single_results():
    tables = [TABLE, [[3], [4]], PUBLISHED_5X7, [[1, 2], [3, 4]]]
    options = {"max_workspace": 200000, "simulations": 1000, "seed": 4}
    many = vorlak.fisher_exact_many(tables, **options)
    assert len(many) == len(list(many)) == 4
    for number, (table, item) in enumerate(zip(tables, many), start=1):
        if item.method == "error":
            with pytest.raises(vorlak.Error):
                vorlak.fisher_exact(table, index=number, **options)
            assert math.isnan(item.pvalue) and item.note.startswith("code 4:")
        else:
            assert item == vorlak.fisher_exact(table, index=number, **options)
    assert many[-1] == many[3] and many[np.int64(2)] == many[2]
    assert many[1:3] == vorlak.fisher_exact_many(tables[1:3], start=2, **options)
    assert list(many[::2]) == [many[0], many[2]]
    with pytest.raises(IndexError):
        many[4]
    copy = pickle.loads(pickle.dumps(many))
    assert copy == many
    for result in (many, copy):
        with pytest.raises(ValueError):
            result.pvalue[0] = 0.5


def test_many_results_as_a_pandas_data_frame():
    pd = pytest.importorskip("pandas")
    many = vorlak.fisher_exact_many([TABLE, [[3], [4]], PUBLISHED_5X7],
                                    max_workspace=200000, simulations=1000)
    frame = many.to_pandas()
    assert list(frame.columns) == [field.name for field in dataclasses.fields(many)]
    assert frame["pvalue"].tolist()[::2] == many.pvalue.tolist()[::2]
    assert frame["workspace"].dtype == "Int64"
    assert frame["workspace"].isna().tolist() == [False, True, True]
    assert frame["simulations"].tolist()[2] == 1000
    assert frame["method"].tolist() == ["exact", "error", "monte-carlo"]
    assert isinstance(frame, pd.DataFrame)


# Tables for the process pools, one of which has no answer (code 4), whose vorlak.Error must
# come back through the pool.
POOL_TABLES = [TABLE, [[5, 1], [2, 7]], PUBLISHED_5X7]
POOL_OPTIONS = {"max_workspace": 200000, "simulations": 1000, "seed": 12}


def test_every_callable_and_result_pickles():
    objects = [vorlak.fisher_exact, vorlak.fisher_exact_many, vorlak.dask.fisher_exact,
               vorlak.Error(4, "NCOL must be greater than 1.0."), vorlak.Error(None, "cut short"),
               functools.partial(vorlak.fisher_exact, method="hybrid")]
    for thing in objects:
        copy = pickle.loads(pickle.dumps(thing))
        if isinstance(thing, vorlak.Error):
            assert (type(copy), copy.code, copy.message, str(copy)) == \
                (vorlak.Error, thing.code, thing.message, str(thing))
        elif isinstance(thing, functools.partial):
            assert copy.func is thing.func and copy.keywords == thing.keywords
        else:
            assert copy is thing


@pytest.mark.parametrize("context", ["spawn", "fork"])
def test_process_pools_give_the_same_results(context):
    one = functools.partial(vorlak.fisher_exact, **POOL_OPTIONS)
    expected = [one(table) for table in POOL_TABLES]
    with concurrent.futures.ProcessPoolExecutor(
            2, mp_context=multiprocessing.get_context(context)) as pool:
        assert list(pool.map(one, POOL_TABLES)) == expected
        assert list(pool.map(vorlak.fisher_exact, POOL_TABLES[:2])) == \
            [vorlak.fisher_exact(table) for table in POOL_TABLES[:2]]
        with pytest.raises(vorlak.Error) as raised:
            pool.submit(vorlak.fisher_exact, [[3], [4]]).result()
        assert raised.value.code == 4
        many = pool.submit(vorlak.fisher_exact_many, POOL_TABLES, **POOL_OPTIONS).result()
        assert many == vorlak.fisher_exact_many(POOL_TABLES, **POOL_OPTIONS)
    with multiprocessing.get_context(context).Pool(2) as pool:
        assert pool.map(one, POOL_TABLES) == expected


def test_a_seed_from_a_generator_or_a_seed_sequence():
    def estimate(seed):
        return vorlak.fisher_exact(PUBLISHED_5X7, method="monte-carlo", simulations=5000,
                                   seed=seed).pvalue
    # One 64-bit draw from a Generator, as documented: the same state, the same result.
    word = int(np.random.default_rng(5).integers(2**64, dtype=np.uint64))
    generator = np.random.default_rng(5)
    assert estimate(generator) == estimate(word)
    assert estimate(generator) != estimate(word)   # the first call advanced it
    sequence = np.random.SeedSequence(77)
    assert estimate(sequence) == estimate(sequence) == \
        estimate(int(sequence.generate_state(1, np.uint64)[0]))
    many = vorlak.fisher_exact_many([PUBLISHED_5X7] * 2, method="monte-carlo", simulations=5000,
                                    seed=np.random.default_rng(5))
    assert many.pvalue[0] == estimate(word)
    with pytest.raises(TypeError, match="seed"):
        estimate(np.random.RandomState(3))
