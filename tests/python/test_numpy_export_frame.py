"""DataFrame to NumPy: to_numpy (a new 2-D array) and fill_into (a preallocated one)."""

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA

MISSING_INT = (
    "cannot convert a frame with missing values to integer NumPy dtype '{}' (an NA has no integer "
    "representation) — pass na_value=, or use a float dtype"
)


def frame(columns, index=None):
    return TF._probe_from_pandas(pd.DataFrame(columns, index=index))


def same(a, b):
    np.testing.assert_array_equal(a, b)
    assert a.dtype == b.dtype and a.shape == b.shape


DT = pd.to_datetime(["2021-01-04", None, "2021-01-06"])


# ---- to_numpy ----


@pytest.mark.parametrize(
    "columns, expected",
    [
        ({"a": [1.5, 2.5], "b": [1, 2]}, np.array([[1.5, 1.0], [2.5, 2.0]])),
        ({"a": [True, False], "b": np.array([3, 4], dtype=np.int32)}, np.array([[1.0, 3.0], [0.0, 4.0]])),
        ({"a": pd.array([1, None], dtype="Int64")}, np.array([[1.0], [np.nan]])),
        ({"a": np.array([0.5], dtype=np.float32)}, np.array([[0.5]])),
        ({"a": np.array([], dtype=np.float64), "b": np.array([], dtype=np.int64)}, np.zeros((0, 2))),
    ],
)
def test_numeric_frames_give_float64(columns, expected):
    same(frame(columns).to_numpy(), expected)


def test_empty_frame_with_text_gives_object_shape():
    out = frame({"a": np.array([], dtype=np.float64), "s": pd.array([], dtype="string")}).to_numpy()
    assert out.dtype == object and out.shape == (0, 2)


def test_all_datetime_frame_keeps_nat():
    out = frame({"t": DT, "u": DT}).to_numpy()
    assert out.dtype == np.dtype("datetime64[ns]") and out.shape == (3, 2)
    assert np.isnat(out[1, 0]) and out[0, 1] == np.datetime64("2021-01-04")


def test_mixed_frame_gives_objects():
    out = frame({"t": DT, "f": [1.0, np.nan, 3.0]}).to_numpy()
    assert out.dtype == object and out.shape == (3, 2)
    assert type(out[0, 0]).__name__ == "Timestamp"
    assert out[1, 0] is NA
    assert np.isnan(out[1, 1])
    filled = frame({"t": DT, "f": [1.0, np.nan, 3.0]}).to_numpy(na_value=0)
    assert filled[1, 0] == 0 and filled[1, 1] == 0 and filled[0, 1] == 1.0


@pytest.mark.parametrize(
    "dtype, na_value, cell",
    [("object", None, NA), ("O", None, NA), ("object", -1, -1)],
)
def test_object_dtype(dtype, na_value, cell):
    out = frame({"a": pd.array([1, None], dtype="Int64")}).to_numpy(dtype=dtype, na_value=na_value)
    assert out.dtype == object
    assert out[0, 0] == 1 and type(out[0, 0]) is int
    assert out[1, 0] is cell or out[1, 0] == cell


def test_na_value_fills_only_missing_cells():
    out = frame({"a": pd.array([1, None, 3], dtype="Int64"), "b": [0.5, 1.5, 2.5]}).to_numpy(na_value=0)
    same(out, np.array([[1.0, 0.5], [0.0, 1.5], [3.0, 2.5]]))
    same(frame({"a": [1.0, 2.0]}).to_numpy(na_value=7), np.array([[1.0], [2.0]]))


@pytest.mark.parametrize(
    "dtype, expected",
    [
        ("float32", np.array([[1.5], [-2.5]], dtype=np.float32)),
        ("f8", np.array([[1.5], [-2.5]])),
        ("d", np.array([[1.5], [-2.5]])),
        ("f4", np.array([[1.5], [-2.5]], dtype=np.float32)),
        ("float64", np.array([[1.5], [-2.5]])),
        ("int64", np.array([[1], [-2]], dtype=np.int64)),
        ("int32", np.array([[1], [-2]], dtype=np.int32)),
    ],
)
def test_dtype_channel_follows_numpy_kind(dtype, expected):
    # float kinds never pass through the integer matrix; integer kinds truncate toward zero
    same(frame({"a": [1.5, -2.5]}).to_numpy(dtype=dtype), expected)


