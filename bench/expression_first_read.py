"""First read of cached expressions next to their parts, at 10^6 bars: the expression's first `df[d]` on
a fresh frame copy, the sum of its command nodes' own first reads, and the row-wise operators alone (the
same expression with every command node replaced by a data column). Goal: the expression within 1.1x
of its nodes plus its operators, that is one pass per node and nothing more.

    POLARS_MAX_THREADS=1 PYTHONPATH=build/src/python:python .venv/bin/python bench/expression_first_read.py

Ours and the parts alternate; each time is the minimum over the rounds.
"""

import os
import time

import numpy as np

import sarnel_rs as s

from bench_util import size

N = size(1_000_000, 2000)
ROUNDS = size(int(os.environ.get("ROUNDS", "7")), 1)

# (expression, its command nodes as directives of their own, its operators over data columns)
CASES = [
    ("ema:50 > ema:200", ["ema:50", "ema:200"], "close > open"),
    ("close > ma:20", ["ma:20"], "close > open"),
    ("rsi:14 < 30", ["rsi:14"], "close < 30"),
    ("macd.signal > macd", ["macd.signal", "macd"], "close > open"),
    ("ma:20@(close - open)", ["ma:20"], "close - open"),
    ("ema:5@(ema:5)", ["ema:5", "ema:5@close"], None),
    ("boll@(ema:5)", ["ema:5", "boll"], None),
    ("(ema:5 + ema:10) / 2", ["ema:5", "ema:10"], "(close + open) / 2"),
    ("(rsi:14 > 50) & (close > ema:20)", ["rsi:14", "ema:20"], "(close > 50) & (close > open)"),
    ("atr:14 * 2 > tr", ["atr:14", "tr"], "close * 2 > open"),
]


def bars(n):
    rng = np.random.default_rng(1)
    c = 100 + np.cumsum(rng.normal(0, 1, n))
    return s.DataFrame({"open": c + rng.normal(0, 0.3, n), "high": c + 1, "low": c - 1, "close": c,
                        "volume": rng.uniform(1, 2, n)})


def first_read(df, d):
    f = df.copy()
    t0 = time.perf_counter()
    f[d]
    return time.perf_counter() - t0


def main():
    df = bars(N)
    print(f"first read of an expression vs its nodes' first reads plus its operators, {N:,} bars, "
          f"min of {ROUNDS} (ms)")
    print(f"{'expression':36s} {'ours':>8s} {'nodes':>8s} {'ops':>8s} {'ratio':>7s}  goal <= 1.1")
    worst = 0.0
    for expr, nodes, ops in CASES:
        best = {"ours": 1e9, "ops": 1e9}
        best_nodes = [1e9] * len(nodes)
        for _ in range(ROUNDS):
            best["ours"] = min(best["ours"], first_read(df, expr))
            for i, d in enumerate(nodes):
                best_nodes[i] = min(best_nodes[i], first_read(df, d))
            if ops:
                best["ops"] = min(best["ops"], first_read(df, ops))
        parts = sum(best_nodes) + (best["ops"] if ops else 0.0)
        ratio = best["ours"] / parts
        worst = max(worst, ratio)
        print(f"{expr:36s} {best['ours'] * 1e3:8.2f} {sum(best_nodes) * 1e3:8.2f} "
              f"{(best['ops'] if ops else 0.0) * 1e3:8.2f} {ratio:6.2f}x  {'ok' if ratio <= 1.1 else 'MISS'}")
    print(f"worst ratio {worst:.2f}x")


if __name__ == "__main__":
    main()
