"""Directives over int64, int32, float32 and bool input columns give, bit for bit, what the same
directives give over the float64 image of those columns (integers rounded to nearest, missing cells
NaN): on the first read, and after bars are appended one at a time and in a block, where the typed
columns are read over the rows a refresh reaches only."""
import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

# One directive per way a cached column is computed and refreshed: one-row recursive steps, stateless
# rows, tail resumes, windowed recomputations, candle patterns, expressions.
DIRECTIVES = [
    "ema:20", "smma:7", "rsi:14", "cmo:14", "atr:14", "natr:14",
    "tr", "medprice", "avgprice", "typprice", "wclprice", "bop", "mom:10", "roc:3", "rocp:2", "rocr:1", "rocr100:4",
    "obv", "ad", "adosc:3,10", "macd.signal", "sar", "adx:14", "pvt", "efi:13", "tsi",
    "mfi:14", "ma:20", "ma:10,2", "wma:5", "sum:7", "hhv:10", "llv:9", "boll.upper", "cci:14",
    "var:5", "stddev:10,2", "willr:14", "boll",
    "close > ma:20", "ema:5 - ema:10",
    "style.engulfing", "style.doji", "style.3linestrike", "style.morningstar:0.6",
]
N = 160
FIRST = 120


def walk(n, seed):
    rng = np.random.default_rng(seed)
    close = np.round(10_000.0 + np.cumsum(rng.normal(0.0, 30.0, n)))
    high = close + rng.integers(0, 60, n)
    low = close - rng.integers(0, 60, n)
    open_ = np.round(low + (high - low) * rng.uniform(0.0, 1.0, n))
    volume = rng.integers(0, 100_000, n).astype(np.float64)
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


def masked(values, rows):
    mask = np.zeros(len(values), dtype=bool)
    mask[rows] = True
    if values.dtype == np.bool_:
        return pd.arrays.BooleanArray(values, mask)
    return pd.arrays.IntegerArray(values, mask)


def typed_bars(kind, seed=7):
    """(typed bars, their float64 image)."""
    b = walk(N, seed)
    typed = dict(b)
    if kind == "int64 volume":
        typed["volume"] = b["volume"].astype(np.int64)
    elif kind == "int64 volume past 2**53, missing":
        v = b["volume"].astype(np.int64) + np.int64(2**53)  # odd values round to an even neighbour
        v[[3, 4]] = [2**63 - 1, -(2**63)]
        typed["volume"] = masked(v, [10, 11, 70, FIRST + 1, N - 5])
    elif kind == "int32 volume, missing":
        typed["volume"] = masked(b["volume"].astype(np.int32), [0, 50, FIRST + 2])
    elif kind == "float32 volume":
        v = (b["volume"] / 7.0).astype(np.float32)
        v[[30, FIRST + 1]] = np.nan
        v[40] = np.inf
        typed["volume"] = v
    elif kind == "bool volume, missing":
        typed["volume"] = masked(b["volume"] % 2 == 1, [5, FIRST + 3])
    elif kind == "int64 prices, missing":
        for k, rows in (("high", [60]), ("low", [61, FIRST + 2]), ("close", [62, 63, FIRST + 1, N - 3])):
            typed[k] = masked(b[k].astype(np.int64), rows)
        typed["open"] = b["open"].astype(np.int64)
    elif kind == "int32 prices":
        for k in ("open", "high", "low", "close"):
            typed[k] = b[k].astype(np.int32)
    elif kind == "float32 prices":
        for k in ("open", "high", "low", "close"):
            typed[k] = (b[k] / 3.0).astype(np.float32)
        typed["close"][[90, FIRST + 2]] = np.nan
    elif kind == "prices of four kinds, int64 volume":
        # A kernel of several inputs built for one kind at a time reads this mix converted to float64.
        typed["high"] = b["high"].astype(np.int64)
        typed["low"] = b["low"].astype(np.int32)
        typed["close"] = (b["close"] / 3.0).astype(np.float32)
        typed["volume"] = b["volume"].astype(np.int64)
    elif kind == "int32 high, missing":
        typed["high"] = masked(b["high"].astype(np.int32), [40, FIRST + 1])
    else:
        raise AssertionError(kind)
    image = {k: np.asarray(pd.array(v).to_numpy(dtype=np.float64, na_value=np.nan)) for k, v in typed.items()}
    return typed, image


KINDS = ["int64 volume", "int64 volume past 2**53, missing", "int32 volume, missing", "float32 volume",
         "bool volume, missing", "int64 prices, missing", "int32 prices", "float32 prices",
         "prices of four kinds, int64 volume", "int32 high, missing"]


def frame(bars, start, end):
    return s.DataFrame.from_pandas(pd.DataFrame({k: v[start:end] for k, v in bars.items()}))


def cell(v, i):
    x = v[i]
    return None if x is pd.NA else x.item()


def bits(df, d):
    return df[d].to_numpy().astype(np.float64).view(np.uint64)


