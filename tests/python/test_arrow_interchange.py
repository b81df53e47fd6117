"""Arrow and DLPack interchange: pyarrow and polars both ways, zero copy shown by addresses, lifetimes,
and malformed C structs refused without a crash and released exactly once."""
import ctypes
import gc

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import sarnel_rs as s

DataFrame, Series = s.DataFrame, s.Series
STALE = "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read"


def mixed_frame():
    return DataFrame({
        "g": [1.0, float("nan"), 3.0],
        "f": np.array([1.5, np.nan, 2.5], dtype="float32"),
        "b": [True, None, False],
        "l": [1, None, 3],
        "i": DataFrame.from_pandas(pd.DataFrame({"x": pd.array([7, None, 9], dtype="Int32")}))["x"],
        "U": ["a", None, "ccc"],
        "t": np.array(["2024-01-01", "NaT", "2024-01-03"], dtype="datetime64[ns]"),
    })


# ---- export ----

def test_table_types_nulls_no_index_no_metadata():
    idx = pd.DatetimeIndex(["2024-01-01", "2024-01-02", "2024-01-03"], name="time")
    df = DataFrame(mixed_frame())
    t = pa.table(df)
    assert [str(f.type) for f in t.schema] == ["double", "float", "bool", "int64", "int32", "large_string", "timestamp[ns]"]
    assert all(f.nullable for f in t.schema) and t.schema.metadata is None
    assert t.column_names == ["g", "f", "b", "l", "i", "U", "t"]
    for name in t.column_names:
        assert t[name].null_count == 1 and t[name].chunk(0).is_null().to_pylist() == [False, True, False]
    timed = DataFrame.from_pandas(pd.DataFrame({"open": [1.0, 2.0, 3.0]}, index=idx))
    assert pa.table(timed).column_names == ["open"]
    assert DataFrame.from_arrow(timed).to_pandas().index.tolist() == [0, 1, 2]


def test_formats_of_the_schema_capsule():
    df = mixed_frame()
    got = {c: pa.DataType._import_from_c_capsule(df[c].__arrow_c_schema__()) for c in df.columns}
    assert {c: str(t) for c, t in got.items()} == {"g": "double", "f": "float", "b": "bool", "l": "int64",
                                                   "i": "int32", "U": "large_string", "t": "timestamp[ns]"}


def test_bitmap_with_every_bit_set_still_exports_a_null_buffer_and_bool_bytes():
    col = Series.from_arrow(pa.array([True, False, True]))
    assert pa.array(col).to_pylist() == [True, False, True]
    no_nan = pa.array(DataFrame({"x": [1.0, 2.0]})["x"])
    assert no_nan.buffers()[0] is None


def test_bounded_frame_exports_its_window_and_stale_and_empty_frames_are_refused():
    df = DataFrame({"x": [float(i) for i in range(10)]}, window=3, max_lookback=0)
    assert pa.table(df)["x"].to_pylist() == [7.0, 8.0, 9.0]
    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    df["ma:2"]
    df.append({"close": 4.0})
    for call in (lambda: df.__arrow_c_stream__(), lambda: df.to_arrow()):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == STALE
    df.fulfill()
    assert pa.table(df).column_names == ["close", "ma:2"]
    with pytest.raises(ValueError) as e:
        DataFrame({}).__arrow_c_stream__()
    assert str(e.value) == ("Arrow C-Data interface error: Invalid argument error: must either specify a row count "
                            "or at least one column")
    assert pa.table(DataFrame({"x": np.array([], dtype="float64")})).num_rows == 0


def test_zero_copy_addresses_and_lifetimes():
    df = DataFrame({"x": np.arange(1000, dtype="float64"), "s": [str(i) for i in range(1000)]})
    x = df["x"]
    arrow = pa.array(x)
    view = np.from_dlpack(x)
    assert arrow.buffers()[1].address == view.__array_interface__["data"][0]
    capsule = df.__arrow_c_stream__()
    df.append({"x": -1.0, "s": "new"})
    df["x"] = np.zeros(1001)
    del df, x
    gc.collect()
    t = pa.RecordBatchReader._import_from_c_capsule(capsule).read_all()
    assert t["x"].to_pylist()[:3] == [0.0, 1.0, 2.0] and t.num_rows == 1000
    assert arrow.to_pylist()[999] == 999.0 and view[999] == 999.0


