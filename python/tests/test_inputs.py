"""Every form of a table gives the same result; every bad table or parameter its own error."""

import math
import subprocess
import sys

import numpy as np
import pytest

import vorlak

TABLE = [[3, 1, 4, 1], [5, 9, 2, 6], [5, 3, 5, 8]]


def strided(table):
    """A view with strides of 2 and 3 elements into a larger array."""
    big = np.full((2 * len(table), 3 * len(table[0])), -7, dtype=np.int64)
    big[::2, ::3] = table
    return big[::2, ::3]


def reversed_twice(table):
    """A view with negative strides along both axes."""
    return np.array(table)[::-1, ::-1].copy()[::-1, ::-1]


TABLE_FORMS = {
    "list": lambda t: t,
    "tuple": lambda t: tuple(tuple(row) for row in t),
    "int64 C order": lambda t: np.array(t, dtype=np.int64),
    "float64 Fortran order": lambda t: np.asfortranarray(np.array(t, dtype=np.float64)),
    "int32": lambda t: np.array(t, dtype=np.int32),
    "uint8": lambda t: np.array(t, dtype=np.uint8),
    "float32": lambda t: np.array(t, dtype=np.float32),
    "float16": lambda t: np.array(t, dtype=np.float16),
    "big-endian int32": lambda t: np.array(t, dtype=">i4"),
    "object array": lambda t: np.array(t, dtype=object),
    "transposed back": lambda t: np.array(t).T.copy().T,
    "strided view": strided,
    "negative strides": reversed_twice,
    "rows as arrays": lambda t: [np.array(row) for row in t],
    "NumPy scalars in lists": lambda t: [[np.int16(cell) for cell in row] for row in t],
    "floats in lists": lambda t: [[float(cell) for cell in row] for row in t],
    "masked array, nothing masked": lambda t: np.ma.masked_array(t, mask=np.zeros_like(t)),
}


def fields(result):
    return tuple(repr(getattr(result, name)) for name in (
        "pvalue", "method", "table_probability", "ci_low", "ci_high", "workspace",
        "simulations", "note"))


def test_every_form_of_a_table_gives_the_same_result():
    expected = fields(vorlak.fisher_exact(TABLE))
    for name, form in TABLE_FORMS.items():
        assert fields(vorlak.fisher_exact(form(TABLE))) == expected, name


def test_every_form_of_many_tables_gives_the_same_results():
    rng = np.random.default_rng(4)
    stack = rng.integers(0, 6, size=(40, 3, 4))
    expected = vorlak.fisher_exact_many(stack.tolist()).records()
    big = np.zeros((80, 3, 4), dtype=np.int64)
    big[::2] = stack
    forms = {
        "3-D array": stack,
        "3-D Fortran order": np.asfortranarray(stack),
        "3-D float32": stack.astype(np.float32),
        "strided stack": big[::2],
        "list of arrays": list(stack),
        "tuple of lists": tuple(table.tolist() for table in stack),
        "generator": (table for table in stack),
        "tables of mixed forms": [form(table.tolist())
                                  for form, table in zip(TABLE_FORMS.values(), stack)]
                                 + stack[len(TABLE_FORMS):].tolist(),
    }
    for name, tables in forms.items():
        assert vorlak.fisher_exact_many(tables).records() == expected, name


BAD_TABLES = [
    ([1, 2, 3], ValueError, "a table has two dimensions (rows, columns); got shape (3,)"),
    ([[[1, 2]]], ValueError, "a table has two dimensions (rows, columns); got shape (1, 1, 2)"),
    ([], ValueError, "a table has two dimensions (rows, columns); got shape (0,)"),
    (np.zeros((0, 3)), ValueError,
     "a table needs at least one row and one column; got shape (0, 3)"),
    ([[], []], ValueError, "a table needs at least one row and one column; got shape (2, 0)"),
    ([[1, 2], [3]], ValueError, "a table's rows have one length; row 2 has 1 cells, row 1 has 2"),
    ([[1, 2], [3, -1]], ValueError, "row 2, column 2: -1 is negative"),
    ([[1, 2.5], [3, 1.5]], ValueError, "row 1, column 2: 2.5 is not a whole number"),
    ([[1, 2], [math.nan, 1]], ValueError, "row 2, column 1: nan is not a number"),
    ([[1, math.inf], [3, 1]], ValueError, "row 1, column 2: inf is not a whole number"),
    (np.array([[1.0, 2.0], [3.0, -math.inf]]), ValueError, "row 2, column 2: -inf is negative"),
    ([[1, 2], [3, 10**400]], ValueError, "row 2, column 2: inf is not a whole number"),
    ([[1, 2], [3, -10**400]], ValueError, "row 2, column 2: -inf is negative"),
    (np.ma.masked_array([[1, 2], [3, 4]], mask=[[0, 0], [1, 1]]), ValueError,
     "row 2, column 1 is masked; a table's cells are counts, none of them masked (fill them, "
     "e.g. with .filled(0))"),
    ([[1, "2"], [3, 4]], TypeError, "row 1, column 2: '2' is not a number"),
    ([[1, 2], [None, 4]], TypeError, "row 2, column 1: None is not a number"),
    (np.array([[1 + 1j, 2], [3, 4]]), TypeError,
     "the cells of a table are numbers; got an array of dtype dtype('complex128')"),
]


