"""Dask: a bag and an array of tables on a local cluster of two worker processes give the
command's lines, numbered from 1 across partitions of uneven lengths, as records whose numeric
fields are numbers (NaN where empty), which make a DataFrame for any mix of methods."""

import math

import dask.array as da
import dask.bag as db
import numpy as np
import pytest
from distributed import Client, LocalCluster

import vorlak.dask
from conftest import STATISTICS_COLUMNS, lines, random_tables
from test_agreement import PUBLISHED_5X7

# The 5 x 7 table falls back to Monte Carlo with no retries, keyed by its number.
OPTIONS = {"max_workspace": 200000, "simulations": 2000, "seed": 21}
ARGS = ["--max-workspace", "200000", "--simulations", "2000", "--seed", "21"]


def as_records(records):
    """Records with NaN for an empty numeric field as the command's lines read back (None)."""
    for record in records:
        assert all(isinstance(record[name], float) for name in
                   ("p_value", "p_table", "ci_low", "ci_high", "workspace", "simulations")
                   + STATISTICS_COLUMNS)
    return [{name: None if isinstance(value, float) and math.isnan(value) else value
             for name, value in record.items()} for record in records]


def as_lines(records):
    """The records' columns of the command's lines without --statistics."""
    return lines(as_records(records))


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, processes=True, host="127.0.0.1", threads_per_worker=2,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        yield client


def test_a_bag_of_tables_gives_the_commands_lines(client, command):
    tables = random_tables(3000, seed=31)
    for position in (5, 1200, 2999):
        tables[position] = PUBLISHED_5X7
    bag = db.from_sequence(tables, partition_size=433)
    assert as_lines(vorlak.dask.fisher_exact(bag, **OPTIONS).compute()) == \
        command.records(tables, *ARGS)


def test_an_array_of_tables_gives_the_commands_lines(client, command):
    stack = np.random.default_rng(32).integers(0, 7, size=(2500, 3, 4))
    array = da.from_array(stack, chunks=((300, 1000, 1, 1199), (3,), (4,)))
    records = vorlak.dask.fisher_exact(array, **OPTIONS).compute()
    assert as_lines(records) == command.records(stack.tolist(), *ARGS)


def test_partitions_of_any_mix_of_methods_make_one_data_frame(client, command):
    # Partitions that are all exact, all Monte Carlo, all errors, and mixed.
    tables = [[[1, 2], [3, 4]]] * 3 + [PUBLISHED_5X7] * 3 + [[[2], [3]]] * 3 + \
        [[[1, 2], [3, 4]], PUBLISHED_5X7, [[0, 0], [0, 0]]]
    bag = db.from_sequence(tables, partition_size=3)
    expected = command.records(tables, *ARGS)
    for meta in ({}, {"meta": vorlak.dask.META}):
        frame = vorlak.dask.fisher_exact(bag, **OPTIONS).to_dataframe(**meta).compute()
        assert frame.dtypes.to_dict() == vorlak.dask.META.dtypes.to_dict()
        assert as_lines(frame.to_dict("records")) == expected
        # The statistics are fisher_exact_many's, an empty one NaN.
        assert as_records(frame.to_dict("records")) == \
            vorlak.fisher_exact_many(tables, **OPTIONS).records()


def test_a_generator_seed_is_drawn_once_for_all_partitions(client):
    tables = [PUBLISHED_5X7] * 4
    bag = db.from_sequence(tables, partition_size=1)
    options = dict(OPTIONS, seed=np.random.default_rng(8))
    word = int(np.random.default_rng(8).integers(2**64, dtype=np.uint64))
    expected = vorlak.fisher_exact_many(tables, **dict(OPTIONS, seed=word)).records()
    assert as_records(vorlak.dask.fisher_exact(bag, **options).compute()) == expected


def test_the_alternative_and_conf_level_reach_every_partition(client):
    tables = [[[1, 2], [3, 4]], [[1, 2, 0], [3, 0, 4]], [[12, 5], [7, 30]]]
    options = {"alternative": "greater", "conf_level": 0.8}
    bag = db.from_sequence(tables, partition_size=1)
    records = as_records(vorlak.dask.fisher_exact(bag, **options).compute())
    assert records == vorlak.fisher_exact_many(tables, **options).records()
    assert records != vorlak.fisher_exact_many(tables).records()
    assert records[1]["note"] == "a one-sided alternative (greater) needs a 2 x 2 table"


def test_collections_that_are_not_tables_are_refused():
    stack = da.zeros((10, 3, 4), chunks=(5, 2, 4))
    with pytest.raises(ValueError, match="first axis only"):
        vorlak.dask.fisher_exact(stack)
    with pytest.raises(ValueError, match="three dimensions"):
        vorlak.dask.fisher_exact(da.zeros((10, 3), chunks=5))
    with pytest.raises(TypeError, match="start"):
        vorlak.dask.fisher_exact(db.from_sequence([[[1, 2], [3, 4]]]), start=3)
    with pytest.raises(ValueError, match="method"):
        vorlak.dask.fisher_exact(db.from_sequence([[[1, 2], [3, 4]]]), method="fast")
