"""Frame windows: df.rolling / df.expanding / df.ewm equal the series statistics column by column and
pandas, work on a snapshot, and check their arguments in order."""
import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

DataFrame = s.DataFrame
STALE = "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read"
ROLLING_STATS = ["count", "nunique", "sum", "mean", "median", "min", "max", "var", "std", "sem", "skew", "kurt",
                 "first", "last"]
EWM_STATS = ["mean", "sum", "var", "std"]


def frame():
    rng = np.random.default_rng(17)
    n = 40
    f = np.cumsum(rng.normal(0, 1, n)) + 20
    f[[2, 3, 4, 20]] = np.nan
    pdf = pd.DataFrame({
        "f64": f,
        "f32": (f * 0.5).astype("float32"),
        "i64": pd.array([None if i % 7 == 3 else int(i * 3 % 11) for i in range(n)], dtype="Int64"),
        "i32": np.arange(n, dtype="int32") % 5,
        "b": (np.arange(n) % 3 == 0),
    }, index=pd.DatetimeIndex(np.datetime64("2024-01-02T09:30", "ns") + np.arange(n) * np.timedelta64(1, "m"), name="time"))
    return DataFrame.from_pandas(pdf), pdf


def assert_series_equal_bits(a, b):
    assert str(a.dtype) == str(b.dtype)
    assert a.to_list() == b.to_list() or np.array_equal(np.asarray(a.to_numpy(), dtype="float64"),
                                                       np.asarray(b.to_numpy(), dtype="float64"), equal_nan=True)


@pytest.mark.parametrize("window,min_periods,center", [(1, None, False), (3, None, False), (4, 1, True), (50, 0, False)])
def test_rolling_frame_equals_series_column_by_column(window, min_periods, center):
    df, _ = frame()
    agg = df.rolling(window, min_periods=min_periods, center=center)
    for stat in ROLLING_STATS:
        out = getattr(agg, stat)()
        assert out.columns == df.columns
        for c in df.columns:
            assert_series_equal_bits(out[c], getattr(df[c].rolling(window, min_periods=min_periods, center=center), stat)())
    for c in df.columns:
        assert_series_equal_bits(agg.quantile(0.25)[c], df[c].rolling(window, min_periods=min_periods, center=center).quantile(0.25))
        assert_series_equal_bits(agg.rank(pct=True)[c], df[c].rolling(window, min_periods=min_periods, center=center).rank(pct=True))


@pytest.mark.parametrize("min_periods", [0, 1, 5])
def test_expanding_frame_equals_series_and_pandas(min_periods):
    df, pdf = frame()
    agg = df.expanding(min_periods)
    theirs = pdf.astype("float64").expanding(max(min_periods, 1))
    for stat in ["sum", "mean", "median", "min", "max", "var", "std", "sem", "skew", "kurt"]:
        out = getattr(agg, stat)()
        for c in df.columns:
            assert_series_equal_bits(out[c], getattr(df[c].expanding(min_periods), stat)())
            np.testing.assert_allclose(out[c].to_numpy(), getattr(theirs, stat)()[c].to_numpy(), rtol=1e-8, atol=1e-12)


@pytest.mark.parametrize("kwargs", [{"span": 3}, {"alpha": 0.3, "adjust": False}, {"com": 2, "ignore_na": True, "min_periods": 3}])
def test_ewm_frame_equals_series_and_pandas(kwargs):
    df, pdf = frame()
    agg = df.ewm(**kwargs)
    theirs = pdf.astype("float64").ewm(**kwargs)
    for stat in EWM_STATS:
        if stat == "sum" and kwargs.get("adjust") is False:
            with pytest.raises(ValueError, match=r"ewm sum is not implemented with adjust=False"):
                agg.sum()
            continue
        out = getattr(agg, stat)()
        for c in df.columns:
            assert str(out[c].dtype) == "float64"
            assert_series_equal_bits(out[c], getattr(df[c].ewm(**kwargs), stat)())
            np.testing.assert_allclose(out[c].to_numpy(), getattr(theirs, stat)()[c].to_numpy(), rtol=1e-9, atol=1e-12)


