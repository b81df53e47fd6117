"""DataFrame reductions and summaries: values against pandas, the kinds each method takes, the
method frame (stale guard, check order, visible rows of a bounded frame), messages and docstrings."""

import math
import re

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

STALE = "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read"
Q_RANGE = r"^quantile: q must be in \[0, 1\]$"


def frame(data, index=None):
    return sarnel_rs.DataFrame.from_pandas(pd.DataFrame(data, index=index))


def mixed(seed=3, n=300):
    rng = np.random.default_rng(seed)
    a = np.round(rng.normal(0, 5, n), 1)
    a[rng.random(n) < 0.1] = np.nan
    b = pd.array(rng.integers(-50, 50, n), dtype="Int64")
    b[rng.random(n) < 0.1] = None
    c = rng.normal(1, 2, n)
    return {"a": a, "b": b, "c": c}


def assert_series_close(ours, theirs, rtol=1e-10):
    assert list(ours.index) == list(theirs.index)
    for x, y in zip(ours.to_list(), theirs.to_list()):
        if isinstance(y, float) and math.isnan(y):
            assert math.isnan(x)
        else:
            assert x == pytest.approx(y, rel=rtol, abs=1e-300)


@pytest.mark.parametrize(
    "method", ["sum", "prod", "min", "max", "mean", "median", "var", "std", "sem", "skew", "kurt", "count"]
)
def test_reductions_equal_pandas(method):
    data = mixed()
    if method == "prod":
        data = {"a": np.where(np.isnan(data["a"]), np.nan, 1.001), "b": pd.Series(data["b"]).clip(-1, 1).array}
    ours = getattr(frame(data), method)()
    theirs = getattr(pd.DataFrame(data), method)()
    assert_series_close(ours, theirs)
    assert ours.name is None and ours.dtype == ("int64" if method == "count" else "float64")


@pytest.mark.parametrize("q", [0.0, 0.1, 0.5, 0.9, 1.0])
def test_quantile_equals_pandas(q):
    data = mixed()
    assert_series_close(frame(data).quantile(q), pd.DataFrame(data).quantile(q))


def test_summaries_equal_pandas():
    data = mixed()
    ours, theirs = frame(data), pd.DataFrame(data)
    d = ours.describe()
    assert d.columns == ["a", "b", "c"] and list(d.index) == list(theirs.describe().index)
    for name in ["a", "b", "c"]:
        assert_series_close(d[name], theirs.describe()[name].astype(float))
    for method in ["corr", "cov"]:
        m, p = getattr(ours, method)(), getattr(theirs, method)()
        assert list(m.index) == ["a", "b", "c"]
        for name in ["a", "b", "c"]:
            assert_series_close(m[name], p[name])
    idx = pd.Index([f"r{i}" for i in range(300)])
    labelled, theirs_l = frame(data, index=idx), pd.DataFrame(data, index=idx)
    assert labelled.idxmax().to_list() == theirs_l.idxmax().to_list()
    assert labelled.idxmin().to_list() == theirs_l.idxmin().to_list()


def test_kinds_each_method_takes():
    df = frame({
        "a": [1.0, 2.0],
        "b": ["x", "y"],
        "c": [True, False],
        "d": pd.to_datetime(["2021-01-01", "2021-01-02"]),
    })
    assert list(df.sum().index) == ["a"]
    for m in ["mean", "median", "var", "std", "quantile"]:
        assert list(getattr(df, m)().index) == ["a", "c"]
    for m in ["prod", "min", "max", "sem", "skew", "kurt"]:
        assert list(getattr(df, m)().index) == ["a"]
    assert list(df.count().index) == ["a", "b", "c", "d"]
    for m in ["any", "all", "idxmax", "idxmin"]:
        assert list(getattr(df, m)().index) == ["a", "b", "c", "d"]
    assert df.describe().columns == ["a"] and df.corr().columns == ["a"] and df.cov().columns == ["a"]


def test_frame_without_columns():
    df = sarnel_rs.DataFrame({})
    for m in ["sum", "prod", "min", "max", "mean", "median", "var", "std", "sem", "skew", "kurt", "count"]:
        r = getattr(df, m)()
        assert len(r) == 0 and r.dtype == ("int64" if m == "count" else "float64")
    assert len(df.quantile(7.0)) == 0  # q is checked only when a column is taken
    assert len(frame({"s": ["x"]}).quantile(-1.0)) == 0
    assert df.any().dtype == "bool" and len(df.all()) == 0
    assert df.idxmax().dtype == "int64" and len(df.idxmax()) == 0
    assert df.corr().shape == (0, 0) and df.describe().shape == (0, 0)


