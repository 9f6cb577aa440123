"""Threads: the same results for every jobs and from concurrent Python threads; Ctrl-C stops a
long call with KeyboardInterrupt through the package's stop condition."""

import os
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import vorlak
from conftest import lines, random_tables, record_of
from test_agreement import PUBLISHED_5X7

# Some tables fall back to Monte Carlo (no retries beyond the fixed arena), whose draws are keyed
# by the table number: a result that moved between threads would show.
OPTIONS = {"max_workspace": 200000, "simulations": 4000, "seed": 11}
TABLES = random_tables(300, seed=8) + [PUBLISHED_5X7] * 5 + [[[2], [3]], [[0, 0], [0, 0]]]


def columns(result):
    return {name: getattr(result, name) for name in (
        "table", "pvalue", "method", "table_probability", "ci_low", "ci_high", "workspace",
        "simulations", "code", "note")}


def test_many_tables_are_the_same_for_every_jobs():
    results = [columns(vorlak.fisher_exact_many(TABLES, jobs=jobs, **OPTIONS))
               for jobs in (1, 3, None)]
    assert set(results[0]["method"]) == {"exact", "monte-carlo", "error"}
    for other in results[1:]:
        for name, column in results[0].items():
            np.testing.assert_array_equal(other[name], column, err_msg=name)


def test_one_table_is_the_same_on_every_number_of_threads():
    # Monte Carlo's draws and the exact try beyond the fixed arena take the threads; the result
    # is the one thread's, bit for bit.
    for options in ({"method": "monte-carlo", "simulations": 50000, "seed": 3}, {}):
        results = [vorlak.fisher_exact(PUBLISHED_5X7, threads=threads, **options)
                   for threads in (1, 2, 5, None)]
        assert all(result == results[0] for result in results[1:]), options
    many = [columns(vorlak.fisher_exact_many(TABLES, jobs=2, threads=threads, **OPTIONS))
            for threads in (1, 3)]
    for name, column in many[0].items():
        np.testing.assert_array_equal(many[1][name], column, err_msg=name)
    for bad in (0, 1025, -1):
        with pytest.raises(ValueError, match="threads"):
            vorlak.fisher_exact(PUBLISHED_5X7, threads=bad)


def test_concurrent_calls_from_python_threads_agree():
    tables = [t for t in TABLES if len(t[0]) > 1 and any(map(any, t))]

    def one(numbered):
        number, table = numbered
        return record_of(vorlak.fisher_exact(table, index=number, **OPTIONS), number)

    alone = list(map(one, enumerate(tables, start=1)))
    with ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(one, enumerate(tables, start=1))) == alone


# Long calls, each stopped inside its one long stage: Monte Carlo of a 10 x 10 table of N = 12900
# (about 19 s of draws on one core here, up to its work bound), and the exact try of a 6 x 6
# table of N = 71 (about 13 s), with no work bound.
LONG_DRAWS_TABLE = (np.arange(100).reshape(10, 10) % 7 * 50 + 30).tolist()
LONG_DRAWS = {"method": "monte-carlo", "simulations": 2**40}
LONG_EXACT_TABLE = [[4, 2, 4, 0, 3, 1], [1, 3, 3, 4, 1, 4], [4, 1, 0, 3, 4, 2], [0, 0, 1, 3, 1, 0],
                    [3, 3, 0, 2, 1, 2], [0, 3, 1, 2, 2, 3]]
LONG_EXACT = {"method": "exact", "max_work": 2**62, "workspace": 2**22}
# Delay of the signal; the call must end within a second after it (the stop condition is read
# every few thousand units of work, so it answers in milliseconds).
SIGNAL_DELAY = 0.3
ANSWER_WITHIN = 1.0


@pytest.mark.parametrize("call", [
    lambda: vorlak.fisher_exact(LONG_DRAWS_TABLE, **LONG_DRAWS),
    lambda: vorlak.fisher_exact_many([LONG_DRAWS_TABLE] * 3, jobs=2, **LONG_DRAWS),
    lambda: vorlak.fisher_exact(LONG_EXACT_TABLE, **LONG_EXACT),
], ids=["fisher_exact monte-carlo", "fisher_exact_many monte-carlo", "fisher_exact exact"])
def test_sigint_from_another_thread_interrupts_a_long_call(call):
    # The signal comes from a Python thread, which runs only while the call has the GIL released.
    timer = threading.Timer(SIGNAL_DELAY, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        call()
    assert time.monotonic() - started < SIGNAL_DELAY + ANSWER_WITHIN
    timer.join()
    # The thread's arena and state serve the next call.
    for options in (LONG_DRAWS | {"simulations": 5000}, LONG_EXACT):
        expected = lines(vorlak.fisher_exact_many([PUBLISHED_5X7], jobs=1, **options).records())[0]
        assert record_of(vorlak.fisher_exact(PUBLISHED_5X7, **options), 1) == expected


def test_sigint_ignored_by_the_program_stays_ignored():
    options = {"method": "monte-carlo", "simulations": 3 * 10**6}
    expected = lines(vorlak.fisher_exact_many([PUBLISHED_5X7], **options).records())[0]
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        timer = threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        result = vorlak.fisher_exact(PUBLISHED_5X7, **options)
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert record_of(result, 1) == expected
