"""Python values to columns: the dtype each form gives, masked triples, NumPy arrays, dtype names, and
conversions that survive misbehaving user objects.

Reached through the private `_probe_*` hooks on TimeFrame, which return
(dtype, cells as plain Python objects, whether a validity bitmap is kept, stored elements)."""

import datetime as dt
import math
import subprocess
import sys
import textwrap
from decimal import Decimal

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA
NOTHING_FITS = "column values must be a 1-D numeric array, a list of numbers, or a list of strings"
OVERFLOW = ("integer does not fit int64 (sarnel has no uint64); pass floats explicitly if lossy float64 is "
            "acceptable")
DECIMAL = ("Decimal has no exact sarnel dtype (no object dtype); convert explicitly (e.g. float(x) for a float64 "
           "column) if lossy float is acceptable")
NS_2024_01_02 = 1704153600 * 10**9


def convert(value):
    return TF._probe_values_to_column(value)


def instant(obj, zone=None):
    return TF._probe_instant(obj, zone)


def same_cells(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        if isinstance(e, float) and math.isnan(e):
            assert isinstance(g, float) and math.isnan(g)
        else:
            assert g is e if e is NA else (g == e and type(g) is type(e)), (got, expected)


# Dtype inference ------------------------------------------------------------------------------------

@pytest.mark.parametrize("value, dtype, cells, has_bitmap", [
    ([], "float64", [], False),
    ((), "float64", [], False),
    ([True], "bool", [True], False),
    ([True, False], "bool", [True, False], False),
    ([np.bool_(True), False], "bool", [True, False], False),
    ([1, 2], "int64", [1, 2], False),
    (range(3), "int64", [0, 1, 2], False),
    ([1, True], "int64", [1, 1], False),
    ([True, 2], "int64", [1, 2], False),
    ([np.int32(5), 6], "int64", [5, 6], False),
    ([1, 2.5], "float64", [1.0, 2.5], False),
    ([True, 1.5], "float64", [1.0, 1.5], False),
    ((1.0, 2**63), "float64", [1.0, float(2**63)], False),
    ((Decimal("1.5"),), "float64", [1.5], False),
    (["a", "b"], "str", ["a", "b"], False),
    (("a", "b", "c"), "str", ["a", "b", "c"], False),
    ([True, None], "bool", [True, NA], True),
    ([1, None], "int64", [1, NA], True),
    ([1, None, 2.5], "float64", [1.0, float("nan"), 2.5], False),
    ([None, None], "float64", [float("nan"), float("nan")], False),
    (["a", None], "str", ["a", NA], True),
    ([1, NA], "int64", [1, NA], True),
    ([NA, "x"], "str", [NA, "x"], True),
    (np.array(["a", "b"]), "str", ["a", "b"], False),
    (np.array([1, 2], dtype=np.int8), "int64", [1, 2], False),
    (np.array([1, 2], dtype=np.uint16), "int64", [1, 2], False),
    (np.array([1.5], dtype=np.float16), "float64", [1.5], False),
    (np.array([2**64 - 1], dtype=np.uint64), "float64", [float(2**64 - 1)], False),
    (np.array([1, "a", None], dtype=object), "str", None, None),  # refused below: mixed objects
], ids=repr)
def test_dtype_inference(value, dtype, cells, has_bitmap):
    if cells is None:
        with pytest.raises(TypeError, match=NOTHING_FITS):
            convert(value)
        return
    got_dtype, got_cells, got_bitmap, _ = convert(value)
    assert got_dtype == dtype
    same_cells(got_cells, cells)
    assert got_bitmap is has_bitmap


def test_missing_rows_store_placeholders():
    assert convert([True, None])[3] == [1, 0]
    assert convert([7, None])[3] == [7, 0]
    assert convert(["a", None])[3] == ["a", ""]
    nan = convert([None])[3][0]
    assert np.float64(nan).view(np.uint64) == 0x7FF8000000000000


@pytest.mark.parametrize("value, kind, message", [
    ([1, 2**63], OverflowError, OVERFLOW),
    ([1.0, 2**63], OverflowError, OVERFLOW),
    ([2**70], OverflowError, OVERFLOW),
    (["a", 2**70], OverflowError, OVERFLOW),
    ([Decimal("1.5")], TypeError, DECIMAL),
    ([1.0, Decimal("1.5")], TypeError, DECIMAL),
    (["a", 1], TypeError, NOTHING_FITS),
    (5, TypeError, NOTHING_FITS),
    ("abc", TypeError, NOTHING_FITS),
    ({"a": 1}, TypeError, NOTHING_FITS),
    ((NA, 1), TypeError, NOTHING_FITS),
    ((dt.datetime(2024, 1, 2), dt.datetime(2024, 1, 3)), TypeError, NOTHING_FITS),
], ids=repr)
def test_refused_values(value, kind, message):
    with pytest.raises(kind) as info:
        convert(value)
    assert str(info.value) == message


# Datetime lists and arrays ---------------------------------------------------------------------------

def test_datetime_list_with_none_gives_nat():
    dtype, cells, bitmap, stored = convert([dt.date(2024, 1, 2), None])
    assert (dtype, bitmap) == ("datetime64[ns]", False)
    assert type(cells[0]) is sarnel_rs.Timestamp and cells[1] is NA
    assert stored == [NS_2024_01_02, -2**63]


def test_datetime_list_of_every_datetime_form():
    items = [dt.datetime(2024, 1, 2, 0, 0, 1), np.datetime64("2024-01-02T00:00:02"), None,
             dt.datetime(2024, 1, 2, 1, tzinfo=dt.timezone(dt.timedelta(hours=1)))]
    dtype, _, _, stored = convert(items)
    assert dtype == "datetime64[ns]"
    assert stored == [NS_2024_01_02 + 10**9, NS_2024_01_02 + 2 * 10**9, -2**63, NS_2024_01_02]


def test_datetime_list_after_na_retry():
    dtype, cells, _, stored = convert([dt.date(2024, 1, 2), NA])
    assert dtype == "datetime64[ns]" and cells[1] is NA and stored[1] == -2**63


def test_numpy_datetime64_array_is_scaled_and_keeps_nat():
    a = np.array(["2024-01-02", "NaT"], dtype="datetime64[ms]")
    dtype, _, _, stored = convert(a)
    assert dtype == "datetime64[ns]"
    assert stored == [NS_2024_01_02, -2**63]


def test_an_m_kind_object_whose_view_is_no_array_is_refused_by_type():
    class Kind:
        kind = "M"

    class FakeDates:
        dtype = Kind()

        def astype(self, name):
            return self

        def view(self, name):
            return [1, 2]

    with pytest.raises(TypeError, match="'list'"):
        convert(FakeDates())


class NoViewDates:
    class dtype:  # noqa: N801 - an attribute holder standing for a dtype
        kind = "M"

    def astype(self, name):
        return self


def test_an_m_kind_object_without_a_view_is_refused_by_type():
    # the refusal is a TypeError naming the type, not an AttributeError
    with pytest.raises(TypeError, match="'NoViewDates'"):
        convert(NoViewDates())


@pytest.mark.parametrize("unit", ["ns", "us", "s"])
def test_a_pandas_datetime_series_reads_as_its_array(unit):
    # pandas 3 dropped Series.view: the series hands over its datetime64 array instead
    values = np.array(["2024-01-02T03:04:05", "NaT", "1999-12-31"], dtype=f"datetime64[{unit}]")
    assert convert(pd.Series(values)) == convert(values)
    got = sarnel_rs.DataFrame({"t": pd.Series(values)}).to_pandas()["t"]
    pdt.assert_series_equal(got, pd.Series(values.astype("datetime64[ns]"), name="t"), check_index=False)


# NumPy arrays -------------------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "int32", "bool"])
def test_native_arrays_are_copied(dtype):
    a = np.array([1, 0, 1], dtype=dtype)
    got_dtype, cells, bitmap, _ = convert(a)
    assert got_dtype == dtype and not bitmap
    assert cells == a.tolist()
    a[0] = 0
    assert convert(a)[1] != cells  # the earlier column did not see the write: it was a copy
    assert cells[0] == 1


@pytest.mark.parametrize("view", [lambda a: a[::2], lambda a: a[::-1]])
def test_strided_arrays_are_refused(view):
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        convert(view(np.arange(6.0)))


def test_two_dimensional_array_is_tried_as_rows():
    with pytest.raises(TypeError, match=NOTHING_FITS):
        convert(np.zeros((2, 2)))


def test_non_native_byte_order_goes_through_the_sequence_forms():
    a = np.array([1.5, 2.5], dtype=">f8")
    assert convert(a)[:2] == ("float64", [1.5, 2.5])


@pytest.mark.parametrize("dtype", ["<U5", "U0", ">U3", "S3", "S0", "i4,f8", "int8", "int16", "int32", "int64", ">i8",
                                   "uint8", "uint16", "uint32", "uint64", "bool", "float16", "float32", "float64",
                                   ">f8", "datetime64[ns]", "datetime64[s]", "datetime64[D]", "datetime64[ms]",
                                   "datetime64[us]", "datetime64", "timedelta64[ns]", "complex128"])
def test_an_array_without_rows_gives_the_column_one_row_of_it_gives(dtype):
    """No element to try the sequence forms on: the dtype decides, as it does for one zero row."""
    def outcome(value):
        try:
            return convert(value)[0]
        except TypeError as e:
            return "TypeError: " + str(e)
    want = outcome(np.zeros(1, dtype=dtype))
    assert outcome(np.zeros(0, dtype=dtype)) == want
    if not want.startswith("TypeError"):
        df = sarnel_rs.DataFrame({"a": np.zeros(0, dtype=dtype)})
        assert df.dtypes == {"a": want} and len(df) == 0


def test_an_object_array_without_rows_is_float64_like_an_empty_list():
    assert convert(np.array([], dtype=object))[0] == convert([])[0] == "float64"


def test_bool_array_bytes_are_normalised():
    a = np.array([0, 2, 1], dtype=np.uint8).view(np.bool_)
    assert convert(a)[3] == [0, 1, 1]


# Masked triples -----------------------------------------------------------------------------------

@pytest.mark.parametrize("triple, dtype, cells, has_bitmap, stored", [
    (([1, 2], [False, True], "int64"), "int64", [1, NA], True, [1, 2]),
    (([1, 2], [False, False], "int64"), "int64", [1, 2], False, [1, 2]),
    (([1, 2], [True, False], "int32"), "int32", [NA, 2], True, [1, 2]),
    (([True, False], [False, True], "bool"), "bool", [True, NA], True, [1, 0]),
    ((["a", ""], [False, True], "str"), "str", ["a", NA], True, ["a", ""]),
    (([1.0, 5.0], [False, True], "float64"), "float64", [1.0, float("nan")], False, None),
    (((1, 2), (np.bool_(False), True), "long"), "int64", [1, NA], True, [1, 2]),
], ids=repr)
def test_masked_triples(triple, dtype, cells, has_bitmap, stored):
    got = convert(triple)
    assert got[0] == dtype
    same_cells(got[1], cells)
    assert got[2] is has_bitmap
    if stored is not None:
        assert got[3] == stored


@pytest.mark.parametrize("triple, kind, message", [
    (([1, 2], [False, True], "float32"), TypeError, "masked construction supports int64/int32/bool/str/float64"),
    (([1, 2], [False, True], "datetime64[ns]"), TypeError, "masked construction supports"),
    (([1, 2], [False, True], "object"), ValueError, 'sarnel has no object dtype; use "str" for text columns'),
    (([1, 2], [False, True], "uint8"), ValueError, 'unknown dtype "uint8"'),
    (([1, 2], [1, 0], "int64"), TypeError, NOTHING_FITS),
    (([1, 2, 3], [False, True], "int64"), ValueError, "^mask length 2 != values length 3$"),
    (([1.0], [False, True], "float64"), ValueError, "^mask length 2 != values length 1$"),
    (([1, None], [False, True], "int64"), TypeError, None),
    (([1, 2**40], [False, False], "int32"), OverflowError, None),
], ids=repr)
def test_masked_triple_refusals(triple, kind, message):
    with pytest.raises(kind, match=message):
        convert(triple)


# Dtype names --------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, dtype", [
    ("float64", "float64"), ("float", "float64"), ("f64", "float64"), ("float_", "float64"), ("double", "float64"),
    ("float32", "float32"), ("f32", "float32"), ("single", "float32"), ("bool", "bool"), ("boolean", "bool"),
    ("int64", "int64"), ("int", "int64"), ("i64", "int64"), ("int_", "int64"), ("long", "int64"),
    ("int32", "int32"), ("i32", "int32"), ("datetime64[ns]", "datetime64[ns]"), ("datetime64", "datetime64[ns]"),
    ("datetime", "datetime64[ns]"), ("str", "str"), ("string", "str"),
])
def test_dtype_names(name, dtype):
    assert TF._probe_parse_dtype_name(name) == dtype


