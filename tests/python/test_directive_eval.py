"""df[directive] end to end: every command and sub-command over a bar frame, the operator and
crossing table, the error texts, and the values against pandas and TA-Lib on random bars."""
import math

import numpy as np
import pandas as pd
import pytest
import talib

import sarnel_rs as s
from frame_probe import record, series

DataFrame = s.DataFrame
N = 600


def random_bars(n=N, seed=5):
    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, n)))
    open_ = np.concatenate([[100.0], close[:-1]]) * (1.0 + rng.normal(0.0, 0.002, n))
    high = np.maximum(open_, close) * (1.0 + rng.uniform(0.0, 0.01, n))
    low = np.minimum(open_, close) * (1.0 - rng.uniform(0.0, 0.01, n))
    volume = rng.integers(1_000, 10_000, n).astype(np.float64)
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


BARS = random_bars()


def frame(data=None):
    return DataFrame({k: list(v) for k, v in (BARS if data is None else data).items()})


def cells(s_):
    return series(s_)[1]


def floats(s_):
    return np.array([math.nan if v is s.NA else v for v in cells(s_)], dtype=np.float64)


def dtype_of(df, s_):
    """The dtype the frame holds for a column it returned."""
    return df.dtypes[series(s_)[0]]


# ---- the whole vocabulary


CANDLE_PATTERNS = (
    "2crows 3blackcrows 3inside 3linestrike 3outside 3starsinsouth 3whitesoldiers abandonedbaby advanceblock "
    "belthold breakaway closingmarubozu concealbabyswall counterattack darkcloudcover doji dojistar dragonflydoji "
    "engulfing eveningdojistar eveningstar gapsidesidewhite gravestonedoji hammer hangingman harami haramicross "
    "highwave hikkake hikkakemod homingpigeon identical3crows inneck invertedhammer kicking kickingbylength "
    "ladderbottom longleggeddoji longline marubozu matchinglow mathold morningdojistar morningstar onneck piercing "
    "rickshawman risefall3methods separatinglines shootingstar shortline spinningtop stalledpattern sticksandwich "
    "takuri tasukigap thrusting tristar unique3river upsidegap2crows xsidegap3methods"
).split()

# Commands with more than one output: their sub-commands ("" is the command alone).
SUBS = {
    "macd": ["", "signal", "histogram"], "macdext": ["", "signal", "histogram"],
    "macdfix": ["", "signal", "histogram"], "boll": ["", "upper", "lower"], "accbands": ["", "upper", "lower"],
    "keltner": ["", "upper", "lower"], "donchian": ["", "upper", "lower"], "kdj": ["k", "d", "j"],
    "stoch": ["k", "d"], "stochf": ["k", "d"], "stochrsi": ["k", "d"], "aroon": ["up", "down"],
    "minmax": ["min", "max"], "minmaxindex": ["min", "max"], "dma": ["", "ama"], "vortex": ["plus", "minus"],
    "brar": ["ar", "br"], "dkx": ["", "ma"], "cdp": ["", "ah", "nh", "nl", "al"],
    "mike": ["weakr", "midr", "strongr", "weaks", "mids", "strongs"],
    "ichimoku": ["tenkan", "kijun", "senkou_a", "senkou_b", "chikou"], "supertrend": ["", "direction"],
    "ttm_squeeze": ["", "on"], "pivot_points": ["", "r1", "s1", "r2", "s2", "r3", "s3"],
    "relative_vigor": ["", "signal"], "stoch_momentum": ["", "signal"], "ht_phasor": ["", "quadrature"],
    "ht_sine": ["", "leadsine"], "mama": ["", "fama"], "style": ["bullish", "bearish"] + CANDLE_PATTERNS,
}
# Required arguments and operands.
SUFFIX = {
    "ma": ":10", "wma": ":10", "ema": ":10", "smma": ":10", "dema": ":10", "tema": ":10", "trima": ":10",
    "t3": ":5", "kama": ":10", "atr": ":14", "mavp": ":2,30@close,volume/300", "rsv": ":9", "rsi": ":14", "dpo": ":10",
    "chop": ":14", "emv": ":14", "llv": ":10", "hhv": ":10", "donchian": ":10", "hv": ":20", "mom": ":10",
    "roc": ":10", "rocp": ":10", "rocr": ":10", "rocr100": ":10", "willr": ":14", "cmo": ":14", "cci": ":14",
    "trix": ":10", "imi": ":14", "mfi": ":14", "plus_dm": ":14", "minus_dm": ":14", "plus_di": ":14",
    "minus_di": ":14", "dx": ":14", "adx": ":14", "adxr": ":14", "aroon": ":14", "aroonosc": ":14", "sum": ":10",
    "maxindex": ":10", "minindex": ":10", "minmax": ":10", "minmaxindex": ":10", "natr": ":14", "midpoint": ":10",
    "midprice": ":10", "linearreg": ":10", "linearreg_slope": ":10", "linearreg_intercept": ":10",
    "linearreg_angle": ":10", "tsf": ":10", "var": ":10", "stddev": ":10", "correl": ":10@close,open",
    "beta": ":10@close,open", "median": ":10", "quantile": ":10", "rank": ":10", "skew": ":10", "kurt": ":10",
    "sem": ":10", "vwma": ":10", "alma": ":10", "hma": ":10", "cog": ":10", "dev": ":10", "rci": ":10",
    "mode": ":10", "pivothigh": ":3,3", "pivotlow": ":3,3", "mike": ":10", "repeat": ":2@close>open",
}
BOOL_OUTPUTS = {"style.bullish", "style.bearish", "repeat", "increase"}
# Values (or zeros) inside the warm-up by construction; or only on confirmation rows.
WARM_UP_VALUES = {"kdj.k", "kdj.d", "kdj.j", "rsv"}
SPARSE = {"pivothigh", "pivotlow"}