def test_zero_rows_and_all_missing_columns():
    df = frame({"a": np.array([], dtype=float), "b": pd.array([], dtype="Int64")})
    s = df.sum().to_list()
    assert s == [0.0, 0.0] and all(math.copysign(1, x) == -1 for x in s)
    assert df.prod().to_list() == [1.0, 1.0]
    assert df.count().to_list() == [0, 0]
    for m in ["min", "max", "mean", "median", "var", "std", "sem", "skew", "kurt"]:
        assert all(math.isnan(x) for x in getattr(df, m)().to_list())
    missing = frame({"a": [np.nan, np.nan]})
    assert math.copysign(1, missing.sum().to_list()[0]) == -1 and missing.prod().to_list() == [1.0]
    with pytest.raises(ValueError, match="^Encountered all NA values$"):
        df.idxmax()


def test_small_columns():
    df = frame({"b": pd.array([1, None, 3], dtype="Int64")})
    assert (df.sum().to_list(), df.mean().to_list(), df.count().to_list()) == ([4.0], [2.0], [2])
    assert (df.min().to_list(), df.max().to_list(), df.min().dtype) == ([1.0], [3.0], "float64")
    one = frame({"a": [np.nan, 5.0]})
    assert all(math.isnan(getattr(one, m)().to_list()[0]) for m in ["var", "std", "sem", "skew", "kurt"])
    const = frame({"a": [2.0] * 4})
    assert const.skew().to_list() == [0.0] and const.kurt().to_list() == [0.0]
    q = frame({"a": [1.0, 2.0, 3.0, 4.0]})
    assert q.median().to_list() == [2.5] and q.quantile(0).to_list() == [1.0] and q.quantile(1).to_list() == [4.0]
    for bad in [1.5, float("nan")]:
        with pytest.raises(ValueError, match=Q_RANGE):
            q.quantile(bad)
    flags = frame({"f": pd.array([True, False, True, None], dtype="boolean")})
    assert flags.mean().to_list() == [pytest.approx(2 / 3)] and flags.count().to_list() == [3]
    assert len(flags.sum()) == 0


@pytest.mark.parametrize(
    "data, any_, all_",
    [
        ({"x": [1.0, np.nan, 2.0]}, True, True),
        ({"x": [np.nan, np.nan]}, False, True),
        ({"x": ["", None]}, True, True),
        ({"x": [0.0, np.nan]}, False, False),
        ({"x": pd.to_datetime(["1970-01-01"])}, False, False),
    ],
)
def test_any_all(data, any_, all_):
    df = frame(data)
    assert df.any().to_list() == [any_] and df.all().to_list() == [all_]


def test_idxmax_idxmin_labels():
    data = {"p": [1.0, 3.0, 3.0], "q": [np.nan, 2.0, 1.0]}
    df = frame(data)
    assert df.idxmax().to_list() == [1, 1] and df.idxmin().to_list() == [0, 2]
    lab = frame(data, index=pd.Index(["a", "b", "c"]))
    assert lab.idxmax().to_list() == ["b", "b"] and lab.idxmin().to_list() == ["a", "c"]
    assert lab.idxmax().dtype == "str"
    with pytest.raises(ValueError, match="^Encountered all NA values$"):
        frame({"p": [1.0, 2.0], "q": [np.nan, np.nan]}).idxmax()


def test_describe_corr_cov_shapes():
    df = frame({"i": [1, 2, 3], "s": ["a", "b", "c"]})
    d = df.describe()
    assert d.columns == ["i"] and list(d.index) == ["count", "mean", "std", "min", "25%", "50%", "75%", "max"]
    one = frame({"x": [np.nan, 4.0]}).describe()["x"].to_list()
    assert one[0] == 1.0 and math.isnan(one[2]) and one[3:] == [4.0] * 5
    assert frame({"s": ["a"], "f": [True]}).describe().shape == (0, 0)
    short = frame({"a": [1.0], "b": [2.0]})
    assert short.corr().shape == (2, 2) and all(math.isnan(v) for v in short.corr()["a"].to_list())
    c = frame({"a": [1.0, 2.0, 3.0], "b": [2.0, 4.0, 7.0], "k": [5.0, 5.0, 5.0]})
    corr = c.corr()
    assert corr["a"].to_list()[0] == 1.0 and corr["a"].to_list()[1] == corr["b"].to_list()[0]
    assert all(math.isnan(v) for v in corr["k"].to_list())
    assert c.cov()["a"].to_list()[0] == pd.Series([1.0, 2.0, 3.0]).var()
    assert list(corr.index) == ["a", "b", "k"]


def stale_frame():
    df = sarnel_rs.DataFrame({"close": [1.0, 2.0, 3.0, 4.0]})
    df["ma:2"]
    df.append({"close": 5.0})
    return df


NO_ARGS = ["count", "sum", "prod", "mean", "var", "std", "median", "min", "max", "any", "all", "idxmax", "idxmin",
           "sem", "skew", "kurt", "describe", "corr", "cov"]


@pytest.mark.parametrize("method", NO_ARGS + ["quantile"])
def test_stale_guard(method):
    df = stale_frame()
    with pytest.raises(ValueError) as err:
        getattr(df, method)()
    assert str(err.value) == STALE
    df.fulfill()
    getattr(df, method)()


