"""A bounded frame (`window=` with `max_lookback=`) fed bar by bar shows, on every visible row, exactly
the values of the same directive read once over the whole history, bit for bit, across every front
cut: every command and sub-command, the candle patterns inside expressions with recursive commands,
commands over written operands nested two deep, with a missing or infinite bar before, during and
after the warm-up; windows of 1, 2, 50 and 333 rows and a bounded time-frame frame; the cache carried
from an unbounded frame or first read on the bounded one; one-bar dicts, one-row frames and chunks;
reads after every append or now and then."""
import functools

import numpy as np
import pytest

import sarnel_rs as s
from candle_bars import PATTERNS, bars
from command_forms import DIRECTIVES as COMMANDS

MARGIN = 80

# Candle patterns inside expressions with a recursive command.
PATTERN_EXPRESSIONS = [e for p in PATTERNS for e in (f"ema:30 + style.{p}", f"style.{p} * rsi:14",
                                                     f"style.{p} & (ema:5 > ema:12)")]

# Commands over written operands nested two deep: every command at its defaults over an operand that
# is itself a command over a written operand or a running total of the frame's own columns.
INNER = ["ema:10@(high - low)", "obv", "pivothigh:5,2@(high - low)", "rsi:7@(close * 2)", "macd.signal@(obv)",
         "ma:5@(close - open)", "kama:5@(obv)", "atr:5@(high * 1),(low * 1)", "mom:3@(ema:4)", "stochrsi.k@(ema:5)",
         "ad", "trix:4@(close - open)"]


def _nested():
    firsts = sorted({d.split("@")[0] for d in COMMANDS})
    probe = s.DataFrame({k: [100.0, 101.0, 99.0] for k in ("open", "high", "low", "close", "volume")})
    out = []
    for k, d in enumerate(firsts):
        text = f"{d}@({INNER[k % len(INNER)]})"
        try:
            probe[text]  # commands that read more than one written operand are left out
        except ValueError:
            continue
        out.append(text)
    return out


# The stochastic RSI over an infinite close inside the first read; the variable-period average over a
# missing close, and over periods a bar takes for the first time after a front cut; recursive commands
# over a line made missing for good while they warm up, and over a sparse line.
CASES = [
    "stochrsi.k", "stochrsi.d", "stochrsi.k:9,4 > 50", "(mavp:5,19,6@,(high-low+3))/atr:5",
    *[f"mavp:3,18,{t}@,(close/10)" for t in range(9)], *[f"mavp:2,40,{t}@,p" for t in range(9)],
    "ema:5@(obv)", "macd.signal@(obv)", "stoch.d:5,3,1,3,1@(obv),(obv),(obv)", "ema:5@(ema:10)",
    "macd.signal@(close - ema:20)", "macdext.signal:5,1,9,1,4,1@(obv)", "stochrsi.d@(obv)", "stoch.d@(obv),(obv),(obv)",
    "mavp:2,20,1@(obv),(close/10)", "keltner:17@(pivothigh:29,2@(high-low))", "keltner.upper:9@(pivothigh:9,2@(high-low))",
    "ema:7@(pivotlow:9,3@(low))", "ema:5@(obv) - ema:3@(-obv)", "rsi:5@(ema:4@(obv) * 2) > 50",
    "mavp:2,2,1@(pivothigh:67,8),(4)", "stoch.d:,,,11,1@(pivothigh:6,25)", "ema:5@(macd)", "macd@(macdfix)",
    "apo:,,7@(apo:,,6)", "macdext.signal:,,,,,7@(plus_dm:38)", "ema:3@(ema:5@(ema:5))", "ema:3@(tema:5)",
    "ema:3@(ht_sine)", "stoch.k:,,1@(ht_sine)", "kama:3@(tema:5)", "ema:3@(adxr:5)", "ema:5@(ma:5@(obv))",
    "dema:4@(sum:3@(obv) / 2)",
    # Candle patterns over written operands, alone and inside expressions; the fast %K with an average
    # type written that it does not read.
    "ema:5 + style.doji@open", "style.belthold@(ad)", "style.engulfing@(open),(high),(low),(ema:3)",
    "kama:9 * style.hammer@,,,(close)", "stochf.k:9,,1@,(ema:3)", "ma:5@(stochf.k:,,1)",
]
DIRECTIVES = [d for d in dict.fromkeys(COMMANDS + PATTERN_EXPRESSIONS + _nested() + CASES)
              if s.directive_lookback(d) <= MARGIN]


