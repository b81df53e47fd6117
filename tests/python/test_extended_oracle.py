"""Extended indicators against plain NumPy/pandas references written from their definitions.

Most of these indicators have no TA-Lib counterpart, so each reference below rebuilds the indicator
from its recipe with straightforward loops and pandas windows (SMA-seeded EMA, Wilder ATR and RSI,
weighted and rolling windows, least-squares fits with numpy.polyfit). Values agree within a relative
tolerance (fused steps and running sums round differently); the rows holding NaN agree exactly.
"""

from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import sarnel_rs
from kernel_oracle import PROBE, needs_probe, random_bars

pytestmark = needs_probe

RTOL = 1e-9


def _bars(length=1200, seed=5):
    rng = np.random.default_rng(seed)
    bars = random_bars(length, rng)
    open_, high, low, close, volume = (bars[k] for k in ("open", "high", "low", "close", "volume"))
    # Some repeated closes, so flat bars and zero streaks occur.
    close[rng.uniform(size=length) < 0.05] = np.nan
    close = pd.Series(close).ffill().to_numpy().copy()
    close[0] = 100.0
    high = np.maximum(high, close)
    low = np.minimum(low, close)
    return open_, high, low, close, volume


O, H, L, C, V = _bars()
N = len(C)


def check(got, want, rtol=RTOL):
    got = np.asarray(got, dtype=float)
    want = np.asarray(want, dtype=float)
    assert got.shape == want.shape
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
    ok = ~np.isnan(want)
    np.testing.assert_allclose(got[ok], want[ok], rtol=rtol, atol=rtol * np.nanmax(np.abs(want[ok]), initial=1.0))


# ---- reference building blocks ----

def sma(x, n):
    return pd.Series(x).rolling(n).mean().to_numpy()


def ema(x, n, alpha=None):
    alpha = 2.0 / (n + 1) if alpha is None else alpha
    out = np.full(len(x), np.nan)
    valid = np.flatnonzero(~np.isnan(x))
    if n == 0 or len(valid) < n:
        return out
    seed_row = valid[n - 1]
    e = np.mean(x[valid[:n]])
    out[seed_row] = e
    for i in range(seed_row + 1, len(x)):
        e = e + alpha * (x[i] - e)
        out[i] = e
    return out


def true_range(h, l, c):
    out = np.full(len(h), np.nan)
    prev = c[:-1]
    out[1:] = np.nanmax(np.vstack([h[1:] - l[1:], np.abs(h[1:] - prev), np.abs(l[1:] - prev)]), axis=0)
    return out


def atr(h, l, c, n):
    tr = true_range(h, l, c)
    out = np.full(len(h), np.nan)
    if n >= len(h):
        return out
    a = np.mean(tr[1:n + 1])
    out[n] = a
    for i in range(n + 1, len(h)):
        a = (n - 1) / n * a + tr[i] / n
        out[i] = a
    return out


def rsi(x, n):
    out = np.full(len(x), np.nan)
    if n == 0 or n >= len(x):
        return out
    d = np.diff(x)
    g, s = np.mean(np.maximum(d[:n], 0)), np.mean(np.maximum(-d[:n], 0))

    def value(g, s):
        return 100.0 if s < 1e-10 else 100.0 - 100.0 / (1.0 + g / s)

    out[n] = value(g, s)
    for i in range(n + 1, len(x)):
        ch = d[i - 1]
        g = (g * (n - 1) + max(ch, 0.0)) / n
        s = (s * (n - 1) + max(-ch, 0.0)) / n
        out[i] = value(g, s)
    return out


def wma(x, n):
    out = np.full(len(x), np.nan)
    f = int(np.argmax(~np.isnan(x)))
    w = np.arange(1, n + 1, dtype=float)
    for t in range(f + n - 1, len(x)):
        out[t] = np.dot(x[t - n + 1:t + 1], w) / w.sum()
    return out


def hhv(x, n):
    return pd.Series(x).rolling(n).max().to_numpy()


def llv(x, n):
    return pd.Series(x).rolling(n).min().to_numpy()


def wsum(x, n):
    return pd.Series(x).rolling(n).sum().to_numpy()


def roc(x, p):
    out = np.full(len(x), np.nan)
    out[p:] = (x[p:] / x[:-p] - 1.0) * 100.0
    return out


