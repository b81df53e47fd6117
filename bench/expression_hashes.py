"""Hashes every output bit of cached expressions (commands inside operators, commands over written
operand expressions, numbers on either side) over the adversarial inputs of bit_hashes.py, to prove that
a change meant only for speed leaves every value, and every record a refresh continues from, as it was.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/expression_hashes.py --save before.json
    ... rebuild ...
    PYTHONPATH=build/src/python:python .venv/bin/python bench/expression_hashes.py --check before.json

Each expression is read on a fresh frame, then on a frame seeded over the first part that gets the rest
appended one bar and then a block at a time (the refresh continues from the records of the first
read), on a bounded frame, and on a time-frame frame whose last row is a forming bar.
"""

import argparse
import hashlib

import numpy as np

import sarnel_rs as s
from bench_util import SMOKE
from bit_hashes import kinds, output_bits, run, save_or_check, walk

EXPRESSIONS = [
    "ema:50 > ema:200", "rsi:14 < 30", "30 > rsi:14", "macd.signal > macd", "ma:20@(close - open)",
    "ema:5@(ema:5)", "boll@(ema:5)", "close > ma:20", "close > open", "(ema:5 + ema:10) / 2", "rsi:14 > 70",
    "ema:5 // ema:20", "ema:5 \\\\ ema:20", "ema:5 >< ema:20", "macd // macd.signal", "-ema:5 < -close",
    "~(rsi:14 > 50)", "(rsi:14 > 50) & (close > ema:20)", "ema:3@(rsi:14) > 50", "atr:14@(high*1),(low*1)",
    "obv > ema:5@obv", "close > hhv:20", "mom:5@(ema:10) > 0", "maxindex:10 > 5", "ma:5 // ma:20",
    "boll.lower@(ema:5) < close", "rsi:14@(high - low)", "stddev:10@(ema:5)", "sum:5@(close > open)",
    "increase:3@(ema:5)", "correl:14@(ema:5),(ema:9)", "macd.signal@(close - ema:20)", "bbi@(rsi:14)",
    "stochrsi.k@(ema:5)", "stochrsi.d@(close * 2)", "kama:10 - 1", "1 - kama:10", "close / 0", "0 / close",
    "2 * atr:14", "atr:14 * 2", "ema:5 // 100", "100 // ema:5", "(close > open) & 1", "1 | (close > open)",
    "-1 + sar", "adx:14 >= 25", "25 <= adx:14", "tema:5 != 0", "obv == 0", "ema:5@(close * 2) > 100",
    "ema:20@(1 - close)", "t3:5@(close / 2)", "dema:5 > tema:5", "trix:6 > 0", "ad > adosc",
    # Operators where NaNs of two payloads meet in one row.
    "high - low", "high + low", "(high + low) / 2", "high * low", "low / high", "-(high - low)",
    "(high - low) + (low - high)", "2 - (high + low) * 0.5", "(close - open) * (high - low)", "-high - -low",
    "ema:5 - high", "high / ema:5 + low",
    # Supertrend over computed operands (its batch values) and as an operand.
    "supertrend:10,3@(high * 1),(low * 1),(close * 1)", "supertrend.direction:3,1@(high - 0),(low - 0),(close - 0)",
    "supertrend:1,2@(ema:3@high),(ema:3@low),(ema:3)", "close > supertrend:10,3", "ema:5@(supertrend:7,1.5)",
    # Operands in every slot, nested, and over the default series in the others.
    "atr:14@(close),(high),(low)", "mavp:2,30@,(volume / 1000)", "correl:14@(close),(open - 1)",
    "ma:10@(ema:5@(close - open))", "medprice@(high * 2),(low * 2)", "ema:5@(close - open)",
    "hhv:5@(close - open) > 0", "mom:3@(close > open)", "adx:14@(high + 1)", "cci:14@,,(close * 2)",
    "tr@(high + 1)", "macd@(close - open)",
    # Operands of row-wise arithmetic, read straight from the new cells: NaNs meeting, division by zero,
    # signed zeros, numbers alone.
    "rsi:14@((high + low) / 2)", "ma:3@(close / (open - open))", "sum:4@(-(high - low) * 0.5)",
    "hhv:3@(volume * -0.0)", "ema:5@(high + low)", "atr:14@(high * 1),(low * 1)", "ma:2@(2 - 3)",
    "correl:5@(close - open),(0 / (high - high))",
    # Candle patterns over written operands, alone and inside expressions.
    "ema:5 + style.doji@open", "style.belthold@(ad)", "style.engulfing@(open),(high),(low),(ema:3)",
    "kama:9 * style.hammer@,,,(close)", "stochf.k:9,,1@,(ema:3)", "ma:5@(stochf.k:,,1)",
    # Positions of the extremes, counted from the frame's origin: the default operand written, inside
    # operators, over operands and as operands, beside recursive commands and the Hilbert engine.
    "maxindex:10@close", "maxindex:10@(close)", "maxindex:10 + 0", "-minindex:7@low", "ma:5@(maxindex:10)",
    "minmaxindex.min:9@(high - low)", "maxindex:10@(ema:5)", "ema:3@(minindex:12) - rsi:5",
    "maxindex:6 + ht_trendmode", "maxindex:7 - ma:10,7", "maxindex:40@(close * 1) - minindex:40",
]

TF_ROWS = 400


def minutes(bars):
    n = len(bars["close"])
    t = np.datetime64("2024-01-02T09:30") + np.cumsum(np.where(np.arange(n) % 7 == 3, 2, 1)).astype(
        "timedelta64[m]")
    return s.DataFrame(bars, index=s.to_datetime(t.astype("datetime64[ns]")))


def run_bounded(d, bars, h):
    n = len(bars["close"])
    first = max(0, n - min(n // 2, 40))
    try:
        df = s.DataFrame({k: v[:first] for k, v in bars.items()}, window=30, max_lookback=250)
        h.update(output_bits(df[d]))
        for i in range(first, n):
            df.append({k: v[i].item() for k, v in bars.items()})
            h.update(output_bits(df[d]))
    except Exception as e:
        h.update(f"{type(e).__name__}: {e}".encode())


def run_forming(d, bars, h):
    n = len(bars["close"])
    if n < 20:
        return
    m = minutes(bars)
    first = n - min(n // 2, 40)
    try:
        df = m.iloc[0:first].cumulate("5m")
        h.update(output_bits(df[d]))
        for i in range(first, n):
            df.append(m.iloc[i:i + 1])
            if i % 3 == 0:
                h.update(output_bits(df[d]))
        h.update(output_bits(df[d]))
    except Exception as e:
        h.update(f"{type(e).__name__}: {e}".encode())


def hashes(expressions):
    out = {}
    inputs = list(kinds())
    inputs.append(("walk_long", walk(20_000, 12)))
    if SMOKE:
        expressions, inputs = expressions[:3], inputs[:1]
    for d in expressions:
        h = hashlib.sha256()
        for name, bars in inputs:
            h.update(name.encode())
            run(d, bars, h)
            run_bounded(d, bars, h)
            run_forming(d, bars, h)
        out[d] = h.hexdigest()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--save")
    ap.add_argument("--check")
    args = ap.parse_args()
    save_or_check(hashes(EXPRESSIONS), "expression", args.save, args.check)


if __name__ == "__main__":
    main()