def every_directive():
    for name in s._directive_commands:
        for sub in SUBS.get(name, [""]):
            yield name + ("." + sub if sub else "") + SUFFIX.get(name, "")


def test_the_vocabulary_is_covered():
    texts = list(every_directive())
    assert {t.split(".")[0].split(":")[0] for t in texts} == set(s._directive_commands)
    assert sum(t.startswith("style.") for t in texts) == 63


@pytest.fixture(scope="module")
def bars_frame():
    return frame()


def computed_lookback(df, col):
    """The lookback the frame's cache entry holds for a directive column."""
    return record(df)["computed"][series(col)[0]]["lookback"]


@pytest.mark.parametrize("text", list(every_directive()))
def test_every_command_has_the_frame_length_its_dtype_and_its_warm_up(text):
    df = frame()
    col = df[text]
    key = text.split(":")[0].split("@")[0]
    lookback = computed_lookback(df, col)
    assert lookback < N
    if key in BOOL_OUTPUTS or key.split(".")[0] in BOOL_OUTPUTS:
        assert dtype_of(df, col) == "bool"
        v = cells(col)
        assert len(v) == N and not any(v[:lookback])
        return
    assert dtype_of(df, col) == "float64"
    v = floats(col)
    assert len(v) == N
    base = key.split(".")[0]
    if key not in WARM_UP_VALUES and base not in WARM_UP_VALUES:
        assert np.isnan(v[:lookback]).all()
    if base not in SPARSE:
        assert not np.isnan(v[lookback])


def test_a_directive_read_caches_its_column_under_the_canonical_text():
    df = frame()
    first = df["RSI:14"]
    assert series(first)[0] == "rsi:14"
    rec = record(df)
    assert list(rec["columns"])[-1] == "rsi:14"
    assert rec["computed"]["rsi:14"] == {"lookback": 14, "valid_rows": N, "row_offset": 0, "state": True,
                                         "directive": "RSI:14", "nodes": 0}
    assert df.is_computed("rsi:14")
    again = df["rsi:14"]
    np.testing.assert_array_equal(floats(again), floats(first))
    assert list(record(df)["columns"]).count("rsi:14") == 1


# ---- operators and crossings


