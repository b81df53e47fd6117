"""Columns as NumPy arrays: the array dtype of every kind, missing rows, copies that share nothing, and
the `dtype=` guard. Reached through the `_probe_*` hooks on TimeFrame (a value is first converted to
a column, then exported)."""

import math

import numpy as np
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NS = 10**9


def export(value):
    return TF._probe_to_numpy(value)


@pytest.mark.parametrize("value, dtype, expected", [
    ([1.5, float("nan")], "float64", [1.5, float("nan")]),
    (np.array([1.5, 2.0], dtype=np.float32), "float32", [1.5, 2.0]),
    ([True, False], "bool", [True, False]),
    ([1, 2, 3], "int64", [1, 2, 3]),
    ([1, None, 3], "float64", [1.0, float("nan"), 3.0]),
    (np.array([4, 5], dtype=np.int32), "int32", [4, 5]),
    (([4, 5], [False, True], "int32"), "float64", [4.0, float("nan")]),
    (["a", None], "object", ["a", None]),
    ([], "float64", []),
    (np.array([], dtype=np.float32), "float32", []),
    (np.array([], dtype=np.bool_), "bool", []),
    (np.array([], dtype=np.int64), "int64", []),
    (np.array([], dtype=np.int32), "int32", []),
    (np.array([], dtype="datetime64[ns]"), "datetime64[ns]", []),
], ids=repr)
def test_export_dtype_and_values(value, dtype, expected):
    a = export(value)
    assert isinstance(a, np.ndarray) and a.ndim == 1
    assert a.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(a, np.array(expected, dtype=dtype))


def test_bool_with_missing_rows_is_an_object_array_with_float_nan():
    a = export([True, None, False])
    assert a.dtype == object
    assert a[0] is True and a[2] is False
    assert type(a[1]) is float and math.isnan(a[1])


def test_str_with_missing_rows_gives_none():
    a = export(["a", None])
    assert a.dtype == object and a[0] == "a" and a[1] is None


def test_datetime_export_keeps_nat():
    src = np.array(["2024-01-02T03:04:05.123456789", "NaT"], dtype="datetime64[ns]")
    a = export(src)
    assert a.dtype == np.dtype("datetime64[ns]")
    np.testing.assert_array_equal(a, src)


@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "int32", "bool", "datetime64[ns]"])
def test_exported_arrays_are_copies(dtype):
    src = np.zeros(4, dtype=dtype)
    a = export(src)
    b = export(src)
    assert not np.shares_memory(a, src) and not np.shares_memory(a, b)
    a[0] = np.ones(1, dtype=dtype)[0]
    np.testing.assert_array_equal(b, src)


@pytest.mark.parametrize("value, name, expected_dtype", [
    ([1.0, 2.0], "int64", "int64"),
    ([1, 2], "float32", "float32"),
    ([1.0, float("nan")], "float32", "float32"),
    ([1, None], "float64", "float64"),
], ids=repr)
def test_astype_guard_passes(value, name, expected_dtype):
    assert TF._probe_astype_checked(value, name).dtype == np.dtype(expected_dtype)


@pytest.mark.parametrize("value, name", [
    ([1.0, float("nan")], "int64"),
    ([1, None], "int32"),
    ([1, None], "uint8"),
    ([1.0, float("nan")], "u8"),
], ids=repr)
def test_astype_guard_refuses_integer_dtypes_with_missing_values(value, name):
    with pytest.raises(ValueError) as info:
        TF._probe_astype_checked(value, name)
    assert str(info.value) == (
        f"cannot convert a column with missing values to integer NumPy dtype '{name}' (an NA has no integer "
        "representation) — pass na_value=, or use a float dtype")


def test_astype_guard_passes_numpys_own_errors():
    with pytest.raises(TypeError):
        TF._probe_astype_checked([1.0, float("nan")], "nonsense")
    with pytest.raises(TypeError):
        TF._probe_astype_checked([1.0], "nonsense")


@pytest.mark.parametrize("name, expected", [
    ("int32", True), ("int64", True), ("uint8", True), ("uint64", True), ("i4", True),
    ("float64", False), ("bool", False), ("datetime64[ns]", False), ("object", False),
])
def test_integer_numpy_dtype_names(name, expected):
    assert TF._probe_is_integer_numpy_dtype(name) is expected
