"""Stochastic, momentum, volume, SAR, transform, band, range and statistic kernels against TA-Lib on
NaN-free random bars.

Values agree within a tolerance (TA-Lib orders some sums differently); warm-up rows agree exactly,
except where TA-Lib aligns every output of a multi-line indicator to its last line (STOCH, STOCHF's
%K, STOCHRSI): there rows are compared from the first row both give a value, and ours must start no
later.
"""

import numpy as np
import pytest

from kernel_oracle import PROBE, needs_probe, random_bars

talib = pytest.importorskip("talib")

pytestmark = needs_probe


def _bars(length=3000, seed=11):
    rng = np.random.default_rng(seed)
    bars = random_bars(length, rng)
    bars["other"] = 50.0 + np.cumsum(rng.normal(0.0, 0.5, length))
    return bars


BARS = _bars()
OHLC = ("open", "high", "low", "close")
HLCV = ("high", "low", "close", "volume")
HLC = ("high", "low", "close")
HL = ("high", "low")
C = ("close",)
SAREXT_DEFAULT = (0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)
SAREXT_NAMES = ("startvalue", "offsetonreverse", "accelerationinitlong", "accelerationlong",
                "accelerationmaxlong", "accelerationinitshort", "accelerationshort", "accelerationmaxshort")

# (probe entry, inputs, probe params, TA-Lib function, TA-Lib keyword arguments, TA-Lib inputs when they differ)
CASES = [
    ("momentum::aroon_down", ("low",), (14,), lambda h, l, **k: talib.AROON(h, l, **k)[0], {"timeperiod": 14}, HL),
    ("momentum::aroon_up", ("high",), (14,), lambda h, l, **k: talib.AROON(h, l, **k)[1], {"timeperiod": 14}, HL),
    ("momentum::aroonosc", HL, (14,), talib.AROONOSC, {"timeperiod": 14}, None),
    ("momentum::aroonosc", HL, (3,), talib.AROONOSC, {"timeperiod": 3}, None),
    ("momentum::bop", OHLC, (), talib.BOP, {}, None),
    ("momentum::cci", HLC, (14,), talib.CCI, {"timeperiod": 14}, None),
    ("momentum::cci", HLC, (2,), talib.CCI, {"timeperiod": 2}, None),
    ("momentum::imi", ("open", "close"), (14,), talib.IMI, {"timeperiod": 14}, None),
    ("momentum::mfi", HLCV, (14,), talib.MFI, {"timeperiod": 14}, None),
    ("momentum::mom", C, (10,), talib.MOM, {"timeperiod": 10}, None),
    ("momentum::roc", C, (10,), talib.ROC, {"timeperiod": 10}, None),
    ("momentum::rocp", C, (10,), talib.ROCP, {"timeperiod": 10}, None),
    ("momentum::rocr", C, (10,), talib.ROCR, {"timeperiod": 10}, None),
    ("momentum::rocr100", C, (10,), talib.ROCR100, {"timeperiod": 10}, None),
    ("momentum::trix", C, (15,), talib.TRIX, {"timeperiod": 15}, None),
    ("momentum::trix", C, (1,), talib.TRIX, {"timeperiod": 1}, None),
    ("momentum::willr", HLC, (14,), talib.WILLR, {"timeperiod": 14}, None),
    ("momentum::ultosc", HLC, (7, 14, 28), talib.ULTOSC,
     {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, None),
    ("volume::obv", ("close", "volume"), (), talib.OBV, {}, None),
    ("volume::ad", HLCV, (), talib.AD, {}, None),
    ("volume::adosc", HLCV, (3, 10), talib.ADOSC, {"fastperiod": 3, "slowperiod": 10}, None),
    ("sar::sar", HL, (0.02, 0.2), talib.SAR, {"acceleration": 0.02, "maximum": 0.2}, None),
    ("sar::sar", HL, (0.05, 0.3), talib.SAR, {"acceleration": 0.05, "maximum": 0.3}, None),
    ("sar::sarext", HL, SAREXT_DEFAULT, talib.SAREXT, dict(zip(SAREXT_NAMES, SAREXT_DEFAULT)), None),
    ("sar::sarext", HL, (0.0, 0.01, 0.01, 0.03, 0.25, 0.04, 0.01, 0.1), talib.SAREXT,
     dict(zip(SAREXT_NAMES, (0.0, 0.01, 0.01, 0.03, 0.25, 0.04, 0.01, 0.1))), None),
    ("transform::avgprice", OHLC, (), talib.AVGPRICE, {}, None),
    ("transform::medprice", HL, (), talib.MEDPRICE, {}, None),
    ("transform::typprice", HLC, (), talib.TYPPRICE, {}, None),
    ("transform::wclprice", HLC, (), talib.WCLPRICE, {}, None),
    ("bands::bbands", C, (20, 2.0), talib.BBANDS, {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0}, None),
    ("oscillators::midpoint", C, (14,), talib.MIDPOINT, {"timeperiod": 14}, None),
    ("oscillators::midprice", HL, (14,), talib.MIDPRICE, {"timeperiod": 14}, None),
    ("oscillators::hhv", C, (10,), talib.MAX, {"timeperiod": 10}, None),
    ("oscillators::hhv", C, (30,), talib.MAX, {"timeperiod": 30}, None),
    ("math_ops::sum", C, (30,), talib.SUM, {"timeperiod": 30}, None),
    ("statistic::var", C, (5,), talib.VAR, {"timeperiod": 5}, None),
    ("statistic::stddev", C, (5, 1.0), talib.STDDEV, {"timeperiod": 5, "nbdev": 1.0}, None),
    ("statistic::stddev", C, (20, 2.5), talib.STDDEV, {"timeperiod": 20, "nbdev": 2.5}, None),
    ("statistic::linearreg", C, (14,), talib.LINEARREG, {"timeperiod": 14}, None),
    ("statistic::linearreg_slope", C, (14,), talib.LINEARREG_SLOPE, {"timeperiod": 14}, None),
    ("statistic::linearreg_intercept", C, (14,), talib.LINEARREG_INTERCEPT, {"timeperiod": 14}, None),
    ("statistic::linearreg_angle", C, (14,), talib.LINEARREG_ANGLE, {"timeperiod": 14}, None),
    ("statistic::tsf", C, (14,), talib.TSF, {"timeperiod": 14}, None),
    ("statistic::beta", ("close", "other"), (5,), talib.BETA, {"timeperiod": 5}, None),
    ("statistic::correl", ("close", "other"), (30,), talib.CORREL, {"timeperiod": 30}, None),
]


def _check(ours, theirs, rtol=1e-9, atol=1e-9):
    assert ours.shape == theirs.shape
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(theirs), err_msg="warm-up rows differ")
    np.testing.assert_allclose(ours, theirs, rtol=rtol, atol=atol, equal_nan=True)


