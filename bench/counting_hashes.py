"""Hashes every output bit of the counting, duplicate, membership and top-n methods (value_counts,
mode, nunique, duplicated, drop_duplicates, is_unique, isin, nlargest, nsmallest) over adversarial
columns, to prove that a change meant only for speed leaves every result as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/counting_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/counting_hashes.py --check before.json

The columns: those of the missing-value hashes (NaN payloads, signed zeros, int64 extremes, missing
cells of every kind) plus columns with many distinct values (wide int64, float64 with +-0 and ties,
int32 near its extremes) and columns of one repeated value; lengths from 0 to past the sizes where
the tables grow. Results are hashed through their Arrow buffers, dtype and index, or the error raised.
"""

import hashlib

import numpy as np
import pyarrow as pa

import sarnel_rs as s
from bench_util import SMOKE
from bit_hashes import save_or_check_main
from missing_value_hashes import I64_MAX, I64_MIN, LENGTHS, NAN_BITS, digest, digest_column, narrow, run, table

EXTRA_LENGTHS = [] if SMOKE else [70_000, 300_000]


SHORT_TEXTS = np.array(["", "a", "a\x00", "\x00", "\x00a", "ab", "ba", "abcdefg", "\u00e9", "\u65e5\u672c", "7"],
                       dtype=object)
MIXED_TEXTS = np.concatenate([SHORT_TEXTS, np.array(["abcdefgh", "abcdefg\x00", "a" * 40], dtype=object)])