def test_each_bad_table_names_its_shape_or_cell():
    for table, error, message in BAD_TABLES:
        with pytest.raises(error) as raised:
            vorlak.fisher_exact(table)
        assert str(raised.value) == message, table


# Converting a cell runs its __float__, Python code that can change the lists holding the table;
# here it empties them and litters the freed memory. The reader must hold what it reads (else it
# crashes, hence a separate interpreter) and read the table as it was at the call.
SHRINKING_CELL = """
import vorlak

class Shrinking:
    def __init__(self, table):
        self.table = table

    def __float__(self):
        for row in self.table:
            row.clear()
        self.table.clear()
        self.litter = [[object()] * 8 for _ in range(1000)]
        return 1.0

def shrinking_table():
    table = [[1] * 30 for _ in range(2)]
    table[0][0] = Shrinking(table)
    return table

expected = vorlak.fisher_exact_many([[[1] * 30] * 2]).records()
print(repr(vorlak.fisher_exact(shrinking_table())) == repr(vorlak.fisher_exact([[1] * 30] * 2)),
      vorlak.fisher_exact_many([shrinking_table()]).records() == expected)
"""


def test_a_cell_that_empties_its_table_while_read_leaves_the_table_as_it_was():
    run = subprocess.run([sys.executable, "-c", SHRINKING_CELL], capture_output=True, text=True,
                         check=False)
    assert (run.returncode, run.stdout) == (0, "True True\n"), run.stderr


class FailingCell:
    def __float__(self):
        raise ZeroDivisionError("the cell's own fault")


def test_an_exception_of_a_cells_conversion_is_its_own():
    for table in ([[1, FailingCell()], [3, 4]], np.array([[1, FailingCell()], [3, 4]], dtype=object)):
        with pytest.raises(ZeroDivisionError, match="the cell's own fault"):
            vorlak.fisher_exact(table)
        with pytest.raises(ZeroDivisionError, match="the cell's own fault"):
            vorlak.fisher_exact_many([TABLE, table])


def test_round_takes_fractional_cells_as_the_package_rounds_them():
    rounded = vorlak.fisher_exact([[1, 2.4], [3, 1.6]], round=True)
    assert fields(rounded) == fields(vorlak.fisher_exact([[1, 2], [3, 2]]))
    with pytest.raises(ValueError, match="row 1, column 2: -0.5 is negative"):
        vorlak.fisher_exact([[1, -0.5], [3, 1]], round=True)
    with pytest.raises(ValueError, match="row 2, column 1: inf is not finite"):
        vorlak.fisher_exact([[1, 0.5], [math.inf, 1]], round=True)


def test_a_bad_table_among_many_gets_an_error_line_with_its_fault():
    good = vorlak.fisher_exact_many([TABLE]).records()[0]
    for table, _, message in BAD_TABLES:
        records = vorlak.fisher_exact_many([TABLE, table, TABLE]).records()
        assert [records[0], dict(records[2], table=1)] == [good, good], message
        bad = records[1]
        assert (bad["table"], bad["method"], bad["p_value"]) == (2, "error", None), message
        if message.endswith(("is negative", "nan is not a number")):
            assert bad["note"].startswith("code 2: "), message  # the package's own report
        else:
            assert bad["note"] == message


def test_bad_tables_in_arrays_of_tables():
    empty = vorlak.fisher_exact_many(np.ones((3, 0, 2)))
    assert list(empty.method) == ["error"] * 3 and np.isnan(empty.pvalue).all()
    assert set(empty.note) == {"a table needs at least one row and one column; got shape (0, 2)"}
    assert len(vorlak.fisher_exact_many(np.ones((0, 2, 2)))) == 0
    objects = np.array([TABLE, TABLE], dtype=object)
    objects[1, 2, 3] = None
    assert list(vorlak.fisher_exact_many(objects).note) == [
        "", "row 3, column 4: None is not a number"]
    mixed = [TABLE, [[1, 2], [3, 4]], [1, 2]]
    as_objects = np.empty(len(mixed), dtype=object)
    as_objects[:] = [np.array(table) for table in mixed]
    assert vorlak.fisher_exact_many(as_objects).records() == \
        vorlak.fisher_exact_many(mixed).records()
    masked = np.ma.masked_array(np.ones((3, 2, 2)), mask=False)
    masked[1, 1, 0] = np.ma.masked
    assert [note.split(";")[0] for note in vorlak.fisher_exact_many(masked).note] == [
        "hypergeometric sum", "row 2, column 1 is masked", "hypergeometric sum"]
    # What is no collection of tables at all is still the caller's error.
    with pytest.raises(ValueError, match=r"three dimensions .*got shape \(2, 2\)"):
        vorlak.fisher_exact_many(np.ones((2, 2)))
    with pytest.raises(TypeError):
        vorlak.fisher_exact_many(5)


