"""Cached directive columns after append: reading a stale column or calling fulfill() gives exactly
the values of a frame built from all bars at once."""
import math

import numpy as np
import pytest

import sarnel_rs as s
from frame_probe import values

N = 140
FIRST = 60


def walk(n, seed=11):
    rng = np.random.default_rng(seed)
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.01, n))
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1.0 + rng.uniform(0.0, 0.01, n))
    low = np.minimum(open_, close) * (1.0 - rng.uniform(0.0, 0.01, n))
    volume = 1000.0 + np.floor(rng.uniform(0.0, 9000.0, n))
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


BARS = walk(N)


def frame(rows, **kw):
    return s.DataFrame({k: [float(x) for x in v[:rows]] for k, v in BARS.items()}, **kw)


def bar(i):
    return {k: float(v[i]) for k, v in BARS.items()}


def as_floats(cells):
    return [float("nan") if c is s.NA else float(c) for c in cells]


def same(a, b, tol=0.0):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if math.isnan(x) and math.isnan(y):
            continue
        if tol == 0.0:
            if x != y:
                return False
        elif not abs(x - y) <= tol * max(1.0, abs(y)):
            return False
    return True


# Directives whose refresh continues from a state, steps one row, or is stateless: exact.
EXACT = [
    "ema:20", "ema:5", "smma:7", "dema:5", "tema:5", "t3:5", "trix:6", "kama:10", "macd", "macd.signal",
    "macd.histogram", "macdfix", "rsi:14", "cmo:9", "atr:14", "natr:14", "obv", "ad", "adosc", "pvt", "nvi", "pvi",
    "efi", "tsi", "mass_index", "keltner", "keltner.upper", "wad", "asi", "supertrend", "sar", "sarext",
    "plus_di:14", "minus_di:14", "dx:14", "adx:14", "adxr:14", "ht_dcperiod", "ht_sine", "ht_trendmode", "mama",
    "maxindex:10", "minindex:10", "stochrsi.k", "kdj.k", "kdj.d", "kdj.j", "tr", "bop", "avgprice", "wclprice",
    "mom:5", "roc:5", "close > open", "rsi:14 > 70", "ma:5 // ma:20", "ema:5@(close * 2)", "(ema:5 + ema:10) / 2",
    "boll@(ema:5)",
]
# Recomputed over the input rows their state keeps, or continued from a state: exact as well.
CONTINUED = ["ma:20", "boll.upper", "willr:14", "ht_trendline", "stochrsi.d"]

CASES = [(d, 0.0) for d in EXACT + CONTINUED]


@pytest.mark.parametrize("directive,tol", CASES)
@pytest.mark.parametrize("how", ["read", "fulfill"])
def test_appending_one_bar_at_a_time_equals_the_whole(directive, tol, how):
    df = frame(FIRST)
    df[directive]
    for i in range(FIRST, N):
        df.append(bar(i))
        if how == "fulfill":
            assert df.fulfill() is None
        got = as_floats(values(df[directive]))
        expect = as_floats(values(frame(i + 1)[directive]))
        assert same(got, expect, tol), (directive, i)


@pytest.mark.parametrize("directive", ["ema:20", "rsi:14", "macd", "atr:14", "obv", "maxindex:10", "ht_dcperiod"])
def test_bounded_frame_keeps_continued_columns_exact_across_front_drops(directive):
    whole = as_floats(values(frame(N)[directive]))
    df = frame(FIRST, window=41, max_lookback=40)
    df[directive]
    for i in range(FIRST, N):
        df.append(bar(i))
        got = as_floats(values(df[directive]))
        assert same(got[-1:], whole[i : i + 1]), (directive, i)