@pytest.mark.parametrize("dtype", ["bool", "?", "str", "U", "U3", "S"])
@pytest.mark.parametrize(
    "columns",
    [
        {"a": [0.5, -0.25, 0.0], "b": [1, 0, 3]},
        {"a": np.array([0.5, -2.5, 0.1], dtype=np.float32)},
        {"a": [1, 0, -3], "b": [True, False, True]},
    ],
    ids=["float-and-int", "float32", "int-and-bool"],
)
def test_bool_and_text_dtypes_read_each_value_as_numpy_casts_its_column(columns, dtype):
    # a float read through the integer matrix would be truncated first: 0.5 false, "0"
    got = frame(columns).to_numpy(dtype=dtype)
    expected = np.column_stack([np.asarray(v).astype(dtype) for v in columns.values()])
    np.testing.assert_array_equal(got, expected)
    assert got.dtype.kind == expected.dtype.kind and got.shape == expected.shape


@pytest.mark.parametrize("dtype", ["str", "U", "S"])
def test_text_dtypes_write_missing_cells_as_text(dtype):
    # a missing cell has a text as pandas writes it, so it needs no na_value
    columns = {"f": [0.5, np.nan], "i": pd.array([1, None], dtype="Int64")}
    got = frame(columns).to_numpy(dtype=dtype)
    expected = frame(columns).to_pandas().to_numpy(dtype="U").astype(dtype)
    np.testing.assert_array_equal(got, expected)
    filled = frame(columns).to_numpy(dtype=dtype, na_value="-")
    np.testing.assert_array_equal(filled, np.array([["0.5", "1.0"], ["-", "-"]]).astype(dtype))
    assert filled.dtype.kind == np.dtype(dtype).kind


TEXT_STAMPS = pd.to_datetime(["2024-01-02 03:04:05", None, "2024-01-03 00:00:00.5", "2024-01-04 00:00:00.000000001"],
                             format="ISO8601")
TEXT_COLUMNS = {
    "float64": [1.5, np.nan, 3.0, 1e20],
    "float64-full": [1.5, -2.0, 3.0, 0.1],
    "float32": np.array([0.1, np.nan, 3.0, 1e-7], dtype=np.float32),
    "int64": pd.array([1, None, -3, 2**53 + 1], dtype="Int64"),
    "int64-full": [1, 2, -3, 2**62],
    "int32": pd.array([1, None, 3, -4], dtype="Int32"),
    "bool": pd.array([True, None, False, True], dtype="boolean"),
    "bool-full": [True, False, True, False],
    "str": pd.array(["a", None, "ccc", ""], dtype="string"),
    "datetime": TEXT_STAMPS,
    "datetime-zoned": TEXT_STAMPS.tz_localize("America/New_York"),
}


def pandas_text(f, dtype, **kwargs):
    # pandas' text for the frame to_pandas gives; its one-column str frame cuts every text to the width
    # of the shortest ("nan" to "n"), and its one-column float or datetime frame drops na_value: there
    # the frame is read through the object array as its wider frames are
    pdf = f.to_pandas()
    one = pdf.shape[1] == 1
    if one and (pdf.dtypes.iloc[0] == "str" or "na_value" in kwargs):
        if pdf.dtypes.iloc[0] != "str":
            text = pdf.to_numpy(dtype=dtype)
            mask = pdf.isna().to_numpy()
            out = text.astype(object)
            out[mask] = kwargs["na_value"]
            return out.astype(dtype)
        return pdf.to_numpy(dtype=object, **kwargs).astype(dtype)
    return pdf.to_numpy(dtype=dtype, **kwargs)


@pytest.mark.parametrize("dtype", ["U", "str"])
@pytest.mark.parametrize("partner", [None, "float64-full", "str", "datetime", "int64"])
@pytest.mark.parametrize("name", list(TEXT_COLUMNS))
def test_text_dtype_writes_every_cell_as_pandas_writes_the_frame(name, partner, dtype):
    columns = {name: TEXT_COLUMNS[name]}
    if partner is not None:
        columns["partner"] = TEXT_COLUMNS[partner]
    f = frame(columns)
    got = f.to_numpy(dtype=dtype)
    np.testing.assert_array_equal(got, pandas_text(f, dtype))
    assert got.dtype.kind == "U" and got.shape == (4, len(columns))
    filled = f.to_numpy(dtype=dtype, na_value="missing")
    np.testing.assert_array_equal(filled, pandas_text(f, dtype, na_value="missing"))