@pytest.mark.parametrize("name, message", [
    ("Float64", 'unknown dtype "Float64"'),
    (" int64", 'unknown dtype " int64"'),
    ("uint8", 'unknown dtype "uint8"'),
    ("", 'unknown dtype ""'),
    ("datetime64[ms]", 'unknown dtype "datetime64[ms]"'),
    ('a"b\\c', 'unknown dtype "a\\"b\\\\c"'),
    ("a\x00\t\r\n", 'unknown dtype "a\\0\\t\\r\\n"'),
    ("e\u0301\x07", 'unknown dtype "e\\u{301}\\u{7}"'),
    ("O", 'sarnel has no object dtype; use "str" for text columns'),
    ("object", 'sarnel has no object dtype; use "str" for text columns'),
])
def test_refused_dtype_names(name, message):
    with pytest.raises(ValueError) as info:
        TF._probe_parse_dtype_name(name)
    assert str(info.value) == message


@pytest.mark.parametrize("name, unit", [
    ("datetime", "ns"), ("datetime64", "ns"), ("datetime64[ns]", "ns"), ("datetime64[us]", "us"),
    ("datetime64[ms]", "ms"), ("datetime64[s]", "s"), ("datetime64[D]", None), ("int64", None),
])
def test_datetime_units_of_dtype_names(name, unit):
    assert TF._probe_datetime_unit(name) == unit


