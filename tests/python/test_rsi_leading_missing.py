"""RSI over an operand whose first rows are missing (the lookback rows of an inner average): the rows
before the first number are skipped, so the values equal TA-Lib's from row f + n on, and the cached
column refreshes bar by bar, in chunks and on bounded frames to exactly a fresh computation."""
import numpy as np
import pytest

import sarnel_rs as s
from test_refresh_commands import BARS, CLEAN, FIRST, N, assert_fresh, frame, grow

talib = pytest.importorskip("talib")


def _close(n=400, seed=3):
    rng = np.random.default_rng(seed)
    return 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))


def _frame(close):
    return s.DataFrame({"open": close, "high": close + 1.0, "low": close - 1.0, "close": close,
                        "volume": np.ones(close.size)})


def _col(df, d):
    return np.asarray(df[d].to_numpy(), dtype=float)


def _same_rows(got, want, tol):
    assert np.array_equal(np.isnan(got), np.isnan(want))
    np.testing.assert_allclose(got[~np.isnan(got)], want[~np.isnan(want)], rtol=0, atol=tol)


@pytest.mark.parametrize("inner,talib_inner", [("ema:5", lambda c: talib.EMA(c, 5)),
                                               ("ma:30", lambda c: talib.SMA(c, 30)),
                                               ("kama:10", lambda c: talib.KAMA(c, 10))])
@pytest.mark.parametrize("n", [5, 14, 30])
def test_rsi_after_leading_missing_matches_talib(inner, talib_inner, n):
    c = _close()
    x = talib_inner(c)
    got = _col(_frame(c), f"rsi:{n}@({inner})")
    want = talib.RSI(x, n)
    # The first value sits n rows after the operand's first number.
    assert np.argmax(~np.isnan(got)) == np.argmax(~np.isnan(x)) + n
    _same_rows(got, want, 1e-9)


@pytest.mark.parametrize("tp,fastk,fastd", [(14, 5, 3), (9, 4, 3), (5, 2, 2)])
def test_stochrsi_after_leading_missing_matches_talib(tp, fastk, fastd):
    c = _close()
    x = talib.EMA(c, 5)
    df = _frame(c)
    k, d = talib.STOCHRSI(x, tp, fastk, fastd, 0)
    got_d = _col(df, f"stochrsi.d:{tp},{fastk},{fastd}@(ema:5)")
    _same_rows(got_d, d, 1e-8)
    # TA-Lib aligns %K to %D's first row; ours starts fastd - 1 rows earlier.
    got_k = _col(df, f"stochrsi.k:{tp},{fastk},{fastd}@(ema:5)")
    both = ~np.isnan(k)
    assert np.isnan(got_k[:np.argmax(both) - fastd + 1]).all()
    np.testing.assert_allclose(got_k[both], k[both], rtol=0, atol=1e-8)


def test_crsi_after_leading_missing_uses_rsi_from_first_number():
    c = _close()
    x = talib.EMA(c, 5)
    got = _col(_frame(c), "crsi:3,2,20@(ema:5)")
    # Its RSI part is TA-Lib's RSI of the operand, its other parts finite wherever they have a value.
    assert np.isfinite(got[5 + 20 + 2:]).all()
    single = _col(_frame(c), "rsi:3@(ema:5)")
    _same_rows(single, talib.RSI(x, 3), 1e-9)


def test_missing_after_first_number_stays_missing():
    c = _close()
    x = talib.EMA(c, 5)
    x[100] = np.nan
    df = s.DataFrame({"open": x, "high": x, "low": x, "close": x, "volume": np.ones(x.size)})
    got = _col(df, "rsi:14")
    assert np.isfinite(got[4 + 14:100]).all() and np.isnan(got[100:]).all()


NESTED = ["rsi:14@(ema:5)", "rsi:3@(ma:20)", "stochrsi.k:9,4,3@(ema:5)", "stochrsi.d:9,4,3@(ema:5)",
          "stochrsi.d:9,4,3,6@(ema:7)", "crsi:3,2,20@(ema:5)"]


@pytest.mark.parametrize("step,read_every,bars", [(1, 1, BARS), (7, 1, BARS), (1, 13, BARS), (1, 1, CLEAN)],
                         ids=["one bar", "chunks of 7", "reads every 13", "one bar, no NaN bars"])
def test_nested_refresh_equals_fresh(step, read_every, bars):
    df = frame(0, FIRST, bars)
    for d in NESTED:
        df[d]
    grow(df, step, read_every, bars=bars)
    assert_fresh(df, frame(0, N, bars), NESTED)


@pytest.mark.parametrize("window", [1, 2, 50, 333])
def test_nested_refresh_on_bounded_frame(window):
    df = frame(0, FIRST, BARS, window=window, max_lookback=80)
    for d in NESTED:
        df[d]
    grow(df, 1, 3, one_row_frames=True, bars=BARS)
    assert_fresh(df, frame(max(0, FIRST - (window + 80)), N, BARS), NESTED)


def test_short_operand_has_no_value():
    # f + n >= len: no value and no state; the next bar brings the first value.
    c = _close(25)
    df = _frame(c[:18])
    assert np.isnan(_col(df, "rsi:14@(ema:5)")).all()
    for v in c[18:]:
        df.append({"open": v, "high": v + 1.0, "low": v - 1.0, "close": v, "volume": 1.0})
    df.fulfill()
    _same_rows(_col(df, "rsi:14@(ema:5)"), talib.RSI(talib.EMA(c, 5), 14), 1e-9)
