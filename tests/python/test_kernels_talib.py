"""The indicator kernels against TA-Lib on NaN-free random bars.

TA-Lib rounds some steps differently (a fused multiply-add here, s - s/n + x there), so values agree
within a tolerance; the warm-up rows (NaN) must agree exactly.
"""

import numpy as np
import pytest

from kernel_oracle import PROBE, needs_probe, random_bars

talib = pytest.importorskip("talib")

pytestmark = needs_probe


BARS = random_bars(3000, np.random.default_rng(7))
HLC = ("high", "low", "close")
HL = ("high", "low")
C = ("close",)

# (probe entry, inputs, probe params, TA-Lib function, TA-Lib keyword arguments)
CASES = [
    ("kernels::rolling_mean", C, (20,), talib.SMA, {"timeperiod": 20}),
    ("kernels::rolling_max", C, (15,), talib.MAX, {"timeperiod": 15}),
    ("kernels::rolling_min", C, (15,), talib.MIN, {"timeperiod": 15}),
    ("ma::ema", C, (14,), talib.EMA, {"timeperiod": 14}),
    ("ma::ema", C, (1,), talib.EMA, {"timeperiod": 1}),
    ("ma::wma", C, (10,), talib.WMA, {"timeperiod": 10}),
    ("ma::wma", C, (1,), talib.WMA, {"timeperiod": 1}),
    ("cascade::dema", C, (10,), talib.DEMA, {"timeperiod": 10}),
    ("cascade::tema", C, (10,), talib.TEMA, {"timeperiod": 10}),
    ("cascade::trima", C, (10,), talib.TRIMA, {"timeperiod": 10}),
    ("cascade::trima", C, (11,), talib.TRIMA, {"timeperiod": 11}),
    ("cascade::t3", C, (5, 0.7), talib.T3, {"timeperiod": 5, "vfactor": 0.7}),
    ("cascade::t3", C, (8, 0.3), talib.T3, {"timeperiod": 8, "vfactor": 0.3}),
    ("kama::kama", C, (10,), talib.KAMA, {"timeperiod": 10}),
    ("volatility::tr", HLC, (), talib.TRANGE, {}),
    ("volatility::atr", HLC, (14,), talib.ATR, {"timeperiod": 14}),
    ("volatility::natr", HLC, (14,), talib.NATR, {"timeperiod": 14}),
    ("oscillators::rsi", C, (14,), talib.RSI, {"timeperiod": 14}),
    ("oscillators::rsi", C, (2,), talib.RSI, {"timeperiod": 2}),
    ("oscillators::cmo", C, (14,), talib.CMO, {"timeperiod": 14}),
    ("directional::plus_dm", HL, (14,), talib.PLUS_DM, {"timeperiod": 14}),
    ("directional::minus_dm", HL, (14,), talib.MINUS_DM, {"timeperiod": 14}),
    ("directional::plus_di", HLC, (14,), talib.PLUS_DI, {"timeperiod": 14}),
    ("directional::minus_di", HLC, (14,), talib.MINUS_DI, {"timeperiod": 14}),
    ("directional::dx", HLC, (14,), talib.DX, {"timeperiod": 14}),
    ("directional::adx", HLC, (14,), talib.ADX, {"timeperiod": 14}),
    ("directional::adxr", HLC, (14,), talib.ADXR, {"timeperiod": 14}),
    ("directional::adx", HLC, (3,), talib.ADX, {"timeperiod": 3}),
    ("directional::adxr", HLC, (5,), talib.ADXR, {"timeperiod": 5}),
]


def _check(ours, theirs, rtol=1e-9, atol=1e-9):
    assert ours.shape == theirs.shape
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(theirs), err_msg="warm-up rows differ")
    np.testing.assert_allclose(ours, theirs, rtol=rtol, atol=atol, equal_nan=True)


@pytest.mark.parametrize(
    "entry,inputs,params,func,kwargs", CASES, ids=[f"{c[0]}{list(c[2])}" for c in CASES]
)
def test_kernel_matches_talib(entry, inputs, params, func, kwargs):
    if not PROBE.has(entry):
        pytest.skip(f"{entry} not in the probe")
    args = [BARS[k] for k in inputs]
    _check(PROBE.run(entry, *args, params=params), func(*args, **kwargs))


