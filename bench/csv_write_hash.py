"""Hashes of to_csv text over frames of adversarial values, one line per case.

Run before and after a change to the writer: every line must stay the same.
    PYTHONPATH=build/src/python:python .venv/bin/python bench/csv_write_hash.py
"""

import hashlib

import numpy as np

from sarnel_rs import DataFrame

TWO53 = 2.0 ** 53


def adversarial_floats(rng, n):
    special = [np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308,
               2.225073858507201e-308, 1e-300, -1e300, 1.7976931348623157e308, 1e16, -1e16,
               9999999999999998.0, 1e15, 123456789012345.6, 1e-4, 9.999999999999999e-5, 1e-5, 0.1, 0.3,
               1 / 3, 2 / 3, 100.25, 3.0, 1e20, 1e21, 1e22, 1e23, TWO53, TWO53 + 2, TWO53 - 1, -TWO53 - 2,
               2.0 ** 63, 0.5, 1.5, 2.5e-7, 123.456]
    bits = rng.integers(0, 2 ** 63, n, dtype=np.int64).view(np.float64)  # every positive pattern
    bits = np.where(np.isfinite(bits), bits, 1.0)
    signs = np.where(rng.random(n) < 0.5, -1.0, 1.0)
    scale = 10.0 ** rng.integers(0, 8, n)
    decimals = np.round(rng.normal(100, 30, n) * scale) / scale
    powers = 10.0 ** rng.integers(-330, 310, n).astype(np.float64) * rng.random(n)
    near = TWO53 + rng.integers(-64, 64, n).astype(np.float64)
    values = np.concatenate([special, bits * signs, decimals, powers, near, np.ldexp(rng.random(n), -1060)])
    return values


def frames():
    rng = np.random.default_rng(12345)
    n = 4000
    floats = adversarial_floats(rng, n)
    m = len(floats)
    ints = rng.integers(-2 ** 63, 2 ** 63 - 1, m, dtype=np.int64)
    ints[:6] = [0, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 53 + 1, -(2 ** 53) - 1]
    lo, hi = -9223372036854775807, 9223372036854775807
    instants = rng.integers(lo, hi, m, dtype=np.int64)
    instants[:8] = [lo, hi, 0, -1, 1_500_000_000, 1_000_000, 1_000, 86_400 * 10 ** 9 * 19724]
    instants[8:m:3] //= 10 ** 9
    instants[8:m:3] *= 10 ** 9
    strings = ['', 'a"b', 'c,d', 'e\nf', 'g\rh', 'plain', ';', ' x ', 'ü€', 'NaN', '"', 'a.b', '0', 'e']
    cols = {
        "f": floats,
        "f32": floats.astype(np.float32),
        "i": ints,
        "b": rng.random(m) < 0.5,
        "s": [strings[k % len(strings)] for k in range(m)],
        "t": instants.view("datetime64[ns]"),
    }
    missing = {
        "fm": np.where(rng.random(m) < 0.1, np.nan, floats),
        "im": [None if k % 7 == 0 else int(v) for k, v in enumerate(ints)],
        "bm": [None if k % 5 == 0 else bool(k % 3) for k in range(m)],
        "sm": [None if k % 4 == 0 else strings[k % len(strings)] for k in range(m)],
    }
    nat = instants.copy()
    nat[::9] = np.iinfo(np.int64).min
    missing["tm"] = nat.view("datetime64[ns]")
    full = DataFrame({**cols, **missing})
    yield "range index", full
    sorted_instants = np.sort(instants)
    sorted_instants = np.unique(sorted_instants)
    k = len(sorted_instants)
    dt = DataFrame({"f": floats[:k], "i": ints[:k]}, index=sorted_instants.view("datetime64[ns]"))
    yield "naive datetime index", dt
    minutes = (np.int64(1_704_067_200) + np.arange(m, dtype=np.int64) * 60) * 10 ** 9
    bars = DataFrame({"f": floats, "t": instants.view("datetime64[ns]")}, index=minutes.view("datetime64[ns]"))
    yield "minute bars", bars
    yield "new york index", bars.tz_localize("UTC").tz_convert("America/New_York")
    yield "utc index", bars.tz_localize("UTC")
    yield "fixed offset index", bars.tz_localize("UTC").tz_convert("+05:45")
    yield "int index", DataFrame({"f": floats, "s": cols["s"]}, index=np.arange(m, dtype=np.int64) * -3)
    yield "str index", DataFrame({"f": floats[:len(strings)]}, index=strings)
    nat_minutes = minutes.copy()
    nat_minutes[::9] = np.iinfo(np.int64).min
    nat_bars = DataFrame({"f": floats}, index=nat_minutes.view("datetime64[ns]"))
    yield "naive index with NaT", nat_bars
    yield "new york index with NaT", nat_bars.tz_localize("UTC").tz_convert("America/New_York")
    yield "single empty column", DataFrame({"s": ["", "x", None, ""]})


OPTIONS = [
    {}, {"index": False}, {"header": False}, {"sep": ";"}, {"sep": "\t"}, {"sep": "."}, {"sep": "0"},
    {"sep": "e"}, {"sep": "-"}, {"sep": ":"}, {"sep": " "}, {"sep": "T"}, {"sep": ""}, {"sep": "ab"},
    {"sep": "0."}, {"na_rep": "NA"}, {"na_rep": ","}, {"float_format": "%.3f"}, {"float_format": "%e"},
    {"float_format": "%g"}, {"float_format": "%.10g"}, {"float_format": "%.0e"},
]


def main():
    np.seterr(all="ignore")  # the value mix overflows on purpose
    for name, frame in frames():
        for opts in OPTIONS:
            text = frame.to_csv(**opts)
            digest = hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()[:20]
            print(f"{name:22s} {str(opts):34s} {len(text):9d} {digest}")
        cols = list(frame.columns)
        text = frame.to_csv(columns=cols[::-1] + cols[:1], index=False)
        print(f"{name:22s} {'columns reversed':34s} {len(text):9d} {hashlib.sha256(text.encode()).hexdigest()[:20]}")


if __name__ == "__main__":
    main()
