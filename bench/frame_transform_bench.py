"""DataFrame transforms on 10^6 rows x 5 float64 columns (1% NaN) plus an int64 and a bool column,
against pandas and polars (one thread), in one run. Goals: <= 0.5x pandas (rank <= 1.0x); rename and
drop share column buffers, so their time stays flat from 10^3 to 10^6 rows.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/frame_transform_bench.py [rows]
"""
import os

os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np
import pandas as pd
import polars as pl

import sarnel_rs as s
from bench_util import best_of, rows_arg


def frames(n, seed=9):
    rng = np.random.default_rng(seed)
    cols = {}
    for k in range(5):
        x = np.cumsum(rng.normal(0, 1, n)) + 100
        x[rng.integers(0, n, n // 100)] = np.nan
        cols[f"f{k}"] = x
    cols["i"] = rng.integers(0, 1000, n)
    cols["b"] = rng.random(n) < 0.5
    return s.DataFrame(cols), pd.DataFrame(cols), pl.DataFrame(cols, nan_to_null=True)


def main():
    n = rows_arg()
    ours, pdf, pol = frames(n)
    floats = [f"f{k}" for k in range(5)]
    of, pf, lf = ours[floats], pdf[floats], pol.select(floats)
    cond_o, cond_p = of.notna(), pf.notna()
    cases = [
        ("abs", lambda: of.abs(), lambda: pf.abs(), lambda: lf.select(pl.all().abs())),
        ("clip", lambda: of.clip(lower=90, upper=110), lambda: pf.clip(90, 110), lambda: lf.select(pl.all().clip(90, 110))),
        ("diff", lambda: of.diff(), lambda: pf.diff(), lambda: lf.select(pl.all().diff())),
        ("shift", lambda: of.shift(1), lambda: pf.shift(1), lambda: lf.select(pl.all().shift(1))),
        ("round", lambda: of.round(2), lambda: pf.round(2), lambda: lf.select(pl.all().round(2))),
        ("cumsum", lambda: of.cumsum(), lambda: pf.cumsum(), lambda: lf.select(pl.all().cum_sum())),
        ("cummax", lambda: of.cummax(), lambda: pf.cummax(), lambda: lf.select(pl.all().cum_max())),
        ("isna", lambda: ours.isna(), lambda: pdf.isna(), lambda: pol.select(pl.all().is_null())),
        ("ffill", lambda: of.ffill(), lambda: pf.ffill(), lambda: lf.select(pl.all().forward_fill())),
        ("fillna", lambda: of.fillna(0.0), lambda: pf.fillna(0.0), lambda: lf.fill_null(0.0)),
        ("dropna", lambda: of.dropna(), lambda: pf.dropna(), lambda: lf.drop_nulls()),
        ("where", lambda: of.where(cond_o, 0.0), lambda: pf.where(cond_p, 0.0), None),
        ("replace", lambda: ours[["i"]].replace(5, 6), lambda: pdf[["i"]].replace(5, 6),
         lambda: pol.select(pl.col("i").replace(5, 6))),
        ("interpolate", lambda: of.interpolate(), lambda: pf.interpolate(), lambda: lf.select(pl.all().interpolate())),
        ("astype(float32)", lambda: of.astype({c: "float32" for c in floats}), lambda: pf.astype("float32"),
         lambda: lf.select(pl.all().cast(pl.Float32))),
        ("rank", lambda: of.rank(), lambda: pf.rank(), lambda: lf.select(pl.all().rank())),
    ]
    print(f"{n} rows; best of 3 (ms); goals: <= 0.5x pandas (rank <= 1.0x)")
    print(f"{'transform':<18} {'sarnel':>9} {'pandas':>9} {'polars':>9} {'/pandas':>8} {'/polars':>8}  goal")
    for name, a, b, c in cases:
        ta, tb = best_of(a), best_of(b)
        tc = best_of(c) if c else None
        goal = 1.0 if name == "rank" else 0.5
        polars_text = f"{tc * 1e3:9.2f}" if tc else f"{'-':>9}"
        ratio_polars = f"{ta / tc:8.2f}" if tc else f"{'-':>8}"
        print(f"{name:<18} {ta * 1e3:9.2f} {tb * 1e3:9.2f} {polars_text} {ta / tb:8.2f} {ratio_polars}  "
              f"{'ok' if ta / tb <= goal else 'MISSED'}")
    print("\nrename / drop(axis=1) per call (µs): flat when column buffers are shared")
    for rows in (10**3, 10**6):
        small, _, _ = frames(rows)
        tr = best_of(lambda: small.rename({"f0": "g0"}))
        td = best_of(lambda: small.drop(["f0"], axis=1))
        print(f"{rows:<9} rename {tr * 1e6:8.1f}   drop {td * 1e6:8.1f}")


if __name__ == "__main__":
    main()