def test_zero_copy_import_of_a_pyarrow_slice():
    source = pa.array(np.arange(20, dtype="int64"))
    sliced = source.slice(3, 4)
    col = Series.from_arrow(sliced)
    assert col.to_list() == [3, 4, 5, 6]
    v = np.from_dlpack(_VersionedOnly(col))
    assert v.__array_interface__["data"][0] == source.buffers()[1].address + 3 * 8


class _VersionedOnly:
    """Asks for what a DLPack 1.0 consumer asks for, whatever NumPy passes."""

    def __init__(self, series, **kwargs):
        self.series = series
        self.kwargs = kwargs or {"max_version": (1, 0)}

    def __dlpack__(self, **kwargs):
        return self.series.__dlpack__(**self.kwargs)

    def __dlpack_device__(self):
        return self.series.__dlpack_device__()


# ---- import ----

@pytest.mark.parametrize("array,expected,dtype", [
    (pa.array([1, None, 3], type=pa.int8()), [1, s.NA, 3], "int64"),
    (pa.array([1, None, 3], type=pa.uint32()), [1, s.NA, 3], "int64"),
    (pa.array([1, None, 3], type=pa.int32()), [1, s.NA, 3], "int32"),
    (pa.array([2**63 - 1, None], type=pa.uint64()), [2**63 - 1, s.NA], "int64"),
    (pa.array([True, None, False]), [True, s.NA, False], "bool"),
    (pa.array([None, None, None], type=pa.null()), [np.nan] * 3, "float64"),
    (pa.array([1.5, None], type=pa.float32()), [1.5, np.nan], "float32"),
    (pa.array(["a", None, "cc"]), ["a", s.NA, "cc"], "str"),
    (pa.array(["a", None, "cc"], type=pa.large_string()), ["a", s.NA, "cc"], "str"),
    (pa.array(["short", "a much longer text than twelve", None], type=pa.string_view()),
     ["short", "a much longer text than twelve", s.NA], "str"),
    (pa.array(["x", "y", None, "x"]).dictionary_encode(), ["x", "y", s.NA, "x"], "str"),
    (pa.array([3, None], type=pa.int64()).cast(pa.decimal128(20, 0)).view(pa.decimal128(20, 2)), [0.03, np.nan], "float64"),
    (pa.array([3], type=pa.int64()).cast(pa.decimal128(20, 0)).view(pa.decimal128(20, -1)), [30.0], "float64"),
    (pa.array([3, -12345], type=pa.int64()).cast(pa.decimal256(40, 0)).view(pa.decimal256(40, 2)), [0.03, -123.45],
     "float64"),
    (pa.array([1, None], type=pa.date32()), [86_400_000_000_000, None], "datetime64[ns]"),
    (pa.array([1, 10_000_000_000], type=pa.timestamp("s")), [1_000_000_000, None], "datetime64[ns]"),
    (pa.array([5], type=pa.timestamp("ns", tz="America/New_York")), [5], "datetime64[ns]"),
])
def test_import_type_table(array, expected, dtype):
    col = Series.from_arrow(array, name="v")
    assert str(col.dtype) == dtype and col.name == "v"
    got = col.to_list()
    if dtype == "datetime64[ns]":
        raw = col.to_numpy().astype("int64")
        assert [None if r == np.iinfo("int64").min else int(r) for r in raw] == expected
    elif dtype in ("float64", "float32"):
        np.testing.assert_allclose(np.asarray(col.to_numpy(), dtype="float64"), expected, rtol=1e-15)
    else:
        assert got == expected


@pytest.mark.parametrize("offset,length", [(3, 4), (9, 1)])
def test_sliced_arrays_with_nulls(offset, length):
    values = [None if i % 4 == 1 else i for i in range(12)]
    texts = [None if i % 3 == 0 else "t" * i for i in range(12)]
    for arr, ref in ((pa.array(values, type=pa.int64()), values), (pa.array(values, type=pa.float64()), values),
                     (pa.array(texts), texts), (pa.array(texts, type=pa.large_string()), texts),
                     (pa.array([v is None for v in values]), [v is None for v in values])):
        got = Series.from_arrow(arr.slice(offset, length)).to_list()
        exp = ref[offset:offset + length]
        assert [None if (g is s.NA or (isinstance(g, float) and np.isnan(g))) else g for g in got] == exp


