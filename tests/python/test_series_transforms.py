"""Element-wise numeric kernels of a series (abs, clip, diff, the running aggregates) and ranking:
bit-for-bit against pandas on float data, the dtype table, missing cells, and the messages."""

import re

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA


def series(values, index=None, name="x"):
    df = TF._probe_from_pandas(pd.DataFrame({name: values}, index=index))
    return TF._probe_column_series(df, name)


def random_floats(seed, n=400):
    rng = np.random.default_rng(seed)
    v = np.round(rng.normal(0, 3, n), 1)
    v[rng.random(n) < 0.1] = np.nan
    v[:3] = [0.0, -0.0, np.inf]
    return v


def assert_bits(ours, theirs):
    a, b = np.asarray(ours, dtype=np.float64), np.asarray(theirs, dtype=np.float64)
    assert a.shape == b.shape
    assert (np.isnan(a) == np.isnan(b)).all()
    keep = ~np.isnan(a)
    assert (a[keep].view(np.uint64) == b[keep].view(np.uint64)).all()


CASES = [
    ("abs", (), {}),
    ("clip", (-2.5, 3.0), {}),
    ("clip", (), {"lower": 1.0}),
    ("clip", (), {"upper": -1.5}),
    ("diff", (), {}),
    ("diff", (3,), {}),
    ("diff", (-2,), {}),
    ("cumsum", (), {}),
    ("cumprod", (), {}),
    ("cummax", (), {}),
    ("cummin", (), {}),
]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("method, args, kwargs", CASES)
def test_float_kernels_equal_pandas_bit_for_bit(seed, method, args, kwargs):
    v = random_floats(seed)
    if method == "cumprod":
        v = np.where(np.abs(v) > 2, 1.01, v)  # keep the product finite
    if method in ("cummax", "cummin"):
        v[1] = 0.5  # equal zeros of both signs are the one documented difference, tested below
    ours = getattr(series(v), method)(*args, **kwargs)
    theirs = getattr(pd.Series(v), method)(*args, **kwargs)
    assert ours.dtype == "float64"
    assert_bits(ours.to_numpy(), theirs.to_numpy())


@pytest.mark.parametrize("method", ["average", "min", "max", "first", "dense"])
@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("pct", [False, True])
def test_rank_equals_pandas(method, ascending, pct):
    v = random_floats(3)
    ours = series(v).rank(method=method, ascending=ascending, pct=pct, na_option="keep")
    theirs = pd.Series(v).rank(method=method, ascending=ascending, pct=pct, na_option="keep")
    assert_bits(ours.to_numpy(), theirs.to_numpy())


@pytest.mark.parametrize(
    "values",
    [
        pd.array([3, None, 1, 3, 2, 2], dtype="Int64"),
        ["b", "a", None, "B", "a"],
        pd.to_datetime(["2021-01-03", None, "2021-01-01", "2021-01-03"]),
        pd.array([True, None, False, True], dtype="boolean"),
    ],
)
@pytest.mark.parametrize("method", ["average", "min", "max", "first", "dense"])
def test_rank_of_other_kinds_equals_pandas(values, method):
    ours = series(values).rank(method=method, ascending=False)
    theirs = pd.Series(values).rank(method=method, ascending=False)
    assert_bits(ours.to_numpy(), theirs.to_numpy())


