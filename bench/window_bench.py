"""Series and frame window statistics on 10^6 random-walk rows with 1% NaN, against pandas and polars
(one thread), in one run: each line times ours and the peer in turns (paired, alternating which goes
first) and prints the medians and the median ratio. Goal: <= 0.5x pandas and <= 1.0x polars.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/window_bench.py [rows]
"""
import os
import sys

os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np
import pandas as pd
import polars as pl

import sarnel_rs as s
from bench_util import paired



def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(5)
    x = np.cumsum(rng.normal(0, 1, n)) + 1000
    x[rng.integers(0, n, n // 100)] = np.nan
    y = np.cumsum(np.random.default_rng(6).normal(0, 1, n)) - 50
    y[np.random.default_rng(7).integers(0, n, n // 100)] = np.nan
    pair = s.DataFrame({"x": x, "y": y})
    ours, ours_y = pair["x"], pair["y"]
    theirs, theirs_y = pd.Series(x), pd.Series(y)
    polar = pl.Series("x", x, nan_to_null=True)

    cases = [
        ("rolling(20).mean", lambda: ours.rolling(20).mean(), lambda: theirs.rolling(20).mean(),
         lambda: polar.rolling_mean(20)),
        ("rolling(20).std", lambda: ours.rolling(20).std(), lambda: theirs.rolling(20).std(),
         lambda: polar.rolling_std(20)),
        ("rolling(20).min", lambda: ours.rolling(20).min(), lambda: theirs.rolling(20).min(),
         lambda: polar.rolling_min(20)),
        ("rolling(20).max", lambda: ours.rolling(20).max(), lambda: theirs.rolling(20).max(),
         lambda: polar.rolling_max(20)),
        ("rolling(20).median", lambda: ours.rolling(20).median(), lambda: theirs.rolling(20).median(),
         lambda: polar.rolling_median(20)),
        ("ewm(span=20).mean", lambda: ours.ewm(span=20).mean(), lambda: theirs.ewm(span=20).mean(),
         lambda: polar.ewm_mean(span=20)),
    ] + [(f"expanding().{stat}", lambda stat=stat: getattr(ours.expanding(), stat)(),
           lambda stat=stat: getattr(theirs.expanding(), stat)(), None)
         for stat in ("var", "std", "sem", "skew", "kurt")]
    cases += [
        ("expanding().cov", lambda: ours.expanding().cov(ours_y), lambda: theirs.expanding().cov(theirs_y), None),
        ("expanding().corr", lambda: ours.expanding().corr(ours_y), lambda: theirs.expanding().corr(theirs_y), None),
    ]
    print(f"series of {n} rows, 1% NaN; medians of paired runs (ms); goals: <= 0.5x pandas, <= 1.0x polars "
          "(one thread)")
    print(f"{'statistic':<20} {'sarnel':>9} {'pandas':>9} {'polars':>9} {'/pandas':>8} {'/polars':>8}")
    for name, a, b, c in cases:
        line(name, a, b, c)

    cols = {f"c{k}": np.cumsum(rng.normal(0, 1, n)) + 1000 for k in range(5)}
    ours_f = s.DataFrame(cols)
    theirs_f = pd.DataFrame(cols)
    polar_f = pl.DataFrame(cols)
    frame_cases = [
        ("df.rolling(20).mean", lambda: ours_f.rolling(20).mean(), lambda: theirs_f.rolling(20).mean(),
         lambda: polar_f.select(pl.all().rolling_mean(20))),
        ("df.rolling(20).std", lambda: ours_f.rolling(20).std(), lambda: theirs_f.rolling(20).std(),
         lambda: polar_f.select(pl.all().rolling_std(20))),
        ("df.ewm(span=20).mean", lambda: ours_f.ewm(span=20).mean(), lambda: theirs_f.ewm(span=20).mean(),
         lambda: polar_f.select(pl.all().ewm_mean(span=20))),
    ]
    frame_cases += [(f"df.expanding().{stat}", lambda stat=stat: getattr(ours_f.expanding(), stat)(),
                     lambda stat=stat: getattr(theirs_f.expanding(), stat)(), None)
                    for stat in ("var", "std", "sem", "skew", "kurt")]
    print(f"\nframe of 5 float64 columns x {n} rows")
    for name, a, b, c in frame_cases:
        line(name, a, b, c)


def line(name, ours, pandas, polars):
    ta, tb, rb = paired(ours, pandas)
    pc, rc = f"{'-':>9}", f"{'-':>8}"
    if polars:
        _, tc, r = paired(ours, polars)
        pc, rc = f"{tc * 1e3:9.2f}", f"{r:8.2f}"
    print(f"{name:<20} {ta * 1e3:9.2f} {tb * 1e3:9.2f} {pc} {rb:8.2f} {rc}")


if __name__ == "__main__":
    main()
