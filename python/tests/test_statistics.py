"""The statistics beside the p-value: against SciPy's own computations (fisher_exact's one-sided
p-values and sample odds ratio, odds_ratio(kind="conditional") and its interval, chi2_contingency's
X2 and G2), the same from one table as from many, and the command's --statistics columns."""

import math
import pickle
import re

import numpy as np
import pytest
from scipy import stats
from scipy.stats.contingency import odds_ratio

import vorlak
from test_agreement import TABLES

ALTERNATIVES = ("two-sided", "less", "greater")

TWO_BY_TWO = [
    [[1, 2], [3, 4]],
    [[12, 5], [7, 30]],
    [[20, 33], [41, 17]],
    [[200, 150], [170, 240]],
    [[10, 1], [1, 10]],
    [[1, 1], [1, 1]],
    [[0, 5], [7, 2]],       # first cell at its least: conditional odds ratio 0
    [[3, 0], [0, 4]],       # b c = 0 < a d: sample odds ratio inf
    [[1, 0], [2, 3]],
    [[0, 0], [3, 4]],       # an empty row: NaN odds ratios, p-value 1
]
HAS_EMPTY_LINE = [0 in np.sum(t, axis=0) or 0 in np.sum(t, axis=1) for t in TWO_BY_TWO]

# Tables of SciPy's chi2_contingency (no empty line), 2 x 2 to 4 x 5.
CONTINGENCY = [
    [[1, 2], [3, 4]],
    [[12, 5], [7, 30]],
    [[1, 2, 1], [3, 1, 4]],
    [[3, 1, 4, 1], [5, 9, 2, 6], [5, 3, 5, 8]],
    [[500, 20], [3, 1]],
    [[1000, 1, 3], [1, 1000, 2]],
    [[2, 7, 1, 8, 2], [8, 1, 8, 2, 8], [4, 5, 9, 0, 4], [5, 2, 3, 5, 3]],
]

STATISTICS = ("odds_ratio", "conditional_odds_ratio", "odds_ratio_low", "odds_ratio_high",
              "chi2", "chi2_df", "chi2_pvalue", "g2", "g2_pvalue")


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a)
                      and math.isnan(b))


def close(mine, theirs, rtol, atol=0.0):
    """Equal within rtol (and atol), infinities and zeros alike."""
    if mine == theirs:
        return True
    return math.isfinite(theirs) and abs(mine - theirs) <= rtol * abs(theirs) + atol


# SciPy finds the interval's bounds by brentq to its absolute xtol (2e-12): a small lower bound
# is only that close (1.2e-9 relative at 1.25e-4, whose mpmath root is vorlak's to 2e-15).
SCIPY_BOUND_ATOL = 2e-12


@pytest.mark.parametrize("alternative", ALTERNATIVES)
def test_2x2_statistic_and_p_value_are_scipys_fisher_exact(alternative):
    many = vorlak.fisher_exact_many(TWO_BY_TWO, alternative=alternative)
    for k, table in enumerate(TWO_BY_TWO):
        theirs = stats.fisher_exact(table, alternative)
        mine = vorlak.fisher_exact(table, alternative=alternative)
        # The sample odds ratio is one division of exact products, as SciPy's is.
        assert same(mine.statistic, float(theirs.statistic)), table
        assert same(many.statistic[k], mine.statistic) and same(mine.odds_ratio, mine.statistic)
        assert close(mine.pvalue, theirs.pvalue, 1e-12), (table, mine.pvalue, theirs.pvalue)
        assert many.pvalue[k] == mine.pvalue


@pytest.mark.parametrize("alternative", ALTERNATIVES)
def test_conditional_odds_ratio_and_interval_are_scipys(alternative):
    for table, empty in zip(TWO_BY_TWO, HAS_EMPTY_LINE):
        mine = vorlak.fisher_exact(table, alternative=alternative)
        if empty:   # SciPy refuses the table: one table has its margins, nothing to estimate
            assert math.isnan(mine.conditional_odds_ratio)
            assert mine.odds_ratio_interval == (0, math.inf)
            continue
        theirs = odds_ratio(table, kind="conditional")
        assert close(mine.conditional_odds_ratio, theirs.statistic, 1e-12), table
        for level in (0.95, 0.9, 0.999):
            expected = theirs.confidence_interval(level, alternative)
            interval = mine.confidence_interval(level)
            for mine_bound, scipy_bound in zip(interval, expected):
                assert close(mine_bound, scipy_bound, 1e-10, SCIPY_BOUND_ATOL), \
                    (table, level, interval, expected)
            # The fields at a conf_level are the method's interval at it, bit for bit.
            at_level = vorlak.fisher_exact(table, alternative=alternative, conf_level=level)
            assert at_level.odds_ratio_interval == interval
        assert mine.odds_ratio_interval == mine.confidence_interval()