def linreg_last(x, n):
    out = np.full(len(x), np.nan)
    t = np.arange(n, dtype=float)
    for i in range(n - 1, len(x)):
        slope, intercept = np.polyfit(t, x[i - n + 1:i + 1], 1)
        out[i] = intercept + slope * (n - 1)
    return out


def shift(x, k):
    out = np.full(len(x), np.nan)
    out[k:] = x[:-k] if k else x
    return out


# ---- group A ----

def test_volume_flow():
    raw = np.full(N, np.nan)
    raw[1:] = np.diff(C) * V[1:]
    for n in (2, 13):
        check(PROBE.run("group_a::efi", C, V, params=(n,)), ema(raw, n))
    for name, moved in (("group_a::nvi", lambda a, b: b < a), ("group_a::pvi", lambda a, b: b > a)):
        want = np.empty(N)
        want[0] = 1000.0
        for i in range(1, N):
            want[i] = want[i - 1] * (C[i] / C[i - 1]) if moved(V[i - 1], V[i]) else want[i - 1]
        check(PROBE.run(name, C, V), want)
    pvt = np.concatenate([[0.0], np.cumsum(np.diff(C) / C[:-1] * V[1:])])
    check(PROBE.run("group_a::pvt", C, V), pvt, rtol=1e-8)
    rng = H - L
    flow = np.where(rng > 0, ((C - L) - (H - C)) / np.where(rng > 0, rng, 1.0) * V, 0.0)
    for n in (1, 20):
        check(PROBE.run("group_a::cmf", H, L, C, V, params=(n,)), wsum(flow, n) / wsum(V, n), rtol=1e-7)
    mid = (H + L) / 2
    emv_raw = np.full(N, np.nan)
    emv_raw[1:] = np.diff(mid) / (V[1:] / 1e8 / (H[1:] - L[1:]))
    check(PROBE.run("group_a::emv", H, L, V, params=(14,)), sma(emv_raw, 14), rtol=1e-8)


def test_momentum_and_range():
    m = np.concatenate([[np.nan], np.diff(C)])
    for lo, sh in ((25, 13), (2, 2)):
        want = 100.0 * ema(ema(m, lo), sh) / ema(ema(np.abs(m), lo), sh)
        check(PROBE.run("group_a::tsi", C, params=(lo, sh)), want, rtol=1e-8)
    e1 = ema(H - L, 9)
    ratio = e1 / ema(e1, 9)
    for n in (1, 25):
        check(PROBE.run("group_a::mass_index", H, L, params=(n,)), wsum(ratio, n), rtol=1e-9)
    kst = (sma(roc(C, 10), 10) + 2 * sma(roc(C, 15), 10) + 3 * sma(roc(C, 20), 10) + 4 * sma(roc(C, 30), 15))
    check(PROBE.run("group_a::kst", C), kst, rtol=1e-8)
    up = np.concatenate([[0.0], (C[1:] > C[:-1]).astype(float)])
    check(PROBE.run("group_a::psy", C, params=(12,)), sma(up, 12) * 100.0)
    for n in (4, 20, 21):
        k = n // 2
        want = shift(C, k + 1) - sma(C, n)
        check(PROBE.run("group_a::dpo", C, params=(n,)), want, rtol=1e-8)
    for n in (2, 14):
        tr = true_range(H, L, C)
        want = np.log10(wsum(tr, n) / (hhv(H, n) - llv(L, n))) * 100.0 / np.log10(n)
        check(PROBE.run("group_a::chop", H, L, C, params=(n,)), want, rtol=1e-8)


def test_connors_rsi():
    streak = np.zeros(N)
    for i in range(1, N):
        if C[i] > C[i - 1]:
            streak[i] = streak[i - 1] + 1 if streak[i - 1] > 0 else 1
        elif C[i] < C[i - 1]:
            streak[i] = streak[i - 1] - 1 if streak[i - 1] < 0 else -1
    pct = np.concatenate([[np.nan], (C[1:] / C[:-1] - 1.0) * 100.0])
    for rp, sp, kp in ((3, 2, 100), (14, 5, 20)):
        rank = np.full(N, np.nan)
        for i in range(kp + 1, N):
            rank[i] = np.sum(pct[i - kp:i] < pct[i]) / kp * 100.0
        want = (rsi(C, rp) + rsi(streak, sp) + rank) / 3.0
        check(PROBE.run("group_a::crsi", C, params=(rp, sp, kp)), want, rtol=1e-8)


