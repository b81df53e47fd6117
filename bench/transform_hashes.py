"""Hashes every output bit of the element-wise and cumulative column transforms (abs, clip, diff,
shift, round, the running aggregates, astype, the operators with three-valued logic, and the math
functions), on Series and DataFrame, over adversarial columns, to prove that a change meant only for
speed leaves every value as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/transform_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/transform_hashes.py --check before.json

The inputs: float64 and float32 columns with NaNs of both signs and many payloads (quiet and
signalling), infinities, signed zeros, subnormals and the extremes; int64 and int32 columns with
their extremes and missing rows; int64 neighbours past 2^53 whose nearest doubles are equal; bool
columns with and without missing rows; every short length around the two-, four- and eight-row
blocks and the bitmap words, long columns (some longer than the blocks the allocator keeps), and
views that start at an odd row. Each output is read through the Arrow interface: the validity bits
and the raw bytes of every value, placeholders under missing rows included.
"""

import hashlib

import numpy as np
import pandas as pd
import pyarrow as pa

import sarnel_rs as s
from bench_util import size, sizes
from bit_hashes import save_or_check_main

LENGTHS = sizes([0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 1000, 4099])

F64_SPECIALS = np.array(
    [0x7FF8_0000_0000_0000, 0xFFF8_0000_0000_0000, 0x7FF8_DEAD_BEEF_0001, 0xFFF8_0000_0000_0123,
     0x7FF0_0000_0000_0001, 0xFFF4_0000_0000_0000, 0x7FF0_0000_0000_0000, 0xFFF0_0000_0000_0000,
     0x0000_0000_0000_0000, 0x8000_0000_0000_0000, 0x0000_0000_0000_0001, 0x8000_0000_0000_0001,
     0x7FEF_FFFF_FFFF_FFFF, 0xFFEF_FFFF_FFFF_FFFF, 0x0010_0000_0000_0000, 0x3FE0_0000_0000_0000,
     0xBFE0_0000_0000_0000, 0x3FF8_0000_0000_0000, 0x4004_0000_0000_0000, 0x4341_0000_0000_0000],
    dtype=np.uint64).view(np.float64)
F32_SPECIALS = np.array(
    [0x7FC0_0000, 0xFFC0_0000, 0x7FC0_BEEF, 0xFFC0_0123, 0x7F80_0001, 0xFFA0_0000, 0x7F80_0000, 0xFF80_0000,
     0x0000_0000, 0x8000_0000, 0x0000_0001, 0x8000_0001, 0x7F7F_FFFF, 0xFF7F_FFFF, 0x3F00_0000, 0xBF00_0000,
     0x3FC0_0000, 0x4020_0000],
    dtype=np.uint32).view(np.float32)
I64_SPECIALS = np.array([np.iinfo(np.int64).min, np.iinfo(np.int64).max, -1, 0, 1, 2**53 + 1, -(2**53) - 1,
                         np.iinfo(np.int64).min + 1, np.iinfo(np.int64).max - 1, 15, -15, 25, -25], dtype=np.int64)
# Neighbours past 2^53 and at the extremes: distinct int64 values whose nearest doubles are equal.
I64_BIG = np.array([2**53 - 1, 2**53, 2**53 + 1, 2**53 + 2, -(2**53) - 1, -(2**53), 2**62, 2**62 + 1,
                    np.iinfo(np.int64).max, np.iinfo(np.int64).max - 1, np.iinfo(np.int64).max - 512,
                    np.iinfo(np.int64).max - 1025, np.iinfo(np.int64).min, np.iinfo(np.int64).min + 1, 0, 1],
                   dtype=np.int64)
I32_SPECIALS = np.array([np.iinfo(np.int32).min, np.iinfo(np.int32).max, -1, 0, 1, np.iinfo(np.int32).min + 1,
                         15, -15, 25, -25], dtype=np.int32)


def sprinkle(rng, values, specials, share):
    out = values.copy()
    n = len(out)
    if n:
        rows = rng.random(n) < share
        out[rows] = rng.choice(specials, int(rows.sum()))
    return out


