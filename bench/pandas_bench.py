"""to_pandas and DataFrame.from_pandas against pandas' own deep copy of the same frame
(`pdf.copy(deep=True)`), at 10^4 and 10^6 rows, for the frames a user converts: OHLCV float64
columns over a naive and a zoned datetime index, the same with an int64, a bool and a str column,
and a frame with computed directive columns.

Each repetition runs the three operations once, in a shuffled order (paired, interleaved); the
ratio is the median over repetitions of ours / deep copy within the repetition, and `spread` the
range of the middle half of those ratios. Pin it to one core:

    PYTHONPATH=build/src/python:python taskset -c 3 .venv/bin/python bench/pandas_bench.py [rows ...]
"""
import random
import statistics
import sys
import time

import numpy as np
import pandas as pd

import sarnel_rs as s

from bench_util import size

GOALS = {10_000: 3.0, 1_000_000: 1.0}
DIRECTIVES = ["ma:20", "ema:12", "rsi:14", "atr:14", "macd", "macd.signal", "boll.upper", "close > open"]


def frames(n):
    rng = np.random.default_rng(7)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 1e-3, n)))
    times = pd.DatetimeIndex(np.datetime64("2020-01-01", "ns") + np.arange(n) * np.timedelta64(60, "s"), name="time")
    ohlcv = {"open": close * (1 + rng.normal(0, 1e-4, n)), "high": close * 1.001, "low": close * 0.999,
             "close": close, "volume": rng.integers(1, 10_000, n).astype(np.float64)}
    zoned = times.tz_localize("UTC").tz_convert("America/New_York")
    mixed = {**ohlcv, "trades": rng.integers(0, 500, n), "up": close > 100,
             "side": np.array(["buy", "sell", "hold"], dtype=object)[rng.integers(0, 3, n)]}
    computed = s.DataFrame.from_pandas(pd.DataFrame(ohlcv, index=times))
    for directive in DIRECTIVES:
        computed[directive]
    return [
        ("OHLCV, naive index", pd.DataFrame(ohlcv, index=times)),
        ("OHLCV, zoned index", pd.DataFrame(ohlcv, index=zoned)),
        ("+ int64, bool, str", pd.DataFrame(mixed, index=times)),
        ("+ 8 directive columns", computed.to_pandas()),
    ]


def paired(fns, reps, inner):
    times = {name: [] for name in fns}
    order = list(fns)
    rnd = random.Random(1)
    for _ in range(reps):
        rnd.shuffle(order)
        for name in order:
            fn = fns[name]
            start = time.perf_counter()
            for _ in range(inner):
                fn()
            times[name].append((time.perf_counter() - start) / inner)
    return times


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10_000, 1_000_000]
    print("ours / pandas' deep copy of the same frame, median of paired interleaved repetitions;")
    print("spread: the middle half of the per-repetition ratios")
    for n in sizes:
        reps, inner = size((200, 10) if n <= 100_000 else (21, 1), (3, 1))
        goal = GOALS.get(n)
        print(f"\n{n} rows{'' if goal is None else f', goal <= {goal:.1f}x'}")
        print(f"{'frame':<23} {'copy':>9} {'to_pandas':>10} {'ratio':>6} {'spread':>11} "
              f"{'from_pandas':>12} {'ratio':>6} {'spread':>11}")
        for label, pdf in frames(n):
            df = s.DataFrame.from_pandas(pdf)
            times = paired({"copy": lambda: pdf.copy(deep=True), "to": df.to_pandas,
                            "from": lambda: s.DataFrame.from_pandas(pdf)}, reps, inner)
            line = f"{label:<23} {statistics.median(times['copy']) * 1e3:7.3f}ms"
            verdicts = []
            for op in ("to", "from"):
                ratios = sorted(o / c for o, c in zip(times[op], times["copy"]))
                q1, mid, q3 = (ratios[len(ratios) // 4], statistics.median(ratios), ratios[3 * len(ratios) // 4])
                width = 10 if op == "to" else 12
                line += f" {statistics.median(times[op]) * 1e3:{width - 2}.3f}ms {mid:5.2f}x {q1:5.2f}-{q3:4.2f}x"
                verdicts.append(goal is None or mid <= goal)
            print(line + ("" if goal is None else "  " + " ".join("ok" if v else "MISSED" for v in verdicts)))


if __name__ == "__main__":
    main()