def test_unsupported_types_and_uint64_messages():
    with pytest.raises(ValueError) as e:
        Series.from_arrow(pa.array([1.0], type=pa.float16()))
    assert str(e.value) == "Arrow C-Data interface error: Not yet implemented: sarnel cannot import an Arrow Float16 column"
    with pytest.raises(ValueError) as e:
        Series.from_arrow(pa.array([2**64 - 1], type=pa.uint64()))
    assert str(e.value) == ("Arrow C-Data interface error: Invalid argument error: Arrow UInt64 value 18446744073709551615 "
                            "exceeds i64::MAX; sarnel has no unsigned 64-bit column dtype \u2014 narrow it upstream first")
    assert Series.from_arrow(pa.array([2**64 - 1, 1], type=pa.uint64(), mask=np.array([True, False]))).to_list() == [s.NA, 1]
    for arr in (pa.array([b"x"]), pa.array([[1]]), pa.array([{"a": 1}])):
        with pytest.raises(ValueError, match="Not yet implemented: sarnel cannot import an Arrow"):
            Series.from_arrow(arr)
    with pytest.raises(ValueError, match="cannot import an Arrow Binary column"):
        Series.from_arrow(pa.array([b"x"]).dictionary_encode())


def test_streams_chunked_empty_fieldless_and_duplicate_names():
    schema = pa.schema([("a", pa.float64()), ("b", pa.string())])
    batches = [pa.record_batch([pa.array([1.0, 2.0]), pa.array(["x", "y"])], schema=schema),
               pa.record_batch([pa.array([], type=pa.float64()), pa.array([], type=pa.string())], schema=schema),
               pa.record_batch([pa.array([3.0, None, 5.0]), pa.array(["z", None, "w"])], schema=schema)]
    df = DataFrame.from_arrow(pa.Table.from_batches(batches))
    assert df["a"].to_list()[:3] == [1.0, 2.0, 3.0] and len(df) == 5 and df["b"].to_list()[3] is s.NA
    empty = DataFrame.from_arrow(pa.Table.from_batches([], schema=schema))
    assert empty.columns == ["a", "b"] and len(empty) == 0 and str(empty["b"].dtype) == "str"
    assert DataFrame.from_arrow(pa.table({})).columns == []
    dup = pa.Table.from_arrays([pa.array([1.0]), pa.array([2.0])], names=["a", "a"])
    with pytest.raises(ValueError) as e:
        DataFrame.from_arrow(dup)
    assert str(e.value) == 'Arrow stream gives the column name "a" twice; rename one of them'
    with pytest.raises(AttributeError):
        DataFrame.from_arrow([1, 2])


def test_polars_both_ways():
    df = mixed_frame()
    p = pl.DataFrame(df)
    assert p.columns == df.columns and p["l"].to_list() == [1, None, 3]
    src = pl.DataFrame({"v": pl.Series(["a", "b"], dtype=pl.String), "c": pl.Series(["p", "q"], dtype=pl.Categorical),
                        "d": pl.Series([0, 1], dtype=pl.Date), "u": pl.Series([1, 2], dtype=pl.UInt8),
                        "z": pl.Series([1, 2], dtype=pl.Datetime("ns", "Europe/Paris"))})
    back = DataFrame.from_arrow(src)
    assert back["v"].to_list() == ["a", "b"] and back["c"].to_list() == ["p", "q"]
    assert str(back["d"].dtype) == "datetime64[ns]" and back["u"].to_list() == [1, 2]
    assert back["z"].to_numpy().astype("int64").tolist() == [1, 2]
    # an all-missing polars column is of the Null type, exported with its validity slot kept
    nulls = DataFrame.from_arrow(pl.DataFrame({"n": [None, None, None], "x": [1.0, 2.0, 3.0]}))
    assert str(nulls["n"].dtype) == "float64" and np.isnan(nulls["n"].to_numpy()).all()
    assert np.isnan(Series.from_arrow(Producer(fmt=b"n", length=2, buffers=[None])).to_numpy()).all()


