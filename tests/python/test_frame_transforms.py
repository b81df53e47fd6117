"""DataFrame element-wise, cumulative and missing-value transforms: each column equals the Series
method of the same name, values equal pandas, and the driver's failure and check order."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import sarnel_rs as s

DataFrame = s.DataFrame


def frame():
    pdf = pd.DataFrame({
        "f": [1.5, np.nan, -3.25, 4.0, np.nan, 0.5],
        "g": np.array([2.0, 1.0, np.nan, -1.0, 5.0, 5.0], dtype="float32"),
        "i": pd.array([3, None, 1, 1, None, 9], dtype="Int64"),
        "b": pd.array([True, False, None, True, True, False], dtype="boolean"),
    }, index=pd.Index(np.arange(6, dtype="int64") * 10, name="k"))
    return DataFrame.from_pandas(pdf), pdf


CASES = [
    ("abs", (), {}), ("diff", (), {}), ("diff", (-2,), {}), ("shift", (2,), {}), ("shift", (-1,), {}),
    ("round", (1,), {}), ("cumsum", (), {}), ("cummax", (), {}), ("cummin", (), {}), ("cumprod", (), {}),
    ("rank", (), {}), ("rank", (), {"method": "min", "pct": True}), ("clip", (), {"lower": 0, "upper": 3}),
    ("ffill", (), {}), ("bfill", (), {}), ("isin", ([1, 9],), {}),
]


@pytest.mark.parametrize("name,args,kwargs", CASES)
def test_each_column_equals_the_series_method(name, args, kwargs):
    df, _ = frame()
    columns = ["f", "g", "i"] if name in ("diff",) else df.columns
    sub = df[columns]
    out = getattr(sub, name)(*args, **kwargs)
    assert out.columns == columns
    for c in columns:
        series = getattr(sub[c], name)(*args, **kwargs)
        assert str(out[c].dtype) == str(series.dtype)
        assert out[c].to_list() == series.to_list() or np.array_equal(
            np.asarray(out[c].to_numpy(), dtype="float64"), np.asarray(series.to_numpy(), dtype="float64"), equal_nan=True)


@pytest.mark.parametrize("name,args", [("abs", ()), ("diff", ()), ("shift", (1,)), ("cumsum", ()), ("cummax", ()),
                                       ("cummin", ()), ("round", (1,)), ("ffill", ()), ("bfill", ()), ("interpolate", ())])
def test_float_columns_equal_pandas(name, args):
    df, pdf = frame()
    ours = getattr(df[["f"]], name)(*args).to_pandas()
    theirs = getattr(pdf[["f"]], name)(*args)
    np.testing.assert_array_equal(ours["f"].to_numpy(), theirs["f"].to_numpy())


def test_isna_notna_dropna_against_pandas():
    df, pdf = frame()
    pdt.assert_frame_equal(df.isna().to_pandas(), pdf.isna(), check_index_type=False)
    pdt.assert_frame_equal(df.notna().to_pandas(), pdf.notna(), check_index_type=False)
    assert df.dropna().to_pandas().index.tolist() == pdf.dropna().index.tolist()
    assert df.dropna(how="all").to_pandas().index.tolist() == pdf.dropna(how="all").index.tolist()
    with pytest.raises(ValueError) as e:
        df.dropna(how="ANY")
    assert str(e.value) == "dropna: invalid `how` \"ANY\" (expected 'any' or 'all')"


def test_worked_examples():
    d = DataFrame({"i": [1, 4, 9]})
    assert d.diff()["i"].to_list() == [s.NA, 3, 5]
    assert DataFrame({"f": [1.0, 4.0, 9.0]}).diff(-1)["f"].to_list()[:2] == [-3.0, -5.0]
    assert DataFrame({"i": [15, 25, 14]}).round(-1)["i"].to_list() == [20, 20, 10]
    assert DataFrame({"f": [0.25, 0.35]}).round(1)["f"].to_list() == [0.2, 0.4]
    assert DataFrame({"i": [2**63 - 1, 1]}).cumsum()["i"].to_list() == [2**63 - 1, -2**63]
    assert DataFrame({"i": [1, None, None, 4]}).interpolate()["i"].to_list() == [1.0, 2.0, 3.0, 4.0]
    assert DataFrame({"i": [None, 1, None, None, 3]}).ffill()["i"].to_list() == [s.NA, 1, 1, 1, 3]
    assert DataFrame({"f": [1.0], "i": [1]}).clip(lower=0.5)["i"].dtype == "float64"


@pytest.mark.parametrize("call,exc,text", [
    (lambda d: d.abs(), TypeError, "expected a numeric column, got str"),
    (lambda d: d.cumsum(), TypeError, "expected a numeric column, got str"),
    (lambda d: d.clip(lower=5, upper=1), ValueError, "clip lower (5) must be <= upper (1)"),
    (lambda d: d.clip(), TypeError, "cannot clip a str column"),
    (lambda d: d.interpolate(), TypeError, "a numeric operation is not supported on a str column"),
    (lambda d: d.rank(na_option="middle"), ValueError, "rank: na_option must be 'keep', 'top' or 'bottom', got \"middle\""),
    (lambda d: d.rank(method="mean"), ValueError, "rank: unknown method 'mean'"),
    (lambda d: d.shift(1.5), TypeError, "argument 'n': 'float' object cannot be interpreted as an integer"),
    (lambda d: d.isin(5), TypeError, "column values must be a 1-D numeric array, a list of numbers, or a list of strings"),
    (lambda d: d.isin(), TypeError, "DataFrame.isin() missing 1 required positional argument: 'values'"),
])
def test_messages_first_failing_column_decides(call, exc, text):
    d = DataFrame({"x": [1.0, 2.0], "s": ["a", "b"]})
    with pytest.raises(exc) as e:
        call(d)
    assert str(e.value) == text
    assert d.cummax()["s"].to_list() == ["a", "b"]


def test_bounded_stale_and_cached_frames():
    b = DataFrame({"x": [float(i) for i in range(10)]}, window=3, max_lookback=2)
    out = b.shift(1)
    assert len(out) == 3 and np.isnan(out["x"].to_numpy()[0])
    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    df["ma:2"]
    assert not df.abs().is_computed("ma:2") and df.is_computed("ma:2")
    df.append({"close": 4.0})
    assert df.isna()["ma:2"].to_list()[-1] is True
    with pytest.raises(ValueError, match="clip lower"):
        df.clip(lower=2, upper=1)
    for call in (df.abs, df.ffill, df.cumsum, df.interpolate, df.dropna):
        with pytest.raises(ValueError, match="stale computed"):
            call()
    empty = DataFrame({"x": [1.0, 2.0]}).drop(["x"], axis=1)
    with pytest.raises(ValueError, match="index length 2 != frame height 0"):
        empty.abs()
    assert DataFrame({}).isin(5).columns == []


def mixed_frame(n, seed=3):
    """Every dtype with missing cells at random rows, including NaNs with the sign bit set."""
    rng = np.random.default_rng(seed)
    holes = lambda: rng.random(n) < 0.3  # noqa: E731
    f = rng.normal(size=n)
    f[holes()] = np.nan
    f[holes() & np.isnan(f)] = -np.nan
    g = rng.normal(size=n).astype("float32")
    g[holes()] = np.nan
    i = pd.array(rng.integers(-5, 5, n), dtype="Int64")
    i[holes()] = pd.NA
    b = pd.array(rng.random(n) < 0.5, dtype="boolean")
    b[holes()] = pd.NA
    t = pd.Series(pd.to_datetime(rng.integers(0, 10**15, n), utc=True))
    t[holes()] = pd.NaT
    strs = pd.Series([f"s{k}" for k in range(n)], dtype=object)
    strs[holes()] = None
    return pd.DataFrame({"f": f, "g": g, "i": i, "b": b, "t": t, "s": strs, "dense": np.arange(n, dtype="int64")})


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 63, 64, 65, 130, 1000])
def test_isna_notna_every_dtype_and_length_equal_pandas(n):
    pdf = mixed_frame(n)
    df = DataFrame.from_pandas(pdf)
    for ours, theirs in ((df.isna(), pdf.isna()), (df.notna(), pdf.notna())):
        assert ours.columns == list(pdf.columns)
        for c in pdf.columns:
            assert ours[c].to_list() == theirs[c].tolist(), c


@pytest.mark.parametrize("window", [1, 9, 70])
def test_isna_of_a_bounded_frame_sees_its_visible_rows(window):
    pdf = mixed_frame(200)
    cols = {"f": pdf["f"].to_numpy(), "i": [None if v is pd.NA else int(v) for v in pdf["i"]]}
    b = DataFrame(cols, window=window, max_lookback=2)
    tail = pdf[["f", "i"]].iloc[-window:]
    assert b.isna()["f"].to_list() == tail["f"].isna().tolist()
    assert b.notna()["i"].to_list() == tail["i"].notna().tolist()


@pytest.mark.parametrize("n", [0, 1, 2, 3, 1001])
def test_astype_float32_rounds_like_numpy(n):
    edge = np.array([np.nan, -np.nan, np.inf, -np.inf, 0.0, -0.0, 3.4028235677973366e38, 3.4028235677973362e38,
                     -3.5e38, 1e308, 1e-46, -1e-45, 1.0000000596046448, 0.1])
    values = np.resize(edge, n) * np.where(np.arange(n) % 3 == 0, 1.0, -1.0) if n else edge[:0]
    out = DataFrame({"x": values}).astype({"x": "float32"})["x"].to_numpy()
    assert out.dtype == np.float32
    with np.errstate(over="ignore"):
        np.testing.assert_array_equal(out.view(np.uint32), values.astype(np.float32).view(np.uint32))


@pytest.mark.parametrize("n,k", [(0, 1), (5, 0), (5, 7), (5, -7), (300, 3), (300, -64)])
def test_shift_every_dtype_equals_pandas(n, k):
    pdf = mixed_frame(n)[["f", "g", "i", "b", "t", "s"]]
    ours = DataFrame.from_pandas(pdf).shift(k).to_pandas()
    theirs = pdf.shift(k)
    for c in pdf.columns:
        mine = pd.to_datetime(ours[c], utc=True) if c == "t" else ours[c]
        assert mine.isna().tolist() == theirs[c].isna().tolist(), c
        assert mine[mine.notna()].tolist() == theirs[c][theirs[c].notna()].tolist(), c


def adversarial_floats(n, dtype, seed):
    """Random values with NaNs of both signs and several payloads, infinities, signed zeros,
    subnormals and ties for rounding, at every kind of position."""
    bits = np.uint64 if dtype == np.float64 else np.uint32
    specials = (np.array([0x7FF8_0000_0000_0000, 0xFFF8_0000_0000_0000, 0x7FF8_DEAD_BEEF_0001, 0xFFF4_0000_0000_0123,
                          0x7FF0_0000_0000_0000, 0xFFF0_0000_0000_0000, 0, 0x8000_0000_0000_0000, 1,
                          0x8000_0000_0000_0001], dtype=np.uint64)
                if dtype == np.float64 else
                np.array([0x7FC0_0000, 0xFFC0_0000, 0x7FC0_BEEF, 0xFFA0_0123, 0x7F80_0000, 0xFF80_0000, 0, 0x8000_0000,
                          1, 0x8000_0001], dtype=np.uint32)).view(dtype)
    rng = np.random.default_rng(seed)
    x = (np.round(rng.normal(0.0, 4.0, n) * 4) / 4).astype(dtype)
    rows = rng.random(n) < 0.3
    x[rows] = rng.choice(specials, int(rows.sum()))
    return x, bits


def reference(name, x, arg):
    """The rule each transform states, written independently with NumPy and plain loops."""
    nan = np.array([np.nan], dtype=x.dtype)[0]
    if name == "abs":
        return np.where(np.isnan(x), x, np.abs(x))
    if name == "clip":
        lo, hi = (x.dtype.type(b) if b is not None else None for b in arg)
        y = x if lo is None else np.where(x < lo, lo, x)
        return y if hi is None else np.where(y > hi, hi, y)
    if name == "diff":
        k, out = abs(arg), np.full(len(x), nan, dtype=x.dtype)
        if k < len(x):
            if arg >= 0:
                out[k:] = x[k:] - x[:len(x) - k]
            else:
                out[:len(x) - k] = x[:len(x) - k] - x[k:]
        return out
    out, acc = x.copy(), None
    for i, v in enumerate(x):
        if np.isnan(v):
            continue
        if name == "cumsum":
            acc = x.dtype.type(0) + v if acc is None else acc + v
        elif name == "cumprod":
            acc = x.dtype.type(1) * v if acc is None else acc * v
        elif acc is None or (v > acc if name == "cummax" else v < acc):
            acc = v
        out[i] = acc
    return out


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name,arg", [
    ("abs", None), ("clip", (-1.5, 2.0)), ("clip", (None, 0.0)), ("clip", (-0.0, None)), ("clip", (float("nan"), 1.0)),
    ("diff", 1), ("diff", 3), ("diff", -2), ("diff", 0), ("diff", 500), ("cumsum", None), ("cumprod", None),
    ("cummax", None), ("cummin", None),
])
def test_float_transforms_keep_every_bit_of_their_rule(dtype, name, arg):
    for n in (0, 1, 2, 3, 5, 16, 17, 301):
        x, bits = adversarial_floats(n, dtype, seed=n)
        df = DataFrame({"x": x, "y": x[::-1].copy()})
        if name == "clip":
            out = df.clip(lower=arg[0], upper=arg[1])
        elif name == "diff":
            out = df.diff(arg)
        else:
            out = getattr(df, name)()
        with np.errstate(all="ignore"):
            for c, values in (("x", x), ("y", x[::-1].copy())):
                got = out[c].to_numpy()
                assert got.dtype == dtype
                want = reference(name, values, arg)
                assert got.view(bits).tolist() == want.view(bits).tolist(), (n, c)
