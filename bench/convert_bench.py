"""Times building a frame from Python values (lists of floats, ints, strings, a NumPy array, a list
of datetimes) next to pandas doing the same, in one run.

Run after a build:
    PYTHONPATH=build/src/python .venv/bin/python bench/convert_bench.py [rows]
Prints best-of-five milliseconds for each and the ratio sarnel / pandas (below 1 is faster).
"""

import datetime as dt
import sys
import time

import numpy as np
import pandas as pd

import sarnel_rs


def best_ms(fn, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best * 1e3


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(7)
    start = dt.datetime(2024, 1, 1)
    inputs = {
        "list of floats": [float(x) for x in rng.random(n)],
        "list of ints": list(range(n)),
        "list of ints with None": [None if i % 10 == 0 else i for i in range(n)],
        "list of strs": [str(i) for i in range(n)],
        "float64 array": rng.random(n),
        "list of datetimes": [start + dt.timedelta(minutes=i) for i in range(n // 10)],
    }
    print(f"{'input':<26}{'sarnel ms':>12}{'pandas ms':>12}{'ratio':>8}")
    for name, values in inputs.items():
        ours = best_ms(lambda: sarnel_rs.DataFrame({"a": values}))
        peer = best_ms(lambda: pd.DataFrame({"a": values}))
        print(f"{name:<26}{ours:>12.2f}{peer:>12.2f}{ours / peer:>8.2f}")


if __name__ == "__main__":
    main()
