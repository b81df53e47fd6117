"""Writes periods_oracle.txt: for instants in several zones (around both DST edges, before 1970,
at period boundaries and at random), the bucket key and period start of all 17 periods, computed
from Python's datetime/zoneinfo wall-clock times. Re-run after changing the sample:

    python tests/cpp/time/data/gen_periods_oracle.py

Line: zone instant_ns period_index key start_ns
"""
import datetime as dt
import pathlib
import random
from zoneinfo import ZoneInfo

UTC = dt.timezone.utc
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)
ZONES = ["naive", "UTC", "+05:30", "America/New_York", "Europe/Berlin", "Pacific/Chatham"]
# (unit, n) per period index, s1 .. Y1
PERIODS = [("s", 1), ("m", 1), ("m", 3), ("m", 5), ("m", 15), ("m", 30), ("h", 1), ("h", 2), ("h", 4),
           ("h", 6), ("h", 8), ("h", 12), ("d", 1), ("3d", 3), ("w", 7), ("M", 1), ("y", 1)]


def tzinfo(name):
    if name in ("naive", "UTC"):
        return UTC
    if name == "+05:30":
        return dt.timezone(dt.timedelta(hours=5, minutes=30))
    return ZoneInfo(name)


def local(ns, name):
    return (EPOCH + dt.timedelta(seconds=ns // 10**9)).astimezone(tzinfo(name)).replace(tzinfo=None)


def epoch_day(d):
    return (d.date() - dt.date(1970, 1, 1)).days


def key(p, t):
    unit, n = PERIODS[p]
    date = t.year * 10**10 + t.month * 10**8 + t.day * 10**6
    if unit == "s":
        return date + t.hour * 10**4 + t.minute * 100 + t.second
    if unit == "m":
        return date + t.hour * 10**4 + (t.minute // n) * 100
    if unit == "h":
        return date + (t.hour // n) * 10**4
    if unit == "d":
        return date
    if unit == "3d":
        return epoch_day(t) // 3
    if unit == "w":
        return (epoch_day(t) + 3) // 7
    if unit == "M":
        return t.year * 10**10 + t.month * 10**8
    return t.year * 10**10


def local_start(p, t):
    unit, n = PERIODS[p]
    if unit == "s":
        return t
    if unit == "m":
        return t.replace(minute=t.minute // n * n, second=0)
    if unit == "h":
        return t.replace(hour=t.hour // n * n, minute=0, second=0)
    midnight = t.replace(hour=0, minute=0, second=0)
    if unit == "d":
        return midnight
    if unit == "3d":
        return dt.datetime(1970, 1, 1) + dt.timedelta(days=3 * (epoch_day(t) // 3))
    if unit == "w":
        return dt.datetime(1970, 1, 1) + dt.timedelta(days=7 * ((epoch_day(t) + 3) // 7) - 3)
    if unit == "M":
        return midnight.replace(day=1)
    return midnight.replace(month=1, day=1)


def utc_candidates(wall, name):
    """The instants a wall-clock time denotes, in order: none in a gap, two in a repeated hour."""
    z = tzinfo(name)
    found = set()
    for fold in (0, 1):
        aware = wall.replace(tzinfo=z, fold=fold)
        back = aware.astimezone(UTC).astimezone(z).replace(tzinfo=None)
        if back == wall:
            found.add(int((aware.astimezone(UTC) - EPOCH).total_seconds()) * 10**9)
    return sorted(found)


def offset(ns, name):
    return (EPOCH + dt.timedelta(seconds=ns // 10**9)).astimezone(tzinfo(name)).utcoffset()


def wall_clock_start(p, ns, name):
    wall = local_start(p, local(ns, name))
    for i in range(16):
        found = utc_candidates(wall + dt.timedelta(seconds=900 * i), name)
        if len(found) == 2 and found[1] <= ns:
            one_period = key(p, local(found[1] - 10**9, name)) == key(p, local(ns, name))
            return found[0] if one_period else found[1]
        if found:
            return found[0]
    raise RuntimeError("no start")


def start(p, ns, name):
    """The first instant of the period: a repeated wall-clock start reached from the second pass is
    the second pass's, unless the period ran on from the first pass through the change; a fall-back
    between the start and the instant whose first pass ended in another period starts it anew."""
    s = wall_clock_start(p, ns, name)
    if offset(s, name) <= offset(ns, name):
        return s
    lo, hi = s // 10**9, ns // 10**9
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if offset(mid * 10**9, name) == offset(ns, name):
            hi = mid
        else:
            lo = mid
    change = hi * 10**9
    return change if key(p, local(change - 10**9, name)) != key(p, local(ns, name)) else s


def ns_of(text, name):
    found = utc_candidates(dt.datetime.fromisoformat(text), name)
    return found[0] if found else None


def instants(name, rng):
    out = []
    # Walk across both DST edges of 2021 (New York and Berlin) in every zone, in 7-minute steps.
    for utc_text in ("2021-03-14T06:20:00", "2021-11-07T04:40:00", "2021-03-28T00:20:00", "2021-10-31T00:20:00",
                     "2021-04-03T13:10:00"):
        base = int((dt.datetime.fromisoformat(utc_text).replace(tzinfo=UTC) - EPOCH).total_seconds())
        out += [(base + 780 * i) * 10**9 + 123 for i in range(22)]
    # Before 1970, around the epoch, at month and year ends, and at random.
    for text in ("1969-12-28 23:59:59", "1969-12-29 00:00:00", "1969-12-31 23:59:59", "1970-01-01 00:00:00",
                 "1970-01-03 23:59:59", "1970-01-04 00:00:00", "1970-01-05 00:00:00", "1952-02-29 13:14:15",
                 "1900-03-01 00:00:00", "1999-12-31 23:59:59", "2000-02-29 12:00:00", "2024-12-31 23:45:00"):
        ns = ns_of(text, name)
        if ns is not None:
            out += [ns, ns - 1, ns + 1]
    for _ in range(24):
        out.append(rng.randrange(-2 * 10**18, 4 * 10**18))
    return out


def main():
    rng = random.Random(11)
    lines = []
    for name in ZONES:
        for ns in instants(name, rng):
            for p in range(17):
                lines.append(f"{name} {ns} {p} {key(p, local(ns, name))} {start(p, ns, name)}")
    path = pathlib.Path(__file__).with_name("periods_oracle.txt")
    path.write_text("\n".join(lines) + "\n")
    print(f"{len(lines)} lines -> {path}")


if __name__ == "__main__":
    main()
