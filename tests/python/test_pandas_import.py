"""pandas frames imported as frames: column dtypes (nullable ones included), datetime columns and
indexes with their zones, index names, and refused frames. Also the dict constructor the import runs.

The import is reached through the private hook `TimeFrame._probe_from_pandas` and frames are read
back through `TimeFrame._probe_frame`, which returns (names, column summaries, index summary): a
column summary is (dtype, cells, has_bitmap, stored), an index summary (kind, name, labels as a
NumPy array, zone name, first label)."""

import datetime as dt
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA
NOTHING_FITS = "column values must be a 1-D numeric array, a list of numbers, or a list of strings"
DAYS = ["2024-01-01 09:00", "2024-01-02 09:00", "2024-01-03 09:00"]


def imported(pdf):
    return TF._probe_frame(TF._probe_from_pandas(pdf))


def columns_of(pdf):
    names, columns, _ = imported(pdf)
    return dict(zip(names, columns))


# The dict constructor ---------------------------------------------------------------------------------

def test_constructor_builds_columns_in_dict_order_over_a_range_index():
    df = sarnel_rs.DataFrame({"close": [1.0, 2.0], "volume": [10, 20], "side": ["b", "s"]})
    names, columns, index = TF._probe_frame(df)
    assert names == ["close", "volume", "side"]
    assert [c[0] for c in columns] == ["float64", "int64", "str"]
    assert index[0] == "range" and index[1] is None
    np.testing.assert_array_equal(index[2], [0, 1])


@pytest.mark.parametrize("data, kind, message", [
    ({"a": [1], "b": [1, 2]}, ValueError, 'column "b" has length 2'),
    ([1, 2], TypeError, "DataFrame(data): data must be a dict of columns"),
    ({1: [1]}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ({"a": "abc"}, TypeError, NOTHING_FITS),
])
def test_constructor_refusals(data, kind, message):
    with pytest.raises(kind) as info:
        sarnel_rs.DataFrame(data)
    assert message in str(info.value)


# Columns ----------------------------------------------------------------------------------------

def test_plain_numeric_columns_and_range_index():
    pdf = pd.DataFrame({"close": [1.5, 2.5], "volume": [10, 20]}, index=pd.RangeIndex(5, 7))
    names, columns, index = imported(pdf)
    assert names == ["close", "volume"]
    assert columns[0][:2] == ("float64", [1.5, 2.5])
    assert columns[1][:2] == ("int64", [10, 20])
    assert index[:2] == ("range", None)
    np.testing.assert_array_equal(index[2], [0, 1])


@pytest.mark.parametrize("series, dtype, cells, has_bitmap", [
    (pd.array([1, None, 3], dtype="Int64"), "int64", [1, NA, 3], True),
    (pd.array([1, None, 3], dtype="Int32"), "int32", [1, NA, 3], True),
    (pd.array([1, None, 3], dtype="Int8"), "int64", [1, NA, 3], True),
    (pd.array([1, None, 3], dtype="UInt16"), "int64", [1, NA, 3], True),
    (pd.array([1, 2, 3], dtype="Int64"), "int64", [1, 2, 3], False),
    (pd.array([True, None, False], dtype="boolean"), "bool", [True, NA, False], True),
    (pd.array(["a", None, "c"], dtype="string"), "str", ["a", NA, "c"], True),
    (pd.Series(["a", None, "c"], dtype=object), "str", ["a", NA, "c"], True),
    (pd.Series(["a", "b", "c"]), "str", ["a", "b", "c"], False),
    (np.array([1.0, np.nan, 3.0]), "float64", [1.0, None, 3.0], False),
    (np.array([1, 2, 3], dtype=np.int32), "int32", [1, 2, 3], False),
    (np.array([1, 2, 3], dtype=np.float32), "float32", [1.0, 2.0, 3.0], False),
    (np.array([True, False, True]), "bool", [True, False, True], False),
], ids=repr)
def test_column_dtypes(series, dtype, cells, has_bitmap):
    got = columns_of(pd.DataFrame({"c": series}))["c"]
    assert got[0] == dtype and got[2] is has_bitmap
    for g, e in zip(got[1], cells):
        if e is None:
            assert g != g  # NaN
        else:
            assert g is e if e is NA else g == e


def _every_native_dtype(index):
    n = len(index)
    return pd.DataFrame({"f8": np.arange(n) + 0.5, "i8": np.arange(n) - 3, "i4": np.arange(n, dtype=np.int32),
                         "f4": np.arange(n, dtype=np.float32), "b": np.arange(n) % 2 == 0, "s": list("abcdef")[:n],
                         "t": pd.date_range("2024-01-01", periods=n, freq="D")}, index=index)


@pytest.mark.parametrize("make", [
    lambda: _every_native_dtype(pd.date_range("2024-01-01", periods=6, freq="h", name="time")).iloc[::2],
    lambda: _every_native_dtype(pd.Index(np.arange(10, 16), name="k")).iloc[::-1],
    lambda: _every_native_dtype(pd.Index(list("uvwxyz"), name="k")).iloc[::-2],
    lambda: pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]}).T.rename(columns=str),
    lambda: pd.DataFrame(np.arange(6, dtype=np.int64).reshape(3, 2), columns=["a", "b"], copy=False),
    lambda: pd.DataFrame(np.arange(6, dtype=np.int32).reshape(3, 2) % 2 == 0, columns=["a", "b"], copy=False),
], ids=["sliced-datetime-index", "reversed-int-index", "reversed-text-index", "transposed", "2d-int64-view",
        "2d-bool-view"])
