"""Hashes every output bit of the directive columns over adversarial inputs, to prove that a change
meant only for speed leaves every value as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/bit_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/bit_hashes.py --check before.json

Each directive is read on a fresh frame (batch and seed), then on a frame that gets the rest of the
bars appended one bar and then a block at a time (one-row steps and tail resumes from the seeded
state). The inputs: random walks with float and int64 volume, NaN runs, NaNs with sign bits and
payloads, infinities, signed zeros and flat stretches, every short length around the periods, and long
walks with NaNs and infinities placed late; and a group over int64, int32, float32 and bool volume and
price columns with missing cells and values past 2**53. Prints one SHA-256 per directive group; --check names the
directives whose bits moved.
"""

import argparse
import hashlib
import json
import sys

import numpy as np
import pandas as pd

import sarnel_rs as s

from bench_util import SMOKE

# Groups to hash, by prefix (None: every group).
ONLY = None

# The recursive families, with periods around their edges.
RECURSIVE = [
    "ema:1", "ema:2", "ema:5", "ema:20", "ema:200", "smma:7", "dema:5", "dema:20", "tema:5", "tema:20",
    "t3:5", "t3:2", "trix:15", "trix:1", "macd", "macd.signal", "macd.histogram", "macd:26,12", "macdfix",
    "macdfix.signal", "macd.signal:3,10,4", "rsi:14", "rsi:1", "rsi:2", "cmo:14", "cmo:1", "kama:30", "kama:10",
    "kama:1", "atr:14", "atr:1", "natr:14", "natr:1", "plus_dm:14", "minus_dm:14", "plus_dm:1", "minus_dm:1",
    "plus_dm:2", "minus_dm:3", "plus_di:14", "minus_di:14",
    "dx:14", "adx:14", "adxr:14", "adx:1", "adxr:3", "dx:1", "sar", "sar:0.1,0.5", "sarext", "obv", "ad",
    "adosc", "adosc:10,3", "adosc:1,1", "ma:20,1", "ma:20,3", "ma:20,4", "ma:5,6", "ma:5,8", "stochrsi.k",
    "stochrsi.d", "apo", "ppo", "macdext", "macdext.signal",
]
# Periods whose warm-ups set how a long pass is cut into stretches and segments: hashed over the
# short kinds and the long walks.
PERIODS = ["adosc:2,3", "adosc:100,300", "adosc:300,100", "adosc:200,1000", "kama:2", "kama:3", "kama:100"]
# Kernels that read integer, float32 or bool columns as stored, converting each value as they read
# it: hashed over the long typed walks too, whose blocks and restarts the short kinds do not reach.
READ_AS_STORED = [
    "ma:20", "ma:1", "sum:30", "wma:20", "mom:10", "roc:10", "rocp:10", "rocr:10", "rocr100:10", "tr", "bop",
    "avgprice", "medprice", "typprice", "wclprice", "hhv:20", "llv:20", "midprice:14", "midpoint:14", "willr:14",
    "boll:20", "stddev:20", "var:5", "hhv:10", "hhv:5", "llv:3", "llv:300", "boll.upper", "boll.lower:5,1.5",
    "willr:3", "willr:8", "willr:100", "cci:14", "cci:1", "cci:40",
]
# Walks of this length run every segment and boundary of a long pass.
LONG = 250_000
# The window statistics in each of their outputs, and the adaptive average: hashed over the short
# kinds, the long walks and long walks whose stretches make the average forget its past slowly (a
# flat stretch, a stretch that swings back and forth) or turn non-finite late.
WINDOW_STATS = [
    "boll.upper", "boll.lower", "boll:5", "boll.upper:5,1.5", "boll.lower:30,0.5", "boll.upper:32,3", "stddev:20",
    "stddev:5,2", "stddev:32,0.5", "var:20", "var:32", "var:2", "bbw:20", "bbw:5", "kama:30", "kama:10", "kama:1",
    "kama:2", "kama:64",
]


# Commands built from two averages, or an average and a difference, in every average type and with
# periods in either order; and the one-pass averages and differences they share.
COMPOSITE = (
    [f"{c}:{a},{b},{t}" for c in ("apo", "ppo") for t in range(9) for a, b in ((12, 26), (26, 12), (5, 5))]
    + ["apo:1,2,0", "ppo:1,2,0", "apo:1,1,0", "ppo:2,1,1", "apo:3,300,0", "ppo:300,3,0", "apo:12,26,5", "ppo:7,20,2"]
    + [f"macdext:{a},{t},{b},{u}" for a, b in ((12, 26), (26, 12)) for t, u in ((0, 0), (1, 1), (0, 1), (5, 2), (8, 3))]
    + ["macdext.signal:12,0,26,0,9,0", "macdext.histogram:12,1,26,0,9,1", "macdext.signal:12,4,26,5,9,8"]
    # Three exponential averages, which run as one recursion.
    + [f"macdext.{o}:{a},1,{b},1,{c},1" for o in ("signal", "histogram")
       for a, b, c in ((12, 26, 9), (26, 12, 9), (3, 5, 12), (2, 2, 1), (30, 4, 40))]
    + ["dma", "dma.ama", "dma:5,3", "dma.ama:3,20,4", "bias:6", "bias:1", "bias:30"]
    + ["trima:1", "trima:2", "trima:3", "trima:4", "trima:5", "trima:20", "trima:21", "trima:64", "trima:65"]
    + ["mom:1", "mom:10", "mom:30", "roc:1", "rocp:10", "rocr:10", "rocr100:10"]
)
# The extended indicators that run a recursion or a running sum in one pass: hashed over the long and
# mid-length walks too, where their segments and four-row terms run.
EXTENDED_RUNNING = [
    "tsi", "tsi:2,3", "pvt", "nvi", "pvi", "wad", "asi", "efi", "efi:2", "mass_index", "supertrend",
    "keltner.upper", "kcw", "crsi", "kdj.k", "stoch_momentum", "kdj.d", "kdj.j", "kdj.k:1,1,0", "kdj.d:5,2,4,100",
]
# Averages whose rows run side by side or whose intermediate vectors take their results: hashed over
# every kind, long and mid-length walks included.
ROWS_SIDE_BY_SIDE = [
    "alma:9,0.85,6", "alma:30,0.5,3", "alma:1,0.85,6", "hma:20", "hma:5", "dpo:20", "dpo:1", "dpo:2", "dpo:3", "dpo:4",
    "dpo:5", "dpo:64", "bbw:20", "bbw:5",
]
# The variable-period average in every type, over periods that change from row to row and over one
# period for every row (each period's average kept whether a row takes it or not), and the exponential
# type over ranges of one period, of more periods than one pass holds side by side, and of periods from
# a column that is missing or non-finite on some rows.
MAVP = (
    [f"mavp:2,30,{t}@close,(high - low + 2)" for t in range(9)]
    + [f"mavp:2,30,{t}@close,(close * 0 + 7)" for t in range(9)]
    + ["mavp:1,1,1@close,volume", "mavp:5,5,1@close,(high - low)", "mavp:2,40,1@close,(volume / 300)",
       "mavp:3,70,1@close,((high - low) * 20)", "mavp:2,9,1@close,(close * 0 + 9)", "mavp:2,30,1@(close - open),high",
       "mavp:2,12,1@(ema:5),(high - low + 2)", "mavp:2,34,1@close,(close / 10)"]
    # The adaptive and chained types over ranges of one, of several passes of lanes, from period 1, over an
    # operand with leading NaN rows, and with periods that change on every row.
    + [f"mavp:{r}@{x},{p}" for t in (3, 4, 6, 8)
       for r, x, p in ((f"1,40,{t}", "close", "(volume / 300)"), (f"3,70,{t}", "close", "((high - low) * 20)"),
                       (f"2,9,{t}", "close", "(close * 0 + 9)"), (f"2,12,{t}", "(ema:5)", "(high - low + 2)"),
                       (f"30,30,{t}", "close", "high"), (f"1,2,{t}", "(close - open)", "(volume / 300)"))]
)
# The variable-period average's state of every period: the first read takes one period on every row (or
# changing periods, once on a bounded frame), and the rows appended after it take every period of the
# range and some outside it, so each period continues from the state the first read left for it.
MAVP_STATES = (
    [f"mavp:2,30,{t}@close,p_tail" for t in range(9)]
    + [f"mavp:{r}@close,p_tail" for r in ("1,40,1", "3,70,3", "2,9,4", "1,2,6", "2,12,8", "30,30,1", "5,36,6")]
    + [f"mavp:2,30,{t}@close,p_half" for t in (1, 3, 4, 6, 8)]
    + ["mavp:2,12,1@(ema:5),p_tail", "mavp:2,12,6@(close - open),p_tail"]
)
# The adaptive type over prices on a grid and flat or swinging stretches, where the efficiency ratio's
# quotients are often exact (0, powers of two, ties of the rounding): every period's state included.
MAVP_GRID = (
    [f"mavp:{r}@close,(close * 0 + 7)" for r in ("2,30,6", "1,40,6", "2,9,6")]
    + ["mavp:2,30,6@close,(high - low + 2)", "mavp:2,30,6@close,p_tail", "mavp:2,30,6@close,p_half"]
)


