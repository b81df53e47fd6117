"""Writes the demo's bundled bar file: deterministic 1-minute OHLCV bars over five trading days.

Run from the repository root: python examples/make_bars.py > examples/bars_1m.csv
"""

import random
import sys
from datetime import datetime, timedelta


def bars(days=5, seed=20240304):
    rng = random.Random(seed)
    price = 100.0
    start = datetime(2024, 3, 4)
    for day in range(days):
        t = start + timedelta(days=day)
        for minute in range(24 * 60):
            o = price
            path = [o]
            for _ in range(4):
                price = max(1.0, price * (1.0 + rng.gauss(0.0, 0.0008)))
                path.append(price)
            c = path[-1]
            h = max(path) + abs(rng.gauss(0.0, 0.02))
            lo = min(path) - abs(rng.gauss(0.0, 0.02))
            v = int(rng.lognormvariate(6.0, 0.6))
            yield t + timedelta(minutes=minute), o, h, lo, c, v


def main(out=sys.stdout):
    out.write("time,open,high,low,close,volume\n")
    for t, o, h, lo, c, v in bars():
        out.write(f"{t:%Y-%m-%d %H:%M:%S},{o:.2f},{h:.2f},{lo:.2f},{c:.2f},{v}\n")


if __name__ == "__main__":
    main()
