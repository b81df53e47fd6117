"""Series reductions and the summary statistics: values against pandas, result types, missing and
degenerate inputs, the messages, and the docstrings."""

import math
from fractions import Fraction
import re

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA
NUMERIC_STR = "a numeric operation is not supported on a str column"
NUMERIC_DT = re.escape("a numeric operation is not supported on a datetime64[ns] column")


def series(values, index=None, name="x"):
    df = TF._probe_from_pandas(pd.DataFrame({name: values}, index=index))
    return TF._probe_column_series(df, name)


def random_floats(seed, n=500):
    rng = np.random.default_rng(seed)
    v = np.round(rng.normal(0, 10, n), 1)  # rounding makes ties
    v[rng.random(n) < 0.1] = np.nan
    return v


def same(a, b, rtol=1e-12):
    if isinstance(b, float) and math.isnan(b):
        return isinstance(a, float) and math.isnan(a)
    return a == pytest.approx(b, rel=rtol, abs=1e-300)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize(
    "method", ["sum", "mean", "median", "var", "std", "sem", "skew", "kurt", "min", "max", "count", "nunique"]
)
def test_statistics_equal_pandas(seed, method):
    v = random_floats(seed)
    ours = getattr(series(v), method)()
    theirs = getattr(pd.Series(v), method)()
    assert same(float(ours), float(theirs))


@pytest.mark.parametrize("q", [0.0, 0.1, 0.25, 0.5, 0.77, 0.9, 1.0])
def test_quantile_equals_pandas(q):
    v = random_floats(7)
    assert same(float(series(v).quantile(q)), float(pd.Series(v).quantile(q)))


def test_selection_agrees_with_sorting_on_every_quantile():
    # Median and quantiles select instead of sorting: the value must be the one a stable sort gives.
    rng = np.random.default_rng(11)
    for n in [1, 2, 3, 4, 5, 10, 101]:
        v = rng.integers(-3, 4, n).astype(float)
        srt = np.sort(v)
        for q in [0.0, 0.25, 0.5, 0.75, 1.0, 0.33]:
            x = q * (n - 1)
            lo, hi = math.floor(x), math.ceil(x)
            expected = srt[lo] + (x - lo) * (srt[hi] - srt[lo])
            assert float(series(v).quantile(q)) == expected


def long_columns(n=9_001):
    """Columns long enough to be narrowed by their keys' leading bits before selection: spread,
    clustered, tied, with outliers far out, infinities, subnormals, one zero sign, NaN runs."""
    rng = np.random.default_rng(23)
    yield "normal", rng.normal(100.0, 5.0, n)
    yield "ties", rng.integers(-3, 4, n).astype(float)
    yield "one_value", np.full(n, 2.5)
    outliers = rng.normal(0.0, 1.0, n)
    rows = rng.random(n) < 0.01
    outliers[rows] = rng.choice([np.inf, -np.inf, 1e300, -1e300], int(rows.sum()))
    yield "outliers", outliers
    specials = rng.normal(0.0, 1e3, n)
    rows = rng.random(n) < 0.3
    specials[rows] = rng.choice([np.inf, -np.inf, 1e308, -1e308, 5e-324, -5e-324, np.nan, 0.0], int(rows.sum()))
    yield "specials", specials
    clustered = np.where(rng.random(n) < 0.5, 1.0 + rng.integers(0, 5, n) * 2.0**-52, rng.normal(0.0, 1e6, n))
    yield "clustered", clustered
    yield "int_wide", (rng.integers(-(2**62), 2**62, n) * 2).astype(float)