def test_strided_pandas_columns_and_indexes_import_as_their_values(make):
    # pandas hands such columns and indexes out as strided views of its blocks
    pdf = make()
    back = sarnel_rs.DataFrame.from_pandas(pdf).to_pandas()
    expected = pdf.astype({c: "datetime64[ns]" for c in pdf.columns if pdf[c].dtype.kind == "M"})
    if isinstance(expected.index, pd.DatetimeIndex):
        expected.index = expected.index.as_unit("ns")
    if not isinstance(expected.index, pd.RangeIndex) and expected.index.name is None:
        expected.index.name = "index"
    pd.testing.assert_frame_equal(back, expected, check_index_type=False, check_freq=False)


def test_nullable_placeholders_under_missing_rows():
    got = columns_of(pd.DataFrame({"i": pd.array([None, 2], dtype="Int64"),
                                   "s": pd.array([None, "x"], dtype="string")}))
    assert got["i"][3] == [0, 2] and got["s"][3] == ["", "x"]


def test_mixed_object_column_is_refused():
    with pytest.raises(TypeError, match=NOTHING_FITS):
        imported(pd.DataFrame({"m": pd.Series(["a", 1], dtype=object)}))


@pytest.mark.parametrize("tz", [None, "UTC", "Europe/Paris", "America/New_York"])
def test_datetime_columns_become_utc_instants_without_a_zone(tz):
    times = pd.DatetimeIndex(DAYS).tz_localize(tz)
    got = columns_of(pd.DataFrame({"t": pd.Series(times, dtype=times.dtype).set_axis(range(3))}))["t"]
    assert got[0] == "datetime64[ns]"
    assert got[3] == list(times.as_unit("ns").asi8)


def test_datetime_column_of_another_unit_is_scaled():
    times = pd.Series(pd.DatetimeIndex(DAYS).as_unit("s"))
    assert columns_of(pd.DataFrame({"t": times}))["t"][3] == list(pd.DatetimeIndex(DAYS).as_unit("ns").asi8)


BEYOND_NS = ["2024-01-01", "2300-01-01"]  # the second lies past the nanosecond range (year 2262)


