"""Series methods against pandas and polars (one thread) on the same columns, as ratios.

    POLARS_MAX_THREADS=1 python bench/series_methods_bench.py [rows]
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
    f = rng.standard_normal(n)
    f[rng.random(n) < 0.05] = np.nan
    ints = rng.integers(0, 1000, n)
    values = rng.integers(0, 1000, 100)
    cond = rng.random(n) < 0.5
    df = sarnel_rs.DataFrame({"f": f, "i": ints, "c": cond})
    s, si, sc = df["f"], df["i"], df["c"]
    p, pi, pc = pd.Series(f), pd.Series(ints), pd.Series(cond)
    q, qi, qc = pl.Series("f", f, nan_to_null=True), pl.Series("i", ints), pl.Series("c", cond)
    texts = np.array([f"k{v}" for v in range(1000)], dtype=object)[ints]
    st, pt, qt = sarnel_rs.DataFrame({"t": list(texts)})["t"], pd.Series(texts), pl.Series("t", list(texts))
    asked_texts = list(texts[:100])
    # Texts longer than seven bytes (hashed, not read as integers): 1000 distinct, and about half
    # of the rows distinct.
    long_texts = np.array([f"instrument-{v:05d}" for v in range(1000)], dtype=object)[ints]
    sl, plt, ql = sarnel_rs.DataFrame({"t": list(long_texts)})["t"], pd.Series(long_texts), pl.Series("t", list(long_texts))
    many = np.array([f"order-id-{v:09d}" for v in rng.integers(0, n // 2 + 1, n)], dtype=object)
    sm, pm, qm = sarnel_rs.DataFrame({"t": list(many)})["t"], pd.Series(many), pl.Series("t", list(many))
    walk = 100.0 + np.cumsum(rng.normal(0.0, 0.01, n))
    sw, pw, qw = sarnel_rs.DataFrame({"w": walk})["w"], pd.Series(walk), pl.Series("w", walk)
    few = [0.5, -0.0, 1.25]
    # A frame of two float columns under shuffled int64 labels, for ordering by the labels.
    keys = rng.permutation(n).astype(np.int64) * 7 - n
    pk = pd.DataFrame({"a": f, "b": -f}, index=pd.Index(keys, name="key"))
    dk = sarnel_rs.DataFrame.from_pandas(pk)
    qk = pl.DataFrame({"key": keys, "a": q, "b": -q})

    cases = [
        ("sort_values (f64, NaN)", lambda: s.sort_values(), lambda: p.sort_values(kind="stable"),
         lambda: q.sort()),
        ("sort_values desc (f64)", lambda: s.sort_values(ascending=False),
         lambda: p.sort_values(ascending=False, kind="stable"), lambda: q.sort(descending=True)),
        ("sort_values (f64 walk)", lambda: sw.sort_values(), lambda: pw.sort_values(kind="stable"),
         lambda: qw.sort()),
        ("sort_values (i64)", lambda: si.sort_values(), lambda: pi.sort_values(kind="stable"), lambda: qi.sort()),
        ("rank (f64)", lambda: s.rank(), lambda: p.rank(), lambda: q.rank()),
        ("DataFrame.sort_index", lambda: dk.sort_index(), lambda: pk.sort_index(kind="stable"),
         lambda: qk.sort("key", maintain_order=True)),
        ("value_counts (i64)", lambda: si.value_counts(), lambda: pi.value_counts(), lambda: qi.value_counts(sort=True)),
        ("drop_duplicates (i64)", lambda: si.drop_duplicates(), lambda: pi.drop_duplicates(),
         lambda: qi.unique(maintain_order=True)),
        ("isin (100 values)", lambda: si.isin(values.tolist()), lambda: pi.isin(values), lambda: qi.is_in(values)),
        ("fillna", lambda: s.fillna(0.0), lambda: p.fillna(0.0), lambda: q.fill_null(0.0)),
        ("ffill", lambda: s.ffill(), lambda: p.ffill(), lambda: q.forward_fill()),
        ("shift", lambda: s.shift(1), lambda: p.shift(1), lambda: q.shift(1)),
        ("where", lambda: s.where(sc, 0.0), lambda: p.where(pc, 0.0), lambda: pl.select(pl.when(qc).then(q).otherwise(0.0))),
        ("astype float64 (i64)", lambda: si.astype("float64"), lambda: pi.astype("float64"), lambda: qi.cast(pl.Float64)),
        ("interpolate", lambda: s.interpolate(), lambda: p.interpolate(limit_area="inside"), lambda: q.interpolate()),
        ("nlargest(10)", lambda: s.nlargest(10), lambda: p.nlargest(10), lambda: q.top_k(10)),
        ("unique (i64)", lambda: si.unique(), lambda: pi.unique(), lambda: qi.unique(maintain_order=True)),
        ("is_unique (i64)", lambda: si.is_unique, lambda: pi.is_unique, lambda: qi.is_unique().all()),
        ("isin (f64, 3 values)", lambda: s.isin(few), lambda: p.isin(few), lambda: q.is_in(few)),
        ("value_counts (str)", lambda: st.value_counts(), lambda: pt.value_counts(),
         lambda: qt.value_counts(sort=True)),
        ("drop_duplicates (str)", lambda: st.drop_duplicates(), lambda: pt.drop_duplicates(),
         lambda: qt.unique(maintain_order=True)),
        ("value_counts (long str)", lambda: sl.value_counts(), lambda: plt.value_counts(),
         lambda: ql.value_counts(sort=True)),
        ("drop_duplicates (long)", lambda: sl.drop_duplicates(), lambda: plt.drop_duplicates(),
         lambda: ql.unique(maintain_order=True)),
        ("duplicated (long str)", lambda: sl.duplicated(), lambda: plt.duplicated(), lambda: ql.is_duplicated()),
        ("unique (long str)", lambda: sl.unique(), lambda: plt.unique(), lambda: ql.unique(maintain_order=True)),
        ("nunique (long str)", lambda: sl.nunique(), lambda: plt.nunique(), lambda: ql.n_unique()),
        ("value_counts (many str)", lambda: sm.value_counts(), lambda: pm.value_counts(),
         lambda: qm.value_counts(sort=True)),
        ("drop_duplicates (many)", lambda: sm.drop_duplicates(), lambda: pm.drop_duplicates(),
         lambda: qm.unique(maintain_order=True)),
        ("nunique (many str)", lambda: sm.nunique(), lambda: pm.nunique(), lambda: qm.n_unique()),
        ("isin (str, 100 values)", lambda: st.isin(asked_texts), lambda: pt.isin(asked_texts),
         lambda: qt.is_in(asked_texts)),
    ]
    print(f"{n} rows; ratios below 1 mean sarnel is faster (goal: <= 0.5 x pandas)")
    print(f"{'method':24s} {'sarnel':>9s} {'pandas':>9s} {'polars':>9s}  {'/pandas':>7s} {'/polars':>7s}")
    for name, ours, theirs, polars in cases:
        t_ours = best_of(ours, runs=7)
        t_pd = best_of(theirs, runs=7)
        t_pl = best_of(polars, runs=7)
        print(f"{name:24s} {t_ours * 1e3:7.3f}ms {t_pd * 1e3:7.3f}ms {t_pl * 1e3:7.3f}ms  "
              f"{t_ours / t_pd:7.2f} {t_ours / t_pl:7.2f}")


if __name__ == "__main__":
    main()
