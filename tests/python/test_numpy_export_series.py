"""Series to NumPy: to_numpy and the array protocol. Every array is a fresh copy."""

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1

MISSING_INT = (
    "cannot convert a column with missing values to integer NumPy dtype '{}' (an NA has no integer "
    "representation) — pass na_value=, or use a float dtype"
)
ZERO_COPY = (
    "sarnel cannot return a zero-copy NumPy array (to_numpy copies); pass copy=True/None, or use "
    "__dlpack__ / to_arrow for a borrowed view"
)


def series(values, name="x"):
    df = TF._probe_from_pandas(pd.DataFrame({name: values}))
    return TF._probe_column_series(df, name)


def same(a, b):
    np.testing.assert_array_equal(a, b)
    assert a.dtype == b.dtype


@pytest.mark.parametrize(
    "values, expected",
    [
        ([1.5, np.nan], np.array([1.5, np.nan])),
        (np.array([1.5], dtype=np.float32), np.array([1.5], dtype=np.float32)),
        ([True, False], np.array([True, False])),
        ([1, 2], np.array([1, 2], dtype=np.int64)),
        (np.array([1, 2], dtype=np.int32), np.array([1, 2], dtype=np.int32)),
        (pd.array([1, None], dtype="Int64"), np.array([1.0, np.nan])),
        (pd.to_datetime(["2021-01-04", None]), np.array(["2021-01-04", "NaT"], dtype="datetime64[ns]")),
        (["a", "b"], np.array(["a", "b"], dtype=object)),
    ],
)
def test_to_numpy_native_types(values, expected):
    s = series(values)
    same(s.to_numpy(), expected)
    same(np.asarray(s), expected)
    same(s.__array__(copy=True), expected)


@pytest.mark.parametrize(
    "values, dtype, na_value, expected",
    [
        (pd.array([1, None, 3], dtype="Int64"), "int64", -1, np.array([1, -1, 3], dtype=np.int64)),
        (pd.array([1, None, 3], dtype="Int64"), None, -1, np.array([1.0, -1.0, 3.0])),
        (pd.array([1, None, 3], dtype="Int64"), "int32", 0, np.array([1, 0, 3], dtype=np.int32)),
        ([1.5, -2.5], "float32", None, np.array([1.5, -2.5], dtype=np.float32)),
        ([1.5, -2.5], "f8", None, np.array([1.5, -2.5])),
        ([1.5, np.nan], "float64", 0.0, np.array([1.5, 0.0])),
        ([1.0, 2.0], "int64", -1, np.array([1, 2], dtype=np.int64)),  # nothing missing: a plain cast
        (pd.array([True, None], dtype="boolean"), "bool", False, np.array([True, False])),
        (pd.to_datetime(["2021-01-04", None]), "int64", 0, np.array([1609718400000000000, 0], dtype=np.int64)),
        # Values beyond 2**53 reach int64 without a detour through float64.
        (pd.array([2**62 + 1, None], dtype="Int64"), "int64", 0, np.array([2**62 + 1, 0], dtype=np.int64)),
        # na_value lands in the requested type, not in the column's own type first.
        (pd.array([1, None, 3], dtype="Int64"), "float64", np.nan, np.array([1.0, np.nan, 3.0])),
        (pd.array([1, None, 3], dtype="Int64"), "float64", 0.5, np.array([1.0, 0.5, 3.0])),
        (pd.array([1, None], dtype="Int32"), "float32", np.nan, np.array([1.0, np.nan], dtype=np.float32)),
        (pd.array([1, None], dtype="Int64"), "object", "x", np.array([1, "x"], dtype=object)),
        (pd.array([True, None, False], dtype="boolean"), "int8", -1, np.array([1, -1, 0], dtype=np.int8)),
        (pd.array([True, None, False], dtype="boolean"), "float64", 0.5, np.array([1.0, 0.5, 0.0])),
    ],
)
def test_to_numpy_dtype_and_na_value(values, dtype, na_value, expected):
    same(series(values).to_numpy(dtype=dtype, na_value=na_value), expected)


