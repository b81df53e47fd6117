"""The accumulative swing index over a quiet market: a bar without a range (its high, low and open at
the previous close, after a bar that closed at its open) swings nothing and adds 0, so the line goes
on; a missing price still ends it. The first read, the refresh bar by bar and a bounded frame give the
same values as an independent loop."""
import numpy as np
import pytest

import sarnel_rs as s

# Bar 3 closes at its open; bar 4 is flat at that close.
EXAMPLE = {
    "open": [10.1, 10.4, 10.4, 10.3, 10.3, 11.2, 10.3],
    "high": [10.1, 11.1, 11.4, 10.3, 10.3, 11.3, 11.5],
    "low": [10.0, 10.3, 10.1, 10.3, 10.3, 11.1, 10.3],
    "close": [10.0, 10.9, 10.1, 10.3, 10.3, 11.1, 11.4],
}


def quiet_bars(n, seed):
    """The close stays where it was on about two bars in three; such a bar opens, closes and trades at
    the previous close."""
    rng = np.random.default_rng(seed)
    move = rng.integers(-3, 4, n)
    close = 100.0 + 0.5 * np.cumsum(np.where(np.abs(move) > 1, move, 0))
    open_ = np.concatenate([[100.0], close[:-1]])
    reach = np.where(close == open_, 0.0, 0.5)
    return {"open": open_, "high": np.maximum(open_, close) + reach, "low": np.minimum(open_, close) - reach,
            "close": close, "volume": np.full(n, 1000.0)}


def swing_index_line(b, limit=3.0):
    o, h, lo, c = (list(map(float, b[k])) for k in ("open", "high", "low", "close"))
    out, total = [0.0], 0.0
    for t in range(1, len(c)):
        cp, op = c[t - 1], o[t - 1]
        a, bb, cr, d = abs(h[t] - cp), abs(lo[t] - cp), abs(h[t] - lo[t]), abs(cp - op)
        r0 = a - 0.5 * bb if (a >= bb and a >= cr) else (bb - 0.5 * a if (bb >= a and bb >= cr) else cr)
        r = 0.25 * d + r0
        n = (c[t] - cp) + 0.5 * (c[t] - o[t]) + 0.25 * (cp - op)
        total += 0.0 if r == 0 else max(a, bb) / limit * 50.0 * (n / r)
        out.append(total)
    return np.array(out)


def test_flat_bar_adds_zero():
    got = s.DataFrame(EXAMPLE)["asi"].to_numpy()
    assert np.round(got, 2).tolist() == [0, 21.15, 13.43, 15.82, 15.82, 36.65, 45.63]
    gap = dict(EXAMPLE, close=EXAMPLE["close"][:4] + [np.nan] + EXAMPLE["close"][5:])
    assert np.isnan(s.DataFrame(gap)["asi"].to_numpy()).tolist() == [False] * 4 + [True] * 3


@pytest.mark.parametrize("limit", [3.0, 0.5])
def test_quiet_market_equals_the_loop(limit):
    b = quiet_bars(1000, 5)
    flat = (b["high"][1:] == b["low"][1:]) & (b["close"][1:] == b["open"][1:]) & (b["open"][1:] == b["close"][:-1])
    assert flat.sum() > 100
    got = s.DataFrame(b)[f"asi:{limit}"].to_numpy()
    np.testing.assert_allclose(got, swing_index_line(b, limit), rtol=1e-12, atol=1e-9)


@pytest.mark.parametrize("window", [None, 1, 7])
def test_quiet_market_continues_bar_by_bar(window):
    b = quiet_bars(400, 6)
    whole = s.DataFrame(b)["asi"].to_numpy()
    first = 50

    def rows(lo, hi):
        return s.DataFrame({k: v[lo:hi] for k, v in b.items()}, index=list(range(lo, hi)))

    # A running sum from the first bar: a bounded frame carries the column read before its cut.
    df = rows(0, first)
    df["asi"]
    if window is not None:
        df = s.DataFrame(df, window=window, max_lookback=["asi"])
    for i in range(first, len(whole)):
        df.append(rows(i, i + 1))
        got = df["asi"].to_numpy()
        assert got.tobytes() == whole[i + 1 - len(got):i + 1].tobytes(), i
