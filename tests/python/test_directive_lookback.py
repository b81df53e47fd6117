"""Lookbacks equal the first value row: on bars without missing values, the first non-missing row of
every command and sub-command of the binding table, at its defaults, with every period at its least
and at four other argument sets, is the row `directive_lookback` reports. A bounded frame's margin
covers that lookback (and the row before, where a first value counts it), so that its visible rows
read what the whole history gives."""

import json

import numpy as np
import pytest

import sarnel_rs
from sarnel_rs import DataFrame, directive_lookback

# Every command and sub-command of the binding table, candle patterns included, with its parameters:
# each a default (None where the argument is required) and its rule.
TABLE = json.loads(sarnel_rs.TimeFrame.s1._probe_directive_table())
PAIRS = [(name + (f".{sub}" if sub else ""), [tuple(p) for p in params])
         for name, without_sub, subs, params, _series, _slots in TABLE["rows"]
         for sub in ([""] if without_sub else []) + list(subs)]
PAIRS += [(f"style.{name}", [tuple(p) for p in params]) for name, params, _lookback in TABLE["patterns"]]

# Operands for commands that read more than the default series.
OPERANDS = {"correl": "@close,open", "beta": "@close,open", "mavp": "@close,volume/300", "repeat": "@close>open"}

# Every lookback here is the first value row, also where a rule written from the periods alone would
# say otherwise: `bbi` and `psy` have their first value where their longest average has its first
# (psy counts the first bar as not rising, and a bounded frame keeps the row before it: the margin);
# `apo`, `ppo`, `macdext`, `dma` and `kcw` need both of their averages, whichever period is the longer;
# `coppock` sums two changes, the longer counts; `crsi` needs its three parts; `dpo` reads the price
# n / 2 + 1 rows back, before its average's start for short periods; `ichimoku.senkou_a` lags both
# midlines. (The lookback of `increase` and of the crossings counts the row before the first one they
# compare, though as flags they have a value from the first row.)
#
# Where the first value row is not the lookback, by the command's own definition:
# a flag is False until it can be True, so the boolean outputs have a value from the first row;
STARTS_AT_ROW_0 = ("increase", "repeat", "style.bullish", "style.bearish",
                   # the RSV is 0 while the window has no range yet, and KDJ smooths it from its initial
                   # value on the first bar;
                   "rsv", "kdj.")
# pivots have values only on the bars that confirm one, so their first value depends on the prices
# (none comes before the lookback);
SPARSE = ("pivothigh", "pivotlow")
# the choppiness index over one bar divides by log10(1) = 0: a bar whose true range is its own range
# gives 0/0, so its first value depends on the prices too.
DEGENERATE = ("chop:1",)

PERIODS = [[2, 3, 4, 5], [7, 13, 5, 9], [21, 8, 17, 6], [30, 2, 3, 40]]
MA_TYPES = [[1, 2, 3], [4, 5, 6], [8, 0, 1], [7, 3, 5]]
# MAMA (type 7) as the smoothing of a stochastic gives no value on these lengths; it is covered by the
# moving-average commands themselves.
NO_MAMA = ("stoch", "stochf", "stochrsi")


def is_ma_type(rule):
    return rule == ["in", 0, 8]


