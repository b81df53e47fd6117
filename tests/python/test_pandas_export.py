"""to_pandas / from_pandas against frames built directly in pandas, round trips, and the frame's
copy, exec, equals and get_column."""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import sarnel_rs as s

DataFrame = s.DataFrame
STALE = "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read"


def test_to_pandas_numpy_backend_matches_pandas_frames():
    df = DataFrame({"f64": [1.5, float("nan")], "f32": np.array([1.0, 2.0], dtype="float32"), "b": [True, None],
                    "bb": [True, False], "i": [1, None], "ii": [1, 2], "s": ["a", None],
                    "t": np.array(["2024-01-02", "NaT"], dtype="datetime64[ns]")})
    expected = pd.DataFrame({
        "f64": [1.5, np.nan], "f32": np.array([1.0, 2.0], dtype="float32"),
        "b": np.array([True, np.nan], dtype=object), "bb": [True, False], "i": [1.0, np.nan],
        "ii": np.array([1, 2], dtype="int64"), "s": np.array(["a", None], dtype=object),
        "t": np.array(["2024-01-02", "NaT"], dtype="datetime64[ns]"),
    }, index=np.array([0, 1], dtype="int64"))
    got = df.to_pandas()
    pdt.assert_frame_equal(got, expected)
    assert got.index.dtype == "int64" and not isinstance(got.index, pd.RangeIndex)


@pytest.mark.parametrize("backend", ["numpy", "numpy_nullable"])
def test_to_pandas_keeps_every_column_of_a_selection_that_repeats_a_name(backend):
    df = DataFrame({"a": [1.5, 2.5], "b": [1, 2]})
    picked = df[["b", "a", "b"]]
    got = picked.to_pandas(backend)
    want = df.to_pandas(backend)[["b", "a", "b"]]
    pdt.assert_frame_equal(got, want)
    assert list(got.columns) == ["b", "a", "b"] and got.columns.equals(want.columns)


def test_to_pandas_nullable_backend_matches_pandas_frames():
    df = DataFrame({"f64": [1.5, float("nan")], "b": [True, None], "bb": [True, False], "i": [1, None],
                    "ii": [1, 2], "s": ["a", None]})
    expected = pd.DataFrame({
        "f64": [1.5, np.nan], "b": pd.array([True, None], dtype="boolean"), "bb": pd.array([True, False], dtype="boolean"),
        "i": pd.array([1, None], dtype="Int64"), "ii": pd.array([1, 2], dtype="Int64"),
        "s": pd.array(["a", None], dtype="string"),
    }, index=np.array([0, 1], dtype="int64"))
    pdt.assert_frame_equal(df.to_pandas("numpy_nullable"), expected)


