"""read_csv of a 10^6-row OHLCV file: sarnel against pandas (C engine) and polars on one thread.

Run with the extension on the path, e.g.
    PYTHONPATH=build/src/python:python .venv/bin/python bench/read_csv_bench.py [rows]
Runs sarnel and the peer alternately, seven times each, and prints the best time of each and the
ratio sarnel / peer (below 1: sarnel is faster): the plain read, the read of a datetime index
(index_col='time', parse_dates=['time']), and to_csv of that frame against pandas and polars'
write_csv, with the goals.
"""

import os
import sys
import tempfile
import time

os.environ.setdefault("POLARS_MAX_THREADS", "1")  # must be set before polars is imported

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import sarnel  # noqa: E402

try:
    import polars as pl  # noqa: E402
except ImportError:  # pragma: no cover - polars is optional
    pl = None


def write_ohlcv(path, rows):
    rng = np.random.default_rng(7)
    close = 100 + np.cumsum(rng.normal(0, 0.1, rows))
    open_ = close + rng.normal(0, 0.05, rows)
    high = np.maximum(open_, close) + np.abs(rng.normal(0, 0.05, rows))
    low = np.minimum(open_, close) - np.abs(rng.normal(0, 0.05, rows))
    frame = pd.DataFrame({
        "time": pd.date_range("2024-01-01", periods=rows, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "open": open_.round(2), "high": high.round(2), "low": low.round(2), "close": close.round(2),
        "volume": rng.integers(1, 10_000, rows),
    })
    frame.to_csv(path, index=False)


def pair(ours, theirs, repeat=7):
    """Best times of two functions run alternately, so that both see the same machine load."""
    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for k, fn in enumerate((ours, theirs)):
            start = time.perf_counter()
            fn()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def line(name, ours, theirs, goal=None):
    g = f"   (goal <= {goal})" if goal is not None else ""
    print(f"  {name:<46} sarnel {ours * 1e3:8.1f} ms   peer {theirs * 1e3:8.1f} ms   ratio {ours / theirs:5.2f}{g}")


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "ohlcv.csv")
        write_ohlcv(path, rows)
        size_mb = os.path.getsize(path) / 1e6
        print(f"{rows} OHLCV rows ({size_mb:.1f} MB), best of 7 alternating runs; "
              "ratio sarnel / peer (below 1: sarnel is faster)")
        print("read_csv")
        plain = lambda: sarnel.read_csv(path)  # noqa: E731
        line("plain vs pandas (C engine)", *pair(plain, lambda: pd.read_csv(path, engine="c")))
        if pl is not None:
            line(f"plain vs polars ({pl.thread_pool_size()} thread)", *pair(plain, lambda: pl.read_csv(path)))
        dated = lambda: sarnel.read_csv(path, index_col="time", parse_dates=["time"])  # noqa: E731
        line("index_col='time', parse_dates vs pandas (C)",
             *pair(dated, lambda: pd.read_csv(path, engine="c", index_col="time", parse_dates=["time"])), 0.7)
        if pl is not None:
            line("parse_dates vs polars try_parse_dates", *pair(dated, lambda: pl.read_csv(path, try_parse_dates=True)))
        print("to_csv")
        df = dated()
        pdf = pd.read_csv(path, index_col="time", parse_dates=["time"])
        out = os.path.join(tmp, "out.csv")
        line("datetime index vs pandas", *pair(lambda: df.to_csv(out), lambda: pdf.to_csv(out)))
        if pl is not None:
            pldf = pl.read_csv(path, try_parse_dates=True)
            line("datetime index vs polars write_csv (1 thread)",
                 *pair(lambda: df.to_csv(out), lambda: pldf.write_csv(out)), 1.5)
            # Unrounded floats: every value new, so no text is reused.
            rng = np.random.default_rng(3)
            noisy = {c: rng.normal(100, 10, rows) for c in ("open", "high", "low", "close")}
            nf = sarnel.DataFrame(noisy, index=np.asarray(df.index))
            npl = pl.DataFrame({"time": pldf["time"], **noisy})
            line("unrounded floats vs polars write_csv (1 thread)",
                 *pair(lambda: nf.to_csv(out), lambda: npl.write_csv(out)), 1.5)


if __name__ == "__main__":
    main()
