"""Window kernels on a bounded frame: every visible row equals, bit for bit, the same directive read
once over the whole history, wherever the frame's retained rows start. Their running sums restart on
rows counted from the first row the frame has held, so a column first read after the frame was cut,
or carried from an unbounded frame and fed bar by bar across front cuts, gives the whole history's
values (the margin here covers the rows back to each value's last restart)."""
import numpy as np
import pytest

import sarnel_rs as s
from bar_walk import walk

# Every command whose values depend on where its sums restart, at the defaults and other arguments,
# and expressions and operands built only from such commands (and commands without state).
DIRECTIVES = [
    "boll", "boll.upper", "boll.lower:13,1.5", "bbw:12", "accbands", "accbands.upper:9", "accbands.lower",
    "ma:20", "ma:9,2", "ma:8,5", "wma:14", "hma:9", "trima:10", "vwma:12", "bbi", "bbi:2,4,8,16", "sum:30",
    "var:20", "var:5", "stddev:20", "stddev:9,2", "linearreg:14", "linearreg_slope:9", "linearreg_intercept:14",
    "linearreg_angle:14", "tsf:14", "correl:20@close,open", "beta:9@high,low", "cci:20", "cci:14", "imi:14",
    "mfi:14", "ultosc", "cog:10", "hv:20", "chop:14", "vortex.plus", "vortex.minus:9", "vr", "vr:5", "wvad",
    "brar.ar", "brar.br:13", "cmf", "emv:14", "psy", "dpo:20", "kst", "coppock", "relative_vigor",
    "relative_vigor.signal:7", "dkx", "dkx.ma:10", "dma", "dma.ama", "bias:20", "ttm_squeeze",
    "ttm_squeeze.on:12,1.5,1", "stoch.k", "stoch.d", "stoch.d:9,3,2,4,5", "stochf.d", "stochf.d:9,4,2", "apo:5,9",
    "ppo:4,11,5", "macdext:5,0,9,2", "macdext.signal:5,0,9,0,4,2", "mavp:2,30@close,((high - low) * 20)",
    "mavp:2,20,2@close,(open - low + 4)",
    "boll.upper - ma:20", "(var:20 + stddev:9) * 2", "sum:5@(close - open)", "linearreg:14 > tsf:14",
    "stddev:20@(high - low)", "ma:10@(close * 2) // ma:20",
    # Beside a row-wise formula or a candle pattern, which hold no sums of their own.
    "ma:5 + bop", "boll.upper + tr", "tr@,(ma:15)", "ma:5 - ma:5@(bop)", "linearreg:5 + mom:3",
    "sum:5@(roc:3) + avgprice", "ma:5 + style.doji", "cci:59@,,(style.xsidegap3methods)",
    # Positions of the extremes count from the first row the frame has held.
    "maxindex:5", "minindex:14", "minmaxindex.max:9", "minmaxindex.min:9",
]
# Covers every directive's window and the rows back to its sums' last restart.
MARGIN = 200
HISTORY, FED = 1100, 700

BARS = walk(HISTORY + FED, 7, nan_every=97)
WHOLE = s.DataFrame(BARS)
REFERENCE = {d: np.asarray(WHOLE[d].to_numpy(), dtype=float) for d in DIRECTIVES}


def rows_of(bars, lo, hi):
    return s.DataFrame({k: v[lo:hi] for k, v in bars.items()}, index=list(range(lo, hi)))


def rows(lo, hi):
    return rows_of(BARS, lo, hi)


def bits(v):
    return np.asarray(v, dtype=float).tobytes()


def assert_whole_history(df, end, where):
    """Every directive's visible rows, the frame's last row being row end - 1 of the history."""
    bad = []
    for d in DIRECTIVES:
        got = np.asarray(df[d].to_numpy(), dtype=float)
        if bits(got) != bits(REFERENCE[d][end - len(got):end]):
            bad.append(d)
    assert not bad, f"{where}: {bad}"


def bounded(mode, window):
    """A frame bounded after HISTORY bars: read for the first time after the cut (its margin then
    holds each value's rows), or carrying the columns of an unbounded frame that read them, with the
    margin of their lookbacks alone."""
    src = rows(0, HISTORY)
    if mode == "carried":
        for d in DIRECTIVES:
            src[d]
        return s.DataFrame(src, window=window, max_lookback=DIRECTIVES)
    df = s.DataFrame(src, window=window, max_lookback=MARGIN)
    assert df._physical_height == window + MARGIN
    assert_whole_history(df, HISTORY, "first read")
    return df


