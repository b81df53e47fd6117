"""Times the first read of every command that has a TA-Lib function, and of the 61 candle patterns,
against that function (a few commands TA-Lib has no function for against a composition of TA-Lib and
NumPy calls that computes the same line), and prints per line the ratio and the bandwidth fraction.

Run after a build (bash scripts/test.sh, or cmake --build build), pinned to one core:
    PYTHONPATH=build/src/python:python taskset -c 5 .venv/bin/python bench/kernels_vs_talib.py
        [--quick] [--rows N ...] [--bars gaps|no-gaps|both] [--repeat R] [--only WORD ...]
        [--no-patterns] [--kernel] [--keep [--settle S]]

The full sweep is 10^4, 10^6 and 10^7 rows on bars with gaps and on bars without them (each bar
opening at the previous close, so no candle gap test can pass); --quick runs 10^4 and 10^6 only, on
both kinds, and --only keeps the lines whose label contains one of the words ("apo", "style.").

Per line and size, R repetitions, each timing three things in a rotating order so that all three
see the same load: the first read (`df[directive]` on a fresh copy of a frame built before the
timing, which computes the column and the state it is later continued from), the TA-Lib function
with its output arrays, and a copy of one input column (np.copy). Small sizes time a batch of calls
per repetition, each call on its own clock and its result let go after the clock stops, on both
sides, and each call of a batch on bars of its own (the same sets of bars for both sides): a first
read meets bars it has not seen, while the same bars read over and over teach the branch predictor
the outcomes of a line's branches, and how much it learns of one side depends on the other's. Printed per line: the medians of the two times, the median of the R ratios first read /
TA-Lib with their spread (least .. greatest), and the bandwidth fraction: the bytes the first read
moves (every input column read once, its result written once) per second, over the bytes per
second of the copy in the same repetition (16 bytes a row).

Goal: ratio <= 1.0, or the line is memory-bound and at its limit: bandwidth fraction >= 0.9. Sums
and means add in row order, one dependent add per value; they are not held to vectorised peers.
With --kernel, the bare kernel (through the probe library of the C++ tests, the time of the call
inside the library, its result's allocation included) is timed too where it has a probe entry.

With --keep, the pattern of a program that holds many symbols instead: frames that keep their
results, each read once. Per repetition, K first reads (K = 20 at 10^4 rows, 12 at 10^6, 4 at 10^7),
each on a fresh copy of a frame and its result kept; TA-Lib called K times, its outputs kept; and K
NumPy arrays of the result's rows, `empty` then `fill`, kept: the cost of fresh pages from malloc.
Everything is let go when the repetition ends, so each side's memory is fresh: before its timed reads
each repetition reads the line untimed, keeping the results, until the blocks of the result's size
that the allocator kept from earlier repetitions are used up. Printed per line: the mean times of a
first read, of TA-Lib and of the NumPy fill, the median ratio first read / TA-Lib with its spread,
and first read / fill. Goal: ratio <= 1.0 (the result's memory costs no more than TA-Lib's).
--settle S waits S seconds after each repetition lets its memory go: a hypervisor that takes back
the guest's free memory (free page reporting, some seconds after it is freed) has then done so, and
fresh pages cost what they cost a program that has run for a while.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np
import talib

from bench_util import random_bars

import sarnel_rs

pc = time.perf_counter

# Commands TA-Lib has no function for, against the cheapest composition of TA-Lib and NumPy calls that
# computes the same lines.
def kcw_peer(h, l, c, e, a, m):
    upper, middle, lower = talib.KC(h, l, c, e, a, m)
    return (upper - lower) / middle


def vr_peer(c, v, n):
    move = np.empty_like(c)
    move[0] = 0.0
    np.subtract(c[1:], c[:-1], out=move[1:])
    up, down = np.where(move > 0.0, v, 0.0), np.where(move < 0.0, v, 0.0)
    half = 0.5 * talib.SUM(v - up - down, n)
    return (half + talib.SUM(up, n)) / (half + talib.SUM(down, n)) * 100.0


def ttm_squeeze_peer(h, l, c, n):
    middle = (talib.MAX(h, n) + talib.MIN(l, n)) * 0.5
    return talib.LINEARREG(c - (middle + talib.SMA(c, n)) * 0.5, n)


def ttm_squeeze_on_peer(h, l, c, n, kb, kk):
    upper, middle, lower = talib.BBANDS(c, n, kb, kb)
    atr = talib.SMA(talib.TRANGE(h, l, c), n)
    return ((upper < middle + kk * atr) & (middle - kk * atr < lower)).astype(np.float64)


# (directive, TA-Lib function (or a composition above), its input columns, its arguments). The first
# read reads the same columns; where it reads fewer or others, a fifth item names the count it reads.
C, HL, HLC, HLCV, OHLC = ("close",), ("high", "low"), ("high", "low", "close"), ("high", "low", "close", "volume"), (
    "open", "high", "low", "close")
LINES = [
    # Overlap studies.
    ("ma:20", "SMA", C, (20,)),
    ("ema:20", "EMA", C, (20,)),
    ("ema:200", "EMA", C, (200,)),
    ("wma:20", "WMA", C, (20,)),
    ("dema:20", "DEMA", C, (20,)),
    ("tema:20", "TEMA", C, (20,)),
    ("trima:20", "TRIMA", C, (20,)),
    ("trima:30", "TRIMA", C, (30,)),
    ("t3:5,0.7", "T3", C, (5, 0.7)),
    ("kama:30", "KAMA", C, (30,)),
    # A price that swings back and forth by a cent with no net move: the smoothing stays near its
    # slowest, and the average forgets its past over thousands of rows.
    ("kama:30@swing", "KAMA", ("swing",), (30,)),
    ("mama", "MAMA", C, (0.5, 0.05)),
    ("mama.fama", "MAMA", C, (0.5, 0.05)),
    ("ht_trendline", "HT_TRENDLINE", C, ()),
    # The periods: random whole numbers 2..30, or 7 on every row.
    ("mavp:2,30,0@close,period", "MAVP", ("close", "period"), (2, 30, 0)),
    ("mavp:2,30,0@close,seven", "MAVP", ("close", "seven"), (2, 30, 0)),
    ("mavp:2,30,1@close,seven", "MAVP", ("close", "seven"), (2, 30, 1)),
    ("mavp:2,30,3@close,seven", "MAVP", ("close", "seven"), (2, 30, 3)),
    ("mavp:2,30,4@close,seven", "MAVP", ("close", "seven"), (2, 30, 4)),
    ("mavp:2,30,6@close,seven", "MAVP", ("close", "seven"), (2, 30, 6)),
    ("mavp:2,30,7@close,seven", "MAVP", ("close", "seven"), (2, 30, 7)),
    ("mavp:2,30,8@close,seven", "MAVP", ("close", "seven"), (2, 30, 8)),
    ("sar:0.02,0.2", "SAR", HL, (0.02, 0.2)),
    ("sarext", "SAREXT", HL, ()),
    ("boll:20", "BBANDS", C, (20, 2.0, 2.0)),
    ("boll.upper:20,2", "BBANDS", C, (20, 2.0, 2.0)),
    ("accbands.upper:20", "ACCBANDS", HLC, (20,), 2),
    ("midpoint:14", "MIDPOINT", C, (14,)),
    ("midprice:14", "MIDPRICE", HL, (14,)),
    ("smma:14", "RMA", C, (14,)),
    ("smma:100", "RMA", C, (100,)),
    ("hma:20", "HMA", C, (20,)),
    ("alma:9,0.85,6", "ALMA", C, (9, 6.0, 0.85)),
    ("vwma:20", "VWMA", ("close", "volume"), (20,)),
    ("keltner.upper:20,10,2", "KC", HLC, (20, 10, 2.0)),
    ("kcw:20,10,2", kcw_peer, HLC, (20, 10, 2.0)),
    ("donchian:20", "DONCHIAN", HL, (20,)),
    ("ichimoku.senkou_b:9,26,52", "ICHIMOKU", HL, (9, 26, 52), 3),
    ("supertrend:10,3", "SUPERTREND", HLC, (10, 3.0)),
    # Momentum.
    *[(f"apo:12,26,{t}", "APO", C, (12, 26, t)) for t in range(9)],
    ("ppo:12,26,0", "PPO", C, (12, 26, 0)),
    ("ppo:12,26,1", "PPO", C, (12, 26, 1)),
    ("ppo:12,26,2", "PPO", C, (12, 26, 2)),
    ("ppo:12,26,5", "PPO", C, (12, 26, 5)),
    ("adx:14", "ADX", HLC, (14,)),
    ("adxr:14", "ADXR", HLC, (14,)),
    ("aroon.up:14", "AROON", HL, (14,)),
    ("aroon.down:14", "AROON", HL, (14,)),
    ("aroonosc:14", "AROONOSC", HL, (14,)),
    ("bop", "BOP", OHLC, ()),
    ("cci:14", "CCI", HLC, (14,)),
    ("cmo:14", "CMO", C, (14,)),
    ("dx:14", "DX", HLC, (14,)),
    ("imi:14", "IMI", ("open", "close"), (14,)),
    ("macd:12,26", "MACD", C, (12, 26, 9)),
    ("macd.signal:12,26,9", "MACD", C, (12, 26, 9)),
    ("macd.histogram:12,26,9", "MACD", C, (12, 26, 9)),
    ("macdext:12,0,26,0", "MACDEXT", C, (12, 0, 26, 0, 9, 0)),
    ("macdext.signal:12,0,26,0,9,0", "MACDEXT", C, (12, 0, 26, 0, 9, 0)),
    ("macdext.histogram:12,1,26,1,9,1", "MACDEXT", C, (12, 1, 26, 1, 9, 1)),
    ("macdfix", "MACDFIX", C, (9,)),
    ("macdfix.signal:9", "MACDFIX", C, (9,)),
    ("mfi:14", "MFI", HLCV, (14,)),
    ("minus_di:14", "MINUS_DI", HLC, (14,)),
    ("minus_dm:14", "MINUS_DM", HL, (14,)),
    ("plus_di:14", "PLUS_DI", HLC, (14,)),
    ("plus_dm:14", "PLUS_DM", HL, (14,)),
    ("mom:10", "MOM", C, (10,)),
    ("roc:10", "ROC", C, (10,)),
    ("rocp:10", "ROCP", C, (10,)),
    ("rocr:10", "ROCR", C, (10,)),
    ("rocr100:10", "ROCR100", C, (10,)),
    ("rsi:14", "RSI", C, (14,)),
    ("stoch.k:5,3,0,3,0", "STOCH", HLC, (5, 3, 0, 3, 0)),
    ("stoch.d:5,3,0,3,0", "STOCH", HLC, (5, 3, 0, 3, 0)),
    ("stochf.k:5,3,0", "STOCHF", HLC, (5, 3, 0)),
    ("stochf.d:5,3,0", "STOCHF", HLC, (5, 3, 0)),
    ("stochrsi.k:14,5,3,0", "STOCHRSI", C, (14, 5, 3, 0)),
    ("stochrsi.d:14,5,3,0", "STOCHRSI", C, (14, 5, 3, 0)),
    ("trix:15", "TRIX", C, (15,)),
    ("trix:30", "TRIX", C, (30,)),
    ("ultosc:7,14,28", "ULTOSC", HLC, (7, 14, 28)),
    ("willr:14", "WILLR", HLC, (14,)),
    ("kdj.k", "KDJ", HLC, ()),
    ("chop:14", "CHOP", HLC, (14,)),
    ("cog:10", "CG", C, (10,)),
    ("coppock:10,14,11", "COPPOCK", C, (10, 11, 14)),
    ("stoch_momentum:10,3", "SMI", HLC, (10, 3, 3, 3)),
    ("stoch_momentum.signal:10,3,3", "SMI", HLC, (10, 3, 3, 3)),
    ("ttm_squeeze:20", ttm_squeeze_peer, HLC, (20,)),
    ("ttm_squeeze.on:20,2,1.5", ttm_squeeze_on_peer, HLC, (20, 2.0, 1.5)),
    ("crsi:3,2,100", "CRSI", C, (3, 2, 100)),
    ("dpo:20", "DPO", C, (20,)),
    ("kst", "KST", C, ()),
    ("tsi:25,13", "TSI", C, (25, 13)),
    ("vortex.plus:14", "VORTEX", HLC, (14,)),
    ("wad", "WAD", HLC, ()),
    ("asi:3", "ASI", OHLC, (3.0,)),
    # Volume.
    ("ad", "AD", HLCV, ()),
    ("adosc:3,10", "ADOSC", HLCV, (3, 10)),
    # Long periods: long warm-ups for the segments the EMAs run in.
    ("adosc:100,300", "ADOSC", HLCV, (100, 300)),
    ("obv", "OBV", ("close", "volume"), ()),
    ("cmf:20", "CMF", HLCV, (20,)),
    ("efi:13", "EFI", ("close", "volume"), (13,)),
    ("emv:14", "EMV", ("high", "low", "volume"), (14,)),
    ("nvi", "NVI", ("close", "volume"), ()),
    ("pvi", "PVI", ("close", "volume"), ()),
    ("pvt", "PVT", ("close", "volume"), ()),
    ("vr:26", vr_peer, ("close", "volume"), (26,)),
    # Volatility.
    ("atr:14", "ATR", HLC, (14,)),
    ("natr:14", "NATR", HLC, (14,)),
    ("tr", "TRANGE", HLC, ()),
    ("bbw:20", "BBW", C, (20,)),
    ("mass_index:25", "MASSI", HL, (9, 25)),
    # Price transforms.
    ("avgprice", "AVGPRICE", OHLC, ()),
    ("medprice", "MEDPRICE", HL, ()),
    ("typprice", "TYPPRICE", HLC, ()),
    ("wclprice", "WCLPRICE", HLC, ()),
    ("dev:14", "AVGDEV", C, (14,)),
    # Cycles.
    ("ht_dcperiod", "HT_DCPERIOD", C, ()),
    ("ht_dcphase", "HT_DCPHASE", C, ()),
    ("ht_phasor", "HT_PHASOR", C, ()),
    ("ht_phasor.quadrature", "HT_PHASOR", C, ()),
    ("ht_sine", "HT_SINE", C, ()),
    ("ht_sine.leadsine", "HT_SINE", C, ()),
    ("ht_trendmode", "HT_TRENDMODE", C, ()),
    # Statistics.
    ("beta:5@close,other", "BETA", ("close", "other"), (5,)),
    ("correl:30@close,other", "CORREL", ("close", "other"), (30,)),
    ("linearreg:14", "LINEARREG", C, (14,)),
    ("linearreg_angle:14", "LINEARREG_ANGLE", C, (14,)),
    ("linearreg_intercept:14", "LINEARREG_INTERCEPT", C, (14,)),
    ("linearreg_slope:14", "LINEARREG_SLOPE", C, (14,)),
    ("tsf:14", "TSF", C, (14,)),
    ("stddev:20", "STDDEV", C, (20, 1.0)),
    ("var:5", "VAR", C, (5, 1.0)),
    ("median:30", "MEDIAN", C, (30,)),
    ("quantile:100,0.5", "PERCENTILE", C, (100, 50.0)),
    ("rank:100", "PERCENTRANK", C, (100,)),
    ("kurt:30", "KURTOSIS", C, (30,)),
    # Math operators.
    ("hhv:20", "MAX", ("high",), (20,)),
    ("llv:20", "MIN", ("low",), (20,)),
    ("maxindex:30", "MAXINDEX", C, (30,)),
    ("minindex:30", "MININDEX", C, (30,)),
    ("minmax.max:30", "MINMAX", C, (30,)),
    ("minmax.min:30", "MINMAX", C, (30,)),
    ("minmaxindex.max:30", "MINMAXINDEX", C, (30,)),
    ("minmaxindex.min:30", "MINMAXINDEX", C, (30,)),
    ("sum:30", "SUM", C, (30,)),
]

# The candle patterns: `style.<name>` against TA-Lib's CDL function, the penetration patterns at
# TA-Lib's default penetration (which is ours too).
PATTERNS = [
    "doji", "marubozu", "closingmarubozu", "longline", "shortline", "highwave", "spinningtop", "dragonflydoji",
    "gravestonedoji", "longleggeddoji", "rickshawman", "belthold", "hammer", "hangingman", "invertedhammer",
    "shootingstar", "takuri", "darkcloudcover", "engulfing", "harami", "haramicross", "piercing", "dojistar",
    "homingpigeon", "matchinglow", "inneck", "onneck", "thrusting", "kicking", "kickingbylength",
    "separatinglines", "counterattack", "morningstar", "eveningstar", "morningdojistar", "eveningdojistar",
    "abandonedbaby", "3inside", "3outside", "3whitesoldiers", "3blackcrows", "2crows", "upsidegap2crows",
    "advanceblock", "stalledpattern", "identical3crows", "sticksandwich", "tristar", "unique3river",
    "gapsidesidewhite", "tasukigap", "3starsinsouth", "mathold", "hikkake", "3linestrike", "breakaway",
    "ladderbottom", "concealbabyswall", "risefall3methods", "xsidegap3methods", "hikkakemod",
]

# Bare kernels through the probe library (--kernel): directive -> (probe entry, inputs, parameters).
KERNELS = {
    "ma:20": ("kernels::rolling_mean", C, (20,)),
    "ema:20": ("ma::ema", C, (20,)),
    "wma:20": ("ma::wma", C, (20,)),
    "dema:20": ("cascade::dema", C, (20,)),
    "tema:20": ("cascade::tema", C, (20,)),
    "trima:20": ("cascade::trima", C, (20,)),
    "t3:5,0.7": ("cascade::t3", C, (5, 0.7)),
    "kama:30": ("kama::kama", C, (30,)),
    "kama:30@swing": ("kama::kama", ("swing",), (30,)),
    "macd.signal:12,26,9": ("macd::macd_signal", C, (12, 26, 9)),
    "tr": ("volatility::tr", HLC, ()),
    "atr:14": ("volatility::atr", HLC, (14,)),
    "natr:14": ("volatility::natr", HLC, (14,)),
    "rsi:14": ("oscillators::rsi", C, (14,)),
    "cmo:14": ("oscillators::cmo", C, (14,)),
    "plus_dm:14": ("directional::plus_dm", HL, (14,)),
    "plus_di:14": ("directional::plus_di", HLC, (14,)),
    "dx:14": ("directional::dx", HLC, (14,)),
    "adx:14": ("directional::adx", HLC, (14,)),
    "adxr:14": ("directional::adxr", HLC, (14,)),
    "stddev:20": ("statistic::stddev", C, (20, 1.0)),
    "stoch.k:5,3,0,3,0": ("stochastic::stoch", HLC, (5, 3, 0, 3, 0)),
    "stochf.k:5,3,0": ("stochastic::stochf", HLC, (5, 3, 0)),
    "stochrsi.k:14,5,3,0": ("stochastic::stochrsi", C, (14, 5, 3, 0)),
    "aroonosc:14": ("momentum::aroonosc", HL, (14,)),
    "bop": ("momentum::bop", OHLC, ()),
    "cci:14": ("momentum::cci", HLC, (14,)),
    "imi:14": ("momentum::imi", ("open", "close"), (14,)),
    "mfi:14": ("momentum::mfi", HLCV, (14,)),
    "roc:10": ("momentum::roc", C, (10,)),
    "trix:15": ("momentum::trix", C, (15,)),
    "willr:14": ("momentum::willr", HLC, (14,)),
    "ultosc:7,14,28": ("momentum::ultosc", HLC, (7, 14, 28)),
    "obv": ("volume::obv", ("close", "volume"), ()),
    "ad": ("volume::ad", HLCV, ()),
    "adosc:3,10": ("volume::adosc", HLCV, (3, 10)),
    "adosc:100,300": ("volume::adosc", HLCV, (100, 300)),
    "sar:0.02,0.2": ("sar::sar", HL, (0.02, 0.2)),
    "sarext": ("sar::sarext", HL, (0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)),
    "typprice": ("transform::typprice", HLC, ()),
    "boll.upper:20,2": ("bands::bbands", C, (20, 2.0)),
    "midprice:14": ("oscillators::midprice", HL, (14,)),
    "sum:30": ("math_ops::sum", C, (30,)),
    "maxindex:30": ("math_ops::maxindex", C, (30,)),
    "var:5": ("statistic::var", C, (5,)),
    "linearreg:14": ("statistic::linearreg", C, (14,)),
    "beta:5@close,other": ("statistic::beta", ("close", "other"), (5,)),
    "correl:30@close,other": ("statistic::correl", ("close", "other"), (30,)),
    "mama": ("hilbert::mama", C, (0.5, 0.05, 0)),
    "ht_dcperiod": ("hilbert::ht_dcperiod", C, ()),
    "ht_trendline": ("hilbert::ht_trendline", C, ()),
}

RATIO_GOAL = 1.0
BANDWIDTH_LIMIT = 0.9
# The bytes of released result blocks the allocator keeps for the next result of their size, and the
# least size it keeps (core/util/large_pages): --keep reads past them before timing.
KEPT_BYTES = 64 << 20
KEPT_FROM = 256 << 10


def bars_of(n, gaps, seed=1):
    """Random bars with the columns every line reads. With gaps, a bar opens anywhere in its range,
    so its body and range often clear the previous bar's; without, every bar opens at the previous
    close and spans it, so no bar gaps from the one before."""
    rng = np.random.default_rng(seed)
    b = random_bars(n, rng)
    if not gaps:
        close = b["close"]
        open_ = np.concatenate([[close[0]], close[:-1]])
        b["open"] = open_
        b["high"] = np.maximum(open_, close) + rng.uniform(0.0, 1.0, n)
        b["low"] = np.minimum(open_, close) - rng.uniform(0.0, 1.0, n)
    b["other"] = 50.0 + np.cumsum(rng.normal(0.0, 0.5, n))
    b["period"] = rng.integers(2, 31, n).astype(np.float64)
    b["seven"] = np.full(n, 7.0)
    b["swing"] = 100.0 + 0.01 * (np.arange(n) % 2) + rng.normal(0.0, 1e-4, n)
    return b


class Line:
    def __init__(self, label, directive, fn, columns, args, kwargs=None, reads=None, kernel=None):
        self.label, self.directive, self.fn, self.columns = label, directive, fn, columns
        self.args, self.kwargs = args, kwargs or {}
        self.reads = len(columns) if reads is None else reads
        self.kernel = kernel


def all_lines(patterns):
    out = []
    for directive, name, columns, args, *reads in LINES:
        fn = name if callable(name) else getattr(talib, name, None)
        if fn is not None:
            out.append(Line(directive, directive, fn, columns, args, reads=reads[0] if reads else None,
                            kernel=KERNELS.get(directive)))
    if patterns:
        for p in PATTERNS:
            fn = getattr(talib, "CDL" + p.upper(), None)
            if fn is not None:
                out.append(Line("style." + p, "style." + p, fn, OHLC, ()))
    return out


class Timer:
    """Times `calls` calls of one side per repetition, each on its own clock and call j on the j-th
    set of bars."""

    def __init__(self, frames, data, calls, probe):
        self.frames, self.data, self.calls, self.probe = frames, data, calls, probe

    def first_read(self, line):
        fresh = [self.frames[j].copy() for j in range(self.calls)]
        total = 0.0
        for j in range(self.calls):
            f = fresh[j]
            t = pc()
            r = f[line.directive]
            total += pc() - t
            del r, f
            fresh[j] = None
        return total / self.calls

    def each(self, call):
        """The mean time of call(j) over the sets of bars, its result let go after its clock stops."""
        total = 0.0
        for j in range(self.calls):
            t = pc()
            r = call(j)
            total += pc() - t
            del r
        return total / self.calls

    def talib(self, line):
        inputs = [[d[k] for k in line.columns] for d in self.data]
        return self.each(lambda j: line.fn(*inputs[j], *line.args, **line.kwargs))

    def copy(self, _line):
        xs = [d["close"] for d in self.data]
        return self.each(lambda j: np.copy(xs[j]))

    def kernel(self, line):
        entry, columns, params = line.kernel
        inputs = [[d[k] for k in columns] for d in self.data]
        return sum(self.probe.time_discarding(entry, *inputs[j], params=params) for j in range(self.calls)) / self.calls


class KeepTimer:
    """The pattern of --keep: `calls` reads or calls per side and repetition, every result kept until
    the repetition ends."""

    def __init__(self, frames, data, n, calls):
        self.frames, self.data, self.n, self.calls = frames, data, n, calls
        # Reads that use up the kept blocks of one result's size (a 64 KiB or 2 MiB multiple).
        size = 8 * n
        step = 64 << 10 if size < 4 << 20 else 2 << 20
        size = -(-size // step) * step
        self.drain = KEPT_BYTES // size + 1 if KEPT_FROM <= size <= KEPT_BYTES else 0

    def first_read(self, line, kept):
        m = len(self.frames)
        for j in range(self.drain):
            kept.append(self.frames[j % m].copy()[line.directive])
        fresh = [self.frames[j % m].copy() for j in range(self.calls)]
        total = 0.0
        for f in fresh:
            t = pc()
            r = f[line.directive]
            total += pc() - t
            kept.append(r)
        return total / self.calls

    def each(self, call, kept):
        total = 0.0
        for j in range(self.calls):
            t = pc()
            r = call(j)
            total += pc() - t
            kept.append(r)
        return total / self.calls

    def talib(self, line, kept):
        m = len(self.data)
        inputs = [[self.data[j % m][k] for k in line.columns] for j in range(self.calls)]
        return self.each(lambda j: line.fn(*inputs[j], *line.args, **line.kwargs), kept)

    def fill(self, _line, kept):
        def call(_j):
            a = np.empty(self.n)
            a.fill(1.0)
            return a

        return self.each(call, kept)


def measure_kept(timer, line, repeat, settle):
    sides = [timer.first_read, timer.talib, timer.fill]
    times = [[] for _ in sides]
    for r in range(repeat):
        kept = []
        for k in range(len(sides)):
            i = (r + k) % len(sides)
            times[i].append(sides[i](line, kept))
        del kept
        time.sleep(settle)
    return times


def report_kept_line(line, times):
    ours, theirs, fills = times
    ratios = sorted(o / t for o, t in zip(ours, theirs))
    ratio = statistics.median(ratios)
    over_fill = statistics.median(o / f for o, f in zip(ours, fills))
    text = (f"{line.label:<34}{statistics.mean(ours) * 1e3:>10.3f}{statistics.mean(theirs) * 1e3:>10.3f}"
            f"{statistics.mean(fills) * 1e3:>10.3f}{ratio:>7.2f}  {ratios[0]:.2f}-{ratios[-1]:.2f}{over_fill:>8.2f}")
    verdict = "ok" if ratio <= RATIO_GOAL else "OVER"
    if verdict != "ok":
        text += "  " + verdict
    print(text, flush=True)
    return verdict, ratios


def measure(timer, line, repeat, with_kernel):
    sides = [timer.first_read, timer.talib, timer.copy]
    if with_kernel and line.kernel is not None and timer.probe is not None and timer.probe.has(line.kernel[0]):
        sides.append(timer.kernel)
    times = [[] for _ in sides]
    for r in range(repeat):
        # A rotating order: each side runs first, second and last equally often.
        for k in range(len(sides)):
            i = (r + k) % len(sides)
            times[i].append(sides[i](line))
    return times


def report_line(line, n, times):
    ours, theirs, copies = times[0], times[1], times[2]
    ratios = sorted(o / t for o, t in zip(ours, theirs))
    # Bytes a row: each input read once, the result written once; the copy reads and writes 8.
    fractions = [((line.reads + 1) * 8 * n / o) / (16 * n / c) for o, c in zip(ours, copies)]
    ratio, bw = statistics.median(ratios), statistics.median(fractions)
    text = (f"{line.label:<34}{statistics.median(ours) * 1e3:>10.3f}{statistics.median(theirs) * 1e3:>10.3f}"
            f"{ratio:>7.2f}  {ratios[0]:.2f}-{ratios[-1]:.2f}{bw:>7.2f}")
    if len(times) > 3:
        text += f"{statistics.median(k / t for k, t in zip(times[3], theirs)):>8.2f}"
    else:
        text += f"{'':>8}"
    verdict = "ok" if ratio <= RATIO_GOAL else "memory limit" if bw >= BANDWIDTH_LIMIT else "OVER"
    if verdict != "ok":
        text += "  " + verdict
    print(text, flush=True)
    return verdict, ratios


def run_size(n, gaps, lines, repeat, with_kernel, probe, keep=False, settle=0.0):
    calls = max(1, 200_000 // n)
    frames = [sarnel_rs.DataFrame(bars_of(n, gaps, seed=1 + j)) for j in range(calls)]
    # TA-Lib and the copy read the frames' own columns (zero-copy views), so every side reads the
    # same memory: inputs that one side alone had just read would sit warmer in the caches.
    data = [{k: np.from_dlpack(f[k]) for k in f.columns} for f in frames]
    kind = "with gaps" if gaps else "without gaps"
    if keep:
        kept_calls = max(4, min(20, 12_000_000 // n))
        timer = KeepTimer(frames, data, n, kept_calls)
        print(f"\n{n} rows, bars {kind}; {repeat} repetitions of {kept_calls} kept results per side")
        print(f"{'line':<34}{'ours ms':>10}{'TA ms':>10}{'fill ms':>10}{'ratio':>7}  {'spread':<9}{'/fill':>8}")
    else:
        timer = Timer(frames, data, calls, probe)
        print(f"\n{n} rows, bars {kind}; {repeat} repetitions of {calls} call(s) per side")
        print(f"{'line':<34}{'ours ms':>10}{'TA ms':>10}{'ratio':>7}  {'spread':<9}{'bw':>7}{'kernel':>8}")
    over, spreads = [], []
    for line in lines:
        try:
            if keep:
                verdict, ratios = report_kept_line(line, measure_kept(timer, line, repeat, settle))
            else:
                verdict, ratios = report_line(line, n, measure(timer, line, repeat, with_kernel))
        except Exception as e:  # a line that fails is reported, not fatal
            print(f"{line.label:<34}failed: {type(e).__name__}: {e}", flush=True)
            continue
        spreads.append(ratios[-1] / ratios[0] - 1.0)
        if verdict == "OVER":
            over.append(line.label)
    noise = statistics.median(spreads) if spreads else 0.0
    print(f"{len(over)} of {len(lines)} over the goal at {n} rows {kind}" + (": " + ", ".join(over) if over else ""))
    print(f"noise: median spread of a line's ratios (greatest / least - 1) {noise * 100:.0f}%")
    return over


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rows", type=int, nargs="*", default=None, help="default 10^4, 10^6 and 10^7")
    ap.add_argument("--quick", action="store_true", help="10^4 and 10^6 rows only, 5 repetitions")
    ap.add_argument("--bars", choices=("gaps", "no-gaps", "both"), default="both")
    ap.add_argument("--repeat", type=int, default=None, help="repetitions per line (default 7, --quick 5)")
    ap.add_argument("--only", nargs="*", default=None, help="lines whose label contains any of these words")
    ap.add_argument("--no-patterns", action="store_true", help="leave the candle patterns out")
    ap.add_argument("--kernel", action="store_true", help="also time the bare kernels that have a probe entry")
    ap.add_argument("--keep", action="store_true",
                    help="frames that keep their results, each read once, against TA-Lib keeping its outputs")
    ap.add_argument("--settle", type=float, default=0.0,
                    help="with --keep, seconds to wait after each repetition lets its memory go")
    args = ap.parse_args()
    rows = args.rows or ([10_000, 1_000_000] if args.quick else [10_000, 1_000_000, 10_000_000])
    repeat = args.repeat or (5 if args.quick else 7)
    lines = all_lines(not args.no_patterns)
    if args.only:
        lines = [ln for ln in lines if any(w in ln.label for w in args.only)]
    probe = None
    if args.kernel:
        from bench_util import load_probe

        probe = load_probe()
    cpus = sorted(os.sched_getaffinity(0))
    print(f"TA-Lib {talib.__version__}; running on CPU(s) {cpus}" +
          ("" if len(cpus) == 1 else " (not pinned: run under taskset -c N)"))
    if args.keep:
        print("columns: mean times of a first read kept, of TA-Lib's output kept and of NumPy's empty + fill kept, "
              f"the median ratio to TA-Lib with its least and greatest, and to the fill; goal: ratio <= {RATIO_GOAL}")
    else:
        print("columns: median times of a first read and of TA-Lib, the median ratio with its least and greatest, "
              f"the bandwidth fraction; goal: ratio <= {RATIO_GOAL} or bandwidth >= {BANDWIDTH_LIMIT}")
    kinds = {"gaps": [True], "no-gaps": [False], "both": [True, False]}[args.bars]
    total = []
    for n in rows:
        for gaps in kinds:
            total += [(n, gaps, label) for label in run_size(n, gaps, lines, repeat, args.kernel, probe, args.keep,
                                                                args.settle)]
    print(f"\n{len(total)} lines over the goal in all")


if __name__ == "__main__":
    sys.exit(main())
