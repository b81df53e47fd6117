"""DataFrame reductions, summaries and row selection against pandas and polars (one thread).

Run after building (`cmake --build build`):
    PYTHONPATH=build/src/python:python .venv/bin/python bench/frame_reduce_bench.py [rows]

The frame holds five float64 columns (1% NaN) and one int64 column. Times ours and each peer in turns
(paired, alternating which goes first) and prints the median milliseconds and the median ratios
ours/pandas and ours/polars measured in the same run. Goals: <= 0.5x pandas for
sum, mean, std, min, max and count; <= 1.0x pandas for the rest.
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
    rng = np.random.default_rng(5)
    data = {}
    for name in ["open", "high", "low", "close", "volume"]:
        v = np.round(rng.normal(100.0, 5.0, n), 2)
        v[rng.random(n) < 0.01] = np.nan
        data[name] = v
    data["count"] = rng.integers(0, 1000, n)
    ours = sarnel_rs.DataFrame(data)
    theirs = pd.DataFrame(data)
    pls = pl.DataFrame({k: pl.Series(v, nan_to_null=True) if v.dtype == float else v for k, v in data.items()})

    ops = [
        ("sum", lambda d: d.sum(), lambda d: d.sum(), lambda d: d.sum()),
        ("mean", lambda d: d.mean(), lambda d: d.mean(), lambda d: d.mean()),
        ("var", lambda d: d.var(), lambda d: d.var(), lambda d: d.var()),
        ("std", lambda d: d.std(), lambda d: d.std(), lambda d: d.std()),
        ("sem", lambda d: d.sem(), lambda d: d.sem(), None),
        ("skew", lambda d: d.skew(), lambda d: d.skew(), lambda d: d.select(pl.all().skew(bias=False))),
        ("kurt", lambda d: d.kurt(), lambda d: d.kurt(), lambda d: d.select(pl.all().kurtosis(bias=False))),
        ("min", lambda d: d.min(), lambda d: d.min(), lambda d: d.min()),
        ("max", lambda d: d.max(), lambda d: d.max(), lambda d: d.max()),
        ("count", lambda d: d.count(), lambda d: d.count(), lambda d: d.count()),
        ("median", lambda d: d.median(), lambda d: d.median(), lambda d: d.median()),
        ("quantile(0.9)", lambda d: d.quantile(0.9), lambda d: d.quantile(0.9),
         lambda d: d.quantile(0.9, "linear")),
        ("describe", lambda d: d.describe(), lambda d: d.describe(), lambda d: d.describe()),
        ("nunique", lambda d: d.nunique(), lambda d: d.nunique(), lambda d: d.select(pl.all().n_unique())),
        ("corr", lambda d: d.corr(), lambda d: d.corr(), lambda d: d.select(pl.exclude("count")).corr()),
        ("cov", lambda d: d.cov(), lambda d: d.cov(), None),
        ("duplicated", lambda d: d.duplicated(), lambda d: d.duplicated(), lambda d: d.is_duplicated()),
        ("drop_duplicates", lambda d: d.drop_duplicates(), lambda d: d.drop_duplicates(),
         lambda d: d.unique(maintain_order=True)),
        ("nlargest(5)", lambda d: d.nlargest(5, "close"), lambda d: d.nlargest(5, "close"),
         lambda d: d.top_k(5, by="close")),
        ("sort_index", lambda d: d.sort_index(), lambda d: d.sort_index(kind="stable"),
         lambda d: d.with_row_index().sort("index")),
    ]
    print(f"{n} rows x 6 columns; ms, medians of paired runs; ratio = ours / peer")
    print(f"{'operation':18s} {'ours':>9s} {'pandas':>9s} {'polars':>9s} {'/pandas':>8s} {'/polars':>8s}")
    for name, a, b, c in ops:
        if not hasattr(ours, name.split("(")[0]):
            print(f"{name:18s} {'(not built)':>9s}")
            continue
        t_ours, t_pd, r_pd = paired(lambda: a(ours), lambda: b(theirs))
        t_pl, r_pl = f"{'-':>9s}", f"{'-':>8s}"
        if c is not None:
            _, t, r = paired(lambda: a(ours), lambda: c(pls))
            t_pl, r_pl = f"{t * 1e3:9.2f}", f"{r:8.2f}"
        print(f"{name:18s} {t_ours * 1e3:9.2f} {t_pd * 1e3:9.2f} {t_pl} {r_pd:8.2f} {r_pl}")


if __name__ == "__main__":
    main()
