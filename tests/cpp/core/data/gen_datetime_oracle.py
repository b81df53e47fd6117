"""Writes datetime_oracle.txt: instants and wall-clock times with the answers of Python's
datetime/zoneinfo, for the zone and calendar tests of test_core. Re-run after changing the sample:

    python tests/cpp/core/data/gen_datetime_oracle.py
"""
import datetime as dt
import pathlib
import random
from zoneinfo import ZoneInfo

UTC = dt.timezone.utc
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)
I64_MIN, I64_MAX = -(2**63), 2**63 - 1
ZONES = ["naive", "UTC", "+05:30", "America/New_York", "Europe/Berlin", "Australia/Sydney"]
NAMED = ["America/New_York", "Europe/Berlin", "Australia/Sydney"]
EDGE_YEARS = [1700, 1893, 1916, 1918, 1945, 1971, 2000, 2021, 2037, 2038, 2061, 2100, 2199, 2262]


def tzinfo(name):
    if name in ("naive", "UTC"):
        return UTC
    if name == "+05:30":
        return dt.timezone(dt.timedelta(hours=5, minutes=30))
    return ZoneInfo(name)


def local_of(ns, name):
    secs = ns // 10**9
    t = (EPOCH + dt.timedelta(seconds=secs)).astimezone(tzinfo(name))
    off = int(t.utcoffset().total_seconds())
    return t, off


def display(ns, t):
    f = ns % 10**9
    text = t.strftime("%Y-%m-%d %H:%M:%S")
    if f == 0:
        return text
    if f % 10**6 == 0:
        return text + ".%03d" % (f // 10**6)
    if f % 10**3 == 0:
        return text + ".%06d" % (f // 10**3)
    return text + ".%09d" % f


def forward_line(name, ns):
    if not I64_MIN < ns <= I64_MAX:
        return None
    t, off = local_of(ns, name)
    if t.year < 1677 or t.year > 2262:
        return None
    return "F %s %d %d %d %d %d %d %d %d %s" % (
        name, ns, t.year, t.month, t.day, t.hour, t.minute, t.second, off, display(ns, t).replace(" ", "_"))


def transitions(name, year):
    z = ZoneInfo(name)
    start = int((dt.datetime(year, 1, 1, tzinfo=UTC) - EPOCH).total_seconds())
    end = int((dt.datetime(min(year + 1, 2262), 12 if year == 2262 else 1, 1, tzinfo=UTC) - EPOCH).total_seconds())
    off = lambda s: (EPOCH + dt.timedelta(seconds=s)).astimezone(z).utcoffset()
    out = []
    s = start
    while s + 3600 <= end:
        if off(s) != off(s + 3600):
            lo, hi = s, s + 3600
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if off(mid) == off(s):
                    lo = mid
                else:
                    hi = mid
            out.append(hi)
        s += 3600
    return out


def resolve(name, y, mo, d, h, mi, s):
    """The unique UTC instant of a wall-clock time, or None when it is skipped or repeated."""
    if name in ("naive", "UTC", "+05:30"):
        off = 0 if name != "+05:30" else 19800
        return int((dt.datetime(y, mo, d, h, mi, s, tzinfo=UTC) - EPOCH).total_seconds()) - off
    z = ZoneInfo(name)
    naive = dt.datetime(y, mo, d, h, mi, s)
    found = set()
    for fold in (0, 1):
        u = naive.replace(tzinfo=z, fold=fold).astimezone(UTC)
        if u.astimezone(z).replace(tzinfo=None) == naive:
            found.add(int((u - EPOCH).total_seconds()))
    return found.pop() if len(found) == 1 else None


def main():
    rng = random.Random(20261214)
    lines = []
    for name in ZONES:
        for _ in range(400):
            ns = rng.randint(I64_MIN + 1, I64_MAX)
            if rng.random() < 0.3:
                ns -= ns % 10**9
            line = forward_line(name, ns)
            if line:
                lines.append(line)
        for ns in (I64_MIN + 1, I64_MAX, -1, 0):
            line = forward_line(name, ns)
            if line:
                lines.append(line)
    for name in NAMED:
        for year in EDGE_YEARS:
            for t in transitions(name, year):
                for delta in (-3601, -1, 0, 1, 3599):
                    line = forward_line(name, (t + delta) * 10**9 + rng.randint(0, 10**9 - 1))
                    if line:
                        lines.append(line)
                for delta in range(-7200, 7201, 1800):
                    tl, _ = local_of((t + delta) * 10**9, name)
                    for shift in (0, 1800):
                        w = tl.replace(tzinfo=None) + dt.timedelta(seconds=shift)
                        if not 1678 <= w.year <= 2261:
                            continue
                        r = resolve(name, w.year, w.month, w.day, w.hour, w.minute, w.second)
                        lines.append("L %s %d %d %d %d %d %d %s" % (
                            name, w.year, w.month, w.day, w.hour, w.minute, w.second,
                            "none" if r is None else str(r)))
    for name in ZONES:
        for _ in range(150):
            w = dt.datetime(1678, 1, 1) + dt.timedelta(seconds=rng.randint(0, 584 * 365 * 86400))
            r = resolve(name, w.year, w.month, w.day, w.hour, w.minute, w.second)
            lines.append("L %s %d %d %d %d %d %d %s" % (
                name, w.year, w.month, w.day, w.hour, w.minute, w.second, "none" if r is None else str(r)))
    out = pathlib.Path(__file__).with_name("datetime_oracle.txt")
    out.write_text("\n".join(lines) + "\n")
    print(out, len(lines))


if __name__ == "__main__":
    main()