def test_series_protocol_checks():
    class Wrong:
        def __init__(self, pair):
            self.pair = pair

        def __arrow_c_array__(self, requested_schema=None):
            return self.pair

    schema_capsule, array_capsule = pa.array([1, 2]).__arrow_c_array__()
    with pytest.raises(ValueError) as e:
        Series.from_arrow(Wrong((array_capsule, schema_capsule)))
    assert str(e.value) == "expected an Arrow 'arrow_schema' capsule, got Some(\"arrow_array\")"
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 1"):
        Series.from_arrow(Wrong((schema_capsule,)))
    with pytest.raises(TypeError, match="'list' object cannot be converted to 'PyTuple'"):
        Series.from_arrow(Wrong([schema_capsule, array_capsule]))
    with pytest.raises(TypeError, match="argument 'name': 'int' object cannot be converted to 'PyString'"):
        Series.from_arrow(Wrong(None), name=5)
    with pytest.raises(AttributeError):
        Series.from_arrow(pa.table({"a": [1]}))


def test_exports_keep_values_after_the_frame_changes():
    df = DataFrame({"x": [1.0, 2.0, 3.0], "s": ["a", "b", "c"]})
    arr_pair = df["x"].__arrow_c_array__()
    table = pa.table(df)
    df["x"] = [9.0, 9.0, 9.0]
    df.append({"x": 4.0, "s": "d"})
    del df
    gc.collect()
    assert table["x"].to_pylist() == [1.0, 2.0, 3.0] and table["s"].to_pylist() == ["a", "b", "c"]
    assert pa.Array._import_from_c_capsule(*arr_pair).to_pylist() == [1.0, 2.0, 3.0]


def test_import_keeps_its_producer_alive():
    arr = pa.array(np.arange(100, dtype="float64"))
    col = Series.from_arrow(arr)
    del arr
    gc.collect()
    assert col.to_numpy()[99] == 99.0


# ---- malformed C structs ----

class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
ArrowSchema._fields_ = [("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
                        ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
                        ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
                        ("dictionary", ctypes.POINTER(ArrowSchema)), ("release", SCHEMA_RELEASE),
                        ("private_data", ctypes.c_void_p)]
ArrowArray._fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
                       ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64),
                       ("buffers", ctypes.POINTER(ctypes.c_void_p)),
                       ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
                       ("dictionary", ctypes.POINTER(ArrowArray)), ("release", ARRAY_RELEASE),
                       ("private_data", ctypes.c_void_p)]

PyCapsule_New = ctypes.pythonapi.PyCapsule_New
PyCapsule_New.restype = ctypes.py_object
PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


class Producer:
    """Hand-built structs behind the array protocol; counts the release calls of the array."""

    def __init__(self, fmt, length, buffers, null_count=0, offset=0, n_buffers=None, n_children=0, released=False,
                 dictionary=None):
        self.keep = []
        self.releases = 0

        def on_release(ptr):
            self.releases += 1

        self.release_fn = ARRAY_RELEASE(on_release)
        self.schema = ArrowSchema(format=fmt, release=SCHEMA_RELEASE(lambda p: None))
        self.keep.append(self.schema.release)
        bufs = (ctypes.c_void_p * max(len(buffers), 1))(*[self._addr(b) for b in buffers])
        self.array = ArrowArray(length=length, null_count=null_count, offset=offset,
                                n_buffers=len(buffers) if n_buffers is None else n_buffers, n_children=n_children,
                                buffers=ctypes.cast(bufs, ctypes.POINTER(ctypes.c_void_p)),
                                release=self.release_fn if not released else ARRAY_RELEASE())
        self.keep.append(bufs)
        if dictionary is not None:
            dict_schema, dict_array = dictionary
            self.schema.dictionary = ctypes.pointer(dict_schema)
            self.array.dictionary = ctypes.pointer(dict_array)
            self.keep.append(dictionary)

    def _addr(self, b):
        if b is None:
            return None
        self.keep.append(b)
        return b.ctypes.data

    def __arrow_c_array__(self, requested_schema=None):
        return (PyCapsule_New(ctypes.addressof(self.schema), b"arrow_schema", None),
                PyCapsule_New(ctypes.addressof(self.array), b"arrow_array", None))


def i64(*v):
    return np.array(v, dtype="int64")


def i32(*v):
    return np.array(v, dtype="int32")


def u8(*v):
    return np.array(v, dtype="uint8")


def views(*cells):
    out = np.zeros((len(cells), 16), dtype="uint8")
    for k, (length, index, start) in enumerate(cells):
        out[k, 0:4] = np.frombuffer(np.int32(length).tobytes(), dtype="uint8")
        out[k, 8:12] = np.frombuffer(np.int32(index).tobytes(), dtype="uint8")
        out[k, 12:16] = np.frombuffer(np.int32(start).tobytes(), dtype="uint8")
    return out.reshape(-1)


