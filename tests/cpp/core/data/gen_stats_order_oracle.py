"""Writes stats_oracle.txt and order_oracle.txt: random data with NaN / missing values and the answers
of pandas, for the statistics and ordering tests of test_core. Re-run after changing the sample:

    python tests/cpp/core/data/gen_stats_order_oracle.py
"""
import pathlib
import random
import warnings

import numpy as np
import pandas as pd

HERE = pathlib.Path(__file__).parent


def fmt(v):
    if v is None or (isinstance(v, float) and np.isnan(v)) or v is pd.NA:
        return "NA"
    if isinstance(v, (float, np.floating)):
        return repr(float(v))
    return str(v)


def floats(rng, n, nan_rate):
    pool = [rng.choice([1.0, 2.5, -3.0, 0.0]) for _ in range(3)]
    out = []
    for _ in range(n):
        r = rng.random()
        if r < nan_rate:
            out.append(float("nan"))
        elif r < nan_rate + 0.15:
            out.append(rng.choice(pool))
        else:
            out.append(rng.uniform(-100, 100) * (10 ** rng.randint(-3, 3)))
    return out


def stats_lines(rng):
    lines = []
    for case in range(150):
        n = rng.choice([0, 1, 2, 3, 4, 5, 8, 20, 60])
        x = floats(rng, n, rng.choice([0.0, 0.1, 0.4]))
        y = floats(rng, n + rng.choice([0, 0, 2]), rng.choice([0.0, 0.2]))
        if case % 10 == 0 and n:
            x = [7.0] * n  # no spread
        sx, sy = pd.Series(x, dtype="float64"), pd.Series(y, dtype="float64")
        m = min(len(x), len(y))
        cov = sx[:m].cov(sy[:m])
        corr = sx[:m].corr(sy[:m])
        lines.append("X " + " ".join(fmt(v) for v in x))
        lines.append("Y " + " ".join(fmt(v) for v in y))
        skew, kurt = sx.skew(), sx.kurt()
        # A sample without spread has skewness and kurtosis 0 here (pandas 3 answers NaN).
        kept = sx.dropna()
        if kept.nunique() == 1:
            skew = 0.0 if len(kept) >= 3 else skew
            kurt = 0.0 if len(kept) >= 4 else kurt
        lines.append("R %s %s %s %s" % (fmt(cov), fmt(corr), fmt(skew), fmt(kurt)))
    return lines


def order_lines(rng):
    lines = []
    for case in range(120):
        n = rng.choice([0, 1, 2, 5, 12, 30, 64, 100])
        kind = ["f64", "i64", "str"][case % 3]
        if kind == "f64":
            vals = floats(rng, n, 0.2)
            s = pd.Series(vals, dtype="float64")
        elif kind == "i64":
            vals = [None if rng.random() < 0.2 else rng.randint(-5, 5) * rng.choice([1, 10**15]) for _ in range(n)]
            s = pd.Series(vals, dtype="Int64")
        else:
            alphabet = ["a", "ab", "abc", "b", "B", "Z", "z", "\u00e9", ""]
            vals = [None if rng.random() < 0.2 else rng.choice(alphabet) for _ in range(n)]
            s = pd.Series(vals, dtype="string")
        asc = list(s.sort_values(ascending=True, kind="stable", na_position="last").index)
        desc = list(s.sort_values(ascending=False, kind="stable", na_position="last").index)
        present = s.notna().any()
        imax = s.idxmax() if present else None
        imin = s.idxmin() if present else None
        uniq_first = []
        seen = set()
        saw_missing = False
        for i, v in enumerate(s):
            if v is pd.NA or (isinstance(v, float) and np.isnan(v)):
                if not saw_missing:
                    uniq_first.append(-(i + 1))
                    saw_missing = True
                continue
            key = 0.0 if kind == "f64" and v == 0 else v
            if key not in seen:
                seen.add(key)
                uniq_first.append(i)
        assert len(pd.unique(s)) == len(uniq_first)
        nunique = s.nunique()
        lines.append("V %s %s" % (kind, " ".join(fmt(v).replace(" ", "\\s") if v != "" else "\\e" for v in vals)))
        lines.append("A " + " ".join(map(str, asc)))
        lines.append("D " + " ".join(map(str, desc)))
        lines.append("E %s %s %d" % (fmt(imax), fmt(imin), nunique))
        lines.append("U " + " ".join(map(str, uniq_first)))
        if kind != "str":
            lines.append("C " + " ".join(fmt(v) for v in s.cummax()))
            lines.append("c " + " ".join(fmt(v) for v in s.cummin()))
        else:
            lines.append("C")
            lines.append("c")
    return lines


def main():
    warnings.filterwarnings("ignore")
    rng = random.Random(1214)
    (HERE / "stats_oracle.txt").write_text("\n".join(stats_lines(rng)) + "\n")
    (HERE / "order_oracle.txt").write_text("\n".join(order_lines(rng)) + "\n")


if __name__ == "__main__":
    main()