def test_rolling_frame_matches_pandas_with_float_cast():
    df, pdf = frame()
    ours = df.rolling(5, min_periods=2).mean()
    theirs = pdf.astype("float64").rolling(5, min_periods=2).mean()
    for c in df.columns:
        np.testing.assert_allclose(ours[c].to_numpy(), theirs[c].to_numpy(), rtol=1e-9)
    assert ours.to_pandas().index.equals(pdf.index)


def test_result_dtypes_names_index_and_plain_frame():
    df, pdf = frame()
    agg = df.rolling(3)
    assert [str(agg.count()[c].dtype) for c in df.columns] == ["int64"] * 5
    assert [str(agg.first()[c].dtype) for c in df.columns] == ["float64", "float32", "int64", "int32", "bool"]
    assert [str(agg.sum()[c].dtype) for c in df.columns] == ["float64"] * 5
    out = agg.sum()
    assert out.to_pandas().index.name == "time"


@pytest.mark.parametrize("bad", [["a", "b"], np.array(["2024-01-02", "2024-01-03"], dtype="datetime64[ns]")])
def test_non_numeric_column_anywhere_fails_every_statistic(bad):
    df = DataFrame({"x": [1.0, 2.0], "bad": bad})
    text = "a numeric operation is not supported on a {} column".format("str" if isinstance(bad, list) else "datetime64[ns]")
    for agg in (df.rolling(2), df.expanding()):
        for stat in ROLLING_STATS:
            with pytest.raises(TypeError, match=text.replace("[", r"\[").replace("]", r"\]")):
                getattr(agg, stat)()
    for stat in EWM_STATS:
        with pytest.raises(TypeError):
            getattr(df.ewm(span=2), stat)()


def test_first_failing_column_decides():
    a = DataFrame({"s": ["a", "b"], "x": [1.0, 2.0]})
    with pytest.raises(TypeError, match="str column"):
        a.rolling(2).rank(method="x")
    b = DataFrame({"x": [1.0, 2.0], "s": ["a", "b"]})
    with pytest.raises(ValueError, match="rank method must be"):
        b.rolling(2).rank(method="x")
    with pytest.raises(ValueError, match=r"quantile q must be in \[0, 1\]"):
        b.rolling(2).quantile(1.5)


def test_frames_without_columns():
    empty = DataFrame({})
    for agg in (empty.rolling(2), empty.expanding()):
        assert agg.rank(method="nope").columns == [] and agg.quantile(2.0).columns == []
    assert empty.ewm(alpha=0.5, adjust=False).sum().columns == []


def test_snapshot_stale_and_appends():
    df = DataFrame({"close": [1.0, 2.0, 3.0, 4.0]})
    df["ma:2"]
    before = df.rolling(2)
    df.append({"close": 5.0})
    assert len(before.mean()) == 4
    stale = df.rolling(2)
    for call in (lambda: stale.mean(), lambda: df.expanding().sum(), lambda: df.ewm(span=2).mean()):
        with pytest.raises(ValueError, match="^" + STALE.replace("(", r"\(").replace(")", r"\)") + "$"):
            call()
    with pytest.raises(ValueError, match="^ddof must be >= 0$"):
        stale.std(ddof=-1)
    df.fulfill()
    with pytest.raises(ValueError, match="stale computed"):
        stale.mean()
    fresh = df.rolling(2).mean()
    assert fresh.columns == ["close", "ma:2"] and len(fresh) == 5


def test_bounded_frame_uses_visible_rows():
    df = DataFrame({"x": [float(i) for i in range(12)]}, window=5, max_lookback=2)
    out = df.rolling(3).mean()
    assert len(out) == 5 and out["x"].to_numpy()[2] == 8.0
    assert df.expanding().sum()["x"].to_numpy()[0] == 7.0


