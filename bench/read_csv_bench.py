"""read_csv of a 10^6-row OHLCV file: sarnel against pandas (C engine) and polars on one thread.

Run with the extension on the path, e.g.
    PYTHONPATH=build/src/python:python .venv/bin/python bench/read_csv_bench.py [rows]
Prints the best of five runs of each reader and the ratios peer / sarnel (above 1: sarnel is faster).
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


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "ohlcv.csv")
        write_ohlcv(path, rows)
        size_mb = os.path.getsize(path) / 1e6
        ours = best(lambda: sarnel.read_csv(path))
        results = [("pandas.read_csv (C engine)", best(lambda: pd.read_csv(path, engine="c")))]
        if pl is not None:
            results.append((f"polars.read_csv ({pl.thread_pool_size()} thread)", best(lambda: pl.read_csv(path))))
        print(f"read_csv of {rows} OHLCV rows ({size_mb:.1f} MB), best of 5")
        print(f"  {'sarnel.read_csv':<32} {ours * 1e3:9.1f} ms")
        for name, t in results:
            print(f"  {name:<32} {t * 1e3:9.1f} ms   ratio {t / ours:5.2f}")


if __name__ == "__main__":
    main()
