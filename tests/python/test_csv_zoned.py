"""Zoned datetime indexes through to_csv and read_csv: labels carry their UTC offset, so the repeated
hour of a fall-back names two instants and the frame comes back exactly; texts without an offset are
wall-clock times in tz."""

import numpy as np
import pandas as pd
import pytest

from sarnel_rs import DataFrame, read_csv

NY = "America/New_York"


def zoned_frame(start, periods, freq, tz):
    index = pd.date_range(start, periods=periods, freq=freq, tz="UTC").tz_localize(None)
    frame = DataFrame({"close": np.arange(periods, dtype=np.float64)}, index=index.to_numpy())
    return frame.tz_localize("UTC").tz_convert(tz) if tz is not None else frame


def instants(frame):
    return np.asarray(frame.index).view("i8")


def index_text(frame):
    return [line.split(",")[0] for line in frame.to_csv().splitlines()[1:]]


@pytest.mark.parametrize("tz", [NY, "Europe/Berlin", "Australia/Lord_Howe", "Asia/Kolkata", "+05:45", "-03:00",
                                "UTC"])
def test_index_text_equals_pandas(tz):
    # Both offset changes of the year, in the zones' own hours.
    frame = zoned_frame("2024-03-09 18:00", 24 * 4 * 240, "15min", tz)
    pandas_index = pd.DatetimeIndex(instants(frame), tz="UTC").tz_convert(
        tz if not tz[0] in "+-" else pd.Timestamp("2024-01-01 00:00" + tz).tz)
    expected = pd.DataFrame({"close": np.arange(len(pandas_index))}, index=pandas_index).to_csv()
    assert index_text(frame) == [line.split(",")[0] for line in expected.splitlines()[1:]]


def test_fall_back_hour_is_written_twice_with_two_offsets():
    frame = zoned_frame("2024-11-03 05:00", 4, "30min", NY)
    assert index_text(frame) == ["2024-11-03 01:00:00-04:00", "2024-11-03 01:30:00-04:00",
                                 "2024-11-03 01:00:00-05:00", "2024-11-03 01:30:00-05:00"]


def test_a_year_of_new_york_minute_bars_round_trips_exactly(tmp_path):
    minutes = 366 * 24 * 60
    frame = zoned_frame("2024-01-01 05:00", minutes, "min", NY)
    path = tmp_path / "bars.csv"
    frame.to_csv(str(path))
    back = read_csv(str(path), index_col=0, tz=NY)
    assert np.array_equal(instants(back), instants(frame))
    assert back.to_csv().split("\n", 1)[1] == path.read_text().split("\n", 1)[1]
    assert np.array_equal(back["close"].to_numpy(), frame["close"].to_numpy())
    # Without tz the offsets still name the instants; the index is then naive UTC.
    assert np.array_equal(instants(read_csv(str(path), index_col=0, tz="UTC")), instants(frame))


def test_sub_second_labels_keep_their_digits_and_offset():
    frame = zoned_frame("2024-07-01 12:00:00.123456789", 2, "250ms", "Asia/Tokyo")
    assert index_text(frame) == ["2024-07-01 21:00:00.123456789+09:00", "2024-07-01 21:00:00.373456789+09:00"]


def test_local_mean_time_offsets_keep_their_seconds(tmp_path):
    frame = zoned_frame("1850-06-01 12:00", 2, "h", NY)
    assert index_text(frame)[0] == "1850-06-01 07:03:58-04:56:02"
    path = tmp_path / "lmt.csv"
    frame.to_csv(str(path))
    assert np.array_equal(instants(read_csv(str(path), index_col=0, tz=NY)), instants(frame))


def test_text_without_offset_is_wall_clock_in_tz(tmp_path):
    path = tmp_path / "wall.csv"
    path.write_text("t,x\n2024-07-01 09:30:00,1\n2024-07-01 09:30:00+00:00,2\n")
    back = read_csv(str(path), index_col="t", tz=NY)
    assert instants(back).tolist() == [pd.Timestamp("2024-07-01 13:30").value, pd.Timestamp("2024-07-01 09:30").value]


def test_naive_index_and_datetime_columns_have_no_offset():
    frame = zoned_frame("2024-11-03 05:00", 2, "h", None)
    frame["t"] = np.asarray(frame.index)
    assert frame.to_csv().splitlines()[1] == "2024-11-03 05:00:00,0.0,2024-11-03 05:00:00"
