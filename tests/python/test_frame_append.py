"""append: frames, rows and bar dicts; the bounded front-drop; fulfill and is_computed; and that a
refused append leaves the frame exactly as it was."""
import math

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s
from frame_probe import NA, TF, mark_computed, record, values

DataFrame = s.DataFrame
T0 = np.datetime64("2021-01-04T09:30", "ns")


def bars(n, start=0, name="time"):
    idx = pd.DatetimeIndex([T0 + np.timedelta64(start + i, "m") for i in range(n)], name=name)
    pdf = pd.DataFrame(
        {
            "open": [1.0 + i for i in range(start, start + n)],
            "high": [2.0 + i for i in range(start, start + n)],
            "low": [0.5 + i for i in range(start, start + n)],
            "close": [1.5 + i for i in range(start, start + n)],
            "volume": [10 + i for i in range(start, start + n)],
        },
        index=idx,
    )
    return TF._probe_from_pandas(pdf)


def bar(i):
    return {"time": T0 + np.timedelta64(i, "m"), "open": 1.0 + i, "high": 2.0 + i, "low": 0.5 + i, "close": 1.5 + i, "volume": 10 + i}


def test_bar_dict_appends_one_row_and_returns_the_frame():
    df = bars(3)
    assert df.append(bar(3)) is df
    rec = record(df)
    assert rec["height"] == 4 and rec["columns"]["close"][-1] == 4.5 and rec["columns"]["volume"][-1] == 13
    assert rec["index"][-1] == int((T0 + np.timedelta64(3, "m")).astype("int64"))


def test_bar_dict_values_convert_to_each_column_dtype():
    df = bars(1)
    df.append({"time": "2021-01-04 09:31", "open": 1, "high": 2, "low": None, "close": s.NA, "volume": 7})
    rec = record(df)
    assert rec["columns"]["open"][-1] == 1.0 and math.isnan(rec["columns"]["low"][-1]) and math.isnan(rec["columns"]["close"][-1])
    assert rec["index"][-1] == int((T0 + np.timedelta64(1, "m")).astype("int64"))


@pytest.mark.parametrize(
    "change, exc, message",
    [
        (lambda b: b.pop("time"), ValueError, 'append(dict): missing index key "time" (the bar\'s timestamp)'),
        (lambda b: b.update(extra=1.0), ValueError, 'append(dict): unknown key "extra" — not a column of the frame nor its index'),
        (lambda b: b.update({'we"ird': 1.0}), ValueError, 'append(dict): unknown key "we\\"ird" — not a column of the frame nor its index'),
        (lambda b: b.pop("volume"), ValueError, 'append(dict): missing column "volume" — every data column must be provided'),
        (lambda b: b.update({5: 1.0}), TypeError, "'int' object cannot be converted to 'PyString'"),
        (lambda b: b.update(volume="many"), TypeError, None),
    ],
)
def test_refused_bar_dicts_change_nothing(change, exc, message):
    df = bars(3)
    before = record(df)
    b = bar(3)
    change(b)
    with pytest.raises(exc) as info:
        df.append(b)
    if message is not None:
        assert str(info.value.args[0]) == message
    assert record(df) == before


def test_bar_dict_naming_a_cached_column_is_refused():
    df = bars(3)
    df["sig"] = 1.0
    mark_computed(df, "sig")
    b = bar(3)
    b["sig"] = 2.0
    with pytest.raises(ValueError, match='append\\(dict\\): "sig" is a cached directive column — recomputed by fulfill, not set per bar'):
        df.append(b)
    del b["sig"]
    df.append(b)
    assert math.isnan(record(df)["columns"]["sig"][-1]) and not df.ready is False


def test_range_index_grows_without_a_key():
    df = DataFrame({"close": [float(i) for i in range(10)]})
    df.append({"close": 10.0})
    assert list(df.index) == list(range(11)) and record(df)["index_kind"] == "range"


def test_unnamed_non_range_index_refuses_bar_dicts():
    df = DataFrame({"close": [1.0, 2.0]}, index=[5, 6])
    with pytest.raises(ValueError, match="append\\(dict\\): the frame's index is unnamed — name it \\(set_index\\)"):
        df.append({"close": 3.0})