def test_check_order():
    df = stale_frame()
    with pytest.raises(TypeError, match="^argument 'q': "):
        df.quantile("x")
    with pytest.raises(TypeError, match=r"DataFrame.quantile\(\) got an unexpected keyword argument 'x'"):
        df.quantile(x=1)
    with pytest.raises(TypeError):
        df.sum(1)
    with pytest.raises(ValueError, match=re.escape(STALE)):
        df.quantile(5.0)
    with pytest.raises(TypeError):
        sarnel_rs.DataFrame.sum([1.0])


def test_bounded_frames_reduce_the_visible_rows():
    df = sarnel_rs.DataFrame({"x": [float(i) for i in range(10)]}, window=3, max_lookback=2)
    assert df._physical_height == 5 and len(df) == 3
    assert df.sum().to_list() == [7.0 + 8.0 + 9.0]
    d = df.describe()
    assert d["x"].to_list()[0] == 3.0 and d._physical_height == 8
    two = sarnel_rs.DataFrame({"x": [1.0, 2.0]}, window=3, max_lookback=2)
    assert two.sum().to_list() == [3.0]
    c = df.corr()
    assert len(c) == c._physical_height == 1


DOCS = {
    "count": ("($self)", "Per-column count of non-missing values (pandas `count`) -> a Series indexed\n"
              "by column name (`int64`), reading each column's validity."),
    "quantile": ("($self, q=0.5)", "Per-column `q`-quantile (pandas `df.quantile(q)`)."),
    "any": ("($self)", "Per-column truthiness `any` (pandas `df.any()`): a present, non-zero /\n"
            "True / non-empty cell counts."),
    "corr": ("($self)", "Pairwise Pearson correlation matrix over the numeric columns (pandas\n"
             "`corr`): a square frame indexed and labelled by those column names."),
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    sig, text = DOCS[name]
    method = getattr(sarnel_rs.DataFrame, name)
    assert method.__text_signature__ == sig and method.__doc__ == text


@pytest.mark.parametrize("width", [1, 3, 4, 5, 9])
def test_columns_folded_together_equal_each_series_alone(width):
    # The frame folds up to four columns side by side and converts integer columns block by block,
    # or sums a column alone in lanes; each value must equal the series statistic of that column bit
    # for bit.
    rng = np.random.default_rng(width)
    data = {}
    for k in range(width):
        v = rng.normal(0, 10, 5000)
        v[rng.random(5000) < 0.05] = np.nan
        data[f"f{k}"] = v
    ints = pd.array(rng.integers(-1000, 1000, 5000), dtype="Int64")
    ints[rng.random(5000) < 0.05] = None
    data["i"] = ints
    # Integers too wide for exact float sums, and int32, are folded rather than summed in lanes.
    data["wide"] = rng.integers(-(2**60), 2**60, 5000)
    data["i32"] = rng.integers(-1000, 1000, 5000).astype(np.int32)
    df = frame(data)
    for method in ["mean", "var", "std", "sem"]:
        got = getattr(df, method)().to_list()
        expected = [float(getattr(df[name], method)()) for name in data]
        assert np.array(got).view(np.uint64).tolist() == np.array(expected).view(np.uint64).tolist(), method
    sums = df.sum().to_list()
    for name, total in zip(data, sums):
        values = pd.Series(data[name]).to_numpy(dtype=float, na_value=np.nan)
        acc = -0.0
        for x in values:
            if not np.isnan(x):
                acc += x
        assert total == acc


@pytest.mark.parametrize("value", [4.2, 0.1, 1 / 3, 1e200, 1.7e308, 2.0**53 + 2])
def test_columns_of_one_repeated_value_have_no_spread(value):
    # Whatever the mean of the copies rounds to: var, std and sem 0, skew and kurt 0.0, covariance 0 and
    # no correlation, in the frame's reductions, its matrices and describe as in the series'.
    n = 10
    df = frame({"one": [value] * n, "gaps": [value if i % 4 else np.nan for i in range(n)],
                "i64": np.full(n, 2**60 + 3, dtype=np.int64), "walk": np.arange(n) * 1.5})
    for method in ("var", "std", "sem", "skew", "kurt"):
        got = getattr(df, method)().to_numpy()
        assert list(got[:3]) == [0.0, 0.0, 0.0], method
        assert got[3] == getattr(df["walk"], method)(), method
    corr, cov = df.corr(), df.cov()
    for name in ("one", "gaps", "i64"):
        assert np.isnan(corr[name].to_numpy()).all(), name
        assert (cov[name].to_numpy() == 0.0).all(), name
    assert corr["walk"].to_list()[3] == 1.0
    assert df.describe()["one"].to_list()[2] == 0.0 and df.describe()["gaps"].to_list()[2] == 0.0
