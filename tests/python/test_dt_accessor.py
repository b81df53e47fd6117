"""Series.dt: fields, predicates, names, text, snapping and the ISO calendar of a datetime64[ns] series
with NaT and values before 1970, against pandas 3: NaT gives NA, dtypes int64/bool/str/datetime, the
name and index kept."""

import numpy as np
import pandas as pd
import pytest

import sarnel_rs
from sarnel_rs import DataFrame

NA = sarnel_rs.NA
OVERFLOW = "Timestamp arithmetic overflows the representable datetime64[ns] range"


def values(seed=3, n=2000):
    rng = np.random.default_rng(seed)
    v = rng.integers(-2**63 + 10**15, 2**63 - 10**15, n).astype("datetime64[ns]")
    v[rng.integers(0, n, n // 10)] = np.datetime64("NaT")
    extra = np.array(["1970-01-01", "1969-12-31T23:59:59.999999999", "2024-02-29", "1900-02-28", "2024-12-31",
                      "2024-12-30", "2021-01-01", "NaT"], dtype="datetime64[ns]")
    return np.concatenate([v, extra])


def pair(index=None):
    v = values()
    frame = DataFrame({"when": v}, index=index)
    return frame["when"], pd.Series(v, name="when")


def as_list(series):
    return [None if x is NA else x for x in series.to_list()]


def pandas_list(series):
    return [None if pd.isna(x) else x for x in series.tolist()]


FIELDS = [("year", "int64"), ("month", "int64"), ("day", "int64"), ("hour", "int64"), ("minute", "int64"),
          ("second", "int64"), ("microsecond", "int64"), ("nanosecond", "int64"), ("dayofweek", "int64"),
          ("day_of_week", "int64"), ("weekday", "int64"), ("dayofyear", "int64"), ("day_of_year", "int64"),
          ("quarter", "int64"), ("days_in_month", "int64"), ("daysinmonth", "int64"), ("is_month_start", "bool"),
          ("is_month_end", "bool"), ("is_quarter_start", "bool"), ("is_quarter_end", "bool"),
          ("is_year_start", "bool"), ("is_year_end", "bool"), ("is_leap_year", "bool")]
MODERN = {"dayofweek": "day_of_week", "weekday": "day_of_week", "dayofyear": "day_of_year",
          "daysinmonth": "days_in_month"}


@pytest.mark.parametrize("name, dtype", FIELDS)
def test_fields_equal_pandas(name, dtype):
    ours, theirs = pair()
    got = getattr(ours.dt, name)
    assert got.dtype == dtype and got.name == "when"
    # pandas answers False for NaT in its predicates; a missing value stays missing here.
    expected = [None if nat else x for nat, x in zip(theirs.isna(), getattr(theirs.dt, MODERN.get(name, name)))]
    assert as_list(got) == pandas_list(pd.Series(expected, dtype=object))


def test_names_text_and_normalize_equal_pandas():
    ours, theirs = pair()
    assert as_list(ours.dt.day_name()) == pandas_list(theirs.dt.day_name())
    assert as_list(ours.dt.month_name()) == pandas_list(theirs.dt.month_name())
    assert ours.dt.day_name().dtype == "str"
    assert as_list(ours.dt.strftime("%Y-%m-%d %H:%M:%S")) == pandas_list(theirs.dt.strftime("%Y-%m-%d %H:%M:%S"))
    inside = ours.dt.normalize()
    assert inside.dtype == "datetime64[ns]"
    assert inside.to_numpy().tolist() == theirs.dt.normalize().to_numpy().tolist()


@pytest.mark.parametrize("freq", ["ns", "3us", "ms", "s", "15min", "h", "D", "7D"])
def test_floor_ceil_round_equal_pandas(freq):
    ours, theirs = pair()
    for method in ("floor", "ceil", "round"):
        got = getattr(ours.dt, method)(freq)
        assert got.dtype == "datetime64[ns]" and got.name == "when"
        assert got.to_numpy().tolist() == getattr(theirs.dt, method)(freq).to_numpy().tolist(), method


def test_isocalendar_equals_pandas():
    ours, theirs = pair(np.arange(len(values())) * 2)
    got = ours.dt.isocalendar()
    expected = theirs.dt.isocalendar()
    assert list(got.columns) == ["year", "week", "day"]
    for column in ("year", "week", "day"):
        assert got[column].dtype == "int64"
        assert as_list(got[column]) == pandas_list(expected[column])
    assert np.array_equal(got.index, np.arange(len(values())) * 2)


@pytest.mark.parametrize("name", ["hour", "minute", "second", "microsecond", "nanosecond", "day", "dayofweek"])
def test_clock_fields_on_the_first_and_last_days_of_the_range(name):
    # The range's first day begins after its own midnight, which lies below the smallest 64-bit value.
    edges = [-2**63 + 1, -2**63 + 2, -9223286400000000001, -9223286400000000000, 2**63 - 1, 2**63 - 2,
             9223286400000000000, 9223286399999999999]
    v = np.array(edges + [-2**63], dtype=np.int64).view("datetime64[ns]")
    got = getattr(DataFrame({"t": v})["t"].dt, name)
    expected = getattr(pd.Series(v).dt, MODERN.get(name, name))
    assert as_list(got) == pandas_list(expected)


def test_edge_values():
    s = DataFrame({"t": np.array(["1970-01-01", "2024-12-30", "2021-01-01", "1969-12-31T23:59:59.999999999"],
                                 dtype="datetime64[ns]")})["t"]
    assert s.dt.day_name().to_list() == ["Thursday", "Monday", "Friday", "Wednesday"]
    assert s.dt.month_name().to_list()[1] == "December"
    iso = s.dt.isocalendar()
    assert [iso[c].to_list()[:3] for c in ("year", "week", "day")] == [[1970, 2025, 2020], [1, 1, 53], [4, 1, 5]]
    assert s.dt.microsecond.to_list()[3] == 999999 and s.dt.nanosecond.to_list()[3] == 999
    assert str(s.dt.normalize().to_list()[3]) == "1969-12-31 00:00:00"


def test_nat_rows_missing_and_empty_series():
    s = DataFrame({"t": np.array(["NaT", "NaT"], dtype="datetime64[ns]")})["t"]
    assert s.dt.year.to_list() == [NA, NA] and s.dt.is_leap_year.to_list() == [NA, NA]
    assert s.dt.strftime("%Q").to_list() == [NA, NA]
    assert s.dt.day_name().to_list() == [NA, NA]
    empty = DataFrame({"t": np.array([], dtype="datetime64[ns]")})["t"]
    assert empty.dt.year.dtype == "int64" and len(empty.dt.year) == 0
    assert empty.dt.tz is None and empty.dt.unit == "ns"
    with pytest.raises(ValueError, match="invalid frequency"):
        empty.dt.floor("1W")
    with pytest.raises(ValueError, match="invalid frequency"):
        s.dt.round("0min")


def test_fields_are_utc_whatever_the_index_zone():
    index = np.array(["2024-01-01T23:30"], dtype="datetime64[ns]")
    frame = DataFrame({"t": index}, index=index).tz_localize("UTC").tz_convert("Asia/Tokyo")
    assert frame["t"].dt.hour.to_list() == [23] and frame["t"].dt.day.to_list() == [1]
    assert frame["t"].dt.tz is None


def test_refusals_and_overflow():
    s = DataFrame({"t": np.array(["2024-01-02T03:04:05", "NaT"], dtype="datetime64[ns]")})["t"]
    assert s.dt.strftime("%Y-%m-%d").to_list() == ["2024-01-02", NA]
    with pytest.raises(ValueError, match=r'invalid strftime format "%Q\\t"'):
        s.dt.strftime("%Q\t")
    with pytest.raises(TypeError, match="fmt"):
        s.dt.strftime(1)
    with pytest.raises(TypeError, match="freq"):
        s.dt.floor(1)
    edge = DataFrame({"t": np.array([-2**63 + 1, 2**63 - 1], dtype="datetime64[ns]")})["t"]
    for action in (lambda: edge.dt.floor("D"), lambda: edge.dt.normalize(), lambda: edge.dt.ceil("s"),
                   lambda: edge.dt.round("h")):
        with pytest.raises(OverflowError, match=OVERFLOW.replace("[", r"\[").replace("]", r"\]")):
            action()
    with pytest.raises(AttributeError, match="Can only use .dt accessor with datetimelike values"):
        DataFrame({"x": [1.0]})["x"].dt
