"""A flat window that follows large moves is flat: KAMA's volatility sum (the sum of the n absolute
one-row changes of its window) holds only its window's rows, so once the large changes have left it,
a flat window meets the flat-window rule (efficiency ratio 0 against a volatility of 0: the ceiling
smoothing) as TA-Lib and exact arithmetic do, and the lines built on KAMA (`ma` of type 6, the `stoch`
and `stochf` smoothings, `apo`/`ppo`/`macdext` of type 6, `mavp` of type 6) with it. `hv`'s sums of log
returns hold only their window's rows too: a close of 1e300 leaves nothing once it has left. Every one
of these lines refreshed bar by bar, on bounded frames and on a time-frame frame equals the first
read over the whole history, bit for bit."""
from fractions import Fraction

import numpy as np
import pytest
import talib

import sarnel_rs as s

ISSUE = [12.7, 96.3, 13.3, 22.6, 37.7, 62.3, 0, 0, 0, 0, 0, 0]


def kama_exact(x, n):
    """KAMA in exact arithmetic from the given (binary) values: the smoothing constant's parts and
    ceiling as the kernel's double constants, everything else exact, rounded once per row."""
    fast, slow, ceiling = Fraction(0.6021505376344085), Fraction(0.06451612903225806), Fraction(0.44444444444444425)
    f = [Fraction(v) for v in x]
    out = [np.nan] * len(x)
    k = f[n - 1]
    for i in range(n, len(x)):
        vol = sum(abs(f[j] - f[j - 1]) for j in range(i - n + 1, i + 1))
        change = f[i] - f[i - n]
        if vol < Fraction(1e-14) or change >= vol:
            sc = ceiling
        else:
            sc = (abs(change / vol) * fast + slow) ** 2
        k = k + sc * (f[i] - k)
        out[i] = float(k)
    return np.array(out)


def kama(x, n):
    return np.asarray(s.DataFrame({"close": np.asarray(x, dtype=float)})[f"kama:{n}"])


def close_to(got, want, rel=1e-9):
    """Rows where both are numbers and |got - want| <= rel max(|want|, 1), or both NaN."""
    both_nan = np.isnan(got) & np.isnan(want)
    return both_nan | (np.abs(got - want) <= rel * np.maximum(np.abs(want), 1.0))


def test_issue_series_matches_talib_and_exact_arithmetic():
    got = kama(ISSUE, 3)
    assert close_to(got, talib.KAMA(np.array(ISSUE), 3)).all(), got
    assert close_to(got, kama_exact(ISSUE, 3)).all(), got
    np.testing.assert_allclose(got[9:], [9.86488911, 5.48049395, 3.04471886], rtol=1e-8)


def flat_tailed(rng):
    """Values 0-100 in tenths, then a flat tail longer than the window."""
    head = np.round(rng.uniform(0.0, 100.0, rng.integers(4, 40)), 1)
    return np.concatenate([head, np.full(rng.integers(12, 40), np.round(rng.uniform(0, 100), 1))])


@pytest.mark.parametrize("n", [2, 3, 5, 10, 30])
def test_random_series_with_flat_tails_match_exact_arithmetic_and_talib(n):
    rng = np.random.default_rng(68 + n)
    bad_exact = bad_talib = 0
    for _ in range(240):
        x = flat_tailed(rng)
        if len(x) <= n:
            continue
        got = kama(x, n)
        bad_exact += not close_to(got, kama_exact(x, n)).all()
        bad_talib += not close_to(got, talib.KAMA(x, n)).all()
    assert (bad_exact, bad_talib) == (0, 0)


def bars_with_flat_runs(n=1200, seed=7):
    """Bars of large moves (prices 0-100 at random) alternating with flat runs (one price for open,
    high, low and close) longer than the windows below."""
    rng = np.random.default_rng(seed)
    close = np.empty(n)
    i = 0
    while i < n:
        moves = min(rng.integers(3, 30), n - i)
        close[i:i + moves] = np.round(rng.uniform(0.0, 100.0, moves), 2)
        i += moves
        flat = rng.integers(20, 90)
        close[i:i + flat] = close[i - 1]
        i += flat
    spread = np.where(np.diff(close, prepend=close[0]) == 0, 0.0, rng.uniform(0.0, 3.0, n))
    return {"open": close.copy(), "high": close + spread, "low": close - spread, "close": close,
            "volume": np.full(n, 1000.0), "p": 2.0 + (np.arange(n) * 7 % 11)}


@pytest.mark.parametrize("fastk,fastd", [(7, 4), (5, 3), (14, 9)])
def test_stochf_kama_smoothing_matches_talib_on_flat_bars(fastk, fastd):
    b = bars_with_flat_runs()
    got = np.asarray(s.DataFrame(b)[f"stochf.d:{fastk},{fastd},6"])
    _, want = talib.STOCHF(b["high"], b["low"], b["close"], fastk, fastd, 6)
    assert close_to(got, want).all(), np.flatnonzero(~close_to(got, want))[:5]


