"""Hashes every output bit of the Series and DataFrame reductions and summaries (sum, prod, mean,
var, std, sem, skew, kurt, median, quantile, min, max, idxmin, idxmax, count, nunique, any, all,
describe, corr, cov) over adversarial columns, to prove that a change meant only for speed leaves
every value as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/reduction_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/reduction_hashes.py --check before.json

The inputs are the transform hashes' columns (NaNs of both signs with payloads, infinities, signed
zeros, subnormals, integer extremes, missing rows, every short length around the blocks and bitmap
words, long columns, views from an odd row) with all-missing columns and columns of mixed signed zeros added,
and columns of one value (whose mean may miss it) beside columns one value apart from them. A
scalar result is hashed by its type and raw bytes, a series or frame result by its labels and every
value bit; a refusal by its exception and message.
"""

import hashlib
import math
import warnings
import struct

import numpy as np
import pandas as pd

import sarnel_rs as s
from bench_util import SMOKE
from bit_hashes import outcome, save_or_check_main
from transform_hashes import LENGTHS, column_bits, columns

QUANTILES = [0.0, 0.1, 0.25, 1 / 3, 0.5, 0.75, 0.9, 0.999, 1.0, 1.5, -0.1, math.nan]
SCALAR = ["sum", "prod", "mean", "var", "std", "sem", "skew", "kurt", "median", "min", "max", "idxmin",
          "idxmax", "count", "nunique", "any", "all"]


def with_extra_columns(df, n, seed):
    rng = np.random.default_rng(seed)
    pdf = df.to_pandas()
    pdf["all_nan"] = np.full(n, np.nan)
    pdf["all_missing_i64"] = pd.array([pd.NA] * n, dtype="Int64")
    pdf["zeros"] = rng.choice(np.array([0.0, -0.0, 1.0, -1.0, np.nan]), n)
    pdf["neg_zeros"] = rng.choice(np.array([-0.0, 2.0, -3.0]), n)
    # Extremes and middles that are zeros of both signs.
    pdf["zero_min"] = rng.choice(np.array([0.0, -0.0, 1.0, np.nan]), n)
    pdf["zero_max"] = rng.choice(np.array([0.0, -0.0, -1.0]), n)
    pdf["only_zeros"] = rng.choice(np.array([0.0, -0.0]), n)
    pdf["zero_min_f32"] = rng.choice(np.array([0.0, -0.0, 1.0, np.nan], dtype=np.float32), n)
    pdf["zero_max_f32"] = rng.choice(np.array([0.0, -0.0, -1.0, np.nan], dtype=np.float32), n)
    pdf["i64_wide"] = rng.integers(-(2**62), 2**62, n) * 2 + rng.integers(0, 2, n)
    # Orders and spreads that mislead a sample of evenly spaced rows: sorted rows, heavy ties, most
    # rows NaN, and a large value on every 18th row (a sample's stride at 300,000 rows).
    pdf["sorted"] = np.sort(rng.normal(0.0, 1.0, n))
    pdf["ties"] = rng.integers(0, 3, n).astype(np.float64)
    pdf["mostly_nan"] = np.where(rng.random(n) < 0.6, np.nan, rng.normal(0.0, 1.0, n))
    pdf["strided"] = np.where(np.arange(n) % 18 == 0, 1e6 + np.arange(n), rng.normal(0.0, 1.0, n))
    # Integers whose float sums are exact (small, with and without missing rows, only zeros) or exact
    # only up to some length (2^41 magnitudes; 2^52 ones, where two rows may already round).
    pdf["i64_small"] = rng.integers(-1000, 1000, n)
    small_missing = pd.array(rng.integers(-50, 50, n), dtype="Int64")
    small_missing[rng.random(n) < 0.3] = pd.NA
    pdf["i64_small_missing"] = small_missing
    zeros_missing = pd.array(np.zeros(n, dtype=np.int64), dtype="Int64")
    zeros_missing[rng.random(n) < 0.5] = pd.NA
    pdf["i64_zeros_missing"] = zeros_missing
    pdf["i64_2e41"] = rng.integers(-(2**41), 2**41, n)
    pdf["i64_2e52"] = rng.choice(np.array([2**52, -(2**52), 2**52 - 1, 1, 3, -5]), n)
    return s.DataFrame.from_pandas(pdf)


def frames():
    for n in LENGTHS + ([] if SMOKE else [70_001, 300_000]):
        df = with_extra_columns(columns(n, 1000 + n), n, 2000 + n)
        yield f"n{n}", df
        if n > 3:
            yield f"n{n}_from3", df.iloc[3:]


