"""The window kernels against pandas rolling / expanding / ewm, and against brute force where pandas
has no counterpart, on random data with missing values.

pandas updates its moments online while the kernels recompute every window, so values agree within
a tolerance; which rows have a value must agree exactly. The kernels treat min_periods 0 as 1, so
pandas is given max(min_periods, 1).
"""

import itertools

import numpy as np
import pandas as pd
import pytest

from kernel_oracle import PROBE, needs_probe

pytestmark = needs_probe

EXPANDING = 2.0**64  # saturates to the largest window, 2^64 - 1


def _data(length=160, seed=3, nan_share=0.15):
    rng = np.random.default_rng(seed)
    x = rng.normal(10.0, 3.0, length)
    x[rng.random(length) < nan_share] = np.nan
    x[40:46] = np.nan  # a run long enough to empty small windows
    return x


X = _data()
Y = _data(seed=4) * 0.5 + np.nan_to_num(X, nan=0.0) * 0.3
# Rounded values repeat, for the distinct-count and mode kernels.
XR = np.round(X / 2.0)

# (window, min_periods); window None is the expanding window.
WINDOWS = [(1, 0), (1, 1), (3, 0), (3, 2), (3, 3), (10, 1), (10, 5), (10, 10), (None, 0), (None, 4)]


def _roll(s, w, m):
    m = max(m, 1)
    return s.expanding(min_periods=m) if w is None else s.rolling(w, min_periods=m)


def _w(w):
    return EXPANDING if w is None else w


def _same(ours, theirs, rtol=1e-9, atol=1e-10):
    theirs = np.asarray(theirs, dtype=float)
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(theirs))
    np.testing.assert_allclose(ours, theirs, rtol=rtol, atol=atol)


def _windows(values, w, m):
    """Yields (row, present values of the row's window, first row of the window) for gated rows."""
    for i in range(len(values)):
        lo = 0 if w is None else max(0, i + 1 - w)
        window = values[lo:i + 1]
        kept = window[~np.isnan(window)]
        if len(kept) >= max(m, 1):
            yield i, kept, lo


@pytest.mark.parametrize("w,m", WINDOWS)
@pytest.mark.parametrize("stat", ["sum", "mean", "min", "max", "median"])
def test_plain_statistics_match_pandas(stat, w, m):
    s = pd.Series(X)
    if stat in ("min", "max"):
        ours = PROBE.run("window::rolling_min_max", X, params=(_w(w), m, 0 if stat == "max" else 1))
    elif stat == "median":
        ours = PROBE.run("window::rolling_median", X, params=(_w(w), m))
    else:
        ours = PROBE.run(f"window::rolling_{stat}", X, params=(_w(w), m))
    _same(ours, getattr(_roll(s, w, m), stat)())


@pytest.mark.parametrize("w,m", WINDOWS)
@pytest.mark.parametrize("ddof", [0, 1, 2])
@pytest.mark.parametrize("stat", ["var", "std", "sem"])
def test_dispersion_matches_pandas_for_every_ddof(stat, ddof, w, m):
    ours = PROBE.run(f"window::rolling_{stat}", X, params=(_w(w), m, ddof))
    theirs = getattr(_roll(pd.Series(X), w, m), stat)(ddof=ddof)
    # pandas leaves rows with count <= ddof NaN too, except that its online variance of one value
    # with ddof 0 is 0, like ours.
    _same(ours, theirs, rtol=1e-7, atol=1e-9)


@pytest.mark.parametrize("w,m", WINDOWS)
@pytest.mark.parametrize("ddof", [0, 1])
def test_covariance_and_correlation_match_pandas(ddof, w, m):
    sx, sy = pd.Series(X), pd.Series(Y)
    _same(PROBE.run("window::rolling_cov", X, Y, params=(_w(w), m, ddof)),
          _roll(sx, w, m).cov(sy, ddof=ddof), rtol=1e-7, atol=1e-9)
    if ddof == 1:
        _same(PROBE.run("window::rolling_corr", X, Y, params=(_w(w), m)), _roll(sx, w, m).corr(sy),
              rtol=1e-7, atol=1e-9)


@pytest.mark.parametrize("w,m", [(w, m) for w, m in WINDOWS if w is None or w >= 3])
@pytest.mark.parametrize("stat", ["skew", "kurt"])
def test_shape_statistics_match_pandas(stat, w, m):
    ours = PROBE.run(f"window::rolling_{stat}", X, params=(_w(w), m))
    _same(ours, getattr(_roll(pd.Series(X), w, m), stat)(), rtol=1e-6, atol=1e-8)


INTERPOLATIONS = ["linear", "lower", "higher", "nearest", "midpoint"]