def test_rank_edge_cases():
    s = series([3.0, 1.0, 3.0, np.nan])
    assert s.rank().to_list()[:3] == [2.5, 1.0, 2.5]
    assert series([3.0, 1.0, 3.0]).rank(method="first", ascending=False).to_list() == [1.0, 3.0, 2.0]
    t = series([3.0, np.nan, 1.0, np.nan])
    assert t.rank(na_option="top").to_list() == [4.0, 1.0, 3.0, 2.0]
    assert t.rank(na_option="bottom").to_list() == [2.0, 3.0, 1.0, 4.0]
    for method, expected in [("average", [2.5 / 3, 1 / 3, 2.5 / 3]), ("dense", [1.0, 0.5, 1.0])]:
        for na in ["keep", "top"]:
            r = s.rank(method=method, pct=True, na_option=na).to_list()
            assert r[:3] == expected and np.isnan(r[3])
    # Kept as written: each missing row its own rank, whatever the method.
    assert series([np.nan, 1.0, np.nan]).rank(method="min", na_option="top").to_list() == [1.0, 3.0, 2.0]
    assert series(["B", "a"]).rank().to_list() == [1.0, 2.0]
    empty = series(np.array([], dtype=float)).rank()
    assert empty.dtype == "float64" and len(empty) == 0
    assert series([np.nan, np.nan]).rank(na_option="bottom").to_list() == [1.0, 2.0]
    r = series([1.0, 2.0], name="n").rank()
    assert r.name == "n" and r.dtype == "float64"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"method": "Average"}, "rank: unknown method 'Average'"),
        ({"na_option": "none"}, "rank: na_option must be 'keep', 'top' or 'bottom', got \"none\""),
        ({"na_option": 'a"b\\\n', "method": "bad"}, "rank: na_option must be 'keep', 'top' or 'bottom', got \"a\\\"b\\\\\\n\""),
    ],
)
def test_rank_messages(kwargs, message):
    with pytest.raises(ValueError) as err:
        series([1.0]).rank(**kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "kwargs, name", [({"method": 1}, "method"), ({"ascending": 1}, "ascending"), ({"pct": None}, "pct"),
                     ({"na_option": None}, "na_option")]
)
def test_rank_argument_types(kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        series([1.0]).rank(**kwargs)
    assert series([1.0, 2.0]).rank(ascending=np.bool_(False)).to_list() == [2.0, 1.0]


INT64_MIN = -(2**63)


def cells(s):
    return [None if v is NA else v for v in s.to_list()]


def test_integer_and_bool_kernels():
    assert series([INT64_MIN, -3, 4]).abs().to_list() == [INT64_MIN, 3, 4]
    assert series(np.array([-(2**31), -1], dtype=np.int32)).abs().to_list() == [-(2**31), 1]
    b = series(pd.array([True, None, False], dtype="boolean"))
    assert cells(b.abs()) == [True, None, False] and b.abs().dtype == "bool"
    assert series([1, 4, 9]).diff().dtype == "int64"
    assert cells(series([1, 4, 9]).diff()) == [None, 3, 5]
    assert cells(series(np.array([1, 4, 9], dtype=np.int32)).diff(-1)) == [-3, -5, None]
    assert cells(series(pd.array([None, 2, 3], dtype="Int64")).cumsum()) == [None, 2, 5]
    cs = series(pd.array([True, None, True], dtype="boolean")).cumsum()
    assert cs.dtype == "int64" and cells(cs) == [1, None, 2]
    cp = series(pd.array([True, None, False, True], dtype="boolean")).cumprod()
    assert cp.dtype == "int64" and cells(cp) == [1, None, 0, 0]
    assert series([2**62, 4, 1]).cumprod().to_list() == [2**62, 0, 0]
    assert series([True, False, True]).cumsum().to_list() == [1, 1, 2]
    assert series([False, True, False]).cummax().to_list() == [False, True, True]
    assert series([True, False, True]).cummin().to_list() == [True, False, False]
    assert cells(series(pd.array([3, None, 5, 1], dtype="Int64")).cummax()) == [3, None, 5, 5]
    assert series(["b", "a", "c"]).cummax().to_list() == ["b", "b", "c"]
    assert cells(series(["b", None, "a"]).cummin()) == ["b", None, "a"]
    d = series(pd.to_datetime(["2021-01-02", "2021-01-01", "2021-01-03"])).cummin()
    assert d.dtype == "datetime64[ns]"
    assert series(np.array([1, 2], dtype=np.int32)).cumsum().dtype == "int32"
    f = series(np.array([1.5, np.nan, 2.0], dtype=np.float32))
    assert f.cumsum().dtype == "float32" and f.cumsum().to_list()[2] == 3.5


@pytest.mark.parametrize("dtype", ["int64", "int32"])
@pytest.mark.parametrize("n", [0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 1001])
def test_integer_abs_wraps_the_minimum_and_keeps_missing_cells_at_every_length(dtype, n):
    # Lengths around the blocks the kernel works in; the most negative value maps to itself as in NumPy.
    info = np.iinfo(dtype)
    rng = np.random.default_rng(n)
    v = rng.integers(info.min, info.max, n, dtype=dtype, endpoint=True)
    v[::5], v[1::7], v[2::9], v[3::11] = info.min, info.max, -1, info.min + 1
    missing = rng.random(n) < 0.2
    masked = pd.array(v, dtype=dtype.capitalize())
    masked[missing] = pd.NA
    expected = np.abs(v)
    assert series(v).abs().to_list() == expected.tolist()
    assert cells(series(masked).abs()) == [None if m else int(e) for m, e in zip(missing, expected)]


def test_running_extremes_replace_only_on_a_strict_change():
    # The first of equal extremes stays (pandas hands back the later -0.0).
    out = series([0.0, -0.0, np.nan, -0.0]).cummax().to_numpy()
    assert np.signbit(out[[0, 1, 3]]).tolist() == [False, False, False] and np.isnan(out[2])
    assert np.signbit(series([-0.0, 0.0]).cummin().to_numpy()).tolist() == [True, True]


def test_diff_extreme_periods():
    v = series([1.0, 4.0, 9.0])
    assert v.diff(0).to_list() == [0.0, 0.0, 0.0]
    assert np.isnan(v.diff(5).to_numpy()).all() and np.isnan(v.diff(INT64_MIN).to_numpy()).all()
    assert cells(series([1, 2]).diff(INT64_MIN)) == [None, None]
    assert cells(series([1, 2]).diff(2**63 - 1)) == [None, None]
    with pytest.raises(OverflowError):
        v.diff(2**63)
    for bad in [None, 1.0, "1"]:
        with pytest.raises(TypeError, match="^argument 'n': "):
            v.diff(bad)


@pytest.mark.parametrize(
    "values, kwargs, dtype, expected",
    [
        ([1, 2, 3], {"lower": 1.5}, "float64", [1.5, 2.0, 3.0]),
        ([1, 2, 3], {"lower": 1.0}, "int64", [1, 2, 3]),
        (np.array([1, 2], dtype=np.int32), {"upper": 3e9}, "float64", [1.0, 2.0]),
        (pd.array([1, None, 3], dtype="Int64"), {"lower": 2}, "int64", [2, None, 3]),
        (pd.array([1, None, 3], dtype="Int64"), {"lower": 2.5}, "float64", [2.5, float("nan"), 3.0]),
        ([1.0, np.nan, 5.0], {"lower": float("nan")}, "float64", [1.0, float("nan"), 5.0]),
        ([1, 5], {"lower": float("nan")}, "float64", [1.0, 5.0]),
        ([1, 5], {}, "int64", [1, 5]),
        ([1.0, 5.0], {"lower": 1, "upper": 1}, "float64", [1.0, 1.0]),
        ([True, False], {"upper": 0}, "bool", [False, False]),
        ([True, False], {"lower": 0.5}, "bool", [True, True]),
        ([True, False], {"lower": 0}, "bool", [True, False]),
        ([True, False], {"lower": -1}, "bool", [True, True]),
        ([True, False], {"lower": float("nan")}, "bool", [True, True]),
        ([True, False], {"upper": -1}, "bool", [True, False]),
        ([True, False], {"upper": float("nan")}, "bool", [True, False]),
        (pd.array([True, None], dtype="boolean"), {"lower": 1}, "bool", [True, None]),
        (np.array([0.1, 5.0], dtype=np.float32), {"lower": 0.3}, "float32", [np.float32(0.3), 5.0]),
    ],
)
def test_clip_table(values, kwargs, dtype, expected):
    out = series(values).clip(**kwargs)
    assert out.dtype == dtype
    got = cells(out)
    for g, e in zip(got, expected):
        if isinstance(e, float) and np.isnan(e):
            assert np.isnan(g)
        else:
            assert g == e


BOOL_BOUNDS = [None, 0, -0.0, 1, -1, 0.5, 2, float("nan"), float("inf"), -float("inf")]


def bool_clip_rule(values, lower, upper):
    """The bool rule written out: the bounds read as truth values (anything but 0 is true, NaN
    included); a false upper bound makes every cell False, else a true lower bound every cell True,
    else the cells are copied. Missing cells stay missing."""
    if upper is not None and upper == 0:
        fill = False
    elif lower is not None and not lower == 0:
        fill = True
    else:
        return list(values)
    return [None if v is None else fill for v in values]


@pytest.mark.parametrize("upper", BOOL_BOUNDS)
@pytest.mark.parametrize("lower", BOOL_BOUNDS)
def test_bool_clip_reads_the_bounds_as_truth_values_in_series_and_frames(lower, upper):
    values = [True, False, None, False, True]
    if lower is not None and upper is not None and lower > upper:
        return  # refused for every dtype, tested with the messages
    expected = bool_clip_rule(values, lower, upper)
    out = series(pd.array(values, dtype="boolean")).clip(lower=lower, upper=upper)
    assert out.dtype == "bool" and cells(out) == expected
    dense = [v for v in values if v is not None]
    assert cells(series(dense).clip(lower, upper)) == bool_clip_rule(dense, lower, upper)
    frame = sarnel_rs.DataFrame({"b": values, "f": [1.0, 2.0, 3.0, 4.0, 5.0]}).clip(lower=lower, upper=upper)
    assert frame["b"].dtype == "bool" and cells(frame["b"]) == expected


def test_clip_messages():
    with pytest.raises(ValueError, match=re.escape("clip lower (3) must be <= upper (1)")):
        series(["a"]).clip(lower=3, upper=1)
    with pytest.raises(ValueError, match=re.escape("clip lower (0.3) must be <= upper (0.1)")):
        series([1.0]).clip(0.3, 0.1)
    with pytest.raises(TypeError, match="^cannot clip a str column$"):
        series(["a"]).clip()
    with pytest.raises(TypeError, match=re.escape("cannot clip a datetime64[ns] column")):
        series(pd.to_datetime(["2021-01-01"])).clip(lower=0)
    with pytest.raises(TypeError, match="^argument 'upper': "):
        series([1.0]).clip(upper="x")
    assert series([1.0, 5.0]).clip(lower=np.float64(2)).to_list() == [2.0, 5.0]
    assert series([1.0, 5.0]).clip(upper=10**400 if False else 2**70).to_list() == [1.0, 5.0]


@pytest.mark.parametrize(
    "method, message",
    [
        ("abs", "expected a numeric column, got {}"),
        ("cumsum", "expected a numeric column, got {}"),
        ("cumprod", "expected a numeric column, got {}"),
        ("diff", "a numeric operation is not supported on a {} column"),
    ],
)
@pytest.mark.parametrize("values, dtype", [(["a"], "str"), (pd.to_datetime(["2021-01-01"]), "datetime64[ns]")])
def test_refused_dtypes(method, message, values, dtype):
    with pytest.raises(TypeError) as err:
        getattr(series(values), method)()
    assert str(err.value) == message.format(dtype)


def test_diff_of_bool_is_refused():
    with pytest.raises(TypeError, match=re.escape("the `-` operator is not supported for bool columns (use `^`)")):
        series([True, False]).diff()


@pytest.mark.parametrize(
    "values, dtypes",
    [
        (np.array([], dtype=float), ["float64"] * 7),
        (np.array([], dtype=np.int32), ["int32"] * 7),
        (np.array([], dtype=bool), ["bool", "bool", None, "int64", "int64", "bool", "bool"]),
    ],
)
def test_empty_inputs_keep_the_table_dtype(values, dtypes):
    s = series(values, name="e")
    for method, dtype in zip(["abs", "clip", "diff", "cumsum", "cumprod", "cummax", "cummin"], dtypes):
        if dtype is None:
            continue
        out = getattr(s, method)()
        assert (out.dtype, len(out), out.name) == (dtype, 0, "e")


def test_results_share_name_and_index():
    idx = pd.Index(["a", "b", "c"])
    s = series([1.0, -2.0, 3.0], index=idx, name="k")
    for method in ["abs", "clip", "diff", "cumsum", "cumprod", "cummax", "cummin", "rank"]:
        out = getattr(s, method)()
        assert out.name == "k" and list(out.index) == ["a", "b", "c"]


DOCS = {
    "clip": (
        "($self, lower=None, upper=None)",
        "Clip values into `[lower, upper]` (either bound optional), dtype-preserving;\n"
        "NaN stays NaN. An int column with a non-integral bound promotes to float\n(pandas `clip`).",
    ),
    "rank": (
        '($self, method="average", ascending=True, pct=False, na_option="keep")',
        "Numerical rank (pandas `rank`, 1-based, NaN kept as NaN). Ties resolve by\n"
        "`method` (`'average'` | `'min'` | `'max'` | `'first'` | `'dense'`); `pct`\n"
        "returns ranks scaled to (0, 1].",
    ),
    "cumsum": ("($self)", "Cumulative sum (pandas `cumsum`, skipna=True), dtype-preserving."),
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    sig, text = DOCS[name]
    method = getattr(sarnel_rs.Series, name)
    assert method.__text_signature__ == sig and method.__doc__ == text
    assert sarnel_rs.Series.diff.__doc__.startswith("Discrete difference ``x[i] - x[i-n]``")


@pytest.mark.parametrize("n", [0, 1, 2, -1, -3, 7, 8, -8])
@pytest.mark.parametrize("dtype", ["Int64", "Int32"])
def test_integer_diff_equals_pandas(n, dtype):
    values = pd.array([5, None, 7, -2, 9, 9, None, 1], dtype=dtype)
    ours = series(values).diff(n)
    theirs = pd.Series(values).diff(n)
    assert ours.dtype == dtype.lower()
    assert cells(ours) == [None if pd.isna(v) else int(v) for v in theirs]
    dense = np.array([5, 1, 7, -2, 9], dtype=dtype.lower())
    assert cells(series(dense).diff(n)) == [None if pd.isna(v) else int(v) for v in pd.Series(dense).diff(n)]


@pytest.mark.parametrize(
    "values",
    [
        np.array([2**63 - 1, -(2**63), 0, -1, 1, 2**63 - 1, -(2**63)], dtype=np.int64),
        np.array([2**31 - 1, -(2**31), 0, -1, -(2**31)], dtype=np.int32),
        np.array([np.inf, -np.inf, 0.0, -0.0, 5e-324, -5e-324, np.nan, -np.inf], dtype=np.float64),
        np.array([np.inf, -0.0, 0.0, 1.5, np.nan, -1.5], dtype=np.float32),
    ],
)
@pytest.mark.parametrize("method", ["average", "min", "max", "first", "dense"])
@pytest.mark.parametrize("ascending", [True, False])
def test_rank_order_at_the_edges_of_each_type(values, method, ascending):
    ours = series(values).rank(method=method, ascending=ascending)
    theirs = pd.Series(values).rank(method=method, ascending=ascending)
    assert_bits(ours.to_numpy(), theirs.to_numpy())
