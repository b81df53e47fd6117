"""Every command of the directive table, at its defaults and at two other argument sets, cached on a
frame that grows bar by bar: a refreshed column holds exactly the values of a fresh computation over
the same bars, with NaN bars in the stream, on unbounded, bounded and time-frame frames."""
import numpy as np
import pytest

import sarnel_rs as s

from bar_walk import walk
from command_forms import DIRECTIVES


N, FIRST = 300, 110

BARS = walk(N, nan_every=23)
CLEAN = walk(N, nan_every=0)
# An integer volume column (as a CSV reader gives it) is converted to floats over the rows a refresh
# reads, not over the whole frame.
INT_VOLUME = dict(BARS, volume=np.nan_to_num(BARS["volume"], nan=7.0).astype(np.int64))
# Prices in cents: every input converted, and the inputs of a resume start at a later row.
INT_PRICES = {k: np.round(v * 100.0).astype(np.int64) for k, v in CLEAN.items()}


def far_from_zero(bars):
    """Prices near 1e9 that move by about 0.01 (prices kept as integers in small units), volumes as they are."""
    return {k: v if k == "volume" else 1e9 + np.round(v * 100.0) * 1e-4 for k, v in bars.items()}


FAR = far_from_zero(BARS)


def frame(lo, hi, bars=BARS, **kw):
    return s.DataFrame({k: v[lo:hi].copy() for k, v in bars.items()}, **kw)


def values(df, d):
    return np.asarray(df[d].to_numpy(), dtype=float)


def assert_fresh(df, fresh, directives, tail=None):
    bad = []
    for d in directives:
        got = values(df, d)
        want = values(fresh, d)[-len(got):] if tail is None else values(fresh, d)[-tail:]
        ok = got.shape == want.shape and bool(np.all((got == want) | (np.isnan(got) & np.isnan(want))))
        if not ok:
            bad.append(d)
    assert not bad, bad


def grow(df, step, read_every, one_row_frames=False, bars=BARS):
    i = FIRST
    while i < N:
        j = min(N, i + step)
        if step == 1 and not one_row_frames:
            df.append({k: v[i].item() for k, v in bars.items()})
        else:
            df.append(frame(i, j, bars))
        i = j
        if read_every and (i - FIRST) % read_every == 0:
            df.fulfill()
    df.fulfill()


@pytest.mark.parametrize("step,read_every,bars", [(1, 1, "nan"), (7, 1, "nan"), (1, 13, "nan"), (1, 1, "clean"),
                                                  (1, 1, "int volume"), (1, 1, "int prices"), (1, 1, "far")],
                         ids=["one bar", "chunks of 7", "reads every 13", "one bar, no NaN bars", "integer volume",
                              "integer prices", "prices near 1e9"])
def test_unbounded_frame(step, read_every, bars):
    bars = {"nan": BARS, "clean": CLEAN, "int volume": INT_VOLUME, "int prices": INT_PRICES, "far": FAR}[bars]
    df = frame(0, FIRST, bars)
    for d in DIRECTIVES:
        df[d]
    grow(df, step, read_every, bars=bars)
    assert_fresh(df, frame(0, N, bars), DIRECTIVES)


MAX_LOOKBACK = 80
POSITIONS = ("maxindex", "minindex", "minmaxindex", "minmaxindex.max", "minmaxindex.min")


@pytest.mark.parametrize("window,bars", [(1, "nan"), (2, "nan"), (50, "nan"), (333, "nan"), (2, "int volume"),
                                         (2, "int prices"), (2, "far"), (50, "far")])
