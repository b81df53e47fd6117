"""Hashes every output bit of the ordering methods (sort_values, sort_index, rank, nlargest and
nsmallest on Series and DataFrame), over adversarial columns, to prove that a change meant only for
speed leaves every order as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/sort_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/sort_hashes.py --check before.json

The inputs: float64 and float32 columns with NaNs of both signs and many payloads, infinities, both
zeros, subnormals and the extremes; few distinct values (long runs of ties), columns already in
order, reversed and all equal; int64 and int32 with their extremes and missing rows; instants on
whole minutes with NaT; narrow and wide value ranges (int64 over its whole range, wide values with long
runs of ties, values sharing their low bits, rare outliers); ranges a sample of rows would miss (a last
stretch spread wide, a column mostly missing); lengths around the short-input cut-offs up to 1.2M.
The row labels of a range index are the input positions, so the result's labels hash the sorted
positions themselves; the values and validity are read through the Arrow interface.
"""

import hashlib

import numpy as np
import pandas as pd

import sarnel_rs as s
from bench_util import sizes
from bit_hashes import outcome, save_or_check_main
from transform_hashes import F32_SPECIALS, F64_SPECIALS, I32_SPECIALS, I64_SPECIALS, column_bits, masked, sprinkle

LENGTHS = sizes([0, 1, 2, 3, 5, 19, 20, 21, 33, 255, 256, 257, 1000, 4099, 20000, 65537, 300000, 1200000])


def columns(n, seed):
    rng = np.random.default_rng(seed)
    ramp = np.arange(n, dtype=np.float64)
    minutes = np.datetime64("2024-01-01T00:00", "ns") + (rng.integers(0, 50_000, n) * 60_000_000_000).astype(
        "timedelta64[ns]")
    minutes[rng.random(n) < 0.05] = np.datetime64("NaT")
    cols = {
        "f64": sprinkle(rng, rng.normal(0.0, 1e3, n), F64_SPECIALS, 0.3),
        "f64_ties": sprinkle(rng, rng.integers(-3, 4, n).astype(np.float64), F64_SPECIALS[:10], 0.2),
        "f64_narrow": 1.0 + rng.integers(0, 64, n) * 2.0**-40,
        "f64_zeros": rng.choice(np.array([0.0, -0.0, np.nan, -np.nan, 1.0, -1.0]), n),
        "f64_sorted": ramp,
        "f64_reversed": ramp[::-1].copy(),
        "f64_equal": np.full(n, 2.5),
        # A random walk: every value shares its sign and the leading bits of its exponent.
        "f64_walk": 100.0 + np.cumsum(rng.normal(0.0, 0.01, n)),
        # Standard normal values with ties drawn from a short list, both zeros among them.
        "f64_normal_ties": np.where(rng.random(n) < 0.3, rng.choice(np.array([0.0, -0.0, 1.5, -2.25]), n),
                                    rng.standard_normal(n)),
        "f32": sprinkle(rng, rng.normal(0.0, 50.0, n).astype(np.float32), F32_SPECIALS, 0.3),
        "i64": sprinkle(rng, rng.integers(-(2**62), 2**62, n), I64_SPECIALS, 0.2),
        "i64_small": rng.integers(0, 1000, n),
        "i64_missing": masked(rng, sprinkle(rng, rng.integers(-50, 50, n), I64_SPECIALS, 0.2), "Int64", 0.2),
        "i32": sprinkle(rng, rng.integers(-1000, 1000, n).astype(np.int32), I32_SPECIALS, 0.2),
        "i32_missing": masked(rng, sprinkle(rng, rng.integers(-(2**31), 2**31 - 1, n).astype(np.int32),
                                            I32_SPECIALS, 0.2), "Int32", 0.2),
        "bool_missing": masked(rng, rng.random(n) < 0.5, "boolean", 0.25),
        "str": masked(rng, rng.choice(np.array(["b", "a", "ab", "", "ba", "\u00e9"]), n), "string", 0.1),
        "instant": minutes,
        # Narrow integer ranges (sorted by counting) with missing rows, at both ends of int64, and
        # instants a few seconds apart with NaT.
        "i64_narrow_missing": masked(rng, rng.integers(-500, 500, n), "Int64", 0.2),
        "i64_near_max": np.iinfo(np.int64).max - rng.integers(0, 100, n),
        "i64_near_min": np.iinfo(np.int64).min + rng.integers(0, 100, n),
        "i32_narrow_missing": masked(rng, rng.integers(-7, 7, n).astype(np.int32), "Int32", 0.2),
        "instant_narrow": np.where(rng.random(n) < 0.05, np.datetime64("NaT"),
                                   np.datetime64("2024-01-01T00:00", "ns") + rng.integers(0, 60, n).astype("timedelta64[ns]")),
        # Ranges a sample of rows misses: values equal but for a last stretch spread wide; a column
        # mostly missing (NaNs with payloads) around a few normal values.
        "f64_tail": np.where(np.arange(n) + 40 < n, 2.5, rng.normal(0.0, 1.0, n) * 2.0 ** rng.integers(-100, 100, n)),
        "f64_sparse": np.where(np.arange(n) % 501 == 7, rng.standard_normal(n),
                               rng.choice(F64_SPECIALS[:4], n) if n else np.zeros(0)),
        "i64_tail": np.where(np.arange(n) + 40 < n, 7, rng.integers(-(2**63), 2**63 - 1, n)),
        # Wide int64 ranges: the whole range with long runs of ties among the extremes; a few dozen
        # wide values repeated (each a long run); values sharing their low bits (multiples of 2^20);
        # a wide range of which a sample sees only a narrow middle; and the same with missing rows.
        "i64_full": sprinkle(rng, rng.integers(-(2**63), 2**63 - 1, n, endpoint=True), I64_SPECIALS[:2], 0.1),
        "i64_wide_ties": rng.choice(np.concatenate([rng.integers(-(2**62), 2**62, 40), I64_SPECIALS]), n)
        if n else np.zeros(0, np.int64),
        "i64_wide_steps": rng.integers(-(2**40), 2**40, n) * 2**20,
        "i64_wide_outliers": sprinkle(rng, rng.integers(-1000, 1000, n) * 1_000_003, I64_SPECIALS[:2], 0.001),
        "i64_wide_missing": masked(rng, sprinkle(rng, rng.integers(-(2**62), 2**62, n), I64_SPECIALS, 0.1), "Int64", 0.1),
    }
    return pd.DataFrame(cols)