@pytest.mark.parametrize("make", [
    lambda: pd.DataFrame({"t": pd.Series(pd.DatetimeIndex(BEYOND_NS).as_unit("s"))}),
    lambda: pd.DataFrame({"t": pd.Series(pd.DatetimeIndex(BEYOND_NS, tz="Asia/Tokyo").as_unit("ms"))}),
    lambda: pd.DataFrame({"t": pd.Series(pd.array(pd.DatetimeIndex(BEYOND_NS), dtype="timestamp[us][pyarrow]"))}),
    lambda: pd.DataFrame({"x": [1.0, 2.0]}, index=pd.DatetimeIndex(BEYOND_NS).as_unit("s")),
    lambda: pd.DataFrame({"x": [1.0, 2.0]}, index=pd.DatetimeIndex(BEYOND_NS, tz="UTC").as_unit("us")),
    lambda: pd.DataFrame({"x": [1.0, 2.0]}, index=pd.Index(pd.array(pd.DatetimeIndex(BEYOND_NS), dtype="timestamp[us][pyarrow]"))),
    lambda: pd.DataFrame({"x": [1.0, 2.0]}, index=pd.Index(pd.array(pd.DatetimeIndex(BEYOND_NS, tz="UTC"), dtype="timestamp[s, tz=UTC][pyarrow]"))),
    lambda: pd.DataFrame({"d": pd.Series(pd.array(pd.DatetimeIndex(BEYOND_NS).date, dtype="date32[pyarrow]"))}),
    lambda: pd.DataFrame({"d": pd.Series(pd.array(pd.DatetimeIndex(BEYOND_NS).date, dtype="date64[pyarrow]"))}),
    lambda: pd.DataFrame({"x": [1.0, 2.0]}, index=pd.Index(pd.array(pd.DatetimeIndex(BEYOND_NS).date, dtype="date32[pyarrow]"))),
], ids=["naive-s", "zoned-ms", "arrow-us", "index-s", "zoned-index-us", "arrow-index-us", "arrow-zoned-index-s",
        "arrow-date32", "arrow-date64", "arrow-date32-index"])
def test_datetimes_beyond_the_nanosecond_range_are_refused_not_wrapped(make):
    # NumPy's own change of unit would wrap 2300 round to 1715
    with pytest.raises(OverflowError, match="^datetime value out of range for nanoseconds: 2(299-12-31T15|300-01-01T00)"):
        imported(make())


@pytest.mark.parametrize("arrow_type", ["date32", "date64"])
def test_pyarrow_dates_without_a_unit_import_as_midnight_instants(arrow_type):
    pa = pytest.importorskip("pyarrow")
    # a missing date too: pandas cannot give NumPy datetimes of such dates without a cast first
    dates = pd.array([dt.date(2024, 1, 2), None], dtype=pd.ArrowDtype(getattr(pa, arrow_type)()))
    expected = list(pd.DatetimeIndex(["2024-01-02", None]).as_unit("ns").asi8)
    _, columns, index = imported(pd.DataFrame({"d": dates}, index=pd.Index(dates)))
    assert columns[0][3] == expected and list(index[2].astype("int64")) == expected


def test_datetimes_of_coarser_units_keep_their_instants_before_and_after_1970():
    times = pd.DatetimeIndex(["1900-01-01 00:00:00.001", "1969-12-31 23:59:59.999", "2200-01-01"]).as_unit("ms")
    for idx in (times, times.tz_localize("Asia/Tokyo")):
        _, columns, index = imported(pd.DataFrame({"t": times.tz_localize("Europe/Paris")}, index=idx))
        assert columns[0][3] == list(times.tz_localize("Europe/Paris").as_unit("ns").asi8)
        assert list(index[2].astype("int64")) == list(idx.as_unit("ns").asi8)


def test_integer_labels_become_text_names():
    names, _, _ = imported(pd.DataFrame({0: [1.0], 1: [2.0]}))
    assert names == ["0", "1"]


