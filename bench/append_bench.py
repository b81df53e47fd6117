"""Cost of appending one bar dict (nothing cached) to frames of 10^3 and 10^6 rows, next to what a
pandas or polars user would write for the same live loop.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/append_bench.py

sarnel:  df.append({"time": t, "open": o, ...})
pandas:  pdf.loc[len(pdf)] = [...]  (range index)  /  pdf.loc[t] = [...]  (time index)
polars:  pldf.extend(pl.DataFrame([bar]))  (one thread)
Each figure is the median over batches of appends, in microseconds per bar.
"""

import datetime as dt
import os
import statistics
import sys
import tempfile
import time

os.environ.setdefault("POLARS_MAX_THREADS", "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import sarnel_rs as s  # noqa: E402
from bench_util import size  # noqa: E402

try:
    import polars as pl  # noqa: E402
except ImportError:
    pl = None

COLUMNS = ["open", "high", "low", "close", "volume"]
T0 = np.datetime64("2021-01-04T09:30", "ns")
MINUTE = np.timedelta64(1, "m")
GOAL_US = 3.0


def median_per_bar(append, bars, batch):
    """Median cost of one append over batches of `batch` consecutive bars."""
    times = []
    for start in range(0, len(bars) - batch + 1, batch):
        chunk = bars[start:start + batch]
        t = time.perf_counter()
        for b in chunk:
            append(b)
        times.append((time.perf_counter() - t) / batch)
    return statistics.median(times) * 1e6


def data(n):
    rng = np.random.default_rng(7)
    close = 100 + np.cumsum(rng.normal(0, 0.1, n))
    return {"open": close, "high": close + 0.2, "low": close - 0.2, "close": close, "volume": rng.integers(1, 1000, n).astype(float)}


def sarnel_frame(n, timed, tmp):
    cols = data(n)
    if not timed:
        return s.DataFrame(cols)
    path = os.path.join(tmp, f"bars_{n}.csv")
    if not os.path.exists(path):
        pd.DataFrame(cols, index=pd.DatetimeIndex(T0 + np.arange(n) * MINUTE, name="time")).to_csv(path)
    return s.read_csv(path, index_col="time", parse_dates=["time"])


LABELS = {
    "datetime": lambda t: t.astype("datetime64[us]").item(),
    "pd.Timestamp": pd.Timestamp,
    "np.datetime64": lambda t: t,
    "int ns": lambda t: int(t.astype("int64")),
    "str": lambda t: str(t.astype("datetime64[s]")),
}


def bar_values(i):
    x = 100.0 + (i % 97) * 0.01
    return [x, x + 0.2, x - 0.2, x, float(10 + i % 13)]


def sarnel_bars(n, count, label):
    out = []
    for i in range(count):
        b = dict(zip(COLUMNS, bar_values(i)))
        if label:
            b = {"time": LABELS[label](T0 + (n + i) * MINUTE), **b}
        out.append(b)
    return out


def run_sarnel(n, label, count, tmp):
    df = sarnel_frame(n, label is not None, tmp)
    bars = sarnel_bars(n, count + 16, label)
    # The first appends move the columns into buffers with room to grow; the loop then measures the
    # steady per-bar cost, as a live feed sees it.
    for b in bars[:16]:
        df.append(b)
    return median_per_bar(df.append, bars[16:], batch=max(count // 20, 1))


def run_pandas(n, timed, count):
    cols = data(n)
    index = pd.DatetimeIndex(T0 + np.arange(n) * MINUTE, name="time") if timed else None
    pdf = pd.DataFrame(cols, index=index)
    rows = [(pd.Timestamp(T0 + (n + i) * MINUTE) if timed else None, bar_values(i)) for i in range(count)]

    def append(row):
        key, values = row
        pdf.loc[key if timed else len(pdf)] = values

    return median_per_bar(append, rows, batch=max(count // 10, 1))


def run_polars(n, timed, count):
    cols = data(n)
    if timed:
        cols = {"time": T0 + np.arange(n) * MINUTE, **cols}
    frame = pl.DataFrame(cols)
    rows = []
    for i in range(count):
        b = dict(zip(COLUMNS, bar_values(i)))
        if timed:
            b = {"time": [(T0 + (n + i) * MINUTE).astype("datetime64[us]").item()], **{k: [v] for k, v in b.items()}}
        else:
            b = {k: [v] for k, v in b.items()}
        rows.append(b)
    schema = frame.schema

    def append(b):
        frame.extend(pl.DataFrame(b, schema=schema))

    return median_per_bar(append, rows, batch=max(count // 10, 1))


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [1_000, 1_000_000]
    with tempfile.TemporaryDirectory() as tmp:
        print(f"bar-dict append, nothing cached: median us per bar (goal <= {GOAL_US:.0f} us)")
        print(f"{'rows':>9} {'index':>6} {'label':>14} {'sarnel':>8} {'pandas':>9} {'polars':>8} "
              f"{'/pandas':>8} {'/polars':>8}")
        per_size = {}
        for n in sizes:
            for label in [None, *LABELS]:
                timed = label is not None
                ours = run_sarnel(n, label, size(20_000, 40), tmp)
                per_size[(n, label)] = ours
                peers = ""
                if label in (None, "pd.Timestamp"):
                    count = size(2_000 if n <= 10_000 else 40, 20)
                    theirs = run_pandas(n, timed, count)
                    polars = run_polars(n, timed, count * 5) if pl else float("nan")
                    peers = f"{theirs:9.1f} {polars:8.1f} {ours / theirs:8.3f} {ours / polars:8.3f}"
                mark = "" if ours <= GOAL_US else "  (over goal)"
                print(f"{n:>9} {'time' if timed else 'range':>6} {label or '-':>14} {ours:8.2f} {peers}{mark}")
        if len(sizes) > 1:
            lo, hi = sizes[0], sizes[-1]
            print(f"\nratio {hi} / {lo} rows (constant cost per bar reads ~1):")
            for label in [None, *LABELS]:
                print(f"  {label or 'range':>14} {per_size[(hi, label)] / per_size[(lo, label)]:6.2f}")


if __name__ == "__main__":
    main()