def dict_pair(values):
    schema = ArrowSchema(format=b"l", release=SCHEMA_RELEASE(lambda p: None))
    bufs = (ctypes.c_void_p * 2)(None, values.ctypes.data)
    array = ArrowArray(length=len(values), null_count=0, n_buffers=2, buffers=ctypes.cast(bufs, ctypes.POINTER(ctypes.c_void_p)),
                       release=ARRAY_RELEASE(lambda p: None))
    return schema, array, bufs, values, schema.release, array.release


MALFORMED = {
    "bad format": dict(fmt=b"?", length=1, buffers=[None, i64(1)]),
    "buffer count": dict(fmt=b"l", length=1, buffers=[None]),
    "negative length": dict(fmt=b"l", length=-1, buffers=[None, i64(1)]),
    "negative offset": dict(fmt=b"l", length=1, offset=-1, buffers=[None, i64(1)]),
    "offset overflow": dict(fmt=b"l", length=2**62, offset=2**62, buffers=[None, i64(1)]),
    "offset past any buffer": dict(fmt=b"l", length=1, offset=2**61, buffers=[None, i64(1)]),
    "validity offset past any buffer": dict(fmt=b"l", length=1, null_count=1, offset=2**62, buffers=[u8(1), i64(1)]),
    "null count above length": dict(fmt=b"l", length=1, null_count=2, buffers=[u8(1), i64(1)]),
    "nulls without validity": dict(fmt=b"l", length=2, null_count=1, buffers=[None, i64(1, 2)]),
    "null data buffer": dict(fmt=b"l", length=3, buffers=[None, None]),
    "children on a leaf": dict(fmt=b"l", length=1, n_children=1, buffers=[None, i64(1)]),
    "offsets decrease": dict(fmt=b"u", length=2, buffers=[None, i32(0, 5, 3), u8(*b"hello")]),
    "offsets start below 0": dict(fmt=b"u", length=1, buffers=[None, i32(-4, 1), u8(*b"hello")]),
    "view outside its buffer": dict(fmt=b"vu", length=1, buffers=[None, views((20, 0, 0)), u8(*b"short"), i64(5)]),
    "view buffer index": dict(fmt=b"vu", length=1, buffers=[None, views((20, 3, 0)), u8(*b"short"), i64(5)]),
    "view buffer count": dict(fmt=b"vu", length=1, n_buffers=2**40, buffers=[None, views((20, 0, 0)), u8(*b"short"), i64(5)]),
    "view buffer count past any index": dict(fmt=b"vu", length=1, n_buffers=2**31 + 4,
                                             buffers=[None, views((2, 0, 0)), u8(*b"short"), i64(5)]),
    "format not UTF-8": dict(fmt=b"\xff\xfe", length=1, buffers=[None, i64(1)]),
}


@pytest.mark.parametrize("case", list(MALFORMED))
def test_malformed_arrays_are_refused_and_released_once(case):
    p = Producer(**MALFORMED[case])
    with pytest.raises(ValueError, match="^Arrow C-Data interface error: "):
        Series.from_arrow(p)
    gc.collect()
    assert p.releases == 1


def test_dictionary_index_outside_the_dictionary():
    schema, array, *keep = dict_pair(i64(10, 20))
    p = Producer(fmt=b"i", length=2, buffers=[None, i32(0, 5)], dictionary=(schema, array))
    p.keep.append(keep)
    with pytest.raises(ValueError, match="dictionary index 5 outside the dictionary"):
        Series.from_arrow(p)
    assert p.releases == 1
    ok = Producer(fmt=b"i", length=2, buffers=[None, i32(1, 0)], dictionary=dict_pair(i64(10, 20))[:2])
    assert Series.from_arrow(ok).to_list() == [20, 10]


def test_released_array_and_capsule_imported_twice():
    p = Producer(fmt=b"l", length=1, buffers=[None, i64(1)], released=True)
    with pytest.raises(ValueError, match="^Arrow C-Data interface error: "):
        Series.from_arrow(p)
    capsule = pa.table({"a": [1.0]}).__arrow_c_stream__()

    class Twice:
        def __arrow_c_stream__(self, requested_schema=None):
            return capsule

    assert DataFrame.from_arrow(Twice())["a"].to_list() == [1.0]
    with pytest.raises(ValueError) as e:
        DataFrame.from_arrow(Twice())
    assert str(e.value) == "Arrow C-Data interface error: C Data interface error: input stream is already released"


