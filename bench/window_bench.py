"""Series and frame window statistics on 10^6 random-walk rows with 1% NaN, against pandas and polars
(one thread), in one run: each line times ours and the peer in turns (paired, alternating which goes
first) and prints the medians and the median ratio. Goal: <= 0.5x pandas and <= 1.0x polars.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/window_bench.py [rows]

With --moments, the rolling moments instead (var, std, sem, skew, kurt, cov and corr of a series with
min_periods 1, so that its windows, which hold a NaN past a few hundred rows, have values; var, std,
sem, skew and kurt of a frame of 5 columns) at each window of --windows, paired: ours, pandas and
polars (one thread, where it has the statistic) run in turn, the order reversed from one round to the
next, and each line prints the median times and the medians of the per-round ratios. Times are the
process's CPU time; a line whose call takes seconds runs fewer rounds (at least one). Goal: <= 1.0x
pandas at every window.

    PYTHONPATH=build/src/python:python taskset -c 4 .venv/bin/python bench/window_bench.py 1000000 --moments \
        [--windows 20,200,2000,20000] [--reps 9]
"""
import argparse
import os
import statistics
import time

os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np
import pandas as pd
import polars as pl

import sarnel_rs as s
from bench_util import SMOKE, paired


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows", nargs="?", type=int, default=1_000_000)
    parser.add_argument("--moments", action="store_true", help="the paired rolling-moment lines")
    parser.add_argument("--windows", default="20,200,2000,20000")
    parser.add_argument("--reps", type=int, default=9)
    return parser.parse_args()


def cpu_time(fn):
    start = time.process_time()
    fn()
    return time.process_time() - start


def paired_rounds(sides, reps):
    """Median CPU time of each side and the medians of ours / each peer over rounds that run every side
    once, in an order reversed from one round to the next. Rounds: `reps`, fewer where ours takes
    seconds a call."""
    first = cpu_time(sides[0])
    reps = 1 if SMOKE or first > 4.0 else 3 if first > 0.5 else reps
    times = [[] for _ in sides]
    for k in range(reps):
        order = range(len(sides)) if k % 2 == 0 else reversed(range(len(sides)))
        for j in order:
            times[j].append(cpu_time(sides[j]))
    medians = [statistics.median(t) for t in times]
    ratios = [statistics.median(a / b for a, b in zip(times[0], t)) for t in times[1:]]
    return medians, ratios


def walks(n):
    """Two random walks with 1% NaN as ours, pandas' and the NumPy arrays, and the generator that made x
    (the frames' columns come from it next)."""
    rng = np.random.default_rng(5)
    x = np.cumsum(rng.normal(0, 1, n)) + 1000
    x[rng.integers(0, n, n // 100)] = np.nan
    y = np.cumsum(np.random.default_rng(6).normal(0, 1, n)) - 50
    y[np.random.default_rng(7).integers(0, n, n // 100)] = np.nan
    pair = s.DataFrame({"x": x, "y": y})
    return rng, x, y, (pair["x"], pair["y"]), (pd.Series(x), pd.Series(y))


def moments(n, windows, reps):
    rng, x, y, (ours, ours_y), (theirs, theirs_y) = walks(n)
    polar = pl.DataFrame({"x": x, "y": y}, nan_to_null=True)
    cols = {f"c{k}": np.cumsum(rng.normal(0, 1, n)) + 1000 for k in range(5)}
    ours_f, theirs_f, polar_f = s.DataFrame(cols), pd.DataFrame(cols), pl.DataFrame(cols)
    polars_of = {
        "var": lambda e, w, m: e.rolling_var(w, min_samples=m), "std": lambda e, w, m: e.rolling_std(w, min_samples=m),
        "skew": lambda e, w, m: e.rolling_skew(w, bias=False, min_samples=m),
        "kurt": lambda e, w, m: e.rolling_kurtosis(w, bias=False, min_samples=m),
    }
    print(f"rolling moments over {n} rows (series: random walks, 1% NaN; frame: 5 walks); CPU ms, medians of")
    print("paired rounds; goal: ours <= 1.0x pandas")
    print(f"{'statistic':<22} {'sarnel':>9} {'pandas':>9} {'polars':>9} {'/pandas':>8} {'/polars':>8}")
    for w in windows:
        lines = []
        for stat in ("var", "std", "sem", "skew", "kurt"):
            lines.append((f"rolling({w},1).{stat}", lambda stat=stat: getattr(ours.rolling(w, 1), stat)(),
                          lambda stat=stat: getattr(theirs.rolling(w, 1), stat)(),
                          (lambda stat=stat: polar.select(polars_of[stat](pl.col("x"), w, 1)))
                          if stat in polars_of else None))
        for stat, fn in (("cov", pl.rolling_cov), ("corr", pl.rolling_corr)):
            lines.append((f"rolling({w},1).{stat}", lambda stat=stat: getattr(ours.rolling(w, 1), stat)(ours_y),
                          lambda stat=stat: getattr(theirs.rolling(w, 1), stat)(theirs_y),
                          lambda fn=fn: polar.select(fn("x", "y", window_size=w, min_samples=1))))
        for stat in ("var", "std", "sem", "skew", "kurt"):
            lines.append((f"df.rolling({w}).{stat}", lambda stat=stat: getattr(ours_f.rolling(w), stat)(),
                          lambda stat=stat: getattr(theirs_f.rolling(w), stat)(),
                          (lambda stat=stat: polar_f.select(polars_of[stat](pl.all(), w, w)))
                          if stat in polars_of else None))
        for name, a, b, c in lines:
            medians, ratios = paired_rounds([a, b] + ([c] if c else []), reps)
            pc = f"{medians[2] * 1e3:9.2f}" if c else f"{'-':>9}"
            rc = f"{ratios[1]:8.2f}" if c else f"{'-':>8}"
            print(f"{name:<22} {medians[0] * 1e3:9.2f} {medians[1] * 1e3:9.2f} {pc} {ratios[0]:8.2f} {rc}",
                  flush=True)


def main():
    args = arguments()
    n = args.rows
    if args.moments:
        windows = [int(w) for w in args.windows.split(",")]
        moments(n, windows, args.reps)
        return
    rng, x, y, (ours, ours_y), (theirs, theirs_y) = walks(n)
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