@pytest.mark.parametrize("call,exc,text", [
    (lambda d: d.rolling(0), ValueError, "rolling window must be >= 1"),
    (lambda d: d.rolling(-3, min_periods=5), ValueError, "rolling window must be >= 1"),
    (lambda d: d.rolling(3, min_periods=-1), ValueError, "min_periods must be >= 0"),
    (lambda d: d.rolling(3, min_periods=4), ValueError, "min_periods must be <= window"),
    (lambda d: d.rolling(2.5), TypeError, "argument 'window': 'float' object cannot be interpreted as an integer"),
    (lambda d: d.rolling(3, center=1), TypeError, None),
    (lambda d: d.expanding(min_periods=None), TypeError, None),
    (lambda d: d.ewm(alpha=0.5, min_periods=None), TypeError, None),
    (lambda d: d.ewm(), ValueError, "ewm requires exactly one of com / span / halflife / alpha"),
    (lambda d: d.ewm(min_periods=-1), ValueError, "min_periods must be >= 0"),
    (lambda d: d.rolling(), TypeError, "DataFrame.rolling() missing 1 required positional argument: 'window'"),
    (lambda d: d.rolling(3).quantile(), TypeError, "RollingFrame.quantile() missing 1 required positional argument: 'q'"),
    (lambda d: d.expanding().quantile(), TypeError, "ExpandingFrame.quantile() missing 1 required positional argument: 'q'"),
    (lambda d: d.rolling(3).std(ddof=1.0), TypeError, "argument 'ddof': 'float' object cannot be interpreted as an integer"),
    (lambda d: d.rolling(3).std(ddof=2**63), OverflowError, None),
    (lambda d: d.rolling(3).rank(ascending=1), TypeError, None),
    (lambda d: d.ewm(span=2).std(bias=1), TypeError, None),
    (lambda d: d.ewm(span=2).std(x=1), TypeError, "EwmFrame.std() got an unexpected keyword argument 'x'"),
])
def test_builder_and_method_argument_rules(call, exc, text):
    with pytest.raises(exc) as e:
        call(DataFrame({"x": [1.0, 2.0, 3.0]}))
    if text is not None:
        assert str(e.value) == text


def test_accepted_forms_and_no_constructors():
    d = DataFrame({"x": [1.0, 2.0, 3.0]})
    assert d.rolling(True).sum()["x"].to_numpy().tolist() == [1.0, 2.0, 3.0]
    d.rolling(3, min_periods=0).mean()
    d.ewm(com=None, span=3.0).mean()
    d.ewm(span=2).std(bias=np.bool_(True))
    d.ewm(span=2).var(True)
    d.rolling(3).std(True)
    with pytest.raises(ValueError, match="index length 5 != frame height 0"):
        DataFrame({"x": [1.0] * 5}).drop(["x"], axis=1).rolling(2).mean()
    for cls in (s.RollingFrame, s.ExpandingFrame, s.EwmFrame):
        with pytest.raises(TypeError, match=f"No constructor defined for {cls.__name__}"):
            cls()


@pytest.mark.parametrize("width", [1, 2, 3, 4, 5, 7, 9])
def test_ewm_frame_mean_of_any_width_equals_series_bits(width):
    # Columns run several at a time; each keeps its own missing rows, weights and gate.
    rng = np.random.default_rng(width)
    cols = {}
    for k in range(width):
        x = np.cumsum(rng.normal(0, 1, 300))
        x[rng.integers(0, 300, 20 + k)] = np.nan
        x[k * 7:k * 7 + 5] = np.nan
        cols[f"c{k}"] = x
    df = DataFrame(cols)
    for kwargs in [{"span": 4}, {"alpha": 0.5, "adjust": False, "min_periods": 4}, {"com": 1.5, "ignore_na": True}]:
        out = df.ewm(**kwargs).mean()
        for c in cols:
            assert_series_equal_bits(out[c], df[c].ewm(**kwargs).mean())