def _check_common(ours, theirs, rtol=1e-9, atol=1e-9):
    both = ~np.isnan(ours) & ~np.isnan(theirs)
    assert both.any()
    first = np.argmax(both)
    assert np.all(~np.isnan(ours[first:])) and np.all(~np.isnan(theirs[first:]))
    assert np.argmax(~np.isnan(ours)) <= first
    np.testing.assert_allclose(ours[first:], theirs[first:], rtol=rtol, atol=atol)


@pytest.mark.parametrize("case", CASES, ids=[f"{c[0]}{list(c[2])}" for c in CASES])
def test_kernel_matches_talib(case):
    entry, inputs, params, func, kwargs, talib_inputs = case
    ours = PROBE.run(entry, *[BARS[k] for k in inputs], params=params)
    theirs = func(*[BARS[k] for k in (talib_inputs or inputs)], **kwargs)
    if isinstance(theirs, tuple):
        for o, t in zip(ours, theirs):
            _check(o, t)
    else:
        _check(ours, theirs)


@pytest.mark.parametrize("entry,func", [("math_ops::maxindex", talib.MAXINDEX), ("math_ops::minindex", talib.MININDEX)])
@pytest.mark.parametrize("n", [2, 14])
def test_index_extremes_match_talib(entry, func, n):
    # TA-Lib writes 0 into its warm-up rows; ours are NaN. Distinct values only: among equal values
    # a rescan here keeps the earliest row, TA-Lib's the latest (the C++ tests hold our rule).
    x = BARS["close"]
    ours = PROBE.run(entry, x, params=(n,))
    theirs = func(x, timeperiod=n).astype(np.float64)
    assert np.isnan(ours[: n - 1]).all()
    np.testing.assert_array_equal(ours[n - 1:], theirs[n - 1:])


@pytest.mark.parametrize("fastk,slowk,slowd", [(5, 3, 3), (14, 3, 5), (1, 1, 1)])
def test_stoch_matches_talib(fastk, slowk, slowd):
    h, l, c = (BARS[k] for k in HLC)
    k, d = PROBE.run("stochastic::stoch", h, l, c, params=(fastk, slowk, 0, slowd, 0))
    tk, td = talib.STOCH(h, l, c, fastk_period=fastk, slowk_period=slowk, slowk_matype=0,
                         slowd_period=slowd, slowd_matype=0)
    _check_common(k, tk)
    _check_common(d, td)


def test_default_stochastic_kernels_match_talib():
    h, l, c = (BARS[k] for k in HLC)
    _check_common(PROBE.run("stochastic::stoch_d_default", h, l, c), talib.STOCH(h, l, c)[1])
    _check_common(PROBE.run("stochastic::stochf_d_default", h, l, c), talib.STOCHF(h, l, c)[1])
    _check_common(PROBE.run("stochastic::stochrsi_d_default", c), talib.STOCHRSI(c)[1])


@pytest.mark.parametrize("fastk,fastd", [(5, 3), (14, 3)])
def test_stochf_matches_talib(fastk, fastd):
    h, l, c = (BARS[k] for k in HLC)
    k, d = PROBE.run("stochastic::stochf", h, l, c, params=(fastk, fastd, 0))
    tk, td = talib.STOCHF(h, l, c, fastk_period=fastk, fastd_period=fastd, fastd_matype=0)
    _check_common(k, tk)
    _check_common(d, td)


@pytest.mark.parametrize("tp,fastk,fastd", [(14, 5, 3), (14, 14, 3), (7, 3, 2)])
def test_stochrsi_matches_talib(tp, fastk, fastd):
    c = BARS["close"]
    k, d = PROBE.run("stochastic::stochrsi", c, params=(tp, fastk, fastd, 0))
    tk, td = talib.STOCHRSI(c, timeperiod=tp, fastk_period=fastk, fastd_period=fastd, fastd_matype=0)
    _check_common(k, tk)
    _check_common(d, td)