def sampled_columns():
    """Columns long enough for selection around pivots taken from a sample of evenly spaced rows:
    the kinds above, then inputs where the sample misleads or the value found is a zero."""
    n = 200_003
    for name, v in long_columns(n):
        yield "sampled_" + name, v
    rng = np.random.default_rng(31)
    yield "sorted", np.sort(rng.normal(0.0, 1.0, n))
    yield "reversed", np.sort(rng.normal(0.0, 1.0, n))[::-1].copy()
    yield "zeros_in_the_middle", rng.choice([-0.0, 0.0, 1.0, -1.0], n, p=[0.3, 0.3, 0.2, 0.2])
    yield "one_zero_among_many", np.where(np.arange(n) == n // 3, -0.0, rng.choice([-1.0, 1.0], n))
    # Every 12th row (the sample's stride at this length) far above the rest.
    yield "strided", np.where(np.arange(n) % 12 == 0, 1e6, rng.normal(0.0, 1.0, n))
    yield "mostly_nan", np.where(rng.random(n) < 0.7, np.nan, rng.normal(0.0, 1.0, n))
    yield "nan_in_the_sample", np.where(rng.random(n) < 0.45, np.nan, rng.normal(0.0, 1.0, n))
    yield "two_values", np.where(rng.random(n) < 0.5, 1.0, 2.0)


@pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning")  # inf - inf in the expected values
@pytest.mark.parametrize("name,v", list(long_columns()) + list(sampled_columns()))
def test_long_column_selection_equals_a_full_sort_bit_for_bit(name, v):
    srt = np.sort(v[~np.isnan(v)], kind="stable")
    n = len(srt)
    s = series(v)
    for q in [0.0, 0.001, 0.25, 0.5, 0.75, 0.9, 1 / 3, 0.999, 1.0]:
        x = q * (n - 1)
        lo, hi = math.floor(x), math.ceil(x)
        expected = srt[lo] + (x - lo) * (srt[hi] - srt[lo])
        if math.isnan(expected) and (x == lo or srt[lo] == srt[hi]):
            expected = srt[lo]  # no interpolation needed: the neighbour, infinite or not
        assert np.float64(s.quantile(q)).tobytes() == np.float64(expected).tobytes(), q
    middle = srt[n // 2] if n % 2 else (srt[n // 2 - 1] + srt[n // 2]) * 0.5
    assert np.float64(s.median()).tobytes() == np.float64(middle).tobytes()
    described = s.describe().to_numpy()
    for got, q in zip(described[4:7], [0.25, 0.5, 0.75]):
        assert np.float64(got).tobytes() == np.float64(s.quantile(q)).tobytes()


@pytest.mark.parametrize("holes", [0.0, 0.2, 0.7])
@pytest.mark.parametrize("spread", ["narrow", "wide", "strided"])
def test_long_integer_selection_equals_a_full_sort(holes, spread):
    # Integers are selected in their own type (missing rows from the bitmap passed over) and converted
    # after: the values must be those of the sorted float64 images.
    rng = np.random.default_rng(37)
    n = 200_003
    if spread == "narrow":
        ints = rng.integers(-5, 6, n)
    elif spread == "wide":
        ints = rng.integers(-(2**63), 2**63 - 1, n, dtype=np.int64)
    else:
        ints = np.where(np.arange(n) % 12 == 0, 2**62, rng.integers(-1000, 1000, n))
    valid = rng.random(n) >= holes
    masked = pd.array(ints, dtype="Int64")
    masked[~valid] = pd.NA
    s = series(masked if holes else ints)
    srt = np.sort(ints[valid].astype(np.float64))
    m = len(srt)
    for q in [0.0, 0.001, 0.25, 0.5, 0.75, 0.9, 1 / 3, 1.0]:
        x = q * (m - 1)
        lo, hi = math.floor(x), math.ceil(x)
        expected = srt[lo] + (x - lo) * (srt[hi] - srt[lo])
        assert np.float64(s.quantile(q)).tobytes() == np.float64(expected).tobytes(), q
    middle = srt[m // 2] if m % 2 else (srt[m // 2 - 1] + srt[m // 2]) * 0.5
    assert np.float64(s.median()).tobytes() == np.float64(middle).tobytes()


def test_signed_zeros_follow_the_stable_order():
    # The zero that a stable sort puts at the middle keeps its own sign.
    assert math.copysign(1, series([0.0, -0.0, 0.0]).median()) == -1
    assert math.copysign(1, series([-0.0, 0.0, -0.0]).median()) == 1
    assert math.copysign(1, series([1.0, 0.0, -0.0, -1.0, 0.0]).median()) == -1
    # The interpolation adds 0 * (b - a) = +0.0, so a quantile never ends on -0.0.
    assert math.copysign(1, series([-0.0]).quantile(0.5)) == 1


def test_describe_idxmax_corr_cov_equal_pandas():
    v, w = random_floats(4), random_floats(5)
    ours = series(v).describe()
    theirs = pd.Series(v).describe()
    assert list(ours.index) == list(theirs.index)
    for a, b in zip(ours.to_list(), theirs.to_list()):
        assert same(a, b)
    idx = pd.Index([f"r{i}" for i in range(len(v))])
    assert series(v, index=idx).idxmax() == pd.Series(v, index=idx).idxmax()
    assert series(v, index=idx).idxmin() == pd.Series(v, index=idx).idxmin()
    c = series(v).corr(series(w, name="y"))
    assert type(c) is float and same(c, pd.Series(v).corr(pd.Series(w)))
    assert same(series(v).cov(series(w)), pd.Series(v).cov(pd.Series(w)))


@pytest.mark.parametrize(
    "values, method, expected_type, expected",
    [
        (np.array([1.0, 2.0], dtype=np.float32), "mean", np.float32, 1.5),
        (np.array([1.0, 2.0], dtype=np.float32), "sum", np.float32, 3.0),
        (np.array([1.0, 2.0], dtype=np.float32), "std", np.float32, np.float32(math.sqrt(0.5))),
        (np.array([1.0, 2.0], dtype=np.float32), "quantile", np.float32, 1.5),
        (np.array([np.nan], dtype=np.float32), "min", np.float32, None),
        ([1.0, 2.0], "sum", np.float64, 3.0),
        ([1, 2], "sum", np.int64, 3),
        (np.array([1, 2], dtype=np.int32), "sum", np.int64, 3),
        (np.array([1, 2], dtype=np.int32), "max", np.int32, 2),
        ([1, 2], "max", np.int64, 2),
        ([1, 2], "mean", np.float64, 1.5),
        ([True, False], "max", np.bool_, True),
        ([1.0, 0.0], "any", np.bool_, True),
        ([], "all", np.bool_, True),
    ],
)
def test_result_types(values, method, expected_type, expected):
    result = getattr(series(values), method)()
    assert type(result) is expected_type
    if expected is None:
        assert np.isnan(result)
    else:
        assert result == expected


def test_integer_sums_are_exact_and_wrap():
    big = 2**53 + 1
    assert series([big, 2]).sum() == big + 2
    assert series([big, big - 2]).max() == big
    assert series([2**63 - 1, 1]).sum() == -(2**63)
    assert series([2**62, 4]).prod() == 0


def test_bool_series_with_a_missing_cell():
    s = series(pd.array([True, None, False], dtype="boolean"))
    assert (type(s.sum()), s.sum()) == (np.int64, 1)
    assert (type(s.prod()), s.prod()) == (np.int64, 0)
    assert s.min() is np.False_ or s.min() == np.bool_(False)
    assert type(s.min()) is np.bool_ and not s.min()
    assert type(s.max()) is np.bool_ and s.max()
    assert s.mean() == 0.5 and s.any() and not s.all() and s.count() == 2


def test_all_missing_int_series():
    s = series(pd.array([None, None], dtype="Int64"))
    assert type(s.min()) is np.float64 and np.isnan(s.min())
    assert (type(s.sum()), s.sum()) == (np.int64, 0)
    assert (type(s.prod()), s.prod()) == (np.int64, 1)
    assert s.count() == 0 and s.nunique() == 0
    with pytest.raises(ValueError, match="^Encountered all NA values$"):
        s.idxmax()


def test_empty_float_series():
    s = series(np.array([], dtype=float))
    assert s.sum() == 0.0 and math.copysign(1, s.sum()) == 1
    assert s.prod() == 1.0
    for m in ["mean", "median", "var", "std", "sem", "skew", "kurt", "quantile"]:
        assert np.isnan(getattr(s, m)())
    assert not s.any() and s.all()
    d = s.describe().to_list()
    assert d[0] == 0.0 and all(np.isnan(x) for x in d[1:])


def test_str_and_datetime_series():
    s = series(["b", "a", None], index=pd.Index(["p", "q", "r"]))
    assert s.min() == "a" and s.max() == "b" and s.idxmax() == "p"
    assert s.count() == 2 and s.nunique() == 2
    for m in ["sum", "any", "mean", "describe", "quantile"]:
        with pytest.raises(TypeError, match=f"^{NUMERIC_STR}$"):
            getattr(s, m)()
    d = series(pd.to_datetime(["2021-01-02", "2020-05-01", None]))
    lo = d.min()
    assert type(lo) is sarnel_rs.Timestamp
    with pytest.raises(TypeError, match=f"^{NUMERIC_DT}$"):
        d.mean()
    assert series(pd.array([None, None], dtype="string")).min() is NA


@pytest.mark.parametrize(
    "values, expected", [([0.0, -0.0, np.nan], 1), (pd.array([1, 2, 2, None], dtype="Int64"), 2)]
)
def test_nunique(values, expected):
    assert series(values).nunique() == expected


def test_idxmax_labels():
    assert series([3, 5, 5], index=pd.Index(["a", "b", "c"])).idxmax() == "b"
    r = series([3, 5, 5]).idxmax()
    assert type(r) is int and r == 1
    ts = series([1.0, 2.0], index=pd.to_datetime(["2021-01-01", "2021-01-02"]).tz_localize("UTC")).idxmax()
    assert type(ts) is sarnel_rs.Timestamp


@pytest.mark.parametrize(
    "values, any_, all_", [([0.0, np.nan], False, False), ([np.nan], False, True), ([-0.0, 1.0], True, False)]
)
def test_any_all(values, any_, all_):
    s = series(values)
    assert bool(s.any()) is any_ and bool(s.all()) is all_


def test_small_counts_and_constants():
    assert series([1.0, 3.0, 2.0]).median() == 2.0
    assert series([1.0, 2.0, 3.0, 4.0]).median() == 2.5
    assert series([1.0, 2.0, 3.0, 4.0]).quantile(0.25) == 1.75
    assert series([1.0, 2.0, 3.0, 4.0]).quantile(1) == 4.0
    assert series([1.0, 2.0, 3.0, 4.0]).var() == pytest.approx(5 / 3, rel=1e-15)
    assert np.isnan(series([1.0, 2.0]).skew()) and np.isnan(series([1.0, 2.0, 3.0]).kurt())
    assert series([1.0, 1.0, 1.0]).skew() == 0.0 and series([2.0] * 4).kurt() == 0.0
    assert np.isnan(series([1.0]).var()) and np.isnan(series([1.0]).sem())
    assert series([1.0, np.inf]).quantile(1.0) == np.inf and series([-np.inf, 1.0]).quantile(0) == -np.inf


def test_quantile_checks():
    s = series([1.0, 2.0])
    for q in [1.5, -0.1, float("nan")]:
        with pytest.raises(ValueError, match=r"^quantile: q must be in \[0, 1\]$"):
            s.quantile(q)
        with pytest.raises(ValueError, match=r"^quantile: q must be in \[0, 1\]$"):
            series(np.array([], dtype=float)).quantile(q)
    assert s.quantile(-0.0) == 1.0 and s.quantile(q=True) == 2.0
    with pytest.raises(TypeError, match="^argument 'q': "):
        s.quantile("0.5")
    with pytest.raises(TypeError, match="^argument 'q': "):
        s.quantile([0.5])
    # The dtype is refused before q is looked at.
    with pytest.raises(TypeError, match=f"^{NUMERIC_STR}$"):
        series(["a"]).quantile(2.0)


def test_corr_cov_pairs_and_refusals():
    a, b = series([1.0, 2.0, 3.0]), series([3.0, 2.0, 1.0])
    assert a.corr(b) == -1.0 and type(a.corr(b)) is float
    assert np.isnan(a.corr(series([2.0, 2.0, 2.0])))
    assert a.cov(series([1.0, 2.0, 3.0, 9.0, 9.0])) == 1.0
    assert a.corr(other=a) == 1.0
    with pytest.raises(TypeError, match="^argument 'other': 'list' object cannot be converted to 'Series'$"):
        a.corr([1.0, 2.0])
    with pytest.raises(TypeError, match=f"^{NUMERIC_STR}$"):
        a.cov(series(["x", "y", "z"]))
    with pytest.raises(TypeError, match=f"^{NUMERIC_STR}$"):
        series(["x"]).corr(series(pd.to_datetime(["2021-01-01"])))
    with pytest.raises(TypeError):
        a.corr()
    with pytest.raises(TypeError):
        a.sum(1)


@pytest.mark.parametrize("x, y", [
    ([1.0, 2.0, np.inf], [3.0, 1.0, 2.0]),
    ([3.0, 1.0, 2.0], [1.0, 2.0, np.inf]),
    ([1.0, -np.inf, 3.0, 4.0], [1.0, 2.0, 3.0, 5.0]),
    ([1e200, 2e200, 3e200], [1e200, 2e200, 3e200]),  # squares that overflow
])
def test_correlation_keeps_nan_through_its_bounds(x, y):
    """The quotient is held within [-1, 1], but NaN stays NaN: an infinite value or squares that
    overflow give no correlation, never -1 (pandas agrees for the infinite values)."""
    assert np.isnan(series(x).corr(series(y)))
    frame = sarnel_rs.DataFrame({"x": x, "y": y, "z": [float(k) for k in range(len(x))]})
    corr = frame.corr()
    assert np.isnan(corr["x"].to_list()[1]) and np.isnan(corr["y"].to_list()[0])
    for k, a in enumerate(("x", "y")):
        v = np.asarray(frame[a].to_list())
        diagonal = corr[a].to_list()[k]
        assert np.isnan(diagonal) if not np.isfinite(v).all() or np.abs(v).max() > 1e150 else diagonal == 1.0
    for window in (series(x).rolling(len(x)), series(x).expanding()):
        assert np.isnan(window.corr(series(y)).to_list()[-1])


def test_describe_keeps_the_name_and_relabels():
    s = series([True, False, True], name="flag")
    d = s.describe()
    assert d.name == "flag" and d.dtype == "float64"
    assert list(d.index) == ["count", "mean", "std", "min", "25%", "50%", "75%", "max"]
    assert d.to_list()[:2] == [3.0, pytest.approx(2 / 3)]


DOCS = {
    "mean": ("($self)", "NaN-skipping mean (pandas `mean`) -> `np.float64`."),
    "quantile": (
        "($self, q=0.5)",
        "The `q`-quantile in `[0, 1]` (linear interpolation, NaN-skipping) — pandas\n`quantile` -> `np.float64`.",
    ),
    "corr": (
        "($self, other)",
        "Pairwise Pearson correlation with `other` (pandas `corr`); positional\n"
        "alignment (sarnel does not reindex), dropping NaN pairs.",
    ),
    "max": ("($self)", "Maximum (pandas `max`), order-based and dtype-typed. See [`extreme_value`]."),
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    sig, text = DOCS[name]
    method = getattr(sarnel_rs.Series, name)
    assert method.__text_signature__ == sig
    assert method.__doc__ == text


def wrap64(v):
    return (v + 2**63) % 2**64 - 2**63


@pytest.mark.parametrize("n", [0, 1, 3, 4, 5, 8, 9, 1001])
def test_integer_sums_and_products_wrap_like_exact_arithmetic(n):
    rng = np.random.default_rng(n)
    values = rng.integers(-(2**62), 2**62, n)
    exact_sum, exact_prod = 0, 1
    for v in values.tolist():
        exact_sum, exact_prod = exact_sum + v, exact_prod * v
    s = series(values)
    assert s.sum() == wrap64(exact_sum) and s.prod() == wrap64(exact_prod)
    masked = pd.array(values, dtype="Int64")
    if n:
        masked[0] = None
    kept = values.tolist()[1:] if n else []
    assert series(masked).sum() == wrap64(sum(kept))
    flags = series(rng.random(n) < 0.5)
    assert flags.sum() == int((np.asarray(flags.to_list(), dtype=bool)).sum())


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


@pytest.mark.parametrize("spread", [1, 1000, 2**31, 2**41, 2**52, 2**62])
@pytest.mark.parametrize("holes", [0.0, 0.3, 1.0])
def test_integer_statistics_equal_those_of_their_float_images_bit_for_bit(spread, holes):
    # Integer sums run in integer lanes where no float partial sum could round, and as floats
    # otherwise: either way every statistic equals that of the same numbers as float64 (missing as NaN).
    rng = np.random.default_rng(spread % 997 + int(holes * 10))
    for n in [1, 2, 5, 64, 4097, 100_000]:
        masked = pd.array(rng.integers(-spread, spread + 1, n), dtype="Int64")
        masked[rng.random(n) < holes] = None
        ints, floats = series(masked), series(masked.to_numpy(dtype=float, na_value=np.nan))
        for method in ["mean", "var", "std", "sem"]:
            assert bits([getattr(ints, method)()]) == bits([getattr(floats, method)()]), (method, n)
        assert bits(ints.describe().to_list()) == bits(floats.describe().to_list()), n


@pytest.mark.parametrize("n", [3, 2047, 2048, 2049, 10_000])
def test_pair_statistics_of_converted_columns_equal_those_of_their_float_images_bit_for_bit(n):
    # float64 pairs are read at once, the others converted a block at a time: the same sums either way.
    rng = np.random.default_rng(n)
    ints = pd.array(rng.integers(-(2**40), 2**40, n), dtype="Int64")
    ints[rng.random(n) < 0.2] = None
    floats = rng.normal(0.0, 1e3, n + 5)
    floats[rng.random(n + 5) < 0.1] = np.nan
    as_float = series(ints.to_numpy(dtype=float, na_value=np.nan))
    for other in [series(floats), series(rng.integers(0, 9, n).astype(np.int32)), series(ints)]:
        for method in ["corr", "cov"]:
            got = getattr(series(ints), method)(other)
            want = getattr(as_float, method)(other)
            assert bits([got]) == bits([want]), (method, n)


ONE_VALUES = [4.2, 0.1, 1 / 3, 100.7, 1e200, 1.7e308, 2.0**53 + 2, -7.3e-300]


@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning")  # pandas' squares of 1e200
@pytest.mark.parametrize("value", ONE_VALUES)
@pytest.mark.parametrize("n,gaps", [(3, []), (4, [1]), (10, []), (10, [0, 4, 9]), (33, [5])])
def test_moments_of_one_repeated_value_are_those_of_no_spread(value, n, gaps):
    # The mean of copies of a value can miss it by a rounding (ten copies of 4.2 have the mean
    # 4.200000000000001) or overflow (1e200): the moments are still those of values without spread.
    values = [math.nan if i in gaps else value for i in range(n)]
    x = series(values)
    count = n - len(gaps)
    assert x.var() == 0.0 and x.std() == 0.0 and x.sem() == 0.0
    assert x.skew() == 0.0 if count >= 3 else math.isnan(x.skew())
    assert x.kurt() == 0.0 if count >= 4 else math.isnan(x.kurt())
    assert x.cov(x) == 0.0 and math.isnan(x.corr(x))
    other = series([float(i % 3) for i in range(n)])
    assert x.cov(other) == 0.0 and other.cov(x) == 0.0
    assert math.isnan(x.corr(other)) and math.isnan(other.corr(x))
    assert x.describe().to_list()[2] == 0.0
    if value == 1e200:  # pandas agrees where its own mean does not miss the value
        theirs = pd.Series(values)
        assert (x.var(), x.std(), x.sem()) == (theirs.var(), theirs.std(), theirs.sem())


@pytest.mark.parametrize("values", [[4.2] * 9 + [4.3], [0.1, 0.1, 0.1, 0.1000000000000001], [1e200] * 5 + [2e200],
                                    [2.0**53 + 2, 2.0**53 + 2, 2.0**53 + 4], [7.0, 7.0, 7.0, -7.0]])
def test_values_one_apart_from_a_repeated_value_take_their_exact_moments(values):
    # Only values that are all equal are without spread: one other value gives the exact sum of squared
    # deviations, rounded once, over n - 1 (where a mean rounded first can give a residue or nothing).
    n = len(values)
    exact = [Fraction(v) for v in values]
    mean = sum(exact) / n
    squares = sum((v - mean) ** 2 for v in exact)
    # Beyond the doubles (1e200 apart), the variance is the rounded sum over n - 1: an infinity here.
    want = squares / (n - 1) > 2**1024 and math.inf or float(squares) / (n - 1)
    assert series(values).var() == want