A = [1.0, 3.0, 2.0, 2.0, math.nan, 5.0, 1.0, 3.0, 2.0]
B = [2.0, 2.0, 2.0, 1.0, 3.0, 3.0, 3.0, 3.0, 3.0]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("a < b", [1, 0, 0, 0, 0, 0, 1, 0, 1]),
        ("a <= b", [1, 0, 1, 0, 0, 0, 1, 1, 1]),
        ("a == b", [0, 0, 1, 0, 0, 0, 0, 1, 0]),
        ("a != b", [1, 1, 0, 1, 1, 1, 1, 0, 1]),
        ("a >= b", [0, 1, 1, 1, 0, 1, 0, 1, 0]),
        ("a > b", [0, 1, 0, 1, 0, 1, 0, 0, 0]),
        ("a // b", [0, 1, 0, 1, 0, 0, 0, 0, 0]),
        ("a \\ b", [0, 0, 0, 0, 0, 0, 1, 0, 1]),
        ("a \\\\ b", [0, 0, 0, 0, 0, 0, 1, 0, 1]),
        ("a >< b", [0, 1, 0, 1, 0, 0, 1, 0, 1]),
    ],
)
def test_comparisons_and_crossings(text, expected):
    df = DataFrame({"a": A, "b": B})
    col = df[text]
    assert dtype_of(df, col) == "bool"
    assert cells(col) == [bool(x) for x in expected]


@pytest.mark.parametrize("text, op", [("a + b", np.add), ("a - b", np.subtract), ("a * b", np.multiply),
                                      ("a / b", np.divide)])
def test_arithmetic_is_float64_with_nan_propagating(text, op):
    df = DataFrame({"a": A, "b": B})
    col = df[text]
    assert dtype_of(df, col) == "float64"
    np.testing.assert_array_equal(floats(col), op(np.array(A), np.array(B)))


def test_logical_operators_unary_and_division_by_zero():
    df = DataFrame({"p": [True, True, False, False], "q": [True, False, True, False],
                    "x": [0.0, math.nan, 2.0, -3.0]})
    assert cells(df["p & q"]) == [True, False, False, False]
    assert cells(df["p | q"]) == [True, True, True, False]
    assert cells(df["p ^ q"]) == [False, True, True, False]
    assert cells(df["x & p"]) == [False, True, False, False]
    assert cells(df["~x"]) == [True, False, False, False]
    neg = floats(df["-x"])
    assert math.copysign(1.0, neg[0]) == -1.0 and math.isnan(neg[1]) and list(neg[2:]) == [-2.0, 3.0]
    div = floats(df["x / 0"])
    assert math.isnan(div[0]) and math.isnan(div[1]) and div[2] == math.inf and div[3] == -math.inf


# ---- errors


@pytest.mark.parametrize(
    "text, exc, message",
    [
        ("nosuch", s.DirectiveValueError, 'unknown command "nosuch"'),
        ("ema:5@name", s.DirectiveValueError, "directive operand must be a numeric column, got str"),
        ("name + 1", s.DirectiveValueError, "directive operand must be a numeric column, got str"),
        ("obv", s.DirectiveValueError, 'column "volume" not found'),
        ("mfi:3", s.DirectiveValueError, 'column "high" not found'),
        ("beta:5", s.DirectiveValueError, "series argument #1 is required"),
        ("mavp:2,5", s.DirectiveValueError, "series argument #1 is required"),
        ("repeat:3", s.DirectiveValueError, "a boolean series argument is required"),
        ("hv:5,1w", s.DirectiveValueError, "invalid time frame unit in '1w'"),
        ("hv:5,15x", s.DirectiveValueError, "invalid time frame unit in '15x'"),
        ("hv:5,0m", s.DirectiveValueError, "invalid time frame '0m'"),
        ("hv:5,-5m", s.DirectiveValueError, "invalid time frame '-5m'"),
        ("hv:5,abc", s.DirectiveValueError, "invalid time frame 'abc'"),
    ],
)
def test_evaluation_errors_leave_the_frame_unchanged(text, exc, message):
    df = DataFrame({"open": [1.0, 2.0, 3.0], "close": [2.0, 3.0, 4.0], "name": ["x", "y", "z"]})
    before = list(record(df)["columns"])
    with pytest.raises(exc) as info:
        df[text]
    assert str(info.value) == message or info.value.args[0] == message
    assert list(record(df)["columns"]) == before


# ---- values against pandas


@pytest.fixture(scope="module")
def pdf():
    return pd.DataFrame(BARS)