@pytest.mark.parametrize("window", [1, 2, 50, 333])
@pytest.mark.parametrize("mode", ["first read after bounding", "carried"])
def test_bounded_frame_equals_the_whole_history(mode, window):
    df = bounded(mode, window)
    for i in range(HISTORY, HISTORY + FED):
        df.append(rows(i, i + 1))
        # Reads at uneven points: after one bar, after several, across front cuts.
        if (i * 7) % 13 < 3 or i == HISTORY + FED - 1:
            assert_whole_history(df, i + 1, f"after bar {i}")


def minutes(n, seed):
    bars = walk(n, seed, nan_every=97)
    t = np.datetime64("2024-01-02T09:30") + np.cumsum(np.where(np.arange(n) % 7 == 3, 2, 1)).astype("timedelta64[m]")
    return s.DataFrame(bars, index=s.to_datetime(t.astype("datetime64[ns]")))


@pytest.mark.parametrize("mode", ["first read after bounding", "carried"])
def test_bounded_time_frame_frame_equals_the_whole_history(mode):
    m = minutes(2200, 11)
    directives = DIRECTIVES[::3]
    src = m.iloc[0:1500].cumulate("5m")
    if mode == "carried":
        for d in directives:
            src[d]
    df = s.DataFrame(src, window=40, max_lookback=MARGIN)
    for i in range(1500, 2200):
        df.append(m.iloc[i:i + 1])
        if i % 29 == 0 or i == 2199:
            whole = m.iloc[0:i + 1].cumulate("5m")
            bad = []
            for d in directives:
                got = np.asarray(df[d].to_numpy(), dtype=float)
                if bits(got) != bits(np.asarray(whole[d].to_numpy(), dtype=float)[-len(got):]):
                    bad.append(d)
            assert not bad, f"after minute {i}: {bad}"


def test_a_frame_counts_the_rows_it_cut():
    """The constructor's cut and every front-drop move the frame's first row number; a copy keeps it,
    a derived frame starts again at 0."""
    from frame_probe import record

    df = s.DataFrame(rows(0, 100), window=10, max_lookback=20)
    assert record(df)["origin"] == 70
    for i in range(100, 130):
        df.append(rows(i, i + 1))
    assert df._physical_height == 30 and record(df)["origin"] == 100
    assert record(df.copy())["origin"] == 100
    assert record(df.tail(5))["origin"] == 0


# A finite value whose square overflows (1e300, 1e200): the bands' sums of squares overflow while the
# plain sums stay finite. After a missing or infinite value the whole history takes that value's path
# through the sums, and a refresh recomputes over rows that no longer hold it; both must give the same
# values once the huge value has left the window.
HUGE_CASES = {
    "inf close, then 1e300 close": {"close": {20: np.inf, 100: 1e300}},
    "missing close, then -1e300 close": {"close": {20: np.nan, 101: -1e300}},
    "inf high, then 1e200 everywhere": {"high": {15: np.inf, 97: 1e200}, "open": {97: 1e200}, "low": {97: 1e200},
                                        "close": {97: 1e200}, "volume": {99: 1e200}},
    # Alone, through an average as the operand: its running sum loses the rows around the huge value,
    # and the bands' squares of the average overflow.
    "1e300 close alone": {"close": {150: 1e300}},
}
# The bands over an operand whose values hold the huge one.
OVER_OPERANDS = ["boll.upper@(ma:3)", "bbw@(ma:3)", "boll.upper@(ema:5)", "boll.lower:6@(ma:3)", "boll.upper@(adosc)"]


@pytest.mark.parametrize("case", HUGE_CASES)
@pytest.mark.parametrize("window", [None, 20])
def test_a_huge_value_refreshes_as_the_whole_history(case, window):
    n = 200
    bars = walk(n, 1)
    for col, at in HUGE_CASES[case].items():
        for i, v in at.items():
            bars[col][i] = v
    directives = DIRECTIVES + ["boll.lower:6", "boll.upper:6", "bbw:6", "stddev:6", "var:6", "boll:6"] + OVER_OPERANDS
    first = s.DataFrame({k: v[:1] for k, v in bars.items()}, index=[0])
    for d in directives:
        first[d]
    df = first if window is None else s.DataFrame(first, window=window, max_lookback=directives)
    for i in range(1, n):
        df.append(rows_of(bars, i, i + 1))
        for d in directives:
            df[d]
    whole = s.DataFrame(bars)
    bad = []
    for d in directives:
        got = np.asarray(df[d].to_numpy(), dtype=float)
        if bits(got) != bits(np.asarray(whole[d].to_numpy(), dtype=float)[-len(got):]):
            bad.append(d)
    assert not bad, bad
