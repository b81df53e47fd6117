"""Cached candle pattern columns after appends: every pattern (and the penetration patterns at other
penetrations) equals, bit for bit, a fresh computation over all bars so far, whether bars come one at
a time, in chunks of 7, or with reads only every 13 bars; on unbounded, bounded and time-frame
frames; with NaN bars, single NaN prices and infinite highs in the stream."""

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s
from candle_bars import PATTERNS, bars


PENETRATING = {"darkcloudcover": 0.2, "mathold": 0.1, "morningstar": 0.6, "eveningstar": 0.0,
               "morningdojistar": 1.0, "eveningdojistar": 0.45, "abandonedbaby": 0.8}
DIRECTIVES = [f"style.{n}" for n in PATTERNS] + [f"style.{n}:{p}" for n, p in PENETRATING.items()]

N = 260
FIRST = 5  # fewer rows than any lookback: the first states hold every row so far
LONGEST_LOOKBACK = 14


def _stream(n, seed):
    """Bars on a 0.25 grid with planted shapes, and bad bars: whole NaN bars, single NaN prices, an
    infinite high."""
    o, h, l, c = (a.copy() for a in bars(n, seed, grid=0.25, planted=True))
    rng = np.random.default_rng(seed + 100)
    for i in rng.choice(np.arange(20, n), size=n // 25, replace=False):
        kind = rng.integers(3)
        if kind == 0:
            o[i] = h[i] = l[i] = c[i] = np.nan
        elif kind == 1:
            (o, h, l, c)[rng.integers(4)][i] = np.nan
        else:
            h[i] = np.inf
    return {"open": o, "high": h, "low": l, "close": c}


BARS = _stream(N, 21)


def _frame(lo, hi, **kw):
    return s.DataFrame({k: [float(x) for x in v[lo:hi]] for k, v in BARS.items()}, **kw)


def _check(df, fresh, when):
    for d in DIRECTIVES:
        got = np.asarray(df[d].to_numpy(), dtype=np.float64)
        want = np.asarray(fresh[d].to_numpy(), dtype=np.float64)[len(fresh) - len(got):]
        np.testing.assert_array_equal(got, want, err_msg=f"{d} {when}")


def _feed(df, append_rows, mode, check):
    """Appends rows FIRST..N-1 as `mode` says, then checks; `append_rows(lo, hi)` appends one run."""
    i = FIRST
    while i < N:
        step = 7 if mode == "chunks of 7" else 1
        hi = min(N, i + step)
        append_rows(i, hi)
        i = hi
        if mode == "fulfill every bar":
            assert df.fulfill() is None
            check(i)
        elif mode != "read every 13 bars" or (i - FIRST) % 13 == 0:
            check(i)
    check(N)


MODES = ["read every bar", "fulfill every bar", "chunks of 7", "read every 13 bars"]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("window", [None, 1, 2, 50, 333])
def test_cached_patterns_equal_a_fresh_computation(mode, window):
    kw = {} if window is None else {"window": window, "max_lookback": LONGEST_LOOKBACK}
    df = _frame(0, FIRST, **kw)
    for d in DIRECTIVES:
        df[d]

    def append_rows(lo, hi):
        # A bounded frame whose front was cut refuses a bar dict (its index is then labelled and
        # unnamed), so it takes one-row frames.
        if hi - lo == 1 and window is None:
            df.append({k: float(v[lo]) for k, v in BARS.items()})
        else:
            df.append(_frame(lo, hi))

    _feed(df, append_rows, mode, lambda i: _check(df, _frame(0, i), f"after {i} bars"))


def _minute_frame(tmp_path):
    """BARS as one-minute bars with gaps, read back with a datetime index named time."""
    rng = np.random.default_rng(3)
    steps = rng.choice([1, 1, 1, 2, 5], size=N)
    times = pd.Timestamp("2024-03-04 09:30") + pd.to_timedelta(np.cumsum(steps), unit="min")
    pdf = pd.DataFrame(BARS, index=pd.Index(times.strftime("%Y-%m-%d %H:%M:%S"), name="time"))
    path = tmp_path / "bars.csv"
    pdf.to_csv(path, float_format="%.17g")
    return s.read_csv(str(path), index_col="time", parse_dates=["time"])


@pytest.mark.parametrize("mode", MODES)
def test_cached_patterns_on_a_time_frame_frame_equal_a_fresh_computation(tmp_path, mode):
    minutes = _minute_frame(tmp_path)
    df = s.DataFrame(minutes.iloc[0:FIRST].cumulate("3m"), time_frame="3m")
    for d in DIRECTIVES:
        df[d]
    _feed(df, lambda lo, hi: df.append(minutes.iloc[lo:hi]), mode,
          lambda i: _check(df, minutes.iloc[0:i].cumulate("3m"), f"after {i} minutes"))
