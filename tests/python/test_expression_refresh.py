"""Cached expressions continued bar by bar: every command as a node of an expression and over a written
operand reads only its inputs' last rows at each refresh, and bare names keep their meaning whatever
else the frame caches; the values equal a frame read once over all bars, bit for bit."""
import re

import numpy as np
import pytest

import sarnel_rs as s
from command_forms import DIRECTIVES as COMMANDS


def walk(n, seed):
    rng = np.random.default_rng(seed)
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.01, n))
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1.0 + rng.uniform(0.0, 0.01, n))
    low = np.minimum(open_, close) * (1.0 - rng.uniform(0.0, 0.01, n))
    # An integer volume and a float32 high: the default inputs a continuation converts.
    volume = 1000 + np.floor(rng.uniform(0.0, 9000.0, n)).astype(np.int64)
    return {"open": open_, "high": high.astype(np.float32), "low": low, "close": close, "volume": volume}


def with_missing(b):
    b = {k: v.copy() for k, v in b.items()}
    b["close"][[40, 170]] = np.nan
    b["low"][95] = -np.inf
    return b


def over_operand(d):
    """The command with its first series written as an operand expression."""
    head, at, rest = d.partition("@")
    if not at:
        return f"{d}@(close * 1)"
    return f"{head}@(close * 1),{rest}" if rest.startswith(",") else f"{head}@(close * 1)"


POSITION = re.compile(r"\b(max|min|minmax)index[.:]")

# Every command form as a node on its default inputs and over a written operand, in expressions.
NODES = list(dict.fromkeys(f for d in COMMANDS for f in (f"{d} * 1", f"1 * {over_operand(d)}")))


def same_bits(got, want):
    got, want = np.asarray(got, dtype="float64"), np.asarray(want, dtype="float64")
    return got.shape == want.shape and bool(np.all((got.view(np.int64) == want.view(np.int64))
                                                   | (np.isnan(got) & np.isnan(want))))


def readable(df, directives):
    out = []
    for d in directives:
        try:
            df[d]
        except (ValueError, KeyError, TypeError):
            continue
        out.append(d)
    return out


@pytest.mark.parametrize("window", [None, 3])
def test_every_command_as_a_node_continues_as_the_whole(window):
    n, first = 230, 150
    b = with_missing(walk(n, seed=5))
    kw = {} if window is None else {"window": window, "max_lookback": 100}
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), **kw)
    directives = readable(df, NODES)
    assert len(directives) > len(NODES) * 3 // 4
    # A bounded frame holds its retained rows from the start: a directive with a recursive part starts
    # there; one without gives the whole history's values, its restarts where they were, and so does a
    # position (the index extremes count rows from the frame's origin).
    cut = 0 if window is None else max(0, first - (window + 100))
    start = {d: 0 if s.TimeFrame.m1._probe_recursion_free(d) or POSITION.search(d) else cut for d in directives}
    bad = {}
    for i in range(first, n):
        df.append(s.DataFrame({k: v[i:i + 1] for k, v in b.items()}, index=[i]))
        if i % 2:
            df.fulfill()
        if i % 9 and i != n - 1:
            continue
        wholes = {o: s.DataFrame({k: v[o:i + 1] for k, v in b.items()}) for o in set(start.values())}
        for d in directives:
            got = df[d].to_numpy()
            if not same_bits(got, wholes[start[d]][d].to_numpy()[-len(got):]):
                bad.setdefault(d, i)
    assert not bad, (len(bad), sorted(bad.items(), key=lambda kv: kv[1])[:30])


# Bare command names cached as columns of their own beside expressions that name them: inside the
# expressions the names still run as commands. A data column named like a command is read as data.
SHADOWED = [
    ("obv", "obv > ema:5@obv"), ("macd", "macd // macd.signal"), ("tr", "tr * 2"), ("ad", "ad - ema:3@(ad)"),
    ("bop", "ma:5@(bop) > 0"), ("ht_trendline", "close - ht_trendline"), ("rsi", "rsi > 50"), ("close > open", "obv * 1"),
]


