"""Timestamp: construction, zones, text, calendar fields, arithmetic and rounding, against pandas 3 and
zoneinfo on seeded random instants, with the edge cases and error messages users meet."""

import datetime as dt
import zoneinfo

import numpy as np
import pandas as pd
import pytest

import sarnel_rs
from sarnel_rs import Timestamp

NS = 10**9
MIN_NS = -2**63 + 1
MAX_NS = 2**63 - 1
OVERFLOW = "Timestamp arithmetic overflows the representable datetime64[ns] range"
ZONES = ["America/New_York", "Europe/Paris", "Asia/Tokyo", "Australia/Sydney", "Asia/Kolkata"]


def random_instants(seed, n, lo=MIN_NS + 1, hi=MAX_NS):
    rng = np.random.default_rng(seed)
    values = rng.integers(lo, hi, n, dtype=np.int64).tolist()
    return values + [0, -1, 1, lo, hi - 1]


ZONED_LO = pd.Timestamp("1980-01-01").value
ZONED_HI = pd.Timestamp("2200-01-01").value


def pair(value, tz=None):
    ours = Timestamp(value, tz=tz)
    theirs = pd.Timestamp(value, unit="ns", tz="UTC").tz_convert(tz) if tz else pd.Timestamp(value, unit="ns")
    return ours, theirs


FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "quarter", "dayofweek",
          "day_of_week", "dayofyear", "day_of_year", "week", "weekofyear", "days_in_month", "daysinmonth",
          "is_month_start", "is_month_end", "is_quarter_start", "is_quarter_end", "is_year_start", "is_year_end",
          "is_leap_year", "value"]


MODERN = {"dayofweek": "day_of_week", "dayofyear": "day_of_year", "daysinmonth": "days_in_month"}


def pandas_field(theirs, name):
    if name in ("week", "weekofyear"):
        return theirs.isocalendar()[1]
    return getattr(theirs, MODERN.get(name, name))


@pytest.mark.parametrize("tz", [None, "UTC", "+05:45", *ZONES])
def test_fields_text_and_iso_calendar_equal_pandas(tz):
    lo, hi = (ZONED_LO, ZONED_HI) if tz not in (None, "UTC") else (MIN_NS + 1, MAX_NS)
    for value in random_instants(11, 300, lo, hi):
        ours, theirs = pair(value, tz)
        for name in FIELDS:
            assert getattr(ours, name) == pandas_field(theirs, name), (value, tz, name)
        assert ours.weekday() == theirs.weekday() and ours.isoweekday() == theirs.isoweekday()
        assert ours.isocalendar() == tuple(theirs.isocalendar())
        assert type(ours.isocalendar()) is tuple
        assert ours.isoformat() == theirs.isoformat()
        assert ours.day_name() == theirs.day_name() and ours.month_name() == theirs.month_name()
        assert ours.to_pydatetime() == theirs.tz_localize(None).to_pydatetime(warn=False)
        assert ours.date() == theirs.date() and ours.time() == theirs.time()
        assert ours.to_datetime64() == np.datetime64(value, "ns") == ours.to_numpy()
        assert ours.unit == "ns"