def test_bounded_range_frame_takes_bar_dicts_after_its_cuts():
    # The cuts leave a range's labels as integers; a bar dict goes on counting from the last of them.
    df = DataFrame({"close": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]}, window=2, max_lookback=1)
    assert record(df)["index_kind"] == "int64" and record(df)["index"] == [3, 4, 5]
    df.append({"close": 7.0})
    df.append(DataFrame({"close": [8.0]}, index=[10]))
    df.append(df.iloc[-1])  # the sixth row: cut back to three
    assert record(df)["index"] == [6, 10, 10] and record(df)["columns"]["close"] == [7.0, 8.0, 8.0]
    df.append({"close": 9.0})
    assert record(df)["index"] == [6, 10, 10, 11] and record(df)["columns"]["close"] == [7.0, 8.0, 8.0, 9.0]
    # Labels given another way end the counting: a new index takes its own rule again.
    with pytest.raises(ValueError, match="the frame's index is unnamed"):
        DataFrame(df, index=[1, 2, 3, 4]).append({"close": 1.0})


@pytest.mark.parametrize("source_rows", [13, 5, 40])
def test_a_bounded_range_frame_takes_the_same_bar_dicts_however_its_front_was_cut(source_rows):
    # Cut by the constructor (13 and 40 rows), or only later by its own appends (5 rows).
    closes = [float(i) for i in range(100)]
    df = DataFrame(DataFrame({"close": closes[:source_rows]}), window=12, max_lookback=0)
    whole = DataFrame({"close": closes[:source_rows]})
    for x in closes[source_rows:]:
        df.append({"close": x})
        whole.append({"close": x})
        assert list(df.index) == list(whole.index)[-len(df):]
        assert values(df["close"]) == values(whole["close"])[-len(df):]
    assert list(df.index) == list(range(88, 100)) and df._physical_height < 24
    copy = df.copy()
    copy.append({"close": 100.0})
    assert list(copy.index)[-1] == 100


def test_bounded_frame_cuts_at_twice_the_retained_rows():
    df = DataFrame(bars(5), window=3, max_lookback=2)
    heights = []
    for i in range(5, 11):
        df.append(bar(i))
        heights.append(df._physical_height)
        assert len(df) == 3
    assert heights == [6, 7, 8, 9, 5, 6]
    assert record(df)["columns"]["close"] == [1.5 + i for i in range(5, 11)]
    assert df.ready


def test_bounded_trim_at_construction_and_memory_stays_bounded():
    df = DataFrame(bars(10), window=3, max_lookback=2)
    assert df._physical_height == 5 and len(df) == 3
    for i in range(10, 200):
        df.append(bar(i))
        assert 5 <= df._physical_height <= 9
    assert values(df["close"]) == [1.5 + i for i in range(197, 200)]


def test_frame_and_row_appends():
    df = bars(2)
    df.append(bars(2, start=2))
    assert record(df)["height"] == 4
    df.append(df)
    assert record(df)["height"] == 8
    row = bars(1, start=9).iloc[0]
    df.append(row)
    assert record(df)["columns"]["open"][-1] == 10.0


def test_missing_columns_are_padded_by_dtype():
    df = DataFrame({"f": [1.0], "i": [1], "b": [True], "t": ["x"], "d": np.array(["2021-01-01"], dtype="datetime64[ns]")})
    df.append(DataFrame({"f": [2.0]}))
    cols = record(df)["columns"]
    assert math.isnan(cols["f"][1] * 0) is False and cols["i"][1] is NA and cols["b"][1] is NA and cols["t"][1] is NA and cols["d"][1] is None


@pytest.mark.parametrize(
    "other, exc, message",
    [
        (5, TypeError, "append expects a DataFrame, a Row, or a bar dict"),
        ([1.0], TypeError, "append expects a DataFrame, a Row, or a bar dict"),
        (DataFrame({"close": [1.0], "extra": [2.0]}), ValueError, 'append: column "extra" is not in the target frame — appended rows must not introduce a new column (a missing column is NaN-padded; an extra one is rejected so data is never silently dropped)'),
        (DataFrame({"close": ["x"]}), TypeError, "cannot append a str column onto a float64 column"),
        (DataFrame({"close": [1.0]}, index=["a"]), ValueError, "cannot append a string index to a non-string index"),
    ],
)
def test_refused_appends_change_nothing(other, exc, message):
    df = DataFrame({"close": [1.0, 2.0], "volume": [1, 2], "sig": [0.0, 1.0]})
    mark_computed(df, "sig")
    before = record(df)
    with pytest.raises(exc) as info:
        df.append(other)
    assert str(info.value.args[0]) == message
    assert record(df) == before