def masked(rng, values, dtype, share):
    n = len(values)
    out = pd.array(values, dtype=dtype)
    out[rng.random(n) < share] = pd.NA
    return out


def columns(n, seed):
    rng = np.random.default_rng(seed)
    walk = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    cols = {
        "walk": sprinkle(rng, walk, F64_SPECIALS[:4], 0.05),
        "f64": sprinkle(rng, rng.normal(0.0, 1e3, n), F64_SPECIALS, 0.3),
        "nan_runs": np.where((np.arange(n) // 5) % 3 == 1, F64_SPECIALS[3], rng.uniform(-5, 5, n)),
        "f32": sprinkle(rng, rng.normal(0.0, 50.0, n).astype(np.float32), F32_SPECIALS, 0.3),
        "i64": sprinkle(rng, rng.integers(-1000, 1000, n), I64_SPECIALS, 0.2),
        "i64_missing": masked(rng, sprinkle(rng, rng.integers(-50, 50, n), I64_SPECIALS, 0.2), "Int64", 0.2),
        "i32": sprinkle(rng, rng.integers(-1000, 1000, n).astype(np.int32), I32_SPECIALS, 0.2),
        "i32_missing": masked(rng, sprinkle(rng, rng.integers(-50, 50, n).astype(np.int32), I32_SPECIALS, 0.2),
                              "Int32", 0.2),
        "i64_big": rng.choice(I64_BIG, n),
        "i64_big_missing": masked(rng, rng.choice(I64_BIG, n), "Int64", 0.2),
        "bool": rng.random(n) < 0.5,
        "bool_missing": masked(rng, rng.random(n) < 0.5, "boolean", 0.25),
    }
    index = pd.date_range("2024-01-01", periods=n, freq="min", name="ts")
    return s.DataFrame.from_pandas(pd.DataFrame(cols, index=index))


# Finite floats, so that the casts to integers convert instead of refusing: saturation past the
# int64 range, halves, signed zeros and subnormals, and whole numbers at the int32 bounds (those
# columns convert to int32 too, and the last one refuses only at its last row).
FINITE_SPECIALS = np.array([0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 5e-324, -5e-324, 2147483647.0, -2147483648.0,
                            2147483647.5, 2147483648.0, -2147483649.0, 2.0**63, -(2.0**63), 2.0**63 - 1024.0,
                            1e300, -1e300, 2.0**53 + 2.0, -(2.0**53) - 2.0])
WHOLE_SPECIALS = np.array([0.0, -0.0, 1.0, -1.0, 2147483647.0, -2147483648.0, 2147483520.0, -2147483520.0])


def finite_columns(n, seed):
    rng = np.random.default_rng(seed)
    finite = sprinkle(rng, rng.normal(0.0, 1e3, n), FINITE_SPECIALS, 0.3)
    whole = sprinkle(rng, np.round(rng.normal(0.0, 1e3, n)), WHOLE_SPECIALS, 0.3)
    last_bad = whole.copy()
    if n:
        last_bad[-1] = 0.5
    cols = {"finite64": finite, "finite32": finite.astype(np.float32), "whole64": whole,
            "whole32": np.where(np.abs(whole) > 2147483520.0, 0.0, whole).astype(np.float32),
            "last_bad64": last_bad, "last_bad32": last_bad.astype(np.float32)}
    return s.DataFrame(cols)


def finite_digests():
    result = {}
    for n in LENGTHS:
        df = finite_columns(n, 2000 + n)
        for dtype in CASTS:
            h = hashlib.sha256()
            for c in df.columns:
                outcome(lambda x, c=c: x[c].astype(dtype), df, h, column_bits)
            result[f"n{n}_finite/astype({dtype})"] = h.hexdigest()
    return result


def frames():
    for n in LENGTHS:
        df = columns(n, 1000 + n)
        yield f"n{n}", df
        if n > 3:
            yield f"n{n}_from3", df.iloc[3:]


def column_bits(series, h):
    a = pa.array(series)
    h.update(str(a.type).encode())
    h.update(np.asarray(a.is_valid(), dtype=np.uint8).tobytes())
    if len(a) == 0:
        return
    buf = a.buffers()[1]
    if pa.types.is_boolean(a.type):
        bits = np.unpackbits(np.frombuffer(buf, dtype=np.uint8), bitorder="little")
        h.update(bits[a.offset:a.offset + len(a)].tobytes())
    else:
        width = a.type.bit_width // 8
        h.update(bytes(buf)[a.offset * width:(a.offset + len(a)) * width])


def frame_bits(df, h):
    h.update(repr(df.columns).encode())
    h.update(repr([str(df[c].dtype) for c in df.columns]).encode())
    h.update(np.asarray(df.to_pandas().index.asi8 if len(df) else [], dtype=np.int64).tobytes())
    for c in df.columns:
        column_bits(df[c], h)


BOUNDS = [(None, None), (0, 3), (-2.5, 2.5), (-1e300, None), (None, 0), (0.0, 0.0), (-(2**63), 2**62), (1.5, 1e20),
          (float("-inf"), float("inf")), (-0.0, 0.0), (-(2**31), 2**31 - 1)]
PERIODS = [0, 1, 2, 3, 8, -1, -3, -9, 64, 5000, -5000, 2**62, -(2**63)]
DECIMALS = [0, 1, 2, 5, 15, 300, 400, -1, -2, -9, -19, -20, -400]
CASTS = ["float64", "float32", "int64", "int32", "bool"]


def operations():
    yield "abs", lambda x: x.abs()
    yield "invert", lambda x: ~x
    for lo, hi in BOUNDS:
        yield f"clip({lo},{hi})", lambda x, lo=lo, hi=hi: x.clip(lower=lo, upper=hi)
    for p in PERIODS:
        yield f"diff({p})", lambda x, p=p: x.diff(p)
        yield f"shift({p})", lambda x, p=p: x.shift(p)
    for d in DECIMALS:
        yield f"round({d})", lambda x, d=d: x.round(d)
    for name in ("cumsum", "cumprod", "cummax", "cummin"):
        yield name, lambda x, name=name: getattr(x, name)()


OPERATORS = ["__lt__", "__le__", "__gt__", "__ge__", "__eq__", "__ne__", "__add__", "__sub__", "__mul__",
             "__rsub__", "__truediv__", "__floordiv__", "__and__", "__or__", "__xor__", "__rand__"]
OPERATED_WITH = ["walk", "f64", "i64_missing", "i32", "bool_missing", "i64_big_missing", "bool"]
OPERATED_SCALARS = [0.0, -0.0, 1.5, -25, 2**62 + 3, True, float("nan"), float("inf"), False, 1, 2**53, 2**53 + 1,
                    2**63 - 1, -(2**63)]

MATH = ["acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "floor", "ln", "log10", "sin", "sinh", "sqrt", "tan",
        "tanh"]


def outcome(fn, arg, h, bits):
    try:
        out = fn(arg)
    except Exception as e:  # the refusal is part of the behaviour
        h.update(f"{type(e).__name__}: {e}".encode())
        return
    bits(out, h)


def digests():
    result = {}
    for kind, df in frames():
        for name, op in operations():
            h = hashlib.sha256()
            outcome(op, df, h, frame_bits)
            for c in df.columns:
                outcome(op, df[c], h, column_bits)
            result[f"{kind}/{name}"] = h.hexdigest()
        for dtype in CASTS:
            h = hashlib.sha256()
            for c in df.columns:
                outcome(lambda x, c=c: x.astype({c: dtype}), df, h, frame_bits)
                outcome(lambda x, c=c: x[c].astype(dtype), df, h, column_bits)
            result[f"{kind}/astype({dtype})"] = h.hexdigest()
        h = hashlib.sha256()
        for op in OPERATORS:
            for c in df.columns:
                for other in OPERATED_WITH + [c]:
                    outcome(lambda x, c=c, op=op, other=other: getattr(x[c], op)(x[other]), df, h, column_bits)
                for v in OPERATED_SCALARS:
                    outcome(lambda x, c=c, op=op, v=v: getattr(x[c], op)(v), df, h, column_bits)
        result[f"{kind}/operators"] = h.hexdigest()
        h = hashlib.sha256()
        for fn in MATH:
            for c in df.columns:
                outcome(lambda x, c=c, fn=fn: getattr(x[c], fn)(), df, h, column_bits)
        result[f"{kind}/math"] = h.hexdigest()
    result.update(finite_digests())
    result.update(lane_edge_digests())
    result.update(float_bool_digests())
    result.update(long_digests())
    result.update(long_compare_digests())
    return result


# Lengths around the steps of the byte and conversion loops (16, 32 and 64 rows a vector, 64 and 128
# rows a line), from row 0 and from rows 1 and 3 (every alignment a vector load meets).
EDGE_LENGTHS = sizes([32, 47, 48, 49, 95, 96, 97, 128, 160, 191, 192, 193, 255, 256, 257, 383, 384, 385])
EDGE_OPERATORS = ["__and__", "__or__", "__xor__", "__rand__", "__ror__", "__rxor__", "__eq__", "__ne__", "__lt__",
                  "__ge__"]
EDGE_SCALARS = [True, False, 0, 1, 0.0, float("nan")]


def lane_edge_digests():
    result = {}
    for n in EDGE_LENGTHS:
        df = columns(n, 3000 + n)
        for kind, view in ((f"edge{n}", df), (f"edge{n}_from1", df.iloc[1:]), (f"edge{n}_from3", df.iloc[3:])):
            h = hashlib.sha256()
            for c in view.columns:
                outcome(lambda x, c=c: ~x[c], view, h, column_bits)
                for dtype in CASTS:
                    outcome(lambda x, c=c, dtype=dtype: x[c].astype(dtype), view, h, column_bits)
            result[f"{kind}/invert_astype"] = h.hexdigest()
            h = hashlib.sha256()
            for op in EDGE_OPERATORS:
                for c in view.columns:
                    for other in ("bool", "bool_missing", "f64", "i32", c):
                        outcome(lambda x, c=c, op=op, other=other: getattr(x[c], op)(x[other]), view, h, column_bits)
                    for v in EDGE_SCALARS:
                        outcome(lambda x, c=c, op=op, v=v: getattr(x[c], op)(v), view, h, column_bits)
            result[f"{kind}/logical"] = h.hexdigest()
        # Int64 either side of +-2^51, where the vector conversion to float stops being exact, and
        # past 2^53, where rounding once to float32 differs from rounding through float64.
        rng = np.random.default_rng(4000 + n)
        near = np.array([2**51 - 1, 2**51, -(2**51), -(2**51) - 1, 2**53 + 1, 2**60 + 2**36 + 1, -(2**62) - 2**38 - 1],
                        dtype=np.int64)
        v = rng.integers(-(2**51), 2**51, n)
        v[rng.random(n) < 0.02] = rng.choice(near)
        h = hashlib.sha256()
        for col in (s.DataFrame({"v": v})["v"], columns(n, 3000 + n)["i64_big_missing"]):
            for dtype in ("float32", "float64"):
                outcome(lambda x, dtype=dtype: x.astype(dtype), col, h, column_bits)
        result[f"edge{n}/int64_floats"] = h.hexdigest()
    return result


# Floats to bool at every length up to past two presence words and around the 16, 32 and 64 rows
# of the truth loop's steps: sprinkled specials (NaN payloads, infinities, signed zeros,
# subnormals), no NaN at all (no presence bitmap) and one NaN at the last row only.
FLOAT_BOOL_LENGTHS = sizes(list(range(1, 140)) + [191, 192, 193, 255, 256, 257])


def float_bool_digests():
    result = {}
    for n in FLOAT_BOOL_LENGTHS:
        rng = np.random.default_rng(5000 + n)
        h = hashlib.sha256()
        for width, specials in ((np.float64, F64_SPECIALS), (np.float32, F32_SPECIALS)):
            plain = rng.normal(0.0, 2.0, n).astype(width)
            plain[rng.random(n) < 0.2] = 0.0
            last_nan = plain.copy()
            last_nan[-1] = np.nan
            cols = {"sprinkled": sprinkle(rng, plain.copy(), specials, 0.3), "plain": plain, "last_nan": last_nan}
            df = s.DataFrame(cols)
            for view in (df, df.iloc[1:]):
                for c in cols:
                    outcome(lambda x, c=c: x[c].astype("bool"), view, h, column_bits)
        result[f"float_bool{n}"] = h.hexdigest()
    return result


# Columns longer than the blocks the allocator keeps for reuse (a result of 72 MB is freshly mapped),
# from row 0 and from row 1 (both alignments of a pass).
LONG_ROWS = size(9_000_001, 1001)


def long_operations():
    yield "shift(1)", lambda x: x.shift(1)
    yield "shift(-3)", lambda x: x.shift(-3)
    yield "abs", lambda x: x.abs()
    yield "clip(-1,1)", lambda x: x.clip(lower=-1.0, upper=1.0)
    yield "round(2)", lambda x: x.round(2)
    yield "round(-1)", lambda x: x.round(-1)
    yield "diff(1)", lambda x: x.diff(1)
    yield "sqrt", lambda x: x.sqrt()
    yield "floor", lambda x: x.floor()
    yield "astype(float32)", lambda x: x.astype("float32")
    yield "x + y", lambda x: x + x.shift(2)
    yield "x - y", lambda x: x - x.shift(2)
    yield "x * y", lambda x: x * x.shift(2)
    yield "x / y", lambda x: x / x.shift(2)
    yield "x * 2.5", lambda x: x * 2.5
    yield "1 - x", lambda x: 1 - x


def long_digests():
    rng = np.random.default_rng(41)
    x = sprinkle(rng, rng.normal(0.0, 10.0, LONG_ROWS), F64_SPECIALS, 0.01)
    df = s.DataFrame({"x": x})
    result = {}
    for kind, col in (("long", df["x"]), ("long_from1", df.iloc[1:]["x"])):
        for name, op in long_operations():
            h = hashlib.sha256()
            outcome(op, col, h, column_bits)
            result[f"{kind}/{name}"] = h.hexdigest()
    return result


# Comparisons over columns large enough that their result is stored around the caches: float64 with
# float64 and with constants (specials among the rows: NaN, +-0, +-inf), float32 and int64 columns
# converted as they are compared, and int64 with missing rows (the shifted column) settled afterwards.
def long_compare_operations():
    for op in ("__gt__", "__le__", "__eq__", "__ne__"):
        yield f"x {op} y", lambda d, op=op: getattr(d["x"], op)(d["x"].shift(2))
        yield f"f {op} x", lambda d, op=op: getattr(d["f"], op)(d["x"])
        yield f"i {op} j", lambda d, op=op: getattr(d["i"], op)(d["j"])
        yield f"i {op} i.shift", lambda d, op=op: getattr(d["i"], op)(d["i"].shift(3))
        for v in (0.5, -0.0, float("inf"), float("nan"), -25):
            yield f"x {op} {v}", lambda d, op=op, v=v: getattr(d["x"], op)(v)
            yield f"i {op} {v}", lambda d, op=op, v=v: getattr(d["i"], op)(v)


def long_compare_digests():
    rng = np.random.default_rng(43)
    x = sprinkle(rng, rng.normal(0.0, 10.0, LONG_ROWS), F64_SPECIALS, 0.01)
    f = sprinkle(rng, rng.normal(0.0, 10.0, LONG_ROWS).astype(np.float32), F32_SPECIALS, 0.01)
    i = sprinkle(rng, rng.integers(-30, 30, LONG_ROWS), I64_SPECIALS, 0.01)
    j = sprinkle(rng, rng.integers(-30, 30, LONG_ROWS), I64_SPECIALS, 0.01)
    df = s.DataFrame({"x": x, "f": f, "i": i, "j": j})
    result = {}
    for kind, d in (("long", df), ("long_from1", df.iloc[1:])):
        for name, op in long_compare_operations():
            h = hashlib.sha256()
            outcome(op, d, h, column_bits)
            result[f"{kind}/compare {name}"] = h.hexdigest()
    return result


def main():
    save_or_check_main(digests, "transform")


if __name__ == "__main__":
    main()
