"""Arrow export and import against pandas' and polars' own conversions, in one run.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/arrow_bench.py

Prints `pa.table(df)` against `pa.Table.from_pandas` (goal ratio <= 0.5), `pl.DataFrame(df)` against
`pl.from_pandas` (goal <= 1.0), and int64 / str export and a null-free import at 10^3 .. 10^6 rows,
which must stay flat (zero copy). Then the import of a 10^6-row str column (ASCII, and text with
accented characters), whose bytes are read once for their UTF-8, against polars' import of it.
"""
import os
import time

os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa

import sarnel_rs as s
from bench_util import best_of as best
from bench_util import size




def main():
    pa.set_cpu_count(1)
    n = size(1_000_000, 1000)
    rng = np.random.default_rng(3)
    cols = {f"c{k}": rng.normal(size=n) for k in range(5)}
    cols["v"] = rng.integers(0, 1000, n)
    df = s.DataFrame(cols)
    pdf = pd.DataFrame(cols)
    print(f"10^6 rows x 5 float64 + 1 int64; best of 7 (ms)")
    ours, theirs = best(lambda: pa.table(df)), best(lambda: pa.Table.from_pandas(pdf, nthreads=1))
    print(f"pa.table(df)        {ours * 1e3:8.3f}   pa.Table.from_pandas {theirs * 1e3:8.3f}   ratio {ours / theirs:6.3f}  (goal <= 0.5)")
    ours, theirs = best(lambda: pl.DataFrame(df)), best(lambda: pl.from_pandas(pdf))
    print(f"pl.DataFrame(df)    {ours * 1e3:8.3f}   pl.from_pandas       {theirs * 1e3:8.3f}   ratio {ours / theirs:6.3f}  (goal <= 1.0)")
    print("\nrows        int64 export   str export   null-free import (µs)")
    for rows in size((10**3, 10**4, 10**5, 10**6), (10, 1000)):
        frame = s.DataFrame({"i": np.arange(rows), "s": [f"{k}" for k in range(min(rows, 1000))] * (rows // min(rows, 1000))})
        table = pa.table({"x": np.arange(rows, dtype="float64")})
        e_int = best(lambda: pa.array(frame["i"]))
        e_str = best(lambda: pa.array(frame["s"]))
        imp = best(lambda: s.DataFrame.from_arrow(table))
        print(f"{rows:<10} {e_int * 1e6:12.1f} {e_str * 1e6:12.1f} {imp * 1e6:16.1f}")
    print("\n10^6-row str column import; best of 7 (ms)")
    for label, word in (("ascii", "sym"), ("accented", "caf\u00e9")):
        table = pa.table({"s": pa.array([f"{word}{k % 5000}" for k in range(n)])})
        ours, theirs = best(lambda: s.DataFrame.from_arrow(table)), best(lambda: pl.from_arrow(table))
        print(f"{label:9s} from_arrow {ours * 1e3:8.3f}   pl.from_arrow {theirs * 1e3:8.3f}   ratio {ours / theirs:6.3f}")


if __name__ == "__main__":
    main()