@pytest.mark.parametrize("w,m", WINDOWS)
@pytest.mark.parametrize("q", [0.0, 0.125, 0.25, 0.5, 0.9, 1.0])
@pytest.mark.parametrize("how", INTERPOLATIONS)
def test_quantile_matches_pandas(how, q, w, m):
    ours = PROBE.run("window::rolling_quantile", X, params=(_w(w), m, q, INTERPOLATIONS.index(how)))
    _same(ours, _roll(pd.Series(X), w, m).quantile(q, interpolation=how))


RANK_METHODS = ["average", "min", "max"]


@pytest.mark.parametrize("w,m", WINDOWS)
@pytest.mark.parametrize("method,ascending,pct", list(itertools.product(RANK_METHODS, [True, False], [False, True])))
def test_rank_matches_pandas(method, ascending, pct, w, m):
    ours = PROBE.run("window::rolling_rank", XR, params=(_w(w), m, RANK_METHODS.index(method), ascending, pct))
    theirs = _roll(pd.Series(XR), w, m).rank(method=method, ascending=ascending, pct=pct)
    _same(ours, theirs)


@pytest.mark.parametrize("w,m", WINDOWS)
def test_mean_abs_dev_matches_brute_force(w, m):
    ours = PROBE.run("window::rolling_mean_abs_dev", X, params=(_w(w), m))
    expected = np.full(len(X), np.nan)
    for i, kept, _ in _windows(X, w, m):
        expected[i] = np.mean(np.abs(kept - np.mean(kept)))
    _same(ours, expected)


@pytest.mark.parametrize("w,m", WINDOWS)
def test_nunique_and_mode_match_brute_force(w, m):
    nunique = PROBE.run("window::rolling_nunique", XR, params=(_w(w), m))
    mode = PROBE.run("window::rolling_mode", XR, params=(_w(w), m))
    expected_n = np.full(len(XR), np.nan)
    expected_mode = np.full(len(XR), np.nan)
    for i, kept, _ in _windows(XR, w, m):
        values, counts = np.unique(kept, return_counts=True)
        expected_n[i] = len(values)
        expected_mode[i] = values[np.argmax(counts)]  # first maximum: the smallest value
    np.testing.assert_array_equal(nunique, expected_n)
    np.testing.assert_array_equal(mode, expected_mode)


@pytest.mark.parametrize("w,m", WINDOWS)
@pytest.mark.parametrize("flag", [0, 1])
def test_first_last_positions_match_brute_force(flag, w, m):
    ours = PROBE.run("window::rolling_first_last", X, params=(_w(w), m, flag))
    expected = np.full(len(X), np.nan)
    for i, _, lo in _windows(X, w, m):
        rows = lo + np.flatnonzero(~np.isnan(X[lo:i + 1]))
        expected[i] = rows[0] if flag == 0 else rows[-1]
    np.testing.assert_array_equal(ours, expected)


EWM_GRID = list(itertools.product([0.1, 0.5, 0.9], [True, False], [True, False], [1, 5]))


@pytest.mark.parametrize("alpha,adjust,ignore_na,m", EWM_GRID)
@pytest.mark.parametrize("bias", [True, False])
def test_ewm_variance_and_covariance_match_pandas(alpha, adjust, ignore_na, m, bias):
    sx, sy = pd.Series(X), pd.Series(Y)
    kw = dict(alpha=alpha, adjust=adjust, ignore_na=ignore_na, min_periods=m)
    args = (alpha, adjust, ignore_na, bias, m)
    var = PROBE.run("window::ewm_cov", X, X, params=args)
    _same(var, sx.ewm(**kw).var(bias=bias), rtol=1e-9, atol=1e-12)
    _same(np.sqrt(var), sx.ewm(**kw).std(bias=bias), rtol=1e-9, atol=1e-12)
    _same(PROBE.run("window::ewm_cov", X, Y, params=args), sx.ewm(**kw).cov(sy, bias=bias), rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("alpha,adjust,ignore_na,m", EWM_GRID)
def test_ewm_correlation_from_biased_covariances_matches_pandas(alpha, adjust, ignore_na, m):
    sx, sy = pd.Series(X), pd.Series(Y)
    args = (alpha, adjust, ignore_na, True, m)
    # The correlation sees only rows where both series are present, its variances included.
    both = ~np.isnan(X) & ~np.isnan(Y)
    px, py = np.where(both, X, np.nan), np.where(both, Y, np.nan)
    cov = PROBE.run("window::ewm_cov", X, Y, params=args)
    vx = PROBE.run("window::ewm_cov", px, px, params=args)
    vy = PROBE.run("window::ewm_cov", py, py, params=args)
    with np.errstate(invalid="ignore", divide="ignore"):
        ours = cov / np.sqrt(vx * vy)
    theirs = sx.ewm(alpha=alpha, adjust=adjust, ignore_na=ignore_na, min_periods=m).corr(sy)
    np.testing.assert_allclose(ours, theirs, rtol=1e-8, atol=1e-10)
