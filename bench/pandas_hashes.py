"""Hashes every output bit of to_pandas (both backends) and DataFrame.from_pandas over adversarial
frames, to prove that a change meant only for speed leaves every result as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/pandas_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/pandas_hashes.py --check before.json

to_pandas: frames of every column kind (float64 with NaN payloads, signed zeros and infinities,
float32, int64 at its extremes, int32, bool and str with and without missing cells, str with multibyte
and empty texts, datetimes with NaT), over range, int64, str and datetime indexes (naive, UTC, named
zones and fixed offsets, NaT labels, named and not), lengths around the vector widths and large-block
sizes, selections repeating a column, bounded frames and directive columns. A pandas result is hashed
through its dtypes, its blocks (kind and columns), every value as stored (a masked array's values
under its mask too), its column labels with their dtype and its index with its type, zone and name.

from_pandas: pandas frames of every dtype the import reads (NumPy ones, object str, pandas' str and
"string", masked Int64/Int32/Int8/UInt32/UInt64/boolean, pyarrow-backed ones, datetimes of every unit
and zone, chunked Arrow strings, strided views) over every index kind; a result is hashed through its
columns' Arrow buffers (values as stored, the validity bitmap or its absence), its index and zone, or
through the error it raised.
"""

import datetime as dt
import hashlib

import numpy as np
import pandas as pd
import pyarrow as pa

import sarnel_rs as s
from bench_util import sizes
from bit_hashes import save_or_check_main

LENGTHS = sizes([0, 1, 2, 3, 7, 8, 9, 63, 64, 65, 1000, 40_000, 600_000])
NAN_BITS = [0x7FF8_0000_0000_0000, 0xFFF8_0000_0000_0123, 0x7FF8_DEAD_BEEF_0001, 0xFFF0_0000_0000_0001]
TEXTS = ["", "a", "bb", "é", "日本語", "x" * 40, "\x00", "𝄞"]
ZONES = [None, "UTC", "America/New_York", "+05:30", "-03:00", "Asia/Kolkata"]