@pytest.mark.parametrize("fast,slow", [(12, 26), (3, 10), (5, 5)])
def test_macd_line_is_fast_ema_minus_slow_ema(fast, slow):
    close = BARS["close"]
    theirs = talib.EMA(close, fast) - talib.EMA(close, slow)
    for entry in ("kernels::macd_line", "macd::macd"):
        if PROBE.has(entry):
            _check(PROBE.run(entry, close, params=(fast, slow)), theirs)


def test_rolling_mean_std_matches_talib_stddev():
    close = BARS["close"]
    mean, std = PROBE.run("kernels::rolling_mean_std", close, params=(20,))
    _check(mean, talib.SMA(close, 20))
    _check(std, talib.STDDEV(close, 20, 1.0), rtol=1e-7, atol=1e-7)



def _flat_stretches(kind):
    """A random walk broken by stretches of one repeated value (values whose repeated sums round),
    and the rows whose window of `FLAT_N` rows lies in such a stretch."""
    rng = np.random.default_rng(23)
    parts = []
    for value in (0.1, 0.3, 1.1, 123.456, 7.7e3, 1e-5):
        parts.append(100.0 + np.cumsum(rng.standard_normal(37)))
        parts.append(np.full(FLAT_N + 13, value))
    x = np.concatenate(parts)
    if kind == "general":
        x[5] = np.inf  # sums that met an infinity take the general path
    return x


FLAT_N = 20


def _flat_rows(x, n):
    return np.array([i >= n - 1 and np.all(x[i + 1 - n:i + 1] == x[i]) for i in range(len(x))])


@pytest.mark.parametrize("kind", ["contiguous", "general", "float32"])
def test_windows_of_one_repeated_value_have_no_spread(kind):
    """stddev, var, the Bollinger bands and their width over windows of one repeated value: no spread
    (TA-Lib's STDDEV and VAR give 0.0), the bands on the middle line; other rows keep TA-Lib's values."""
    import sarnel_rs

    x = _flat_stretches(kind)
    column = x.astype(np.float32) if kind == "float32" else x
    wide = column.astype(np.float64)
    flat = _flat_rows(wide, FLAT_N)
    frame = sarnel_rs.DataFrame({"open": column, "high": column, "low": column, "close": column, "volume": column})
    got = {d: np.asarray(frame[d].to_numpy(), dtype=np.float64)
           for d in ("stddev:20", "stddev:20,2", "var:20", "boll", "boll.upper", "boll.lower", "bbw:20")}
    for d in ("stddev:20", "stddev:20,2", "var:20", "bbw:20"):
        assert np.array_equal(got[d][flat], np.zeros(flat.sum())), d
    np.testing.assert_array_equal(got["boll.upper"][flat], got["boll"][flat])
    np.testing.assert_array_equal(got["boll.lower"][flat], got["boll"][flat])
    if kind == "general":
        return  # TA-Lib's sums keep the infinity's NaN for good
    np.testing.assert_array_equal(got["stddev:20"][flat], talib.STDDEV(wide, FLAT_N, 1.0)[flat])
    np.testing.assert_array_equal(got["var:20"][flat], talib.VAR(wide, FLAT_N, 1.0)[flat])
    upper, middle, lower = talib.BBANDS(wide, FLAT_N, 2.0, 2.0)
    for mine, theirs in ((got["boll.upper"], upper), (got["boll"], middle), (got["boll.lower"], lower)):
        _check(mine, theirs)
    _check(got["stddev:20"], talib.STDDEV(wide, FLAT_N, 1.0), rtol=1e-7, atol=1e-7)


@pytest.mark.parametrize("code", range(9))
def test_ma_by_type_matches_talib_ma(code):
    if not PROBE.has("exec::ma_by_type"):
        pytest.skip("exec::ma_by_type not in the probe")
    close = BARS["close"]
    period = 9
    theirs = talib.MA(close, timeperiod=period, matype=code)
    ours = PROBE.run("exec::ma_by_type", close, params=(period, code))
    if code == 7:  # MAMA ignores the period; TA-Lib's MA gives the same line
        np.testing.assert_allclose(ours[100:], theirs[100:], rtol=1e-9, atol=1e-9)
        return
    _check(ours, theirs)