ROLLING = [
    ("ma:20", lambda p: p.close.rolling(20).mean()),
    ("sum:15", lambda p: p.close.rolling(15).sum()),
    ("hhv:10", lambda p: p.high.rolling(10).max()),
    ("llv:10", lambda p: p.low.rolling(10).min()),
    ("mom:10", lambda p: p.close.diff(10)),
    ("var:10", lambda p: p.close.rolling(10).var(ddof=0)),
    ("stddev:10", lambda p: p.close.rolling(10).std(ddof=0)),
    ("stddev:10,2", lambda p: 2 * p.close.rolling(10).std(ddof=0)),
    ("median:9", lambda p: p.close.rolling(9).median()),
    ("quantile:10,0.3", lambda p: p.close.rolling(10).quantile(0.3)),
    ("rank:10", lambda p: p.close.rolling(10).rank(pct=True)),
    ("skew:10", lambda p: p.close.rolling(10).skew()),
    ("kurt:10", lambda p: p.close.rolling(10).kurt()),
    ("sem:10", lambda p: p.close.rolling(10).sem()),
    ("correl:10@close,open", lambda p: p.close.rolling(10).corr(p.open)),
    ("ma:10@(high+low)/2", lambda p: ((p.high + p.low) / 2).rolling(10).mean()),
]


@pytest.mark.parametrize("text, oracle", ROLLING, ids=[r[0] for r in ROLLING])
def test_rolling_commands_equal_pandas(bars_frame, pdf, text, oracle):
    np.testing.assert_allclose(floats(bars_frame[text]), oracle(pdf).to_numpy(), rtol=1e-9, atol=1e-9)


# ---- values against TA-Lib

O, H, L, C, V = (BARS[k] for k in ("open", "high", "low", "close", "volume"))


def macd_line():
    """Our MACD line is each EMA by its own seed; TA-Lib's MACD seeds the fast EMA late."""
    return talib.EMA(C, 12) - talib.EMA(C, 26)


# TA-Lib aligns every line of a multi-line indicator to its last line; ours start at their own first
# value, so these compare on the rows TA-Lib fills.
ALIGNED_LATE = {"stoch.k"}

TALIB = [
    ("ema:20", lambda: talib.EMA(C, 20)),
    ("wma:20", lambda: talib.WMA(C, 20)),
    ("dema:10", lambda: talib.DEMA(C, 10)),
    ("tema:10", lambda: talib.TEMA(C, 10)),
    ("trima:20", lambda: talib.TRIMA(C, 20)),
    ("trima:15", lambda: talib.TRIMA(C, 15)),
    ("t3:5", lambda: talib.T3(C, 5, 0.7)),
    ("kama:30", lambda: talib.KAMA(C, 30)),
    ("ma:10,1", lambda: talib.EMA(C, 10)),
    ("ma:10,8", lambda: talib.T3(C, 10, 0.7)),
    ("atr:14", lambda: talib.ATR(H, L, C, 14)),
    ("natr:14", lambda: talib.NATR(H, L, C, 14)),
    ("rsi:14", lambda: talib.RSI(C, 14)),
    ("cmo:14", lambda: talib.CMO(C, 14)),
    ("adx:14", lambda: talib.ADX(H, L, C, 14)),
    ("adxr:14", lambda: talib.ADXR(H, L, C, 14)),
    ("cci:14", lambda: talib.CCI(H, L, C, 14)),
    ("mfi:14", lambda: talib.MFI(H, L, C, V, 14)),
    ("willr:14", lambda: talib.WILLR(H, L, C, 14)),
    ("ultosc", lambda: talib.ULTOSC(H, L, C, 7, 14, 28)),
    ("obv", lambda: talib.OBV(C, V)),
    ("ad", lambda: talib.AD(H, L, C, V)),
    ("adosc", lambda: talib.ADOSC(H, L, C, V, 3, 10)),
    ("sar", lambda: talib.SAR(H, L, 0.02, 0.2)),
    ("boll.upper", lambda: talib.BBANDS(C, 20, 2, 2)[0]),
    ("boll.lower:20,2", lambda: talib.BBANDS(C, 20, 2, 2)[2]),
    ("stoch.k", lambda: talib.STOCH(H, L, C, 5, 3, 0, 3, 0)[0]),
    ("stoch.d", lambda: talib.STOCH(H, L, C, 5, 3, 0, 3, 0)[1]),
    ("stoch.d:9,3,1,3,1", lambda: talib.STOCH(H, L, C, 9, 3, 1, 3, 1)[1]),
    ("stochf.d", lambda: talib.STOCHF(H, L, C, 5, 3, 0)[1]),
    ("aroon.up:14", lambda: talib.AROON(H, L, 14)[1]),
    ("aroon.down:14", lambda: talib.AROON(H, L, 14)[0]),
    ("macd", lambda: macd_line()),
    ("macd.signal", lambda: talib.EMA(macd_line(), 9)),
    ("macd.histogram", lambda: macd_line() - talib.EMA(macd_line(), 9)),
    ("apo:12,26,1", lambda: talib.APO(C, 12, 26, 1)),
    ("ht_dcperiod", lambda: talib.HT_DCPERIOD(C)),
    ("mama", lambda: talib.MAMA(C, 0.5, 0.05)[0]),
    ("mama.fama", lambda: talib.MAMA(C, 0.5, 0.05)[1]),
    ("bop", lambda: talib.BOP(O, H, L, C)),
    ("linearreg_slope:14", lambda: talib.LINEARREG_SLOPE(C, 14)),
    ("style.doji", lambda: talib.CDLDOJI(O, H, L, C)),
    ("style.engulfing", lambda: talib.CDLENGULFING(O, H, L, C)),
    ("style.hammer", lambda: talib.CDLHAMMER(O, H, L, C)),
    ("style.morningstar", lambda: talib.CDLMORNINGSTAR(O, H, L, C, 0.3)),
    ("style.harami", lambda: talib.CDLHARAMI(O, H, L, C)),
    ("style.3whitesoldiers", lambda: talib.CDL3WHITESOLDIERS(O, H, L, C)),
]


