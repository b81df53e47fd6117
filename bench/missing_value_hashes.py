"""Hashes every output bit of the missing-value and replacement methods (isna, notna, ffill, bfill,
fillna, dropna, where, mask, replace, interpolate) over adversarial columns, to prove that a change
meant only for speed leaves every result as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/missing_value_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/missing_value_hashes.py --check before.json

The columns: float64 with NaN runs, NaNs with sign bits and payloads, infinities and signed zeros;
float32; int64 at its extremes, int32, bool and str with missing cells; datetimes with NaT; columns
with no missing cell and columns of missing cells only; lengths around every vector width. Each
result is hashed through its Arrow buffers (values as stored, the validity bitmap or its absence),
its dtype and its index, or through the error it raised.
"""

import hashlib

import numpy as np
import pyarrow as pa

import sarnel_rs as s
from bench_util import size, sizes
from bit_hashes import save_or_check_main

LENGTHS = sizes([0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 1000, 4099])
I64_MIN, I64_MAX = -(2**63), 2**63 - 1
SPARSE_LENGTHS = sizes([300, 5000])
NAN_BITS = [0x7FF8_0000_0000_0000, 0xFFF8_0000_0000_0123, 0x7FF8_DEAD_BEEF_0001, 0xFFF0_0000_0000_0001,
            0x7FF4_0000_0000_0000]