@pytest.mark.parametrize("labels", [
    ["", "é", "日本語", "a\x00b", "𝄞"],
    pd.Index(["x", "y", "z", "w", "v"], dtype="string[python]"),
    pd.Index(["x", "y", "z", "w", "v"], dtype=object),
    pd.Index(["x", None, "z", "w", "v"], dtype="str"),  # a missing label reads as its text, "nan"
], ids=repr)
def test_text_labels_become_the_same_names_whatever_pandas_keeps_them_in(labels):
    pdf = pd.DataFrame(np.arange(10.0).reshape(2, 5), columns=labels)
    names, _, _ = imported(pdf)
    assert names == [str(label) for label in pdf.columns]


class _PandasSubclass(pd.DataFrame):
    @property
    def _constructor(self):
        return _PandasSubclass


@pytest.mark.parametrize("make", [pd.DataFrame, _PandasSubclass], ids=["pandas", "subclass"])
@pytest.mark.parametrize("idx", [
    pd.RangeIndex(3), pd.DatetimeIndex(DAYS, name="time"), pd.DatetimeIndex(DAYS).as_unit("s"),
    pd.DatetimeIndex(DAYS).tz_localize("UTC"), pd.DatetimeIndex(DAYS).tz_localize("America/New_York").as_unit("us"),
    pd.DatetimeIndex(DAYS).tz_localize("Asia/Kolkata")[::-1], pd.Index([3, 1, 2]), pd.Index(["a", "b", "c"]),
], ids=repr)
def test_import_reads_every_index_and_column_kind_without_a_pandas_warning(make, idx):
    pdf = make({"f": [1.5, np.nan, 3.0], "i": pd.array([1, None, 3], dtype="Int64"), "s": ["a", None, "c"],
                "o": np.array(["a", "b", "c"], dtype=object),
                "t": pd.DatetimeIndex(DAYS).tz_localize("Europe/Paris"), "n": [True, False, True]}, index=idx)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = _bits(imported(pdf))
    assert got == _bits(TF._probe_frame(_plain_import(pdf)))


@pytest.mark.parametrize("pdf, message", [
    (pd.DataFrame([[1.0, 2.0]], columns=pd.Index([1, "1"], dtype=object)), '"1"'),
    (pd.DataFrame([[1.0, 2.0]], columns=["a", "a"]), '"a"'),
    (pd.DataFrame({"ts": [1.0]}, index=pd.Index([5], name="ts")), '"ts"'),
    (pd.DataFrame({"index": [1.0]}, index=pd.Index([5])), '"index"'),
])
def test_name_collisions_are_refused(pdf, message):
    with pytest.raises(ValueError, match=message):
        imported(pdf)


# Indexes --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("tz, zone_name", [
    ("Europe/Paris", "Europe/Paris"),
    ("UTC", "UTC"),
    (dt.timezone.utc, "UTC"),
    (dt.timezone(dt.timedelta(hours=5, minutes=30)), "+05:30"),
    (dt.timezone(dt.timedelta(hours=-3)), "-03:00"),
], ids=repr)
def test_zoned_datetime_index_keeps_its_instants_and_zone(tz, zone_name):
    idx = pd.DatetimeIndex(DAYS).tz_localize(tz)
    _, _, index = imported(pd.DataFrame({"x": [1, 2, 3]}, index=idx))
    assert index[0] == "datetime" and index[1] == "index"
    assert index[3] == zone_name
    assert list(index[2].astype("int64")) == list(idx.as_unit("ns").asi8)


