"""Window sums that hold only their window's rows.

Prices kept as integers in small units sit near an offset up to 1e9 and move by 0.01: every line built
on window sums of a price and its square agrees with NumPy's two-pass result over the same window to
1e-9 relative (np.var, np.std, np.corrcoef, np.polyfit), over random walks, flat stretches, a single
jump and a steady trend. NumPy takes each window less its first price, which at these magnitudes is
exact (two prices within a factor of two of each other differ exactly): its two-pass result over the
prices themselves rounds their mean at 1e9, which leaves a flat window a variance of 1e-13 rather than
0. A window's value is that of its own rows: a huge close that has left the window, or the zero volumes
of a window, leave nothing behind. The correlation stays within [-1, 1].
"""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import sarnel_rs as s

N = 1500
OFFSETS = [1e3, 1e6, 1e9]
PATHS = ["walk", "flat stretches", "jump", "trend"]


def prices(offset, path, seed=3, n=N):
    """Hundredths above the offset: steps of -1, 0 or +1; held for stretches of 120 bars; one jump of
    1000 units; or one unit a bar."""
    rng = np.random.default_rng(seed)
    steps = rng.integers(-1, 2, n)
    if path == "flat stretches":
        steps[(np.arange(n) // 120) % 2 == 1] = 0
    elif path == "jump":
        steps[n // 2] += 100000
    elif path == "trend":
        steps[:] = 1
    return offset + np.cumsum(steps) * 0.01


def frame(close, high=None, volume=None):
    high = close + 0.01 if high is None else high
    volume = np.full(len(close), 1000.0) if volume is None else volume
    return s.DataFrame({"open": close, "high": high, "low": close - 0.01, "close": close, "volume": volume})


def windows(x, n):
    return sliding_window_view(x, n)


def deviations(x, n):
    """Each window less its first price (exact for prices within a factor of two of each other)."""
    w = windows(x, n)
    return w - w[:, :1]


def assert_agrees(got, want, what, scale=0.0):
    """|got - want| <= 1e-9 max(|want|, scale) on every row from the first window's; want NaN rows NaN."""
    got = np.asarray(got, dtype=float)[-len(want):]
    tol = 1e-9 * np.maximum(np.abs(want), scale)
    bad = np.flatnonzero(~(np.abs(got - want) <= tol))
    assert bad.size == 0, (what, bad[:5], got[bad[:5]], want[bad[:5]])


@pytest.mark.parametrize("offset", OFFSETS)
@pytest.mark.parametrize("path", PATHS)
def test_variance_and_deviation_agree_with_numpy(offset, path):
    x = prices(offset, path)
    df = frame(x)
    for n in (5, 20, 200):
        w = deviations(x, n)
        assert_agrees(df[f"var:{n}"], w.var(axis=1), f"var:{n}")
        assert_agrees(df[f"stddev:{n}"], w.std(axis=1), f"stddev:{n}")
        assert_agrees(df[f"stddev:{n},2.5"], 2.5 * w.std(axis=1), f"stddev:{n},2.5")


@pytest.mark.parametrize("offset", OFFSETS)
@pytest.mark.parametrize("path", PATHS)
def test_bollinger_lines_agree_with_numpy(offset, path):
    x = prices(offset, path)
    df = frame(x)
    for n, k in ((20, 2.0), (5, 1.5), (50, 3.0)):
        w = deviations(x, n)
        mean, sd = windows(x, n)[:, 0] + w.mean(axis=1), w.std(axis=1)
        middle = np.asarray(df[f"boll:{n}"])[n - 1:]
        # Each band is rounded at the prices' magnitude: its distance from the middle within a few units.
        slack = 4 * np.spacing(np.abs(mean)) / 1e-9
        assert_agrees(np.asarray(df[f"boll.upper:{n},{k}"])[n - 1:] - middle, k * sd, f"boll.upper:{n},{k}", slack)
        assert_agrees(middle - np.asarray(df[f"boll.lower:{n},{k}"])[n - 1:], k * sd, f"boll.lower:{n},{k}", slack)
        assert_agrees(middle, mean, f"boll:{n}")
        assert_agrees(df[f"bbw:{n}"], 4 * sd / mean, f"bbw:{n}", 4 * slack / np.abs(mean))


@pytest.mark.parametrize("offset", OFFSETS)
@pytest.mark.parametrize("path", ["walk", "jump", "trend"])
def test_correlation_agrees_with_numpy(offset, path):
    x = prices(offset, path)
    high = x + np.random.default_rng(9).integers(0, 3, N) * 0.01
    df = frame(x, high)
    for n in (2, 5, 30):
        a, b = deviations(x, n), deviations(high, n)
        da, db = a - a.mean(axis=1, keepdims=True), b - b.mean(axis=1, keepdims=True)
        saa, sbb = (da * da).sum(axis=1), (db * db).sum(axis=1)
        with np.errstate(invalid="ignore", divide="ignore"):
            want = np.array([np.corrcoef(p, q)[0, 1] for p, q in zip(a, b)])
        # The written guard: spreads whose product is below 1e-14 give 0.0.
        want = np.where(saa * sbb < 1e-14, 0.0, want)
        assert_agrees(df[f"correl:{n}@close,high"], want, f"correl:{n}", 1.0)


@pytest.mark.parametrize("growth", [1e-4, 1e-3, 1e-2])
def test_beta_agrees_with_numpy(growth):
    # Beta runs over one-row returns: prices that grow steadily give returns near a common offset (the
    # growth) that move by about 1e-6, the cancellation the prices near 1e9 give the other lines.
    rng = np.random.default_rng(5)
    t = np.arange(N)
    x = 100 * np.exp(growth * t) * (1 + 1e-6 * rng.standard_normal(N))
    y = 100 * np.exp(growth * t) * (1 + 1e-6 * rng.standard_normal(N))
    df = frame(x, y)
    rx, ry = np.diff(x) / x[:-1], np.diff(y) / y[:-1]
    for n in (5, 30, 200):
        a, b = windows(rx, n), windows(ry, n)
        da, db = a - a.mean(axis=1, keepdims=True), b - b.mean(axis=1, keepdims=True)
        saa = (da * da).sum(axis=1)
        assert np.all(n * saa >= 1e-14)  # clear of the written guard
        assert_agrees(df[f"beta:{n}@close,high"], (da * db).sum(axis=1) / saa, f"beta:{n}", 1.0)


@pytest.mark.parametrize("offset", OFFSETS)
@pytest.mark.parametrize("path", PATHS)
def test_least_squares_lines_agree_with_numpy(offset, path):
    y = prices(offset, path)
    df = frame(y)
    for n in (3, 14, 40):
        w = windows(y, n)
        # The fit about the window's first price, then moved back: at 1e9 a fit of the prices themselves
        # loses its digits.
        slope, c = np.polyfit(np.arange(n), (w - w[:, :1]).T, 1)
        first = c + w[:, 0]
        dev = w - w.mean(axis=1, keepdims=True)
        scale = np.sqrt((dev * dev).sum(axis=1) / ((np.arange(n) - (n - 1) / 2) ** 2).sum()) + 1e-12
        assert_agrees(df[f"linearreg_slope:{n}"], slope, f"linearreg_slope:{n}", scale)
        assert_agrees(df[f"linearreg_intercept:{n}"], first, f"linearreg_intercept:{n}", scale)
        assert_agrees(df[f"linearreg:{n}"], first + slope * (n - 1), f"linearreg:{n}", scale)
        assert_agrees(df[f"tsf:{n}"], first + slope * n, f"tsf:{n}", scale)
        assert_agrees(df[f"linearreg_angle:{n}"], np.degrees(np.arctan(slope)), f"linearreg_angle:{n}", 57.3 * scale)


# ---- the faults as they were seen ----------------------------------------------------------------

def walk_near(offset, n=3000, seed=1):
    rng = np.random.default_rng(seed)
    close = offset + np.cumsum(rng.choice([-0.01, 0.0, 0.01], n))
    high = close + rng.choice([0.0, 0.01, 0.02], n)
    return close, high


def test_variance_deviation_bands_and_correlation_near_1e9():
    close, high = walk_near(1e9)
    df = frame(close, high)
    var = np.asarray(df["var:200"])
    sd = np.asarray(df["stddev:20"])
    upper, middle = np.asarray(df["boll.upper"]), np.asarray(df["boll"])
    r = np.asarray(df["correl:30@close,high"])
    for i in (500, 1000, 2999):
        assert var[i] == pytest.approx(np.var(close[i - 199:i + 1]), rel=1e-9)
        assert sd[i] == pytest.approx(np.std(close[i - 19:i + 1]), rel=1e-9)
        assert upper[i] - middle[i] == pytest.approx(2 * np.std(close[i - 19:i + 1]), abs=1e-6)
        assert r[i] == pytest.approx(np.corrcoef(close[i - 29:i + 1], high[i - 29:i + 1])[0, 1], abs=1e-9)


def test_volume_weighted_average_of_zero_volume_windows_is_nan():
    # Flat bars priced 60 to 100 with volumes that then stop for 100 bars, and bars whose volume is 0
    # for a stretch: a window of zero volume has no average; every other window's is its own rows'.
    rng = np.random.default_rng(4)
    n = 400
    for price, volume in ((np.where(np.arange(n) % 2 == 0, 60.0, 100.0), rng.uniform(1.0, 1e5, n)),
                          (np.linspace(60.0, 100.0, n), rng.uniform(1.0, 1e5, n))):
        volume[150:250] = 0.0
        got = np.asarray(frame(price, price, volume)["vwma:20"])
        pv, v = windows(price * volume, 20), windows(volume, 20)
        with np.errstate(invalid="ignore"):
            want = np.where(v.sum(axis=1) == 0.0, np.nan, pv.sum(axis=1) / v.sum(axis=1))
        assert np.array_equal(np.isnan(got[19:]), np.isnan(want))
        assert np.all(np.isnan(got[150 + 19:250]))
        ok = ~np.isnan(want)
        np.testing.assert_allclose(got[19:][ok], want[ok], rtol=1e-12)


@pytest.mark.parametrize("huge", [1e300, -1e300, 1e200])
def test_averages_after_a_huge_close_left_the_window(huge):
    rng = np.random.default_rng(2)
    close = 100 + np.cumsum(rng.normal(0, 1, 300))
    close[100] = huge
    df = frame(close)
    for d, n in (("ma:6", 6), ("boll", 20), ("ma:20", 20)):
        got = np.asarray(df[d])
        want = windows(close, n).mean(axis=1)
        rows = np.arange(n - 1, 300)
        after = rows > 100 + n - 1
        np.testing.assert_allclose(got[rows[after]], want[after], rtol=1e-12, err_msg=d)


def test_correlation_of_two_rows_stays_within_one():
    rng = np.random.default_rng(8)
    close = 100 + np.cumsum(rng.normal(0, 1, 5000))
    high = close + rng.uniform(0, 1, 5000)
    r = np.asarray(frame(close, high)["correl:2@close,high"])[1:]
    assert np.nanmax(r) <= 1.0 and np.nanmin(r) >= -1.0
    # Two rows correlate fully, up or down (or not at all under the guard).
    assert np.all(np.isclose(np.abs(r), 1.0, atol=1e-9) | (r == 0.0))