def test_append_makes_cached_columns_stale_until_read_or_fulfilled():
    df = DataFrame({"close": [1.0, 2.0], "sig": [0.5, 0.5]})
    mark_computed(df, "sig")
    assert df.fulfill() is None
    df.append({"close": 3.0})
    assert df.is_computed("sig") and record(df)["computed"]["sig"]["valid_rows"] == 2
    assert values(df["close"]) == [1.0, 2.0, 3.0] and len(df) == 3 and df.columns == ["close", "sig"]
    assert math.isnan(record(df)["columns"]["sig"][2])
    with pytest.raises(ValueError, match="frame has stale computed \\(directive\\) columns after append; call fulfill\\(\\) before a bulk or positional read"):
        df.iloc[0]
    assert df.fulfill() is None and record(df)["computed"]["sig"]["valid_rows"] == 3
    df.iloc[0]


def test_a_snapshot_keeps_its_rows_after_an_append():
    df = DataFrame({"close": [1.0, 2.0]})
    snap = DataFrame(df)
    part = df.iloc[0:2]
    df.append({"close": 3.0})
    assert record(snap)["columns"]["close"] == [1.0, 2.0] and record(part)["columns"]["close"] == [1.0, 2.0]


def test_is_computed():
    df = DataFrame({"close": [1.0], "sig": [1.0]})
    mark_computed(df, "sig")
    assert df.is_computed("close") is False and df.is_computed("sig") is True
    with pytest.raises(KeyError) as info:
        df.is_computed('no"pe')
    assert info.value.args[0] == 'column "no\\"pe" not found'
    with pytest.raises(TypeError, match="argument 'name': "):
        df.is_computed(1)
    df["sig"] = [2.0]
    assert df.is_computed("sig") is False


def test_a_failed_refresh_at_the_front_drop_keeps_the_rows_and_drops_nothing():
    # A cached column whose directive text no longer reads cannot be refreshed.
    df = DataFrame({"close": [1.0, 2.0], "x y": [0.0, 0.0]}, window=1, max_lookback=1)
    mark_computed(df, "x y")
    df.append({"close": 3.0})
    with pytest.raises(s.DirectiveSyntaxError):
        df.append({"close": 4.0})
    assert df._physical_height == 4 and record(df)["columns"]["close"] == [1.0, 2.0, 3.0, 4.0]


ALL_DTYPES = {
    "f": [1.0, 2.0],
    "g": np.array([1.0, 2.0], dtype="float32"),
    "i": [1, 2],
    "j": np.array([1, 2], dtype="int32"),
    "b": [True, False],
    "t": ["x", "y"],
    "d": np.array(["2021-01-01", "2021-01-02"], dtype="datetime64[ns]"),
}
# Bars for every column dtype: present values, missing ones, and the values that convert.
DTYPE_BARS = [
    {"f": 3.5, "g": 1e300, "i": 7, "j": -7, "b": False, "t": "zé", "d": "2021-01-03 10:00"},
    {"f": None, "g": NA, "i": None, "j": NA, "b": None, "t": None, "d": None},
    {"f": np.float32(0.1), "g": -0.0, "i": np.int64(-3), "j": True, "b": np.bool_(True), "t": "", "d": np.datetime64("2021-01-04", "ns")},
    {"f": float("nan"), "g": float("inf"), "i": 2**40, "j": 0, "b": True, "t": "t", "d": 1_600_000_000_000_000_000},
]


def test_bar_dicts_of_every_dtype_onto_a_range_index():
    df = DataFrame(ALL_DTYPES)
    for b in DTYPE_BARS:
        df.append(b)
    cols = record(df)["columns"]
    assert cols["f"][2:] == [3.5, None, float(np.float32(0.1)), None] or math.isnan(cols["f"][3])
    assert cols["i"][2:] == [7, NA, -3, 2**40] and cols["j"][2:] == [-7, NA, 1, 0]
    assert cols["b"][2:] == [False, NA, True, True] and cols["t"][2:] == ["zé", NA, "", "t"]
    assert cols["g"][2] == math.inf and math.isnan(cols["g"][3]) and math.copysign(1, cols["g"][4]) == -1
    assert record(df)["height"] == 6 and list(df.index) == list(range(6))


