"""Series operators against pandas and polars (one thread) on the same columns, as ratios.

    POLARS_MAX_THREADS=1 python bench/series_operators_bench.py [rows]
"""

import os
import sys

os.environ.setdefault("POLARS_MAX_THREADS", "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import polars as pl  # noqa: E402

import sarnel_rs  # noqa: E402
from bench_util import best_of  # noqa: E402


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(0)
    cols = {k: rng.standard_normal(n) for k in "abcd"}
    cols["ia"] = rng.integers(-1000, 1000, n)
    cols["ib"] = rng.integers(1, 100, n)
    df = sarnel_rs.DataFrame(cols)
    ours = {k: df[k] for k in cols}
    ours["m"] = ours["a"] > ours["b"]
    pds = {k: pd.Series(v) for k, v in cols.items()}
    pds["m"] = pds["a"] > pds["b"]
    pls = {k: pl.Series(k, v) for k, v in cols.items()}
    pls["m"] = pls["a"] > pls["b"]

    cases = [
        ("a + b", lambda s: s["a"] + s["b"], None),
        ("a * 2.5", lambda s: s["a"] * 2.5, None),
        ("a / b", lambda s: s["a"] / s["b"], None),
        ("int64 a // b", lambda s: s["ia"] // s["ib"], None),
        ("a > b", lambda s: s["a"] > s["b"], None),
        ("(a > b) & (c < d)", lambda s: (s["a"] > s["b"]) & (s["c"] < s["d"]), None),
        ("~m", lambda s: ~s["m"], None),
        ("sqrt", lambda s: s["a"].sqrt(), lambda s: np.sqrt(s["a"]) if isinstance(s["a"], pd.Series) else s["a"].sqrt()),
        ("round(2)", lambda s: s["a"].round(2), None),
    ]
    print(f"{n} rows; ratios below 1 mean sarnel is faster (goal: <= 0.5 x pandas)")
    print(f"{'operation':20s} {'sarnel':>9s} {'pandas':>9s} {'polars':>9s}  {'/pandas':>7s} {'/polars':>7s}")
    with np.errstate(all="ignore"):
        for name, fn, peer_fn in cases:
            peer_fn = peer_fn or fn
            t_ours = best_of(lambda: fn(ours), runs=15)
            t_pd = best_of(lambda: peer_fn(pds), runs=15)
            t_pl = best_of(lambda: peer_fn(pls), runs=15)
            print(f"{name:20s} {t_ours * 1e3:7.3f}ms {t_pd * 1e3:7.3f}ms {t_pl * 1e3:7.3f}ms  "
                  f"{t_ours / t_pd:7.2f} {t_ours / t_pl:7.2f}")


if __name__ == "__main__":
    main()