BAD_OPTIONS = [
    ({"alternative": "two_sided"}, ValueError, "alternative"),
    ({"conf_level": 1}, ValueError, "conf_level is a number above 0 and below 1; got 1"),
    ({"conf_level": 0.0}, ValueError, "conf_level"),
    ({"conf_level": math.nan}, ValueError, "conf_level"),
    ({"conf_level": "0.9"}, ValueError, "conf_level"),
    ({"method": "fast"}, ValueError, "method"),
    ({"method": "exact", "fallback": True}, ValueError, "fallback"),
    ({"fallback": 0}, TypeError, "fallback"),
    ({"method": "hybrid", "hybrid_criteria": (5, 80)}, ValueError, "hybrid_criteria"),
    # Criteria that the method would ignore.
    ({"hybrid_criteria": (5, 80, 1)}, ValueError, 'hybrid_criteria is used by method="hybrid"'),
    ({"method": "monte-carlo", "hybrid_criteria": (3, 60, 0.5)}, ValueError,
     'hybrid_criteria is used by method="hybrid" only; got method="monte-carlo"'),
    ({"simulations": 0}, ValueError, "simulations"),
    ({"simulations": 2.5}, TypeError, "simulations"),
    ({"seed": -1}, ValueError, "seed"),
    ({"seed": 2**64}, ValueError, "seed"),
    ({"index": 0}, ValueError, "index"),
    ({"workspace": 0}, ValueError, r"workspace is from 1 to 2\*\*28"),
    ({"workspace": 2**28 + 1}, ValueError, r"workspace is from 1 to 2\*\*28"),
    ({"workspace": 2**64}, ValueError, r"workspace is from 1 to 2\*\*28"),
    ({"max_workspace": 2**63}, ValueError, r"max_workspace is from 200000 to 2\*\*28"),
    ({"workspace": 400000, "max_workspace": 800000}, ValueError, "exclude each other"),
    ({"max_work": 0}, ValueError, "max_work"),
    ({"max_seconds": 0}, ValueError, "max_seconds"),
    ({"max_seconds": math.nan}, ValueError, "max_seconds"),
    ({"max_seconds": "1"}, ValueError, "max_seconds is None or a number of seconds above 0 and "
     "at most 1e9; got '1'"),
    ({"max_seconds": 2e9}, ValueError, "max_seconds .* at most 1e9"),
    ({"max_memory": 0}, ValueError, "max_memory"),
    ({"max_memory": "12k"}, ValueError, "max_memory"),
    ({"max_memory": 1.5}, TypeError, "max_memory"),
]


def test_each_bad_parameter_is_named():
    for options, error, name in BAD_OPTIONS:
        with pytest.raises(error, match=name):
            vorlak.fisher_exact(TABLE, **options)
        many_options = {k: v for k, v in options.items() if k != "index"}
        if many_options:
            with pytest.raises(error, match=name):
                vorlak.fisher_exact_many([TABLE], **many_options)
    for jobs in (0, -3, 10**6):
        with pytest.raises(ValueError, match="jobs"):
            vorlak.fisher_exact_many([TABLE], jobs=jobs)
    with pytest.raises(ValueError, match="start"):
        vorlak.fisher_exact_many([TABLE], start=0)


def test_table_numbers_beyond_64_bits_are_refused():
    last = 2**63 - 1
    assert list(vorlak.fisher_exact_many([TABLE], start=last).table) == [last]
    for tables in ([TABLE, TABLE], np.array([TABLE, TABLE]), (t for t in [TABLE, TABLE])):
        with pytest.raises(ValueError, match=r"start is from 1 to 2\*\*63 - N for N tables"):
            vorlak.fisher_exact_many(tables, start=last)


def test_each_range_is_the_commands(command):
    for name, largest in (("simulations", 2**40), ("max_work", 2**62), ("max_memory", 2**50)):
        option = "--" + name.replace("_", "-")
        assert command.refusal(option, str(largest)) is None, name
        assert command.refusal(option, str(largest + 1)) is not None, name
        vorlak.fisher_exact(TABLE, **{name: largest})
        for outside in (0, largest + 1, 2**64):
            with pytest.raises(ValueError, match=rf"{name} is from 1 to 2\*\*{largest.bit_length() - 1};"):
                vorlak.fisher_exact(TABLE, **{name: outside})


# --max-memory's values: the module takes them as strings, as the command does.
MEMORY_TEXTS = ["1", "4096", "512K", "64M", "1G", "1048576G", "0", "-1", "12k", "1.5G", "G", "",
                "1048577G", " 1G", "1 G"]


def test_max_memory_takes_what_the_commands_option_takes(command):
    expected = fields(vorlak.fisher_exact(TABLE))
    for text in MEMORY_TEXTS:
        refusal = command.refusal("--max-memory", text)
        if refusal is None:
            assert fields(vorlak.fisher_exact(TABLE, max_memory=text)) == expected, text
        else:
            with pytest.raises(ValueError) as raised:
                vorlak.fisher_exact(TABLE, max_memory=text)
            assert str(raised.value).replace("max_memory", "--max-memory") in refusal, text