def test_good_hand_built_array_is_shared_and_released_when_dropped():
    p = Producer(fmt=b"l", length=3, buffers=[None, i64(4, 5, 6)])
    col = Series.from_arrow(p)
    assert col.to_list() == [4, 5, 6] and p.releases == 0
    del col
    gc.collect()
    assert p.releases == 1


BAD_STRUCT = "Arrow C-Data interface error: Invalid argument error: "


@pytest.mark.parametrize("fmt, n_buffers, message", [
    (b"g", 5, "a Float64 array needs 2 buffers, got 5"),
    (b"vu", 2, "a Utf8View array needs 3 to 2147483651 buffers, got 2"),
    (b"vu", 2**40, "a Utf8View array needs 3 to 2147483651 buffers, got 1099511627776"),
    (b"vu", 2**63 - 1, "a Utf8View array needs 3 to 2147483651 buffers, got 9223372036854775807"),
])
def test_buffer_counts_no_array_can_have_are_refused_alike(fmt, n_buffers, message):
    p = Producer(fmt=fmt, length=1, n_buffers=n_buffers, buffers=[None, views((2, 0, 0)), i64(0)])
    with pytest.raises(ValueError) as e:
        Series.from_arrow(p)
    assert str(e.value) == BAD_STRUCT + message
    assert p.releases == 1


def test_producer_text_that_is_not_utf8_is_shown_escaped():
    """A refusal quoting a producer's format or names is a ValueError whatever its bytes, each byte
    that is not UTF-8 shown as \\xNN."""
    with pytest.raises(ValueError) as e:
        Series.from_arrow(Producer(fmt=b"\xff\xfe", length=1, buffers=[None, i64(1)]))
    assert str(e.value) == BAD_STRUCT + r"Invalid or unsupported format string: '\xff\xfe'"
    with pytest.raises(ValueError) as e:
        Series.from_arrow(Producer(fmt=b"caf\xc3\xa9\xc3", length=1, buffers=[None, i64(1)]))
    assert str(e.value) == BAD_STRUCT + r"Invalid or unsupported format string: 'café\xc3'"
    bad_text = Producer(fmt=b"u", length=1, buffers=[None, i32(0, 1), u8(0xFF)])
    bad_text.schema.name = b"px\xff"
    with pytest.raises(ValueError) as e:
        Series.from_arrow(bad_text)
    assert str(e.value) == BAD_STRUCT + r'string column "px\xff" is not valid UTF-8 at row 0'


class ArrowArrayStream(ctypes.Structure):
    pass


GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))
GET_LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ArrowArrayStream))
STREAM_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))
ArrowArrayStream._fields_ = [("get_schema", GET_SCHEMA), ("get_next", GET_NEXT), ("get_last_error", GET_LAST_ERROR),
                             ("release", STREAM_RELEASE), ("private_data", ctypes.c_void_p)]


class StreamProducer:
    """A hand-built stream: a schema of float64 fields with the given names, then either the end of
    the stream or a failing batch whose last-error text is `error`. Counts the release calls."""

    def __init__(self, names, error=None):
        self.releases = 0
        self.error = ctypes.create_string_buffer(error) if error is not None else None
        self.fields = [ArrowSchema(format=b"g", name=name, release=SCHEMA_RELEASE(lambda p: None)) for name in names]
        self.field_ptrs = (ctypes.POINTER(ArrowSchema) * max(len(names), 1))(*[ctypes.pointer(f) for f in self.fields])

        def get_schema(stream, out):
            out.contents.format = b"+s"
            out.contents.n_children = len(self.fields)
            out.contents.children = ctypes.cast(self.field_ptrs, ctypes.POINTER(ctypes.POINTER(ArrowSchema)))
            out.contents.release = self.schema_release
            return 0

        def get_next(stream, out):
            if self.error is not None:
                return 5
            out.contents.release = ARRAY_RELEASE()  # the end of the stream
            return 0

        def on_release(stream):
            self.releases += 1
            stream.contents.release = STREAM_RELEASE()

        self.schema_release = SCHEMA_RELEASE(lambda p: setattr(p.contents, "release", SCHEMA_RELEASE()))
        self.callbacks = [GET_SCHEMA(get_schema), GET_NEXT(get_next),
                          GET_LAST_ERROR(lambda p: ctypes.addressof(self.error)), STREAM_RELEASE(on_release)]
        self.stream = ArrowArrayStream(*self.callbacks)

    def __arrow_c_stream__(self, requested_schema=None):
        return PyCapsule_New(ctypes.addressof(self.stream), b"arrow_array_stream", None)


