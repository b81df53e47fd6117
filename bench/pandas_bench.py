"""to_pandas / from_pandas of a 10^6-row OHLCV frame with a datetime index, against pyarrow's
single-threaded Table.to_pandas / Table.from_pandas, with polars' conversions beside them.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/pandas_bench.py [rows]
"""
import os
import sys
import time

os.environ.setdefault("POLARS_MAX_THREADS", "1")

import numpy as np
import pandas as pd
import pyarrow as pa

import sarnel_rs as s
from bench_util import best_of as best

try:
    import polars as pl
except ImportError:  # pragma: no cover - polars is a dev requirement, but keep the bench usable
    pl = None




def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    pa.set_cpu_count(1)
    rng = np.random.default_rng(7)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 1e-3, n)))
    idx = pd.DatetimeIndex(np.datetime64("2020-01-01", "ns") + np.arange(n) * np.timedelta64(60, "s"), name="time")
    pdf = pd.DataFrame({"open": close, "high": close * 1.001, "low": close * 0.999, "close": close,
                        "volume": rng.integers(1, 10_000, n)}, index=idx)
    df = s.DataFrame.from_pandas(pdf)
    table = pa.Table.from_pandas(pdf, nthreads=1)
    pl_frame = pl.from_pandas(pdf.reset_index()) if pl else None

    rows = [
        ("to_pandas", best(lambda: df.to_pandas()), best(lambda: table.to_pandas(use_threads=False)),
         best(lambda: pl_frame.to_pandas()) if pl else None),
        ("from_pandas", best(lambda: s.DataFrame.from_pandas(pdf)), best(lambda: pa.Table.from_pandas(pdf, nthreads=1)),
         best(lambda: pl.from_pandas(pdf)) if pl else None),
    ]
    print(f"{n} rows x 5 columns, datetime index; best of 7 (ms); goal ratio <= 1.5 against pyarrow")
    print(f"{'operation':<12} {'sarnel':>9} {'pyarrow':>9} {'polars':>9} {'ratio':>7}  goal")
    for name, ours, arrow, polars in rows:
        ratio = ours / arrow
        polars_text = f"{polars * 1e3:9.2f}" if polars is not None else f"{'-':>9}"
        print(f"{name:<12} {ours * 1e3:9.2f} {arrow * 1e3:9.2f} {polars_text} {ratio:7.2f}  {'ok' if ratio <= 1.5 else 'MISSED'}")


if __name__ == "__main__":
    main()
