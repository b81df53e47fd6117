"""A bounded time-frame frame (`window=` with `max_lookback=`) fed finer bars shows, on every visible
row, the values of an unbounded time-frame frame fed the same bars, bit for bit, across every front
cut: every command at its defaults and expressions over the parabolic stops, at windows of 1, 2, 3 and
7 rows with no margin or the margin of a list of directives, the cache carried into the bounded frame
with its forming bar, with a new time frame, or over final bars whose last period is still open. The
forming bar is refreshed from the rows before it, so a cut keeps the rows each cached column reads
there; a bounded frame without a time frame keeps what its next row reads."""
import collections
import functools
import re

import numpy as np
import pytest

import sarnel_rs as s
from bar_walk import walk
from command_forms import FORMS
from frame_probe import record

# The parabolic stops refuse the first two rows of their inputs, one more than their lookback; in an
# expression their forms read the frame's rows as well. The psychological line's first value counts the
# row before its lookback.
EXPRESSIONS = ["sar > close", "sar - sarext", "(sar + sarext) / 2", "ema:2@(sar)", "sar@(high),(low)",
               "kama:3 - close", "close > ma:3", "tr * 2", "psy:3", "psy:2 > 40", "ema:2@(psy:2)"]
DIRECTIVES = sorted({forms[0] for forms in FORMS.values()}) + EXPRESSIONS
LOOKBACK = {d: s.directive_lookback(d) for d in DIRECTIVES}
N = 420
FIRST = 123  # the source's last period is still open: the next bar joins it


@functools.lru_cache(maxsize=None)
def minutes():
    """Minute bars with a skipped minute every seventh bar, indexed by "t"."""
    b = walk(N, seed=5, nan_every=37)
    t = np.datetime64("2024-01-02T09:30") + np.cumsum(np.where(np.arange(N) % 7 == 3, 2, 1)).astype("timedelta64[m]")
    return s.DataFrame({"t": t.astype("datetime64[ns]"), **b}).set_index("t")


def cached(df, directives):
    for d in directives:
        df[d]
    return df


@functools.lru_cache(maxsize=None)
def whole():
    """The unbounded time-frame frame fed the bars one at a time: its rows at the end, and its height
    and forming row after each bar."""
    m = minutes()
    df = cached(m.iloc[0:FIRST].cumulate("5m"), DIRECTIVES)
    steps = []
    for i in range(FIRST, N):
        df.append(m.iloc[i:i + 1])
        df.fulfill()
        steps.append((df._physical_height, df.iloc[-1:].to_numpy(dtype="float64")[0]))
    end = df.to_numpy(dtype="float64")
    fresh = cached(m.cumulate("5m"), DIRECTIVES).to_numpy(dtype="float64")
    assert same(end, fresh).all()
    return df.columns, end, steps


def same(a, b):
    return (a.view(np.int64) == b.view(np.int64)) | (np.isnan(a) & np.isnan(b))


def bounded(construction, directives, window, margin):
    return bounded_from(construction, minutes().iloc[0:FIRST], directives, window, margin)


def bounded_from(construction, bars, directives, window, margin):
    """The bars cumulated, the directives read, then bounded: the forming bar carried, or given a new
    time frame, or over final bars (the first bar folded in reopens the last one)."""
    if construction == "copied forming bar":
        return s.DataFrame(cached(bars.cumulate("5m"), directives), window=window, max_lookback=margin)
    if construction == "new time frame":
        src = cached(bars.cumulate("5m"), directives)
        return s.DataFrame(src, time_frame="5m", window=window, max_lookback=margin)
    src = cached(s.DataFrame(bars.cumulate("5m"), time_frame="5m"), directives)
    return s.DataFrame(src, window=window, max_lookback=margin)


def carried(construction, bars, directives, window):
    """The directives a bounded frame of `window` rows without a margin can carry, after checking that
    the constructor refuses each of the others by name (the frame could not refresh them)."""
    kept = [d for d in directives if s.directive_lookback(d) <= window]
    for d in sorted(set(directives) - set(kept)):
        lookback = s.directive_lookback(d)
        with pytest.raises(ValueError, match=re.escape(f'"{s.directive_stringify(d)}" (lookback {lookback}')):
            bounded_from(construction, bars, [d], window, 0)
    return kept


def differing(df, directives, k, names, end, steps):
    """The cached directives whose visible rows differ from the whole frame's after step k."""
    h, last = steps[k]
    got = df.to_numpy(dtype="float64")
    want = np.vstack([end[h - len(got):h - 1], last[None, :]])
    out = []
    for j, name in enumerate(df.columns):
        if name not in directives or not df.is_computed(name):
            continue
        if not same(got[:, j], want[:, names.index(name)]).all():
            out.append(name)
    return out


