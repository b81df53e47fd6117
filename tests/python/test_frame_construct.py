"""DataFrame construction, its options and their order of checks, and the read-only properties."""
import datetime as dt

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s
from frame_probe import NA, mark_computed, record, values

DataFrame = s.DataFrame


def ohlc(n, start=0):
    return {"close": [float(start + i) for i in range(n)], "volume": list(range(start, start + n))}


def dt_index(n, start="2021-01-04", step="D", tz=None):
    idx = np.array([np.datetime64(start, "ns") + np.timedelta64(i, step) for i in range(n)], dtype="datetime64[ns]")
    return idx


class Unconvertible:
    pass


# ---- the ordered failure table: the first failing check raises


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        # step 0: argument kinds, in parameter order
        (({"a": [1.0]},), {"columns": "a"}, TypeError, "argument 'columns': "),
        (({"a": [1.0]},), {"columns": [1]}, TypeError, "argument 'columns': "),
        (({"a": [1.0]},), {"cumulators": [("a", "sum")]}, TypeError, "argument 'cumulators': 'list' object cannot"),
        (({"a": [1.0]},), {"dtype": 5}, TypeError, "argument 'dtype': "),
        (({"a": [1.0]},), {"window": 1.5}, TypeError, "argument 'window': "),
        (({"a": [1.0]},), {"window": -1}, OverflowError, None),
        (({"a": [1.0]},), {"max_lookback": "ma:50"}, TypeError, "argument 'max_lookback': failed to extract enum LookbackBound ('Count | Directives')"),
        # step 1: the column selection, before data is looked at
        ((5,), {"columns": []}, ValueError, "columns must not be empty"),
        (({"a": [1.0]},), {"columns": ["a", "b", "a", "b"]}, ValueError, 'duplicate column "a" in columns'),
        # step 2: the source
        (({"a": [1.0]},), {"columns": ["z"]}, KeyError, 'column "z" not found'),
        (({1: [1.0]},), {}, TypeError, "'int' object cannot be converted to 'PyString'"),
        (({"a": "text"},), {}, TypeError, "column values must be"),
        (({"a": [1.0, 2.0], "b": [1.0, 2.0, 3.0]},), {}, ValueError, 'column "b" has length 3 but frame height is 2'),
        (([1.0],), {}, TypeError, "DataFrame(data): data must be a dict of columns or a sarnel DataFrame (for a pandas DataFrame use DataFrame.from_pandas)"),
        # step 3: the index
        (({"a": [1.0, 2.0]},), {"index": [1.5, 2.5]}, TypeError, "cannot use a float64 column as an index"),
        (({"a": [1.0, 2.0]},), {"index": [1, 1]}, ValueError, "duplicate labels"),
        (({"a": [1.0, 2.0]},), {"index": [1, 2, 3]}, ValueError, "index length 3 != frame height 2"),
        # step 4: the dtype
        (({"a": [1.0]},), {"dtype": "object"}, ValueError, "sarnel has no object dtype"),
        # step 5: window and margin
        (({"a": [1.0]},), {"window": 0}, ValueError, "window must be a positive integer"),
        (({"a": [1.0]},), {"window": 0, "max_lookback": 3}, ValueError, "window must be a positive integer"),
        (({"a": [1.0]},), {"window": 3}, ValueError, "a windowed frame needs its lookback bound — pass max_lookback= (an int, or a list of indicator directives to derive it from)"),
        (({"a": [1.0]},), {"max_lookback": 5}, ValueError, "max_lookback only applies to a windowed frame — pass window="),
        (({"a": [1.0]},), {"window": 2**64 - 1, "max_lookback": 1}, OverflowError, "window + max_lookback is too large"),
        (({"a": [1.0]},), {"window": 2**63, "max_lookback": 0}, OverflowError, "window + max_lookback is too large"),
        # step 6: cumulators without a time frame
        (({"a": [1.0]},), {"cumulators": {"a": "sum"}}, ValueError, "cumulators requires time_frame"),
    ],
)
def test_constructor_refusals_in_check_order(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        DataFrame(*args, **kwargs)
    if message is not None:
        assert message in str(info.value.args[0])


def test_lookback_bound_message_names_both_variants():
    with pytest.raises(TypeError) as info:
        DataFrame({"a": [1.0]}, window=1, max_lookback="ma:50")
    text = str(info.value)
    assert text.startswith("argument 'max_lookback': failed to extract enum LookbackBound ('Count | Directives')\n")
    assert "- variant Count (Count): TypeError: failed to extract field LookbackBound::Count.0, caused by TypeError: " in text
    assert "- variant Directives (Directives): TypeError: failed to extract field LookbackBound::Directives.0, caused by TypeError: " in text


def test_unlisted_values_are_never_converted():
    df = DataFrame({"a": [1.0, 2.0], "b": [3, 4], "c": Unconvertible()}, columns=["b", "a"])
    assert df.columns == ["b", "a"]
    assert record(df)["columns"] == {"b": [3, 4], "a": [1.0, 2.0]}


def test_an_empty_dict_gives_an_empty_range_frame():
    df = DataFrame({})
    assert df.shape == (0, 0) and len(df) == 0 and df.columns == []
    assert record(df)["index_kind"] == "range" and df.ready


def test_keyword_and_positional_arguments_agree():
    a = DataFrame({"x": [1.0, 2.0]}, ["x"], [10, 20], None, None, "float32")
    b = DataFrame(data={"x": [1.0, 2.0]}, columns=["x"], index=[10, 20], dtype="float32")
    assert record(a) == record(b)
    assert a.dtypes == {"x": "float32"}


def test_index_dtype_and_window_apply_in_order():
    df = DataFrame(ohlc(10), index=list(range(100, 110)), dtype="float64", window=3, max_lookback=2)
    rec = record(df)
    assert rec["height"] == 5 and rec["index"] == [105, 106, 107, 108, 109]
    assert rec["columns"]["volume"] == [5.0, 6.0, 7.0, 8.0, 9.0]
    assert len(df) == 3 and list(df.index) == [107, 108, 109] and df._physical_height == 5 and df.ready


def test_datetime_index_from_a_list_is_naive():
    days = [dt.datetime(2021, 1, 4), dt.datetime(2021, 1, 5)]
    df = DataFrame({"a": [1.0, 2.0]}, index=days)
    assert df.index.dtype == np.dtype("datetime64[ns]") and df.tz is None


def test_copy_carries_every_physical_row_and_the_cache():
    src = DataFrame(ohlc(10), window=3, max_lookback=1)
    mark_computed(src, "close", 2)
    copy = DataFrame(src)
    rec = record(copy)
    assert rec["window"] is None and rec["height"] == 4 and len(copy) == 4
    assert copy.is_computed("close")
    rebounded = DataFrame(src, window=2, max_lookback=1)
    assert rebounded._physical_height == 3 and len(rebounded) == 2


@pytest.mark.parametrize("option", [{"columns": ["close", "volume"]}, {"index": [1, 2, 3, 4]}, {"dtype": "float64"}])
def test_copy_with_an_option_keeps_values_but_drops_the_cache(option):
    src = DataFrame(ohlc(4))
    mark_computed(src, "close")
    copy = DataFrame(src, **option)
    assert not copy.is_computed("close")
    assert record(copy)["columns"]["close"] == [0.0, 1.0, 2.0, 3.0]


def closes(n):
    return DataFrame({"close": list(100 + np.cumsum(np.random.default_rng(3).normal(size=n)))})


@pytest.mark.parametrize(
    ("rows", "cached", "window", "margin", "refused"),
    [
        (200, ["ema:10"], 3, 4, ['"ema:10" (lookback 9: max_lookback=9)']),
        # Fewer rows than the window keeps: nothing is cut now, but the first cut of an append would.
        (5, ["ema:10"], 3, 4, ['"ema:10" (lookback 9: max_lookback=9)']),
        # The docstring's own example: the margin covers ma:20, not ema:50 nor psy:60 (which also reads
        # the row before its first compared one).
        (200, ["ma:20", "ema:50", "psy:60"], 30, ["atr:14"],
         ['"ema:50" (lookback 49: max_lookback=49), "psy:60" (lookback 59: max_lookback=60)']),
        (200, ["(ema:5 + ema:20) / 2", "rsi:14"], 2, 10, ['(lookback 19: max_lookback=19)']),
    ],
)
def test_a_bounded_copy_refuses_cached_columns_it_could_not_refresh(rows, cached, window, margin, refused):
    src = closes(rows)
    for d in cached:
        src[d]
    before = src.copy()
    with pytest.raises(ValueError, match="too few to refresh the cached directive") as info:
        DataFrame(src, window=window, max_lookback=margin)
    assert type(info.value) is ValueError
    for text in refused:
        assert text in str(info.value), str(info.value)
    assert src.equals(before) and all(src.is_computed(c) == before.is_computed(c) for c in src.columns)


def test_a_bounded_copy_keeps_its_cached_columns_exact_with_the_margin_named():
    """The margin the refusal names keeps the column, and bar dicts and frames append across cuts with
    values equal to the whole history's, bit for bit."""
    src = closes(200)
    src["ema:10"]
    with pytest.raises(ValueError, match=r"pass max_lookback=9 or more"):
        DataFrame(src, window=3, max_lookback=4)
    live = DataFrame(src, window=3, max_lookback=9)
    whole = closes(200)
    for i in range(60):
        bar = {"close": 101.0 + (i % 7)}
        live.append(bar if i % 2 else DataFrame({"close": [bar["close"]]}))
        whole.append(bar)
    live.fulfill()
    assert live.is_computed("ema:10")
    got, want = live["ema:10"].to_numpy(), whole["ema:10"].to_numpy()[-3:]
    assert got.tobytes() == want.tobytes()
    # Left out of the copy, the column is no trouble.
    assert DataFrame(src, columns=["close"], window=3, max_lookback=4).columns == ["close"]


def test_a_copy_of_a_bounded_frame_holds_its_hidden_rows_unbounded():
    """Every row the bounded source holds, wherever it is in its cut cycle, with the cached columns and
    their state: the copy continues them exactly; its last len(live) rows are what live shows."""
    src = closes(200)
    src["ema:10"]
    live = DataFrame(src, window=50, max_lookback=["atr:14", "ma:50"])
    whole = closes(200)
    for i in range(100):
        bar = {"close": 100.0 + i % 11}
        live.append(bar)
        whole.append(bar)
        if i % 37 == 0:
            live.fulfill()
            copy = DataFrame(live)
            assert len(copy) == live._physical_height and copy.ready and record(copy)["window"] is None
            assert copy.is_computed("ema:10") and copy.tail(len(live)).equals(live)
            copy.append({"close": 1.0})
            whole_next = whole.copy()
            whole_next.append({"close": 1.0})
            assert copy["ema:10"].to_numpy()[-1] == whole_next["ema:10"].to_numpy()[-1]
            assert len(live.copy()) == len(live)


def test_copy_with_a_missing_selected_column():
    with pytest.raises(KeyError, match='column "nope" not found'):
        DataFrame(DataFrame(ohlc(2)), columns=["nope"])


def test_the_source_is_untouched_by_a_failed_copy():
    src = DataFrame(ohlc(3))
    before = record(src)
    with pytest.raises(ValueError):
        DataFrame(src, index=[1, 2])
    assert record(src) == before


def test_window_with_a_zero_margin_and_a_short_frame():
    df = DataFrame(ohlc(2), window=30, max_lookback=0)
    assert len(df) == 2 and not df.ready and df._physical_height == 2


# ---- properties


def test_bounded_frame_with_fewer_rows_than_its_window():
    df = DataFrame(ohlc(10), window=30, max_lookback=5)
    assert len(df) == 10 and df.shape == (10, 2) and len(df.index) == 10
    assert df.ready is False and df._physical_height == 10


def test_bounded_window_over_a_range_index_shows_its_last_labels():
    df = DataFrame(ohlc(8), window=3, max_lookback=5)
    assert df.index.dtype == np.int64 and list(df.index) == [5, 6, 7] and len(df) == 3


def test_unbounded_frames_are_always_ready():
    empty = DataFrame({})
    assert empty.ready is True and empty._physical_height == len(empty) == 0
    df = DataFrame(ohlc(3))
    assert df.ready is True and df._physical_height == len(df) == 3


def test_columns_dtypes_and_shape_count_computed_columns():
    df = DataFrame({"f": [1.0], "g": np.array([1.0], dtype="float32"), "b": [True], "i": [1], "j": np.array([1], dtype="int32"), "t": ["x"], "d": np.array(["2021-01-01"], dtype="datetime64[ns]")})
    df["m"] = 2.0
    mark_computed(df, "m")
    assert df.columns == ["f", "g", "b", "i", "j", "t", "d", "m"]
    assert df.dtypes == {"f": "float64", "g": "float32", "b": "bool", "i": "int64", "j": "int32", "t": "str", "d": "datetime64[ns]", "m": "float64"}
    assert df.shape == (1, 8)
    assert df.columns is not df.columns


def test_index_arrays_by_kind():
    assert DataFrame(ohlc(2), index=["x", "y"]).index.dtype == object
    assert DataFrame(ohlc(2), index=[5, 7]).index.tolist() == [5, 7]
    assert DataFrame(ohlc(2), index=dt_index(2)).index.dtype == np.dtype("datetime64[ns]")


@pytest.mark.parametrize(
    "make, zone",
    [
        (lambda: DataFrame(ohlc(2)), None),
        (lambda: DataFrame(ohlc(2), index=[1, 2]), None),
        (lambda: DataFrame(ohlc(2), index=dt_index(2)), None),
        (lambda: DataFrame(ohlc(2), index=dt_index(2))._set_index_tz("UTC"), "UTC"),
        (lambda: DataFrame(ohlc(2), index=dt_index(2))._set_index_tz("+08:00"), "+08:00"),
        (lambda: DataFrame(ohlc(2), index=dt_index(2))._set_index_tz("America/New_York"), "America/New_York"),
    ],
)
def test_tz_property(make, zone):
    assert make().tz == zone


DOCS = {
    "shape": "The frame dimensions as ``(n_rows, n_columns)`` (pandas ``shape``).\n\nReturns:\n    tuple[int, int]",
    "ready": "Whether a windowed frame has warmed up — at least `window + max_lookback`\nrows accumulated, so every one of the `window` visible rows has a fully\nvalid indicator history. Always ``True`` for an unbounded frame (no\nwarm-up contract). See the ``window=`` constructor argument.\n\nReturns:\n    bool",
    "_physical_height": "The physical row count actually retained (window M + margin, bounded by\n`2*(window + max_lookback)`). Internal — equals ``len(df)`` for an unbounded\nframe; exposed so the test suite can assert a windowed frame's memory stays\nbounded across unbounded appends.",
    "index": "The row index as a NumPy array (``datetime64[ns]`` for a DatetimeIndex,\nan object array for a string index, else an integer array).\n\nReturns:\n    numpy.ndarray",
    "columns": "The column names, in order.\n\nReturns:\n    list[str]",
    "dtypes": "Per-column dtypes as `{name: dtype_str}` (pandas `dtypes`).",
    "tz": 'The DatetimeIndex timezone name (`"UTC"` / `"+08:00"` /\n`"America/New_York"`), or `None` for a tz-naive or non-datetime index —\nmirroring pandas `df.index.tz`. UTC-aware reports `"UTC"` (F13): a naive\naxis and a UTC-anchored one are different states.',
    "at": "Fast scalar access by label + column name: ``df.at[label, col]`` to get\nor set a single cell (copy-on-write).\n\nUsage::\n\n    df.at['2021-01-04', 'close']         # one cell\n    df.at['2021-01-04', 'close'] = 100.0 # set it",
    "iat": "Fast scalar access by integer position: ``df.iat[i, j]`` to get or set a\nsingle cell (copy-on-write).\n\nUsage::\n\n    df.iat[0, 3]        # the cell at row 0, column 3\n    df.iat[0, 3] = 1.5  # set it",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_property_docstrings(name):
    assert getattr(DataFrame, name).__doc__ == DOCS[name]


def test_method_docstrings_begin_with_their_signatures():
    assert DataFrame.append.__text_signature__ == "($self, other)"
    assert DataFrame.fulfill.__doc__.startswith("Refresh the stale tail of every materialized (auto-cached) directive\ncolumn at once")
    assert DataFrame.is_computed.__text_signature__ == "($self, name)"
    assert DataFrame.tz_convert.__text_signature__ == "($self, tz)"
    assert DataFrame.tz_localize.__doc__ == "Reinterpret the index wall-clock as `tz` (pandas `tz_localize`): the\ndisplayed wall-clock is unchanged, each instant is recomputed. Use when\ndata was ingested without a tz. Returns a new frame."
    assert DataFrame.loc.__doc__.startswith("Label-based indexing for selection and assignment.\n\n")
    assert DataFrame.iloc.__doc__.endswith("df.iloc[mask, 1] = 0  # assign a column where a boolean mask is True")


# ---- max_lookback as a list of directives


@pytest.mark.parametrize(
    "directives, margin",
    [([], 0), (["atr:14", "ma:50"], 49), (["macd"], 25), (["ma:5", "ma:3"], 4)],
)
def test_lookback_list_margin(directives, margin):
    df = DataFrame(ohlc(200), window=10, max_lookback=directives)
    assert record(df)["retained_rows"] == 10 + margin
    assert df._physical_height == 10 + margin


@pytest.mark.parametrize(
    "entry, message",
    [
        ("ma50", 'unknown command "ma50"'),
        ("close", 'unknown command "close"'),
        ("rsi", "rsi: argument #0 is required"),
        ("kdj", 'command "kdj" requires a sub-command'),
    ],
)
def test_lookback_list_refuses_words_that_are_no_command(entry, message):
    with pytest.raises(ValueError) as info:
        DataFrame(ohlc(3), window=2, max_lookback=["ma:5", entry])
    assert type(info.value) is ValueError
    assert message in str(info.value)


def test_class_docstring_and_signature():
    import re
    from pathlib import Path

    assert DataFrame.__text_signature__ == "(data, columns=None, index=None, time_frame=None, cumulators=None, dtype=None, window=None, max_lookback=None)"
    doc = DataFrame.__doc__
    assert doc.startswith("``sarnel.DataFrame`` — an ordered, named, time-indexed OHLCV table with\nindicator-directive indexing and pandas-compatible positional / label access.\n\nConstruct from a dict of columns, or read a CSV::\n")
    assert "    wf = sarnel.DataFrame(seed, time_frame='15m', window=30, max_lookback=['atr:14'])\n" in doc
    assert doc.endswith("``max_lookback`` that keeps it (``data`` is left unchanged).")
    assert "the copy is unbounded (all those rows visible) unless\n        ``window=`` bounds it again" in doc


@pytest.mark.parametrize("zone", ["UTC", "America/New_York", "+05:30"])
def test_a_zoned_pandas_index_is_refused_with_the_route_that_keeps_its_zone(zone):
    index = pd.date_range("2024-03-09", periods=3, freq="D", tz=zone)
    with pytest.raises(TypeError) as info:
        DataFrame(ohlc(3), index=index)
    assert str(info.value) == (
        f'index: a timezone-aware index (tz "{index.tz}") cannot be used as labels directly; pass '
        'index.tz_convert("UTC").tz_localize(None) and call tz_localize("UTC").tz_convert(...) on the frame to '
        "show it in its zone")
    df = DataFrame(ohlc(3), index=index.tz_convert("UTC").tz_localize(None)).tz_localize("UTC").tz_convert(zone)
    assert df.tz == zone
    assert list(df.index.astype("int64")) == list(index.as_unit("ns").asi8)