def with_period_columns(inputs):
    """The bars with two period columns: p_tail keeps 7 up to the rows run() appends, p_half up to the
    middle row (where run_bounded starts appending), and after that both cycle through 0 .. 36, then 71."""
    for name, b in inputs:
        n = len(b["close"])
        i = np.arange(n)
        cycling = np.where(i % 50 == 49, 71.0, (i * 7) % 37).astype(np.float64)
        b = dict(b)
        b["p_tail"] = np.where(i < max(0, n - min(n // 2, 40)), 7.0, cycling)
        b["p_half"] = np.where(i < n // 2, 7.0, cycling)
        yield name, b


# The window statistics that recompute each window from its rows, and the order statistics: hashed over
# every kind, the long and mid-length walks and windows made to meet their special cases.
WINDOW_RECOMPUTED = [
    "kurt:4", "kurt:5", "kurt:30", "kurt:100", "skew:30", "dev:1", "dev:2", "dev:14", "dev:100", "median:1",
    "median:4", "median:30", "median:101", "quantile:100,0.5", "quantile:7,0.3", "quantile:30,0", "quantile:30,1",
    "rank:100", "rank:5", "rank:1", "rank:8", "rank:30", "rank:512", "rank:513", "linearreg_slope:14", "linearreg_slope:2", "linearreg_intercept:14",
    "linearreg_intercept:3", "linearreg:14", "linearreg_angle:14", "tsf:14", "sem:5", "sem:20", "mode:5", "mode:30",
]


def special_window_kinds(n=3_000):
    """Walks with flat stretches whose mean misses the value (tenths), values near 2**53 that differ by
    units (where a mean's rounding shows in the squares), runs of ties, and rows that take turns."""
    b = walk(n, 60)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][100:400] = 0.1
        b[k][600:900] = 2.0**53 + np.arange(300) % 5
        b[k][1000:1300] = np.round(b[k][1000:1300])
        b[k][1500:1800] = 3.0 * (np.arange(300) % 2)
        b[k][2000:2100] = -0.0
    yield "special_windows", b


# The window sums that hold only their window's rows: moments, bands, the least-squares line, beta,
# correlation, the volume-weighted average, the sums and the simple averages they build on. Hashed over
# prices near 1e6 and 1e9 that move by 0.01 (flat stretches and a jump among them), huge values that
# leave the windows, zero volumes, and frames cut and bounded, whose blocks the rows cut place.
OWN_ROW_SUMS = [
    "var:200", "var:5", "var:2", "stddev:20", "stddev:5,2", "boll", "boll:5", "boll.upper", "boll.lower:5,1.5",
    "bbw:20", "bbw:5", "correl:30@close,high", "correl:2@close,high", "correl:9@close,low", "beta:5@close,high",
    "beta:1@close,open", "linearreg:14", "linearreg_slope:14", "linearreg_intercept:14", "linearreg_angle:14",
    "tsf:14", "tsf:3", "linearreg_slope:40", "ma:6", "ma:20", "ma:3", "ma:1", "sum:30", "sum:3", "vwma:20",
    "vwma:3", "cmf:20", "emv:14", "kst", "dpo:20", "apo:12,26,0", "ppo:5,20,0", "stoch.d", "stochf.d",
    "stochrsi.d", "mavp:2,30@close,((high - low) * 20)", "bbi", "accbands", "bias:6", "dma",
]


def own_row_sum_kinds(n=3_000):
    """Prices near 1e6 and 1e9 on a grid of 0.01 (a walk, flat stretches, a jump of 1000 units); a walk
    with closes, highs and lows of 1e300, -1e300 and 1e200 that leave the windows; volumes of +0.0 and
    -0.0 for stretches under flat and alternating prices."""
    rng = np.random.default_rng(71)
    steps = rng.integers(-1, 2, n)
    steps[(np.arange(n) // 150) % 3 == 1] = 0
    steps[n // 2] += 100_000
    for offset in (1e6, 1e9):
        close = offset + np.cumsum(steps) * 0.01
        high = close + rng.integers(0, 3, n) * 0.01
        low = close - rng.integers(0, 3, n) * 0.01
        yield f"offset_{offset:g}", {"open": close.copy(), "high": high, "low": low, "close": close,
                                     "volume": rng.uniform(1e3, 1e5, n)}
    b = walk(n, 72)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
    for row, huge in ((300, 1e300), (1300, -1e300), (2300, 1e200)):
        for k in ("high", "low", "close"):
            b[k][row] = huge
    yield "huge_leaving", b
    b = walk(n, 73)
    b["close"] = np.where(np.arange(n) % 2 == 0, 60.0, 100.0)
    b["volume"] = b["volume"].copy()
    b["volume"][500:900] = np.where(np.arange(400) % 3 == 0, -0.0, 0.0)
    b["volume"][1500:1510] = 0.0
    yield "zero_volume", b


# The stop-and-reverse forms: each acceleration table, an offset on reversal, a start value of either
# sign, a maximum below the start: hashed over every kind, long and mid-length walks included (huge
# prices among them, which the plain loops leave to the step by the definition).
STOP_AND_REVERSE = [
    "sar", "sar:0.1,0.5", "sar:0.5,0.3", "sar:0.001,0.9", "sarext", "sarext:0,0.01", "sarext:-100,0.02",
    "sarext:105,0,0.5,0.5,0.7", "sarext:0,0,0.01,0.03,0.3,0.04,0.05,0.25", "sarext:0,0.1,0.3,0.2,0.2,0.3,0.1,0.1",
]
# The stop and reverse with arguments outside [0, 1] (which the plain loops leave to the step by the
# definition), zero accelerations, a maximum below the start, start values of either sign with
# offsets and separate long and short accelerations.
STOP_AND_REVERSE_ARGS = STOP_AND_REVERSE + [
    "sar:0,0", "sar:1,1", "sar:1.5,2", "sar:0.3,0.1", "sar:0.02,0", "sarext:0,1.5", "sarext:0,1",
    "sarext:-3,0.2,0.1,0.3,0.9,0.05,0.07,0.15", "sarext:7,0,0.02,0.02,0.2,1.2,0.5,2",
    "sarext:0,0.05,0,0,0,0.3,0.3,0.3", "sarext:-1e300,0,0.02,0.02,0.2,0.02,0.02,0.2",
    "sarext:1e-300,0.01,0.4,0.01,0.6,0.1,0.2,0.3",
]


def stop_and_reverse_kinds():
    """Bars that steer the stop: NaNs, NaN payloads and infinities in highs or lows alone at the first
    rows and mid-way (around the loops' chunk edges, alone and every few rows), flat runs, bars that
    reverse on every row, long trends in both directions whose factor reaches its maximum, huge,
    tiny, negative and signed-zero prices, and lengths around the loops' chunks."""
    n = 5_000
    b = walk(n, 120)
    for k in ("high", "low"):
        b[k] = b[k].copy()
    b["high"][0] = np.nan
    b["low"][1] = np.nan
    for r in (255, 256, 512, 1000, 1001, 2047):
        b["high"][r] = np.nan
    for r in (257, 767, 768, 1500):
        b["low"][r] = np.nan
    b["high"] = with_bits(b["high"], [1800, 1801], 0xFFF8_0000_0000_0ABC)
    b["low"] = with_bits(b["low"], [1802, 2600], 0x7FF8_DEAD_0000_0001)
    b["high"][2200:2400:3] = np.nan  # every few rows
    b["low"][2900:3100:5] = np.nan
    b["high"][3300] = np.inf
    b["low"][3500] = -np.inf
    b["high"][3700] = -np.inf
    b["low"][3900] = np.inf
    b["high"][4100:4110] = np.nan
    b["low"][4100:4110] = np.nan
    yield "sar_faults", b
    for r0 in (0, 1):
        b = walk(700, 121 + r0)
        for k in ("high", "low"):
            b[k] = b[k].copy()
        b["high"][r0] = np.inf
        b["low"][1 - r0] = -np.inf
        yield f"sar_start_inf_{r0}", b
    b = walk(700, 123)
    for k in ("high", "low"):
        b[k] = b[k].copy()
        b[k][:2] = np.nan
    yield "sar_start_nan", b
    # Flat runs: equal highs and lows, equal bars of a range, a level held by both sides.
    b = walk(n, 124)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
    b["high"][300:900] = 101.0
    b["low"][300:900] = 101.0
    b["high"][1200:1800] = 55.0
    b["low"][1200:1800] = 54.0
    b["high"][2000:2600] = 0.0
    b["low"][2000:2600] = -0.0
    b["low"][2600:2700] = 0.0
    b["high"][2600:2700] = -0.0
    yield "sar_flat", b
    # A reversal on every row: bars alternating far above and far below.
    rng = np.random.default_rng(125)
    i = np.arange(n)
    mid = 100.0 + np.where(i % 2 == 0, 10.0, -10.0) + rng.normal(0.0, 0.1, n)
    yield "sar_zigzag", {"open": mid, "high": mid + 1.0, "low": mid - 1.0, "close": mid, "volume": np.full(n, 1e3)}
    mid = 100.0 + np.where((i // 3) % 2 == 0, 5.0, -5.0) + rng.normal(0.0, 0.5, n)
    yield "sar_zigzag_3", {"open": mid, "high": mid + rng.uniform(0, 2, n), "low": mid - rng.uniform(0, 2, n),
                           "close": mid, "volume": np.full(n, 1e3)}
    # Long trends up and down, the factor at its maximum for most rows.
    for name, slope in (("sar_trend_up", 0.5), ("sar_trend_down", -0.5)):
        m = 40_000
        c = 1e5 + np.cumsum(slope + 0.05 * rng.normal(0.0, 1.0, m))
        yield name, {"open": c, "high": c + rng.uniform(0, 1, m), "low": c - rng.uniform(0, 1, m), "close": c,
                     "volume": np.full(m, 1e3)}
    # Scales: huge (past the plain selects' bound and below it), tiny, subnormal, negative prices.
    b = walk(n, 126)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][500:1000] *= 1e300
        b[k][1500:2000] *= 2.0**955
        b[k][2500:3000] *= 1e-300
        b[k][3000:3200] *= 1e-320
        b[k][3500:4500] -= 300.0
    yield "sar_scales", b
    for m in (2, 3, 63, 64, 65, 66, 255, 256, 257, 258, 511, 513, 4097):
        yield f"sar_len_{m}", walk(m, 130 + m)


# Indicators whose window sums and running state come from one pass over their inputs: hashed over
# the long and mid-length walks, with periods around their edges.
ONE_PASS_SUMS = [
    "vortex.plus:14", "vortex.minus:14", "vortex.plus:1", "vortex.minus:2", "vortex.plus:25",
    "mass_index:25", "mass_index:1", "mass_index:2", "mass_index:40",
    "supertrend:10,3", "supertrend:1,2", "supertrend.direction:7,1.5", "cmf:20", "cmf:1", "cmf:3",
]
# The window-sum ratio (vortex) and the mass index over windows of equal values (flat stretches whose
# mean misses the value, ties, prices on a grid where movements and ranges repeat), long walks with
# faults, and frames bounded after a cut, whose first read places its blocks by the rows cut.
WINDOW_SUM_RATIO = [
    "vortex.plus:14", "vortex.minus:14", "vortex.plus:16", "vortex.minus:3", "vortex.plus:100", "vortex.minus:1",
    "vortex.plus:2", "mass_index:25", "mass_index:3",
]
# Recursions whose warm-ups start from roughly followed averages where a frame of a few thousand rows
# is too short for warm-ups from the input's own value (long periods, RSI's divisions), and may reach
# back past the segments before them: hashed over walks of those lengths, around a level and across
# zero, with faults.
ROUGH_WARMUPS = [
    "ema:50", "ema:100", "ema:300", "ema:1000", "rsi:14", "rsi:30", "rsi:100", "adosc:100,300", "adosc:300,100",
    "adosc:30,120", "stochrsi.k:14,5,3,0", "crsi", "ma:200,1", "apo:50,200,1", "macdext.signal:12,1,26,1,9,1",
    "efi:100", "ema:200", "ema:30", "ppo:12,26,1", "apo:12,26,6", "macd.histogram:12,26,9", "macd.signal:12,26,9",
    "macdfix.signal:9", "tsi:25,13", "kama:30",
]
# Commands built from averages, window sums and differences whose first read gives their values and
# the state a refresh continues from in one pass: hashed over every kind, the long and mid-length walks,
# bars with zero volume, zero ranges and huge values, and bounded frames whose first row is not the
# history's first (their window sums restart where the whole history's do).
COMPOSITE_READS = [
    "cmf:20", "cmf:1", "cmf:2", "cmf:3", "cmf:40", "efi", "efi:1", "efi:2", "efi:40", "keltner", "keltner.upper",
    "keltner.lower", "keltner.upper:5,14,1.5", "keltner.lower:1,1,2", "keltner.upper:3,2,-1", "kcw", "kcw:5,14,1.5",
    "kcw:1,1,2", "kst", "hma:20", "hma:1", "hma:2", "hma:4", "hma:9", "coppock", "coppock:2,3,1", "coppock:1,1,1",
    "vr", "vr:1", "vr:5", "stoch_momentum", "stoch_momentum.signal", "stoch_momentum:5,2,2",
    "stoch_momentum.signal:1,1,1", "ttm_squeeze", "ttm_squeeze.on", "ttm_squeeze:5", "ttm_squeeze.on:5,1.5,2",
    "vwma:20", "vwma:1", "vwma:3", "alma:9,0.85,6", "alma:2,0.5,3", "pvt",
]

# Commands whose first read computes its rows a block at a time, over frames around the blocks' lengths
# with faults at their edges, first reads after a cut and bounded frames (the blocks then fall where the
# frame's restart rows do), and the state the first read leaves (run appends after it).
# The position of a window's extreme, with periods below, at and around the four values a rescan
# reads at a time, over inputs full of ties (a few levels, zeros of both signs, infinities) and NaNs
# at every place in a window.
EXTREME_INDEX = [
    f"{c}:{n}" for c in ("maxindex", "minindex", "minmaxindex.max", "minmaxindex.min")
    for n in (1, 2, 3, 4, 5, 7, 8, 9, 30, 33, 100)
]
# The position of a window's extreme at every window up to 70 rows, over frames longer than the
# stretches and blocks a first read runs its rows in: ties everywhere, flat runs shorter and longer
# than the windows, staircases up and down, NaNs on and beside the edges of the stretches and at the
# first row, and short frames around the windows.
EXTREME_INDEX_WINDOWS = [
    f"{c}:{n}" for c in ("maxindex", "minindex") for n in list(range(1, 71)) + [96, 127, 128, 129, 130, 255, 300]
]
BLOCK_EDGES = [
    "coppock", "coppock:2,3,1", "coppock:1,1,1", "coppock:3,5,2", "coppock:4,14,11", "coppock:16,7,30",
    "coppock:33,12,4", "coppock:300,14,11", "coppock:1000,5,5", "coppock:5000,3,3", "stoch_momentum",
    "stoch_momentum.signal", "stoch_momentum.signal:5,2,2", "stoch_momentum.signal:14,10,7",
    "stoch_momentum.signal:1,1,1", "stoch_momentum:300,40", "var:5", "var:1", "var:2", "var:30", "var:5,2",
    "mom:10", "mom:1", "mom:300",
]

# Recursions of several averages run as one, four segments to a vector, once the rows after their
# first value hold a warm-up per segment: the MACD line (and apo's two exponential averages), signal and
# histogram (and macdext's over three exponential averages), and the two double or triple exponential
# averages of apo and ppo.
SEGMENT_LANES = [
    "macd", "macdfix", "macd:26,12", "apo:12,26,1", "apo:26,12,1", "macdext:12,1,26,1", "macd.signal", "macd.histogram", "macdfix.signal", "macd.signal:3,10,4", "macd.histogram:26,12,5",
    "macdext.histogram:12,1,26,1,9,1", "macdext.signal:26,1,12,1,5,1", "apo:12,26,3", "apo:26,12,3",
    "ppo:12,26,3", "ppo:26,12,3", "apo:5,5,3", "apo:3,40,3", "ppo:2,100,3", "apo:12,26,4", "apo:26,12,4",
    "ppo:12,26,4", "apo:5,5,4", "apo:3,40,4", "tema:26", "tema:20", "ma:26,4", "trix:26", "trix:15", "dema:26",
    "t3:26", "t3:5", "t3:26,0.3", "ma:26,8",
]


def segment_lane_kinds():
    """Frames around the lengths where the segments start to pay (a warm-up of the slow average per
    segment after the first value), and faults on the rows where a segment starts, where its warm-up
    starts, in the segments' last rows and on the last row; a NaN, an infinity or a NaN with a payload,
    each poisoning every later row of the recursions."""
    # The warm-up of an EMA of 26 rows; the first row the segments cover and their number: the MACD
    # line's (after 25 rows, eight segments), the signal's (after 33, eight), the double averages'
    # (after 50, eight), the triple averages' (after 75, four, or eight for one alone) and trix's (after
    # 76, eight) and t3's six stages (after 150, four).
    warmup, geometries = 843, ((26, 8), (34, 8), (51, 8), (76, 4), (76, 8), (77, 8), (151, 4))
    for j, n in enumerate(list(range(3442, 3458, 3)) + list(range(6772, 6802, 3))):
        yield f"lanes_len_{n}", walk(n, 100 + j)
    n = 20_000
    rows = set()
    for first, count in geometries:
        for total in (n - first, n - 1 - first):
            seg = total // count
            for k in (1, count // 2, count - 1):
                start = first + k * seg
                rows.update((start, start - warmup, start + seg - 1))
            rows.add(first + seg - 1)
            rows.update((first + count * seg - 4, n - 1))
    for j, r in enumerate(sorted(rows)):
        b = walk(n, 120 + j)
        b["close"] = b["close"].copy()
        if j % 3 == 0:
            b["close"][r] = np.nan
        elif j % 3 == 1:
            b["close"][r] = np.inf if j % 2 else -np.inf
        else:
            b["close"] = with_bits(b["close"], [r], 0x7FF8_0000_0000_0BAD)
        yield f"lanes_fault_{r}", b

# Wilder's smoothing run as segments in the lanes of vectors, each lane's rows four at a time: periods
# whose warm-ups set where segments start to pay, over frames around those lengths, faults where a
# segment or its warm-up starts and on the segments' last rows, and columns of other kinds read as stored.
WILDER_LANES = [
    "smma:1", "smma:2", "smma:7", "smma:14", "smma:30", "smma:100", "plus_dm:14", "minus_dm:14", "plus_dm:30",
    "minus_dm:2",
]


def wilder_lane_kinds():
    def warmup(n):
        decay = (n - 1.0) / n
        return 64 if decay <= 0.0 else int(60.0 / -np.log(decay)) + 64

    lengths = set()
    for n in (1, 2, 7, 14, 30):
        w = max(warmup(n), 128)
        for first in (n, n + 1):
            edge = first + 8 * w
            lengths.update((edge - 5, edge - 1, edge, edge + 1, edge + 3, edge + 6))
            # Both halves of a first read split at its last rows hold segments.
            lengths.update((first + 16 * w - 1, first + 16 * w + 2))
    for j, n in enumerate(sorted(lengths)):
        yield f"wilder_len_{n}", walk(n, 300 + (j % 50))
    n = 20_000
    rows = set()
    for p in (7, 14, 30):
        w = warmup(p)
        total = n - p
        seg = total // 8
        for k in (1, 4, 7):
            start = p + k * seg
            rows.update((start, start - 1, start - w, start + seg - 1))
        rows.update((p + 8 * seg - 4, n - 1, n - 4))
    for j, r in enumerate(sorted(rows)):
        if not 0 <= r < n:
            continue
        b = walk(n, 400 + (j % 50))
        b["close"] = b["close"].copy()
        b["high"] = b["high"].copy()
        if j % 3 == 0:
            b["close"][r] = np.nan
            b["high"][r] = np.nan
        elif j % 3 == 1:
            b["close"][r] = np.inf if j % 2 else -np.inf
            b["high"][r] = np.inf
        else:
            b["close"] = with_bits(b["close"], [r], 0x7FF8_0000_0000_0BAD)
            b["high"] = with_bits(b["high"], [r], 0xFFF8_0000_0000_0ABC)
        yield f"wilder_fault_{r}", b
    b = walk(n, 470)
    for k in ("high", "low", "close"):
        b[k] = b[k].copy()
        b[k][: n // 3] = np.nan  # the seed late
        b[k][n // 2 : n // 2 + 3000] = 1e-310 if k == "close" else 5.0  # subnormal and flat
    yield "wilder_late_seed", b
    for name, t in typed_kinds(n, 471):
        if name in ("prices_f32", "prices_i64_missing", "prices_i32", "prices_i64_dense", "close_volume_bool",
                    "prices_i32_dense_zeros"):
            yield "wilder_" + name, t


# Lines that smooth by Wilder's rule in segments side by side, past the smoothed DMs: the DIs, DX, ADX
# and ADXR (their sums of the DMs and the true range, from the n-th row, the ADX from the 2n-th), RSI and
# CMO (the gains and losses, from the row after the n-th change), and Wilder's smoothing of long periods
# on frames shorter than eight of its warm-ups.
WILDER_LINES = [
    "plus_di:14", "minus_di:14", "plus_di:5", "minus_di:30", "dx:14", "dx:3", "adx:14", "adx:7", "adxr:14",
    "rsi:14", "rsi:5", "rsi:30", "cmo:14", "cmo:5", "cmo:30", "smma:30", "smma:100",
]

# Wilder's smoothing of long periods on frames where eight segments warmed up from a close state do
# not fit and four do.
WILDER_FOUR = ["smma:30", "smma:100", "smma:250", "smma:99"]


def wilder_four_kinds():
    """Frames in the band where four segments fit and eight do not, for each period; faults (a NaN, an
    infinity, a NaN with a payload) at the rows where a segment starts, the row before, where its
    warm-up starts and on the last row."""
    def warmup(n, depth):
        decay = (n - 1.0) / n
        return int(depth / -np.log(decay)) + 64

    j = 0
    for p in (30, 100, 250):
        w = warmup(p, 12.0)
        first = p
        for n in (first + 4 * w, first + 4 * w + 3, first + 6 * w, first + 8 * w - 1):
            yield f"wilder_four_len_{n}", walk(n, 600 + j % 50)
            j += 1
        n = first + 6 * w
        seg = (n - first) // 4
        rows = {n - 1}
        for k in (1, 2, 3):
            start = first + k * seg
            rows.update((start, start - 1, start - w, start - w // 2))
        for r in sorted(rows):
            b = walk(n, 650 + j % 50)
            c = b["close"].copy()
            if j % 3 == 0:
                c[r] = np.nan
            elif j % 3 == 1:
                c[r] = np.inf if j % 2 else -np.inf
            else:
                c.view(np.uint64)[r] = np.uint64(0xFFF8_0000_0000_0D1E)
            b["close"] = c
            yield f"wilder_four_fault_{p}_{r}", b
            j += 1


def wilder_line_kinds():
    """Frames around the lengths where four or eight segments start to pay, for warm-ups from any
    state (60 e-foldings) and from a close one (12), from the first rows of each line; and faults
    (a NaN, an infinity, a NaN with a payload in the high, the low or the close) at the rows where a
    segment starts, the row before, inside and at the start of its warm-up, on its last rows and the
    frame's last rows."""
    def warmup(n, depth=60.0):
        decay = (n - 1.0) / n
        return 64 if decay <= 0.0 else int(depth / -np.log(decay)) + 64

    lengths = set()
    for p in (5, 14, 30):
        for w in (warmup(p), warmup(p, 12.0)):
            for first in (p, p + 1, 2 * p):
                for count in (4, 8):
                    edge = first + count * max(w, 128)
                    lengths.update((edge - 1, edge, edge + 3))
    lengths.update((1000, 2000, 4000, 6100))
    for j, n in enumerate(sorted(lengths)):
        yield f"wilder_line_len_{n}", walk(n, 500 + (j % 50))
    j = 0
    for n in (20_000, 10_000, 4_000):
        rows = set()
        for p in (14, 30):
            ws = (warmup(p), warmup(p, 12.0))
            for first in (p, p + 1, 2 * p):
                total = n - first
                for count in (4, 8):
                    seg = total // count
                    for k in (1, count // 2, count - 1):
                        start = first + k * seg
                        rows.update((start, start - 1, start + seg - 1))
                        if n == 20_000:
                            for w in ws:
                                rows.update((start - w, start - w // 2))
                    rows.add(first + count * seg - 4)
        rows.update((n - 1, n - 4))
        for r in sorted(rows):
            if not 1 <= r < n:
                continue
            b = walk(n, 550 + (j % 50))
            for k in ("high", "low", "close"):
                b[k] = b[k].copy()
            col = ("close", "high", "low")[j % 3]
            if j % 4 == 0:
                b[col][r] = np.nan
            elif j % 4 == 1:
                b[col][r] = np.inf if j % 2 else -np.inf
            elif j % 4 == 2:
                b[col] = with_bits(b[col], [r], 0x7FF8_0000_0000_0BAD)
            else:
                b["close"][r] = np.nan
                b["high"] = with_bits(b["high"], [r], 0xFFF8_0000_0000_0ABC)
            j += 1
            yield f"wilder_line_fault_{n}_{r}", b


# Running sums of a volume or price term per row, whose first reads take the terms four rows at a time
# and the sums in blocks: over frames around those lengths and faults at their edges.
VOLUME_LINES = ["obv", "ad", "wad", "adosc", "adosc:3,10", "adosc:1,1", "adosc:100,300", "pvt", "asi"]
# Candle patterns whose signals a block of bars leaves to the next (a hikkake setup awaiting its
# confirmation) or that skip the bars failing a cheap test first: first reads over frames around the
# blocks' lengths with faults at their edges, on a price grid (equal highs and lows), after a cut and on
# bounded frames, and the state the first read leaves (run appends after it).
CANDLE_BLOCKS = ["style.hikkake", "style.hikkakemod", "style.breakaway"]
# Time-frame frames bounded to a window of one or two rows: the rows a front cut keeps for the forming
# bar (the recursive families, windows that read the rows before a row, the parabolic stops alone and
# in expressions).
BOUNDED_FORMING = RECURSIVE + ["tr", "mom:3", "ma:5", "maxindex:5", "willr:3", "ht_sine", "mama", "sar > close",
                               "ema:2@(sar)", "(sar + sarext) / 2", "kama:3 - close", "close > ma:3"]

# The K, D and J lines, whose first read takes each window's extremes a stretch at a time and runs
# the raw value and both recursions over it as it comes: windows of one row, of the short (doubling)
# and the block methods, weights of one, starting values at both ends of their range; hashed over
# highs and lows free of NaN with faults in the close alone (the stretched path), a NaN in a high or
# low early, late or in the first row (the general path after part of a pass), signed zeros tied in
# a window, ranges around the zero-range test and overflowing, long flat stretches and frames around
# the stretches' lengths.
KDJ_LINES = [
    f"kdj.{line}:{args}" for line, sets in (
        ("k", ("9,3,50", "1,1,0", "2,3,50", "3,2,100", "7,3,50", "8,3,50", "9,1,50", "14,4,40", "30,3,7.5",
               "100,9,50", "5,2,100")),
        ("d", ("9,3,3,50", "1,1,1,0", "2,3,3,50", "3,2,5,100", "7,3,3,50", "8,3,3,50", "9,1,1,50", "14,4,5,40",
               "30,3,3,7.5", "100,9,2,50", "5,2,2,100")),
        ("j", ("9,3,3,50", "1,1,1,0", "2,3,3,50", "3,2,5,100", "7,3,3,50", "8,3,3,50", "9,1,1,50", "14,4,5,40",
               "30,3,3,7.5", "100,9,2,50", "5,2,2,100")),
    ) for args in sets
] + [
    # Operands as the inputs: a close with a NaN head, a high with one (the general path), derived columns.
    "kdj.k:9,3,50@,,(ema:5)", "kdj.j:5,2,2,50@(high + 1),(low - 1),(close * 2)",
    "kdj.d:9,3,3,50@(ema:3@high),low,close", "kdj.d:14,3,3,50@(ema:3@high),(ema:3@low),close",
]


def kdj_kinds(n=5_000):
    b = walk(n, 171)
    b["close"] = with_bits(b["close"], [3, 700, 701, 2500], 0xFFF8_0000_0000_0C10)
    b["close"][[40, 1500]] = np.inf
    b["close"][[41, 3100]] = -np.inf
    b["close"][4000] = np.nan
    yield "kdj_close_faults", b
    b = walk(n, 172)
    for k in ("high", "low", "close"):
        b[k] = b[k].copy()
    b["high"][[900, 2901]] = np.inf
    b["low"][[1200, 2902]] = -np.inf
    b["high"][3300:3340] = 1e308
    b["low"][3300:3340] = -1e308  # the range overflows
    b["close"][3320:3330] = 1e308
    yield "kdj_infinite_bars", b
    b = walk(n, 173)
    for k in ("high", "low", "close"):
        b[k] = b[k].copy()
    zeros = np.where(np.arange(600) % 3 == 0, -0.0, 0.0)
    b["high"][1000:1600] = zeros
    b["low"][1000:1600] = zeros[::-1]
    b["close"][1000:1600] = zeros
    b["low"][1800:2400] = -0.0
    b["high"][1800:2400] = np.where(np.arange(600) % 7 == 0, 0.0, -0.0)
    b["close"][1800:2400] = 0.0
    yield "kdj_signed_zeros", b
    b = walk(n, 174)
    for k in ("high", "low", "close"):
        b[k] = b[k].copy()
    r = np.arange(1000)
    b["low"][2000:3000] = 5.0
    b["high"][2000:3000] = 5.0 + np.array([1e-10, 2e-10, 5e-11, 0.0, 1.0000000000000002e-10])[r % 5]
    b["close"][2000:3000] = 5.0 + 1e-11 * (r % 3)
    for k in ("high", "low", "close"):
        b[k][3500:4800] = 42.5  # flat: no range for far longer than a window
    yield "kdj_tiny_ranges", b
    for col, rows in (("high", [0]), ("low", [0]), ("high", [n - 2]), ("low", [2222]), ("high", [9, 10])):
        b = walk(n, 175)
        b[col] = b[col].copy()
        b[col][rows] = np.nan
        yield f"kdj_nan_{col}_{rows[0]}", b
    b = walk(n, 176)
    for k in ("high", "low", "close"):
        b[k] = b[k].copy()
        b[k][:37] = np.nan
    yield "kdj_lead_nan", b
    for m in (7, 8, 9, 35, 36, 37, 73, 1023, 1024, 1025, 1030, 2049, 2053):
        yield f"kdj_len_{m}", walk(m, 180 + m % 50)


# Commands whose first read of a long frame goes a row at a time past its first rows: the values, and
# the state it leaves (run seeds on all but the last rows and appends after it).
LONG_FRAMES = ["stoch_momentum", "stoch_momentum.signal", "stoch_momentum.signal:5,2,2", "coppock"]

# Row-by-row commands whose first read of a long frame stores its rows around the caches: over the long
# frames and long frames of integer and float32 prices, read as stored.
STREAMED_ROWS = ["avgprice", "medprice", "typprice", "wclprice"]

# Lines whose first read of a long frame is written once into memory nothing filled first, around the
# caches where it streams: the same long frames, one of a length off the vectors' step, and one whose
# volume holds a NaN and an infinity late.
STREAMED_LINES = [
    "bop", "mom:10", "mom:1", "mom:3", "roc:10", "mfi:14", "mfi:1", "mfi:3", "vwma:20", "ma:20", "ma:30,2",
    "apo:12,26,0", "apo:26,12,0", "apo:12,26,5", "ppo:12,26,0",
]


def streamed_line_kinds(n=2_200_000):
    yield "stream_odd_len", walk(n + 3, 93)
    b = walk(n, 94)
    b["volume"] = b["volume"].copy()
    b["volume"][n - 700_001] = np.nan
    b["volume"][n - 300_002] = np.inf
    yield "stream_volume_faults", b


# The money flow index, the regression line's angle and the vortex lines, whose first reads run
# their rows four segments (or four rows) to a vector: every period around the vectors' widths and
# the restart periods, over frames around a group of four segments' length and a block's, faults at
# the first row, on and beside the rows where segments and groups meet and late, bars without a
# range or a move, zero and huge volumes, typical prices whose flows overflow, and bounded frames and
# first reads after a cut (their restart rows fall elsewhere).
EDGE_LINES = (
    [f"mfi:{n}" for n in (1, 2, 3, 4, 5, 7, 8, 9, 14, 15, 16, 17, 30, 33, 64, 100)]
    + [f"linearreg_angle:{n}" for n in (1, 2, 3, 4, 5, 8, 9, 14, 16, 17, 30, 64)]
    + ["vortex.plus:14", "vortex.minus:14", "vortex.plus:5", "vortex.minus:9", "vortex.plus:30", "vortex.minus:64"]
)


def edge_line_kinds():
    for n in (61, 64, 65, 77, 127, 128, 129, 140, 511, 512, 513, 1000, 4099, 10_000, 10_003):
        yield f"edge_walk_{n}", walk(n, 200 + n % 97)
    n = 10_000
    b = walk(n, 201)
    for k in ("open", "high", "low", "close", "volume"):
        b[k] = b[k].copy()
    b["close"][0] = np.nan
    b["high"][63], b["low"][64], b["close"][65] = np.nan, np.inf, -np.inf
    b["volume"][127] = np.nan
    b["close"] = with_bits(b["close"], [191, 192], 0xFFF8_0000_0000_0321)
    b["high"] = with_bits(b["high"], [320], 0x7FF8_0000_0BAD_0001)
    for k in ("open", "high", "low", "close"):
        b[k][1000:1100] = 5.5  # flat bars: no range, no move
        b[k][2000:2064] = 1e300 * (1.0 + 0.5 * (np.arange(64) % 2))  # flows overflow
        b[k][3000:3030] = -0.0
    b["volume"][4000:4200] = 0.0
    b["volume"][4300:4310] = -0.0
    b["volume"][5000:5040] = 1e308
    b["close"][n - 3] = np.nan
    yield "edge_faults", b
    b = walk(n, 202)
    for k in ("open", "high", "low", "close", "volume"):
        b[k] = b[k].copy()
        b[k][:77] = np.nan  # the first value after a group of segments has begun
    b["low"][6400:6464] = b["high"][6400:6464]  # bars of one price, moves between them
    yield "edge_late_start", b


def streamed_typed_kinds(n=2_200_000):
    for name, b in typed_kinds(n, 22):
        if name in ("prices_i64_dense", "prices_f32", "prices_i32_dense_zeros"):
            yield "stream_" + name, b

# The choppiness index: its true range's window sums (each from its window's rows, restarting where the
# frame's blocks do) and the extremes of the bars' range, over every kind, the long and mid-length walks,
# bars without a range, huge and tiny prices, and bounded frames.
CHOPPINESS = ["chop:14", "chop:1", "chop:2", "chop:3", "chop:10", "chop:30", "chop:64"]

# Supertrend, whose first read forms the true range, its average and the bands in one pass: over every
# kind (NaN runs longer than the period, so its average seeds late), bars without a range or with huge
# values, long and mid-length walks, and first reads on bounded frames and frames cut short, whose
# settled rows end before the last.
SUPERTREND = [
    "supertrend", "supertrend:10,3", "supertrend:1,2", "supertrend:2,0", "supertrend:3,1", "supertrend:30,0.5",
    "supertrend:10,-1", "supertrend.direction", "supertrend.direction:7,1.5", "supertrend.direction:1,3",
]

# The weighted, Hull, triangular, double and triple exponential averages and trix: periods around the
# restart periods of their sums (powers of two), the Hull average's inner periods and its short final
# window, and the chains' periods for small frames; hashed over every kind, the long, mid-length and
# rough-warm-up walks, grid and flat bars, and bounded frames and first reads after a cut (the sums
# restart where the whole history's do).
WEIGHTED_AND_CHAINS = (
    [f"hma:{n}" for n in (1, 2, 3, 4, 5, 8, 9, 16, 17, 20, 25, 30, 33, 64, 100)]
    + [f"wma:{n}" for n in (1, 2, 3, 4, 5, 7, 8, 9, 10, 16, 20)]
    + [f"trima:{n}" for n in (6, 7, 15, 16, 17, 30, 31, 33, 100)]
    + [f"dema:{n}" for n in (1, 2, 3, 10, 20, 30, 100, 300)]
    + [f"tema:{n}" for n in (1, 2, 3, 10, 20, 30, 100, 300)]
    + [f"trix:{n}" for n in (1, 2, 3, 10, 30, 100)]
    + ["ma:20,2", "ma:20,3", "ma:20,4", "ma:30,5", "ma:9,5", "ma:9,4"]
)


def volume_kinds(n=3_000):
    """Walks with stretches of zero volume, bars without a range, huge and tiny prices and volumes."""
    b = walk(n, 61)
    for k in ("open", "high", "low", "close", "volume"):
        b[k] = b[k].copy()
    b["volume"][100:400] = 0.0
    b["volume"][450:460] = -0.0
    for k in ("open", "high", "low", "close"):
        b[k][600:900] = 42.5  # no range, no move
        b[k][1200:1300] = 1e300 * (1.0 + 0.01 * (np.arange(100) % 3))
        b[k][1400:1450] = 1e-300
    b["volume"][1600:1700] = 1e300
    b["volume"][1800] = np.inf
    b["close"][2000] = np.nan
    yield "volume_stretches", b
    b = walk(n, 62, int_volume=True)
    b["volume"] = b["volume"].copy()
    b["volume"][: n // 3] = 0
    yield "int_volume_zero_start", b


# The volume ratio's three window sums and the mass index's averages and window sums, taken in one
# pass: hashed over windows of one row, of a power of two (whose first stretch reaches the first
# bar), flat and grid bars, zero and huge volumes, ranges that stay zero long enough for the averages
# to reach zero (their ratio NaN, then finite again) or turn negative, and bounded frames and first
# reads after a cut.
ONE_PASS_WINDOW_SUMS = [
    "vr", "vr:1", "vr:2", "vr:3", "vr:16", "vr:32", "vr:100", "mass_index", "mass_index:1", "mass_index:9",
    "mass_index:32", "mass_index:33", "mass_index:200",
]


# The mass index's one pass, whose rows run in stretches side by side, each warming up from a guess:
# every position of the block's fresh-sum start and restart row within a vector of four rows (windows
# of 3 to 65), frames of a few thousand rows on either side of where the stretches begin to be taken
# and around 10^4 rows (stretches whose lengths are not whole vectors or blocks), and faults inside a
# stretch's warm-up and on the rows where stretches meet.
MASS_STRETCHES = ["mass_index:" + str(n) for n in (3, 4, 5, 6, 7, 9, 17, 18, 25, 29, 30, 31, 33, 64, 65)]


def mass_stretch_kinds():
    for j, n in enumerate((1_000, 2_047, 3_135, 3_136, 3_167, 3_168, 4_093, 6_500, 9_999, 10_000, 10_007, 12_289)):
        yield f"mass_walk_{n}", walk(n, 140 + j)
    for j, n in enumerate((3_136, 10_000, 10_007)):
        b = walk(n, 160 + j)
        for k in ("high", "low"):
            b[k] = b[k].copy()
        # Stretches of 10^4 rows begin near multiples of an eighth: faults in the warm-ups before them,
        # on their first rows, and a range of zero for long enough that the averages reach zero.
        for r in (n // 8 - 100, n // 4 + 1, 3 * n // 8 - 1, n // 2 - 300):
            b["high"][r] = np.nan
        b["low"][5 * n // 8 - 50] = np.inf
        b["high"][3 * n // 4 - 700 : 3 * n // 4 - 200] = b["low"][3 * n // 4 - 700 : 3 * n // 4 - 200]
        b["high"][7 * n // 8 - 3] = b["low"][7 * n // 8 - 3] + 1e300
        yield f"mass_faults_{n}", b
        # Without NaN or infinity, so that the stretches stand: ranges of zero across a warm-up and the
        # rows where two stretches meet, huge and tiny ranges on either side of a join.
        b = walk(n, 170 + j)
        for k in ("high", "low"):
            b[k] = b[k].copy()
        b["high"][n // 8 - 400 : n // 8 + 40] = b["low"][n // 8 - 400 : n // 8 + 40]
        b["high"][n // 2 - 5 : n // 2 + 5] = b["low"][n // 2 - 5 : n // 2 + 5] + 1e300
        b["high"][3 * n // 4 - 5 : 3 * n // 4 + 5] = b["low"][3 * n // 4 - 5 : 3 * n // 4 + 5] + 1e-300
        yield f"mass_edges_{n}", b

# Running products and sums of one term per bar and the moving averages of a per-bar term, whose first
# read forms the terms several rows at a time: hashed over bars with zero and huge volumes, ranges of
# zero, below zero, tiny and huge, NaN and infinite cells late, long and mid-length walks, and bounded
# frames and first reads after a cut.
BAR_TERMS = [
    "nvi", "pvi", "asi", "asi:1", "asi:0.5", "emv", "emv:1", "emv:2", "emv:3", "emv:14", "emv:40",
    "mom:1", "mom:10", "mom:50", "cmf:20", "cmf:1", "cmf:2", "cmf:3", "cmf:40", "efi", "efi:13", "efi:1", "efi:2",
    "efi:40",
]


# The ease of movement, whose first read makes each bar's value as its window sums read it: periods
# whose restart periods run row by row (at most 4) and side by side, windows longer than a stretch the
# pass makes at a time; over bars whose values turn NaN (no move on zero volume), infinite (a move on
# zero volume) or overflow the sums only at or next to where such a stretch ends, NaN runs longer than
# a stretch at the start, and bounded frames and first reads after a cut.
EASE_OF_MOVEMENT = [f"emv:{n}" for n in (4, 5, 8, 9, 16, 17, 33, 100, 1000, 5000)]


def ease_kinds():
    for n, at in ((4095, 4095), (4097, 4096), (8205, 8191), (12_300, 12_288), (20_000, 16_383)):
        b = walk(n, 200 + n % 97)
        for k in ("open", "high", "low", "close", "volume"):
            b[k] = b[k].copy()
        yield f"ease_clean_{n}", walk(n, 300 + n % 89)
        b["high"][at - 1], b["low"][at - 1] = b["high"][at - 2], b["low"][at - 2]
        b["volume"][at - 1] = 0.0  # no move over no volume: NaN
        yield f"ease_nan_{n}", b
        c = walk(n, 400 + n % 83)
        for k in ("open", "high", "low", "close", "volume"):
            c[k] = c[k].copy()
        c["volume"][at - 1] = 0.0  # a move over no volume: infinite
        yield f"ease_inf_{n}", c
        d = walk(n, 500 + n % 79)
        for k in ("open", "high", "low", "close", "volume"):
            d[k] = d[k].copy()
        d["volume"][at - 5 : at] = [2e-299, 3e-300, 2e-299, 1e-300, 2e-299]  # huge values; sums past the largest
        yield f"ease_overflow_{n}", d
        e = walk(n, 600 + n % 71)
        for k in ("open", "high", "low", "close", "volume"):
            e[k] = e[k].copy()
            e[k][: min(n - 20, 5000)] = np.nan
        e["high"][n - 10] = np.nan
        yield f"ease_late_start_{n}", e


def range_fault_kinds(n=20_000):
    """Ranges of zero for thousands of rows (the averages decay to zero), ranges below zero, tiny
    and huge ranges, closes that repeat for long stretches, and a NaN and an infinity late."""
    b = walk(n, 90)
    for k in ("open", "high", "low", "close", "volume"):
        b[k] = b[k].copy()
    for k in ("open", "high", "low", "close"):
        b[k][3000:8000] = 12.5
    b["high"][9000:9400], b["low"][9000:9400] = b["low"][9000:9400], b["high"][9000:9400].copy()
    b["high"][10_000:10_300] = b["low"][10_000:10_300] + 1e-300
    b["high"][11_000:11_100] = b["low"][11_000:11_100] + 1e300
    b["volume"][12_000:12_500] = 0.0
    b["volume"][13_000:13_200] = 1e300
    b["close"][15_000] = np.nan
    b["high"][17_000] = np.inf
    b["volume"][18_000] = np.nan
    yield "range_faults", b


# The relative strength index, the adaptive average (alone and as the two of apo's adaptive type), and
# the vortex lines, whose first reads run their rows side by side and divide by the period off the
# divider where the dividend allows: hashed over moves of every scale (tiny, near the subnormal range,
# huge, overflowing), flat and swinging stretches, grid prices, long and mid-length walks, and first
# reads on bounded frames and frames cut short.
OSCILLATOR_ROWS = [
    "rsi:14", "rsi:1", "rsi:2", "rsi:3", "rsi:5", "rsi:30", "rsi:100", "kama:30", "kama:10", "kama:2", "kama:1",
    "apo:12,26,6", "apo:26,12,6", "apo:2,3,6", "apo:30,30,6", "ppo:12,26,6", "vortex.plus:14", "vortex.minus:14",
    "vortex.plus:3", "vortex.minus:1", "vortex.plus:64",
]

# The triangular type of apo and ppo, whose slow average goes straight into the fast one's rows: periods
# whose sums run side by side (or row by row), in either order, over frames whose sums overflow, meet
# NaNs and infinities (the segments that meet them written again row by row), and over frames longer
# than a first read keeps in one block of memory nothing filled first.
TRIMA_PAIRS = [
    "apo:12,26,5", "ppo:12,26,5", "apo:26,12,5", "ppo:26,12,5", "apo:5,40,5", "ppo:40,5,5", "apo:2,3,5",
    "ppo:30,30,5", "apo:100,300,5", "ppo:1,64,5",
]


def trima_pair_kinds(n=300_000):
    """Walks past the rows a first read keeps in one block: faults early, in the middle and on the last
    rows, huge values whose sums overflow, and NaNs with payloads."""
    b = walk(n, 140)
    c = b["close"].copy()
    c[:37] = np.nan
    c[n // 3] = np.inf
    c[n // 3 + 500 : n // 3 + 700] = 1e308
    c[n // 2] = -np.inf
    c.view(np.uint64)[[n // 2 + 9000, n - 3]] = np.uint64(0xFFF8_0000_0000_0ACE)
    c[n - 40 : n - 20] = -0.0
    b["close"] = c
    yield "trima_pair_faults", b
    yield "trima_pair_walk", walk(n - 1, 141)


def scale_kinds(n=12_000):
    """Walks whose moves are tiny (near and in the subnormal range) or huge for stretches, a stretch that
    swings by a cent and one without moves; and a walk whose averages overflow part way, then meets
    infinities."""
    b = walk(n, 95)
    rng = np.random.default_rng(96)
    steps = rng.normal(0.0, 1.0, n)
    for k, off in (("open", 0.1), ("high", 0.5), ("low", -0.5), ("close", 0.0)):
        b[k] = b[k].copy()
        b[k][1000:2000] = (100.0 + np.cumsum(steps[1000:2000]) + off) * 1e-300
        b[k][2500:3000] = (100.0 + np.cumsum(steps[2500:3000]) + off) * 1e-310  # subnormal
        b[k][3500:4500] = (100.0 + np.cumsum(steps[3500:4500]) + off) * 1e305
        b[k][5000:6000] = 100.0 + 0.01 * (np.arange(1000) % 2) + off * 1e-3
        b[k][6500:6600] = 3.0
    yield "scales", b
    b = walk(n // 2, 97)
    for k, off in (("open", 0.1), ("high", 0.5), ("low", -0.5), ("close", 0.0)):
        b[k] = b[k].copy()
        b[k][3000:3100] = np.where(np.arange(100) % 2 == 0, 8e307, -8e307) * (1.0 + 0.01 * off)  # sums overflow
    b["close"][[4000, 4001]] = np.inf
    b["close"][5000] = -np.inf
    yield "overflow", b


# The adaptive average over a million rows and more that swing by a cent from early on, whose
# warm-ups only long pieces of segments pay for.
LONG_SWINGS = ["kama:30", "kama:10", "kama:2", "apo:12,26,6"]


def long_swing_only_kinds():
    n = 1_200_000
    b = walk(n, 18)
    c = b["close"].copy()
    c[500:] = 100.0 + 0.01 * (np.arange(n - 500) % 2) + np.random.default_rng(19).normal(0.0, 1e-4, n - 500)
    b["close"] = c
    yield "swing_from_the_start", b
    b = dict(b)
    c = c.copy()
    c[900_000] = np.nan
    b["close"] = c
    yield "swing_nan_late", b


# The adaptive average and the price-volume trend over a column of their own and over their usual
# one, on inputs that reach every way their first reads run: a NaN first and mid-way, flat stretches
# (no change over the window, the efficiency ratio 0 / 0), zero closes (the trend's division), huge
# values whose changes overflow, short frames around the vector widths, and a million rows and more
# (their long passes and fresh results).
ADAPTIVE_AND_TREND = ["kama:30", "kama:10", "kama:2", "kama:30@swing", "kama:10@(close - open)", "kama:1@swing",
                      "pvt", "pvt@swing,volume", "pvt@close,(volume * 2)"]


def adaptive_and_trend_kinds():
    def with_swing(b, seed):
        n = len(b["close"])
        b["swing"] = 100.0 + 0.01 * (np.arange(n) % 2) + np.random.default_rng(seed).normal(0.0, 1e-4, n)
        return b

    for n in (0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 31, 32, 33, 35, 36, 37, 40):
        yield f"short_{n}", with_swing(walk(n, 200 + n), 300 + n)
    n = 70_000
    b = with_swing(walk(n, 210), 211)
    for k in ("close", "swing", "volume"):
        b[k] = b[k].copy()
    b["close"][:3] = np.nan
    b["close"][20_000:30_000] = 42.0  # flat: no change over whole windows
    b["close"][30_000:30_004] = np.nan
    b["close"][40_000:40_500:2] = 0.0
    b["swing"][1000:50_000] = 7.5
    b["swing"][60_000] = np.nan
    b["volume"][45_000] = np.nan
    yield "flat_nan_zero", b
    b = with_swing(walk(n, 212), 213)
    with np.errstate(over="ignore"):
        b["close"] = b["close"] * 1e306  # some rows overflow to infinity
    b["swing"] = b["swing"].copy()
    b["swing"][5000:5100] = np.inf
    yield "huge", b
    n = 1_100_000
    b = with_swing(walk(n, 214), 215)
    b["close"] = b["close"].copy()
    b["close"][600_001] = np.nan
    b["close"][300_000:340_000] = 9.0
    yield "million_nan_late", b
    b = with_swing(walk(n + 13, 216), 217)
    yield "million_walk", b
    b = with_swing(walk(n + 3, 218), 219)
    for k in ("close", "swing"):
        b[k] = b[k].copy()
        b[k][:200_001] = np.nan  # the first value past a long NaN head
    yield "million_late_start", b


def run_bounded(directive, bars, h):
    """Reads on bounded frames: first after a front cut, then after appends that cut again."""
    n = len(bars["close"])
    if n < 8:
        return
    for window, margin in ((50, 37), (333, 80)):
        first = n // 2
        df = s.DataFrame(frame(bars, first), window=window, max_lookback=margin)
        try:
            h.update(output_bits(df[directive]))
        except Exception as e:
            h.update(f"{type(e).__name__}: {e}".encode())
            continue
        step = max(1, (n - first) // 3)
        for i in range(first, n, step):
            df.append(frame({k: v[i : i + step] for k, v in bars.items()}, min(step, n - i)))
            h.update(output_bits(df[directive]))


def run_bounded_forming(directive, bars, h):
    """Reads after every minute bar folded into the five-minute bars of a frame bounded to one or two
    visible rows with no margin or the directive's own lookback, cut at its front again and again: the
    cache carried with the forming bar, and over final bars given the time frame anew."""
    n = len(bars["close"])
    if n < 20 or any(isinstance(v, pd.api.extensions.ExtensionArray) for v in bars.values()):
        return
    t = np.datetime64("2024-01-02T09:30") + np.cumsum(np.where(np.arange(n) % 7 == 3, 2, 1)).astype("timedelta64[m]")
    m = s.DataFrame(bars, index=s.to_datetime(t.astype("datetime64[ns]")))
    first = n // 2
    for window, margin in ((1, 0), (2, 0), (1, [directive])):
        for time_frame in (None, "5m"):
            try:
                src = m.iloc[0:first].cumulate("5m")
                h.update(output_bits(src[directive]))
                df = s.DataFrame(src, time_frame=time_frame, window=window, max_lookback=margin)
                for i in range(first, n):
                    df.append(m.iloc[i:i + 1])
                    h.update(output_bits(df[directive]))
            except Exception as e:
                h.update(f"{type(e).__name__}: {e}".encode())


# Lengths around where a pass changes how it runs its rows: one at a time, in segments side by side.
MID = [3_000, 8_000, 12_000, 20_000, 33_000, 70_000]


def walk(n, seed, int_volume=False):
    rng = np.random.default_rng(seed)
    close = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    high = close + rng.uniform(0.0, 2.0, n)
    low = close - rng.uniform(0.0, 2.0, n)
    open_ = low + (high - low) * rng.uniform(0.0, 1.0, n)
    volume = rng.integers(0, 100_000, n) if int_volume else rng.uniform(1e3, 1e5, n)
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


def with_bits(values, rows, bits):
    out = values.copy()
    out.view(np.uint64)[rows] = np.uint64(bits)
    return out


def kinds():
    """(name, bars) pairs: every adversarial input kind."""
    yield "walk", walk(400, 1)
    yield "walk_int_volume", walk(400, 2, int_volume=True)
    b = walk(400, 3)
    for k in ("open", "high", "low", "close", "volume"):
        b[k] = b[k].copy()
        b[k][:25] = np.nan
        b[k][200:207] = np.nan
    b["close"][300] = np.nan
    yield "nan_runs", b
    b = walk(400, 4)
    b["close"] = with_bits(b["close"], [50, 51, 250], 0xFFF8_0000_0000_0123)  # negative NaN with payload
    b["high"] = with_bits(b["high"], [120, 300], 0x7FF8_DEAD_BEEF_0001)
    b["low"] = with_bits(b["low"], [121], 0xFFF0_0000_0000_0001)  # signalling, negative
    b["volume"] = with_bits(b["volume"], [90], 0x7FF4_0000_0000_0000)
    yield "nan_payloads", b
    # A different payload and sign on every NaN, so a result that picks the wrong one of two NaNs shows.
    b = walk(400, 11)
    for k, rows in (("open", [30, 31, 180]), ("high", [60, 61, 62, 240]), ("low", [61, 62, 241, 330]),
                    ("close", [60, 62, 63, 240, 241, 331]), ("volume", [61, 240, 332])):
        b[k] = b[k].copy()
        for j, r in enumerate(rows):
            sign = 0x8000_0000_0000_0000 if (r + j) % 2 else 0
            payload = 0x7FF8_0000_0000_0000 | ((r * 0x9E37_79B9 + len(k) * 0x85EB_CA6B + j) & 0x0007_FFFF_FFFF_FFFF)
            b[k].view(np.uint64)[r] = np.uint64(sign | payload)
    yield "nan_payloads_mixed", b
    b = walk(400, 5)
    for k, rows, v in (("close", [100, 101], np.inf), ("close", [150], -np.inf), ("high", [210], np.inf),
                       ("low", [211], -np.inf), ("volume", [260], np.inf), ("close", [380], np.inf)):
        b[k] = b[k].copy()
        b[k][rows] = v
    yield "infinities", b
    b = walk(400, 6)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][40:120] = 0.0
        b[k][60:80] = -0.0
        b[k][200:260] = 7.25
    b["volume"] = b["volume"].copy()
    b["volume"][30:90] = 0.0
    b["volume"][50:55] = -0.0
    yield "zeros_flat", b
    for n in (0, 1, 2, 3, 4, 5, 6, 9, 10, 13, 14, 15, 16, 19, 20, 21, 27, 28, 29, 30, 31, 32, 60):
        yield f"short_{n}", walk(n, 100 + n)


def long_kinds():
    yield "long_walk", walk(LONG, 7)
    b = walk(LONG, 8, int_volume=True)
    for k in ("high", "low", "close"):
        b[k] = b[k].copy()
    b["close"][LONG - 1000] = np.nan
    b["high"][LONG // 2 + 3] = np.inf
    b["low"][LONG // 3] = np.nan
    yield "long_late_faults", b
    b = walk(LONG, 9)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][: LONG // 2] = np.nan  # the first value half way through
    yield "long_half_nan", b
    b = walk(LONG, 10)
    for k in ("high", "low", "close", "volume"):
        b[k] = b[k].copy()
        b[k][LONG // 5] = np.nan  # every later row NaN in the recursions, their segments included
    yield "long_early_nan", b


def long_swing_kinds():
    b = walk(LONG, 12)
    c = b["close"].copy()
    # Back and forth by a cent around a level: the efficiency ratio stays near zero.
    c[LONG // 4 : LONG // 2] = 100.0 + 0.01 * (np.arange(LONG // 4) % 2) + np.random.default_rng(13).normal(0.0, 1e-4, LONG // 4)
    c[LONG // 2 : LONG // 2 + 20_000] = 55.5  # flat
    b["close"] = c
    yield "long_swing_flat", b
    b = walk(LONG, 14)
    c = b["close"].copy()
    c[[LONG * 3 // 4, LONG * 3 // 4 + 5]] = [np.inf, -np.inf]
    c.view(np.uint64)[LONG - 700] = np.uint64(0xFFF8_0000_0000_0BAD)
    c[LONG - 600 : LONG - 560] = -0.0
    b["close"] = c
    yield "long_faults_late", b
    b = walk(3 * LONG, 16)
    c = b["close"].copy()
    # A swing longer than a stretch the average runs in one pass, between walks.
    swing = 3 * LONG // 2
    c[LONG // 2 : 2 * LONG] = 100.0 + 0.01 * (np.arange(swing) % 2) + np.random.default_rng(17).normal(0.0, 1e-4, swing)
    b["close"] = c
    yield "long_swing_between_walks", b


def mid_kinds():
    for j, n in enumerate(MID):
        yield f"mid_walk_{n}", walk(n, 30 + j)
        b = walk(n, 40 + j, int_volume=True)
        for k in ("open", "high", "low", "close"):
            b[k] = b[k].copy()
        b["close"][[n // 3, n // 3 + 1]] = np.nan
        b["high"][n // 2] = np.inf
        b["low"][2 * n // 3] = -np.inf
        b["close"][n - 7] = np.inf
        yield f"mid_faults_{n}", b
        b = walk(n, 50 + j)
        for k in ("open", "high", "low", "close"):
            b[k] = b[k].copy()
            b[k][: n // 4] = np.nan  # the first value a quarter of the way in
            b[k][n // 2 : n // 2 + 200] = 1e300 if k != "low" else 1e-300  # huge and tiny, flat
        yield f"mid_late_start_{n}", b


def grid_kinds(n=20_000):
    """Prices on a grid of a quarter, so that movements and ranges repeat, with stretches of equal bars
    (tenths, whose window means miss them) and a NaN and an infinity between them."""
    b = walk(n, 70)
    for k in ("open", "high", "low", "close"):
        b[k] = np.round(b[k] * 4.0) / 4.0
    for k, v in (("open", 0.3), ("high", 0.7), ("low", 0.1), ("close", 0.3)):
        b[k][5000:5400] = v
        b[k][9000:9030] = 10.0 * v
    b["high"][12_345] = np.nan
    b["low"][15_000] = np.inf
    yield "grid", b


def extreme_index_kinds():
    """Walks rounded to a few levels (ties everywhere, the first and the last of equal extremes
    apart), with zeros of both signs and infinities among them, and NaNs at each of the first rows
    of a run of rows, so that rescans meet them in every lane."""
    rng = np.random.default_rng(93)
    levels = np.round(rng.normal(0.0, 1.5, 3000)).astype(np.float64)
    levels[(levels == 0.0) & (rng.uniform(0.0, 1.0, 3000) < 0.5)] = -0.0
    levels[[500, 1700]] = np.inf
    levels[[900, 2100]] = -np.inf
    b = walk(3000, 94)
    b["close"] = levels
    yield "extreme_ties", b
    b = walk(3000, 95)
    b["close"] = np.round(b["close"] / 4.0)
    for start, step in ((100, 1), (400, 2), (800, 3), (1200, 5), (1600, 7), (2000, 19)):
        b["close"][start:start + 40 * step:step] = np.nan
        b["close"][start + 45 * step] = np.nan
    yield "extreme_nans", b
    yield "extreme_walk", walk(3000, 96)


def extreme_window_kinds():
    rng = np.random.default_rng(193)
    n = 5000
    b = walk(n, 194)
    levels = np.round(rng.normal(0.0, 1.2, n)).astype(np.float64)
    levels[(levels == 0.0) & (rng.uniform(0.0, 1.0, n) < 0.5)] = -0.0
    levels[[700, 2600, 4100]] = np.inf
    levels[[1300, 3333]] = -np.inf
    b["close"] = levels
    yield "window_levels", b
    b = walk(n, 195)
    runs = np.repeat(np.round(rng.normal(0.0, 2.0, 400)), rng.integers(1, 90, 400))[:n]
    b["close"] = np.concatenate([runs, np.zeros(n - len(runs))]) if len(runs) < n else runs
    yield "window_flat_runs", b
    b = walk(n, 196)
    up = np.floor(np.arange(n) / 7.0)
    b["close"] = np.where((np.arange(n) // 1500) % 2 == 0, up, -up).astype(np.float64)
    yield "window_stairs", b
    b = walk(n, 197)
    c = np.round(b["close"] / 3.0)
    for r in (0, 1, 511, 512, 513, 1023, 1024, 1025, 1535, 2047, 2048, 2049, 3071, 4095, 4096, n - 1):
        c[r] = np.nan
    c[2500:2580] = np.nan
    c[3500:3503] = np.nan
    b["close"] = c
    yield "window_nans", b
    b = walk(n, 198)
    b["close"] = b["close"].copy()
    b["close"][[5, 6, 1100, 1101, 1102, 2900]] = np.nan
    yield "window_walk_nans", b
    yield "window_walk", walk(n, 199)
    for m in (1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 69, 70, 71, 72, 100, 140):
        b = walk(m, 300 + m)
        b["close"] = np.round(b["close"] / 2.0)
        yield f"window_short_{m}", b


# The window extremes of highs and lows over windows around the lanes, the doubling's spans and the
# blocks (four side by side), and the lines built from them.
MIDRANGE_WINDOWS = [
    f"{c}:{w}" for c in ("midprice", "midpoint", "hhv", "llv", "willr", "donchian", "stoch")
    for w in (1, 2, 3, 4, 5, 7, 8, 9, 14, 16, 17, 31, 32, 33, 64, 65, 200)
    if c != "stoch" or w in (1, 5, 14, 64)
]


def midrange_kinds():
    """Highs and lows on a few levels (ties everywhere, zeros of both signs meeting in a window,
    infinities), flat runs, NaNs (with payloads) first, in the middle and last in the highs or the
    lows alone, and short frames around the lanes, the spans and the blocks of four windows."""
    rng = np.random.default_rng(493)
    n = 5000

    def levels(m, seed):
        r = np.random.default_rng(seed)
        v = np.round(r.normal(0.0, 1.2, m)).astype(np.float64)
        v[(v == 0.0) & (r.uniform(0.0, 1.0, m) < 0.5)] = -0.0
        return v

    b = walk(n, 494)
    b["high"], b["low"], b["close"] = levels(n, 495), levels(n, 496), levels(n, 497)
    b["high"][[700, 2600, 4100]] = np.inf
    b["high"][[1300]] = -np.inf
    b["low"][[900, 3333]] = -np.inf
    b["low"][[1901]] = np.inf
    yield "mr_levels", b
    b = walk(n, 498)
    b["high"] = np.zeros(n)
    b["low"] = np.zeros(n)
    b["high"][rng.uniform(0.0, 1.0, n) < 0.5] = -0.0
    b["low"][rng.uniform(0.0, 1.0, n) < 0.5] = -0.0
    b["high"][2000:2100] = 3.0
    b["low"][3000:3500] = -0.0
    yield "mr_signed_zeros", b
    b = walk(n, 499)
    runs = np.repeat(np.round(rng.normal(0.0, 2.0, 400)), rng.integers(1, 90, 400))[:n]
    b["high"] = np.concatenate([runs, np.zeros(n - len(runs))]) if len(runs) < n else runs
    b["low"] = b["high"] - 1.0
    b["close"] = b["high"].copy()
    yield "mr_flat_runs", b
    for where, rows in (("first", [0]), ("middle", [2500]), ("last", [n - 1]), ("second", [1])):
        for k in ("high", "low"):
            b = walk(n, 500 + len(where) + len(k))
            b[k] = with_bits(b[k], rows, 0xFFF8_0000_0000_0BAD)
            yield f"mr_nan_{where}_{k}", b
    b = walk(n, 520)
    b["high"] = with_bits(b["high"], [100, 2047, 4095], 0x7FF8_DEAD_BEEF_0001)
    b["low"] = with_bits(b["low"], [101, 2048], 0xFFF8_0000_0000_0123)
    yield "mr_nan_payloads", b
    yield "mr_walk", walk(n, 521)
    for m in (1, 2, 3, 4, 5, 7, 8, 9, 13, 14, 15, 16, 17, 27, 28, 29, 31, 32, 33, 55, 56, 57, 63, 64, 65, 111, 112,
              113, 127, 128, 129, 199, 200, 201, 255, 256, 257, 1023, 1024, 1025, 1037, 1038, 4100):
        b = walk(m, 600 + m)
        b["high"] = levels(m, 700 + m) + 0.5
        b["low"] = levels(m, 800 + m) - 0.5
        yield f"mr_short_{m}", b


def block_edge_kinds():
    """Frames whose lengths fall around the blocks a pass computes its rows in (a few thousand rows,
    placed by the restart rows of the window sums), and faults on the rows at and beside block edges:
    NaN closes, highs and lows, infinities, a zero close (a rate's division by zero), NaNs with
    payloads, a first value after several blocks and a flat stretch across an edge."""
    for j, n in enumerate((2047, 2048, 2049, 4095, 4096, 4103, 8191, 8192, 8200, 12_289)):
        yield f"block_walk_{n}", walk(n, 80 + j)
    n = 16_500
    b = walk(n, 91)
    for k in ("high", "low", "close"):
        b[k] = b[k].copy()
    b["close"][[2047, 2048, 4095, 4096, 4097, 6144, 6160]] = np.nan
    b["close"][[8191, 8200]] = [np.inf, -np.inf]
    b["close"][10_239] = 0.0
    b["close"] = with_bits(b["close"], [12_287, 12_288], 0xFFF8_0000_0000_0123)
    b["close"][14_000:14_400] = 7.25
    b["high"][[2048, 4095, 8192]] = np.nan
    b["low"][[2047, 6143, 8193]] = np.nan
    yield "block_edge_faults", b
    b = walk(n, 92)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][:5000] = np.nan  # the first value after two blocks and more
        b[k][9000:9040] = np.nan  # a run longer than the windows, across nothing in particular
    yield "block_late_start", b


def volume_line_kinds():
    """Frames around the lanes (four rows) and blocks (64 rows) the running sums of volume and price
    lines take their rows in, and faults at and beside their edges: NaN and infinite volumes (a sum
    of inf and -inf turning NaN inside a lane), NaN closes, highs and lows (a NaN previous close at a
    block's first row), NaNs of different payloads meeting in the sum, equal closes, bars without a
    range, a NaN first volume (a sum NaN from its start) and negative zeros."""
    for j, n in enumerate((1, 2, 3, 4, 5, 6, 63, 64, 65, 66, 67, 68, 69, 127, 128, 129, 130, 1023, 1024, 1025,
                           1029, 2049, 4101)):
        yield f"lines_walk_{n}", walk(n, 120 + j)
    n = 3_000
    b = walk(n, 150)
    for k in ("open", "high", "low", "close", "volume"):
        b[k] = b[k].copy()
    b["volume"][[63, 64, 65, 128, 129, 2010]] = np.nan
    b["volume"][[256, 262]] = [np.inf, -np.inf]
    b["volume"][[1000, 1003]] = [np.inf, np.inf]
    b["close"][[320, 321, 385, 386, 449]] = np.nan
    b["close"][[1100, 1101]] = [np.inf, -np.inf]
    b["high"][[577, 640, 641, 707]] = np.nan
    b["low"][[576, 704, 769]] = np.nan
    for k in ("open", "high", "low", "close"):
        b[k][800:870] = 42.5  # equal closes and no range across block edges
    b["high"][900:960] = b["low"][900:960]  # bars without a range that move
    b["close"][900:960] = b["low"][900:960]
    b["volume"][1200:1260] = -0.0
    b["volume"] = with_bits(b["volume"], [1500, 1505], 0x7FF8_0000_0000_0BAD)
    b["close"] = with_bits(b["close"], [1501, 1600], 0xFFF8_0000_0000_0ACE)
    b["high"] = with_bits(b["high"], [1700], 0x7FF8_0000_0000_0DAD)
    yield "lines_edge_faults", b
    for j, (col, row) in enumerate((("volume", 0), ("close", 0), ("volume", 66), ("close", 130), ("high", 1),
                                    ("low", 2), ("volume", 4), ("close", 64))):
        b = walk(300, 160 + j)
        b[col] = b[col].copy()
        b[col][row] = np.nan
        b["volume"] = b["volume"].copy()
        b["volume"][row + 5] = np.inf
        yield f"lines_nan_{col}_{row}", b
    b = walk(600, 170, int_volume=True)
    b["close"] = b["close"].copy()
    b["close"][100:200] = b["close"][100]  # equal closes over whole blocks
    yield "lines_int_volume_flat", b
    b = walk(600, 171)
    b["volume"] = np.zeros(600)
    b["volume"][0] = -0.0
    for k in ("open", "high", "low", "close"):
        b[k] = np.full(600, 10.0)
    yield "lines_flat_zero", b


def stream_kinds(n=2_200_000):
    """Frames long enough for a first read to go a row at a time past its first rows: a walk, one with a
    NaN close of its own payload late and a NaN high (the columns' pass then), and one whose first
    value comes after thousands of NaN rows."""
    yield "stream_walk", walk(n, 95)
    b = walk(n, 96)
    b["close"] = with_bits(b["close"], [n - 300_000], 0xFFF8_0000_0000_0777)
    yield "stream_late_nan", b
    b = walk(n, 97)
    b["high"] = b["high"].copy()
    b["high"][n // 2] = np.nan
    yield "stream_nan_high", b
    b = walk(n, 98)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][:6000] = np.nan
    yield "stream_late_start", b


# The Hilbert-transform family: every output line, the MESA average under other limits and as an
# average type.
HILBERT = [
    "ht_dcperiod", "ht_phasor", "ht_phasor.quadrature", "ht_dcphase", "ht_sine", "ht_sine.leadsine", "ht_trendline",
    "ht_trendmode", "mama", "mama.fama", "mama:0.3,0.01", "mama.fama:0.9,0.5", "apo:12,26,7", "ma:30,7",
]


def hilbert_kinds():
    """Prices for the Hilbert engine's edges: lengths around the blocks its batch writes (512 rows from
    row 12) and its first value rows; flat stretches where the phasor's products are zero (the period
    then kept as it was), prices alternating or on a short cycle that hold the period at its least (6),
    and slow swings and trends that hold it at its greatest (50); NaNs, infinities and signed zeros at
    and beside block edges."""
    for j, n in enumerate((33, 64, 523, 524, 525, 1035, 1036, 1037, 1548, 2061)):
        yield f"hilbert_walk_{n}", walk(n, 700 + j)
    n = 3_000
    i = np.arange(n, dtype=np.float64)
    b = walk(n, 711)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][100:700] = 50.0  # flat past the first values: every filter settles to zero
        b[k][1500:1530] = -0.0
        b[k][2000:2600] = 1e-300
    yield "hilbert_flat", b
    b = walk(n, 712)
    b["close"] = 100.0 + np.where(i % 2 == 0, 1.0, -1.0)
    yield "hilbert_alternating", b
    b = walk(n, 713)
    b["close"] = 100.0 + 5.0 * np.sin(2.0 * np.pi * i / 4.0)
    yield "hilbert_cycle_4", b
    b = walk(n, 714)
    b["close"] = 100.0 + 5.0 * np.sin(2.0 * np.pi * i / 200.0)
    yield "hilbert_cycle_200", b
    b = walk(n, 715)
    b["close"] = 100.0 + 0.01 * i
    yield "hilbert_trend", b
    b = walk(n, 716)
    b["close"] = np.round(100.0 + np.cumsum(np.random.default_rng(716).integers(-1, 2, n)) * 0.25, 2)
    yield "hilbert_grid", b
    b = walk(n, 717)
    b["close"] = b["close"].copy()
    b["close"][[523, 524, 1035]] = np.nan
    b["close"][1036] = np.inf
    b["close"][1547] = -np.inf
    b["close"] = with_bits(b["close"], [2059, 2060], 0xFFF8_0000_0000_0123)
    yield "hilbert_edge_faults", b
    b = walk(n, 718)
    b["close"] = b["close"].copy()
    b["close"][:540] = np.nan  # the first value in the second block
    yield "hilbert_late_start", b


def hilbert_edge_kinds():
    """More edges of the Hilbert engine: frame lengths at and around its first value rows (32, 63) and
    the engine's first step row (12), each a few rows either side so that work done four rows at a time
    meets every remainder; huge prices (whose products overflow), NaN in the first rows and mid-frame on
    every input, and flat runs the length of a warm-up."""
    for n in (11, 12, 13, 14, 15, 16, 17, 18, 33, 34, 35, 36, 37, 61, 62, 63, 64, 65, 66, 67, 68, 69, 75, 76):
        yield f"hilbert_short_{n}", walk(n, 800 + n)
    n = 1_200
    b = walk(n, 831)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][400:700] = b[k][400:700] * 1e300
        b[k][900:910] = 1.7e308
    yield "hilbert_huge", b
    b = walk(n, 832)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][:5] = np.nan
        b[k][333] = np.nan
        b[k][700:702] = np.nan
    yield "hilbert_nan_start_mid", b
    b = walk(n, 833)
    for k in ("open", "high", "low", "close"):
        b[k] = b[k].copy()
        b[k][:70] = 25.0
        b[k][500:532] = 25.0
        b[k][800:863] = -3.5
    yield "hilbert_flat_warmups", b
    b = walk(n, 834)
    b["close"] = b["close"].copy()
    b["close"][13] = np.nan
    b["close"][40] = np.inf
    yield "hilbert_early_faults", b


def run_cut(directive, bars, h):
    """First reads on frames bounded to fewer rows than they were given, the rows cut not a whole
    number of any window's blocks."""
    n = len(bars["close"])
    for keep in (n // 2 + 3, n - 37):
        try:
            df = s.DataFrame({k: v[:100] for k, v in bars.items()}, window=keep, max_lookback=300)
            df.append(frame({k: v[100:] for k, v in bars.items()}, n - 100))
            h.update(output_bits(df[directive]))
        except Exception as e:
            h.update(f"{type(e).__name__}: {e}".encode())


def masked(values, missing_rows):
    """A nullable pandas array of int or bool values with the given rows missing."""
    mask = np.zeros(len(values), dtype=bool)
    mask[[r for r in missing_rows if r < len(values)]] = True
    if values.dtype == np.bool_:
        return pd.arrays.BooleanArray(values, mask)
    return pd.arrays.IntegerArray(values, mask)


def typed_kinds(n=400, seed=20):
    """(name, bars) pairs whose volume or price columns are int64, int32, float32 or bool, with
    missing cells, values past 2**53 and float32 NaNs and infinities."""
    base = walk(n, seed)
    vol = np.round(base["volume"]).astype(np.int64)
    b = dict(base)
    b["volume"] = vol
    yield "volume_i64", b
    b = dict(base)
    big = vol + np.int64(2**53)  # every odd value rounds to an even neighbour
    big[[10, 11, 12]] = [2**63 - 1, -(2**63), 2**62 + 1]
    b["volume"] = masked(big, [5, 6, 100, 101, 102, n - 2])
    yield "volume_i64_big_missing", b
    b = dict(base)
    b["volume"] = masked(vol.astype(np.int32), [0, 1, 57, 300])
    yield "volume_i32_missing", b
    b = dict(base)
    v32 = base["volume"].astype(np.float32)
    v32[[20, 21, 150]] = np.nan
    v32[[40]] = np.inf
    v32[[41]] = -np.inf
    v32[[60, 61]] = -0.0
    b["volume"] = v32
    yield "volume_f32", b
    b = dict(base)
    b["volume"] = masked((vol % 3 == 0), [7, 8, 250])
    yield "volume_bool_missing", b
    b = dict(base)
    cents = {k: np.round(base[k] * 100.0).astype(np.int64) for k in ("open", "high", "low", "close")}
    for k, rows in (("open", [3, 200]), ("high", [50, 51]), ("low", [51, 52, 53]), ("close", [52, 120, 121, 122])):
        b[k] = masked(cents[k], rows)
    b["volume"] = vol
    yield "prices_i64_missing", b
    b = dict(base)
    for k in ("open", "high", "low", "close"):
        b[k] = masked(cents[k].astype(np.int32), [30, 31, 330] if k == "close" else [])
    yield "prices_i32", b
    b = dict(base)
    for k in ("open", "high", "low", "close"):
        b[k] = base[k].astype(np.float32)
    b["close"][[70, 71]] = np.nan
    b["high"][[90]] = np.inf
    yield "prices_f32", b
    # Dense columns, which kernels read in place, converting as they read.
    b = dict(base)
    for k in ("open", "high", "low", "close"):
        b[k] = cents[k]
    b["volume"] = vol
    yield "prices_i64_dense", b
    b = dict(base)
    for k in ("high", "low", "close"):
        b[k] = cents[k] + np.int64(2**53)  # odd values round to an even neighbour
    b["volume"] = vol.astype(np.int32)
    yield "prices_i64_big_volume_i32", b
    b = dict(base)
    b["close"] = cents["close"] % 5 == 0
    b["volume"] = vol % 3 == 0
    yield "close_volume_bool", b
    # Zero prices part way, which the window extremes of some kernels turn away from their fast method.
    b = dict(base)
    for k in ("open", "high", "low", "close"):
        b[k] = cents[k].astype(np.int32)
        b[k][n // 3 : n // 3 + 30] = 0
    yield "prices_i32_dense_zeros", b


def rough_warmup_kinds():
    for j, n in enumerate((1_500, 3_000, 10_000, 20_000)):
        yield f"rough_walk_{n}", walk(n, 60 + j)
        b = walk(n, 70 + j)
        for k in ("open", "high", "low", "close"):
            b[k] = b[k] - 100.0  # across zero
        yield f"rough_across_zero_{n}", b
        b = walk(n, 80 + j)
        for k in ("open", "high", "low", "close", "volume"):
            b[k] = b[k].copy()
        b["close"][n // 2] = np.nan
        b["close"][n // 4] = np.inf
        b["volume"][n // 3] = np.nan
        b["close"][n // 5 : n // 5 + 300] = 7.25
        yield f"rough_faults_{n}", b


# The oscillator of the A/D line over frames short enough to run in one stretch, whose EMAs run in
# lanes laid out by the warm-up's length against the rows (lanes too short to pay, warm-ups from the
# line's value or from its rough averages, rows past the last lane), and around the length where
# longer frames run in stretches: over bars without a range, zero and huge volumes, NaN and infinite
# bars, and first reads that keep the state of a row before the last.
ADOSC_FRAMES = [
    "adosc", "adosc:3,10", "adosc:10,3", "adosc:100,300", "adosc:300,100", "adosc:1,300", "adosc:2,3", "adosc:1,1",
    "adosc:30,120", "adosc:50,2000",
]


def adosc_frame_kinds():
    for j, n in enumerate((300, 400, 620, 700, 1_000, 2_700, 2_736, 2_800, 5_000, 9_999, 10_000, 10_003, 30_000,
                           65_535, 65_536)):
        yield f"adosc_walk_{n}", walk(n, 90 + j)
        b = walk(n, 110 + j)
        for k in ("open", "high", "low", "close", "volume"):
            b[k] = b[k].copy()
        b["volume"][n // 7 : n // 7 + n // 10] = 0.0
        for k in ("open", "high", "low", "close"):
            b[k][n // 3 : n // 3 + n // 20] = 42.5  # no range
        b["volume"][n // 2 : n // 2 + 5] = 1e300
        b["high"][3 * n // 4] = np.inf
        b["close"][7 * n // 8] = np.nan
        yield f"adosc_faults_{n}", b
        b = walk(n, 130 + j)
        b["volume"] = b["volume"] * 1e12  # the line far from zero, its EMAs' guesses too
        yield f"adosc_huge_volume_{n}", b


def run_short_of_last(directive, bars, h):
    """A first read of all the bars but the last few, which keeps the state of its last row: then the
    rest appended, continued from that state."""
    n = len(bars["close"])
    cut = max(0, n - 3)
    try:
        df = frame(bars, cut)
        h.update(output_bits(df[directive]))
        df.append(frame({k: v[cut:] for k, v in bars.items()}, n - cut))
        h.update(output_bits(df[directive]))
    except Exception as e:
        h.update(f"{type(e).__name__}: {e}".encode())


def long_typed_kinds():
    for name, b in typed_kinds(LONG, 21):
        if name in ("volume_i64_big_missing", "prices_i64_missing", "volume_f32", "prices_i64_dense",
                    "prices_i64_big_volume_i32", "close_volume_bool", "prices_f32", "volume_i64",
                    "prices_i32_dense_zeros"):
            yield "long_" + name, b


def frame(bars, rows):
    if any(isinstance(v, pd.api.extensions.ExtensionArray) for v in bars.values()):
        return s.DataFrame.from_pandas(pd.DataFrame({k: v[:rows] for k, v in bars.items()}))
    return s.DataFrame({k: v[:rows] for k, v in bars.items()})


def cell(v, i):
    x = v[i]
    return None if x is pd.NA else x.item()


def output_bits(series):
    a = series.to_numpy()
    if a.dtype == object:
        return repr(a.tolist()).encode()
    return a.tobytes()


def run(directive, bars, h):
    n = len(bars["close"])
    try:
        h.update(output_bits(frame(bars, n)[directive]))
    except Exception as e:  # an error is an output too
        h.update(f"{type(e).__name__}: {e}".encode())
        return
    # Seed on the first part, then one bar at a time, then a block.
    first = max(0, n - min(n // 2, 40))
    df = frame(bars, first)
    h.update(output_bits(df[directive]))
    i = first
    for _ in range(3):
        if i >= n:
            break
        df.append({k: cell(v, i) for k, v in bars.items()})
        h.update(output_bits(df[directive]))
        i += 1
    if i < n:
        df.append(frame({k: v[i:] for k, v in bars.items()}, n - i))
        h.update(output_bits(df[directive]))


# The weighted and triangular averages (alone, as average types, inside the Hull average and coppock)
# over gaps: windows that hold NaNs or infinities, whose sums come from those values alone, at short
# and long periods and around the restart periods' powers of two.
GAP_SUMS = [
    "wma:20", "wma:1000", "wma:1024", "wma:4096", "wma:4097", "trima:21", "trima:1000", "trima:4097", "hma:16",
    "hma:1000", "hma:4100", "ma:3000,2", "ma:3001,5", "coppock:2000,14,11", "apo:300,3000,2", "ppo:3000,300,5",
]


def gap_kinds(n=30_000):
    """Walks with gaps at several places: lone NaNs (two in one window), a run of NaNs, infinities of
    both signs, NaNs with payloads and sign bits (two of them in one window), an infinity, its opposite
    and a NaN within a few rows, faults every few rows over a stretch, a huge finite value beside a NaN
    (whose window's finite sums may overflow), and the same close as float32."""
    b = walk(n, 200)
    c = b["close"].copy()
    c[[3000, 9000, 9050, 29_990]] = np.nan
    c[12_000:12_300] = np.nan
    c[15_000], c[15_400] = np.inf, -np.inf
    c = with_bits(c, [17_000], 0x7FF8_0000_0000_0ABC)
    c = with_bits(c, [17_010], 0xFFF8_0000_0000_0DEF)
    c[20_000], c[20_002], c[20_004] = np.inf, -np.inf, np.nan
    c[21_000:24_000:37] = np.nan
    c[22_001:24_000:53] = -np.inf
    c[26_000], c[26_005] = 1e306, np.nan
    c[27_000], c[27_001] = -1e300, np.inf
    b["close"] = c
    yield "gaps", b
    b = dict(b)
    with np.errstate(over="ignore"):
        b["close"] = c.astype(np.float32)  # the huge values become infinities
    yield "gaps_float32", b
    b = walk(n, 201)
    b["close"] = b["close"].copy()
    b["close"][: n // 3] = np.nan  # a late first value, then a gap every window or so
    b["close"][n // 3 + 5000 :: 4500] = np.nan
    yield "gaps_late_start", b


def hashes(directives, long_directives):
    out = {}

    def group(prefix, group_directives, inputs, runs=(run,)):
        if ONLY is not None and prefix.strip() not in ONLY:
            return
        inputs = list(inputs)
        if SMOKE:  # a run that only shows every group still runs: its first directive over its first input
            group_directives, inputs = group_directives[:1], inputs[:1]
        for d in group_directives:
            h = hashlib.sha256()
            for name, bars in inputs:
                h.update(name.encode())
                for r in runs:
                    r(d, bars, h)
            out[prefix + d] = h.hexdigest()

    group("", directives, kinds())
    group("long ", long_directives, long_kinds())
    group("periods ", PERIODS, list(kinds()) + list(long_kinds()))
    # Typed input columns: a group of their own, so the float64 groups above keep their hashes.
    group("typed ", directives, typed_kinds())
    group("long typed ", long_directives, long_typed_kinds())
    group("long typed ", READ_AS_STORED, long_typed_kinds())
    group("window stats ", WINDOW_STATS, list(kinds()) + list(long_kinds()) + list(long_swing_kinds()))
    group("composite ", COMPOSITE, list(kinds()) + list(long_kinds()) + list(typed_kinds()))
    group("mid ", long_directives + COMPOSITE + READ_AS_STORED, mid_kinds())
    group("extended ", EXTENDED_RUNNING, list(long_kinds()) + list(mid_kinds()))
    group("side by side ", ROWS_SIDE_BY_SIDE, list(kinds()) + list(long_kinds()) + list(mid_kinds()))
    group("one pass sums ", ONE_PASS_SUMS, list(kinds()) + list(long_kinds()) + list(mid_kinds()))
    group("mavp ", MAVP, list(kinds()) + list(long_kinds()) + list(mid_kinds()))
    group("mavp states ", MAVP_STATES, with_period_columns(list(kinds()) + list(long_kinds()) + list(mid_kinds())),
          runs=(run, run_bounded))
    group("mavp grid ", MAVP_GRID, with_period_columns(list(grid_kinds()) + list(long_swing_kinds())),
          runs=(run, run_bounded))
    group("window recomputed ", WINDOW_RECOMPUTED,
          list(kinds()) + list(long_kinds()) + list(mid_kinds()) + list(special_window_kinds()))
    group("stop and reverse ", STOP_AND_REVERSE, list(kinds()) + list(long_kinds()) + list(mid_kinds()))
    group("stop and reverse adversarial ", STOP_AND_REVERSE_ARGS, list(stop_and_reverse_kinds()),
          runs=(run, run_cut, run_bounded))
    group("rough warm-ups ", ROUGH_WARMUPS, list(rough_warmup_kinds()) + list(mid_kinds()))
    group("adosc frames ", ADOSC_FRAMES, list(adosc_frame_kinds()) + list(volume_kinds()) + list(rough_warmup_kinds()),
          runs=(run, run_short_of_last, run_bounded))
    group("window sum ratio ", WINDOW_SUM_RATIO,
          list(special_window_kinds()) + list(grid_kinds()) + list(long_kinds()) + list(long_swing_kinds()),
          runs=(run, run_cut))
    composite_inputs = list(kinds()) + list(long_kinds()) + list(mid_kinds()) + list(volume_kinds())
    group("composite reads ", COMPOSITE_READS, composite_inputs)
    group("composite reads bounded ", COMPOSITE_READS, composite_inputs, runs=(run_bounded,))
    group("one pass window sums ", ONE_PASS_WINDOW_SUMS,
          list(special_window_kinds()) + list(grid_kinds()) + list(volume_kinds()) + list(range_fault_kinds())
          + list(mid_kinds()) + list(long_kinds()),
          runs=(run, run_cut, run_bounded))
    group("mass stretches ", MASS_STRETCHES, list(mass_stretch_kinds()), runs=(run, run_cut, run_bounded))
    group("choppiness ", CHOPPINESS, composite_inputs + list(special_window_kinds()), runs=(run, run_bounded))
    group("supertrend ", SUPERTREND, composite_inputs + list(range_fault_kinds()), runs=(run, run_cut, run_bounded))
    # The stop and reverse on bounded frames and first reads after a cut, over bars without a range,
    # huge and tiny prices and zero ranges for thousands of rows.
    group("stop and reverse bounded ", STOP_AND_REVERSE, composite_inputs + list(range_fault_kinds()),
          runs=(run_cut, run_bounded))
    group("weighted and chains ", WEIGHTED_AND_CHAINS,
          composite_inputs + list(grid_kinds()) + list(special_window_kinds()) + list(rough_warmup_kinds()),
          runs=(run, run_cut, run_bounded))
    group("bar terms ", BAR_TERMS, composite_inputs + list(range_fault_kinds()) + list(special_window_kinds()),
          runs=(run, run_cut, run_bounded))
    group("ease of movement ", EASE_OF_MOVEMENT,
          list(ease_kinds()) + list(scale_kinds()) + list(grid_kinds()) + list(range_fault_kinds())
          + list(volume_kinds()) + list(mid_kinds()) + list(kinds()),
          runs=(run, run_cut, run_bounded))
    group("long swings ", LONG_SWINGS, long_swing_only_kinds(), runs=(run, run_bounded))
    group("trima pairs ", TRIMA_PAIRS,
          list(trima_pair_kinds()) + list(scale_kinds()) + list(grid_kinds()) + list(kinds()) + list(long_swing_kinds()),
          runs=(run, run_cut, run_bounded))
    group("adaptive and trend ", ADAPTIVE_AND_TREND, adaptive_and_trend_kinds(), runs=(run, run_bounded))
    group("oscillator rows ", OSCILLATOR_ROWS,
          list(scale_kinds()) + list(grid_kinds()) + list(special_window_kinds()) + list(long_swing_kinds())
          + list(mid_kinds()) + list(rough_warmup_kinds()),
          runs=(run, run_cut, run_bounded))
    group("extreme index ", EXTREME_INDEX, list(extreme_index_kinds()) + list(kinds()),
          runs=(run, run_cut, run_bounded))
    group("extreme index windows ", EXTREME_INDEX_WINDOWS, list(extreme_window_kinds()),
          runs=(run, run_cut, run_bounded))
    group("block edges ", BLOCK_EDGES, list(block_edge_kinds()) + list(kinds()), runs=(run, run_cut, run_bounded))
    group("long frames ", LONG_FRAMES, stream_kinds())
    group("streamed rows ", STREAMED_ROWS, list(stream_kinds()) + list(streamed_typed_kinds()))
    group("streamed lines ", STREAMED_LINES,
          list(stream_kinds()) + list(streamed_typed_kinds()) + list(streamed_line_kinds()))
    group("edge lines ", EDGE_LINES,
          list(edge_line_kinds()) + list(kinds()) + list(mid_kinds()) + list(range_fault_kinds())
          + list(scale_kinds()) + list(volume_kinds()),
          runs=(run, run_cut, run_bounded))
    group("segment lanes ", SEGMENT_LANES, list(segment_lane_kinds()) + list(mid_kinds()),
          runs=(run, run_cut, run_bounded, run_short_of_last))
    group("gap sums ", GAP_SUMS, gap_kinds(), runs=(run, run_cut, run_bounded))
    group("wilder lanes ", WILDER_LANES, list(wilder_lane_kinds()) + list(mid_kinds()),
          runs=(run, run_cut, run_bounded, run_short_of_last))
    group("wilder four ", WILDER_FOUR, list(wilder_four_kinds()), runs=(run, run_cut, run_bounded))
    group("wilder lines ", WILDER_LINES, list(wilder_line_kinds()) + list(wilder_lane_kinds()) + list(mid_kinds()),
          runs=(run, run_cut, run_bounded, run_short_of_last))
    group("volume lines ", VOLUME_LINES, list(volume_line_kinds()) + list(volume_kinds()),
          runs=(run, run_cut, run_bounded))
    group("hilbert ", HILBERT, list(hilbert_kinds()) + list(kinds()), runs=(run, run_cut, run_bounded))
    group("hilbert edges ", HILBERT + ["ppo:12,26,7", "apo:3,4,7", "mama:0.1,0.5", "mama.fama:0.5,0.5", "mama:0.99,0.01",
                                        "mama.fama:0.05,0.049"], list(hilbert_edge_kinds()) + list(kinds()),
          runs=(run, run_cut, run_bounded))
    group("kdj lines ", KDJ_LINES, list(kdj_kinds()) + list(kinds()) + list(grid_kinds()) + list(special_window_kinds()),
          runs=(run, run_cut, run_bounded, run_short_of_last))
    group("midrange windows ", MIDRANGE_WINDOWS, list(midrange_kinds()) + list(kinds()) + list(mid_kinds()),
          runs=(run, run_cut, run_bounded))
    group("candle blocks ", CANDLE_BLOCKS, list(block_edge_kinds()) + list(kinds()) + list(grid_kinds()),
          runs=(run, run_cut, run_bounded))
    group("bounded forming ", BOUNDED_FORMING, kinds(), runs=(run_bounded_forming,))
    group("own row sums ", OWN_ROW_SUMS, list(own_row_sum_kinds()), runs=(run, run_cut, run_bounded))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--save")
    ap.add_argument("--check")
    ap.add_argument("--quick", action="store_true", help="the recursive families only, no bare commands")
    ap.add_argument("--groups", nargs="*", help="only these groups, named by their prefix (\"\" for the bare commands)")
    args = ap.parse_args()
    global ONLY
    ONLY = None if args.groups is None else set(args.groups)
    directives = list(RECURSIVE)
    if not args.quick:
        directives += [c for c in s._directive_commands if c not in directives]
    save_or_check(hashes(directives, RECURSIVE), "directive", args.save, args.check)


def outcome(fn, h, bits):
    """Hashes fn's result with `bits`, or the exception it raised: a refusal is part of the behaviour."""
    try:
        out = fn()
    except Exception as e:
        h.update(f"{type(e).__name__}: {e}".encode())
        return
    bits(out, h)


def save_or_check_main(compute, what):
    """The command line of a hash script: --save FILE or --check FILE, of the hashes compute() gives."""
    ap = argparse.ArgumentParser()
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--save")
    group.add_argument("--check")
    args = ap.parse_args()
    save_or_check(compute(), what, args.save, args.check)


def save_or_check(got, what, save, check):
    """Prints the hashes' total, saves them, or names the entries that moved and exits 1 if any did."""
    total = hashlib.sha256("".join(f"{k}={v}\n" for k, v in sorted(got.items())).encode()).hexdigest()
    print(f"{len(got)} {what} hashes, all together {total}")
    if save:
        with open(save, "w") as f:
            json.dump(got, f, indent=0, sort_keys=True)
    if check:
        with open(check) as f:
            want = json.load(f)
        moved = [k for k in sorted(set(want) | set(got)) if want.get(k) != got.get(k)]
        for k in moved:
            print("moved:", k)
        print("identical" if not moved else f"{len(moved)} moved")
        sys.exit(1 if moved else 0)


if __name__ == "__main__":
    main()