@pytest.mark.parametrize("tz", ZONES)
def test_offsets_equal_zoneinfo(tz):
    zone = zoneinfo.ZoneInfo(tz)
    for value in random_instants(12, 300, ZONED_LO, ZONED_HI):
        ours = Timestamp(value, tz=tz)
        wall = dt.datetime.fromtimestamp(value // NS, tz=zone)
        assert ours.utcoffset() == wall.utcoffset(), value
        assert ours.dst() == wall.dst(), value
        assert ours.tz == ours.tzname() == tz
        assert ours.tzinfo == zone


@pytest.mark.parametrize("tz", [None, "+01:00", *ZONES])
def test_tz_localize_equals_pandas(tz):
    for value in random_instants(13, 300, ZONED_LO, ZONED_HI):
        naive = Timestamp(value)
        try:
            expected = pd.Timestamp(value, unit="ns").tz_localize(tz or "UTC", ambiguous="raise",
                                                                  nonexistent="raise").value
        except Exception:
            with pytest.raises(ValueError, match="wall-clock does not exist in"):
                naive.tz_localize(tz or "UTC")
            continue
        assert naive.tz_localize(tz or "UTC").value == expected


FREQS = ["ns", "7us", "ms", "s", "15s", "min", "15min", "h", "4h", "D", "3D", "7D"]


@pytest.mark.parametrize("freq", FREQS)
def test_floor_ceil_round_equal_pandas_for_naive_values(freq):
    for value in random_instants(14, 300, MIN_NS + 10**16, MAX_NS - 10**16):
        ours, theirs = pair(value)
        for method in ("floor", "ceil", "round"):
            assert getattr(ours, method)(freq).value == getattr(theirs, method)(freq).value, (value, method)


@pytest.mark.parametrize("tz", ZONES)
@pytest.mark.parametrize("freq", ["15min", "h", "D"])
def test_floor_ceil_round_equal_pandas_in_named_zones(tz, freq):
    for value in random_instants(15, 300, ZONED_LO, ZONED_HI):
        ours, theirs = pair(value, tz)
        step = pd.to_timedelta("1" + freq if freq[0].isalpha() else freq).value
        wall = theirs.tz_localize(None).value
        for method in ("floor", "ceil", "round"):
            if method == "round" and 2 * (wall % step) == step:
                continue  # ties break on the UTC boundary's parity, kept apart from pandas' wall-clock parity
            try:
                expected = getattr(theirs, method)(freq, ambiguous="raise", nonexistent="raise")
            except Exception:
                continue
            got = getattr(ours, method)(freq)
            assert got.value == expected.value, (value, tz, method)
            assert got.tz == tz
        assert ours.normalize().value == theirs.normalize().value


@pytest.mark.parametrize("value", [
    "2021-01-04 09:30", "2021-01-04T09:30:00Z", "2021-01-04 09:30:00+00:00", "2021-01-04 09:30:00+08:00",
    "2021-01-04 09:30:00.123456789", "1969-12-31 23:59:59.999999999", dt.datetime(2021, 1, 4, 9, 30),
    dt.date(2021, 1, 4), np.datetime64("2021-01-04T09:30", "m"), 1609752600 * NS, np.int64(5), True,
])
def test_construction_equals_pandas(value):
    expected = pd.Timestamp(value) if not isinstance(value, (int, np.integer)) else pd.Timestamp(int(value), unit="ns")
    assert Timestamp(value).value == expected.value


@pytest.mark.parametrize("value, tz, repr_text, tz_name", [
    ("2021-01-04 09:30", None, "Timestamp('2021-01-04 09:30:00')", None),
    ("2021-01-04T09:30:00Z", None, "Timestamp('2021-01-04 09:30:00', tz='UTC')", "UTC"),
    ("2021-01-04 09:30:00+00:00", None, "Timestamp('2021-01-04 09:30:00', tz='UTC')", "UTC"),
    ("2021-01-04 09:30:00+08:00", None, "Timestamp('2021-01-04 09:30:00', tz='+08:00')", "+08:00"),
    ("2021-01-04 09:30", "America/New_York", "Timestamp('2021-01-04 09:30:00', tz='America/New_York')",
     "America/New_York"),
    ("2021-01-04 09:30:00+08:00", "America/New_York", "Timestamp('2021-01-03 20:30:00', tz='America/New_York')",
     "America/New_York"),
    (0, "+08:00", "Timestamp('1970-01-01 08:00:00', tz='+08:00')", "+08:00"),
    (Timestamp("2021-01-04 09:30", tz="Asia/Tokyo"), None, "Timestamp('2021-01-04 00:30:00')", None),
    (dt.datetime(2021, 1, 4, 9, 30, tzinfo=dt.timezone.utc), None, "Timestamp('2021-01-04 09:30:00')", None),
    (0, dt.timezone.utc, "Timestamp('1970-01-01 00:00:00', tz='UTC')", "UTC"),
    (0, dt.timezone(dt.timedelta(0)), "Timestamp('1970-01-01 00:00:00', tz='UTC')", "UTC"),
    (0, dt.timezone(dt.timedelta(hours=5, minutes=30, seconds=15)), "Timestamp('1970-01-01 05:30:15', tz='+05:30')",
     "+05:30"),
    (0, zoneinfo.ZoneInfo("Europe/Paris"), "Timestamp('1970-01-01 01:00:00', tz='Europe/Paris')", "Europe/Paris"),
])
def test_construction_zone_and_text(value, tz, repr_text, tz_name):
    ts = Timestamp(value, tz=tz)
    assert repr(ts) == repr_text
    assert ts.tz == tz_name
    assert str(ts) == repr_text.split("'")[1]


@pytest.mark.parametrize("value, tz, kind, message", [
    (None, None, ValueError, "None is not a valid timestamp; a missing instant is sarnel.NA"),
    ("nope", None, KeyError, 'invalid datetime label "nope"'),
    ("2021-03-14 02:30", "America/New_York", KeyError, 'invalid datetime label "2021-03-14 02:30"'),
    ("2021-11-07 01:30", "America/New_York", KeyError, 'invalid datetime label "2021-11-07 01:30"'),
    (1.5, None, KeyError, "label must be a datetime string, integer, or numpy datetime64"),
    (2**63, None, KeyError, "label must be a datetime string, integer, or numpy datetime64"),
    (-2**63, None, ValueError, "NaT (i64::MIN) is not a valid timestamp; a missing instant is sarnel.NA"),
    (np.datetime64("NaT"), None, ValueError, "NaT (i64::MIN) is not a valid timestamp; a missing instant is sarnel.NA"),
    (pd.NaT, None, ValueError, '"NaT" is not a valid timestamp; a missing instant is sarnel.NA'),
    (0, 5, TypeError, "tz must be a timezone string (IANA name, '+08:00', 'UTC'), a zoneinfo.ZoneInfo, or a tzinfo"),
    (0, "Mars/Base", ValueError, "unknown timezone"),
    (np.datetime64("3000-01-01"), None, OverflowError, "datetime value out of range for nanoseconds: 3000-01-01"),
    (dt.datetime(2300, 1, 1), None, ValueError,
     '"2300-01-01T00:00:00" is not a valid timestamp; a missing instant is sarnel.NA'),
    (dt.datetime(3000, 1, 1), None, ValueError,
     '"3000-01-01T00:00:00" is not a valid timestamp; a missing instant is sarnel.NA'),
    (dt.date(1500, 1, 1), None, ValueError, '"1500-01-01" is not a valid timestamp; a missing instant is sarnel.NA'),
    (dt.date(1500, 1, 1), "UTC", ValueError, '"1500-01-01" is not a valid timestamp; a missing instant is sarnel.NA'),
    (dt.datetime(3000, 1, 1, tzinfo=dt.timezone.utc), None, ValueError,
     '"3000-01-01T00:00:00+00:00" is not a valid timestamp; a missing instant is sarnel.NA'),
])
def test_construction_refusals(value, tz, kind, message):
    with pytest.raises(kind) as info:
        Timestamp(value, tz=tz)
    assert message in str(info.value)


def test_now_and_today():
    before = pd.Timestamp.now("UTC").value
    naive, utc, today = Timestamp.now(), Timestamp.now(tz="UTC"), Timestamp.today()
    after = pd.Timestamp.now("UTC").value
    assert naive.tz is None and utc.tz == "UTC" and today.tz is None
    # pandas reads the clock in microseconds.
    assert before <= naive.value <= utc.value <= today.value <= after + 1000


class OffsetOnly(dt.tzinfo):
    """A tzinfo that gives its offset and nothing else; it may give more than a day, as datetime's own does not."""

    def __init__(self, offset):
        self.offset = offset

    def utcoffset(self, when):
        return self.offset


@pytest.mark.parametrize("ts, text, iso", [
    (Timestamp("2021-01-04 09:30:00.5"), "2021-01-04 09:30:00.500", "2021-01-04T09:30:00.500000"),
    (Timestamp(0, tz=OffsetOnly(dt.timedelta(hours=5, minutes=30, seconds=15))), "1970-01-01 05:30:15",
     "1970-01-01T05:30:15+05:30"),
    (Timestamp(0, tz=OffsetOnly(-dt.timedelta(hours=100, minutes=30))), "1969-12-27 19:30:00",
     "1969-12-27T19:30:00-100:30"),
    (Timestamp(0, tz=OffsetOnly(dt.timedelta(hours=1000))), "1970-02-11 16:00:00", "1970-02-11T16:00:00+1000:00"),
    (Timestamp("2021-01-04 09:30:00.000000001"), "2021-01-04 09:30:00.000000001", "2021-01-04T09:30:00.000000001"),
    (Timestamp("2021-01-04 09:30", tz="UTC"), "2021-01-04 09:30:00", "2021-01-04T09:30:00+00:00"),
    (Timestamp("2021-01-04 09:30", tz="America/New_York"), "2021-01-04 09:30:00", "2021-01-04T09:30:00-05:00"),
])
def test_text_forms(ts, text, iso):
    assert str(ts) == text and ts.isoformat() == iso


def test_strftime():
    ts = Timestamp("2021-01-04 14:30:00.123", tz="UTC").tz_convert("America/New_York")
    assert ts.strftime("%Y-%m-%d %H:%M") == "2021-01-04 09:30"
    assert ts.strftime(fmt="%f") == "000000000"
    for bad in ("%Z", "%z", "%Q"):
        with pytest.raises(ValueError, match="invalid strftime format string"):
            ts.strftime(bad)
    with pytest.raises(TypeError, match="fmt"):
        ts.strftime(5)


def test_conversions():
    tokyo = Timestamp("2021-01-04 00:00:00.000001999", tz="UTC").tz_convert("Asia/Tokyo")
    assert tokyo.to_pydatetime() == dt.datetime(2021, 1, 4, 9, 0, 0, 1) and tokyo.to_pydatetime().tzinfo is None
    assert Timestamp(0).timestamp() == 0.0 and Timestamp(-1).timestamp() == -1e-9
    same = tokyo.as_unit("ns")
    assert same is not tokyo and same == tokyo and same.tz == "Asia/Tokyo"
    for unit in ("us", "NS"):
        with pytest.raises(ValueError, match=r"only as_unit\('ns'\) is supported"):
            tokyo.as_unit(unit)


def test_replace_and_normalize():
    ts = Timestamp("2021-01-04 21:45:10.123456789", tz="+08:00")
    assert repr(ts.replace(year=2020)) == "Timestamp('2020-01-04 21:45:10.123456789', tz='+08:00')"
    assert repr(ts.normalize()) == "Timestamp('2021-01-04 00:00:00', tz='+08:00')"
    with pytest.raises(ValueError, match="replace produced an invalid wall-clock"):
        ts.replace(month=2, day=30)
    with pytest.raises(ValueError, match="replace produced an invalid wall-clock"):
        Timestamp("2021-03-14 12:00", tz="America/New_York").replace(hour=2, minute=30)
    with pytest.raises(TypeError, match="hour"):
        ts.replace(hour="x")
    # Midnight of the wall-clock day, also when the offset changed since (pandas agrees).
    berlin = Timestamp("2024-03-31 03:30", tz="Europe/Berlin")
    assert repr(berlin.normalize()) == "Timestamp('2024-03-31 00:00:00', tz='Europe/Berlin')"
    assert berlin.floor("D") == berlin.normalize() == pd.Timestamp("2024-03-31", tz="Europe/Berlin").value


def test_zones_of_naive_and_fixed_timestamps():
    naive = Timestamp("2021-01-04")
    assert naive.tz is None and naive.tzname() is None and naive.tzinfo is None
    assert naive.utcoffset() is None and naive.dst() is None
    utc = Timestamp("2021-01-04", tz="UTC")
    assert utc.tzinfo is dt.timezone.utc and utc.utcoffset() == utc.dst() == dt.timedelta(0)
    fixed = Timestamp(0, tz=dt.timezone(dt.timedelta(hours=-5)))
    assert fixed.tz == "-05:00" and fixed.tzinfo == dt.timezone(dt.timedelta(hours=-5))
    assert Timestamp("2021-07-01", tz="Europe/Paris").dst() == dt.timedelta(hours=1)
    assert Timestamp("2021-07-01", tz="Europe/Paris").utcoffset() == dt.timedelta(hours=2)
    assert Timestamp("2021-01-15", tz="Australia/Sydney").dst() == dt.timedelta(hours=1)
    assert Timestamp("2021-07-15", tz="Australia/Sydney").dst() == dt.timedelta(0)


def test_zone_moves():
    naive = Timestamp("2021-01-04 09:30:00.000000123")
    moved = naive.tz_localize("+08:00")
    assert moved.value == naive.value - 8 * 3600 * NS and str(moved) == str(naive)
    assert naive.tz_localize("UTC").value == naive.value
    for wall in ("2021-03-14 02:30", "2021-11-07 01:30"):
        with pytest.raises(ValueError, match=r"wall-clock does not exist in America/New_York \(or is DST-ambiguous\)"):
            Timestamp(wall).tz_localize("America/New_York")
    with pytest.raises(TypeError, match="tz must be a timezone string"):
        naive.tz_localize(None)
    with pytest.raises(TypeError, match=r"Timestamp is already tz-aware \(\+08:00\); use tz_convert"):
        moved.tz_localize(None)
    tokyo = moved.tz_convert("Asia/Tokyo")
    assert tokyo.value == moved.value and tokyo == moved and hash(tokyo) == hash(moved) and tokyo.hour == 10
    assert moved.astimezone("UTC").tz == "UTC"
    for method in ("tz_convert", "astimezone"):
        with pytest.raises(TypeError, match="cannot tz_convert a tz-naive Timestamp; use tz_localize"):
            getattr(naive, method)("UTC")


def test_arithmetic_and_comparison():
    ny = Timestamp("2021-01-04 09:30", tz="America/New_York")
    later = ny + 60_000_000_000
    assert str(later) == "2021-01-04 09:31:00" and later.tz == "America/New_York"
    assert (ny + np.timedelta64(1, "h")).value == ny.value + 3600 * NS
    assert (ny - np.timedelta64(1, "D")).value == ny.value - 86400 * NS
    diff = later - ny.tz_convert("UTC")
    assert diff == np.timedelta64(60_000_000_000, "ns") and diff.dtype == np.dtype("m8[ns]")
    for bad in (1.5, dt.timedelta(seconds=1), 2**70):
        with pytest.raises(AttributeError):
            ny + bad
    with pytest.raises(TypeError):
        5 + ny
    same = Timestamp(ny.value, tz="Asia/Tokyo")
    assert same == ny and hash(same) == hash(ny) and len({same, ny}) == 1
    assert Timestamp("2021-01-04 09:30") == "2021-01-04 09:30" and Timestamp(0) < "1970-01-01 00:00:01"
    with pytest.raises(ValueError, match="None is not a valid timestamp"):
        ny < None
    for far, text in [(dt.datetime(3000, 1, 1), "3000-01-01T00:00:00"), (dt.date(1500, 1, 1), "1500-01-01")]:
        for compare in (lambda: ny < far, lambda: ny == far, lambda: ny >= far):
            with pytest.raises(ValueError) as info:
                compare()
            assert str(info.value) == f'"{text}" is not a valid timestamp; a missing instant is sarnel.NA'
    with pytest.raises(KeyError):
        ny == "nope"
    assert hash(Timestamp(-1)) == hash(Timestamp(-2)) == -2


@pytest.mark.parametrize("action", [
    lambda: Timestamp(MAX_NS) + 1,
    lambda: Timestamp(MIN_NS) - 1,
    lambda: Timestamp(0) + (-2**63 + 1) + (-1),
    lambda: Timestamp(MAX_NS - 1).ceil("s"),
    lambda: Timestamp(MIN_NS).floor("D"),
    lambda: Timestamp(MIN_NS).normalize(),
    lambda: Timestamp(MAX_NS).round("h"),
    lambda: Timestamp(0) + np.timedelta64(10**6, "D"),
    lambda: Timestamp(0) - np.timedelta64("NaT"),
    lambda: Timestamp(MIN_NS) - Timestamp(MAX_NS),
])
def test_leaving_the_range_raises_overflow(action):
    with pytest.raises(OverflowError, match=OVERFLOW.replace("[", r"\[").replace("]", r"\]")):
        action()


@pytest.mark.parametrize("freq, step", [
    ("15min", 15 * 60), ("15T", 15 * 60), ("15m", 15 * 60), ("h", 3600), ("H", 3600), ("1h", 3600), ("60min", 3600),
    ("  D  ", 86400), ("015min", 15 * 60), ("s", 1), ("S", 1),
])
def test_frequency_texts(freq, step):
    assert Timestamp(1234567890123456789).floor(freq).value == 1234567890123456789 // (step * NS) * step * NS


@pytest.mark.parametrize("freq, long_form", [
    ("M", True), ("1W", True), ("1.5h", True), ("15 min", True), ("-1h", True), ("+1h", True), ("", True),
    ("0min", False), ("0D", False), ("99999999999999999999ns", False), ("200000D", False), ("\t1x\n", True),
])
def test_frequency_refusals(freq, long_form):
    suffix = " (use D/h/min/s/ms/us/ns with an optional multiple)" if long_form else ""
    quoted = '"' + freq.replace("\t", "\\t").replace("\n", "\\n") + '"'
    with pytest.raises(ValueError) as info:
        Timestamp(0).floor(freq)
    assert str(info.value) == f"invalid frequency {quoted}{suffix}"


def test_rounding_edge_cases():
    assert str(Timestamp("2024-01-01 00:30").round("h")) == "2024-01-01 00:00:00"
    assert str(Timestamp("2024-01-01 01:30").round("h")) == "2024-01-01 02:00:00"
    assert str(Timestamp("2024-01-01 00:30", tz="+01:00").round("h")) == "2024-01-01 01:00:00"
    assert str(Timestamp("1969-12-31 23:59").floor("h")) == "1969-12-31 23:00:00"
    assert str(Timestamp("1969-12-31 22:30").round("h")) == str(Timestamp("1969-12-31 21:30").round("h")) \
        == "1969-12-31 22:00:00"
    assert str(Timestamp("2024-01-03").floor("7D")) == "2023-12-28 00:00:00"
    assert str(Timestamp("2024-01-03").floor("3D")) == "2024-01-03 00:00:00"
    on_grid = Timestamp("2024-01-03 10:00")
    assert on_grid.ceil("h") == on_grid and (on_grid + 1).ceil("h") == on_grid + 3600 * NS
    assert Timestamp(-1).second == 59 and Timestamp(-1).microsecond == 999999 and Timestamp(-1).nanosecond == 999


def test_nat_label_timestamp_cannot_become_an_instant():
    frame = sarnel_rs.DataFrame({"x": [1.0]}, index=np.array(["NaT"], dtype="datetime64[ns]"))
    nat = frame.iloc[0].name
    assert repr(nat) == "Timestamp('NaT')" and str(nat) == "NaT"
    for action in (lambda: nat + 1, lambda: nat - 1, lambda: nat.floor("h"), lambda: nat.ceil("h"),
                   lambda: nat.round("h"), lambda: nat.normalize(), lambda: nat.replace(year=2000),
                   lambda: nat.tz_localize("UTC")):
        with pytest.raises(OverflowError, match="Timestamp arithmetic overflows"):
            action()


NAT_FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "quarter",
              "day_of_week", "day_of_year", "week", "days_in_month", "dayofweek", "dayofyear", "weekofyear",
              "daysinmonth"]