def test_the_float64_image_rounds_to_nearest_and_marks_missing_cells():
    typed, image = typed_bars("int64 volume past 2**53, missing")
    df = frame(typed, 0, N)
    assert df.dtypes["volume"] == "int64"
    assert image["volume"][3] == 2.0**63 and image["volume"][4] == -(2.0**63)
    assert np.isnan(image["volume"][10])


@pytest.mark.parametrize("kind", KINDS)
def test_directives_over_typed_columns_equal_them_over_the_float64_image(kind):
    typed, image = typed_bars(kind)
    ours, want = frame(typed, 0, FIRST), frame(image, 0, FIRST)
    for d in DIRECTIVES:
        np.testing.assert_array_equal(bits(ours, d), bits(want, d), err_msg=f"{kind}: {d} first read")
    # One bar at a time, then a block: each refreshed column as over the float64 image.
    for i in range(FIRST, FIRST + 6):
        ours.append({k: cell(v, i) for k, v in typed.items()})
        want.append({k: cell(v, i) for k, v in image.items()})
        for d in DIRECTIVES:
            np.testing.assert_array_equal(bits(ours, d), bits(want, d), err_msg=f"{kind}: {d} after row {i}")
    ours.append(frame(typed, FIRST + 6, N))
    want.append(frame(image, FIRST + 6, N))
    fresh = frame(image, 0, N)
    for d in DIRECTIVES:
        np.testing.assert_array_equal(bits(ours, d), bits(want, d), err_msg=f"{kind}: {d} after a block")
        np.testing.assert_array_equal(bits(ours, d), bits(fresh, d), err_msg=f"{kind}: {d} against a fresh read")


# Dense columns are read in place by the kernels that can, each value converted as it is read; long
# enough for those kernels to run their rows as segments side by side.
LONG_DIRECTIVES = ["ema:20", "ema:200", "smma:7", "obv", "rsi:14", "atr:14", "natr:14", "ad", "adosc:3,10", "adosc:10,3",
                   "mfi:14", "tr", "bop", "avgprice", "medprice", "typprice", "wclprice", "mom:10", "roc:3", "rocp:1",
                   "rocr:7", "rocr100:2", "ma:20", "ma:30,2", "wma:20", "sum:30", "ma:3", "hhv:20", "hhv:10",
                   "hhv:5", "llv:300", "llv:2", "boll", "boll.upper", "boll.lower:10,1.5",
                   "var:5", "stddev:20", "stddev:10,2", "willr:14", "willr:5", "cci:14", "cci:3"]
LONG_N = 70_000


def long_kinds():
    b = walk(LONG_N, 11)
    cents = {k: (b[k] * 100.0).astype(np.int64) for k in ("open", "high", "low", "close")}
    volume = b["volume"].astype(np.int64)
    yield "int64 volume", {**b, "volume": volume}
    yield "int32 volume", {**b, "volume": volume.astype(np.int32)}
    yield "bool volume", {**b, "volume": volume % 2 == 1}
    f32 = (b["volume"] / 7.0).astype(np.float32)
    f32[[100, 40_000]] = np.nan
    yield "float32 volume", {**b, "volume": f32}
    yield "int64 prices and volume", {**b, **cents, "volume": volume}
    yield "int32 prices past float32, int64 volume", {
        **b, **{k: (v + 2**25).astype(np.int32) for k, v in cents.items()}, "volume": volume}
    yield "int64 prices past 2**53", {**b, **{k: v + np.int64(2**53) for k, v in cents.items()}}
    yield "float32 prices", {**b, **{k: (b[k] / 3.0).astype(np.float32) for k in ("high", "low", "close")}}
    yield "bool close, int32 volume", {**b, "close": cents["close"] % 3 == 0, "volume": volume.astype(np.int32)}
    zeros = {k: v.astype(np.int32) for k, v in cents.items()}
    for v in zeros.values():
        v[30_000:30_040] = 0  # zero prices, which some window extremes turn away from their fast method
    yield "int32 prices with zeros", {**b, **zeros}
    yield "prices of three kinds", {**b, "high": cents["high"], "low": cents["low"].astype(np.int32),
                                     "close": (b["close"] / 3.0).astype(np.float32), "volume": volume}


@pytest.mark.parametrize("name,typed", list(long_kinds()), ids=[k for k, _ in long_kinds()])
def test_long_dense_typed_columns_equal_the_float64_image(name, typed):
    image = {k: np.asarray(v, dtype=np.float64) for k, v in typed.items()}
    ours, want = s.DataFrame(typed), s.DataFrame(image)
    for d in LONG_DIRECTIVES:
        np.testing.assert_array_equal(bits(ours, d), bits(want, d), err_msg=f"{name}: {d}")
    # The state a first read keeps continues as over the image.
    row = {k: v[-1].item() for k, v in typed.items()}
    ours.append(row)
    want.append({k: float(v) for k, v in row.items()})
    for d in LONG_DIRECTIVES:
        np.testing.assert_array_equal(bits(ours, d), bits(want, d), err_msg=f"{name}: {d} after a bar")