@pytest.mark.parametrize("fold", [False, True])
def test_bare_names_keep_their_meaning_beside_cached_columns_of_that_name(fold):
    n, first = 300, 200
    b = walk(n, seed=9)
    b["high"] = b["high"].astype(np.float64)  # folded by its maximum
    b["rsi"] = np.linspace(0.0, 100.0, n)  # a data column named like a command
    t = (np.datetime64("2024-03-01T00:00") + np.arange(n).astype("timedelta64[m]")).astype("datetime64[ns]")

    def rows(lo, hi):
        f = s.DataFrame({k: v[lo:hi] for k, v in b.items()}, index=s.to_datetime(t[lo:hi]))
        return f.cumulate("5m") if fold and lo == 0 else f

    df = rows(0, first)
    for cached, expression in SHADOWED:
        df[cached]
        df[expression]
    for i in range(first, n):
        df.append(rows(i, i + 1))
        if i % 3 and i != n - 1:
            continue
        whole = rows(0, i + 1)
        for cached, expression in SHADOWED:
            for d in (cached, expression):
                assert same_bits(df[d].to_numpy(), whole[d].to_numpy()), (d, i)


# Operands of row-wise arithmetic, which a refresh reads straight from the new cells: NaNs of two
# payloads (alone and meeting in one row), infinities, signed zeros, division by zero, an integer column
# with missing cells, a float32 and a bool column. (Which of two NaNs meeting in a command's own
# arithmetic comes out is not held here; the operand's own rows are held to the evaluator's NaNs by
# the C++ tests.)
HOSTILE_OPERANDS = [
    "ma:3@(close - open)", "sum:4@(close / open)", "hhv:3@(-close)", "ema:5@(vol * 2)", "rsi:14@((high + low) / 2)",
    "atr:14@(high * 1),(low * 1)", "ma:3@(close / 0)", "ma:3@(0 / (close - open))", "ma:2@(f32 - vol)",
    "ma:3@(close + open)", "mom:2@(close * -0.0)", "ma:3@(flag + 1)", "ema:3@(2 - 3)", "ma:2@(-(0 / 0))",
    "tr@(high + 1)", "macd@(close - open)", "ma:10@(ema:5@(close - open))", "ma:4@(vol / (flag - flag))",
    "correl:5@(close - open),(high * low)", "ema:5@(close - open) + 1",
    # Recursive commands, which take one new bar in their step: every one with a step.
    "cmo:9@(close - open)", "smma:4@(high / low)", "natr:5@(high * 1),(low * 1),(close + 0)", "ema:5@(-high)",
    "rsi:3@(close * vol)",
]


def hostile_bars(n, seed):
    rng = np.random.default_rng(seed)
    b = walk(n, seed)
    b["high"] = b["high"].astype(np.float64)
    other_nan = np.array([0xFFF8000000000001], dtype=np.uint64).view(np.float64)[0]
    for i in range(0, n, 11):
        b["close"][i] = rng.choice([np.nan, other_nan, np.inf, -np.inf, -0.0, 0.0, 1e308])
    for i in range(3, n, 13):
        b["open"][i] = rng.choice([np.nan, other_nan, np.inf, -0.0, 0.0])
    b["open"][[44, 88]] = b["close"][[44, 88]] = [np.nan, other_nan]  # two NaNs in one row
    b["f32"] = rng.normal(0.0, 1.0, n).astype(np.float32)
    b["flag"] = rng.uniform(size=n) < 0.5
    b["vol"] = b.pop("volume")
    return b


def test_row_wise_operands_refresh_to_the_whole_historys_bits_over_hostile_rows():
    n, first = 150, 60
    b = hostile_bars(n, seed=21)
    missing = set(range(7, n, 17))  # integer cells missing

    def bar(i):
        return {k: (None if k == "vol" and i in missing else v[i].item()) for k, v in b.items()}

    def frame(hi):
        cols = {k: v[:hi] for k, v in b.items() if k != "vol"}
        cols["vol"] = [None if i in missing else int(b["vol"][i]) for i in range(hi)]
        return s.DataFrame(cols)

    df = frame(first)
    assert str(df["vol"].dtype) == "int64"
    for d in HOSTILE_OPERANDS:
        df[d]
    for i in range(first, n):
        df.append(bar(i))
        if i % 3:  # one new bar, then two, in turn
            df.fulfill()
    whole = frame(n)
    for d in HOSTILE_OPERANDS:
        assert same_bits(df[d].to_numpy(), whole[d].to_numpy()), d