@pytest.mark.parametrize("name", list(TEXT_COLUMNS))
def test_bytes_dtype_writes_the_text_of_the_unicode_dtype(name):
    # pandas cuts its bytes export of a wider frame to one character a cell; the text is the "U" one
    f = frame({name: TEXT_COLUMNS[name], "g": TEXT_COLUMNS["float64-full"]})
    got = f.to_numpy(dtype="S")
    np.testing.assert_array_equal(got, f.to_numpy(dtype="U").astype("S"))
    assert got.dtype.kind == "S"


def test_text_dtype_keeps_a_str_column_and_a_one_column_frame_as_its_series():
    f = frame({"x": ["a"], "y": [1.0]})
    np.testing.assert_array_equal(f.to_numpy(dtype="U"), np.array([["a", "1.0"]]))
    for name in TEXT_COLUMNS:
        one = frame({name: TEXT_COLUMNS[name]})
        for dtype in ["U", "S"]:
            np.testing.assert_array_equal(one.to_numpy(dtype=dtype)[:, 0], one[name].to_numpy(dtype=dtype))
    # a missing str is NaN in pandas, "nan" as text (pandas' own str Series cuts it to the shortest width)
    np.testing.assert_array_equal(frame({"s": TEXT_COLUMNS["str"]})["s"].to_numpy(dtype="U"), ["a", "nan", "ccc", ""])


def test_integer_dtype_over_missing_values():
    f = frame({"a": [1.0, np.nan]})
    with pytest.raises(ValueError) as e:
        f.to_numpy(dtype="int64")
    assert str(e.value) == MISSING_INT.format("int64")
    same(f.to_numpy(dtype="int64", na_value=0), np.array([[1], [0]], dtype=np.int64))
    with pytest.raises(ValueError) as e:
        frame({"a": pd.array([True, None], dtype="boolean")}).to_numpy(dtype="bool")
    assert str(e.value) == MISSING_INT.format("bool")


def test_datetime_with_nat_to_int64():
    out = frame({"t": DT}).to_numpy(dtype="int64")
    assert out[1, 0] == np.iinfo(np.int64).min


def test_string_column_refuses_other_dtypes():
    with pytest.raises(ValueError, match="^cannot convert a string column to float64; use dtype='object' to keep strings$"):
        frame({"s": ["a"], "f": [1.0]}).to_numpy(dtype="float64")


def test_unknown_dtype_and_non_text_dtype():
    with pytest.raises(TypeError):
        frame({"a": [1.0]}).to_numpy(dtype="no-such")
    with pytest.raises(TypeError, match="dtype"):
        frame({"a": [1.0]}).to_numpy(dtype=np.float64)


def test_to_numpy_is_a_copy():
    f = frame({"a": [1.0, 2.0]})
    out = f.to_numpy()
    out[0, 0] = 99.0
    same(f.to_numpy(), np.array([[1.0], [2.0]]))


def test_large_arrays_own_their_memory_and_reused_memory_is_rewritten():
    # Past a few MiB the array's memory is a block that is reused once the array dies: a new array
    # made in the same memory must hold every value again, and live arrays must stay independent.
    rows = 300_000
    columns = {k: np.arange(rows, dtype=np.float64) * (j + 1) for j, k in enumerate("abc")}
    columns["b"][::9] = np.nan
    expected = np.column_stack(list(columns.values()))
    f = frame(columns)
    first = f.to_numpy()
    second = f.to_numpy()
    assert first.flags.writeable and first.flags.c_contiguous
    first[:] = 7.0
    assert np.array_equal(second, expected, equal_nan=True)
    del first
    for _ in range(3):
        again = f.to_numpy()
        assert np.array_equal(again.view(np.uint64), expected.view(np.uint64))
        again[:] = -1.0
        del again
    del f
    assert np.array_equal(second, expected, equal_nan=True)


# ---- NumPy's array protocol ----

ZERO_COPY = (
    "sarnel cannot return a zero-copy NumPy array (to_numpy copies); pass copy=True/None, or use "
    "__dlpack__ / to_arrow for a borrowed view"
)

ARRAY_FRAMES = {
    "numeric": {"a": [1.5, np.nan], "b": [1, 2], "c": [True, False]},
    "int_missing": {"a": pd.array([1, None], dtype="Int64")},
    "float32": {"a": np.array([0.5, 1.25], dtype=np.float32)},
    "datetime": {"t": DT[:2], "u": DT[1:]},
    "mixed": {"t": DT[:2], "f": [1.0, np.nan]},
    "text": {"s": ["x", "y"], "f": [1.0, 2.0]},
    "empty": {"a": np.array([], dtype=np.float64), "b": np.array([], dtype=np.int64)},
}


