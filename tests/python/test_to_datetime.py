"""to_datetime: epoch numbers in a unit, text with and without a format, datetime passthrough, the
result's name and index, and the refusals. Results are read back through the private hook
`TimeFrame._probe_series`, which returns (name, column summary, index summary)."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NAT = -2**63
S = 10**9
DAY_2024_01_02 = 1704153600 * S


def instants(obj, **kwargs):
    name, column, index = TF._probe_series(sarnel_rs.to_datetime(obj, **kwargs))
    assert column[0] == "datetime64[ns]"
    return column[3]


@pytest.mark.parametrize("obj, kwargs, expected", [
    ([1, 2], {"unit": "s"}, [S, 2 * S]),
    ([1.5], {"unit": "s"}, [S + S // 2]),
    ([0.5], {"unit": "ns"}, [1]),
    ([-0.5], {"unit": "ns"}, [-1]),
    ([2.5], {"unit": "ms"}, [2_500_000]),
    ([1, 2], {}, [1, 2]),
    ([3], {"unit": "us"}, [3000]),
    ([1, None], {"unit": "s"}, [S, NAT]),
    ([float("nan")], {"unit": "sec"}, [NAT]),
    ([None, None], {"unit": "sec"}, [NAT, NAT]),
    (np.array([1, 2], dtype=np.int64), {"unit": "s"}, [S, 2 * S]),
    (np.array([1.0, np.nan]), {"unit": "s"}, [S, NAT]),
    (["2024-01-02", "  ", None], {"format": "%Y-%m-%d"}, [DAY_2024_01_02, NAT, NAT]),
    (["2024/01/02 10:30"], {"format": "%Y/%m/%d %H:%M"}, [DAY_2024_01_02 + 37800 * S]),
    (["2024-01-02 10:30:00+0200"], {"format": "%Y-%m-%d %H:%M:%S%z"}, [DAY_2024_01_02 + 30600 * S]),
    (["2024-01-02 09:30"], {"unit": "nonsense"}, [DAY_2024_01_02 + 34200 * S]),
    (["2024-01-02T09:30:00+01:00", ""], {}, [DAY_2024_01_02 + 30600 * S, NAT]),
    ([1, 2], {"format": "%Y"}, [1, 2]),
    (["2024-366", "2023-365", "2023-100"], {"format": "%Y-%j"},
     [DAY_2024_01_02 + 364 * 86400 * S, DAY_2024_01_02 - 2 * 86400 * S, 1681084800 * S]),
    (["2020-W53-1", "2025-W01-1"], {"format": "%G-W%V-%u"}, [1609113600 * S, 1735516800 * S]),
    (["2024-01-02 10:30+0159", "2024-01-02 10:30-0130"], {"format": "%Y-%m-%d %H:%M%z"},
     [DAY_2024_01_02 + 30660 * S, DAY_2024_01_02 + 43200 * S]),
    (["2024-01-02+0100+0100"], {"format": "%Y-%m-%d%z%z"}, [DAY_2024_01_02 - 3600 * S]),
    ([dt.datetime(2024, 1, 2), None], {"unit": "nonsense"}, [DAY_2024_01_02, NAT]),
    (np.array(["2024-01-02"], dtype="datetime64[D]"), {}, [DAY_2024_01_02]),
], ids=repr)
def test_conversions(obj, kwargs, expected):
    assert instants(obj, **kwargs) == expected


NAT_TEXTS = ["NaT", "nat", "NAT", "nan", "NaN", "NAN"]


@pytest.mark.parametrize("kwargs", [{}, {"format": "%Y-%m-%d"}, {"format": "%d/%m/%Y %H:%M"}])
@pytest.mark.parametrize("container", [list, np.array, pd.Series])
def test_nat_texts_read_as_missing_instants_as_pandas_reads_them(container, kwargs):
    day = "2020-01-01" if kwargs.get("format", "%Y-%m-%d") == "%Y-%m-%d" else "01/01/2020 00:00"
    texts = NAT_TEXTS + [day]
    theirs = pd.to_datetime(container(texts), **kwargs)
    expected = [NAT if pd.isna(t) else t.value for t in theirs]
    assert instants(container(texts), **kwargs) == expected == [NAT] * 6 + [1577836800 * S]


@pytest.mark.filterwarnings("ignore:Could not infer format")  # pandas' own notice, not under test
@pytest.mark.parametrize("text", [" NaT", "NaT ", "Nat", "NA", "None"])
def test_other_spellings_of_a_missing_instant_are_refused_as_pandas_refuses_them(text):
    with pytest.raises(ValueError):
        pd.to_datetime([text, "2020-01-01"])
    with pytest.raises(ValueError, match="could not parse datetime"):
        sarnel_rs.to_datetime([text, "2020-01-01"])


def test_astype_reads_nat_texts_as_pandas_astype_does():
    texts = NAT_TEXTS + ["2020-01-01 09:30"]
    ours = sarnel_rs.DataFrame({"t": texts})["t"].astype("datetime64[ns]")
    theirs = pd.Series(texts).astype("datetime64[ns]")
    assert TF._probe_series(ours)[1][3] == [NAT if pd.isna(t) else t.value for t in theirs]


def test_epochs_agree_with_pandas():
    values = [0, 1, -1, 1_700_000_000, 2**33]
    for unit in ["s", "ms", "us", "ns"]:
        ours = instants(values, unit=unit)
        assert ours == list(pd.to_datetime(values, unit=unit).as_unit("ns").asi8), unit


def test_day_of_year_and_iso_week_texts_read_the_date_they_name():
    days = pd.date_range("2019-12-25", "2026-01-05", freq="D")
    for fmt in ["%Y-%j", "%G-W%V-%u"]:
        texts = list(days.strftime(fmt))
        assert instants(texts, format=fmt) == list(days.as_unit("ns").asi8), fmt


def test_format_reading_agrees_with_pandas():
    texts = ["2024-03-05 07:08:09", "1999-12-31 23:59:59", "2000-02-29 00:00:00"]
    fmt = "%Y-%m-%d %H:%M:%S"
    assert instants(texts, format=fmt) == list(pd.to_datetime(texts, format=fmt).as_unit("ns").asi8)


def test_a_list_gives_an_unnamed_series_over_a_range_index():
    name, _, index = TF._probe_series(sarnel_rs.to_datetime([1, 2, 3], unit="s"))
    assert name is None and index[:2] == ("range", None)
    assert list(index[2]) == [0, 1, 2]


def test_a_series_keeps_its_name_and_index():
    pdf = pd.DataFrame({"t": [1, 2]}, index=pd.DatetimeIndex(["2024-01-01", "2024-01-02"], name="ts"))
    df = TF._probe_from_pandas(pdf)
    series = sarnel_rs.to_datetime(TF._probe_column_series(df, "t"), unit="s")
    name, column, index = TF._probe_series(series)
    assert name == "t" and column[3] == [S, 2 * S]
    assert index[:2] == ("datetime", "ts")


@pytest.mark.parametrize("obj, kwargs, kind, message", [
    ([1, 2], {"unit": "sec"}, ValueError,
     'could not convert epoch with unit "sec": unknown unit or value out of nanosecond range'),
    ([2**62], {"unit": "s"}, ValueError, "could not convert epoch with unit"),
    ([1e300], {"unit": "ns"}, ValueError, "could not convert epoch with unit"),
    ([True, False], {}, TypeError, "cannot read a bool column as an epoch timestamp (need int64 / float64)"),
    (np.array([1], dtype=np.int32), {}, TypeError, "cannot read a int32 column as an epoch timestamp"),
    (np.array([1], dtype=np.float32), {}, TypeError, "cannot read a float32 column as an epoch timestamp"),
    (["2024-13-01"], {"format": "%Y-%m-%d"}, ValueError, '"2024-13-01" does not match format "%Y-%m-%d"'),
    (["2024-01-02 extra"], {"format": "%Y-%m-%d"}, ValueError, "does not match format"),
    (["10:30"], {"format": "%H:%M"}, ValueError, "does not match format"),
    # A time of day out of its range is no time of day, not one rolled into the next day or hour.
    (["2024-01-02 25:00"], {"format": "%Y-%m-%d %H:%M"}, ValueError, '"2024-01-02 25:00" does not match format'),
    (["2024-01-02 24:00"], {"format": "%Y-%m-%d %H:%M"}, ValueError, "does not match format"),
    (["2024-01-02 10:61"], {"format": "%Y-%m-%d %H:%M"}, ValueError, "does not match format"),
    (["2024-01-02 10:30:99"], {"format": "%Y-%m-%d %H:%M:%S"}, ValueError, "does not match format"),
    (["2024-01-02 10:30+2500"], {"format": "%Y-%m-%d %H:%M%z"}, ValueError, "does not match format"),
    (["2024-01-02 10:30-2400"], {"format": "%Y-%m-%d %H:%M%z"}, ValueError, "does not match format"),
    # A day of the year past the year's end (or day 0) is no date, not one carried into a year
    # whose month and day are then paired with the year read.
    (["2023-366"], {"format": "%Y-%j"}, ValueError, '"2023-366" does not match format "%Y-%j"'),
    (["2023-367"], {"format": "%Y-%j"}, ValueError, "does not match format"),
    (["2024-000"], {"format": "%Y-%j"}, ValueError, "does not match format"),
    (["999 2024"], {"format": "%j %Y"}, ValueError, "does not match format"),
    # Likewise an ISO week the ISO year does not have.
    (["2024-W53-1"], {"format": "%G-W%V-%u"}, ValueError, '"2024-W53-1" does not match format "%G-W%V-%u"'),
    (["2024-W60-1"], {"format": "%G-W%V-%u"}, ValueError, "does not match format"),
    (["2024-W00-1"], {"format": "%G-W%V-%u"}, ValueError, "does not match format"),
    # And the minutes of an offset past 59.
    (["2024-01-02 10:30+0199"], {"format": "%Y-%m-%d %H:%M%z"}, ValueError, "does not match format"),
    (["2024-01-02 10:30+0160"], {"format": "%Y-%m-%d %H:%M%z"}, ValueError, "does not match format"),
    (["2024-01-02 10:30+01:99"], {"format": "%Y-%m-%d %H:%M%Ez"}, ValueError, "does not match format"),
    (["2024-01-02 10:30+0199 UTC"], {"format": "%Y-%m-%d %H:%M%z %Z"}, ValueError, "does not match format"),
    (["+0160 2024-01-02 10:30"], {"format": "%z %Y-%m-%d %H:%M"}, ValueError, "does not match format"),
    # Two offsets agreeing in their sum are still each an offset.
    (["2024-01-02+0100+0060"], {"format": "%Y-%m-%d%z%z"}, ValueError, "does not match format"),
    (["2024-01-02+0060+0100"], {"format": "%Y-%m-%d%z%z"}, ValueError, "does not match format"),
    (["+0100 2024-01-02 +0060"], {"format": "%z %Y-%m-%d %z"}, ValueError, "does not match format"),
    (["2024-01-02 10:30+0160\t%"], {"format": "%Y-%m-%d %H:%M%z%t%%"}, ValueError, "does not match format"),
    (["2024-01-02 10:30+0160 2024"], {"format": "%Y-%m-%d %H:%M%z %Y"}, ValueError, "does not match format"),
    (["2024-01-02 10:30+0100 2024-005"], {"format": "%Y-%m-%d %H:%M%z %Y-%j"}, ValueError, "does not match format"),
    # A format is matched whole: a NUL in it is no end of the format.
    (["2024-01-02"], {"format": "%Y-%m-%d\x00%H"}, ValueError, "does not match format"),
    (["2024-01-02"], {"format": "%Y-%m-%d\x00"}, ValueError, "does not match format"),
    (["nope"], {}, ValueError, 'could not parse datetime "nope"'),
    ({"a": 1}, {}, TypeError, "column values must be a 1-D numeric array, a list of numbers, or a list of strings"),
    ([1], {"unit": None}, TypeError, "argument 'unit'"),
    ([1], {"format": 5}, TypeError, "argument 'format'"),
], ids=repr)
def test_refusals(obj, kwargs, kind, message):
    with pytest.raises(kind) as info:
        sarnel_rs.to_datetime(obj, **kwargs)
    assert message in str(info.value)


@pytest.mark.parametrize(
    "one, kind",
    [("2024-01-01", "str"), (5, "int"), (1.5, "float"), (None, "NoneType"), (dt.datetime(2024, 1, 1), "datetime"),
     (np.datetime64("2024-01-01"), "datetime64"), (pd.Timestamp("2024-01-01"), "Timestamp")],
)
def test_a_single_value_is_asked_for_in_a_list(one, kind):
    with pytest.raises(TypeError) as info:
        sarnel_rs.to_datetime(one)
    assert str(info.value) == (f"to_datetime expects a list, array or Series of values, not a single {kind}; "
                               "for one value use to_datetime([value])")


def outcome(text, fmt):
    try:
        return instants([text], format=fmt)[0]
    except ValueError as e:
        assert "does not match format" in str(e)
        return None


def test_an_offset_reads_the_same_before_and_after_the_date():
    # After the date the parse stops at the offset to find its text; before it the text is found by
    # a second parse: every offset and refusal must agree.
    for sign in "+-":
        for hours in [0, 1, 5, 9, 14, 23, 24, 99]:
            for minutes in [0, 1, 30, 39, 40, 45, 59, 60, 61, 99]:
                offset = f"{sign}{hours:02d}{minutes:02d}"
                after = outcome(f"2024-01-02 10:30 {offset}", "%Y-%m-%d %H:%M %z")
                assert after == outcome(f"{offset} 2024-01-02 10:30", "%z %Y-%m-%d %H:%M"), offset
                assert (after is None) == (hours > 23 or minutes > 59), offset
                assert after == outcome(f"2024-01-02 10:30{offset} UTC %!", "%Y-%m-%d %H:%M%z %Z %%!"), offset
                colon = f"{sign}{hours:02d}:{minutes:02d}"
                assert after == outcome(f"2024-01-02 10:30 {colon}", "%Y-%m-%d %H:%M %Ez"), offset
                assert after == outcome(f"{colon} 2024-01-02 10:30", "%Ez %Y-%m-%d %H:%M"), offset


# ---- %f: a fraction of a second, 1 to 9 digits, to the nanosecond ----


def pandas_instants(texts, fmt):
    read = pd.to_datetime(texts, format=fmt)
    if read.tz is not None:
        read = read.tz_convert("UTC").tz_localize(None)
    return list(read.as_unit("ns").asi8)


@pytest.mark.parametrize("fmt, text", [
    ("%Y-%m-%d %H:%M:%S.%f", "2024-01-02 00:00:00.123456"),
    ("%Y-%m-%d %H:%M:%S.%f", "2024-01-02 00:00:00.1"),
    ("%Y-%m-%d %H:%M:%S.%f", "2024-01-02 00:00:00.123456789"),
    ("%Y-%m-%d %H:%M:%S.%f", "2024-01-02 23:59:59.999999999"),
    ("%Y-%m-%d %H:%M:%S.%f", "1969-12-31 23:59:59.5"),
    ("%Y-%m-%d %H:%M:%S.%f", "2262-04-11 23:47:16.854775807"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:05.000000001"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:5.25"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 0:0:5.5"),
    ("%Y%m%d%H%M%S%f", "20240102000005123"),
    ("%Y-%m-%d %H:%M:%S%f", "2024-01-02 00:00:0512"),
    ("%Y-%m-%d %H:%M:%S,%f", "2024-01-02 00:00:05,12"),
    ("%Y-%m-%d %f", "2024-01-02 5"),
    ("%Y-%m-%dT%H:%M:%S.%fZ", "2024-01-02T00:00:05.123Z"),
    ("%Y-%m-%d %H:%M:%S.%f%z", "2024-01-02 00:00:05.5+0100"),
    ("%Y-%m-%d %H:%M:%S.%f %z", "2024-01-02 00:00:05.5 -0130"),
    ("%z %Y-%m-%d %H:%M:%S.%f", "+0100 2024-01-02 00:00:05.5"),
    ("%Y-%m-%d %H:%M:%S.%f %Z", "2024-01-02 00:00:05.5 UTC"),
    ("%Y-%j %H:%M:%S.%f", "2024-032 00:00:05.5"),
    ("%Y-%m-%d %H:%M:%S.%f%%", "2024-01-02 00:00:05.5%"),
], ids=repr)
def test_fraction_reads_as_pandas_reads_it(fmt, text):
    assert instants([text], format=fmt) == pandas_instants([text], fmt)


@pytest.mark.parametrize("fmt, text", [
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:00.1234567891"),  # a tenth digit
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:00."),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:05"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:05. 1"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:05.+1"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:05.-1"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:05..1"),
    ("%d/%m/%Y %H:%M:%S.%f", "02/01/2024 00:00:051"),
    ("%Y-%m-%d %H:%M:%S.%f", "2024-01-02 00:00:05.5 "),
    ("%Y-%m-%d %H:%M:%S.%f", " 2024-01-02 00:00:05.5"),
    ("%Y-%m-%d %H:%M:%S.%f", "2262-04-11 23:47:16.854775808"),
    ("%Y-%m-%d %H:%M:%S.%f%z", "2024-01-02 00:00:05.5+0160"),
    ("%Y-%m-%d %H:%M:%S%f", "2024-01-02 00:00:5.12"),
], ids=repr)
def test_fraction_refusals_are_pandas_refusals(fmt, text):
    with pytest.raises(ValueError) as info:
        sarnel_rs.to_datetime([text], format=fmt)
    assert str(info.value) == f'"{text}" does not match format "{fmt}"'
    with pytest.raises(Exception):  # pandas: ValueError, or re's error for the second %f
        pd.to_datetime([text], format=fmt)


@pytest.mark.parametrize("fmt", ["%Y-%m-%d %H:%M:%S.%f", "%d/%m/%Y %H:%M:%S.%f", "%Y%m%d %H%M%S%f"])
def test_fractions_of_every_length_agree_with_pandas(fmt):
    rng = np.random.default_rng(9)
    instants_ns = rng.integers(-2**62, 2**62, 300)
    texts = []
    for v in instants_ns:
        stamp = pd.Timestamp(int(v))
        digits = int(rng.integers(1, 10))
        fraction = f"{stamp.microsecond * 1000 + stamp.nanosecond:09d}"[:digits]
        texts.append(stamp.strftime(fmt.replace("%f", "")) + fraction)
    texts[::7] = ["", " ", None] * (len(texts[::7]) // 3) + [""] * (len(texts[::7]) % 3)
    expected = [NAT if t in ("", " ", None) else x for t, x in
                zip(texts, pandas_instants([t if t not in ("", " ", None) else None for t in texts], fmt))]
    assert instants(texts, format=fmt) == expected


@pytest.mark.parametrize("fmt, text", [
    ("%m/%d/%Y %I:%M:%S.%f %p", "01/02/2024 01:00:05.5 PM"),
    ("%m/%d/%Y %I:%M:%S.%f %p", "01/02/2024 12:00:05.123456789 AM"),
    ("%m/%d/%Y %I:%M:%S.%f %p", "01/02/2024 1:0:5.5 pm"),
    ("%m/%d/%Y %I:%M:%S.%f%p", "01/02/2024 11:59:59.999PM"),
    ("%H:%M:%S.%f %Y-%m-%d", "10:00:05.25 2024-01-02"),
    ("%H:%M:%S.%f %Y-%m-%d %z", "10:00:05.25 2024-01-02 +0100"),
    ("%Y %f %m-%d", "2024 12 01-02"),
    ("%f %Y-%m-%d", "5 2024-01-02"),
    ("%H%M%S%f %Y%m%d", "100005123 20240102"),
], ids=repr)
def test_fields_after_the_fraction_read_as_pandas_reads_them(fmt, text):
    assert instants([text], format=fmt) == pandas_instants([text], fmt)


def test_a_12_hour_clock_with_a_width_reads_as_without_one():
    text = "01/02/2024 07:59:59.25 PM"
    assert instants([text], format="%m/%d/%Y %2I:%M:%S.%f %p") == instants([text], format="%m/%d/%Y %I:%M:%S.%f %p")


@pytest.mark.parametrize("fmt, text", [
    ("%m/%d/%Y %I:%M:%S.%f %p", "01/02/2024 13:00:05.5 PM"),
    ("%m/%d/%Y %I:%M:%S.%f %p", "01/02/2024 01:00:05. PM"),
    ("%m/%d/%Y %I:%M:%S.%f %p", "01/02/2024 01:00:05.1234567891 PM"),
    ("%m/%d/%Y %I:%M:%S.%f %p", "01/02/2024 01:00:05.5"),
    ("%H:%M:%S.%f %Y-%m-%d", "10:00:05.25 2024-02-30"),
    ("%f %f %Y-%m-%d", "1 2 2024-01-02"),  # pandas: a second %f redefines the first
], ids=repr)
def test_refusals_with_fields_after_the_fraction(fmt, text):
    with pytest.raises(ValueError) as info:
        sarnel_rs.to_datetime([text], format=fmt)
    assert str(info.value) == f'"{text}" does not match format "{fmt}"'
    with pytest.raises(Exception):  # pandas: ValueError, or re's error for the second %f
        pd.to_datetime([text], format=fmt)


# ---- the common fixed layouts: read straight from texts of their exact shape ----

# Each format beside the same format with every width written out, which the general reader takes
# (a year reads four digits and the other numbers two either way; seconds read their fraction).
LAYOUTS = [
    ("%Y-%m-%d %H:%M:%S", "%4Y-%2m-%2d %2H:%2M:%12S"),
    ("%Y-%m-%dT%H:%M:%S", "%4Y-%2m-%2dT%2H:%2M:%12S"),
    ("%Y-%m-%d", "%4Y-%2m-%2d"),
    ("%d/%m/%Y %H:%M", "%2d/%2m/%4Y %2H:%2M"),
    ("%Y%m%d%H%M%S", "%4Y%2m%2d%2H%2M%12S"),
    ("%Y-%m-%d %H:%M:%S.%f", "%4Y-%2m-%2d %2H:%2M:%2S.%f"),
    ("%Y%m%d %H%M%S%f", "%4Y%2m%2d %2H%2M%2S%f"),
    ("%Y-%m-%d %H:%M:%S.000", "%4Y-%2m-%2d %2H:%2M:%12S.000"),  # the seconds take the point and zeros
    ("%H%M%S%Y%m%d", "%2H%2M%12S%4Y%2m%2d"),  # ... and the year's digits
    ("%Y-%m-%d %H:%M:%S UTC", "%4Y-%2m-%2d %2H:%2M:%12S UTC"),
]


def outcomes(texts, fmt):
    out = []
    for text in texts:
        try:
            out.append(instants([text], format=fmt)[0])
        except ValueError as e:
            assert str(e) == f'"{text}" does not match format "{fmt}"'
            out.append("refused")
    return out


def layout_texts(fmt, rng):
    """Texts of the layout's shape with fields in and out of range, and texts just off its shape."""
    texts = []
    for _ in range(400):
        year = int(rng.choice([0, 1, 999, 1677, 1678, 1970, 2000, 2024, 2100, 2261, 2262, 9999]))
        month, day = int(rng.integers(0, 14)), int(rng.integers(0, 33))
        hour, minute, second = int(rng.integers(0, 26)), int(rng.integers(0, 62)), int(rng.integers(0, 62))
        fraction = "".join(str(d) for d in rng.integers(0, 10, int(rng.integers(1, 11))))
        text = (fmt.replace("%Y", f"{year:04d}").replace("%m", f"{month:02d}").replace("%d", f"{day:02d}")
                .replace("%H", f"{hour:02d}").replace("%M", f"{minute:02d}").replace("%S", f"{second:02d}")
                .replace("%f", fraction))
        texts.append(text)
        if rng.random() < 0.3:  # off the shape: a digit dropped, a space doubled, a fraction added, a tail
            k = int(rng.integers(0, len(text)))
            texts += [text[:k] + text[k + 1:], text.replace(" ", "  "), text + ".5", text + "Z", " " + text]
    return texts


@pytest.mark.parametrize("fmt, general", LAYOUTS)
def test_fixed_layouts_read_as_the_general_reader(fmt, general):
    rng = np.random.default_rng(len(fmt))
    texts = layout_texts(fmt, rng)
    assert outcomes(texts, fmt) == outcomes(texts, general)


@pytest.mark.parametrize("fmt", [f for f, _ in LAYOUTS[:7]])
def test_fixed_layouts_agree_with_pandas_on_the_texts_it_reads(fmt):
    stamps = pd.Series(np.random.default_rng(4).integers(-2**62, 2**62, 500).astype("datetime64[ns]"))
    texts = list(stamps.dt.strftime(fmt.replace("%f", "")))
    if "%f" in fmt:
        texts = [t + f"{s.microsecond * 1000 + s.nanosecond:09d}" for t, s in zip(texts, stamps)]
    assert instants(texts, format=fmt) == pandas_instants(texts, fmt)