# ---- group B ----

def supertrend_ref(p, m):
    a = atr(H, L, C, p)
    line = np.full(N, np.nan)
    direction = np.full(N, np.nan)
    mid = (H + L) / 2
    upper, lower, d, prev = mid[p] + m * a[p], mid[p] - m * a[p], -1.0, C[p]
    line[p], direction[p] = upper, d
    for t in range(p + 1, N):
        bu, bl = mid[t] + m * a[t], mid[t] - m * a[t]
        upper = bu if upper < prev else min(bu, upper)
        lower = bl if prev < lower else max(bl, lower)
        d = (1.0 if C[t] > upper else -1.0) if d == -1.0 else (-1.0 if C[t] < lower else 1.0)
        line[t] = lower if d == 1.0 else upper
        direction[t] = d
        prev = C[t]
    return line, direction


@pytest.mark.parametrize("p, m", [(10, 3.0), (3, 1.0)])
def test_supertrend(p, m):
    line, direction = PROBE.run("group_b::supertrend", H, L, C, params=(p, m))
    want_line, want_dir = supertrend_ref(p, m)
    np.testing.assert_array_equal(direction, want_dir)
    check(line, want_line)


def test_keltner_and_width():
    e, a, m = 20, 10, 2.0
    upper, lower = PROBE.run("group_b::keltner_band", C, H, L, params=(e, a, m))
    check(upper, ema(C, e) + m * atr(H, L, C, a))
    check(lower, ema(C, e) - m * atr(H, L, C, a))
    check(PROBE.run("group_b::kcw", C, H, L, params=(e, a, m)), 2 * m * atr(H, L, C, a) / ema(C, e))


def test_swing_and_accumulation():
    t_limit = 3.0
    asi = np.zeros(N)
    for t in range(1, N):
        cp, op = C[t - 1], O[t - 1]
        a, b, cr, d = abs(H[t] - cp), abs(L[t] - cp), abs(H[t] - L[t]), abs(cp - op)
        r0 = a - 0.5 * b if (a >= b and a >= cr) else (b - 0.5 * a if (b >= a and b >= cr) else cr)
        r = 0.25 * d + r0
        n = (C[t] - cp) + 0.5 * (C[t] - O[t]) + 0.25 * (cp - op)
        asi[t] = asi[t - 1] + max(a, b) / t_limit * 50.0 * n / r
    check(PROBE.run("group_b::asi", O, H, L, C, params=(t_limit,)), asi, rtol=1e-8)
    wad = np.zeros(N)
    for t in range(1, N):
        step = 0.0
        if C[t] > C[t - 1]:
            step = C[t] - min(C[t - 1], L[t])
        elif C[t] < C[t - 1]:
            step = C[t] - max(C[t - 1], H[t])
        wad[t] = wad[t - 1] + step
    check(PROBE.run("group_b::wad", H, L, C), wad, rtol=1e-8)


def test_levels():
    h, l, c = shift(H, 1), shift(L, 1), shift(C, 1)
    p = (h + l + c) / 3
    pivots = [p, 2 * p - l, 2 * p - h, p + (h - l), p - (h - l), h + 2 * (p - l), l - 2 * (h - p)]
    for got, want in zip(PROBE.run("group_b::pivot_points", H, L, C), pivots):
        check(got, want)
    cdp = (h + l + 2 * c) / 4
    for got, want in zip(PROBE.run("group_b::cdp", H, L, C), [cdp, cdp + (h - l), 2 * cdp - l, 2 * cdp - h,
                                                              cdp - (h - l)]):
        check(got, want)
    n = 12
    hh, ll, typ = hhv(H, n), llv(L, n), (H + L + C) / 3
    mikes = [2 * typ - ll, typ + (hh - ll), 2 * hh - ll, 2 * typ - hh, typ - (hh - ll), 2 * ll - hh]
    for got, want in zip(PROBE.run("group_b::mike", H, L, C, params=(n,)), mikes):
        check(got, want)
    p1, p2, p3 = 9, 26, 52

    def midline(k):
        return (hhv(H, k) + llv(L, k)) / 2

    lines = [midline(p1), midline(p2), shift((midline(p1) + midline(p2)) / 2, p2), shift(midline(p3), p2), C]
    for got, want in zip(PROBE.run("group_b::ichimoku", H, L, C, params=(p1, p2, p3)), lines):
        check(got, want)