def test_bounded_frame_across_front_cuts(window, bars):
    bars = {"nan": BARS, "int volume": INT_VOLUME, "int prices": INT_PRICES, "far": FAR}[bars]
    # Columns whose lookback exceeds the frame's bound are dropped at a cut, by design.
    kept = [d for d in DIRECTIVES if s.directive_lookback(d) <= MAX_LOOKBACK]
    df = frame(0, FIRST, bars, window=window, max_lookback=MAX_LOOKBACK)
    for d in kept:
        df[d]
    grow(df, 1, 3, one_row_frames=True, bars=bars)
    # The frame was cut to its window and margin when it was built: a command with a recursive part
    # starts there; one without gives the whole history's values, its restarts where they were, and
    # the positions of the extremes count from the first row the frame has held.
    first = max(0, FIRST - (window + MAX_LOOKBACK))
    whole = [d for d in kept if s.TimeFrame.m1._probe_recursion_free(d) or d.split(":")[0] in POSITIONS]
    assert_fresh(df, frame(0, N, bars), whole)
    assert_fresh(df, frame(first, N, bars), [d for d in kept if d not in whole])


def minutes(n, seed=5, kind="nan"):
    bars = walk(n, seed, nan_every=0 if kind == "int prices" else 23)
    if kind == "int volume":
        bars["volume"] = np.nan_to_num(bars["volume"], nan=7.0).astype(np.int64)
    elif kind == "int prices":
        bars = {k: np.round(v * 100.0).astype(np.int64) for k, v in bars.items()}
    elif kind == "far":
        bars = far_from_zero(bars)
    t = np.datetime64("2024-01-02T09:30") + np.cumsum(np.where(np.arange(n) % 7 == 3, 2, 1)).astype("timedelta64[m]")
    return s.DataFrame(bars, index=s.to_datetime(t.astype("datetime64[ns]")))


# Integer inputs: the forming bar's peek reads converted rows from a later start than the frame's.
@pytest.mark.parametrize("kind", ["nan", "int volume", "int prices", "far"])
def test_time_frame_frame_forming_bar_reads(kind):
    m = minutes(600, kind=kind)
    df = m.iloc[0:300].cumulate("5m")
    for d in DIRECTIVES:
        df[d]
    for i in range(300, 600):
        df.append(m.iloc[i:i + 1])
        if i % 13 == 0:
            df.fulfill()
            assert_fresh(df, m.iloc[0:i + 1].cumulate("5m"), DIRECTIVES)
    df.fulfill()
    assert_fresh(df, m.cumulate("5m"), DIRECTIVES)


# Recursive commands over every command at its first form, read after every bar from the first one:
# an outer command still warming up over an operand that gives its first values some bars after its
# own state begins (trix, adosc) seeds where a fresh read seeds, on unbounded and bounded frames.
OVER_EVERY_COMMAND = sorted({f"{outer}@({d})" for d in {t.split("@")[0] for t in DIRECTIVES} for outer in ("ema:3", "rsi:3")})


def _readable(text, probe=s.DataFrame({k: [100.0, 101.0, 99.0] for k in ("open", "high", "low", "close", "volume")})):
    try:
        probe[text]
        return True
    except ValueError:
        return False


@pytest.mark.parametrize("window", [None, 1])
def test_recursive_commands_over_every_command_read_from_the_first_bar(window):
    n = 120
    bars = CLEAN
    directives = [d for d in OVER_EVERY_COMMAND if _readable(d) and s.directive_lookback(d) <= MAX_LOOKBACK]
    whole = s.DataFrame({k: v[:n] for k, v in bars.items()})
    want = {d: values(whole, d) for d in directives}
    src = frame(0, 1, bars)
    for d in directives:
        src[d]
    df = src if window is None else s.DataFrame(src, window=window, max_lookback=MAX_LOOKBACK)
    bad = {}
    for i in range(1, n):
        df.append(frame(i, i + 1, bars))
        for d in directives:
            got = values(df, d)
            w = want[d][i + 1 - len(got):i + 1]
            if not np.all((got == w) | (np.isnan(got) & np.isnan(w))):
                bad.setdefault(d, i)
    assert not bad, sorted(bad.items(), key=lambda kv: kv[1])[:30]