def same_cells(a, b):
    assert a.dtype == b.dtype and a.shape == b.shape
    for x, y in zip(a.ravel(), b.ravel()):
        assert (pd.isna(x) and pd.isna(y) and type(x) is type(y)) or x == y


@pytest.mark.parametrize("name", list(ARRAY_FRAMES))
def test_asarray_gives_what_to_numpy_gives(name):
    f = frame(ARRAY_FRAMES[name])
    expected = f.to_numpy()
    for out in (np.asarray(f), np.array(f), np.array(f, copy=True), f.__array__(), f.__array__(None, None)):
        same_cells(out, expected)


@pytest.mark.parametrize(
    "columns",
    [
        {"a": [1.5, np.nan, -0.0], "b": [1, 2, 3]},
        {"a": np.array([], dtype=np.float64)},
        {"t": DT.as_unit("ns"), "u": DT.as_unit("ns")[::-1]},
    ],
)
def test_asarray_matches_pandas(columns):
    same(np.asarray(frame(columns)), np.asarray(pd.DataFrame(columns)))


@pytest.mark.parametrize("dtype", [np.float32, np.dtype("float32"), "float32", np.int64, object])
def test_asarray_dtype_is_taken_by_its_text(dtype):
    f = frame({"a": [1.5, -2.5], "b": [3, 4]})
    text = str(np.dtype(dtype))
    same(np.asarray(f, dtype=dtype), f.to_numpy(dtype=text))
    same(f.__array__(np.dtype(dtype)), f.to_numpy(dtype=text))


def test_asarray_refusals():
    f = frame({"a": [1.0, np.nan]})
    with pytest.raises(ValueError) as e:
        np.asarray(f, dtype=np.int64)
    assert str(e.value) == MISSING_INT.format("int64")
    with pytest.raises(ValueError) as e:
        f.__array__(copy=False)
    assert str(e.value) == ZERO_COPY
    with pytest.raises(ValueError) as e:
        np.array(f, copy=False)
    assert str(e.value) == ZERO_COPY
    with pytest.raises(TypeError, match="copy"):
        f.__array__(copy="yes")
    with pytest.raises(ValueError, match="^cannot convert a string column to float64; use dtype='object' to keep strings$"):
        np.asarray(frame({"s": ["a"]}), dtype=np.float64)


def test_asarray_is_a_copy_of_the_visible_rows_and_refuses_a_stale_frame():
    f = sarnel_rs.DataFrame({"x": [float(i) for i in range(10)]}, window=3, max_lookback=0)
    out = np.asarray(f)
    same(out, np.array([[7.0], [8.0], [9.0]]))
    out[0, 0] = 99.0
    same(np.asarray(f), np.array([[7.0], [8.0], [9.0]]))
    f = sarnel_rs.DataFrame({"close": [1.0, 2.0, 3.0]})
    f["ma:2"]
    f.append({"close": 4.0})
    with pytest.raises(ValueError, match="^frame has stale computed"):
        np.asarray(f)
    f.fulfill()
    same(np.asarray(f), f.to_numpy())


# ---- fill_into ----


def test_fill_into_writes_every_column():
    f = frame({"a": [1.0, 2.0, 3.0], "b": pd.array([4, None, 6], dtype="Int64"), "c": [True, False, True]})
    out = np.full((3, 3), -7.0)
    assert f.fill_into(out) is None
    same(out, np.array([[1.0, 4.0, 1.0], [2.0, np.nan, 0.0], [3.0, 6.0, 1.0]]))


def test_fill_into_selected_and_repeated_columns():
    f = frame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    out = np.zeros((2, 2))
    f.fill_into(out, columns=["b", "b"])
    same(out, np.array([[3.0, 3.0], [4.0, 4.0]]))
    f.fill_into(out, ("a", "b"))
    same(out, np.array([[1.0, 3.0], [2.0, 4.0]]))


def test_fill_into_float32_rounds_each_value():
    values = [0.1, 1e300, -1e300, np.nan, 2.0**-149 / 3, 3.4028235677973366e38]
    out = np.zeros((6, 1), dtype=np.float32)
    frame({"a": values}).fill_into(out)
    with np.errstate(over="ignore"):
        same(out[:, 0], np.array(values).astype(np.float32))


