"""Dask: a bag and an array of tables on a local cluster of two worker processes give the
command's lines, numbered from 1 across partitions of uneven lengths."""

import dask.array as da
import dask.bag as db
import numpy as np
import pytest
from distributed import Client, LocalCluster

import vorlak.dask
from conftest import random_tables
from test_agreement import PUBLISHED_5X7

# The 5 x 7 table falls back to Monte Carlo with no retries, keyed by its number.
OPTIONS = {"max_workspace": 200000, "simulations": 2000, "seed": 21}
ARGS = ["--max-workspace", "200000", "--simulations", "2000", "--seed", "21"]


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
    assert vorlak.dask.fisher_exact(bag, **OPTIONS).compute() == command.records(tables, *ARGS)


def test_an_array_of_tables_gives_the_commands_lines(client, command):
    stack = np.random.default_rng(32).integers(0, 7, size=(2500, 3, 4))
    array = da.from_array(stack, chunks=((300, 1000, 1, 1199), (3,), (4,)))
    records = vorlak.dask.fisher_exact(array, **OPTIONS).compute()
    assert records == command.records(stack.tolist(), *ARGS)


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