def test_chi2_g2_expected_counts_and_residuals_are_scipys():
    for table in CONTINGENCY:
        mine = vorlak.fisher_exact(table, method="monte-carlo", simulations=100)
        x2 = stats.chi2_contingency(table, correction=False)
        g2 = stats.chi2_contingency(table, correction=False, lambda_="log-likelihood")
        assert mine.chi2_df == x2.dof
        for value, expected in ((mine.chi2, x2.statistic), (mine.chi2_pvalue, x2.pvalue),
                                (mine.g2, g2.statistic), (mine.g2_pvalue, g2.pvalue)):
            assert close(value, expected, 1e-12), (table, value, expected)
        np.testing.assert_allclose(mine.expected_counts(), x2.expected_freq, rtol=1e-15)
        residuals = (np.array(table) - x2.expected_freq) / np.sqrt(x2.expected_freq)
        np.testing.assert_allclose(mine.pearson_residuals(), residuals, rtol=1e-12)


def test_an_empty_line_adds_nothing_to_the_statistics():
    with_empty = vorlak.fisher_exact([[1, 0, 2], [3, 0, 4]])
    without = vorlak.fisher_exact([[1, 2], [3, 4]])
    assert (with_empty.chi2, with_empty.chi2_df, with_empty.g2) == \
        (without.chi2, without.chi2_df, without.g2)
    assert np.isnan(with_empty.pearson_residuals()[:, 1]).all()
    assert (with_empty.expected_counts()[:, 1] == 0).all()


# Tables whose statistics come once from fisher_exact's kept counts and once from the pool:
# rounded cells, a one-sided alternative, Monte Carlo, another conf_level.
SAME_TABLES = [
    ([[1, 2.4], [3, 1.6]], {"round": True}),
    ([[12, 5], [7, 30]], {"alternative": "greater", "conf_level": 0.8}),
    ([[12, 5], [7, 30]], {"alternative": "less"}),
    ([[3, 1, 4], [1, 5, 9]], {"method": "monte-carlo", "simulations": 500}),
    ([[0, 5], [7, 2]], {}),
    ([[3.4, 1, 4], [1, 5, 9.5], [2, 6, 5]], {"round": True}),
]


def test_one_table_has_the_statistics_of_many_bit_for_bit():
    for table, options in SAME_TABLES:
        one = vorlak.fisher_exact(table, **options)
        item = vorlak.fisher_exact_many([table], **options)[0]
        assert item == one, (table, options)
        for name in STATISTICS:
            assert same(getattr(item, name), getattr(one, name)), (table, options, name)
        assert np.array_equal(item.expected_counts(), one.expected_counts())
        if len(table) == len(table[0]) == 2:
            assert item.confidence_interval(0.5) == one.confidence_interval(0.5)
        else:
            with pytest.raises(ValueError, match="2 x 2"):
                one.confidence_interval()


def test_a_result_compares_and_pickles_whether_its_statistics_were_read_or_not():
    unread, read = vorlak.fisher_exact([[12, 5], [7, 30]]), vorlak.fisher_exact([[12, 5], [7, 30]])
    assert not math.isnan(read.chi2)
    assert unread == read and hash(unread) == hash(read)
    for result in (unread, read):
        copy = pickle.loads(pickle.dumps(result))
        assert copy == read and [getattr(copy, n) for n in STATISTICS] == \
            [getattr(read, n) for n in STATISTICS]
    # Results of other counts or settings differ, though their lines may not.
    assert vorlak.fisher_exact([[12, 7], [5, 30]]) != read       # the transposed table
    assert vorlak.fisher_exact([[12, 5], [7, 30]], conf_level=0.9) != read


def test_a_one_sided_alternative_needs_a_2x2_table():
    table = [[1, 2, 0], [3, 0, 4]]
    message = "a one-sided alternative (less) needs a 2 x 2 table"
    with pytest.raises(ValueError, match=rf"^{re.escape(message)}$"):
        vorlak.fisher_exact(table, alternative="less")
    many = vorlak.fisher_exact_many([table, [[1, 2], [3, 4]]], alternative="less")
    assert list(many.method) == ["error", "exact"] and many.note[0] == message
    assert math.isnan(many.pvalue[0]) and many.code[0] == 0
    # The table passed the checks: its statistics are still given.
    assert many.chi2[0] == vorlak.fisher_exact(table).chi2


def test_a_table_without_statistics_has_nan_and_no_counts():
    many = vorlak.fisher_exact_many([[[0, 0], [0, 0]], [1, 2]])
    for item in many:
        assert item.method == "error" and item.chi2_df is None
        assert all(math.isnan(getattr(item, name)) for name in STATISTICS if name != "chi2_df")
        with pytest.raises(ValueError, match="keeps no counts"):
            item.expected_counts()
    assert np.isnan(many.chi2_df).all()
    assert [record["df"] for record in many.records()] == [None, None]


def test_many_statistics_are_the_commands_columns(command):
    if not command.offers("--statistics"):
        pytest.skip("this vorlak command has no --statistics")
    tables = TABLES + TWO_BY_TWO
    options = [({}, [])]
    if command.offers("--alternative"):
        options += [({"alternative": side}, ["--alternative", side])
                    for side in ("less", "greater")]
    if command.offers("--conf-level"):
        options.append(({"conf_level": 0.9}, ["--conf-level", "0.9"]))
    for given, args in options:
        expected = command.records(tables, "--statistics", *args)
        many = vorlak.fisher_exact_many(tables, **given)
        assert many.records() == expected, given