@pytest.mark.parametrize("offset, text", [
    (dt.timedelta(hours=5, minutes=30, seconds=15), "+05:30:15"),
    (dt.timedelta(seconds=-1), "-00:00:01"),
    (dt.timedelta(hours=5, microseconds=1), "+05:00:00.000001"),
], ids=repr)
def test_fixed_offset_with_seconds_is_refused_not_rounded_to_minutes(offset, text):
    # no zone holds such an offset: naming it by its minutes would show every label seconds away
    idx = pd.DatetimeIndex(DAYS).tz_localize(dt.timezone(offset))
    with pytest.raises(ValueError, match=f"^unknown timezone {re.escape(text)}$"):
        imported(pd.DataFrame({"x": [1, 2, 3]}, index=idx))


@pytest.mark.parametrize("make_zone", [
    lambda: pytest.importorskip("pytz").timezone("Europe/Paris"),
    lambda: pytest.importorskip("pytz").FixedOffset(90),
    lambda: pytest.importorskip("dateutil.tz").tzoffset(None, 5400),
    lambda: pytest.importorskip("dateutil.tz").gettz("Europe/Paris"),
    lambda: pytest.importorskip("zoneinfo").ZoneInfo("Asia/Tokyo"),
], ids=["pytz-named", "pytz-fixed", "dateutil-offset", "dateutil-named", "zoneinfo"])
def test_zone_objects_of_every_library(make_zone):
    zone = make_zone()
    idx = pd.DatetimeIndex(DAYS).tz_localize(zone)
    _, _, index = imported(pd.DataFrame({"x": [1, 2, 3]}, index=idx))
    assert list(index[2].astype("int64")) == list(idx.as_unit("ns").asi8)
    assert index[3] in {"Europe/Paris", "Asia/Tokyo", "+01:30"}


def test_naive_datetime_index_named_ts():
    idx = pd.DatetimeIndex(DAYS, name="ts")
    _, _, index = imported(pd.DataFrame({"x": [1, 2, 3]}, index=idx))
    assert index[:2] == ("datetime", "ts") and index[3] == "naive"
    assert list(index[2].astype("int64")) == list(idx.as_unit("ns").asi8)


@pytest.mark.parametrize("idx, kind, labels", [
    (pd.Index([10, 20, 30]), "int64", [10, 20, 30]),
    (pd.Index(["a", "b", "c"]), "str", ["a", "b", "c"]),
    (pd.Index(["a", "b", "c"], dtype=object, name=7), "str", ["a", "b", "c"]),
], ids=repr)
def test_int_and_text_indexes(idx, kind, labels):
    _, columns, index = imported(pd.DataFrame({"x": [1.0, 2.0, 3.0]}, index=idx))
    assert index[0] == kind and list(index[2]) == labels
    assert index[1] == ("index" if idx.name is None else str(idx.name))
    assert columns[0][0] == "float64"


@pytest.mark.parametrize("idx, kind", [
    (pd.Index([], dtype="str", name="k"), "str"),
    (pd.Index([], dtype=object), "str"),
    (pd.Index([], dtype="int64"), "int64"),
    (pd.DatetimeIndex([]), "datetime"),
], ids=repr)
def test_empty_indexes_keep_their_kind(idx, kind):
    # a text-indexed frame filtered to no rows still imports, as does its own round trip
    _, columns, index = imported(pd.DataFrame({"x": pd.Series([], dtype="float64")}, index=idx))
    assert index[0] == kind and len(index[2]) == 0 and columns[0][0] == "float64"


def test_round_trip_of_an_empty_text_indexed_frame():
    empty = sarnel_rs.DataFrame({"x": [1.0]}, index=["a"]).head(0)
    back = sarnel_rs.DataFrame.from_pandas(empty.to_pandas())
    assert back.to_pandas().index.tolist() == [] and back.columns == ["x"]


TIMES = pd.DatetimeIndex(["2024-01-01 09:00", "2024-01-01 09:01", "2024-01-01 09:02"], name="time")


@pytest.mark.parametrize("labels", [TIMES, TIMES.tz_localize("UTC").tz_convert("Asia/Kolkata"),
                                    pd.Index([3, 1, 2], dtype="int64", name="k"), pd.Index(["a", "b", "c"], dtype="str")],
                         ids=repr)