def weight4(x):
    out = np.full(len(x), np.nan)
    out[3:] = (x[3:] + 2 * x[2:-1] + 2 * x[1:-2] + x[:-3]) / 6
    return out


def test_oscillators():
    n = 10
    rv, sig = PROBE.run("group_b::relative_vigor", O, H, L, C, params=(n,))
    want = sma(weight4(C - O), n) / sma(weight4(H - L), n)
    check(rv, want, rtol=1e-8)
    check(sig, weight4(want), rtol=1e-8)

    n, m, s = 10, 3, 5
    smi, smi_sig = PROBE.run("group_b::stoch_momentum", H, L, C, params=(n, m, s))
    hh, ll = hhv(H, n), llv(L, n)
    want = ema(ema(C - (hh + ll) / 2, m), m) / (0.5 * ema(ema(hh - ll, m), m)) * 100
    check(smi, want, rtol=1e-7)
    check(smi_sig, ema(want, s), rtol=1e-7)

    n, kb, kk = 20, 2.0, 1.5
    mom, on = PROBE.run("group_b::ttm_squeeze", H, L, C, params=(n, kb, kk))
    delta = C - ((hhv(H, n) + llv(L, n)) / 2 + sma(C, n)) / 2
    d = int(np.argmax(~np.isnan(delta)))
    want = np.full(N, np.nan)
    want[d:] = linreg_last(delta[d:], n)
    check(mom, want, rtol=1e-6)
    mean, sd = sma(C, n), pd.Series(C).rolling(n).std(ddof=0).to_numpy()
    atr_mean = sma(true_range(H, L, C), n)
    inside = (mean + kb * sd < mean + kk * atr_mean) & (mean - kk * atr_mean < mean - kb * sd)
    want_on = np.where(np.isnan(atr_mean) | np.isnan(mean), np.nan, inside.astype(float))
    # Compare away from the band edges, where rounding could tip the strict comparison.
    margin = np.abs((mean + kb * sd) - (mean + kk * atr_mean)) > 1e-9
    ok = margin | np.isnan(want_on)
    np.testing.assert_array_equal(on[ok], want_on[ok])

    n = 14
    plus, minus = PROBE.run("group_b::vortex", H, L, C, params=(n,))
    tr = true_range(H, L, C)
    vp = np.concatenate([[np.nan], np.abs(H[1:] - L[:-1])])
    vm = np.concatenate([[np.nan], np.abs(L[1:] - H[:-1])])
    check(plus, wsum(vp, n) / wsum(tr, n), rtol=1e-8)
    check(minus, wsum(vm, n) / wsum(tr, n), rtol=1e-8)

    check(PROBE.run("group_b::coppock", C, params=(10, 14, 11)), wma(roc(C, 14) + roc(C, 11), 10), rtol=1e-8)

    dkx, dkx_ma = PROBE.run("group_b::dkx", O, H, L, C, params=(10,))
    want = wma((3 * C + L + O + H) / 6, 20)
    check(dkx, want)
    check(dkx_ma, sma(want, 10))


@pytest.mark.parametrize("seed", [0, 8, 13])
def test_choppiness_sums_forget_the_bars_that_left(seed):
    """A stretch of bars without any range after wide bars: its true-range sums are zero, so a window
    inside it is 0 / 0 (NaN), not a rounding left by the wide bars divided by zero (infinity)."""
    n = 14
    rng = np.random.default_rng(seed)
    close = np.concatenate([100 + np.cumsum(rng.uniform(-3, 3, 3 * n)).round(3), np.full(3 * n, 97.25)])
    high = close + np.where(np.arange(close.size) < 3 * n, rng.uniform(0.1, 40.0, close.size).round(3), 0.0)
    low = close - np.where(np.arange(close.size) < 3 * n, rng.uniform(0.1, 40.0, close.size).round(3), 0.0)
    got = PROBE.run("group_a::chop", high, low, close, params=(n,))
    tr = true_range(high, low, close)
    sums = exact_window_sums(tr, n)
    for i in range(n, close.size):
        span = max(high[i + 1 - n:i + 1]) - min(low[i + 1 - n:i + 1])
        if sums[i] == 0 and span == 0:
            assert np.isnan(got[i]), i
        else:
            with np.errstate(divide="ignore"):
                want = np.log10(np.float64(float(sums[i])) / span) * 100 / np.log10(n)
            assert got[i] == want or abs(got[i] - want) <= 1e-12 * abs(want), i


