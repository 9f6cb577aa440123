"""The module's results are the command's lines: one table at a time with its index, and many at
once, for every method, the fallback, and the error lines."""

import pytest

import vorlak
from conftest import lines, random_tables, record_of

# The published 5 x 7 table: code 6 in the fixed arena of 200000 words, exact in twice that.
PUBLISHED_5X7 = [[1, 2, 2, 1, 1, 0, 1], [2, 0, 0, 2, 3, 0, 0], [0, 1, 1, 1, 2, 7, 3],
                 [1, 1, 2, 0, 0, 0, 1], [0, 1, 1, 1, 1, 0, 0]]

TABLES = [
    [[1, 2, 0], [3, 0, 4]],
    [[1, 1], [1, 1]],                      # PRE rounds above 1: clamped
    [[50, 30, 10], [10, 30, 50]],          # exact 4.1e-13, hybrid far above
    [[3, 1, 4, 1], [5, 9, 2, 6], [5, 3, 5, 8]],
    PUBLISHED_5X7,
    [[50000, 49000], [48000, 51000]],      # code 5 in the network: the 2 x 2 hypergeometric sum
    [[1], [2], [3]],                       # one column: code 4
    [[0, 0], [0, 0]],                      # code 3
    [[1, 2, 3], [4, 5.5, 6]],              # not a whole number (rounded with --round)
    [[1, -2], [3, 4]],                     # code 2
    [[7, 0, 2]],                           # one row
] + random_tables(12, seed=20240611)

# (module options, command options): each pair means the same.
CASES = {
    "exact": ({}, []),
    "hybrid": ({"method": "hybrid"}, ["--hybrid"]),
    "hybrid criteria": ({"method": "hybrid", "hybrid_criteria": (3, 60, 0.5)},
                        ["--hybrid=3,60,0.5"]),
    "monte-carlo": ({"method": "monte-carlo", "simulations": 3000, "seed": 987654321},
                    ["--simulate", "--simulations", "3000", "--seed", "987654321"]),
    "fallback": ({"workspace": 200000, "simulations": 2000, "seed": 5},
                 ["--workspace", "200000", "--simulations", "2000", "--seed", "5"]),
    "no fallback": ({"method": "exact", "workspace": 200000},
                    ["--no-fallback", "--workspace", "200000"]),
    "hybrid no fallback": ({"method": "hybrid", "fallback": False, "workspace": 200000},
                           ["--hybrid", "--no-fallback", "--workspace", "200000"]),
    "round": ({"round": True}, ["--round"]),
}


@pytest.fixture(scope="module", params=CASES.values(), ids=CASES.keys())
def case(request, command):
    options, args = request.param
    return options, command.records(TABLES, *args)


def test_many_tables_give_the_commands_lines(case):
    options, expected = case
    assert lines(vorlak.fisher_exact_many(TABLES, **options).records()) == expected


def test_one_table_with_its_index_gives_its_line(case):
    options, expected = case
    many = vorlak.fisher_exact_many(TABLES, **options)
    for number, (table, line) in enumerate(zip(TABLES, expected), start=1):
        if line["method"] != "error":
            result = vorlak.fisher_exact(table, index=number, **options)
            assert record_of(result, number) == line
            assert many[number - 1] == result
            continue
        # A bad cell (the command's own note, or the package's code 2) is the caller's ValueError.
        note = line["note"]
        bad_cell = not note.startswith("code ") or note.startswith("code 2:")
        with pytest.raises(ValueError if bad_cell else vorlak.Error) as raised:
            vorlak.fisher_exact(table, index=number, **options)
        if not bad_cell:
            assert f"code {raised.value.code}: {raised.value.message}" == note
        elif not note.startswith("code "):
            assert str(raised.value) == note


def test_monte_carlo_lines_are_keyed_by_the_table_number(command):
    """The same table at different numbers draws different tables; start shifts the numbers."""
    options = {"method": "monte-carlo", "simulations": 500, "seed": 3}
    tables = [TABLES[3]] * 3
    expected = command.records([TABLES[0]] * 4 + tables, "--simulate", "--simulations", "500",
                               "--seed", "3")[4:]
    assert len({line["p_value"] for line in expected}) > 1
    many = vorlak.fisher_exact_many(tables, start=5, **options).records()
    assert lines(many) == expected
    assert [record_of(vorlak.fisher_exact(t, index=k, **options), k)
            for k, t in enumerate(tables, start=5)] == expected


def test_one_column_is_the_packages_code_4():
    with pytest.raises(vorlak.Error) as raised:
        vorlak.fisher_exact([[3], [4]])
    assert (raised.value.code, raised.value.message) == (4, "NCOL must be greater than 1.0.")