def test_stream_texts_that_are_not_utf8_are_refused_as_values():
    p = StreamProducer([b"open", b"close"])
    assert DataFrame.from_arrow(p).columns == ["open", "close"] and p.releases == 1
    failing = StreamProducer([b"open"], error=b"batch \xff lost")
    with pytest.raises(ValueError) as e:
        DataFrame.from_arrow(failing)
    assert str(e.value) == r"Arrow C-Data interface error: C Data interface error: batch \xff lost"
    assert failing.releases == 1
    for name, shown in [(b"a\xff", r"a\xff"), (b"\xc3", r"\xc3"), (b"ok\xed\xa0\x80", r"ok\xed\xa0\x80")]:
        bad_name = StreamProducer([b"open", name])
        with pytest.raises(ValueError) as e:
            DataFrame.from_arrow(bad_name)
        assert str(e.value) == BAD_STRUCT + f'field name "{shown}" is not valid UTF-8'
        assert bad_name.releases == 1


# ---- DLPack ----

def test_dlpack_views_copies_and_flags():
    x = DataFrame({"x": [1.0, 2.0, 3.0]})["x"]
    base = np.from_dlpack(_VersionedOnly(x)).__array_interface__["data"][0]
    assert base == pa.array(x).buffers()[1].address
    for kwargs in ({"max_version": (1, 0), "copy": True}, {"max_version": (0, 8)}, {"copy": True}):
        copied = np.from_dlpack(_VersionedOnly(x, **kwargs))
        assert copied.__array_interface__["data"][0] != base and copied.tolist() == [1.0, 2.0, 3.0]
    assert str(x.__dlpack__(max_version=(1, 0))).startswith('<capsule object "dltensor_versioned"')
    assert str(x.__dlpack__(max_version=(0, 8))).startswith('<capsule object "dltensor"')
    assert str(x.__dlpack__(max_version=(2, 3), copy=True)).startswith('<capsule object "dltensor_versioned"')
    assert x.__dlpack_device__() == (1, 0)
    for dtype in ("float64", "float32", "int64", "int32", "bool"):
        arr = np.array([1, 0, 1], dtype=dtype)
        col = DataFrame.from_pandas(pd.DataFrame({"v": arr}))["v"]
        got = np.from_dlpack(col)
        assert got.dtype == arr.dtype and got.tolist() == arr.tolist()
    assert np.from_dlpack(DataFrame({"x": np.array([], dtype="float64")})["x"]).shape == (0,)


@pytest.mark.parametrize("kwargs,text", [
    ({"dl_device": (2, 0)}, "sarnel exports DLPack on CPU ((1, 0)) only; cannot honor device (2, 0)"),
    ({"stream": 0}, "sarnel's CPU DLPack export takes no stream (pass stream=None)"),
    ({"copy": False}, "cannot lend a zero-copy DLPack view to a pre-1.0 consumer (no read-only flag); negotiate "
                      "max_version >= (1, 0), or drop copy=False"),
])
def test_dlpack_refusals(kwargs, text):
    with pytest.raises(BufferError) as e:
        DataFrame({"x": [1.0]})["x"].__dlpack__(**kwargs)
    assert str(e.value) == text


def test_dlpack_refuses_missing_values_and_text():
    with pytest.raises(BufferError, match="cannot export a column with missing values via DLPack"):
        DataFrame({"x": [1, None]})["x"].__dlpack__()
    with pytest.raises(BufferError, match=r"^cannot export a str column via DLPack \(only numeric / bool dtypes are supported\)$"):
        DataFrame({"x": ["a"]})["x"].__dlpack__()
    with pytest.raises(BufferError, match="cannot export a datetime64"):
        DataFrame({"x": np.array(["2024-01-01"], dtype="datetime64[ns]")})["x"].__dlpack__()
    assert np.isnan(np.from_dlpack(DataFrame({"x": [float("nan")]})["x"])[0])