def long_texts(rng, n):
    """Texts of eight bytes and more sharing long prefixes: lengths 8 to 70, texts that differ only in
    their last byte, in a NUL byte, or in their length, and multibyte characters."""
    ids = rng.integers(0, max(n // 3, 1) + 5, n)
    stems = ["instrument-", "x" * 31, "\u65e5\u672c-", "ab\x00cdefg", "prefix-" * 9]
    return np.array([f"{stems[v % 5]}{v}" + ("\x00" if v % 11 == 0 else "") for v in ids], dtype=object)


def wide(n, seed):
    """Columns with many distinct values, ties, and one repeated value."""
    rng = np.random.default_rng(seed + 100)
    w = rng.integers(I64_MIN, I64_MAX, n, dtype=np.int64, endpoint=True)
    if n > 6:
        w[:6] = [I64_MIN, I64_MAX, -1, 0, I64_MAX, I64_MIN]
    mid = rng.integers(-(n + 5), n + 5, n)  # about half distinct
    f = rng.normal(0, 1, n).round(rng.integers(0, 4))
    bits = f.view(np.uint64)
    if n > 20:
        f[::7] = 0.0
        f[3::11] = -0.0
        for j, r in enumerate(range(5, n, 13)):
            bits[r] = np.uint64(NAN_BITS[j % len(NAN_BITS)])
        f[1::17] = np.inf
        f[2::19] = -np.inf
        f[4::23] = 1e308
    valid = rng.random(n) > 0.1
    i32 = rng.integers(-(2**31), 2**31 - 1, n, endpoint=True).astype(np.int32)
    cols = {
        "w": pa.array(w, pa.int64()),
        "w_holes": pa.array(w, pa.int64(), mask=~valid),
        "mid": pa.array(mid, pa.int64()),
        "fw": pa.array(f, pa.float64()),
        "fw32": pa.array(narrow(f), pa.float32()),
        "i32w": pa.array(i32, pa.int32(), mask=~valid),
        "one": pa.array(np.full(n, 7, np.int64)),
        "one_f": pa.array(np.full(n, -0.0)),
        "dtw": pa.array(np.abs(mid) * 10**9 + 1, pa.timestamp("ns"), mask=~valid),
        "stw": pa.array([f"v{v}" for v in mid], pa.string(), mask=~valid),
        # Texts of at most seven bytes (each its own integer key), with empty ones, NUL bytes at either
        # end, multibyte characters, and the same texts with longer ones among them.
        "st_short": pa.array(SHORT_TEXTS[rng.integers(0, len(SHORT_TEXTS), n)], pa.string(), mask=~valid),
        "st_mixed": pa.array(MIXED_TEXTS[rng.integers(0, len(MIXED_TEXTS), n)], pa.string()),
        "st_long": pa.array(long_texts(rng, n), pa.string(), mask=~valid),
        "st_long_dense": pa.array(long_texts(rng, n), pa.string()),
    }
    return s.DataFrame.from_arrow(pa.table(cols))


ISIN_VALUES = [
    [], [5], [0, 5, -3], [0.0], [-0.0], [np.nan], [1.5, -0.0, np.inf], [True], [False, True], ["s5", "s-3", "v0"],
    [I64_MAX, I64_MIN, 0], list(range(-10, 11)), list(range(-1000, 1000, 3)), [7], [0, 1, 2**40],
    [s.NA], [1, 2.5], [None, 3],
    # Short texts among texts too long for one integer key, and a missing one.
    ["", "a\x00", "\x00", "abcdefg", "abcdefgh", "a" * 40, "\u65e5\u672c", None],
]


def series_calls(col, n):
    for normalize in (False, True):
        for sort in (False, True):
            for asc in (False, True):
                yield f"value_counts({normalize},{sort},{asc})", \
                    lambda a=normalize, b=sort, c=asc: col.value_counts(normalize=a, sort=b, ascending=c)
    yield "value_counts(dropna=False)", lambda: col.value_counts(dropna=False)
    yield "mode", col.mode
    yield "unique", col.unique
    for keep in ("first", "last", "none"):
        yield f"duplicated({keep})", lambda k=keep: col.duplicated(keep=k)
        yield f"drop_duplicates({keep})", lambda k=keep: col.drop_duplicates(keep=k)
    yield "is_unique", lambda: col.is_unique
    for j, values in enumerate(ISIN_VALUES):
        yield f"isin[{j}]", lambda v=values: col.isin(v)
    if n > 0:
        yield "isin(self)", lambda: col.isin(col)
        yield "isin(head)", lambda: col.isin(col.head(50))
    for k in sorted({0, 1, 2, 3, 5, 10, 64, 200, n // 2, n, n + 3}):
        yield f"nlargest({k})", lambda k=k: col.nlargest(k)
        yield f"nsmallest({k})", lambda k=k: col.nsmallest(k)


def frame_calls(df):
    yield "nunique", df.nunique
    for keep in ("first", "last"):
        yield f"duplicated({keep})", lambda k=keep: df.duplicated(keep=k)
        yield f"drop_duplicates({keep})", lambda k=keep: df.drop_duplicates(keep=k)
    yield "mode", df.mode
    for j, values in enumerate(ISIN_VALUES[:12]):
        yield f"isin[{j}]", lambda v=values: df.isin(v)


def digest_any(h, result):
    if isinstance(result, (bool, np.bool_, int, float)):
        h.update(f"scalar:{type(result).__name__}:{result!r}".encode())
        return
    if isinstance(result, BaseException) or np.asarray(result.index).dtype != object:
        digest(h, result)
        return
    h.update(repr(np.asarray(result.index).tolist()).encode())  # labels by text, not by object address
    if isinstance(result, s.DataFrame):
        for name in result.columns:
            digest_column(h, name, result[name])
    else:
        digest_column(h, "series", result)


def add(out, key, fn):
    h = hashlib.sha256()
    digest_any(h, run(fn))
    out[key] = hashlib.sha256((out.get(key, "") + h.hexdigest()).encode()).hexdigest()


def hashes():
    out = {}
    for n in LENGTHS + EXTRA_LENGTHS:
        for seed in (1, 2):
            if n > 5000 and seed == 2:
                continue
            for df in (table(n, seed), wide(n, seed)):
                for c in df.columns:
                    for name, fn in series_calls(df[c], n):
                        add(out, f"series.{name}.{c}", fn)
                for part, cols in (("all", list(df.columns)), ("first2", list(df.columns)[:2]),
                                   ("last3", list(df.columns)[-3:])):
                    for name, fn in frame_calls(df[cols]):
                        add(out, f"frame.{part}.{name}", fn)
                # Two narrow columns of few values: rows repeat often.
                few = df[[c for c in df.columns if c in ("b", "b_dense", "one", "one_f")]]
                for name, fn in frame_calls(few):
                    add(out, f"frame.narrow.{name}", fn)
    return out


def main():
    save_or_check_main(hashes, "counting")


if __name__ == "__main__":
    main()
