"""Cost of one bar appended plus fulfill() with five cached indicators, on frames of 10^3, 10^5 and
10^6 rows, next to recomputing the five over the whole frame with TA-Lib. The refresh must not grow
with the frame.

The window table: one cached window-sum line on a frame of 20,000 rows, one bar dict appended and
fulfill(), at windows of 20, 200, 2,000 and 20,000 rows; the frames of every window take their bars in
turn, a batch each per round, alternating the order, and the median of the rounds counts
(microseconds per bar). Goal: each window within 1.3x of the line's cost at 20. The length table: the
same lines at a window of 200 on frames of 10^3 to 10^6 rows, timed alike: goal flat in the frame's
length. By default var, boll.upper, ma and linearreg; --all times every window-sum line that
continues its sums row by row, --only the lines named.

With --directives, the given directives are cached instead of the five, and only their refresh by frame
length is timed.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/refresh_bench.py [--windows] [--lengths]
        [--all | --only LINE ...] [--directives D ...]
"""
import argparse
import statistics
import time

import numpy as np
import talib

import sarnel_rs as s

from bench_util import size

DIRECTIVES = ["ema:20", "rsi:14", "macd", "atr:14", "boll.upper"]
APPENDS = size(2000, 20)
WARMUP = 10

# Window-sum lines: the directive of window w.
LINES = {
    "var": "var:{w}", "boll.upper": "boll.upper:{w}", "ma": "ma:{w}", "linearreg": "linearreg:{w}",
    "stddev": "stddev:{w}", "sum": "sum:{w}", "boll": "boll:{w}", "bbw": "bbw:{w}", "tsf": "tsf:{w}",
    "linearreg_slope": "linearreg_slope:{w}", "linearreg_angle": "linearreg_angle:{w}",
    "correl": "correl:{w}@close,high", "beta": "beta:{w}@close,open", "vwma": "vwma:{w}", "cmf": "cmf:{w}",
    "emv": "emv:{w}", "psy": "psy:{w}", "bias": "bias:{w}", "apo": "apo:12,{w},0", "ppo": "ppo:12,{w},0",
    "dma": "dma:10,{w}", "bbi": "bbi:3,6,12,{w}", "accbands.upper": "accbands.upper:{w}", "dpo": "dpo:{w}",
    "macdext.signal": "macdext.signal:12,0,{w},0,9,0",
}
# The lines the tables time unless --only names others: the four the window must not slow down.
DEFAULT_LINES = ["var", "boll.upper", "ma", "linearreg"]
WINDOWS = size((20, 200, 2000, 20000), (2, 5, 20))
WINDOW_ROWS = size(20_000, 60)
LENGTHS = size((10**3, 10**4, 10**5, 10**6), (40, 80))
LENGTH_WINDOW = size(200, 5)
ROUNDS = size(15, 2)
BATCH = size(40, 3)
WINDOW_GOAL = 1.3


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


class Feed:
    """A frame of `rows` bars with one directive cached, and the bars that follow them."""

    def __init__(self, directive, rows, bars):
        data = walk(rows + bars)
        self.df = s.DataFrame({k: v[:rows] for k, v in data.items()})
        self.df[directive]
        self.bars = [{k: float(v[rows + i]) for k, v in data.items()} for i in range(bars)]
        self.next = 0

    def run(self, count):
        """Seconds per bar of `count` appends, each followed by fulfill()."""
        bars = self.bars[self.next:self.next + count]
        self.next += count
        df = self.df
        t0 = time.perf_counter()
        for b in bars:
            df.append(b)
            df.fulfill()
        return (time.perf_counter() - t0) / count


def paired_us(directives_rows):
    """Median microseconds per bar of each (directive, rows), the frames taking their batches in turn."""
    feeds = [Feed(d, rows, WARMUP + ROUNDS * BATCH) for d, rows in directives_rows]
    for f in feeds:
        f.run(WARMUP)
    times = [[] for _ in feeds]
    for r in range(ROUNDS):
        order = range(len(feeds)) if r % 2 == 0 else reversed(range(len(feeds)))
        for k in order:
            times[k].append(feeds[k].run(BATCH))
    return [statistics.median(t) * 1e6 for t in times]


def table(title, heads, lines, cases):
    """One row per line: its cost in each case (directive, rows) that cases(line) lists, and the ratio
    to the first."""
    print(f"\n{title}")
    print(f"{'line':>16} " + " ".join(f"{h:>18}" for h in heads))
    for line in lines:
        us = paired_us(cases(line))
        print(f"{line:>16} " + " ".join(f"{u:>10.2f} ({u / us[0]:4.2f})" for u in us))


def window_table(lines):
    table(f"one line, append+fulfill on {WINDOW_ROWS} rows: us per bar by window (ratio to w = {WINDOWS[0]})",
          [f"w={w}" for w in WINDOWS], lines, lambda line: [(LINES[line].format(w=w), WINDOW_ROWS) for w in WINDOWS])


def length_table(lines):
    table(f"one line at w = {LENGTH_WINDOW}, append+fulfill: us per bar by frame length (ratio to the first)",
          [f"{n} rows" for n in LENGTHS], lines, lambda line: [(LINES[line].format(w=LENGTH_WINDOW), n) for n in LENGTHS])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--windows", action="store_true", help="the window table alone")
    ap.add_argument("--lengths", action="store_true", help="the length table alone")
    ap.add_argument("--only", nargs="+", choices=sorted(LINES), help="these lines (default: the first four)")
    ap.add_argument("--all", action="store_true", help="every window-sum line continued row by row")
    ap.add_argument("--directives", nargs="+", default=None, help="cache these instead of the five")
    args = ap.parse_args()
    if args.directives:
        print(f"{'rows':>10} {'append+fulfill us':>18}  ({' '.join(args.directives)})")
        for rows in size((10**3, 10**5, 10**6), (100, 300)):
            print(f"{rows:>10} {refresh_us(rows, args.directives):>18.2f}")
        return
    everything = not args.windows and not args.lengths
    lines = list(LINES) if args.all else args.only or DEFAULT_LINES
    if everything:
        print(f"{'rows':>10} {'append+fulfill us':>18} {'TA-Lib full us':>15} {'TA-Lib / refresh':>17}")
        for rows in size((10**3, 10**5, 10**6), (100, 300)):
            r = refresh_us(rows)
            t = talib_us(rows)
            print(f"{rows:>10} {r:>18.2f} {t:>15.2f} {t / r:>17.1f}")
    if everything or args.windows:
        window_table(lines)
    if everything or args.lengths:
        length_table(lines)


if __name__ == "__main__":
    main()