def float_column(rng, n, kind, share=5):
    x = np.cumsum(rng.normal(0, 1, n)) + 5
    if kind == "dense":
        return x
    if kind == "all_missing":
        x[:] = np.nan
        return x
    bits = x.view(np.uint64)
    rows = rng.integers(0, max(n, 1), n // share + 1) if n else []
    for j, r in enumerate(rows):
        bits[r] = np.uint64(NAN_BITS[j % len(NAN_BITS)])
    if n > 10:
        x[n // 3:n // 3 + 5] = np.nan  # a run
        x[-1] = np.nan
        specials = [np.inf, -np.inf, 0.0, -0.0, 5.0, 1.5]
        for j, v in enumerate(specials):
            x[(7 * j + 2) % n] = v
    return x


def narrow(x):
    with np.errstate(invalid="ignore"):
        return x.astype(np.float32)


def table(n, seed, sparse=False):
    """Holes in about a fifth of the rows, or (sparse) in few enough that long runs of rows are whole."""
    rng = np.random.default_rng(seed)
    share = 400 if sparse else 5
    valid = rng.random(n) > 1 / share
    ints = rng.integers(-10, 10, n)
    if n > 4:
        ints[:4] = [I64_MIN, I64_MAX, 5, 0]
    cols = {
        "f": pa.array(float_column(rng, n, "holes", share), pa.float64()),
        "f_dense": pa.array(float_column(rng, n, "dense"), pa.float64()),
        "f_none": pa.array(float_column(rng, n, "all_missing"), pa.float64()),
        "f32": pa.array(narrow(float_column(rng, n, "holes", share)), pa.float32()),
        "i": pa.array(ints, pa.int64(), mask=~valid),
        "i_dense": pa.array(ints, pa.int64()),
        "i_none": pa.array(ints, pa.int64(), mask=np.ones(n, bool)),
        "i32": pa.array(ints.astype(np.int32), pa.int32(), mask=~valid),
        "b": pa.array(ints % 2 == 0, pa.bool_(), mask=~valid),
        "b_dense": pa.array(ints % 3 == 0, pa.bool_()),
        "st": pa.array([f"s{v}" for v in ints], pa.string(), mask=~valid),
        "dt": pa.array(np.abs(ints) * 10**9, pa.timestamp("ns"), mask=~valid),
    }
    return s.DataFrame.from_arrow(pa.table(cols))


def digest_column(h, name, col):
    h.update(f"{name}:{col.dtype}:".encode())
    arr = col.to_arrow()
    if isinstance(arr, pa.ChunkedArray):
        arr = arr.combine_chunks()
    for buf in arr.buffers():
        h.update(b"none|" if buf is None else bytes(buf) + b"|")


def digest(h, result):
    if isinstance(result, BaseException):
        h.update(f"error:{type(result).__name__}:{result}".encode())
        return
    labels = np.asarray(result.index)
    # String labels by their text: the bytes of an object array are addresses.
    h.update("\x00".join(map(str, labels)).encode() if labels.dtype == object else labels.tobytes())
    if isinstance(result, s.DataFrame):
        for name in result.columns:
            digest_column(h, name, result[name])
    else:
        digest_column(h, "series", result)


def run(fn):
    try:
        return fn()
    except Exception as e:  # the refusal is part of the result
        return e


def frame_calls(df):
    cond = df.notna()
    yield "isna", lambda: df.isna()
    yield "notna", lambda: df.notna()
    yield "ffill", lambda: df.ffill()
    yield "bfill", lambda: df.bfill()
    for v in (0.0, -0.0, 5, 1.5, np.inf, np.nan, True, s.NA, "x", I64_MAX):
        yield f"fillna({v!r})", lambda v=v: df.fillna(v)
    for lim in (0, 1, 3):
        yield f"fillna(0.0,limit={lim})", lambda lim=lim: df.fillna(0.0, limit=lim)
    yield "dropna", lambda: df.dropna()
    yield "dropna(all)", lambda: df.dropna(how="all")
    for v in (0.0, None, -1, np.nan):
        yield f"where({v!r})", lambda v=v: df.where(cond, v)
        yield f"mask({v!r})", lambda v=v: df.mask(cond, v)
    for a, b in ((5, 6), (0.0, 1.5), (-0.0, 7), (np.nan, 0), (5, np.nan), (True, False), (I64_MAX, I64_MIN),
                 (0, -0.0), (1.5, 2), ("s5", "t"), (np.inf, -1.0)):
        yield f"replace({a!r},{b!r})", lambda a=a, b=b: df.replace(a, b)
    floats = [c for c in df.columns if df.dtypes[c] in ("float64", "float32", "int64", "int32", "bool")]
    yield "interpolate", lambda: df[floats].interpolate()


def series_calls(col):
    cond = col.notna()
    yield "isna", col.isna
    yield "notna", col.notna
    yield "dropna", col.dropna
    yield "ffill", col.ffill
    yield "bfill", col.bfill
    for v in (0.0, -0.0, 5, np.nan, True, s.NA):
        yield f"fillna({v!r})", lambda v=v: col.fillna(v)
    yield "fillna(0.0,limit=2)", lambda: col.fillna(0.0, limit=2)
    for v in (0.0, None, -1):
        yield f"where({v!r})", lambda v=v: col.where(cond, v)
        yield f"mask({v!r})", lambda v=v: col.mask(cond, v)
    for a, b in ((5, 6), (0.0, 1.5), (-0.0, 7), (np.nan, 0), (True, False), (I64_MAX, I64_MIN)):
        yield f"replace({a!r},{b!r})", lambda a=a, b=b: col.replace(a, b)


def hashes():
    out = {}
    for n, sparse in [(n, False) for n in LENGTHS] + [(n, True) for n in SPARSE_LENGTHS]:
        for seed in (1, 2):
            df = table(n, seed, sparse)
            frames = {"all": df, "numeric": df[["f", "f_dense", "f_none", "f32", "i", "i_dense", "i_none", "i32"]],
                      "float": df[["f", "f_dense", "f_none"]], "bool": df[["b", "b_dense"]],
                      "holes": df[["f", "f_dense", "f32", "i", "i32", "b", "st", "dt"]]}
            for part, frame in frames.items():
                for name, fn in frame_calls(frame):
                    h = hashlib.sha256()
                    digest(h, run(fn))
                    key = f"frame.{part}.{name}" + (".sparse" if sparse else "")
                    out[key] = hashlib.sha256((out.get(key, "") + h.hexdigest()).encode()).hexdigest()
            for c in df.columns:
                for name, fn in series_calls(df[c]):
                    h = hashlib.sha256()
                    digest(h, run(fn))
                    key = f"series.{name}.{c}" + (".sparse" if sparse else "")
                    out[key] = hashlib.sha256((out.get(key, "") + h.hexdigest()).encode()).hexdigest()
    # dropna carries the labels of the kept rows: integer, datetime (with NaT) and string indexes.
    for n in sizes((1, 63, 64, 65, 200, 4099)):
        df = table(n, 3)[["f", "f32", "i", "b", "st", "dt"]]
        rows = np.arange(n)
        when = (rows * 7 + 1) * 10**9
        if n > 2:
            when[1] = np.iinfo(np.int64).min
        for label, index in (("int", rows * 3 - n), ("datetime", when.astype("datetime64[ns]")),
                             ("str", [f"r{r}" for r in rows])):
            framed = s.DataFrame({c: df[c] for c in df.columns}, index=index)
            for name, fn in (("dropna", framed.dropna), ("dropna(all)", lambda f=framed: f.dropna(how="all")),
                             ("series.dropna", framed["f"].dropna), ("series.dropna.st", framed["st"].dropna)):
                h = hashlib.sha256()
                digest(h, run(fn))
                out[f"labels.{label}.{name}.{n}"] = h.hexdigest()
    # Rows missing only at the ends (the warm-up rows of indicators): the kept rows are one run.
    for n in sizes((9, 64, 65, 1000, 4099)):
        rng = np.random.default_rng(n)
        ints = rng.integers(-10, 10, n)
        for lead, trail in ((1, 0), (0, 1), (3, 2), (n // 9, 0), (n // 4, 0)):
            ends = np.zeros(n, bool)
            ends[:lead] = True
            if trail:
                ends[n - trail:] = True
            first = np.zeros(n, bool)
            first[:lead] = True
            x = float_column(rng, n, "dense")
            x[ends] = np.nan
            cols = {"f": pa.array(x), "f32": pa.array(narrow(x)), "i": pa.array(ints, mask=first),
                    "b": pa.array(ints > 0, mask=ends), "st": pa.array([f"s{v}" for v in ints], mask=first),
                    "dt": pa.array(np.abs(ints) * 10**9, pa.timestamp("ns"), mask=ends)}
            df = s.DataFrame.from_arrow(pa.table(cols))
            for label, index in (("range", None), ("int", np.arange(n) * 3 - n), ("str", [f"r{r}" for r in range(n)])):
                framed = df if index is None else s.DataFrame({c: df[c] for c in df.columns}, index=index)
                calls = [("dropna", framed.dropna), ("dropna(all)", lambda f=framed: f.dropna(how="all"))]
                calls += [(f"series.dropna.{c}", framed[c].dropna) for c in framed.columns]
                for name, fn in calls:
                    h = hashlib.sha256()
                    digest(h, run(fn))
                    out[f"ends.{label}.{name}.{n}.{lead}.{trail}"] = h.hexdigest()
    # Fixed-width columns without presence bitmaps, few rows dropped and scattered (their kept rows
    # are copied while the columns are read for the mask), or dropped in a cluster, from either end.
    for n in sizes((65, 1000, 1025, 4099, 70_001)):
        rng = np.random.default_rng(n + 5)
        ints = rng.integers(-10, 10, n)
        when = np.abs(ints) * 10**9
        when[rng.integers(0, n, n // 500 + 1)] = np.iinfo(np.int64).min
        x = float_column(rng, n, "holes", 300)
        clustered = float_column(rng, n, "dense")
        clustered[n // 10:n // 10 + n // 20 + 1] = np.nan
        cols = {"f": pa.array(x), "f32": pa.array(narrow(float_column(rng, n, "holes", 700)), pa.float32()),
                "i": pa.array(ints), "i32": pa.array(ints.astype(np.int32)), "b": pa.array(ints > 0),
                "dt": pa.array(when, pa.timestamp("ns")), "g": pa.array(clustered),
                "st": pa.array([f"s{v}" for v in ints])}
        df = s.DataFrame.from_arrow(pa.table(cols))
        for part in (["f", "f32", "i", "i32", "b", "dt"], ["f", "g"], ["g", "i"], ["f"], ["f", "f32", "st"]):
            framed = df[part]
            for label, frame in (("whole", framed), ("from1", framed.iloc[1:]), ("labels", s.DataFrame(
                    {c: framed[c] for c in framed.columns}, index=[f"r{r}" for r in range(n)]))):
                h = hashlib.sha256()
                digest(h, run(frame.dropna))
                out[f"fixed.{label}.{'+'.join(part)}.dropna.{n}"] = h.hexdigest()
    # Frames large enough (about 40 MiB of reads and writes) that their transforms store around the
    # caches; an odd and an even height, so both ends of a pass meet both alignments.
    rng = np.random.default_rng(11)
    n = size(700_001, 701)
    big = s.DataFrame.from_arrow(pa.table({f"f{k}": pa.array(float_column(rng, n, "holes", 400 if k % 2 else 5),
                                                            pa.float64()) for k in range(4)}))
    for part, frame in (("odd", big), ("even", big.iloc[1:])):
        for name, fn in (("ffill", frame.ffill), ("bfill", frame.bfill), ("isna", frame.isna),
                         ("dropna", frame.dropna), ("fillna(0.0)", lambda frame=frame: frame.fillna(0.0)),
                         ("dropna(all)", lambda frame=frame: frame.dropna(how="all"))):
            h = hashlib.sha256()
            digest(h, run(fn))
            out[f"frame.large_{part}.{name}"] = h.hexdigest()
    # A column longer than the blocks the allocator keeps (a 72 MB result is freshly mapped).
    n = size(9_000_001, 1001)
    x = float_column(rng, n, "holes", 400)
    long = s.DataFrame({"x": x})["x"]
    cond = s.DataFrame({"c": rng.random(n) < 0.5})["c"]
    for part, col, c in (("whole", long, cond), ("from1", long.iloc[1:], cond.iloc[1:])):
        for name, fn in (("ffill", col.ffill), ("bfill", col.bfill), ("fillna(0.0)", lambda col=col: col.fillna(0.0)),
                         ("where(0.0)", lambda col=col, c=c: col.where(c, 0.0)), ("isna", col.isna)):
            h = hashlib.sha256()
            digest(h, run(fn))
            out[f"series.past_kept_{part}.{name}"] = h.hexdigest()
    return out


def main():
    save_or_check_main(hashes, "missing-value")


if __name__ == "__main__":
    main()