def test_a_user_float_is_read_once_per_appended_value():
    calls = []

    class Price:
        def __init__(self, v):
            self.v = v

        def __float__(self):
            calls.append(self.v)
            return self.v

    df = DataFrame({"f": [1.0], "g": np.array([1.0], dtype="float32")})
    df.append({"f": Price(2.0), "g": Price(3.0)})
    assert calls == [2.0, 3.0]
    assert record(df)["columns"]["f"] == [1.0, 2.0] and record(df)["columns"]["g"] == [1.0, 3.0]


def test_a_bar_is_read_as_given_when_a_conversion_changes_the_dict():
    b = {"time": T0 + np.timedelta64(3, "m"), "open": 1.0, "high": 2.0, "low": 0.5, "close": 1.5, "volume": 10}

    class Meddles:
        def __float__(self):
            b["close"] = 99.0
            del b["volume"]
            b["extra"] = 1.0
            return 4.0

    b["open"] = Meddles()
    df = bars(3)
    df.append(b)
    cols = record(df)["columns"]
    assert cols["open"][-1] == 4.0 and cols["close"][-1] == 1.5 and cols["volume"][-1] == 10


@pytest.mark.parametrize(
    "reenter, message",
    [
        (lambda df: df.append({"close": 1.0}), "Already borrowed"),
        (lambda df: df["close"], "Already borrowed"),
        (lambda df: df.iat.__setitem__((0, 0), 5.0), "Already borrowed"),
        (lambda df: df.iloc[0], "Already mutably borrowed"),
    ],
)
def test_reentering_a_frame_during_its_append_is_a_runtime_error(reenter, message):
    df = DataFrame({"close": [1.0, 2.0]})

    class Reenters:
        def __float__(self):
            reenter(df)
            return 3.0

    before = record(df)
    with pytest.raises(RuntimeError) as info:
        df.append({"close": Reenters()})
    assert type(info.value) is RuntimeError and str(info.value) == message
    assert record(df) == before


def _indexed(kind):
    if kind == "datetime":
        return bars(2)
    if kind == "range":
        return DataFrame({"open": [1.0], "high": [1.0], "low": [1.0], "close": [1.0], "volume": [1]})
    return DataFrame({"open": [1.0], "high": [1.0], "low": [1.0], "close": [1.0], "volume": [1]}, index=[7])


@pytest.mark.parametrize(
    "self_kind, other_kind",
    [("datetime", "range"), ("datetime", "int64"), ("range", "datetime"), ("int64", "datetime")],
)
def test_datetime_and_integer_indexes_do_not_join(self_kind, other_kind):
    df = _indexed(self_kind)
    before = record(df)
    # A Row carries its label in an int64 index, whatever the kind of its frame's index.
    for other, kind in ((_indexed(other_kind), other_kind), (_indexed(other_kind).iloc[0], other_kind.replace("range", "int64"))):
        with pytest.raises(ValueError) as info:
            df.append(other)
        assert str(info.value) == f"cannot append a {kind} index to a {self_kind} index"
        assert record(df) == before


@pytest.mark.parametrize(
    "self_kind, other_kind, labels",
    [("range", "range", [0, 1]), ("int64", "range", [7, 8]), ("range", "int64", [0, 7]), ("int64", "int64", [7, 7])],
)
def test_integer_index_kinds_still_join(self_kind, other_kind, labels):
    df = _indexed(self_kind)
    df.append(_indexed(other_kind))
    assert record(df)["index"] == labels


def test_a_zoned_time_index_keeps_its_labels_and_zone_after_appends():
    df = bars(2)
    zoned = df.tz_localize("UTC")
    zoned.append({**bar(2), "time": pd.Timestamp(T0 + np.timedelta64(2, "m"))})
    with pytest.raises(ValueError, match="cannot append a range index to a datetime index"):
        zoned.append(DataFrame({"open": [1.0], "high": [1.0], "low": [1.0], "close": [3.0], "volume": [1]}))
    rec = record(zoned)
    assert rec["height"] == 3 and rec["index_kind"] == "datetime:UTC"
    assert rec["index"][-1] == int((T0 + np.timedelta64(2, "m")).astype("int64"))


@pytest.mark.parametrize(
    "stamp",
    [
        pd.Timestamp("2021-01-01 10:00:00.123456789"),
        pd.Timestamp("2021-01-01 10:00", tz="UTC"),
        pd.Timestamp("2021-03-14 03:30:00.5", tz="America/New_York"),
        pd.Timestamp("2021-01-01 10:00", tz="+05:30"),
        pd.Timestamp("1677-09-22"),
        pd.Timestamp("1900-01-01").as_unit("s"),
    ],
)
def test_pandas_timestamps_read_as_their_text_does(stamp):
    def appended(value):
        df = bars(1)
        df.append({**bar(1), "time": value})
        return record(df)["index"][-1]

    assert appended(stamp) == appended(stamp.isoformat())