def labels_bits(labels, h):
    a = np.asarray(labels)
    h.update(str(a.dtype).encode())
    h.update(a.tobytes() if a.dtype.kind in "iuMf" else repr(a.tolist()).encode())


def values_bits(series, h):
    if series.dtype == "str":
        h.update(repr(series.to_list()).encode())
    else:
        column_bits(series, h)


def series_bits(series, h):
    labels_bits(series.index, h)
    values_bits(series, h)


def frame_bits(df, h):
    h.update(repr(df.columns).encode())
    labels_bits(df.index, h)
    for c in df.columns:
        values_bits(df[c], h)


def index_labels(n, pdf):
    """Row labels of each kind (int64 and string labels are unique; instants repeat and hold NaT)."""
    if n == 0:
        return
    rng = np.random.default_rng(n)
    wide = rng.permutation(np.unique(rng.integers(-(2**62), 2**62, 2 * n + 10))[:n])
    wide[: min(n, 2)] = [np.iinfo(np.int64).max, np.iinfo(np.int64).min][: min(n, 2)]
    yield "i64", wide
    yield "i64_narrow", rng.permutation(n) * 60 + 17
    yield "i64_sorted", np.arange(n) * 3
    yield "i64_reversed", np.arange(n)[::-1].copy()
    yield "str", [str(j) for j in rng.permutation(n)]
    yield "instant", pdf["instant"]
    # Labels already in order (or in reverse order): the result may share the source's columns.
    yield "str_sorted", sorted(str(j) for j in range(n))
    present = np.sort(pdf["instant"].dropna().to_numpy())
    nat = pdf["instant"][pdf["instant"].isna()].to_numpy()
    yield "instant_sorted", np.concatenate([present, nat])
    yield "instant_reversed", np.concatenate([present[::-1], nat])
    yield "i64_sorted_wide", np.sort(wide)
    yield "i64_reversed_wide", np.sort(wide)[::-1].copy()


RANKS = ["average", "min", "max", "first", "dense"]


def digests():
    result = {}
    for n in LENGTHS:
        pdf = columns(n, 7000 + n)
        df = s.DataFrame.from_pandas(pdf)
        for c in pdf.columns:
            x = df[c]
            h = hashlib.sha256()
            for ascending in (True, False):
                for na in ("last", "first"):
                    outcome(lambda: x.sort_values(ascending=ascending, na_position=na), h, series_bits)
                for method in RANKS:
                    outcome(lambda: x.rank(method=method, ascending=ascending), h, series_bits)
            for k in sorted({0, 1, 5, n // 2, n + 3}):
                outcome(lambda: x.nlargest(k), h, series_bits)
                outcome(lambda: x.nsmallest(k), h, series_bits)
                outcome(lambda: df.nlargest(k, c), h, frame_bits)
                outcome(lambda: df.nsmallest(k, c), h, frame_bits)
            result[f"n{n}/{c}"] = h.hexdigest()
        for name, labels in index_labels(n, pdf):
            keyed = s.DataFrame.from_pandas(pdf[["f64", "i64_missing"]].set_axis(pd.Index(labels), axis=0))
            h = hashlib.sha256()
            for ascending in (True, False):
                outcome(lambda: keyed.sort_index(ascending=ascending), h, frame_bits)
                outcome(lambda: keyed["f64"].sort_index(ascending=ascending), h, series_bits)
            result[f"n{n}/sort_index({name})"] = h.hexdigest()
        h = hashlib.sha256()
        for ascending in (True, False):
            outcome(lambda: df.sort_index(ascending=ascending), h, frame_bits)
            outcome(lambda: df.iloc[3:].sort_index(ascending=ascending), h, frame_bits)
            outcome(lambda: df["f64"].sort_index(ascending=ascending), h, series_bits)
            outcome(lambda: df.iloc[3:]["i64_missing"].sort_index(ascending=ascending), h, series_bits)
            outcome(lambda: df.set_index("instant").sort_index(ascending=ascending), h, frame_bits)
            for method in RANKS:
                outcome(lambda: df.rank(method=method, ascending=ascending), h, frame_bits)
        result[f"n{n}/frame"] = h.hexdigest()
    return result


def main():
    save_or_check_main(digests, "ordering")


if __name__ == "__main__":
    main()
