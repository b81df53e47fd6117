"""Hashes every output bit of the window aggregations (rolling, expanding and ewm of a series, each
statistic with its options, and the frame forms) over adversarial columns, to prove that a change
meant only for speed leaves every value as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/window_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/window_hashes.py --check before.json

The inputs are the reduction hashes' columns (NaNs of both signs with payloads, infinities, signed
zeros, subnormals, the largest doubles, integer extremes, missing rows, heavy ties, every short length
around the blocks and bitmap words, views from an odd row), up to a few thousand rows: the sorted
statistics of an expanding window cost a pass per row. One hash per frame, column and window;
--check names those that moved, so a change that is meant to move some cases shows which.
"""

import hashlib
import warnings

import numpy as np
import pandas as pd
import sarnel_rs as s

from bench_util import SMOKE, sizes
from bit_hashes import outcome, save_or_check_main
from reduction_hashes import result_bits, with_extra_columns
from transform_hashes import LENGTHS, columns

ROLLING = [
    ("rolling(1)", lambda x: x.rolling(1)),
    ("rolling(2)", lambda x: x.rolling(2)),
    ("rolling(5,2)", lambda x: x.rolling(5, min_periods=2)),
    ("rolling(4,0,center)", lambda x: x.rolling(4, min_periods=0, center=True)),
    ("rolling(33,1,center)", lambda x: x.rolling(33, min_periods=1, center=True)),
    ("rolling(2**63-1,1)", lambda x: x.rolling(2**63 - 1, min_periods=1)),
    ("expanding()", lambda x: x.expanding()),
    ("expanding(4)", lambda x: x.expanding(4)),
]
EWM = [
    ("ewm(span=3)", lambda x: x.ewm(span=3)),
    ("ewm(alpha=1)", lambda x: x.ewm(alpha=1.0, min_periods=2)),
    ("ewm(com=0.5,adjust=False)", lambda x: x.ewm(com=0.5, adjust=False)),
    ("ewm(halflife=4,ignore_na)", lambda x: x.ewm(halflife=4.0, ignore_na=True, min_periods=3)),
    ("ewm(alpha=0.1,adjust=False,ignore_na)", lambda x: x.ewm(alpha=0.1, adjust=False, ignore_na=True)),
]
ROLLING_STATS = [
    ("count", lambda r: r.count()), ("nunique", lambda r: r.nunique()), ("sum", lambda r: r.sum()),
    ("mean", lambda r: r.mean()), ("median", lambda r: r.median()), ("min", lambda r: r.min()),
    ("max", lambda r: r.max()), ("var", lambda r: r.var()), ("var(0)", lambda r: r.var(0)),
    ("std", lambda r: r.std()), ("sem(2)", lambda r: r.sem(2)), ("skew", lambda r: r.skew()),
    ("kurt", lambda r: r.kurt()), ("first", lambda r: r.first()), ("last", lambda r: r.last()),
] + [(f"quantile({q},{how})", lambda r, q=q, how=how: r.quantile(q, how))
     for q in (0.0, 0.3, 0.5, 1.0) for how in ("linear", "lower", "higher", "nearest", "midpoint")] + [
    (f"rank({m},{a},{p})", lambda r, m=m, a=a, p=p: r.rank(m, a, p))
    for m in ("average", "min", "max") for a in (True, False) for p in (False, True)]
EWM_STATS = [
    ("mean", lambda e: e.mean()), ("sum", lambda e: e.sum()), ("var", lambda e: e.var()),
    ("var(bias)", lambda e: e.var(True)), ("std", lambda e: e.std()), ("std(bias)", lambda e: e.std(True)),
]


def frames():
    for n in LENGTHS:
        df = with_extra_columns(columns(n, 1000 + n), n, 2000 + n)
        yield f"n{n}", df
        if n > 3:
            yield f"n{n}_from3", df.iloc[3:]