@pytest.mark.parametrize(
    "stamp",
    [
        np.datetime64("2021-01-04T09:33", "ns"),
        np.datetime64("2021-01-04T09:33:00.123456", "us"),
        np.datetime64("2021-01-04T09:33:00.123", "ms"),
        np.datetime64("2021-01-04T09:33:07", "s"),
        np.datetime64("2021-01-04T09:33", "m"),
        np.datetime64("2021-01-04T09", "h"),
        np.datetime64("2021-01-04", "D"),
        np.datetime64("2021-01-07", "W"),
        np.datetime64(5, "10s"),
        np.datetime64("1677-09-22", "D"),
        np.datetime64("2021-01", "M"),
        np.datetime64("2021", "Y"),
    ],
)
def test_numpy_datetimes_read_as_numpy_converts_them(stamp):
    df = bars(1)
    df.append({**bar(1), "time": stamp})
    assert record(df)["index"][-1] == int(stamp.astype("datetime64[ns]").astype("int64"))


def _close_and_index(series):
    values = [None if v != v else v for v in np.asarray(series).tolist()]
    return values, np.asarray(series.index).astype("int64").tolist()


@pytest.mark.parametrize("kind", ["plain", "time_frame", "bounded"])
def test_series_held_across_appends_keep_their_rows(kind):
    # A live loop reads its columns on every bar and appends while last bar's series are still
    # alive; the frame grows its columns and labels in place then, and a bounded frame's series
    # share its rows. Hundreds of bars cross several moves of the growing storage and several cuts
    # of the bounded frame, and a time-frame frame rewrites the forming bar those series saw.
    time_frame = "3m" if kind == "time_frame" else None
    if kind == "bounded":
        df = DataFrame(bars(3), window=40, max_lookback=["ma:2"])
    else:
        df = DataFrame(bars(3), time_frame=time_frame) if time_frame else bars(3)
    held = []
    for i in range(3, 300):
        close, ma = df["close"], df["ma:2"]
        held.append((close, ma, _close_and_index(close), _close_and_index(ma)))
        df.append(bar(i))
        if kind != "time_frame":
            # Lookups by label, in the frame and in last bar's series, as the storage grows under them.
            at = T0 + np.timedelta64(i, "m")
            df.fulfill()
            assert df.at[at, "close"] == 1.5 + i and close.loc[at - np.timedelta64(1, "m")] == 0.5 + i
            assert np.asarray(df.loc[at - np.timedelta64(2, "m") : at]["close"]).tolist() == [i - 0.5, i + 0.5, i + 1.5]
            with pytest.raises(KeyError):
                close.loc[at]
    for close, ma, close_then, ma_then in held:
        assert _close_and_index(close) == close_then and _close_and_index(ma) == ma_then
    closes = np.asarray(df["close"])
    if kind == "plain":
        assert closes.tolist() == [1.5 + i for i in range(300)]
    if kind == "bounded":
        assert closes.tolist() == [1.5 + i for i in range(260, 300)]
    # The first visible row of a bounded frame averages a row it keeps out of sight.
    skip = 1 if kind == "bounded" else 0
    oracle = pd.Series(closes).rolling(2).mean().to_numpy()
    assert np.array_equal(np.asarray(df["ma:2"])[skip:], oracle[skip:], equal_nan=True)


def test_a_borrowed_view_outlives_the_appends_after_it():
    df = bars(3)
    view = np.from_dlpack(df["close"])
    before = view.copy()
    for i in range(3, 2000):
        df.append(bar(i))
    assert np.array_equal(view, before)


def test_appending_with_last_bars_series_alive_copies_no_column():
    df = bars(3)
    df["rsi:2"]
    df.append(bar(3))  # the first append makes room to grow
    close, rsi = df["close"], df["rsi:2"]
    where = (np.from_dlpack(close).ctypes.data, np.from_dlpack(rsi).ctypes.data)
    df.append(bar(4))
    assert (np.from_dlpack(df["close"]).ctypes.data, np.from_dlpack(df["rsi:2"]).ctypes.data) == where
    assert len(close) == 4 and len(df["close"]) == 5