NAT_PREDICATES = ["is_month_start", "is_month_end", "is_quarter_start", "is_quarter_end", "is_year_start",
                  "is_year_end", "is_leap_year"]


def nat_labels():
    frame = sarnel_rs.DataFrame({"x": [1.0, 2.0]}, index=np.array(["2024-01-02", "NaT"], dtype="datetime64[ns]"))
    return [frame.iloc[1].name, frame.tz_localize("UTC").tz_convert("Asia/Tokyo").iloc[1].name]


@pytest.mark.parametrize("nat", nat_labels(), ids=["naive", "tokyo"])
def test_nat_label_fields_are_missing_as_pandas_gives_them(nat):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pandas deprecates some aliases on NaT
        for name in NAT_FIELDS:
            ours, theirs = getattr(nat, name), getattr(pd.NaT, name)
            assert isinstance(ours, float) and np.isnan(ours) and np.isnan(theirs), name
        for name in NAT_PREDICATES:
            assert getattr(nat, name) is False and getattr(pd.NaT, name) is False, name
        for name in ["weekday", "isoweekday", "day_name", "month_name"]:
            ours, theirs = getattr(nat, name)(), getattr(pd.NaT, name)()
            assert isinstance(ours, float) and np.isnan(ours) and np.isnan(theirs), name
    assert nat.isoformat() == pd.NaT.isoformat() == "NaT"
    assert nat.value == pd.NaT.value == -2**63 and nat.unit == "ns"
    assert np.isnat(nat.to_datetime64())


@pytest.mark.parametrize("name", ["isocalendar", "time", "timestamp", "date", "to_pydatetime"])
def test_nat_label_has_no_calendar_date_to_convert(name):
    for nat in nat_labels():
        with pytest.raises(ValueError) as info:
            getattr(nat, name)()
        assert str(info.value) == f"NaT does not support {name}"
    if name in ("isocalendar", "time", "timestamp"):
        with pytest.raises(ValueError, match=f"NaTType does not support {name}"):
            getattr(pd.NaT, name)()


def test_a_real_label_beside_nat_keeps_its_fields():
    frame = sarnel_rs.DataFrame({"x": [1.0, 2.0]}, index=np.array(["2024-01-02", "NaT"], dtype="datetime64[ns]"))
    ts = frame.iloc[0].name
    assert (ts.year, ts.month, ts.day, ts.dayofweek, ts.is_leap_year) == (2024, 1, 2, 1, True)
    assert ts.isocalendar() == (2024, 1, 2) and ts.date() == dt.date(2024, 1, 2) and ts.timestamp() == 1704153600.0