# Misbehaving user objects -----------------------------------------------------------------------------

class Interrupting:
    def __float__(self):
        raise KeyboardInterrupt


class Failing:
    def __float__(self):
        raise RuntimeError("hook failed")


@pytest.mark.parametrize("value, kind", [
    ([Interrupting()], KeyboardInterrupt),
    ([1.5, Failing()], RuntimeError),
    ((Failing(),), RuntimeError),
])
def test_unexpected_errors_of_user_hooks_propagate(value, kind):
    with pytest.raises(kind):
        convert(value)


def test_a_list_emptied_by_an_item_hook_during_the_scan_is_read_safely():
    victims = []

    class Shrinking:
        @property
        def dtype(self):
            victims[0].clear()
            raise AttributeError("dtype")

    items = [Shrinking(), dt.date(2024, 1, 2), dt.date(2024, 1, 3)]
    victims.append(items)
    # The scan stops at the list's new end; the float form then reads the emptied list.
    assert convert(items)[:2] == ("float64", [])


def test_a_sequence_that_lies_about_its_length_is_read_by_iteration():
    class Liar:
        def __len__(self):
            return 10**15

        def __getitem__(self, i):
            if i < 3:
                return float(i)
            raise IndexError

    assert convert(Liar())[:2] == ("float64", [0.0, 1.0, 2.0])


def test_plain_lists_do_not_import_numpy_before_first_conversion():
    code = textwrap.dedent("""
        import sys, sarnel_rs
        print('numpy' in sys.modules, 'pandas' in sys.modules)
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "False"]


def test_a_series_gives_its_column():
    df = sarnel_rs.DataFrame({"x": [1, None, 3]})
    series = TF._probe_column_series(df, "x")
    assert convert(series) == ("int64", [1, NA, 3], True, [1, 0, 3])
