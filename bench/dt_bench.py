"""Series.dt fields against pandas' Series.dt on 10^6 datetime64[ns] rows (with NaT), then
to_datetime of their text with a format against pandas' to_datetime, in one run.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/dt_bench.py [rows]

Goal: ratio <= 0.5 for every field.
"""
import sys
import time

import numpy as np
import pandas as pd

import sarnel_rs as s

FORMATS = ["%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S.%f", "%d/%m/%Y %H:%M:%S.%f"]
FIELDS = ["year", "month", "day", "hour", "day_of_week", "day_of_year", "is_month_end"]


def best(fn, repeat=7):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(5)
    values = rng.integers(-2**62, 2**62, n).astype("datetime64[ns]")
    values[rng.integers(0, n, n // 100)] = np.datetime64("NaT")
    ours = s.DataFrame({"t": values})["t"]
    theirs = pd.Series(values)
    print(f"{n} rows datetime64[ns], 1% NaT; best of 7 (ms)")
    for name in FIELDS:
        a = best(lambda: getattr(ours.dt, name))
        b = best(lambda: getattr(theirs.dt, name))
        print(f"dt.{name:14s} {a * 1e3:8.2f} ms  pandas {b * 1e3:8.2f} ms  ratio {a / b:5.2f}")
    # Texts of instants within the nanosecond range, fractions of 1 to 9 digits where the format has one.
    stamps = pd.Series(rng.integers(-2**62, 2**62, n).astype("datetime64[ns]"))
    digits = rng.integers(1, 10, n)
    nanos = (stamps.dt.microsecond * 1000 + stamps.dt.nanosecond).map("{:09d}".format)
    fractions = pd.Series([f[:k] for f, k in zip(nanos, digits)])
    for fmt in FORMATS:
        texts = stamps.dt.strftime(fmt.replace("%f", "")) + (fractions if "%f" in fmt else "")
        texts = list(texts)
        try:
            a = best(lambda: s.to_datetime(texts, format=fmt), 3)
        except ValueError as e:
            print(f"to_datetime {fmt!r:26s} refused: {e}")
            continue
        b = best(lambda: pd.to_datetime(texts, format=fmt), 3)
        print(f"to_datetime {fmt!r:26s} {a * 1e3:8.1f} ms  pandas {b * 1e3:8.1f} ms  ratio {a / b:5.2f}")


if __name__ == "__main__":
    main()