def test_one_row_squeeze_momentum_is_each_rows_own_delta():
    """A line fitted to one row passes through it: the squeeze momentum over one row is that row's
    distance from the midline and average (here the bar's own), from row 0 on as its lookback says."""
    mom, _ = PROBE.run("group_b::ttm_squeeze", H, L, C, params=(1, 2.0, 1.5))
    delta = C - ((H + L) * 0.5 + C) * 0.5
    np.testing.assert_array_equal(mom, delta)
    frame = sarnel_rs.DataFrame({"open": O, "high": H, "low": L, "close": C, "volume": V})
    np.testing.assert_array_equal(np.asarray(frame["ttm_squeeze:1"].to_numpy(), dtype=np.float64), delta)


def test_volume_ratios():
    n = 26
    up = np.concatenate([[np.nan], np.where(C[1:] > C[:-1], V[1:], 0.0)])
    down = np.concatenate([[np.nan], np.where(C[1:] < C[:-1], V[1:], 0.0)])
    flat = np.concatenate([[np.nan], np.where(C[1:] == C[:-1], V[1:], 0.0)])
    half = wsum(flat, n) / 2
    check(PROBE.run("group_b::vr", C, V, params=(n,)), (half + wsum(up, n)) / (half + wsum(down, n)) * 100, rtol=1e-8)
    check(PROBE.run("group_b::wvad", O, H, L, C, V, params=(n,)), wsum((C - O) / (H - L) * V, n), rtol=1e-7)
    ar, br = PROBE.run("group_b::brar", O, H, L, C, params=(n,))
    check(ar, wsum(H - O, n) / wsum(O - L, n) * 100, rtol=1e-8)
    bh = np.concatenate([[np.nan], np.maximum(H[1:] - C[:-1], 0.0)])
    bl = np.concatenate([[np.nan], np.maximum(C[:-1] - L[1:], 0.0)])
    check(br, wsum(bh, n) / wsum(bl, n) * 100, rtol=1e-8)


def exact_window_sums(x, n):
    """Each complete window's sum as an exact fraction (None where the window holds a NaN)."""
    out = [None] * len(x)
    for i in range(n - 1, len(x)):
        w = x[i + 1 - n:i + 1]
        if not np.isnan(w).any():
            out[i] = sum((Fraction(float(v)) for v in w), Fraction(0))
    return out


def close_to_exact(got, num, den, rtol=1e-12):
    """got against num / den taken exactly: IEEE infinity or NaN where den is exactly zero."""
    if den == 0:
        if num == 0:
            return np.isnan(got)
        return got == (np.inf if num > 0 else -np.inf)
    want = float(num / den)
    return abs(got - want) <= rtol * abs(want)


def leaving_swings(length=700, n=26, seed=11):
    """Closes whose falls come in bursts, each followed by a rise longer than the window, so windows
    without any down bar follow windows with many; volumes of mixed magnitudes with fractions, whose
    sums round, and a huge bar inside each burst."""
    rng = np.random.default_rng(seed)
    close = np.empty(length)
    c = 100.0
    for i in range(length):
        phase = i % (3 * n)
        c += -rng.uniform(0.1, 1.0) if phase < n // 2 else rng.uniform(0.01, 0.5)
        close[i] = c
    volume = rng.uniform(1.0, 5000.0, length) * 10.0 ** rng.integers(0, 7, length)
    volume[np.arange(length) % (3 * n) == 3] = 7.3e15
    return close, volume