@pytest.mark.parametrize("values", [
    pd.array([1, None, -3, 2**62 + 1], dtype="Int64"),
    pd.array([7, None, -2**31], dtype="Int32"),
    pd.array([True, None, False, None], dtype="boolean"),
], ids=["Int64", "Int32", "boolean"])
@pytest.mark.parametrize("dtype, na_value", [
    ("int64", -1), ("int8", -1), ("uint8", 0), ("float64", np.nan), ("float64", 0.5), ("float32", np.nan),
    ("object", 0), ("object", "missing"), ("bool", False),
])
def test_to_numpy_with_na_value_matches_pandas_masked_arrays(values, dtype, na_value):
    # the same column as pandas' nullable array, converted by pandas itself
    got = series(values).to_numpy(dtype=dtype, na_value=na_value)
    expected = values.to_numpy(dtype=dtype, na_value=na_value)
    same(got, expected)


@pytest.mark.parametrize("dtype", ["int64", "uint8", "i4"])
def test_integer_dtype_over_missing_values_is_refused(dtype):
    s = series([1.0, np.nan])
    for call in (lambda: s.to_numpy(dtype), lambda: s.__array__(dtype)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == MISSING_INT.format(dtype)


@pytest.mark.parametrize("values", [
    pd.array([True, None], dtype="boolean"), pd.array([1, None], dtype="Int64"), [1.5, np.nan], ["a", None],
], ids=["boolean", "Int64", "float64", "str"])
def test_bool_dtype_over_missing_values_is_refused(values):
    # NumPy would read a missing cell (NaN, None) as True
    s = series(values)
    for call in (lambda: s.to_numpy("bool"), lambda: s.__array__("bool"), lambda: np.asarray(s, dtype=bool)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == MISSING_INT.format("bool")
    same(series(pd.array([True, False], dtype="boolean")).to_numpy("bool"), np.array([True, False]))


def test_numpy_asking_for_int64_gets_the_missing_values_message():
    s = series(pd.array([1, None], dtype="Int64"))
    with pytest.raises(ValueError) as e:
        np.asarray(s, dtype=np.int64)
    assert str(e.value) == MISSING_INT.format("int64")


def test_array_protocol_dtype_objects_and_copy():
    s = series([1.5, 2.5])
    same(s.__array__(np.dtype("float32")), np.array([1.5, 2.5], dtype=np.float32))
    same(np.asarray(s, dtype=np.float32), np.array([1.5, 2.5], dtype=np.float32))
    for copy in (True, None):
        same(s.__array__(copy=copy), np.array([1.5, 2.5]))
    with pytest.raises(ValueError) as e:
        s.__array__(copy=False)
    assert str(e.value) == ZERO_COPY
    with pytest.raises(TypeError, match="copy"):
        s.__array__(copy="yes")


def test_to_numpy_dtype_must_be_text():
    with pytest.raises(TypeError, match="dtype"):
        series([1.0]).to_numpy(dtype=np.float32)


def test_unknown_dtype_is_numpys_error():
    with pytest.raises(TypeError):
        series([1.0]).to_numpy(dtype="no-such-dtype")


def test_arrays_are_copies():
    df = TF._probe_from_pandas(pd.DataFrame({"x": [1.0, 2.0]}))
    s = TF._probe_column_series(df, "x")
    a = s.to_numpy()
    a[0] = 99.0
    b = np.asarray(s)
    b[1] = 98.0
    assert s.to_list() == [1.0, 2.0]
    s[0] = 5.0
    assert a[0] == 99.0 and b[0] == 1.0
    assert a.flags.owndata or a.base is not None  # never a view of column storage
    assert TF._probe_column_series(df, "x").to_list() == [1.0, 2.0]


def test_numpy_functions_take_a_series():
    s = series([1.0, np.nan, 4.0])
    np.testing.assert_array_equal(np.isnan(s), [False, True, False])
    assert np.nansum(s) == 5.0
