"""One Python value as one cell of a fixed dtype; cells back to Python (NumPy scalars on element access,
plain objects otherwise); Python objects read as instants. Reached through the `_probe_*` hooks on
TimeFrame."""

import datetime as dt
import math
import re

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA
NOT_INT = "value for an int column must be an integer"
NAT_ERROR = "NaT (i64::MIN) is not a valid timestamp; a missing instant is sarnel.NA"
NOT_LABEL = "label must be a datetime string, integer, or numpy datetime64"
NS_2020 = 1577836800 * 10**9


def cell(value, dtype):
    return TF._probe_value_to_cell(value, dtype)


def f32_bits(x):
    return int(np.float32(x).view(np.uint32))


def f64_bits(x):
    return int(np.float64(x).view(np.uint64))


class NAType:  # another library's missing-value type, recognised by its name
    pass


class IndexOnInstance:
    def __init__(self, v):
        self.__index__ = lambda: v


def case_id(value):
    """repr without the object's address, so that every process names the case alike (pytest-xdist)."""
    return re.sub(r" at 0x[0-9a-f]+", "", repr(value))


# One value, one cell --------------------------------------------------------------------------------

MISSING = [None, NA, float("nan"), np.float64("nan"), NAType()]


@pytest.mark.parametrize("missing", MISSING, ids=case_id)
@pytest.mark.parametrize("dtype, has_bitmap, stored", [
    ("float64", False, None),
    ("float32", False, None),
    ("bool", True, 0),
    ("int64", True, 0),
    ("int32", True, 0),
    ("datetime64[ns]", False, -2**63),
    ("str", True, ""),
])
def test_missing_values_give_the_missing_cell_of_every_dtype(missing, dtype, has_bitmap, stored):
    got_dtype, cells, bitmap, raw = cell(missing, dtype)
    assert (got_dtype, bitmap) == (dtype, has_bitmap)
    if dtype == "float64":
        assert f64_bits(raw[0]) == 0x7FF8000000000000
    elif dtype == "float32":
        assert f32_bits(raw[0]) == 0x7FC00000
    else:
        assert cells == [NA] and raw == [stored]


@pytest.mark.parametrize("value, dtype, expected", [
    (1.5, "float64", 1.5),
    (7, "float64", 7.0),
    (True, "float64", 1.0),
    (np.float32(0.5), "float64", 0.5),
    (0.1, "float32", float(np.float32(0.1))),
    (True, "bool", True),
    (np.bool_(False), "bool", False),
    (True, "int64", 1),
    (np.int32(5), "int64", 5),
    (2**63 - 1, "int64", 2**63 - 1),
    (IndexOnInstance(9), "int64", 9),
    (-2**31, "int32", -2**31),
    (2**31 - 1, "int32", 2**31 - 1),
    ("x", "str", "x"),
    ("", "str", ""),
], ids=case_id)
def test_present_values_convert_to_the_column_dtype(value, dtype, expected):
    got_dtype, cells, bitmap, _ = cell(value, dtype)
    assert (got_dtype, bitmap) == (dtype, False)
    assert cells == [expected] and type(cells[0]) is type(expected)


def test_float32_cell_is_the_nearest_float32():
    assert f32_bits(cell(0.1, "float32")[3][0]) == 0x3DCCCCCD
    assert cell(1e300, "float32")[3][0] == math.inf
    assert cell(-1e300, "float32")[3][0] == -math.inf
    top = float(np.finfo(np.float32).max)
    with np.errstate(over="ignore"):
        for x in [top + 2.0**102, top + 2.0**103, -(top + 2.0**103), 1e-46, 2.0**-149 * 1.5]:
            assert cell(x, "float32")[3][0] == float(np.float32(x)), x


@pytest.mark.parametrize("value", [
    dt.datetime(2020, 1, 1), dt.date(2020, 1, 1), "2020-01-01", NS_2020, np.datetime64("2020-01-01"),
    pd.Timestamp("2020-01-01"),
], ids=case_id)
def test_datetime_cells(value):
    got_dtype, cells, bitmap, raw = cell(value, "datetime64[ns]")
    assert (got_dtype, bitmap, raw) == ("datetime64[ns]", False, [NS_2020])
    assert type(cells[0]) is sarnel_rs.Timestamp
    assert TF._probe_instant(cells[0]) == NS_2020


@pytest.mark.parametrize("value, dtype, kind, message", [
    (2**31, "int32", OverflowError, "^value does not fit an int32 column$"),
    (-2**31 - 1, "int32", OverflowError, "^value does not fit an int32 column$"),
    (2**63, "int64", TypeError, f"^{NOT_INT}$"),
    (2**63, "int32", TypeError, f"^{NOT_INT}$"),
    (1.5, "int64", TypeError, f"^{NOT_INT}$"),
    ("1", "int64", TypeError, f"^{NOT_INT}$"),
    (IndexOnInstance("no"), "int64", TypeError, f"^{NOT_INT}$"),
    ("1.5", "float64", TypeError, "must be real number"),
    (1, "bool", TypeError, "'int'"),
    (1, "str", TypeError, "'int'"),
    (object(), "datetime64[ns]", KeyError, NOT_LABEL),
], ids=case_id)
def test_refused_values(value, dtype, kind, message):
    with pytest.raises(kind, match=message):
        cell(value, dtype)


def test_unexpected_errors_of_index_hooks_propagate():
    class Interrupting:
        def __index__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        cell(IndexOnInstance(None) if False else Interrupting(), "int64")


# Cells to Python ------------------------------------------------------------------------------------