@pytest.mark.parametrize("n", [26, 9, 40])
def test_volume_ratio_windows_forget_the_bars_that_left(n):
    """A window without down volume divides by zero (infinity), whatever down volume the windows
    before it held: every row equals its window's exact ratio."""
    close, volume = leaving_swings(n=n)
    got = PROBE.run("group_b::vr", close, volume, params=(n,))
    diff = np.concatenate([[np.nan], np.diff(close)])
    up = np.where(diff > 0, volume, 0.0)
    down = np.where(diff < 0, volume, 0.0)
    up[0] = down[0] = np.nan
    u, d = exact_window_sums(up, n), exact_window_sums(down, n)
    rows = [i for i in range(len(close)) if u[i] is not None]
    assert any(d[i] == 0 for i in rows) and any(d[i] != 0 for i in rows)
    bad = [i for i in rows if not close_to_exact(got[i], u[i] * 100, d[i])]
    assert not bad, (bad[:5], got[bad[:5]])


def test_window_sums_of_the_extended_indicators_forget_the_rows_that_left():
    """The other indicators on the same window sum: pressure on one side only gives infinity (brar),
    and sums after a huge bar left hold only their window's rows (wvad, vortex)."""
    n = 12
    close, volume = leaving_swings(n=n)
    open_ = close - 0.25
    high = close + 0.5
    low = open_.copy()  # no selling pressure from the open: ar is infinite once the windows fill
    low[np.arange(len(close)) % (3 * n) < 4] -= 1e9  # huge pressure that later leaves the window
    ar, _ = PROBE.run("group_b::brar", open_, high, low, close, params=(n,))
    hu, lo = exact_window_sums(high - open_, n), exact_window_sums(open_ - low, n)
    rows = [i for i in range(len(close)) if hu[i] is not None]
    assert any(lo[i] == 0 for i in rows)
    assert all(close_to_exact(ar[i], hu[i] * 100, lo[i]) for i in rows)

    raw = (close - open_) / (high - low) * volume
    wv = PROBE.run("group_b::wvad", open_, high, low, close, volume, params=(n,))
    want = exact_window_sums(raw, n)
    assert all(close_to_exact(wv[i], want[i], 1, rtol=1e-15) for i in rows)

    plus, _ = PROBE.run("group_b::vortex", high, low, close, params=(n,))
    vp = np.concatenate([[np.nan], np.abs(high[1:] - low[:-1])])
    tr = true_range(high, low, close)
    num, den = exact_window_sums(vp, n), exact_window_sums(tr, n)
    rows = [i for i in range(len(close)) if num[i] is not None]
    assert all(close_to_exact(plus[i], num[i], den[i]) for i in rows)


# ---- the directive layer hands each kernel its series, arguments and output as written ----