def test_fill_into_datetime_nanoseconds():
    out = np.zeros((3, 1))
    frame({"t": DT}).fill_into(out)
    assert out[0, 0] == float(np.datetime64("2021-01-04", "ns").astype(np.int64))
    assert np.isnan(out[1, 0])


def test_fill_into_reversed_and_strided_views():
    f = frame({"a": [1.0, 2.0, 3.0], "b": [4, 5, 6]})
    base = np.zeros((3, 2))
    f.fill_into(base[::-1])
    same(base, np.array([[3.0, 6.0], [2.0, 5.0], [1.0, 4.0]]))
    wide = np.zeros((3, 4), dtype=np.float32)
    f.fill_into(wide[:, ::2])
    same(wide, np.array([[1, 0, 4, 0], [2, 0, 5, 0], [3, 0, 6, 0]], dtype=np.float32))
    fortran = np.zeros((3, 2), order="F")
    f.fill_into(fortran)
    same(fortran, np.array([[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]))


@pytest.mark.parametrize(
    "out",
    [
        np.zeros((2, 1), dtype=np.float16),
        np.zeros((2, 1), dtype=np.int64),
        np.zeros(2),
        np.zeros((2, 1, 1)),
        [[0.0], [0.0]],
        np.zeros((2, 1), dtype=">f8"),
    ],
)
def test_fill_into_refuses_other_arrays(out):
    with pytest.raises(TypeError, match="^fill_into: `out` must be a float32 or float64 2-D NumPy array$"):
        frame({"a": [1.0, 2.0]}).fill_into(out)


def test_fill_into_shape_mismatch_names_the_shape():
    with pytest.raises(ValueError, match=r"^fill_into: `out` shape \[3, 2\] does not match the frame's \(2, 1\)$"):
        frame({"a": [1.0, 2.0]}).fill_into(np.zeros((3, 2), dtype=np.float32))


def test_fill_into_read_only_array_is_numpys_error():
    out = np.zeros((2, 1))
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        frame({"a": [1.0, 2.0]}).fill_into(out)
    assert not out.any()


def test_fill_into_string_column_is_refused_before_out_is_read():
    f = frame({"a": [1.0], "s": ["x"]})
    with pytest.raises(ValueError, match='^fill_into: column "s" is a string column \\(no float value\\) — exclude it via columns=$'):
        f.fill_into("not an array")
    out = np.zeros((1, 1))
    f.fill_into(out, columns=["a"])
    assert out[0, 0] == 1.0


def test_fill_into_columns_argument():
    f = frame({"a": [1.0]})
    with pytest.raises(TypeError, match="columns"):
        f.fill_into(np.zeros((1, 1)), columns="a")
    with pytest.raises(KeyError):
        f.fill_into(np.zeros((1, 1)), columns=["zz"])


def large_mixed_frame(rows):
    """Every numeric kind, missing cells in each, NaN payloads; large enough for the streamed write."""
    rng = np.random.default_rng(5)
    f64 = rng.normal(0.0, 1e3, rows)
    f64[::97] = np.nan
    f64.view(np.uint64)[5::101] = np.uint64(0xFFF8_0000_0000_0042)
    ints = pd.array(rng.integers(-(2**62), 2**62, rows), dtype="Int64")
    ints[::13] = None
    bools = pd.array(rng.integers(0, 2, rows).astype(bool), dtype="boolean")
    bools[::17] = None
    times = pd.Series(pd.to_datetime(rng.integers(0, 2**60, rows)))
    times[::19] = None
    columns = {
        "f64": f64,
        "f32": rng.normal(0.0, 1.0, rows).astype(np.float32),
        "i64": ints,
        "i32": rng.integers(-1000, 1000, rows).astype(np.int32),
        "bool": bools,
        "time": times,
    }
    expected = np.column_stack([
        f64,
        columns["f32"].astype(np.float64),
        ints.to_numpy(dtype=np.float64, na_value=np.nan),
        columns["i32"].astype(np.float64),
        bools.to_numpy(dtype=np.float64, na_value=np.nan),
        np.where(times.isna(), np.nan, times.to_numpy().astype(np.int64).astype(np.float64)),
    ])
    return columns, expected


@pytest.mark.parametrize("rows", [0, 1, 340, 341, 1000, 210_001])
def test_every_layout_gets_the_same_bits_as_the_columns(rows):
    columns, expected = large_mixed_frame(rows)
    f = frame(columns)
    bits = expected.view(np.uint64)
    numeric = frame({k: v for k, v in columns.items() if k != "time"}).to_numpy()  # a datetime makes objects
    assert numeric.dtype == np.float64
    assert np.array_equal(numeric.view(np.uint64), np.ascontiguousarray(expected[:, :5]).view(np.uint64))
    for out in (np.full(expected.shape, 7.0), np.full(expected.shape, 7.0, order="F"),
                np.full((rows, 12), 7.0)[:, ::2], np.full(expected.shape, 7.0)[::-1]):
        f.fill_into(out)
        assert np.array_equal(np.ascontiguousarray(out).view(np.uint64), bits)
    for out in (np.zeros(expected.shape, dtype=np.float32), np.zeros(expected.shape, dtype=np.float32, order="F")):
        f.fill_into(out)
        same(out, expected.astype(np.float32))
    picked = np.zeros((rows, 3))
    f.fill_into(picked, columns=["time", "f64", "time"])
    assert np.array_equal(picked.view(np.uint64), np.ascontiguousarray(expected[:, [5, 0, 5]]).view(np.uint64))


def adversarial_columns(rows, width):
    """Float64 columns with NaN payloads of both signs, infinities, signed zeros and magnitudes at
    float32's overflow boundary, one int64 column with missing cells when the width allows."""
    rng = np.random.default_rng(width)
    specials = np.array([0.0, -0.0, np.inf, -np.inf, 1e308, -1e308, float.fromhex("0x1.ffffffp127"), float.fromhex("-0x1.ffffffp127"),
                         float.fromhex("0x1.fffffefffffffp127"), 5e-324, 1e-40])
    payloads = np.array([0x7FF8_0000_0000_0042, 0xFFF4_0000_0000_0001], dtype=np.uint64).view(np.float64)
    columns = {}
    for j in range(width):
        v = rng.normal(0.0, 1e6, rows)
        v[::7] = specials[(np.arange(v[::7].size) + j) % specials.size]
        v[3::11] = payloads[(np.arange(v[3::11].size) + j) % 2]
        columns[f"c{j}"] = v
    if width >= 2:
        ints = pd.array(rng.integers(-(2**53), 2**53, rows), dtype="Int64")
        ints[::5] = None
        columns["c1"] = ints
    expected = np.column_stack([c if isinstance(c, np.ndarray) else c.to_numpy(dtype=np.float64, na_value=np.nan)
                                for c in columns.values()])
    return columns, expected


@pytest.mark.parametrize("rows", [37, 420_000])
@pytest.mark.parametrize("width", [1, 3, 4, 5, 9])
def test_every_width_gets_the_bits_of_its_columns(rows, width):
    # 420 000 rows put the wider contiguous destinations past the size that is written past the caches.
    columns, expected = adversarial_columns(rows, width)
    f = frame(columns)
    got = f.to_numpy()
    assert got.dtype == np.float64 and got.flags.c_contiguous and got.flags.writeable
    assert np.array_equal(got.view(np.uint64), expected.view(np.uint64))
    out = np.full(expected.shape, 7.0)
    f.fill_into(out)
    assert np.array_equal(out.view(np.uint64), expected.view(np.uint64))
    out32 = np.full(expected.shape, 7.0, dtype=np.float32)
    f.fill_into(out32)
    with np.errstate(over="ignore", invalid="ignore"):
        want32 = expected.astype(np.float32)
    assert np.array_equal(out32.view(np.uint32), want32.view(np.uint32))


@pytest.mark.parametrize("window", [1, 7, 40])
def test_bounded_frame_exports_its_last_rows_after_appends(window):
    t0 = np.datetime64("2021-01-04T09:30", "ns")
    index = t0 + np.arange(50) * np.timedelta64(1, "m")
    rng = np.random.default_rng(window)
    data = {k: rng.normal(size=50) for k in "abcde"}
    data["b"][44] = np.nan
    f = sarnel_rs.DataFrame({k: v[:40] for k, v in data.items()}, index=index[:40], window=window, max_lookback=0)
    f.append(sarnel_rs.DataFrame({k: v[40:] for k, v in data.items()}, index=index[40:]))
    expected = np.column_stack([v[-window:] for v in data.values()])
    assert np.array_equal(f.to_numpy(), expected, equal_nan=True)
    out = np.full((window, 5), 7.0)
    f.fill_into(out)
    assert np.array_equal(out, expected, equal_nan=True)
    out32 = np.zeros((window, 3), dtype=np.float32)
    f.fill_into(out32, columns=["e", "b", "a"])
    same(out32, expected[:, [4, 1, 0]].astype(np.float32))
