"""Hashes every output bit of the Series.dt fields, predicates and methods over adversarial datetime
columns, to prove that a change meant only for speed leaves every value as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/dt_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/dt_hashes.py --check before.json

The inputs: instants over the whole nanosecond range, the first and last (partial) days of the range
and their extremes, the nanoseconds around the epoch and around midnights before and after it, whole
days, leap days and year ends, with NaT sprinkled in, at every short length around the bitmap words
and long. Each output is read through the Arrow interface: the validity bits and the raw bytes of
every value, placeholders under missing rows included; a refusal is hashed as its message.
"""

import hashlib

import numpy as np
import pyarrow as pa

import sarnel_rs as s
from bench_util import sizes
from bit_hashes import save_or_check_main
from transform_hashes import column_bits as fixed_width_bits, outcome

NAT = -(2**63)
MIN_NS, MAX_NS = -(2**63) + 1, 2**63 - 1
DAY = 86_400 * 10**9
LENGTHS = sizes([0, 1, 2, 3, 7, 8, 9, 63, 64, 65, 127, 129, 1000, 4099, 100_003])

FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "dayofweek",
          "day_of_week", "weekday", "dayofyear", "day_of_year", "quarter", "days_in_month", "daysinmonth",
          "is_month_start", "is_month_end", "is_quarter_start", "is_quarter_end", "is_year_start", "is_year_end",
          "is_leap_year"]
FREQS = ["D", "h", "15min", "7D", "s", "3us", "ns", "106751D"]
FORMATS = ["%Y-%m-%d %H:%M:%S", "%j %U %W %G-%V %u %a %b %p %I %s", "%Q"]


def column_bits(series, h):
    """fixed_width_bits, and for text its offsets and bytes, the texts under missing rows included."""
    a = pa.array(series)
    if not (pa.types.is_string(a.type) or pa.types.is_large_string(a.type)):
        fixed_width_bits(series, h)
        return
    h.update(str(a.type).encode())
    h.update(np.asarray(a.is_valid(), dtype=np.uint8).tobytes())
    if len(a) == 0:
        return
    width = np.int64 if pa.types.is_large_string(a.type) else np.int32
    offsets = np.frombuffer(a.buffers()[1], dtype=width)[a.offset:a.offset + len(a) + 1].astype(np.int64)
    h.update((offsets - offsets[0]).tobytes())
    h.update(bytes(a.buffers()[2])[offsets[0]:offsets[-1]])


def specials():
    first_day = MIN_NS - MIN_NS % DAY  # midnight before the first instant, itself out of range
    edges = [MIN_NS, MIN_NS + 1, first_day + DAY - 1, first_day + DAY, MAX_NS, MAX_NS - 1, MAX_NS - MAX_NS % DAY,
             MAX_NS - MAX_NS % DAY - 1, 0, -1, 1, DAY, -DAY, DAY - 1, -DAY + 1, -DAY - 1]
    dates = np.array(["2024-02-29", "2024-12-31T23:59:59.999999999", "2000-02-29", "1900-02-28", "2100-03-01",
                      "1970-01-01", "1969-12-31T23:59:59", "1677-09-22", "2262-04-11"], dtype="datetime64[ns]")
    return np.array(edges + dates.view("i8").tolist(), dtype=np.int64)


def values(n, seed):
    rng = np.random.default_rng(seed)
    v = rng.integers(MIN_NS, MAX_NS, n, dtype=np.int64)
    pick = rng.random(n)
    near = rng.integers(-3 * DAY, 3 * DAY, n)
    v = np.where(pick < 0.2, near, v)
    whole = rng.integers(-106_751, 106_751, n) * DAY
    v = np.where((pick >= 0.2) & (pick < 0.3), whole, v)
    sp = specials()
    v = np.where((pick >= 0.3) & (pick < 0.45), sp[rng.integers(0, len(sp), n)], v)
    v = np.where(pick >= 0.95, NAT, v)
    return v


def series():
    for n in LENGTHS:
        v = values(n, 2000 + n)
        yield f"n{n}", s.DataFrame({"t": v.astype("datetime64[ns]")})["t"]
        yield f"n{n}_no_nat", s.DataFrame({"t": np.where(v == NAT, 0, v).astype("datetime64[ns]")})["t"]


TEXT_FORMATS = [None, "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%dT%H:%M:%S.%f", "%Y%m%d%H%M%S%f", "%d/%m/%Y %H:%M:%S.%f",
                "%Y-%m-%d %H:%M:%S.%f%z", "%H:%M:%S.%f %Y-%m-%d", "%Y-%m-%d %H:%M:%S%z"]


def fraction_texts():
    """Instants with fractions of every length up to and past nine digits, in each format's layout,
    with and without offsets, a lone point and stray characters after the digits."""
    out = []
    for k in range(14):
        digits = "".join(str((3 * k + j) % 10) for j in range(k))
        for head in ("2024-01-02 09:30:05", "2024-01-02T09:30:05", "20240102093005", "02/01/2024 09:30:05"):
            for tail in ("", "Z", "+0130", "-01:30", "x", " 2024-01-02"):
                out.append(head + ("." if k or tail == "" else "") + digits + tail)
                out.append(head + digits + tail)
    out.append("09:30:05.123456789 2024-01-02")
    return out


def text_digests(result):
    texts = fraction_texts()
    for fmt in TEXT_FORMATS:
        h = hashlib.sha256()
        for text in texts:
            kwargs = {} if fmt is None else {"format": fmt}
            outcome(lambda x, kwargs=kwargs: s.to_datetime(x, **kwargs), [text], h, column_bits)
        result[f"to_datetime/{fmt}"] = h.hexdigest()


def digests():
    result = {}
    for kind, ser in series():
        for name in FIELDS:
            h = hashlib.sha256()
            outcome(lambda x, name=name: getattr(x.dt, name), ser, h, column_bits)
            result[f"{kind}/{name}"] = h.hexdigest()
        for mode in ("floor", "ceil", "round"):
            h = hashlib.sha256()
            for freq in FREQS:
                outcome(lambda x, mode=mode, freq=freq: getattr(x.dt, mode)(freq), ser, h, column_bits)
            result[f"{kind}/{mode}"] = h.hexdigest()
        h = hashlib.sha256()
        for fmt in FORMATS:
            outcome(lambda x, fmt=fmt: x.dt.strftime(fmt), ser, h, column_bits)
        outcome(lambda x: x.dt.day_name(), ser, h, column_bits)
        outcome(lambda x: x.dt.month_name(), ser, h, column_bits)
        result[f"{kind}/text"] = h.hexdigest()
        h = hashlib.sha256()
        outcome(lambda x: x.dt.normalize(), ser, h, column_bits)
        for c in ("year", "week", "day"):
            outcome(lambda x, c=c: x.dt.isocalendar()[c], ser, h, column_bits)
        result[f"{kind}/normalize_isocalendar"] = h.hexdigest()
    text_digests(result)
    return result


def main():
    save_or_check_main(digests, "dt")


if __name__ == "__main__":
    main()
