"""Directives over int64, int32, float32 and bool input columns next to the same directives over the
float64 image of those columns: the first read on a fresh copy of a 10^6-row frame, and one bar
appended plus a read on frames of 10^3 and 10^6 rows. The goal: every ratio typed / float64 <= 1.1,
and the per-bar cost the same at both sizes.

Each line alternates the two frames and keeps the least time (first reads) or the least median of
several rounds (per bar), so that a busy machine slows both sides alike.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/typed_inputs_bench.py [--rows N] [--runs N]
"""
import argparse
import statistics
import time

import numpy as np

import sarnel_rs as s

GOAL = 1.1
# (directive, the columns given another type, that type)
CASES = [
    ("obv", ("volume",), "int64"),
    ("ad", ("volume",), "int64"),
    ("mfi:14", ("volume",), "int64"),
    ("adosc:3,10", ("volume",), "int64"),
    ("obv", ("volume",), "int32"),
    ("obv", ("volume",), "float32"),
    ("obv", ("volume",), "bool"),
    ("ema:20", ("close",), "int64"),
    ("rsi:14", ("close",), "float32"),
    ("atr:14", ("high", "low", "close"), "int32"),
    ("typprice", ("high", "low", "close"), "int64"),
    ("avgprice", ("open", "high", "low", "close"), "int32"),
    ("bop", ("open", "high", "low", "close"), "float32"),
    ("tr", ("high", "low", "close"), "int64"),
    ("mom:10", ("close",), "int64"),
    ("roc:10", ("close",), "int32"),
    ("ma:20", ("close",), "int64"),
    ("wma:20", ("close",), "int32"),
    ("sum:30", ("close",), "float32"),
    ("hhv:20", ("high",), "int64"),
    ("llv:5", ("low",), "int32"),
    ("boll.upper", ("close",), "int64"),
    ("willr:14", ("high", "low", "close"), "int64"),
    ("willr:5", ("high", "low", "close"), "int32"),
    ("cci:14", ("high", "low", "close"), "int32"),
    ("cci:20", ("high", "low", "close"), "float32"),
]
# Mixes of kinds, which a kernel of several inputs built for one kind at a time reads converted: shown
# beside the cases above but not held to the goal, a mix paying for its conversion.
MIXED = [
    ("tr", ("high",), "int64"),
    ("bop", ("open", "close"), "float32"),
    ("mfi:14", ("high", "low", "close"), "int32"),
    ("typprice", ("close",), "int32"),
    ("cci:14", ("low",), "int64"),
]


def bars(n, seed=1):
    rng = np.random.default_rng(seed)
    close = 10_000.0 * np.cumprod(1.0 + rng.normal(0.0, 0.001, n))
    high = close * (1.0 + rng.uniform(0.0, 0.01, n))
    low = close * (1.0 - rng.uniform(0.0, 0.01, n))
    volume = rng.integers(0, 100_000, n).astype(np.float64)
    b = {"open": close.copy(), "high": high, "low": low, "close": close, "volume": volume}
    return {k: np.round(v) for k, v in b.items()}  # whole numbers, so that every type holds them


def typed(b, columns, dtype):
    out = dict(b)
    for c in columns:
        out[c] = (b[c] % 2 == 1) if dtype == "bool" else b[c].astype(dtype)
    return out


def float_image(b):
    return {k: np.asarray(v, dtype=np.float64) for k, v in b.items()}


def first_read(d, frames, runs):
    best = [float("inf")] * len(frames)
    for _ in range(runs):
        for i, f in enumerate(frames):
            g = f.copy()
            t = time.perf_counter()
            g[d]
            best[i] = min(best[i], time.perf_counter() - t)
    return best


def per_bar(d, datas, rows, appends=300, rounds=5):
    frames = []
    for data in datas:
        df = s.DataFrame({k: v[:rows] for k, v in data.items()})
        df[d]
        frames.append(df)
    rows_of = [[{k: v[rows + j].item() for k, v in data.items()} for j in range(appends * rounds + 5)]
               for data in datas]
    for i, df in enumerate(frames):  # the first appends move the columns into room to grow
        for j in range(5):
            df.append(rows_of[i][j])
            df[d]
    best = [float("inf")] * len(frames)
    for r in range(rounds):
        for i, df in enumerate(frames):
            times = []
            for j in range(5 + r * appends, 5 + (r + 1) * appends):
                t = time.perf_counter()
                df.append(rows_of[i][j])
                df[d]
                times.append(time.perf_counter() - t)
            best[i] = min(best[i], statistics.median(times))
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=9)
    args = ap.parse_args()
    n = args.rows
    base = bars(n + 2000)
    print(f"first read at {n} rows, and one bar appended plus a read at 10^3 and {n} rows; goal typed / float64 <= {GOAL}")
    print(f"{'directive':12s} {'typed':22s} {'f64 ms':>8s} {'typed ms':>9s} {'ratio':>6s}   "
          f"{'bar f64 us':>10s} {'typed us':>9s} {'ratio':>6s} {'big/small':>9s}")
    worst = 0.0
    for d, columns, dtype in CASES + MIXED:
        t = typed(base, columns, dtype)
        f = float_image(t)
        frames = [s.DataFrame({k: v[:n] for k, v in x.items()}) for x in (f, t)]
        ours_f, ours_t = first_read(d, frames, args.runs)
        small = per_bar(d, [f, t], 1_000)
        big = per_bar(d, [f, t], n)
        if (d, columns, dtype) not in MIXED:
            worst = max(worst, ours_t / ours_f, big[1] / big[0])
        print(f"{d:12s} {dtype + ' ' + ','.join(columns):22s} {ours_f * 1e3:8.2f} {ours_t * 1e3:9.2f} "
              f"{ours_t / ours_f:6.2f}   {big[0] * 1e6:10.2f} {big[1] * 1e6:9.2f} {big[1] / big[0]:6.2f} "
              f"{big[1] / small[1]:9.2f}")
    print(f"worst ratio {worst:.2f} (goal {GOAL})")


if __name__ == "__main__":
    main()