def floats(rng, n):
    x = np.cumsum(rng.normal(0, 1, n))
    bits = x.view(np.uint64)
    for j, r in enumerate(rng.integers(0, max(n, 1), n // 7 + 1) if n else []):
        bits[r] = NAN_BITS[j % len(NAN_BITS)]
    if n > 4:
        x[1], x[2], x[3] = -0.0, np.inf, -np.inf
    return x


def missing(rng, n, share):
    return rng.random(n) < share


def sarnel_columns(rng, n):
    """The columns of every kind, as the constructor takes them."""
    m = missing(rng, n, 0.3)
    ints = rng.integers(-(2**63), 2**63 - 1, n, dtype=np.int64, endpoint=True)
    if n > 2:
        ints[:2] = [-(2**63), 2**63 - 1]
    i32 = rng.integers(-(2**31), 2**31 - 1, n, dtype=np.int32, endpoint=True)
    bools = rng.random(n) < 0.5
    texts = [TEXTS[i] for i in rng.integers(0, len(TEXTS), n)]
    ns = rng.integers(-(2**62), 2**62, n)
    ns[m] = np.iinfo(np.int64).min
    return {
        "f64": floats(rng, n),
        "f32": floats(rng, n).astype(np.float32),
        "i64": ints,
        "i64_na": (ints.tolist(), m.tolist(), "int64"),
        "i32": i32,
        "i32_na": (i32.tolist(), m.tolist(), "int32"),
        "b": bools,
        "b_na": (bools.tolist(), m.tolist(), "bool"),
        "s": (texts, [False] * n, "str"),
        "s_na": (texts, m.tolist(), "str"),
        "s_none": ([""] * n, [True] * n, "str"),
        "t": ns.view("datetime64[ns]"),
    }


def sarnel_frames():
    rng = np.random.default_rng(11)
    for n in LENGTHS:
        columns = sarnel_columns(rng, n)
        base = s.DataFrame(columns)
        yield f"{n}:range", base
        yield f"{n}:repeat", base[["f64", "s_na", "f64", "i64_na"]]
        if n > 100_000:  # the large blocks once; the indexes at the smaller lengths
            continue
        labels = rng.permutation(n).astype(np.int64) * 3 - 7
        yield f"{n}:int", s.DataFrame({"k": labels, **columns}).set_index("k")
        text = np.array([f"r{i}é" for i in range(n)], dtype=object)
        yield f"{n}:str", s.DataFrame(columns, index=list(text) if n else ([], [], "str"))
        ns = np.sort(rng.integers(-(2**61), 2**61, n))
        if n > 3:
            ns[3] = np.iinfo(np.int64).min
        for zone in ZONES:
            df = s.DataFrame({"time": ns.view("datetime64[ns]"), **columns}).set_index("time")
            if zone is not None:
                df = df.tz_localize("UTC").tz_convert(zone)
            yield f"{n}:{zone}", df
    closes = 100 + np.cumsum(rng.normal(0, 1, 3000))
    bars = s.DataFrame({"open": closes + 0.5, "high": closes + 1, "low": closes - 1, "close": closes,
                        "volume": rng.integers(1, 1000, 3000)})
    for directive in ["ma:20", "rsi:14", "macd.signal", "close > open", "boll.upper"]:
        bars[directive]
    yield "directives", bars
    yield "bounded", s.DataFrame({"c": closes}, window=50, max_lookback=10)
    yield "empty", s.DataFrame({})


def digest_pandas_array(h, arr):
    h.update(f"{type(arr).__name__}:{arr.dtype!r}:".encode())
    if isinstance(arr, np.ndarray):
        if arr.dtype == object:
            h.update(repr([(type(v).__name__, v if isinstance(v, str) else repr(v)) for v in arr.ravel()]).encode())
        else:
            h.update(np.ascontiguousarray(arr).tobytes())
    elif hasattr(arr, "_data") and hasattr(arr, "_mask"):  # masked: the stored values too
        h.update(np.asarray(arr._data).tobytes() + b"|" + np.asarray(arr._mask).tobytes())
    elif hasattr(arr, "__arrow_array__"):
        chunks = arr.__arrow_array__()
        h.update(repr((chunks.type, chunks.null_count, chunks.to_pylist())).encode())
    else:
        h.update(repr(list(arr)).encode())


def digest_pandas(h, pdf):
    if isinstance(pdf, BaseException):
        h.update(f"error:{type(pdf).__name__}:{pdf}".encode())
        return
    layout = [(type(b).__name__, list(b.mgr_locs)) for b in pdf._mgr.blocks]
    h.update(repr(layout).encode())
    h.update(repr((type(pdf.columns).__name__, pdf.columns.dtype, list(pdf.columns))).encode())
    idx = pdf.index
    tz = getattr(idx, "tz", None)
    h.update(repr((type(idx).__name__, idx.dtype, idx.name, type(tz).__name__, str(tz))).encode())
    digest_pandas_array(h, idx.array if not isinstance(idx, pd.DatetimeIndex) else idx.asi8)
    for j in range(pdf.shape[1]):
        column = pdf.iloc[:, j]
        digest_pandas_array(h, column.to_numpy() if isinstance(column.dtype, np.dtype) else column.array)


def pandas_columns(rng, n):
    """The columns of every dtype the import reads, as pandas holds them."""
    m = missing(rng, n, 0.3)
    texts = [TEXTS[i] for i in rng.integers(0, len(TEXTS), n)]
    nullable_texts = [None if x else t for t, x in zip(texts, m)]
    small = rng.integers(-100, 100, n)
    ns = rng.integers(-(2**61), 2**61, n)
    times = pd.Series(ns.view("datetime64[ns]")).mask(pd.Series(m))
    half = n // 2
    cols = {
        "f64": floats(rng, n), "f32": floats(rng, n).astype(np.float32),
        "i64": rng.integers(-(2**63), 2**63 - 1, n, dtype=np.int64, endpoint=True),
        "i32": rng.integers(-(2**31), 2**31 - 1, n, dtype=np.int32, endpoint=True),
        "b": rng.random(n) < 0.5,
        "obj": pd.Series(nullable_texts, dtype=object),
        "str": pd.Series(nullable_texts, dtype="str"),
        "string": pd.Series(nullable_texts, dtype="string"),
        "chunked": pd.concat([pd.Series(nullable_texts[:half], dtype="str"),
                              pd.Series(nullable_texts[half:], dtype="str")], ignore_index=True),
        "Int64": pd.Series([None if x else int(v) for v, x in zip(small, m)], dtype="Int64"),
        "Int32": pd.Series([None if x else int(v) for v, x in zip(small, m)], dtype="Int32"),
        "Int8": pd.Series([None if x else int(v) for v, x in zip(small, m)], dtype="Int8"),
        "UInt32": pd.Series([None if x else abs(int(v)) for v, x in zip(small, m)], dtype="UInt32"),
        "boolean": pd.Series([None if x else bool(v & 1) for v, x in zip(small, m)], dtype="boolean"),
        "int_pa": pd.Series([None if x else int(v) for v, x in zip(small, m)], dtype="int64[pyarrow]"),
        "t_ns": times, "t_us": times.astype("datetime64[us]"), "t_s": times.astype("datetime64[s]"),
        "t_tz": times.dt.tz_localize("UTC").dt.tz_convert("Europe/Paris"),
    }
    return {k: (v.to_numpy() if isinstance(v, pd.Series) and isinstance(v.dtype, np.dtype) and v.dtype.kind != "O"
                else v) for k, v in cols.items()}


def pandas_indexes(rng, n):
    ns = np.sort(rng.integers(-(2**61), 2**61, n))
    times = pd.DatetimeIndex(ns.view("datetime64[ns]"), name="time")
    yield "range", pd.RangeIndex(5, 5 + n)
    yield "int", pd.Index(rng.permutation(n).astype(np.int64) - 3, name="k")
    yield "str", pd.Index([f"r{i}é" for i in range(n)], dtype="str")
    yield "object", pd.Index([f"r{i}" for i in range(n)], dtype=object, name=7)
    yield "naive", times
    yield "us", times.as_unit("us")
    for zone in ["UTC", "America/New_York", dt.timezone(dt.timedelta(hours=5, minutes=30))]:
        yield f"zone {zone}", times.tz_localize("UTC").tz_convert(zone)


def pandas_frames():
    rng = np.random.default_rng(13)
    for n in LENGTHS[:-1]:
        columns = pandas_columns(rng, n)
        for label, index in pandas_indexes(rng, n):
            pdf = pd.DataFrame({k: (v.set_axis(index) if isinstance(v, pd.Series) else v) for k, v in columns.items()},
                               index=index)
            yield f"{n}:{label}", pdf
            if n > 2:
                yield f"{n}:{label}:strided", pdf.iloc[::2]
    yield "mixed object", pd.DataFrame({"m": pd.Series(["a", 1], dtype=object)})
    yield "uint64 past int64", pd.DataFrame({"u": pd.Series([2**63 + 5, None], dtype="UInt64")})
    yield "empty", pd.DataFrame()


def digest_sarnel(h, df):
    if isinstance(df, BaseException):
        h.update(f"error:{type(df).__name__}:{df}".encode())
        return
    labels = np.asarray(df.index)
    h.update(repr((df.columns, df.dtypes, df.tz, df.to_pandas().index.name)).encode())
    h.update("\x00".join(map(str, labels)).encode() if labels.dtype == object else labels.tobytes())
    for name in df.columns:
        arr = df[name].to_arrow()
        for buf in arr.buffers():
            h.update(b"none|" if buf is None else bytes(buf) + b"|")


def run(fn):
    try:
        return fn()
    except Exception as e:  # the refusal is part of the result
        return e


def hashes():
    out = {}
    for label, df in sarnel_frames():
        for backend in ("numpy", "numpy_nullable"):
            h = hashlib.sha256()
            digest_pandas(h, run(lambda: df.to_pandas(backend)))
            out[f"to_pandas {backend} {label}"] = h.hexdigest()
    for label, pdf in pandas_frames():
        h = hashlib.sha256()
        digest_sarnel(h, run(lambda: s.DataFrame.from_pandas(pdf)))
        out[f"from_pandas {label}"] = h.hexdigest()
    return out


if __name__ == "__main__":
    save_or_check_main(hashes, "pandas conversion")