def scalar_bits(x, h):
    h.update(type(x).__name__.encode())
    if isinstance(x, np.generic):
        h.update(np.asarray(x).tobytes())
    elif isinstance(x, float):
        h.update(struct.pack("<d", x))
    else:
        h.update(repr(x).encode())


def series_bits(x, h):
    h.update(repr(x.name).encode())
    h.update(repr(list(x.index)).encode())
    column_bits(x, h)


def result_bits(x, h):
    if isinstance(x, s.Series):
        series_bits(x, h)
    elif isinstance(x, s.DataFrame):
        h.update(repr(x.columns).encode())
        h.update(repr(list(x.index)).encode())
        for c in x.columns:
            column_bits(x[c], h)
    else:
        scalar_bits(x, h)


def operations():
    for name in SCALAR:
        yield name, lambda x, name=name: getattr(x, name)()
    for q in QUANTILES:
        yield f"quantile({q})", lambda x, q=q: x.quantile(q)
    yield "quantile()", lambda x: x.quantile()
    yield "describe", lambda x: x.describe()


def digests():
    result = {}
    for kind, df in frames():
        names = list(df.columns)
        for name, op in operations():
            h = hashlib.sha256()
            outcome(lambda: op(df), h, result_bits)
            for c in names:
                outcome(lambda c=c: op(df[c]), h, result_bits)
            result[f"{kind}/{name}"] = h.hexdigest()
        for pair in ("corr", "cov"):
            h = hashlib.sha256()
            outcome(lambda: getattr(df, pair)(), h, result_bits)
            for a in names:
                for b in names:
                    outcome(lambda a=a, b=b: getattr(df[a], pair)(df[b]), h, result_bits)
            result[f"{kind}/{pair}"] = h.hexdigest()
    return result


# Columns whose present values are all one value, with means that miss it (ten copies of 4.2 sum to
# 42.00000000000001), sums that overflow and gaps: their moments are those of no spread. Beside them,
# columns one value apart from that (a single other value anywhere, the next double, two values), whose
# moments keep their bits: a group of each, per length.
ONE_VALUES = [4.2, 0.1, 1 / 3, -7.3e-300, 1e200, 1.7e308, 2.0**53 + 2, -0.0, 5.0]


def one_value_frames(n, seed):
    rng = np.random.default_rng(seed)
    gaps = rng.random(n) < 0.25
    one, near = {}, {}
    for k, v in enumerate(ONE_VALUES):
        col = np.full(n, v)
        one[f"f64_{k}"] = col
        with_gaps = col.copy()
        with_gaps[gaps] = np.nan
        one[f"f64_gaps_{k}"] = with_gaps
        other = col.copy()
        other[rng.integers(0, n)] = v * 1.5 + 1.0
        near[f"f64_other_{k}"] = other
        step = col.copy()
        step[rng.integers(0, n)] = np.nextafter(v, np.inf)
        near[f"f64_next_{k}"] = step
    one["f32"] = np.full(n, 4.2, dtype=np.float32)
    one["i64"] = np.full(n, 2**60 + 3, dtype=np.int64)
    one["i64_missing"] = pd.array([None if g else 2**55 + 1 for g in gaps], dtype="Int64")
    near["f32_two"] = np.where(np.arange(n) % 2 == 0, 4.2, 4.25).astype(np.float32)
    near["i64_two"] = np.where(np.arange(n) % 3 == 0, 2**60, 2**60 + 512).astype(np.int64)
    return (s.DataFrame.from_pandas(pd.DataFrame(one)), s.DataFrame.from_pandas(pd.DataFrame(near)))


def one_value_digests(result):
    ops = [(name, lambda x, name=name: getattr(x, name)()) for name in ("var", "std", "sem", "skew", "kurt")]
    ops.append(("describe", lambda x: x.describe()))
    for n in (2, 3, 4, 5, 10, 33, 100, 1000):
        for group, df in zip(("one_value", "near_one_value"), one_value_frames(n, 4000 + n)):
            names = list(df.columns)
            h = hashlib.sha256()
            for _, op in ops:
                outcome(lambda: op(df), h, result_bits)
                for c in names:
                    outcome(lambda c=c: op(df[c]), h, result_bits)
            for pair in ("corr", "cov"):
                outcome(lambda: getattr(df, pair)(), h, result_bits)
                for a in names:
                    for b in names:
                        outcome(lambda a=a, b=b: getattr(df[a], pair)(df[b]), h, result_bits)
            result[f"{group}/n{n}"] = h.hexdigest()


def all_digests():
    result = digests()
    one_value_digests(result)
    return result


def main():
    warnings.simplefilter("ignore", RuntimeWarning)  # float32 statistics that overflow say so
    save_or_check_main(all_digests, "reduction")


if __name__ == "__main__":
    main()