def test_int32_columns_under_both_backends():
    df = DataFrame.from_pandas(pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int32"), "b": np.array([4, 5, 6], dtype="int32")}))
    got = df.to_pandas("numpy_nullable")
    assert str(got["a"].dtype) == "Int32" and str(got["b"].dtype) == "Int32"
    assert got["a"].isna().tolist() == [False, True, False]
    plain = df.to_pandas()
    assert plain["a"].dtype == "float64" and plain["b"].dtype == "int32"


@pytest.mark.parametrize("zone", [None, "UTC", "America/New_York", "+08:00"])
def test_datetime_index_keeps_zone_and_name(zone):
    idx = pd.date_range("2024-03-10 05:00", periods=4, freq="h", name="time")
    if zone == "+08:00":
        import datetime as dt
        idx = idx.tz_localize(dt.timezone(dt.timedelta(hours=8)))
    elif zone is not None:
        idx = idx.tz_localize(zone)
    pdf = pd.DataFrame({"close": [1.0, 2.0, 3.0, 4.0]}, index=idx)
    got = DataFrame.from_pandas(pdf).to_pandas()
    assert got.index.name == "time"
    assert (got.index.as_unit("ns").asi8 == pdf.index.as_unit("ns").asi8).all()
    assert str(got.index.tz) == str(pdf.index.tz)


def test_bounded_frame_gives_its_window_and_stale_frames_are_refused():
    df = DataFrame({"close": [float(i) for i in range(10)]}, window=3, max_lookback=0)
    got = df.to_pandas()
    assert got["close"].tolist() == [7.0, 8.0, 9.0] and got.index.tolist() == [7, 8, 9]
    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    df["ma:2"]
    df.append({"close": 4.0})
    for backend in ("numpy", "pyarrow"):
        with pytest.raises(ValueError, match="^" + STALE.replace("(", r"\(").replace(")", r"\)") + "$"):
            df.to_pandas(backend)
    df.fulfill()
    assert df.to_pandas()["ma:2"].tolist()[-1] == 3.5


@pytest.mark.parametrize("arg,exc,text", [
    ("pyarrow", ValueError, "dtype_backend must be 'numpy' or 'numpy_nullable', got \"pyarrow\""),
    ("Numpy", ValueError, "dtype_backend must be 'numpy' or 'numpy_nullable', got \"Numpy\""),
    (None, TypeError, "argument 'dtype_backend': 'NoneType' object cannot be converted to 'PyString'"),
])
def test_to_pandas_argument_errors(arg, exc, text):
    with pytest.raises(exc) as e:
        DataFrame({"a": [1.0]}).to_pandas(arg)
    assert str(e.value) == text


def test_round_trips():
    df = DataFrame({"f": [1.0, float("nan")], "b": [True, None], "i": [1, None], "s": ["x", None],
                    "t": np.array(["2024-01-02", "NaT"], dtype="datetime64[ns]")})
    assert DataFrame.from_pandas(df.to_pandas("numpy_nullable")).equals(df)
    idx = pd.date_range("2024-11-03 04:00", periods=3, freq="h", tz="America/New_York", name="time")
    pdf = pd.DataFrame({"i": pd.array([1, None, 3], dtype="Int64"), "b": pd.array([True, None, False], dtype="boolean"),
                        "s": pd.array(["a", None, "c"], dtype="string"), "f": [1.0, 2.0, 3.0]}, index=idx)
    back = DataFrame.from_pandas(pdf).to_pandas("numpy_nullable")
    pdt.assert_frame_equal(back, pdf, check_index_type=False, check_freq=False)
    plain = pd.DataFrame({"s": pd.array(["a", None], dtype="str")})
    got = DataFrame.from_pandas(plain).to_pandas()
    assert got["s"].tolist()[0] == "a" and pd.isna(got["s"].tolist()[1])


def test_from_pandas_is_static_and_documented():
    assert DataFrame.from_pandas.__doc__.startswith("Build a sarnel `DataFrame` from a `pandas.DataFrame`")
    assert DataFrame.to_pandas.__text_signature__ == '($self, dtype_backend="numpy")'
    with pytest.raises(TypeError):
        DataFrame.from_pandas()


# ---- copy, exec, equals, get_column ----

def test_bounded_frame_exec_get_column_copy():
    df = DataFrame({"close": [100.0 + (i % 7) for i in range(400)]}, window=100, max_lookback=50)
    h = df._physical_height
    assert len(df.exec("ma:5")) == h
    assert len(df.get_column("close")) == 100
    c = df.copy()
    assert c._physical_height == h and len(c) == 100


def test_stale_frame_copy_refreshes_on_its_own():
    closes = [100.0 + (i % 7) * 0.3 for i in range(60)]
    df = DataFrame({"close": closes})
    df["rsi:14"]
    df.append({"close": 101.0})
    col = df.get_column("rsi:14")
    assert len(col) == 61 and s.NA is col.iloc[60] or np.isnan(col.to_numpy()[60])
    with pytest.raises(ValueError, match="stale computed"):
        df.equals(df)
    c = df.copy()
    c.fulfill()
    fresh = DataFrame({"close": closes + [101.0]})
    assert np.array_equal(c["rsi:14"].to_numpy(), fresh["rsi:14"].to_numpy(), equal_nan=True)
    assert np.array_equal(df["rsi:14"].to_numpy(), fresh["rsi:14"].to_numpy(), equal_nan=True)


def test_stale_bool_column_tail_reads_missing():
    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    name = df["close > 1"].name
    df.append({"close": 5.0})
    col = df.get_column(name)
    assert col.iloc[3] is s.NA and bool(col.iloc[2]) is True


def test_copy_is_independent():
    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    df["ma:2"]
    c = df.copy()
    assert c.equals(df) and c.is_computed("ma:2")
    c.append({"close": 4.0})
    c["close"] = [9.0, 9.0, 9.0, 9.0]
    assert df["close"].to_numpy().tolist() == [1.0, 2.0, 3.0] and len(df) == 3


def test_time_frame_copy_keeps_folding():
    t0 = np.datetime64("2024-01-02T09:30", "ns")
    minutes = [{"time": t0 + np.timedelta64(i, "m"), "open": 1.0 + i, "high": 2.0 + i, "low": 0.5 + i,
                "close": 1.5 + i, "volume": 10 + i} for i in range(12)]
    full = DataFrame.from_pandas(pd.DataFrame({k: [m[k] for m in minutes] for k in minutes[0] if k != "time"},
                                              index=pd.DatetimeIndex([m["time"] for m in minutes], name="time")))
    df = DataFrame(full.iloc[0:1], time_frame="5m")
    for m in minutes[1:7]:
        df.append(m)
    c = df.copy()
    for m in minutes[7:]:
        df.append(m)
        c.append(m)
    assert c.equals(df) and c.equals(full.cumulate("5m"))
    assert len(c) == 3


def test_exec_kinds_and_errors():
    df = DataFrame({"close": [1.0, 2.0, 3.0], "open": [2.0, 1.0, 3.0], "volume": [1, None, 3]})
    r = df.exec("close > open")
    assert r.dtype == np.bool_ and r.tolist() == [False, True, False]
    assert df.exec("5").tolist() == [5.0, 5.0, 5.0]
    assert df.exec("close").tolist() == [1.0, 2.0, 3.0]
    # An int64 column with missing cells converts as the export does (NaN), not as slot values.
    v = df.exec("volume")
    assert v.dtype == np.float64 and np.isnan(v[1])
    assert df.exec("ma:2").dtype == np.float64
    assert df.columns == ["close", "open", "volume"]
    with pytest.raises(s.DirectiveSyntaxError):
        df.exec("close >")
    with pytest.raises(s.DirectiveValueError, match='column "high" not found'):
        df.exec("atr:14")
    with pytest.raises(TypeError, match="argument 'directive': 'int' object cannot be converted to 'PyString'"):
        df.exec(5)


def test_exec_result_owns_its_values():
    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    a = df.exec("close + 1")
    a[0] = 100.0
    b = df.exec("close")
    b[0] = -1.0
    assert df["close"].to_numpy().tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize("left,right,equal", [
    ({"a": [1.0, float("nan")]}, {"a": [1.0, float("nan")]}, True),
    ({"a": [1, 2]}, {"a": [1.0, 2.0]}, False),
    ({"a": [1.0]}, {"b": [1.0]}, False),
    ({"a": [1.0, 2.0]}, {"a": [1.0]}, False),
])
def test_equals_table(left, right, equal):
    assert DataFrame(left).equals(DataFrame(right)) is equal


def test_equals_ignores_display_zone_and_refuses_non_frames():
    idx = pd.date_range("2024-01-01", periods=2, freq="h", tz="UTC")
    a = DataFrame.from_pandas(pd.DataFrame({"x": [1.0, 2.0]}, index=idx))
    b = DataFrame.from_pandas(pd.DataFrame({"x": [1.0, 2.0]}, index=idx.tz_convert("Asia/Tokyo")))
    assert a.equals(b)
    with pytest.raises(TypeError, match="argument 'other': 'int' object cannot be converted to 'DataFrame'"):
        a.equals(5)


def test_get_column_never_computes():
    df = DataFrame({"close": [1.0, 2.0]})
    with pytest.raises(KeyError):
        df.get_column("ma:2")
    with pytest.raises(TypeError, match="argument 'key': 'int' object cannot be converted to 'PyString'"):
        df.get_column(1)
    assert df.get_column("close").name == "close"


# ---- HTML ----

@pytest.mark.parametrize("rows", [1, 60, 61])
def test_html_equals_pandas_for_int_frames_with_named_index(rows):
    pdf = pd.DataFrame({"a": np.arange(rows, dtype="int64"), "b": np.arange(rows, dtype="int64") * -3},
                       index=pd.Index(np.arange(rows, dtype="int64") + 10, name="idx"))
    assert DataFrame.from_pandas(pdf)._repr_html_() == pdf._repr_html_()


def test_html_one_cell_equals_pandas():
    assert DataFrame({"a": [5]})._repr_html_() == pd.DataFrame({"a": [5]})._repr_html_()


def test_html_escaping_missing_empty_bounded_and_stale():
    html = DataFrame({"a<b": ['x & "y"', None], "f": [-1.5, float("nan")]})._repr_html_()
    assert "<th>a&lt;b</th>" in html and "<td>x &amp; &quot;y&quot;</td>" in html
    assert "<td>-1.5</td>" in html and "<td>&lt;NA&gt;</td>" in html
    assert "\n       <" not in html.split("</style>")[1].replace("      <", "")
    empty = DataFrame({})._repr_html_()
    assert empty.endswith("  <tbody>\n  </tbody>\n</table>\n</div>")
    b = DataFrame({"c": [float(i) for i in range(10)]}, window=2, max_lookback=0)._repr_html_()
    assert b.count("    <tr>\n") == 2 and "<th>9</th>" in b and "<th>7</th>" not in b
    df = DataFrame({"close": [1.0, 2.0]})
    df["ma:2"]
    df.append({"close": 3.0})
    with pytest.raises(ValueError, match="stale computed"):
        df._repr_html_()


# ---- every conversion against pandas' own construction from the same arrays ----

KINDS = ["float64", "float32", "bool", "int64", "int32", "str", "datetime"]
ZONES = ["UTC", "America/New_York", "+08:00", "Asia/Kolkata"]
NS_RANGE = (-(2**62), 2**62)  # well inside the instants pandas can show in any zone


@st.composite
def column_cases(draw, rows):
    kind = draw(st.sampled_from(KINDS))
    missing = [False] * rows if kind in ("float64", "float32", "datetime") else \
        draw(st.lists(st.booleans(), min_size=rows, max_size=rows))
    if kind == "float64":
        values = np.array(draw(st.lists(st.integers(0, 2**64 - 1), min_size=rows, max_size=rows)),
                          dtype=np.uint64).view(np.float64)
    elif kind == "float32":
        values = np.array(draw(st.lists(st.integers(0, 2**32 - 1), min_size=rows, max_size=rows)),
                          dtype=np.uint32).view(np.float32)
    elif kind == "bool":
        values = draw(st.lists(st.booleans(), min_size=rows, max_size=rows))
    elif kind in ("int64", "int32"):
        bits = 63 if kind == "int64" else 31
        values = draw(st.lists(st.integers(-(2**bits), 2**bits - 1), min_size=rows, max_size=rows))
    elif kind == "str":
        text = st.text(st.characters(exclude_categories=("Cs",)), max_size=6)
        values = draw(st.lists(text, min_size=rows, max_size=rows))
    else:
        ns = draw(st.lists(st.one_of(st.integers(*NS_RANGE), st.just(None)), min_size=rows, max_size=rows))
        values = np.array([np.datetime64("NaT") if v is None else np.datetime64(v, "ns") for v in ns],
                          dtype="datetime64[ns]")
    return kind, values, missing


def _given(kind, values, missing):
    """The column as the constructor takes it: missing rows through a masked triple."""
    if kind in ("float64", "float32", "datetime"):
        return values
    if any(missing) or kind == "str":
        return (list(values), list(missing), kind)
    return np.array(values, dtype={"bool": np.bool_, "int64": np.int64, "int32": np.int32}[kind])


def _plain(kind, values, missing, backend):
    """The column the conversion table names, built directly in NumPy and pandas."""
    any_missing = any(missing)
    if backend == "numpy_nullable" and kind in ("bool", "int64", "int32"):
        stored = np.array(values, dtype={"bool": np.bool_, "int64": np.int64, "int32": np.int32}[kind])
        masked = pd.arrays.BooleanArray if kind == "bool" else pd.arrays.IntegerArray
        return masked(stored, np.array(missing, dtype=bool))
    if kind == "str":
        items = [None if m else v for v, m in zip(values, missing)]
        if backend == "numpy_nullable":
            return pd.array(items, dtype="string")
        # A column of str, without rows too (pandas infers nothing from an empty object array).
        return np.array(items, dtype=object) if items else pd.array([], dtype=pd.api.types.pandas_dtype(str))
    if kind == "bool":
        if any_missing:
            return np.array([np.nan if m else v for v, m in zip(values, missing)], dtype=object)
        return np.array(values, dtype=bool)
    if kind in ("int64", "int32"):
        if any_missing:
            return np.array([np.nan if m else float(v) for v, m in zip(values, missing)], dtype=np.float64)
        return np.array(values, dtype=np.int64 if kind == "int64" else np.int32)
    return np.array(values, copy=True)


@st.composite
def frame_cases(draw):
    width = draw(st.integers(0, 5))
    rows = draw(st.integers(0, 8)) if width else 0  # a frame without columns has no rows
    columns = draw(st.lists(column_cases(rows), min_size=width, max_size=width))
    names = draw(st.lists(st.sampled_from(["a", "b", "close", "ma:3", "é"]), min_size=len(columns),
                          max_size=len(columns), unique=True))
    index_kind = draw(st.sampled_from(["range", "int", "str", "naive", "zoned"]))
    named = draw(st.booleans())
    if index_kind == "int":
        labels = np.array(draw(st.lists(st.integers(-(2**63), 2**63 - 1), min_size=rows, max_size=rows,
                                        unique=True)), dtype=np.int64)
    elif index_kind == "str":
        labels = draw(st.lists(st.text(max_size=4), min_size=rows, max_size=rows, unique=True))
        labels = labels or ([], [], "str")  # an empty list alone would read as float64
    elif index_kind in ("naive", "zoned"):
        ns = draw(st.lists(st.one_of(st.integers(*NS_RANGE), st.just(None)), min_size=rows, max_size=rows))
        labels = np.array([np.datetime64("NaT") if v is None else np.datetime64(v, "ns") for v in ns],
                          dtype="datetime64[ns]")
    else:
        labels = None
    zone = draw(st.sampled_from(ZONES)) if index_kind == "zoned" else None
    repeat = draw(st.booleans()) and len(names) > 0
    return rows, list(zip(names, columns)), index_kind, labels, named and labels is not None, zone, repeat


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(frame_cases(), st.sampled_from(["numpy", "numpy_nullable"]))
def test_to_pandas_equals_pandas_construction_from_the_same_arrays(case, backend):
    rows, columns, index_kind, labels, named, zone, repeat = case
    data = {name: _given(*column) for name, column in columns}
    if named:
        df = DataFrame({"idx": labels, **data}).set_index("idx")
    else:
        df = DataFrame(data, index=labels) if labels is not None else DataFrame(data)
    if zone is not None:
        df = df.tz_localize("UTC").tz_convert(zone)
    names = [name for name, _ in columns]
    if repeat:
        names = names + names[:1]
        df = df[names]
    by_name = dict(columns)

    plain = {j: _plain(*by_name[name], backend) for j, name in enumerate(names)}
    if labels is None:
        index = np.arange(rows, dtype=np.int64)
    elif index_kind == "str":
        index = np.array(labels if isinstance(labels, list) else [], dtype=object)
    else:
        index = labels.copy()
    expected = pd.DataFrame(plain, index=index, copy=False)
    expected.columns = pd.Index(names) if names else expected.columns
    if zone is not None:
        expected.index = expected.index.tz_localize("UTC").tz_convert(zone)
    if named:
        expected.index = expected.index.rename("idx")

    got = df.to_pandas(backend)
    pdt.assert_frame_equal(got, expected, check_exact=True, check_index_type=True, check_column_type=True)
    assert list(got.dtypes) == list(expected.dtypes)
    # The blocks too: pandas answers some calls differently once columns share one.
    layout = [(type(b).__name__, list(b.mgr_locs)) for b in got._mgr.blocks]
    assert layout == [(type(b).__name__, list(b.mgr_locs)) for b in expected._mgr.blocks]
    assert type(got.index) is type(expected.index) and repr(got.index.dtype) == repr(expected.index.dtype)
    if zone is not None:
        assert type(got.index.tz) is type(expected.index.tz) and str(got.index.tz) == str(expected.index.tz)
    for j in range(len(names)):
        g, e = got.iloc[:, j].array, expected.iloc[:, j].array
        if g.dtype.kind == "f":  # every bit, NaN payloads and the sign of zero too
            assert np.array_equal(np.asarray(g).view(f"u{g.dtype.itemsize}"), np.asarray(e).view(f"u{e.dtype.itemsize}"))


def test_to_pandas_owns_every_array_and_keeps_directive_columns():
    idx = pd.date_range("2024-03-10 05:00", periods=50, freq="h", tz="America/New_York", name="time")
    close = 100 + np.sin(np.arange(50.0))
    src = pd.DataFrame({"open": close - 0.5, "close": close, "volume": np.arange(50), "side": ["b", "s"] * 25}, index=idx)
    df = DataFrame.from_pandas(src)
    for directive in ("ma:3", "close > open", "rsi:5", "macd.signal"):
        df[directive]
    got = df.to_pandas()
    instants = idx.as_unit("ns").asi8.view("datetime64[ns]")
    expected = pd.DataFrame({name: df[name].to_numpy() for name in df.columns}, index=instants)
    expected.index = expected.index.tz_localize("UTC").tz_convert("America/New_York").rename("time")
    pdt.assert_frame_equal(got, expected, check_exact=True, check_freq=False)
    for name in df.columns:
        assert not np.shares_memory(np.asarray(got[name].array), df[name].to_numpy())
    got.iloc[0, 0] = -1.0
    assert df["open"].iloc[0] == close[0] - 0.5



def test_to_pandas_arrow_text_stays_as_given_when_the_frame_grows_or_goes():
    # Text without a missing row goes over in the column's own buffers, shared with pandas' Arrow
    # array: rows appended afterwards, and the frame's end, must not reach the pandas frame.
    pytest.importorskip("pyarrow")
    idx = pd.date_range("2024-03-10", periods=1000, freq="min", name="time")
    texts = ["buy", "sell", "日本語", ""] * 250
    df = DataFrame.from_pandas(pd.DataFrame({"side": texts, "x": np.arange(1000.0)}, index=idx))
    got = df.to_pandas()
    for i in range(300):
        df.append({"time": idx[-1] + pd.Timedelta(minutes=i + 1), "side": "z" * (i % 7), "x": -1.0})
    again = df.to_pandas()
    del df
    assert got["side"].tolist() == texts
    assert again["side"].tolist() == texts + ["z" * (i % 7) for i in range(300)]

def _text_frame():
    df = DataFrame({"s": (["a", "", "é"], [False, True, False], "str"), "f": [1.5, 2.5, 3.5]}, index=["x", "y", "z"])
    plain = pd.DataFrame({"s": np.array(["a", None, "é"], dtype=object), "f": np.array([1.5, 2.5, 3.5])},
                         index=np.array(["x", "y", "z"], dtype=object), copy=False)
    return df, plain


@pytest.mark.parametrize("option, value", [("mode.string_storage", "python"), ("future.infer_string", False)])
def test_to_pandas_follows_pandas_string_options_from_call_to_call(option, value):
    df, _ = _text_frame()
    before = df.to_pandas()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pandas warns that the second option goes away in pandas 4
        with pd.option_context(option, value):
            _, plain = _text_frame()
            got = df.to_pandas()
            pdt.assert_frame_equal(got, plain, check_exact=True)
            pdt.assert_index_equal(got.columns, plain.columns, exact=True)
            assert repr(got.columns.dtype) == repr(plain.columns.dtype) != repr(before.columns.dtype)
    _, plain = _text_frame()
    again = df.to_pandas()
    pdt.assert_frame_equal(again, plain, check_exact=True)
    assert repr(again.columns.dtype) == repr(before.columns.dtype)


def test_to_pandas_column_labels_are_each_frames_own():
    df = DataFrame({"a": [1.0], "b": [2.0]})
    first = df.to_pandas()
    first.columns.name = "renamed"
    second = df.to_pandas()
    assert second.columns.name is None and list(second.columns) == ["a", "b"]
    assert list(df[["b", "a"]].to_pandas().columns) == ["b", "a"]
    assert list(DataFrame({"c": [1.0]}).to_pandas().columns) == ["c"]


def _every_kind(index):
    n = 4
    data = {"f": [1.5, np.nan, -0.0, np.inf], "f32": np.array([1, 2, 3, 4], dtype="float32"), "i": [1, 2, 3, 4],
            "i_na": ([1, 2, 3, 4], [False, True, False, False], "int64"), "b": [True, False, True, True],
            "b_na": ([True, False, True, True], [True, False, False, False], "bool"), "s": ["a", "bé", "", "d"],
            "s_na": (["a", "", "c", "d"], [False, True, False, False], "str"),
            "t": np.array(["2024-01-02", "NaT", "1969-12-31T23:59:59", "2030-01-01"], dtype="datetime64[ns]")}
    return DataFrame(data) if index is None else DataFrame(data, index=index[:n])


_TIMES = np.array(["2024-03-10T06:00", "NaT", "2024-03-10T08:00", "2024-03-11"], dtype="datetime64[ns]")


@pytest.mark.parametrize("index, zone", [(None, None), (np.array([5, -3, 7, 0]), None), (["x", "y", "z", "é"], None),
                                         (_TIMES, None), (_TIMES, "America/New_York"), (_TIMES, "+05:30")])
@pytest.mark.parametrize("backend", ["numpy", "numpy_nullable"])
def test_to_pandas_gives_the_same_frame_without_pandas_private_block_makers(monkeypatch, index, zone, backend):
    df = _every_kind(index)
    if zone is not None:
        df = df.tz_localize("UTC").tz_convert(zone)
    made = df.to_pandas(backend)
    # Without one of them, the frame comes from pandas' own block constructor.
    monkeypatch.delattr(pd.core.internals.api, "_make_block")
    public = df.to_pandas(backend)
    pdt.assert_frame_equal(made, public, check_exact=True, check_index_type=True, check_column_type=True)
    assert [(type(b).__name__, list(b.mgr_locs)) for b in made._mgr.blocks] == \
        [(type(b).__name__, list(b.mgr_locs)) for b in public._mgr.blocks]
    assert type(made.index) is type(public.index) and repr(made.index.dtype) == repr(public.index.dtype)
    assert made.index.name == public.index.name and made.columns.equals(public.columns)
    for j in range(made.shape[1]):  # every bit of the floats, NaN and the sign of zero too
        if made.iloc[:, j].dtype.kind == "f":
            assert made.iloc[:, j].to_numpy().tobytes() == public.iloc[:, j].to_numpy().tobytes()


@pytest.mark.parametrize("backend", ["numpy", "numpy_nullable"])
@pytest.mark.parametrize("rows", [0, 1, 3])
def test_str_columns_keep_their_dtype_at_every_length(backend, rows):
    # A str column without rows is still one of str: to_pandas gives it the dtype it gives a column with
    # rows, and from_pandas brings it back as str (an object array of nothing would come back float64).
    base = DataFrame({"s": ["a", None, "b"], "x": [1.0, 2.0, 3.0]})
    df = base.iloc[0:rows]
    assert df["s"].dtype == "str"
    got = df.to_pandas(dtype_backend=backend)
    assert got["s"].dtype == base.to_pandas(dtype_backend=backend)["s"].dtype
    assert len(got) == rows
    assert DataFrame.from_pandas(got)["s"].dtype == "str"
