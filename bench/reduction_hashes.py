"""Hashes every output bit of the Series and DataFrame reductions and summaries (sum, prod, mean,
var, std, sem, skew, kurt, median, quantile, min, max, idxmin, idxmax, count, nunique, any, all,
describe, corr, cov) over adversarial columns, to prove that a change meant only for speed leaves
every value as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/reduction_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/reduction_hashes.py --check before.json

The inputs are the transform hashes' columns (NaNs of both signs with payloads, infinities, signed
zeros, subnormals, integer extremes, missing rows, every short length around the blocks and bitmap
words, long columns, views from an odd row) with all-missing columns and columns of mixed signed zeros added. A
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
    for n in LENGTHS + [70_001, 300_000]:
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


def main():
    warnings.simplefilter("ignore", RuntimeWarning)  # float32 statistics that overflow say so
    save_or_check_main(digests, "reduction")


if __name__ == "__main__":
    main()
