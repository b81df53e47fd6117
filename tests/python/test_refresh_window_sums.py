"""Window-sum lines refreshed as bars come continue their sums one row at a time, and every refreshed
value is the one the directive read once over the whole history gives, bit for bit: windows summed
whole (up to 8 rows) and windows of blocks, the blocks cut short at the restart rows, windows of 2,000
rows; missing, infinite and huge values that enter and leave the window; bars appended one at a time
and frames of many rows; bounded frames cut at every phase of the blocks; time-frame frames, whose
forming bar is computed again on every finer bar; the lines as operands of expressions."""
import numpy as np
import pytest

import sarnel_rs as s

# Each line at window w (correl and beta take a written second operand; dma's ama and a macdext signal
# average their line over twice the window).
LINES = ["var:{w}", "stddev:{w},1.5", "boll:{w}", "boll.upper:{w},2.5", "boll.lower:{w},0.5", "bbw:{w}", "ma:{w}",
         "ma:{w},0", "accbands:{w}", "linearreg:{w}", "linearreg_slope:{w}", "linearreg_intercept:{w}",
         "linearreg_angle:{w}", "tsf:{w}", "correl:{w}@close,high", "beta:{w}@close,open", "sum:{w}", "vwma:{w}",
         "bbi:3,{w},7,2", "accbands.upper:{w}", "accbands.lower:{w}", "cmf:{w}", "emv:{w}", "psy:{w}",
         "apo:3,{w},0", "ppo:{w},5,0", "bias:{w}", "dma:4,{w}", "dma.ama:{w},3,{w2}", "dpo:{w}",
         "macdext:{w},0,5,0", "macdext.signal:4,0,{w},0,{w2},0", "macdext.histogram:{w},0,3,0,7,0", "kst"]
# Either side of the longest window summed whole, and of a block's length at the restart period.
WINDOWS = [1, 2, 8, 9, 20, 64, 65]


def directives(w):
    """The lines at window w that take it (most want two rows at least)."""
    probe = s.DataFrame({k: [1.0, 2.0] for k in ("open", "high", "low", "close", "volume")})
    out = []
    for d in (d.format(w=w, w2=2 * w) for d in LINES):
        try:
            probe[d]
        except ValueError:
            continue
        out.append(d)
    return out


def stream(n, seed=5, bad=True):
    """Bars around a random walk; with `bad`, missing, infinite and huge prices and missing volumes
    every so often, each leaving the windows again."""
    rng = np.random.default_rng(seed)
    c = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
    o = np.concatenate([[100.0], c[:-1]])
    b = {"t": np.arange(n), "open": o, "high": np.maximum(o, c) * 1.003, "low": np.minimum(o, c) * 0.997,
         "close": c, "volume": 1000.0 + np.floor(rng.uniform(0, 9000, n))}
    if bad:
        for i in range(37, n, 151):
            b["close"][i] = np.nan
        for i in range(61, n, 173):
            b["high"][i] = np.inf
        for i in range(89, n, 197):
            b["close"][i] = 1e300
        for i in range(113, n, 211):
            b["open"][i] = -np.inf
        for i in range(131, n, 229):
            b["volume"][i] = np.nan
    return b


def frame(b, lo, hi, **kw):
    """Rows lo .. hi - 1 under their labels "t" (a named index takes bar dicts)."""
    df = s.DataFrame({k: v[lo:hi] for k, v in b.items()}).set_index("t")
    return s.DataFrame(df, **kw) if kw else df


def whole(b, n, ds):
    df = frame(b, 0, n)
    for d in ds:
        df[d]
    return df.to_numpy(dtype="float64")


def margin(w):
    """Rows a bounded frame keeps beyond its window for the lines at window w: the longest reaches back
    three windows (dma's ama), kst 44 rows."""
    return max(3 * w + 3, 45)


def differing(got, want, names):
    same = (got.view(np.int64) == want.view(np.int64)) | (np.isnan(got) & np.isnan(want))
    return [names[j] for j in np.nonzero(~same.all(axis=0))[0]]


def feed(df, b, lo, hi, chunks):
    """Rows lo .. hi - 1 appended in the sizes `chunks` cycles through (0: a bar dict), each followed by
    fulfill(); yields the rows appended so far."""
    i, k = lo, 0
    while i < hi:
        size = chunks[k % len(chunks)]
        k += 1
        if size == 0:
            df.append({key: v[i].item() for key, v in b.items()})
            i += 1
        else:
            j = min(hi, i + size)
            df.append(frame(b, i, j))
            i = j
        df.fulfill()
        yield i


@pytest.mark.parametrize("w", WINDOWS)
@pytest.mark.parametrize("chunks", [(0,), (1, 3, 0, 17)], ids=["bar dicts", "frames of rows"])
def test_refreshed_rows_equal_the_whole_history(w, chunks):
    n = 800
    b = stream(n)
    ds = directives(w)
    want = whole(b, n, ds)
    for first in (3, w - 1, w + 5, 150):
        df = frame(b, 0, first)
        for d in ds:
            df[d]
        for i in feed(df, b, first, n, chunks):
            pass
        got = df.to_numpy(dtype="float64")
        assert not differing(got, want, df.columns), (first, differing(got, want, df.columns))


@pytest.mark.parametrize("lines", [["var:2000", "boll.upper:2000", "ma:2000", "linearreg:2000"],
                                   ["correl:2000@close,high", "tsf:1999", "stddev:2049", "bbw:2048"]])
