"""Times df[directive] on 10^6 random bars next to TA-Lib on the same arrays and prints the ratios.

Run after a build (bash scripts/test.sh, or cmake --build build):
    PYTHONPATH=build/src/python .venv/bin/python bench/directive_bench.py [--bars N] [--repeat R]

Each timing reads the directive from a fresh frame, so it covers parsing (cached per thread after
the first read), evaluation, inserting the column and its cache entry, and wrapping the Series; the
frame is built outside the timer. TA-Lib's time includes allocating its output (NumPy asks for huge
pages for large arrays, so its fresh result costs fewer page faults than ours). A ratio below 1 means
we are faster. The evaluator adds little beyond the kernel: the float64 inputs are read in place and
the kernel's result vector becomes the column without a copy.
"""

import argparse
import time

import numpy as np
import talib

import sarnel_rs as s


def random_bars(n, seed=1):
    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, n)))
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1.0 + rng.uniform(0.0, 0.002, n))
    low = np.minimum(open_, close) * (1.0 - rng.uniform(0.0, 0.002, n))
    volume = rng.integers(1_000, 10_000, n).astype(np.float64)
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


# (directive, TA-Lib on the same arrays)
CASES = [
    ("ema:20", lambda b: talib.EMA(b["close"], 20)),
    ("rsi:14", lambda b: talib.RSI(b["close"], 14)),
    ("macd", lambda b: talib.EMA(b["close"], 12) - talib.EMA(b["close"], 26)),
    ("macd.signal", lambda b: talib.MACD(b["close"], 12, 26, 9)),
    ("boll.upper", lambda b: talib.BBANDS(b["close"], 20, 2, 2)),
    ("close > ma:20", lambda b: b["close"] > talib.SMA(b["close"], 20)),
    ("ma:5 // ma:20", lambda b: talib.SMA(b["close"], 5) > talib.SMA(b["close"], 20)),
]


def best_of(repeat, setup, run):
    best = float("inf")
    for _ in range(repeat):
        arg = setup()
        t0 = time.perf_counter()
        run(arg)
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bars", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    bars = random_bars(args.bars)
    # Warm the parse cache so the first timed read does not pay for parsing alone.
    warm = s.DataFrame({k: v[:100] for k, v in bars.items()})
    for text, _ in CASES:
        warm[text]
    print(f"{args.bars} bars, best of {args.repeat}")
    print(f"{'directive':<16}{'df[...] ms':>11}{'TA-Lib ms':>11}{'ratio':>8}")
    for text, oracle in CASES:
        ours = best_of(args.repeat, lambda: s.DataFrame(bars), lambda df: df[text])
        theirs = best_of(args.repeat, lambda: None, lambda _: oracle(bars))
        print(f"{text:<16}{ours * 1e3:>11.2f}{theirs * 1e3:>11.2f}{ours / theirs:>8.2f}")


if __name__ == "__main__":
    main()
