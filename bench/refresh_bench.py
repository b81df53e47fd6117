"""Cost of one bar appended plus fulfill() with five cached indicators, on frames of 10^3, 10^5 and
10^6 rows, next to recomputing the five over the whole frame with TA-Lib. The refresh must not grow
with the frame.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/refresh_bench.py [--directives D ...]

With --directives, the given directives are cached instead of the five, and only the refresh is timed.
"""
import argparse
import time

import numpy as np
import talib

import sarnel_rs as s

from bench_util import size

DIRECTIVES = ["ema:20", "rsi:14", "macd", "atr:14", "boll.upper"]
APPENDS = size(2000, 20)
WARMUP = 10


def walk(n, seed=3):
    # 0.1% per bar, about what a liquid instrument moves in a minute: prices stay within a few
    # times their start over 10^6 bars.
    rng = np.random.default_rng(seed)
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.001, n))
    high = close * (1.0 + rng.uniform(0.0, 0.01, n))
    low = close * (1.0 - rng.uniform(0.0, 0.01, n))
    return {"open": close.copy(), "high": high, "low": low, "close": close, "volume": np.full(n, 1000.0)}


def refresh_us(rows, directives=DIRECTIVES):
    data = walk(rows + WARMUP + APPENDS)
    df = s.DataFrame({k: v[:rows].tolist() for k, v in data.items()})
    for d in directives:
        df[d]
    bars = [{k: float(v[rows + i]) for k, v in data.items()} for i in range(WARMUP + APPENDS)]
    # A frame built from lists has no spare room: the first append moves every column into one
    # twice the size (amortised over as many appends again), which is not the per-bar cost.
    for b in bars[:WARMUP]:
        df.append(b)
        df.fulfill()
    t0 = time.perf_counter()
    for b in bars[WARMUP:]:
        df.append(b)
        df.fulfill()
    return (time.perf_counter() - t0) / APPENDS * 1e6


def talib_us(rows, repeat=3):
    d = walk(rows)
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        talib.EMA(d["close"], 20)
        talib.RSI(d["close"], 14)
        talib.MACD(d["close"])
        talib.ATR(d["high"], d["low"], d["close"], 14)
        talib.BBANDS(d["close"], 20)
        best = min(best, time.perf_counter() - t0)
    return best * 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--directives", nargs="+", default=None)
    args = ap.parse_args()
    if args.directives:
        print(f"{'rows':>10} {'append+fulfill us':>18}  ({' '.join(args.directives)})")
        for rows in size((10**3, 10**5, 10**6), (100, 300)):
            print(f"{rows:>10} {refresh_us(rows, args.directives):>18.2f}")
        return
    print(f"{'rows':>10} {'append+fulfill us':>18} {'TA-Lib full us':>15} {'TA-Lib / refresh':>17}")
    for rows in size((10**3, 10**5, 10**6), (100, 300)):
        r = refresh_us(rows)
        t = talib_us(rows)
        print(f"{rows:>10} {r:>18.2f} {t:>15.2f} {t / r:>17.1f}")


if __name__ == "__main__":
    main()