# Feed and reads follow the construction: one-row frames read at every bar, bar dicts read now and
# then (stale columns refreshed by the cut), chunks of three bars read after each.
FEEDS = {"copied forming bar": (1, "every bar"), "new time frame": ("dict", "now and then"),
         "final bars": (3, "every bar")}


@pytest.mark.parametrize("construction", list(FEEDS))
@pytest.mark.parametrize("margin", ["0", "list"])
@pytest.mark.parametrize("window", [1, 2, 3, 7])
def test_bounded_time_frame_frame_equals_the_whole_history_at_small_windows(window, margin, construction):
    names, end, steps = whole()
    m = minutes()
    if margin == "0":
        groups = {0: carried(construction, m.iloc[0:FIRST], DIRECTIVES, window)}
    else:
        # Directives of one lookback share a frame, bounded by the list of them.
        groups = collections.defaultdict(list)
        for d in DIRECTIVES:
            groups[LOOKBACK[d]].append(d)
    chunk, reads = FEEDS[construction]
    labels = m.index
    values = {c: m[c].to_numpy() for c in m.columns}
    bad = {}
    for group in groups.values():
        keys = [s.directive_stringify(d) for d in group]
        df = bounded(construction, group, window, 0 if margin == "0" else group)
        retained = record(df)["retained_rows"]
        i = FIRST
        while i < N:
            j = i + 1 if chunk in (1, "dict") else min(N, i + chunk)
            if chunk == "dict":
                # A column the cut no longer continues is a plain column: the bar gives it a value.
                dropped = {c: np.nan for c in df.columns if c not in values and not df.is_computed(c)}
                df.append({"t": labels[i], **{c: v[i].item() for c, v in values.items()}, **dropped})
            else:
                df.append(m.iloc[i:j])
            i = j
            if reads == "every bar" or i % 5 == 0 or i == N:
                df.fulfill()
                for d in differing(df, keys, i - 1 - FIRST, names, end, steps):
                    bad.setdefault(d, i)
                # A cut keeps up to two rows past the margin for the parabolic stops' forming bar.
                assert df._physical_height <= max(2 * retained - 1, retained + 2)
    assert not bad, (len(bad), sorted(bad.items(), key=lambda kv: kv[1])[:40])


# ---- without a time frame: the next row reads the rows before it --------------------------------

PARABOLIC = [d for texts in (FORMS["sar"], FORMS["sarext"]) for d in texts] + EXPRESSIONS


@pytest.mark.parametrize("window", [1, 2, 3])
def test_bounded_frame_keeps_the_rows_the_parabolic_stops_resume_from(window):
    b = walk(200, seed=9)
    kept = [d for d in PARABOLIC if s.directive_lookback(d) <= window]
    for d in set(PARABOLIC) - set(kept):
        with pytest.raises(ValueError, match="too few to refresh the cached directive column"):
            s.DataFrame(cached(s.DataFrame(b), [d]), window=window, max_lookback=0)
    want = cached(s.DataFrame(b), kept).to_numpy(dtype="float64")
    df = cached(s.DataFrame({k: v[:20] for k, v in b.items()}), kept)
    df = s.DataFrame(df, window=window, max_lookback=0)
    bad = {}
    for i in range(20, 200):
        df.append(s.DataFrame({k: v[i:i + 1] for k, v in b.items()}, index=[i]))
        df.fulfill()
        got = df.to_numpy(dtype="float64")
        for j in np.nonzero(~same(got, want[i + 1 - len(got):i + 1]).all(axis=0))[0]:
            bad.setdefault(df.columns[j], i)
    assert not bad, bad


# ---- short sources: the constructor's cut, and commands that read the bar before the forming one ----

SHORT = ["sar", "sarext", "plus_dm:1", "minus_dm:1", "obv", "rsi:2", "willr:3", "close > ma:3", "sar > close", "psy:2",
         "psy:3"]


@pytest.mark.parametrize("construction", list(FEEDS))
@pytest.mark.parametrize("window", [1, 2])
def test_bounded_time_frame_frame_from_a_few_bars_equals_the_whole_history(window, construction):
    m = minutes()
    bad = {}
    for first in range(8, 16):
        for d in carried(construction, m.iloc[0:first], SHORT, window):
            key = s.directive_stringify(d)
            whole = cached(m.iloc[0:first].cumulate("5m"), [d])
            df = bounded_from(construction, m.iloc[0:first], [d], window, 0)
            for i in range(first, first + 40):
                whole.append(m.iloc[i:i + 1])
                df.append(m.iloc[i:i + 1])
                if not df.is_computed(key):
                    break
                got = np.asarray(df[d].to_numpy(), float)
                want = np.asarray(whole[d].to_numpy(), float)[-len(got):]
                if not same(got, want).all():
                    bad.setdefault((d, first), i)
                    break
    assert not bad, bad