# directive -> (kernel, input series, kernel parameters, output index or None for a single output).
# Every argument differs from its default and from its neighbours, so a swapped or dropped argument,
# a wrong default series or a wrong sub-command shows.
DIRECTIVE_KERNELS = {
    "efi:5": ("group_a::efi", "CV", (5,), None),
    "nvi": ("group_a::nvi", "CV", (), None),
    "pvi": ("group_a::pvi", "CV", (), None),
    "pvt": ("group_a::pvt", "CV", (), None),
    "cmf:7": ("group_a::cmf", "HLCV", (7,), None),
    "emv:6": ("group_a::emv", "HLV", (6,), None),
    "tsi:9,4": ("group_a::tsi", "C", (9, 4), None),
    "mass_index:8": ("group_a::mass_index", "HL", (8,), None),
    "kst": ("group_a::kst", "C", (), None),
    "psy:7": ("group_a::psy", "C", (7,), None),
    "dpo:9": ("group_a::dpo", "C", (9,), None),
    "chop:11": ("group_a::chop", "HLC", (11,), None),
    "crsi:4,3,30": ("group_a::crsi", "C", (4, 3, 30), None),
    "supertrend:7,2.5": ("group_b::supertrend", "HLC", (7, 2.5), 0),
    "supertrend.direction:7,2.5": ("group_b::supertrend", "HLC", (7, 2.5), 1),
    "keltner.upper:7,12,1.7": ("group_b::keltner_band", "CHL", (7, 12, 1.7), 0),
    "keltner.lower:7,12,1.7": ("group_b::keltner_band", "CHL", (7, 12, 1.7), 1),
    "asi:2.5": ("group_b::asi", "OHLC", (2.5,), None),
    "wad": ("group_b::wad", "HLC", (), None),
    "pivot_points": ("group_b::pivot_points", "HLC", (), 0),
    "pivot_points.r1": ("group_b::pivot_points", "HLC", (), 1),
    "pivot_points.s1": ("group_b::pivot_points", "HLC", (), 2),
    "pivot_points.r2": ("group_b::pivot_points", "HLC", (), 3),
    "pivot_points.s2": ("group_b::pivot_points", "HLC", (), 4),
    "pivot_points.r3": ("group_b::pivot_points", "HLC", (), 5),
    "pivot_points.s3": ("group_b::pivot_points", "HLC", (), 6),
    "cdp": ("group_b::cdp", "HLC", (), 0),
    "cdp.ah": ("group_b::cdp", "HLC", (), 1),
    "cdp.nh": ("group_b::cdp", "HLC", (), 2),
    "cdp.nl": ("group_b::cdp", "HLC", (), 3),
    "cdp.al": ("group_b::cdp", "HLC", (), 4),
    "mike.weakr:9": ("group_b::mike", "HLC", (9,), 0),
    "mike.midr:9": ("group_b::mike", "HLC", (9,), 1),
    "mike.strongr:9": ("group_b::mike", "HLC", (9,), 2),
    "mike.weaks:9": ("group_b::mike", "HLC", (9,), 3),
    "mike.mids:9": ("group_b::mike", "HLC", (9,), 4),
    "mike.strongs:9": ("group_b::mike", "HLC", (9,), 5),
    "ichimoku.tenkan:5,11,23": ("group_b::ichimoku", "HLC", (5, 11, 23), 0),
    "ichimoku.kijun:5,11,23": ("group_b::ichimoku", "HLC", (5, 11, 23), 1),
    "ichimoku.senkou_a:5,11,23": ("group_b::ichimoku", "HLC", (5, 11, 23), 2),
    "ichimoku.senkou_b:5,11,23": ("group_b::ichimoku", "HLC", (5, 11, 23), 3),
    "ichimoku.chikou:5,11,23": ("group_b::ichimoku", "HLC", (5, 11, 23), 4),
    "relative_vigor:6": ("group_b::relative_vigor", "OHLC", (6,), 0),
    "relative_vigor.signal:6": ("group_b::relative_vigor", "OHLC", (6,), 1),
    "stoch_momentum:8,4,6": ("group_b::stoch_momentum", "HLC", (8, 4, 6), 0),
    "stoch_momentum.signal:8,4,6": ("group_b::stoch_momentum", "HLC", (8, 4, 6), 1),
    "ttm_squeeze:12,1.3,2.1": ("group_b::ttm_squeeze", "HLC", (12, 1.3, 2.1), 0),
    "ttm_squeeze.on:12,1.3,2.1": ("group_b::ttm_squeeze", "HLC", (12, 1.3, 2.1), 1),
    "vortex.plus:9": ("group_b::vortex", "HLC", (9,), 0),
    "vortex.minus:9": ("group_b::vortex", "HLC", (9,), 1),
    "coppock:7,12,5": ("group_b::coppock", "C", (7, 12, 5), None),
    "dkx": ("group_b::dkx", "OHLC", (7,), 0),
    "dkx.ma:7": ("group_b::dkx", "OHLC", (7,), 1),
    "vr:9": ("group_b::vr", "CV", (9,), None),
    "wvad:9": ("group_b::wvad", "OHLCV", (9,), None),
    "brar.ar:9": ("group_b::brar", "OHLC", (9,), 0),
    "brar.br:9": ("group_b::brar", "OHLC", (9,), 1),
}


@pytest.mark.parametrize("directive", sorted(DIRECTIVE_KERNELS))
def test_directive_equals_its_kernel_with_the_written_arguments(directive):
    kernel, series, params, output = DIRECTIVE_KERNELS[directive]
    columns = {"O": O, "H": H, "L": L, "C": C, "V": V}
    got = PROBE.run(kernel, *(columns[k] for k in series), params=params)
    want = got if output is None else got[output]
    frame = sarnel_rs.DataFrame({"open": O, "high": H, "low": L, "close": C, "volume": V})
    np.testing.assert_array_equal(np.asarray(frame[directive].to_numpy(), dtype=np.float64), want)