@pytest.mark.parametrize("rows", [0, 3])
def test_a_frame_without_columns_imports_as_the_constructor_builds_one_over_the_same_labels(labels, rows):
    # A frame without columns has no rows: over labels the import refuses it with the constructor's
    # error, and over none it gives an empty frame with that index kind, zone and name.
    labels = labels[:rows]
    zoned = getattr(labels, "tz", None) is not None
    given = labels.tz_convert("UTC").tz_localize(None) if zoned else labels
    values = given.to_numpy() if rows or labels.dtype.kind in "iM" else ([], [], "str")
    if rows:
        with pytest.raises(ValueError) as constructed:
            sarnel_rs.DataFrame({}, index=values)
        with pytest.raises(ValueError) as imported_frame:
            sarnel_rs.DataFrame.from_pandas(pd.DataFrame(index=labels))
        assert str(imported_frame.value) == str(constructed.value) == f"index length {rows} != frame height 0"
        return
    df = sarnel_rs.DataFrame.from_pandas(pd.DataFrame(index=labels))
    assert df.shape == (0, 0) and df.tz == (str(labels.tz) if zoned else None)
    back = df.to_pandas()
    assert back.shape == (0, 0) and type(back.index) is type(labels) and back.index.name == (labels.name or "index")
    if isinstance(labels, pd.DatetimeIndex):
        assert back.index.dtype == labels.as_unit("ns").dtype  # instants cross as nanoseconds


@pytest.mark.parametrize("idx", [
    pd.Index([1.5, 2.5, 3.5]),
    pd.Index([1, 1, 2]),
    pd.Index(["a", "a", "b"]),
], ids=repr)
def test_indexes_that_cannot_be_indexes_are_refused(idx):
    with pytest.raises((ValueError, TypeError)):
        imported(pd.DataFrame({"x": [1.0, 2.0, 3.0]}, index=idx))


def test_errors_of_pandas_calls_pass_unchanged():
    class Broken:
        @property
        def columns(self):
            raise RuntimeError("no columns")

    with pytest.raises(RuntimeError, match="no columns"):
        TF._probe_from_pandas(Broken())


def test_large_round_trip_is_a_copy_both_ways():
    # Past a few MiB the arrays travel through large-page blocks that are reused once released:
    # the frame must not see later writes to the pandas frame, nor pandas to_pandas' results.
    n = 600_000
    idx = pd.DatetimeIndex(np.datetime64("2020-01-01", "ns") + np.arange(n) * np.timedelta64(60, "s"), name="time")
    pdf = pd.DataFrame({"a": np.arange(n, dtype=np.float64), "v": np.arange(n, dtype=np.int64)}, index=idx)
    frame = sarnel_rs.DataFrame.from_pandas(pdf)
    pdf.iloc[0, 0] = -1.0
    pdf.iloc[1, 1] = -1
    for _ in range(3):
        out = frame.to_pandas()
        assert out["a"].iloc[0] == 0.0 and out["v"].iloc[1] == 1
        assert (out.index == idx).all() and out.index.name == "time"
        out.iloc[5, 0] = 99.0
        assert frame["a"].iloc[5] == 5.0
        del out
    again = sarnel_rs.DataFrame.from_pandas(pdf)
    pd.testing.assert_frame_equal(again.to_pandas(), pdf)