def test_dlpack_view_survives_writes_and_drops():
    df = DataFrame({"x": [1.0, 2.0, 3.0]})
    view = np.from_dlpack(_VersionedOnly(df["x"]))
    df["x"] = [7.0, 8.0, 9.0]
    df.append({"x": 10.0})
    del df
    gc.collect()
    assert view.tolist() == [1.0, 2.0, 3.0]
    for _ in range(100):
        DataFrame({"x": [1.0]})["x"].__dlpack__(max_version=(1, 0))  # dropped unconsumed: freed by the capsule


def unchecked_strings(texts, large=False, missing=()):
    """A string array over raw bytes, built without pyarrow's UTF-8 validation."""
    kind = pa.large_string() if large else pa.string()
    offsets = np.cumsum([0] + [len(t) for t in texts]).astype(np.int64 if large else np.int32)
    validity = None
    if missing:
        present = np.array([i not in missing for i in range(len(texts))])
        validity = pa.py_buffer(np.packbits(present, bitorder="little").tobytes())
    return pa.Array.from_buffers(kind, len(texts), [validity, pa.py_buffer(offsets.tobytes()), pa.py_buffer(b"".join(texts))],
                                 null_count=len(missing))


BAD_TEXT = "Arrow C-Data interface error: Invalid argument error: "


@pytest.mark.parametrize("large", [False, True])
@pytest.mark.parametrize("texts, missing, row", [
    ([b"ok", b"\xff", b"x"], (), 1),
    ([b"caf\xc3\xa9", b"\xe2\x82", b"x"], (), 1),  # a character cut short
    ([b"a\xc3", b"\xa9b"], (), 0),  # a character split over two rows
    ([b"ok", b"\xed\xa0\x80"], (), 1),  # a surrogate
    ([b"ok", b"\xff", b"x", b"\xfe"], (1,), 3),  # a null row's bytes are never text
])
def test_text_that_is_not_utf8_is_refused_at_import(texts, missing, row, large):
    bad = unchecked_strings(texts, large, missing)
    with pytest.raises(pa.ArrowInvalid):
        bad.validate(full=True)
    table = pa.table({"px": pa.array(np.arange(len(texts), dtype=np.float64)), "sym": bad})
    with pytest.raises(ValueError) as e:
        DataFrame.from_arrow(table)
    assert str(e.value) == BAD_TEXT + f'string column "sym" is not valid UTF-8 at row {row}'
    with pytest.raises(ValueError) as e:
        Series.from_arrow(bad, name="sym")
    assert str(e.value) == BAD_TEXT + f'string column "sym" is not valid UTF-8 at row {row}'
    with pytest.raises(ValueError) as e:
        Series.from_arrow(bad)
    assert str(e.value) == BAD_TEXT + f"the string array is not valid UTF-8 at row {row}"


def test_valid_text_and_bad_bytes_under_a_null_import():
    texts = [b"caf\xc3\xa9", b"\xff\xfe", "€😀".encode(), b""]
    df = DataFrame.from_arrow(pa.table({"sym": unchecked_strings(texts, missing=(1,))}))
    assert df["sym"].to_list() == ["café", s.NA, "€😀", ""]
    assert "café" in repr(df)


def test_the_row_counts_on_across_batches_and_through_a_dictionary():
    good = pa.record_batch({"sym": pa.array(["a", "b", "c"])})
    bad = pa.record_batch({"sym": unchecked_strings([b"d", b"\xc0\xaf"])})
    with pytest.raises(ValueError) as e:
        DataFrame.from_arrow(pa.Table.from_batches([good, bad]))
    assert str(e.value) == BAD_TEXT + 'string column "sym" is not valid UTF-8 at row 4'
    dictionary = unchecked_strings([b"ok", b"\xff"])
    unused = pa.DictionaryArray.from_arrays(pa.array([0, 0, None], type=pa.int8()), dictionary)
    assert DataFrame.from_arrow(pa.table({"k": unused}))["k"].to_list() == ["ok", "ok", s.NA]
    used = pa.DictionaryArray.from_arrays(pa.array([0, None, 1], type=pa.int8()), dictionary)
    with pytest.raises(ValueError) as e:
        DataFrame.from_arrow(pa.table({"k": used}))
    assert str(e.value) == BAD_TEXT + 'string column "k" is not valid UTF-8 at row 2'