def argument_sets(head, params):
    """The defaults (a required period at 14, or its least), every period at its least, and the four
    sets of PERIODS and MA_TYPES; arguments that are no period or average type keep their defaults."""
    periods = [k for k, (_, rule) in enumerate(params) if rule[0] in ("at_least", "in")]

    def least(rule):
        return rule[1]

    def fill(pick_period, pick_type):
        values, p, t = [], 0, 0
        for k, (default, rule) in enumerate(params):
            if k not in periods:
                values.append("" if default is not None else None)
            elif is_ma_type(rule):
                ma_type = pick_type(t, default)
                values.append(str(2 if ma_type == 7 and head.split(".")[0] in NO_MAMA else ma_type))
                t += 1
            else:
                values.append(str(pick_period(p, default, rule)))
                p += 1
        if head == "mavp":  # its minimum period may not exceed its maximum
            values[:2] = sorted(values[:2], key=int)
        while values and values[-1] == "":
            values.pop()
        assert None not in values, head
        return values

    sets = [fill(lambda p, d, r: d if d is not None else max(14, least(r)), lambda t, d: d),
            fill(lambda p, d, r: least(r), lambda t, d: d)]
    for ps, ts in zip(PERIODS, MA_TYPES):
        sets.append(fill(lambda p, d, r, ps=ps: max(ps[p % 4], least(r)), lambda t, d, ts=ts: ts[t % 3]))
    return sets


def directives():
    seen = []
    for head, params in PAIRS:
        for values in argument_sets(head, params):
            text = head + (":" + ",".join(values) if values else "") + OPERANDS.get(head.split(".")[0], "")
            if text not in seen:
                seen.append(text)
    return seen


def test_every_command_and_sub_command_is_covered():
    heads = {t.split("@")[0].split(":")[0] for t in directives()}
    assert {h.split(".")[0] for h in heads} == set(sarnel_rs._directive_commands)
    assert heads == {head for head, _ in PAIRS}


@pytest.fixture(scope="module")
def bars():
    rng = np.random.default_rng(7)
    n = 700
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    high = close + rng.uniform(0.1, 2, n)
    low = close - rng.uniform(0.1, 2, n)
    return {"open": low + (high - low) * rng.uniform(0, 1, n), "high": high, "low": low, "close": close,
             "volume": rng.uniform(1000, 5000, n)}


@pytest.fixture(scope="module")
def whole(bars):
    return DataFrame(bars)


def first_value_row(values):
    for i, x in enumerate(values):
        if x is sarnel_rs.NA or (isinstance(x, (float, np.floating)) and np.isnan(x)):
            continue
        return i
    return None


@pytest.mark.parametrize("text", directives())
def test_first_value_row_is_the_lookback(whole, text):
    lookback = directive_lookback(text)
    first = first_value_row(whole[text].to_numpy())
    assert first is not None, text
    if text.startswith(STARTS_AT_ROW_0):
        assert first == 0
    elif text.startswith(SPARSE + DEGENERATE):
        assert first >= lookback
    else:
        assert first == lookback


@pytest.mark.parametrize("text", ["dma:50,10", "kcw:5", "coppock:20,10", "crsi:5,3,3", "dma.ama:20,14"])
def test_bounded_frame_margin_covers_the_first_value(bars, text):
    frame = DataFrame({k: v[:300] for k, v in bars.items()}, window=5, max_lookback=[text])
    for i in range(300, 340):
        frame.append(DataFrame({k: v[i:i + 1] for k, v in bars.items()}))
        assert not np.isnan(frame[text].to_numpy()).any(), i


@pytest.mark.parametrize("text", ["close // open", "close \\\\ open", "close >< open", "ma:2 // ma:3", "increase:1",
                                  "increase:3,-1", "psy:1", "psy:2", "psy:5", "ma:3@(close >< open)", "ma:3@(psy:4)",
                                  "psy:4@(ma:3)", "psy:3@(psy:4)", "psy:4 - psy:7"])
def test_bounded_frame_reads_what_the_whole_history_gives(bars, text):
    # The margin a bounded frame keeps is the lookback: the visible rows of a first read equal the
    # last rows of a read over every bar, also where a row is compared with the row before it.
    whole = DataFrame(bars)[text].to_numpy()
    for window in (3, 7, 30):
        for end in range(120, 140):
            bounded = DataFrame({k: v[:end] for k, v in bars.items()}, window=window, max_lookback=[text])
            assert np.array_equal(bounded[text].to_numpy(), whole[end - window:end], equal_nan=True), (window, end)