# Rolling kurtosis recomputes each window from its rows, whole blocks of full windows free of NaN side
# by side in vector lanes and every other row alone: columns with long clean stretches (so that the
# blocks run, with NaNs of both signs and payloads breaking them at every offset) and the cases a
# window meets alone, over windows around the vector widths and block sizes and with min_periods.
KURT_WINDOWS = sizes([4, 5, 7, 8, 9, 15, 16, 17, 30, 31, 32, 33, 63, 64, 65, 100, 129])
KURT_MIN_PERIODS = [None, 1, 4, 5]
KURT_NANS = np.array([0x7FF8_0000_0000_0000, 0xFFF8_0000_0000_0000, 0x7FF8_DEAD_BEEF_0001,
                      0xFFF8_0000_0000_0123], dtype=np.uint64).view(np.float64)


def walk_with_gaps(rng, full, share):
    """A random walk from 100 over `full` rows, and a copy with NaNs of both signs and payloads in about
    `share` of its rows."""
    walk = 100.0 + np.cumsum(rng.normal(0.0, 1.0, full))
    gaps = walk.copy()
    holes = rng.random(full) < share
    gaps[holes] = rng.choice(KURT_NANS, int(holes.sum()))
    return walk, gaps


def kurt_columns(n, seed):
    """The columns at n rows: made at 4099 rows at least and cut, so that every stretch is placed."""
    rng = np.random.default_rng(seed)
    full = max(n, 4099)
    i = np.arange(full)
    walk, sparse_nan = walk_with_gaps(rng, full, 0.004)
    mixed = walk.copy()
    mixed[100:400] = 0.1  # flat, with a mean that misses the value
    mixed[500:800] = 2.0**53 + i[500:800] % 5  # a mean's rounding shows in the squares
    mixed[900:1000] = -0.0
    mixed[1000:1100] = 0.0
    mixed[1100:1300] = 7.0  # flat with an exact mean
    mixed[1350:1450] = 1e300 * rng.normal(0.0, 1.0, 100)  # squares and fourth powers overflow
    mixed[1500:1600] = 1e80 * rng.normal(0.0, 1.0, 100)  # fourth powers overflow only
    mixed[1650:1750] = 1e-160 * rng.normal(0.0, 1.0, 100)  # squares underflow
    mixed[1800:1900] = 5e-324 * rng.integers(-3, 4, 100)  # subnormals
    mixed[1930:1990] = 1e-90 * rng.normal(0.0, 1.0, 60)  # fourth powers underflow only
    mixed[2000] = np.inf
    mixed[2200] = -np.inf
    mixed[2400:2403] = np.inf
    mixed[2500:2600] = 3.0 * (i[2500:2600] % 2)
    mixed[2700:2800] = np.round(mixed[2700:2800])
    mixed[2900] = KURT_NANS[2]
    mixed[3000:3040] = KURT_NANS[1]
    mixed[3100::37] = KURT_NANS[0]
    cols = {"walk": walk, "sparse_nan": sparse_nan, "mixed": mixed,
            "tiny_spread": 1e6 + 1e-9 * rng.normal(0.0, 1.0, full), "ties": rng.integers(0, 3, full).astype(np.float64)}
    return {name: x[:n].copy() for name, x in cols.items()}


def kurt_digests(result):
    for n in sizes((4, 5, 7, 36, 37, 40, 70, 100, 200, 1000, 4099)):
        df = s.DataFrame.from_pandas(pd.DataFrame(kurt_columns(n, 3000 + n)))
        for name in df.columns:
            series = df[name]
            for w in KURT_WINDOWS:
                h = hashlib.sha256()
                for m in KURT_MIN_PERIODS:
                    outcome(lambda: series.rolling(w, min_periods=m).kurt(), h, result_bits)
                outcome(lambda: series.iloc[3:].rolling(w).kurt(), h, result_bits)
                outcome(lambda: series.rolling(w, center=True).kurt(), h, result_bits)
                result[f"kurt/n{n}/{name}/{w}"] = h.hexdigest()


# Rolling kurtosis around its block shapes: every window from 4 to 40 and 100, over frames whose count
# of full windows falls around the runs of 4, 8, 16, 32 and 256 windows, with NaNs, infinities, flat
# windows whose mean misses the value, huge and tiny values placed at the runs' edges.
KURT_EDGE_WINDOWS = sizes(list(range(4, 41)) + [100])
KURT_EDGE_FULL = sizes([1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 255, 256, 257, 271, 288, 300,
                        511, 512, 513, 530])