@pytest.mark.parametrize("text, oracle", TALIB, ids=[t[0] for t in TALIB])
def test_classic_indicators_equal_talib(bars_frame, text, oracle):
    got = floats(bars_frame[text])
    expected = np.asarray(oracle(), dtype=np.float64)
    if text.startswith("style."):
        # Our patterns leave their leading bars NaN where TA-Lib writes 0.
        df = frame()
        lookback = computed_lookback(df, df[text])
        assert np.isnan(got[:lookback]).all()
        np.testing.assert_array_equal(got[lookback:], expected[lookback:])
        return
    if text in ALIGNED_LATE:
        first = int(np.argmax(~np.isnan(expected)))
        assert not np.isnan(got[first])
        got, expected = got[first:], expected[first:]
    np.testing.assert_allclose(got, expected, rtol=1e-8, atol=1e-8)


@pytest.mark.parametrize("price", [0.1, 1 / 3, 100.7, 2.0**53 + 2])
@pytest.mark.parametrize("n", [2, 5, 14, 20])
def test_cci_of_flat_prices_is_zero_as_in_talib(price, n):
    # A window of one typical price has no deviation; the window mean may miss the price by a
    # rounding (ten times 0.1 sum to less than 1), and after a price history the running sum carries
    # the rounding of the prices that left. Either way the value is 0, as TA-Lib has it.
    rng = np.random.default_rng(n)
    close = 50.0 + np.cumsum(rng.normal(0.0, 1.0, 200))
    high, low = close + rng.uniform(0.0, 1.0, 200), close - rng.uniform(0.0, 1.0, 200)
    for column in (high, low, close):
        column[80:160] = price
    df = s.DataFrame({"high": high, "low": low, "close": close})
    got = floats(df[f"cci:{n}"])
    want = talib.CCI(high, low, close, n)
    np.testing.assert_array_equal(got[80 + n - 1:160], np.zeros(160 - (80 + n - 1)))
    np.testing.assert_array_equal(got[80 + n - 1:160], want[80 + n - 1:160])
    flat = s.DataFrame({k: np.full(40, price) for k in ("high", "low", "close")})
    np.testing.assert_array_equal(floats(flat[f"cci:{n}"])[n - 1:], np.zeros(41 - n))