def test_kama_lines_match_talib_on_flat_bars():
    b = bars_with_flat_runs()
    df = s.DataFrame(b)
    c = b["close"]
    for n in (3, 9, 10, 30, 100):
        assert close_to(np.asarray(df[f"kama:{n}"]), talib.KAMA(c, n)).all(), n
        assert close_to(np.asarray(df[f"ma:{n},6"]), talib.MA(c, n, 6)).all(), n
    assert close_to(np.asarray(df["apo:5,12,6"]), talib.APO(c, 5, 12, 6)).all()
    # TA-Lib's slow %K starts where its %D does.
    slowk, slowd = talib.STOCH(b["high"], b["low"], b["close"], 9, 4, 6, 5, 6)
    assert (np.isnan(slowk) | close_to(np.asarray(df["stoch.k:9,4,6,5,6"]), slowk)).all()
    assert close_to(np.asarray(df["stoch.d:9,4,6,5,6"]), slowd).all()
    assert close_to(np.asarray(df["mavp:2,12,6@,p"]), talib.MAVP(c, b["p"], 2, 12, 6)).all()


def hv_two_pass(close, n):
    r = np.log(close[1:] / close[:-1])
    w = np.lib.stride_tricks.sliding_window_view(r, n)
    out = np.full(len(close), np.nan)
    out[n:] = w.std(axis=1, ddof=1) * np.sqrt(252.0)
    return out


@pytest.mark.parametrize("huge", [1e300, 1e15])
def test_hv_after_a_huge_close_left_the_window(huge):
    rng = np.random.default_rng(3)
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.01, 400))
    close[150] = huge
    got = np.asarray(s.DataFrame({"close": close})["hv:20"])
    want = hv_two_pass(close, 20)
    after = np.arange(len(close)) > 151 + 20
    assert close_to(got[after], want[after], rel=1e-12).all()


# Every line moved, over bars whose flat runs follow large moves, at windows around the restart
# periods (8 and 9 rows about the windows summed whole; 16 and 17; 30; 100).
MOVED = ["kama:2", "kama:8", "kama:9", "kama:16", "kama:17", "kama:30", "kama:100", "ma:10,6", "stochf.d:7,4,6",
         "stoch.d:9,4,6,5,6", "apo:5,12,6", "ppo:9,30,6", "macdext.signal:5,6,12,6,4,6", "mavp:2,12,6@,p",
         "stochrsi.d:14,5,4,6", "kama:5@(volume)", "hv:20", "hv:3"]


def same(a, b):
    return (a.view(np.int64) == b.view(np.int64)) | (np.isnan(a) & np.isnan(b))


def bars_with_a_huge_close(n=700):
    b = bars_with_flat_runs(n)
    b["close"] = b["close"] + 1.0
    b["close"][250] = 1e300
    b["volume"] = np.round(b["close"] * 10.0) % 7 * 100.0
    return b


def whole(b):
    df = s.DataFrame(b)
    return {d: np.asarray(df[d]) for d in MOVED}


def test_bar_by_bar_refresh_equals_the_first_read():
    b = bars_with_a_huge_close()
    want = whole(b)
    df = s.DataFrame({k: v[:40] for k, v in b.items()})
    for d in MOVED:
        df[d]
    for i in range(40, len(b["close"])):
        df.append({k: float(v[i]) for k, v in b.items()})
        if i % 3 == 0 or i > 600:
            df.fulfill()
    bad = [d for d in MOVED if not same(np.asarray(df[d]), want[d]).all()]
    assert not bad


@pytest.mark.parametrize("window", [1, 7, 50])
def test_bounded_frames_equal_the_whole_history(window):
    b = bars_with_a_huge_close()
    want = whole(b)
    src = s.DataFrame({k: v[:150] for k, v in b.items()})
    for d in MOVED:
        src[d]
    live = s.DataFrame(src, window=window, max_lookback=MOVED)
    bad = set()
    for i in range(150, len(b["close"])):
        live.append({k: float(v[i]) for k, v in b.items()})
        h = len(live)
        for d in MOVED:
            if not same(np.asarray(live[d]), want[d][i + 1 - h:i + 1]).all():
                bad.add(d)
    assert not bad, sorted(bad)


def test_time_frame_frame_equals_a_fresh_fold():
    b = bars_with_a_huge_close(900)
    t = (np.datetime64("2024-01-02T09:30") + np.arange(900).astype("timedelta64[m]")).astype("datetime64[ns]")
    minutes = s.DataFrame({"t": t, **b}).set_index("t")
    df = minutes.iloc[0:200].cumulate("5m")
    for d in MOVED:
        df[d]
    for i in range(200, 900):
        df.append(minutes.iloc[i:i + 1])
        if i % 4 == 0:
            df.fulfill()
    fresh = minutes.cumulate("5m")
    bad = [d for d in MOVED if not same(np.asarray(df[d]), np.asarray(fresh[d])).all()]
    assert not bad