@pytest.mark.parametrize("values, scalar_types, plain", [
    ([1.5, float("nan")], [np.float64, np.float64], [1.5, float("nan")]),
    (np.array([1.5], dtype=np.float32), [np.float32], [1.5]),
    ([True, None], [np.bool_, None], [True, NA]),
    ([1, None, 3], [np.int64, None, np.int64], [1, NA, 3]),
    (np.array([4], dtype=np.int32), [np.int32], [4]),
    (["a", None], [str, None], ["a", NA]),
], ids=case_id)
def test_element_access_boxes_numpy_scalars_and_lists_give_plain_objects(values, scalar_types, plain):
    scalars = TF._probe_cell_scalars(values)
    _, cells, _, _ = TF._probe_values_to_column(values)
    for s, t, c, p in zip(scalars, scalar_types, cells, plain):
        if t is None:
            assert s is NA and c is NA
            continue
        assert type(s) is t
        if isinstance(p, float) and math.isnan(p):
            assert math.isnan(s) and type(c) is float and math.isnan(c)
        else:
            assert s == p and c == p and type(c) is type(p)


def test_datetime_cells_are_naive_timestamps_and_nat_is_na():
    scalars = TF._probe_cell_scalars([dt.datetime(2020, 1, 1), None])
    assert type(scalars[0]) is sarnel_rs.Timestamp and scalars[1] is NA
    assert TF._probe_instant(scalars[0]) == NS_2020


# Objects as instants --------------------------------------------------------------------------------

@pytest.mark.parametrize("obj, zone, expected", [
    (-1, "UTC", -1),
    (True, "UTC", 1),
    (np.int64(5), "UTC", 5),
    (np.datetime64("2020-01-01"), "UTC", NS_2020),
    (np.datetime64("2020-01-01"), "+05:00", NS_2020),
    ("2020-01-01", "+01:00", NS_2020 - 3600 * 10**9),
    ("2020-01-01", None, NS_2020),
    (dt.date(2020, 1, 1), "+01:00", NS_2020 - 3600 * 10**9),
    (dt.datetime(2020, 1, 1, 2, tzinfo=dt.timezone(dt.timedelta(hours=2))), "-07:00", NS_2020),
    ("2020-01-01T00:00:00+01:00", "UTC", NS_2020 - 3600 * 10**9),
    (pd.Timestamp("2020-01-01 01:00", tz="Europe/Paris"), None, NS_2020),
], ids=case_id)
def test_objects_read_as_instants(obj, zone, expected):
    assert TF._probe_instant(obj, zone) == expected


@pytest.mark.parametrize("obj, kind, message", [
    (None, ValueError, "None is not a valid timestamp; a missing instant is sarnel.NA"),
    (-2**63, ValueError, NAT_ERROR),
    (np.datetime64("NaT"), ValueError, NAT_ERROR),
    (pd.NaT, ValueError, '"NaT" is not a valid timestamp; a missing instant is sarnel.NA'),
    ("2020-13-45", KeyError, 'invalid datetime label "2020-13-45"'),
    ('a"\t', KeyError, 'invalid datetime label "a\\"\\t"'),
    (2**63, KeyError, NOT_LABEL),
    (1.5, KeyError, NOT_LABEL),
    ([1], KeyError, NOT_LABEL),
], ids=case_id)
def test_objects_refused_as_instants(obj, kind, message):
    with pytest.raises(kind) as info:
        TF._probe_instant(obj, "UTC")
    assert info.value.args[0] == message


def test_isoformat_errors_pass_unchanged():
    class BadDate(dt.date):
        def isoformat(self):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError, match="no text"):
        TF._probe_instant(BadDate(2020, 1, 1))


class SubDatetime(dt.datetime):  # read through its isoformat text, not its fields
    pass


class SubDate(dt.date):
    pass


@pytest.mark.parametrize("fields", [
    (2020, 1, 1), (1970, 1, 1, 0, 0, 0, 1), (1969, 12, 31, 23, 59, 59, 999999), (2262, 4, 11, 23, 47, 16, 854775),
    (1677, 9, 22, 0, 12, 43, 145225), (2024, 2, 29, 12, 30, 15, 500000), (1900, 3, 1, 1, 2, 3),
], ids=case_id)
def test_plain_datetimes_read_by_fields_equal_the_text_reading(fields):
    fast = TF._probe_instant(dt.datetime(*fields))
    assert fast == TF._probe_instant(SubDatetime(*fields)) == pd.Timestamp(dt.datetime(*fields)).value
    assert TF._probe_instant(dt.date(*fields[:3])) == TF._probe_instant(SubDate(*fields[:3]))


@pytest.mark.parametrize("value", [dt.datetime(2263, 1, 1), dt.date(1600, 1, 1), dt.datetime(9999, 12, 31)], ids=case_id)
def test_plain_datetimes_out_of_range_are_no_valid_timestamps(value):
    with pytest.raises(ValueError) as info:
        TF._probe_instant(value)
    assert str(info.value) == f'"{value.isoformat()}" is not a valid timestamp; a missing instant is sarnel.NA'
@pytest.mark.parametrize("values, is_max, scalar_type, expected", [
    ([1.5, 3.5], True, np.float64, 3.5),
    (np.array([1.5, 3.5], dtype=np.float32), False, np.float32, 1.5),
    ([4, 2], False, np.int64, 2),
    (np.array([4, 2], dtype=np.int32), True, np.int32, 4),
    ([True, False], True, np.bool_, True),
], ids=case_id)
def test_numeric_results_leave_as_numpy_scalars_of_their_type(values, is_max, scalar_type, expected):
    got = TF._probe_min_max(values, is_max)
    assert type(got) is scalar_type and got == expected