def test_windows_of_thousands_of_rows(lines):
    # Blocks of 2,000 rows, and the 48 that end each restart period of 2,048.
    n = 6300
    b = stream(n, seed=8)
    want = whole(b, n, lines)
    df = frame(b, 0, 2100)
    for d in lines:
        df[d]
    for i in feed(df, b, 2100, n, (0, 1, 0, 0, 301, 0, 45)):
        pass
    got = df.to_numpy(dtype="float64")
    assert not differing(got, want, df.columns)


def test_a_huge_value_leaves_nothing_behind():
    # A close of 1e300 in the window swamps every sum; once it has left, each line is back to its
    # window's own rows: the values of the same bars without it (beta's returns read the close before,
    # dma's ama averages 40 rows of a line over 20).
    b = stream(400, bad=False)
    calm = {k: v.copy() for k, v in b.items()}
    b["close"][200] = 1e300
    ds = directives(20)
    df = frame(b, 0, 190)
    for d in ds:
        df[d]
    for i in feed(df, b, 190, 400, (0,)):
        pass
    got = df.to_numpy(dtype="float64")
    assert not differing(got[261:], whole(calm, 400, ds)[261:], df.columns)
    assert differing(got[200:220], whole(calm, 400, ds)[200:220], df.columns)


def with_bits(v, rows, bits):
    out = v.copy()
    out.view(np.uint64)[rows] = np.uint64(bits)
    return out


@pytest.mark.parametrize("w", [2, 9, 20])
def test_missing_values_carry_the_bits_of_a_first_read(w):
    # NaNs of other signs and payloads meet in one window (and an infinity meets its opposite): which
    # NaN a sum passes on is the compiled code's choice, and the refreshed rows carry the one a first
    # read carries, bit for bit.
    n = 400
    b = stream(n, seed=9, bad=False)
    for start in (150, 260, 330):
        b["close"] = with_bits(b["close"], [start, start + 3], 0x7FF8_0000_0000_0ABC)
        b["close"] = with_bits(b["close"], [start + 1], 0xFFF8_0000_0000_0DEF)
        b["high"] = with_bits(b["high"], [start + 2], 0xFFF8_0000_0000_0123)
    b["close"][200], b["close"][201], b["close"][203] = np.inf, -np.inf, np.nan
    ds = directives(w)
    want = whole(b, n, ds)
    df = frame(b, 0, 140)
    for d in ds:
        df[d]
    # Frames of rows (a bar dict's NaN is Python's, whatever bits the stream held).
    for i in feed(df, b, 140, n, (1, 1, 3)):
        pass
    got = df.to_numpy(dtype="float64")
    bad = [df.columns[j] for j in np.nonzero(~(got.view(np.int64) == want.view(np.int64)).all(axis=0))[0]]
    assert not bad


@pytest.mark.parametrize("w", [9, 20, 65])
@pytest.mark.parametrize("shown", [1, 7, 30, 41, 77])
def test_bounded_frames_cut_at_every_phase(w, shown):
    # The front cuts fall at every distance from the restart rows as `shown` varies: each visible row
    # is still the whole history's.
    n = 700
    b = stream(n, seed=3)
    ds = directives(w)
    want = whole(b, n, ds)
    df = frame(b, 0, 120, window=shown, max_lookback=margin(w))
    for d in ds:
        df[d]
    for i in feed(df, b, 120, n, (0, 0, 5, 0, 2)):
        got = df.to_numpy(dtype="float64")
        bad = differing(got, want[i - len(got):i], df.columns)
        assert not bad, (i, bad)
    assert df._physical_height < 2 * (shown + margin(w))


@pytest.mark.parametrize("w", [2, 9, 20])
@pytest.mark.parametrize("bounded", [False, True])
def test_time_frame_frames_recompute_the_forming_bar(w, bounded):
    # Minute bars folded into five-minute bars: the forming bar is computed again from the last
    # finished bar's state on every minute, and the state goes on when its period closes.
    n = 900
    b = stream(n, seed=4)
    t = (np.datetime64("2024-01-02T09:30") + np.arange(n).astype("timedelta64[m]")).astype("datetime64[ns]")
    m = s.DataFrame({**b, "t": t}).set_index("t")
    ds = directives(w)
    kw = {"window": 15, "max_lookback": margin(w)} if bounded else {}
    df = s.DataFrame(m.iloc[0:200].cumulate("5m"), **kw)
    for d in ds:
        df[d]
    for i in range(200, n):
        df.append(m.iloc[i:i + 1])
        if i % 3 and i != n - 1:
            continue
        df.fulfill()
        got = df.to_numpy(dtype="float64")
        fresh = m.iloc[0:i + 1].cumulate("5m")
        for d in ds:
            fresh[d]
        bad = differing(got, fresh.to_numpy(dtype="float64")[-len(got):], df.columns)
        assert not bad, (i, bad)


@pytest.mark.parametrize("expression", ["close - ma:20", "var:9 / boll.upper:30", "ma:20@(close - open)",
                                        "linearreg:14@((high + low) / 2) > close", "ema:5@(bbw:20)",
                                        "tsf:65@(volume)"])
def test_lines_inside_expressions(expression):
    n = 600
    b = stream(n, seed=6)
    want = whole(b, n, [expression])
    df = frame(b, 0, 100)
    df[expression]
    for i in feed(df, b, 100, n, (0, 4, 0)):
        pass
    got = df.to_numpy(dtype="float64")
    assert not differing(got, want, df.columns)
