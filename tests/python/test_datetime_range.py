"""Datetime values of NumPy units and Python objects stay exact or are refused: a NumPy value outside
the nanosecond range raises OverflowError instead of wrapping to a wrong date, a Python date or
datetime outside it ValueError (it is no valid timestamp), NaT stays missing, and every instant the
formatter writes (the smallest included) parses back."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

import sarnel_rs
from sarnel_rs import DataFrame, to_datetime

NAT = -2**63
MIN_NS = -2**63 + 1
MAX_NS = 2**63 - 1
OUT_OF_RANGE = "datetime value out of range for nanoseconds: "


def column_ns(values):
    return DataFrame({"t": values})["t"].to_numpy().view("i8").tolist()


def index_ns(values):
    return np.asarray(DataFrame({"x": np.zeros(len(values))}, index=values).index).view("i8").tolist()


def to_datetime_ns(values):
    return to_datetime(values).to_numpy().view("i8").tolist()


READERS = [column_ns, index_ns, to_datetime_ns]


@pytest.mark.parametrize("read", READERS)
@pytest.mark.parametrize("values, shown", [
    (np.array(["2024-01-02", "9999-12-31"], dtype="datetime64[D]"), "9999-12-31"),
    (np.array(["1500-01-01"], dtype="datetime64[D]"), "1500-01-01"),
    (np.array(["2300"], dtype="datetime64[Y]"), "2300"),
    (np.array(["1600-03"], dtype="datetime64[M]"), "1600-03"),
    (np.array([2**62], dtype="datetime64[s]"), str(np.datetime64(2**62, "s"))),
    (np.array(["1677-09-21T00:12:43.145224"], dtype="datetime64[us]"), "1677-09-21T00:12:43.145224"),
    ([np.datetime64("2300-01-01")], "2300-01-01"),
    ([np.datetime64("2024-01-01"), np.datetime64("1000-01-01T00:00")], "1000-01-01T00:00"),
])
def test_values_outside_the_nanosecond_range_are_refused(read, values, shown):
    with pytest.raises(OverflowError) as err:
        read(values)
    assert str(err.value) == OUT_OF_RANGE + shown


@pytest.mark.parametrize("read", READERS)
@pytest.mark.parametrize("values, shown", [
    ([dt.datetime(2300, 1, 1)], "2300-01-01T00:00:00"),
    ([dt.datetime(2024, 1, 1), dt.datetime(3000, 1, 1)], "3000-01-01T00:00:00"),
    ([dt.date(1677, 9, 20)], "1677-09-20"),
    ([dt.date(1500, 1, 1)], "1500-01-01"),
])
def test_python_dates_outside_the_nanosecond_range_are_no_valid_timestamps(read, values, shown):
    with pytest.raises(ValueError) as err:
        read(values)
    assert str(err.value) == f'"{shown}" is not a valid timestamp; a missing instant is sarnel.NA'


def reference_ns(array):
    """NumPy's own cast, correct inside the range (where it cannot wrap)."""
    return array.astype("datetime64[ns]").view("i8").tolist()


UNIT_ARRAYS = [
    np.array([0, 1, -1, 250, -250, 292], dtype="datetime64[Y]"),
    np.array([0, 1, -1, -13, 3000, -3500], dtype="datetime64[M]"),
    np.array([0, -1, 5, 15250, -15250], dtype="datetime64[W]"),
    np.array([0, -1, 19723, 106751, -106751], dtype="datetime64[D]"),
    np.array([0, -1, 7, -7, 2562047, -2562047], dtype="datetime64[h]"),
    np.array([0, -1, 123456789, -153722867], dtype="datetime64[m]"),
    np.array([0, -1, 9223372036, -9223372036], dtype="datetime64[s]"),
    np.array([0, -1, 9223372036854, -9223372036854], dtype="datetime64[ms]"),
    np.array([0, -1, 9223372036854775, -9223372036854775], dtype="datetime64[us]"),
    np.array([0, -1, MAX_NS, MIN_NS], dtype="datetime64[ns]"),
    np.array([0, -1, -1500, 1500, 2**62, -2**62], dtype="datetime64[ps]"),
    np.array([0, -1, -1_000_001, 2**62], dtype="datetime64[fs]"),
    np.array([0, -1, 2**62, -2**62], dtype="datetime64[as]"),
    np.array([0, -1, 3, 100000], dtype="datetime64[15m]"),
    np.array([0, -3, 4], dtype="datetime64[7D]"),
    np.array([0, 17], dtype=">M8[s]"),
    np.array([0, 1, 2, 3, 4, 5], dtype="datetime64[s]")[::2],
]


@pytest.mark.parametrize("read", READERS)
@pytest.mark.parametrize("array", UNIT_ARRAYS, ids=lambda a: a.dtype.str)
def test_values_in_range_equal_numpy_in_every_unit(read, array):
    assert read(array) == reference_ns(array)


@pytest.mark.parametrize("array", UNIT_ARRAYS, ids=lambda a: a.dtype.str)
def test_scalars_in_lists_equal_numpy_in_every_unit(array):
    assert column_ns(list(array)) == reference_ns(array)


@pytest.mark.parametrize("read", [column_ns, to_datetime_ns])
def test_nat_stays_missing(read):
    array = np.array(["2024-01-02", "NaT", "1990-05-06"], dtype="datetime64[D]")
    assert read(array) == reference_ns(array)
    assert read(array)[1] == NAT
    assert read([np.datetime64("2024-01-02"), np.datetime64("NaT"), None]) == [reference_ns(array)[0], NAT, NAT]


def test_python_datetimes_at_the_ends_of_the_range():
    assert column_ns([dt.datetime(2262, 4, 11, 23, 47, 16, 854775)]) == [
        pd.Timestamp("2262-04-11 23:47:16.854775").value]
    assert column_ns([dt.datetime(1677, 9, 21, 0, 12, 43, 145225)]) == [
        pd.Timestamp("1677-09-21 00:12:43.145225").value]
    with pytest.raises(ValueError, match='^"2262-04-11T23:47:16.854776" is not a valid timestamp'):
        column_ns([dt.datetime(2262, 4, 11, 23, 47, 16, 854776)])


EXTREME_TEXTS = [
    "1677-09-21 00:12:43.145224193",
    "1677-09-21 00:12:43.145224194",
    "1677-09-21 00:12:44",
    "2262-04-11 23:47:16.854775807",
    "1969-12-31 23:59:59.999999999",
]


@pytest.mark.parametrize("text", EXTREME_TEXTS)
def test_every_formatted_instant_parses_back(text):
    expected = pd.Timestamp(text).value
    assert to_datetime_ns([text]) == [expected]
    assert to_datetime_ns([text.replace(" ", "T") + "Z"]) == [expected]
    assert to_datetime(([text]), format="%Y-%m-%d %H:%M:%S").to_numpy().view("i8").tolist() == [expected]


def test_the_smallest_instant_round_trips_through_text():
    frame = DataFrame({"x": [1.0, 2.0]}, index=np.array([MIN_NS, MAX_NS], dtype="datetime64[ns]"))
    text = frame.to_csv()
    assert "1677-09-21 00:12:43.145224193" in text and "2262-04-11 23:47:16.854775807" in text
    assert to_datetime_ns(["1677-09-21 00:12:43.145224193"]) == [MIN_NS]


@pytest.mark.parametrize("text", ["1677-09-21 00:12:43.145224192", "2262-04-11 23:47:16.854775808",
                                  "1677-09-21 00:12:43"])
def test_texts_just_outside_the_range_are_refused(text):
    with pytest.raises(ValueError, match="could not parse datetime"):
        to_datetime([text])