def kurt_edge_columns(n, w, seed):
    rng = np.random.default_rng(seed)
    walk = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    edges = np.array([w - 1 + k + d for k in (4, 8, 16, 32, 48, 256, 288, 512) for d in (-1, 0, 1)])
    edges = edges[edges < n]
    nan_edges = walk.copy()
    nan_edges[edges[::3]] = KURT_NANS[0]
    nan_edges[edges[1::3]] = KURT_NANS[1]
    nan_edges[edges[2::3]] = KURT_NANS[2]
    inf_edges = walk.copy()
    inf_edges[edges[::2]] = np.inf
    inf_edges[edges[1::2]] = -np.inf
    flat = walk.copy()
    for k, start in enumerate(range(w // 2, n, 3 * w + 7)):
        flat[start:start + w + k % 3] = (0.1, 1.0 / 3.0, 7.0)[k % 3]
    scaled = walk - 100.0
    scaled[: n // 4] *= 1e300
    scaled[n // 4: n // 2] *= 1e-160
    scaled[n // 2: 3 * n // 4] = 2.0**53 + np.arange(n // 2, 3 * n // 4) % 5
    scaled[3 * n // 4:] *= 1e80
    return {"walk": walk, "nan_edges": nan_edges, "inf_edges": inf_edges, "flat": flat, "scaled": scaled}


def kurt_edge_digests(result):
    for w in KURT_EDGE_WINDOWS:
        h = hashlib.sha256()
        for full in KURT_EDGE_FULL:
            n = w - 1 + full
            for name, x in kurt_edge_columns(n, w, 7000 + 31 * w + full).items():
                series = s.DataFrame.from_pandas(pd.DataFrame({name: x}))[name]
                outcome(lambda: series.rolling(w).kurt(), h, result_bits)
                outcome(lambda: series.rolling(w, min_periods=4).kurt(), h, result_bits)
        result[f"kurt_edges/{w}"] = h.hexdigest()


# Expanding moments: exact central sums finished in lanes, checked by a bound on their rounding and
# centred again in double-double where the bound cannot settle it, and rows taken value by value
# (constant runs, infinities, scales of the deviations that move, sums that overflow). Columns that
# reach each path at every offset of the blocks: values near 2^53 and 1e16 against a small spread,
# huge and tiny scales, jumps of the mean, constant runs (with a mean that misses them), NaN gaps of
# both signs with payloads, infinities; every statistic with min_periods and ddof, views from an odd
# row, the frame form, and the pairs against a walk and each other.
EXPANDING_LENGTHS = [5, 63, 64, 65, 130, 700, 4099]


def expanding_columns(n, seed):
    rng = np.random.default_rng(seed)
    full = max(n, 4099)
    i = np.arange(full)
    walk, gaps = walk_with_gaps(rng, full, 0.05)
    gaps[200:260] = KURT_NANS[1]
    near_2_53 = 2.0**53 + rng.integers(-40, 40, full).astype(np.float64) * 2.0
    near_1e16 = 1e16 + rng.normal(0.0, 3.0, full)
    tiny_spread = 1e6 + 1e-9 * rng.normal(0.0, 1.0, full)
    drift = 1e12 + np.cumsum(rng.normal(0.0, 1e-3, full))
    jumps = walk.copy()
    jumps[300:] += 1e15
    jumps[1500:] -= 3e15
    jumps[2500:] = 1e-3 * rng.normal(0.0, 1.0, full - 2500)
    flat_start = walk.copy()
    flat_start[:150] = 0.1  # constant, a mean that misses the value
    flat_exact = walk.copy()
    flat_exact[:90] = 7.0
    flat_exact[90:100] = np.nan
    flat_all = np.full(full, 0.1)
    huge = 1e300 * rng.normal(0.0, 1.0, full)
    overflow = np.where(i % 3 == 0, 1.7e308, rng.normal(0.0, 1e307, full))
    scales = walk - 100.0
    scales[:700] *= 1e-160
    scales[700:1400] *= 1e80
    scales[1400:2100] = 5e-324 * rng.integers(-3, 4, 700)
    scales[2100:2800] *= 1e200
    scales[2800:] *= 1e-200
    infinite = walk.copy()
    infinite[rng.integers(70, 4000, 3)] = (np.inf, -np.inf, np.inf)
    ties = rng.integers(0, 3, full).astype(np.float64) + 2.0**52
    cols = {"walk": walk, "gaps": gaps, "near_2_53": near_2_53, "near_1e16": near_1e16, "tiny_spread": tiny_spread,
            "drift": drift, "jumps": jumps, "flat_start": flat_start, "flat_exact": flat_exact, "flat_all": flat_all,
            "huge": huge, "overflow": overflow, "scales": scales, "infinite": infinite, "ties": ties}
    return {name: x[:n].copy() for name, x in cols.items()}


EXPANDING_STATS = [
    ("var", lambda e: e.var()), ("var(0)", lambda e: e.var(0)), ("var(5)", lambda e: e.var(5)),
    ("std", lambda e: e.std()), ("sem(2)", lambda e: e.sem(2)), ("skew", lambda e: e.skew()),
    ("kurt", lambda e: e.kurt()),
]
EXPANDING_MIN_PERIODS = [None, 1, 70]


def expanding_moment_digests(result):
    for n in EXPANDING_LENGTHS:
        df = s.DataFrame.from_pandas(pd.DataFrame(expanding_columns(n, 9000 + n)))
        names = list(df.columns)
        for k, name in enumerate(names):
            series = df[name]
            partner = df[names[(k + 5) % len(names)]]
            h = hashlib.sha256()
            for m in EXPANDING_MIN_PERIODS:
                window = series.expanding(m) if m is not None else series.expanding()
                for _, stat in EXPANDING_STATS:
                    outcome(lambda: stat(window), h, result_bits)
                for other in (df["walk"], partner, series):
                    outcome(lambda: window.corr(other), h, result_bits)
                    for ddof in (1, 0, 3):
                        outcome(lambda: window.cov(other, ddof=ddof), h, result_bits)
            view = series.iloc[3:]
            for _, stat in EXPANDING_STATS:
                outcome(lambda: stat(view.expanding()), h, result_bits)
            outcome(lambda: view.expanding().corr(partner.iloc[3:]), h, result_bits)
            outcome(lambda: view.expanding().cov(partner.iloc[3:]), h, result_bits)
            result[f"expanding_moments/n{n}/{name}"] = h.hexdigest()
        h = hashlib.sha256()
        for _, stat in EXPANDING_STATS:
            outcome(lambda: stat(df.expanding()), h, result_bits)
            outcome(lambda: stat(df.iloc[1:].expanding(2)), h, result_bits)
        result[f"expanding_moments/n{n}/frame"] = h.hexdigest()


# The moments of the rolling and expanding windows hash apart from their other statistics (the groups
# ending in /moments), so that a change to the moments shows which of them moved.
MOMENTS = {"var", "var(0)", "std", "sem(2)", "skew", "kurt", "corr", "cov"}


def digests():
    result = {}
    kurt_digests(result)
    kurt_edge_digests(result)
    expanding_moment_digests(result)
    for kind, df in frames():
        names = list(df.columns)[:3] if SMOKE else list(df.columns)
        numeric = df[[c for c in names if c != "walk"]]
        for windows, stats, pairs in ((ROLLING, ROLLING_STATS, ("corr", "cov")), (EWM, EWM_STATS, ("corr", "cov"))):
            apart = MOMENTS if windows is ROLLING else set()

            def group(key, named):
                h, moments = hashlib.sha256(), hashlib.sha256()
                for name, fn in named:
                    outcome(fn, moments if name in apart else h, result_bits)
                result[key] = h.hexdigest()
                if apart:
                    result[f"{key}/moments"] = moments.hexdigest()

            for label, make in windows:
                for c in names:
                    group(f"{kind}/{c}/{label}",
                          [(name, lambda stat=stat: stat(make(df[c]))) for name, stat in stats] +
                          [(pair, lambda pair=pair: getattr(make(df[c]), pair)(df["walk"])) for pair in pairs])
                group(f"{kind}/frame/{label}", [(name, lambda stat=stat: stat(make(numeric))) for name, stat in stats])
    return result


def main():
    warnings.simplefilter("ignore", RuntimeWarning)
    save_or_check_main(digests, "window")


if __name__ == "__main__":
    main()