# ---- the bars ---------------------------------------------------------------------------------------

def stream(n, bad, offset=0.0):
    """Bars on a 0.25 grid with candle shapes planted, a volume, a period column `p` that takes a new
    value every 97 bars, and single missing or infinite prices and volumes at the rows `bad` names; with
    an offset, the prices near it (1e9: prices kept as integers in small units) on a 0.0025 grid."""
    o, h, l, c = bars(n, 31, grid=0.25, planted=True)
    if offset:
        o, h, l, c = (offset + v * 0.01 for v in (o, h, l, c))
    rng = np.random.default_rng(37)
    b = {"t": np.arange(n), "open": o, "high": h, "low": l, "close": c,
         "volume": 1000.0 + np.floor(rng.uniform(0.0, 9000.0, n)),
         "p": 3.0 + (np.arange(n) // 97 * 5) % 37}
    for column, row, value in bad:
        b[column][row] = value
    return b


# Rows of bad values before any command has warmed up, while most warm up, and after warm-up (one
# inside the first read, the others among the appended bars).
BAD = {
    "before warm-up": [("volume", 1, np.nan), ("close", 2, np.nan), ("high", 3, np.inf)],
    "during warm-up": [("close", 12, np.nan), ("low", 15, -np.inf), ("volume", 18, np.nan), ("high", 21, np.nan)],
    "after warm-up": [("close", 60, np.inf), ("close", 200, np.nan), ("volume", 240, np.nan), ("low", 280, -np.inf)],
    # No bad value: prices far from zero.
    "far from zero": [],
}
OFFSET = {"far from zero": 1e9}


def frame(b, lo, hi, **kw):
    """Rows lo .. hi - 1 under their labels "t" (a named index takes bar dicts)."""
    df = s.DataFrame({k: v[lo:hi] for k, v in b.items()}).set_index("t")
    return s.DataFrame(df, **kw) if kw else df


@functools.lru_cache(maxsize=None)
def whole(kind, n):
    """The stream and every directive read once over all of it, as one float64 matrix."""
    b = stream(n, BAD[kind], OFFSET.get(kind, 0.0))
    df = frame(b, 0, n)
    for d in DIRECTIVES:
        df[d]
    return b, df.columns, df.to_numpy(dtype="float64")


def differing(got, want, names):
    same = (got.view(np.int64) == want.view(np.int64)) | (np.isnan(got) & np.isnan(want))
    return [names[j] for j in np.nonzero(~same.all(axis=0))[0]]


# ---- plain bounded frames ---------------------------------------------------------------------------

CONFIGS = [
    # window, bars, how the cache starts, how bars come, when they are read
    (1, "before warm-up", "carried", "bar dicts", "every bar"),
    (1, "during warm-up", "first read", "one-row frames", "now and then"),
    (1, "after warm-up", "carried", "chunks", "every bar"),
    (2, "before warm-up", "first read", "chunks", "every bar"),
    (2, "during warm-up", "carried", "bar dicts", "now and then"),
    (2, "after warm-up", "first read", "one-row frames", "every bar"),
    (50, "before warm-up", "carried", "one-row frames", "now and then"),
    (50, "during warm-up", "first read", "bar dicts", "every bar"),
    (50, "after warm-up", "carried", "bar dicts", "every bar"),
    (333, "before warm-up", "first read", "bar dicts", "now and then"),
    (333, "during warm-up", "carried", "one-row frames", "every bar"),
    (333, "after warm-up", "carried", "chunks", "now and then"),
    (2, "far from zero", "carried", "bar dicts", "every bar"),
    (50, "far from zero", "first read", "chunks", "now and then"),
]


@pytest.mark.parametrize("window,kind,start,feed,reads", CONFIGS)
def test_bounded_frame_equals_the_whole_history(window, kind, start, feed, reads):
    # The frame cuts its front once it holds twice its window and margin: a cut at window 333, several
    # at the smaller windows.
    n = max(600, 2 * (window + MARGIN) + 120)
    b, names, want = whole(kind, n)
    first = 110
    if start == "carried":
        # Read on an unbounded frame, then bounded: the copy's cut is the first front cut.
        src = frame(b, 0, first)
        for d in DIRECTIVES:
            src[d]
        df = s.DataFrame(src, window=window, max_lookback=MARGIN)
    else:
        first = min(first, window + MARGIN)  # nothing cut before the first read
        df = frame(b, 0, first, window=window, max_lookback=MARGIN)
        for d in DIRECTIVES:
            df[d]
    assert df.columns == names
    position = {name: k for k, name in enumerate(names)}
    chunk = 5 if feed == "chunks" else 1
    bad = {}
    i = first
    while i < n:
        j = min(n, i + chunk)
        if feed == "bar dicts":
            df.append({k: v[i].item() for k, v in b.items()})
        else:
            df.append(frame(b, i, j))
        i = j
        if reads == "every bar" or i % 7 == 0 or i == n:
            if reads == "every bar":
                df.fulfill()
                got = df.to_numpy(dtype="float64")
                for d in differing(got, want[i - len(got):i], names):
                    bad.setdefault(d, i)
            else:
                # Each column refreshed by its own read.
                for d in DIRECTIVES:
                    col = df[d]
                    got = np.asarray(col.to_numpy(), dtype="float64")
                    if differing(got[:, None], want[i - len(got):i, position[col.name], None], [d]):
                        bad.setdefault(d, i)
    assert df._physical_height < 2 * (window + MARGIN)
    assert not bad, (len(bad), sorted(bad.items(), key=lambda kv: kv[1])[:40])


# ---- bounded time-frame frames: minute bars folded into five-minute bars --------------------------

def minutes(kind, n):
    b = stream(n, BAD[kind], OFFSET.get(kind, 0.0))
    del b["t"]
    t = np.datetime64("2024-01-02T09:30") + np.cumsum(np.where(np.arange(n) % 7 == 3, 2, 1)).astype("timedelta64[m]")
    return s.DataFrame(b, index=s.to_datetime(t.astype("datetime64[ns]")))


@pytest.mark.parametrize("window,kind,start", [(2, "during warm-up", "carried"), (50, "after warm-up", "first read"),
                                               (50, "far from zero", "carried")])
def test_bounded_time_frame_frame_equals_the_whole_history(window, kind, start):
    n = 1800  # about 340 five-minute bars: two front cuts at window 2, one at window 50
    m = minutes(kind, n)
    first = 500 if start == "carried" else 400
    if start == "carried":
        src = m.iloc[0:first].cumulate("5m")
        for d in DIRECTIVES:
            src[d]
        df = s.DataFrame(src, window=window, max_lookback=MARGIN)
    else:
        df = s.DataFrame(m.iloc[0:first].cumulate("5m"), window=window, max_lookback=MARGIN)
        for d in DIRECTIVES:
            df[d]
    bad = {}
    for i in range(first, n):
        df.append(m.iloc[i:i + 1])
        if i % 17 and i != n - 1:
            continue
        df.fulfill()
        got = df.to_numpy(dtype="float64")
        fresh = m.iloc[0:i + 1].cumulate("5m")
        for d in DIRECTIVES:
            fresh[d]
        assert fresh.columns == df.columns
        for d in differing(got, fresh.to_numpy(dtype="float64")[-len(got):], df.columns):
            bad.setdefault(d, i)
    assert not bad, (len(bad), sorted(bad.items(), key=lambda kv: kv[1])[:40])


# ---- single cases, each on the data that shows it.

def walk_bars(seed, n):
    rng = np.random.default_rng(seed)
    c = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
    o = np.concatenate([[100.0], c[:-1]])
    return {"open": o, "high": np.maximum(o, c) * 1.003, "low": np.minimum(o, c) * 0.997, "close": c,
            "volume": np.full(n, 1000.0)}


def differing_reads(directive, b, window=1, fold=None):
    """Feeds a bounded frame the bars one at a time (minute bars folded into `fold` bars when given),
    the directive read on its source's first bar and then after every bar; the bar counts at which a
    visible row differs from the directive read once over all bars so far."""
    n = len(b["close"])
    if fold:
        t = (np.datetime64("2024-01-02T09:30") + np.arange(n).astype("timedelta64[m]")).astype("datetime64[ns]")
        m = s.DataFrame({"t": t, **b}).set_index("t")
        bars = lambda lo, hi: m.iloc[lo:hi]
        whole = lambda i: m.iloc[0:i].cumulate(fold)
        src = m.iloc[0:1].cumulate(fold)
    else:
        bars = lambda lo, hi: s.DataFrame({k: v[lo:hi] for k, v in b.items()}, index=list(range(lo, hi)))
        whole = lambda i: s.DataFrame({k: v[:i] for k, v in b.items()})
        src = bars(0, 1)
    src[directive]
    live = s.DataFrame(src, window=window, max_lookback=[directive])
    bad = []
    for i in range(2, n + 1):
        live.append(bars(i - 1, i))
        got = np.asarray(live[directive].to_numpy(), float)
        want = np.asarray(whole(i)[directive].to_numpy(), float)[-len(got):]
        if differing(got[:, None], want[:, None], [directive]):
            bad.append(i)
    return bad


def test_mass_index_after_a_flat_stretch_carries_its_window_across_front_cuts():
    # high == low: the ratio of the range's averages is 0 / 0 until the bars open up, so the index still
    # warms up when the first cuts come.
    b = walk_bars(1, 240)
    b["high"][:60] = b["low"][:60]
    for d in ["mass_index:5", "mass_index"]:
        assert not differing_reads(d, b), d


@pytest.mark.parametrize("directive", ["maxindex:3", "minindex:5", "minmaxindex.min:5", "maxindex:15"])
def test_index_extremes_on_a_time_frame_frame_kept_to_its_window(directive):
    # Window 1 with the lookback as margin: after a cut the extreme saved for the last finished bar
    # may lie before every row kept, and the forming bar rescans its window.
    assert not differing_reads(directive, walk_bars(3, 300), fold="3m")


@pytest.mark.parametrize("directive", ["ema:10", "ema:62", "rsi:30", "macd.signal", "ema:5@(obv)", "obv > ema:9@obv"])
@pytest.mark.parametrize("source", ["unbounded", "bounded"])
def test_bounding_a_frame_with_stale_columns_refreshes_them_before_the_cut(directive, source):
    b = walk_bars(1, 300)
    b["volume"][3] = np.nan

    def rows(lo, hi):
        return s.DataFrame({k: v[lo:hi] for k, v in b.items()}, index=list(range(lo, hi)))

    # A bounded source with a margin wide enough that it cuts nothing itself while stale.
    kw = {} if source == "unbounded" else {"window": 1, "max_lookback": 200}
    src = s.DataFrame(rows(0, 1), **kw)
    src[directive]
    src.append(rows(1, 120))  # stale from here: the bounding below cuts rows not yet refreshed
    live = s.DataFrame(src, window=1, max_lookback=[directive])
    for i in range(120, 260):
        live.append(rows(i, i + 1))
    got = np.asarray(live[directive].to_numpy(), float)
    want = np.asarray(s.DataFrame({k: v[:260] for k, v in b.items()})[directive].to_numpy(), float)[-len(got):]
    assert not differing(got[:, None], want[:, None], [directive])