def test_arrow_text_column_is_apart_from_pandas_both_ways():
    # A text column pandas keeps in Arrow comes over with its buffers as they are: rows appended to the
    # frame, and cells set in pandas afterwards, must reach neither side.
    pytest.importorskip("pyarrow")
    n = 1000
    idx = pd.DatetimeIndex(np.datetime64("2020-01-01", "ns") + np.arange(n) * np.timedelta64(60, "s"), name="time")
    texts = ["buy", "sell", "日本語", ""] * (n // 4)
    pdf = pd.DataFrame({"side": pd.Series(texts, dtype="str", index=idx), "x": np.arange(n, dtype=np.float64)})
    frame = sarnel_rs.DataFrame.from_pandas(pdf)
    for i in range(3):
        frame.append({"time": idx[-1] + pd.Timedelta(minutes=i + 1), "side": "x" * (i + 1), "x": -1.0})
    pdf.iloc[0, 0] = "changed"
    out = frame.to_pandas()
    assert out["side"].tolist() == texts + ["x", "xx", "xxx"]
    assert pdf["side"].tolist() == ["changed"] + texts[1:]
    assert sarnel_rs.DataFrame.from_pandas(pdf).to_pandas()["side"].tolist() == ["changed"] + texts[1:]

# Every column form against the constructor given the forms pandas hands over -------------------------

MASKED = {"Int64": "int64", "Int32": "int32", "Int8": "int64", "UInt32": "int64", "UInt64": "int64",
          "int64[pyarrow]": "int64", "boolean": "bool", "string": "str", "str": "str",
          "string[python]": "str", "large_string[pyarrow]": "str"}


@st.composite
def pandas_columns(draw, rows):
    kind = draw(st.sampled_from(["float64", "float32", "int64", "int32", "bool", "object", "M8[ns]", "M8[us]",
                                 "tz", "chunked", *MASKED]))
    present = st.lists(st.booleans(), min_size=rows, max_size=rows)
    if kind in ("float64", "float32", "int64", "int32"):
        bits = {"float64": 64, "float32": 32, "int64": 64, "int32": 32}[kind]
        raw = np.array(draw(st.lists(st.integers(0, 2**bits - 1), min_size=rows, max_size=rows)), dtype=f"u{bits // 8}")
        return pd.Series(raw.view(kind[0] + str(bits // 8)))
    if kind == "bool":
        return pd.Series(np.array(draw(present), dtype=bool))
    text = st.text(st.characters(exclude_categories=("Cs",)), max_size=5)
    if kind in ("object", "chunked"):
        items = draw(st.lists(st.one_of(text, st.none()), min_size=rows, max_size=rows))
        if kind == "object":
            return pd.Series(items, dtype=object)
        half = rows // 2  # two Arrow chunks
        return pd.concat([pd.Series(items[:half], dtype="str"), pd.Series(items[half:], dtype="str")], ignore_index=True)
    if kind in ("M8[ns]", "M8[us]", "tz"):
        ns = draw(st.lists(st.one_of(st.integers(-(2**62), 2**62), st.none()), min_size=rows, max_size=rows))
        times = pd.Series(np.array([np.datetime64("NaT") if v is None else np.datetime64(v, "ns") for v in ns],
                                   dtype="M8[ns]"))
        if kind == "M8[us]":
            return times.astype("M8[us]")
        return times.dt.tz_localize("UTC").dt.tz_convert("Asia/Kolkata") if kind == "tz" else times
    bounds = {"Int8": (-(2**7), 2**7 - 1), "Int32": (-(2**31), 2**31 - 1), "UInt32": (0, 2**32 - 1),
              "UInt64": (2**63 - 2, 2**63 + 2)}  # past int64: refused on both paths
    values = {"bool": st.booleans(), "str": text}.get(MASKED[kind], st.integers(*bounds.get(kind, (-(2**63), 2**63 - 1))))
    items = draw(st.lists(st.one_of(values, st.none()), min_size=rows, max_size=rows))
    return pd.Series(pd.array(items, dtype=kind))


def _plain_import(pdf):
    """The frame the constructor builds from the forms pandas hands over: NumPy arrays, lists, and
    (values, mask, dtype) triples made from `tolist` and `isna` a row at a time."""
    types = pd.api.types

    def form(obj):
        dtype = obj.dtype
        if types.is_datetime64_any_dtype(dtype):
            return obj.to_numpy(dtype=f"datetime64[{(obj.dt if isinstance(obj, pd.Series) else obj).unit}]")
        if types.is_extension_array_dtype(dtype):
            nature = next((n for n, p in (("int", types.is_integer_dtype), ("bool", types.is_bool_dtype),
                                          ("str", types.is_string_dtype)) if p(dtype)), None)
            if nature is not None:
                mask = obj.isna().tolist()
                name = {"int": "int32" if str(dtype) == "Int32" else "int64", "bool": "bool", "str": "str"}[nature]
                blank = {"int": 0, "bool": False, "str": ""}[nature]
                return ([blank if m else v for v, m in zip(obj.tolist(), mask)], mask, name)
        if dtype.kind == "O" and isinstance(obj, pd.Series):
            return obj.tolist()
        values = np.ascontiguousarray(obj.to_numpy())
        return ([], [], "str") if values.dtype == object and not len(values) else values  # an empty text index

    data = {str(label): form(pdf[label]) for label in pdf.columns}
    if isinstance(pdf.index, pd.RangeIndex):
        return sarnel_rs.DataFrame(data)
    name = "index" if pdf.index.name is None else str(pdf.index.name)
    frame = sarnel_rs.DataFrame({name: form(pdf.index), **data}).set_index(name)
    zone = getattr(pdf.index, "tz", None)
    if zone is None:
        return frame
    return frame._set_index_tz(getattr(zone, "key", None) or ("UTC" if str(zone) == "UTC" else str(zone).removeprefix("UTC")))


def _bits(probe):
    """A probe summary with every float as its bits, so that NaN compares equal to itself."""
    if isinstance(probe, float):
        return ("float", np.float64(probe).view(np.uint64).item())
    if isinstance(probe, np.ndarray):
        return (str(probe.dtype), _bits(probe.tolist()))
    if isinstance(probe, (list, tuple)):
        return type(probe)(_bits(p) for p in probe)
    return repr(probe) if probe is NA else probe


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.data())
def test_from_pandas_equals_the_constructor_given_pandas_forms(data):
    rows = data.draw(st.integers(0, 7))
    columns = data.draw(st.lists(pandas_columns(rows), min_size=1, max_size=4))
    index = data.draw(st.sampled_from([
        pd.RangeIndex(rows), pd.Index(np.arange(rows) * 3 - 5, name="k"), pd.Index([f"r{i}" for i in range(rows)]),
        pd.DatetimeIndex(np.arange(rows) * 3_600_000_000_000, name="time").as_unit("us"),
        pd.DatetimeIndex(np.arange(rows) * 3_600_000_000_000).tz_localize("UTC").tz_convert("America/New_York"),
        pd.DatetimeIndex(np.arange(rows) * 60_000_000_000).tz_localize(dt.timezone(dt.timedelta(hours=5, minutes=30)))]))
    pdf = pd.DataFrame({f"c{j}": c.set_axis(index) for j, c in enumerate(columns)}, index=index)
    try:
        expected = _bits(TF._probe_frame(_plain_import(pdf)))
    except (TypeError, ValueError, OverflowError) as refused:
        with pytest.raises(type(refused), match=re.escape(str(refused))):
            imported(pdf)
        return
    assert _bits(imported(pdf)) == expected


@pytest.mark.parametrize("dtype", ["str", "string", "string[python]", "string[pyarrow]",
                                   pd.StringDtype("python", na_value=np.nan), pd.StringDtype("pyarrow", na_value=np.nan)])
@pytest.mark.parametrize("rows", [0, 1])
def test_pandas_string_columns_import_as_str_at_every_length(dtype, rows):
    pdf = pd.DataFrame({"s": pd.Series(["a"] * rows, dtype=dtype), "x": np.arange(rows, dtype=float)})
    df = sarnel_rs.DataFrame.from_pandas(pdf)
    assert df["s"].dtype == "str" and len(df) == rows
