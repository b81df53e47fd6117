"""Series reductions, statistics and column kernels against pandas and polars (one thread).

Run after building (`cmake --build build`):
    PYTHONPATH=build/src/python:python .venv/bin/python bench/series_stats_bench.py [rows]

Times each operation on a float64 series (1% NaN) and an int64 series, ours and each peer in turns
(paired, alternating which goes first), and prints the median milliseconds with the median ratios
ours/pandas and ours/polars measured in the same run.
"""

import os
import sys

os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import polars as pl  # noqa: E402

import sarnel_rs  # noqa: E402
from bench_util import paired  # noqa: E402


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(7)
    f = rng.normal(100.0, 5.0, n)
    f[rng.random(n) < 0.01] = np.nan
    g = f + rng.normal(0.0, 1.0, n)
    i = rng.integers(-1_000_000, 1_000_000, n)
    frame = sarnel_rs.DataFrame({"f": f, "g": g, "i": i})
    ours = {"float64": (frame["f"], frame["g"]), "int64": (frame["i"], frame["i"])}
    theirs = {"float64": (pd.Series(f), pd.Series(g)), "int64": (pd.Series(i), pd.Series(i))}
    pls = {"float64": (pl.Series(f, nan_to_null=True), pl.Series(g, nan_to_null=True)),
           "int64": (pl.Series(i), pl.Series(i))}

    ops = [
        ("sum", lambda s, o: s.sum(), lambda s, o: s.sum(), lambda s, o: s.sum()),
        ("mean", lambda s, o: s.mean(), lambda s, o: s.mean(), lambda s, o: s.mean()),
        ("var", lambda s, o: s.var(), lambda s, o: s.var(), lambda s, o: s.var()),
        ("std", lambda s, o: s.std(), lambda s, o: s.std(), lambda s, o: s.std()),
        ("sem", lambda s, o: s.sem(), lambda s, o: s.sem(), None),
        ("skew", lambda s, o: s.skew(), lambda s, o: s.skew(), lambda s, o: s.skew(bias=False)),
        ("kurt", lambda s, o: s.kurt(), lambda s, o: s.kurt(), lambda s, o: s.kurtosis(bias=False)),
        ("median", lambda s, o: s.median(), lambda s, o: s.median(), lambda s, o: s.median()),
        ("quantile(0.9)", lambda s, o: s.quantile(0.9), lambda s, o: s.quantile(0.9),
         lambda s, o: s.quantile(0.9, "linear")),
        ("min", lambda s, o: s.min(), lambda s, o: s.min(), lambda s, o: s.min()),
        ("idxmax", lambda s, o: s.idxmax(), lambda s, o: s.idxmax(), lambda s, o: s.arg_max()),
        ("describe", lambda s, o: s.describe(), lambda s, o: s.describe(), lambda s, o: s.describe()),
        ("corr", lambda s, o: s.corr(o), lambda s, o: s.corr(o),
         lambda s, o: pl.DataFrame({"a": s, "b": o}).select(pl.corr("a", "b"))),
        ("cov", lambda s, o: s.cov(o), lambda s, o: s.cov(o),
         lambda s, o: pl.DataFrame({"a": s, "b": o}).select(pl.cov("a", "b"))),
        ("cumsum", lambda s, o: s.cumsum(), lambda s, o: s.cumsum(), lambda s, o: s.cum_sum()),
        ("diff", lambda s, o: s.diff(), lambda s, o: s.diff(), lambda s, o: s.diff()),
        ("clip", lambda s, o: s.clip(95, 105), lambda s, o: s.clip(95, 105), lambda s, o: s.clip(95, 105)),
        ("abs", lambda s, o: s.abs(), lambda s, o: s.abs(), lambda s, o: s.abs()),
        ("rank", lambda s, o: s.rank(), lambda s, o: s.rank(), lambda s, o: s.rank()),
    ]
    print(f"{n} rows; ms, medians of paired runs; ratio = ours / peer (goal <= 0.5x pandas)")
    print(f"{'operation':24s} {'ours':>9s} {'pandas':>9s} {'polars':>9s} {'/pandas':>8s} {'/polars':>8s}")
    for kind in ["float64", "int64"]:
        for name, a, b, c in ops:
            t_ours, t_pd, r_pd = paired(lambda: a(*ours[kind]), lambda: b(*theirs[kind]))
            t_pl, r_pl = f"{'-':>9s}", f"{'-':>8s}"
            if c is not None:
                _, t, r = paired(lambda: a(*ours[kind]), lambda: c(*pls[kind]))
                t_pl, r_pl = f"{t * 1e3:9.2f}", f"{r:8.2f}"
            print(f"{kind + ' ' + name:24s} {t_ours * 1e3:9.2f} {t_pd * 1e3:9.2f} {t_pl} {r_pd:8.2f} {r_pl}")


if __name__ == "__main__":
    main()
