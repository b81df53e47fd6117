"""Times our indicators against TA-Lib on 10^6 random bars and prints the ratios.

Run after a build (bash scripts/test.sh, or cmake --build build):
    PYTHONPATH=build/src/python:python .venv/bin/python bench/kernels_vs_talib.py [--bars N] [--repeat R] [--only LABEL ...]

Per indicator, three times (best of R, the three taking turns):
  - first read: `df[directive]` on a fresh copy of a frame built before the timing, which computes
    the column and the state it is later continued from;
  - kernel: the bare kernel through the kernel probe library (tests/cpp/tools), its result dropped, so
    the time is the kernel with its own result allocation; the library times the call itself, as
    the ctypes conversion of the arguments costs several times what TA-Lib's compiled binding does;
  - TA-Lib: the function with its output arrays (NumPy asks for huge pages for large arrays, so its
    fresh result costs fewer page faults than ours).
All three read the same input memory (the frame's columns). The ratios are first read / TA-Lib and
kernel / TA-Lib; the goal is <= 1.0x TA-Lib for each. A kernel with two outputs is timed against
the TA-Lib functions that give the same two (MEAN+STD against SMA and STDDEV); lines marked
"(reference)" compare against a TA-Lib function that gives less and are outside the goal.
"""

import argparse
import time

import numpy as np
import talib

from bench_util import load_probe, random_bars

try:
    import sarnel_rs
except ImportError:  # the kernel lines still run without the module
    sarnel_rs = None

HLC = ("high", "low", "close")
HL = ("high", "low")
HLCV = ("high", "low", "close", "volume")
C = ("close",)


def sma_and_stddev(x, n):
    """TA-Lib's mean and deviation of each window as two columns, as the band width's kernel gives them."""
    return talib.SMA(x, n), talib.STDDEV(x, n, 1.0)


# Lines whose TA-Lib side computes less than our kernel: printed, not held to the goal.
REFERENCE_ONLY = {"MEAN+STD 20 vs STDDEV"}

# (label, probe entry, inputs, probe params, TA-Lib function, TA-Lib arguments[, directive])
CASES = [
    ("SMA 20", "kernels::rolling_mean", C, (20,), talib.SMA, (20,), "ma:20"),
    ("MAX 20", "kernels::rolling_max", C, (20,), talib.MAX, (20,)),
    ("MIN 20", "kernels::rolling_min", C, (20,), talib.MIN, (20,)),
    ("EMA 20", "ma::ema", C, (20,), talib.EMA, (20,), "ema:20"),
    ("WMA 20", "ma::wma", C, (20,), talib.WMA, (20,), "wma:20"),
    ("DEMA 20", "cascade::dema", C, (20,), talib.DEMA, (20,), "dema:20"),
    ("TEMA 20", "cascade::tema", C, (20,), talib.TEMA, (20,), "tema:20"),
    ("TRIMA 20", "cascade::trima", C, (20,), talib.TRIMA, (20,), "trima:20"),
    ("T3 5", "cascade::t3", C, (5, 0.7), talib.T3, (5, 0.7), "t3:5,0.7"),
    ("KAMA 30", "kama::kama", C, (30,), talib.KAMA, (30,), "kama:30"),
    # A price that swings back and forth by a cent with no net move: the smoothing stays near its
    # slowest, and the average forgets its past over thousands of rows.
    ("KAMA 30 swing", "kama::kama", ("swing",), (30,), talib.KAMA, (30,), "kama:30@swing"),
    ("MACD 12/26/9 signal", "macd::macd_signal", C, (12, 26, 9), talib.MACD, (12, 26, 9), "macd.signal:12,26,9"),
    ("TRANGE", "volatility::tr", HLC, (), talib.TRANGE, (), "tr"),
    ("ATR 14", "volatility::atr", HLC, (14,), talib.ATR, (14,), "atr:14"),
    ("NATR 14", "volatility::natr", HLC, (14,), talib.NATR, (14,), "natr:14"),
    ("RSI 14", "oscillators::rsi", C, (14,), talib.RSI, (14,), "rsi:14"),
    ("CMO 14", "oscillators::cmo", C, (14,), talib.CMO, (14,), "cmo:14"),
    ("PLUS_DM 14", "directional::plus_dm", HL, (14,), talib.PLUS_DM, (14,), "plus_dm:14"),
    ("PLUS_DI 14", "directional::plus_di", HLC, (14,), talib.PLUS_DI, (14,), "plus_di:14"),
    ("DX 14", "directional::dx", HLC, (14,), talib.DX, (14,), "dx:14"),
    ("ADX 14", "directional::adx", HLC, (14,), talib.ADX, (14,), "adx:14"),
    ("ADXR 14", "directional::adxr", HLC, (14,), talib.ADXR, (14,), "adxr:14"),
    ("STDDEV 20", "statistic::stddev", C, (20, 1.0), talib.STDDEV, (20, 1.0), "stddev:20"),
    # The mean and the deviation as two columns (the band width's kernel) against TA-Lib's SMA and
    # STDDEV, the same two columns. The next line keeps the older comparison against STDDEV alone
    # (one output, one division less per row): printed for reference, outside the goal.
    ("MEAN+STD 20", "kernels::rolling_mean_std", C, (20,), sma_and_stddev, (20,)),
    ("MEAN+STD 20 vs STDDEV", "kernels::rolling_mean_std", C, (20,), talib.STDDEV, (20, 1.0)),
    ("STOCH 5/3/3", "stochastic::stoch", HLC, (5, 3, 0, 3, 0), talib.STOCH, (), "stoch.k:5,3,0,3,0"),
    ("STOCH %D default", "stochastic::stoch_d_default", HLC, (), talib.STOCH, (), "stoch.d"),
    ("STOCHF %D default", "stochastic::stochf_d_default", HLC, (), talib.STOCHF, (), "stochf.d"),
    ("STOCHF 5/3", "stochastic::stochf", HLC, (5, 3, 0), talib.STOCHF, (), "stochf.k:5,3,0"),
    ("STOCHRSI 14/5/3", "stochastic::stochrsi", C, (14, 5, 3, 0), talib.STOCHRSI, (), "stochrsi.k:14,5,3,0"),
    ("STOCHRSI %D default", "stochastic::stochrsi_d_default", C, (), talib.STOCHRSI, ()),
    ("AROONOSC 14", "momentum::aroonosc", HL, (14,), talib.AROONOSC, (14,), "aroonosc:14"),
    ("BOP", "momentum::bop", ("open", "high", "low", "close"), (), talib.BOP, (), "bop"),
    ("CCI 14", "momentum::cci", HLC, (14,), talib.CCI, (14,), "cci:14"),
    ("IMI 14", "momentum::imi", ("open", "close"), (14,), talib.IMI, (14,), "imi:14"),
    ("MFI 14", "momentum::mfi", HLCV, (14,), talib.MFI, (14,), "mfi:14"),
    ("ROC 10", "momentum::roc", C, (10,), talib.ROC, (10,), "roc:10"),
    ("TRIX 15", "momentum::trix", C, (15,), talib.TRIX, (15,), "trix:15"),
    ("WILLR 14", "momentum::willr", HLC, (14,), talib.WILLR, (14,), "willr:14"),
    ("ULTOSC 7/14/28", "momentum::ultosc", HLC, (7, 14, 28), talib.ULTOSC, (7, 14, 28), "ultosc:7,14,28"),
    ("OBV", "volume::obv", ("close", "volume"), (), talib.OBV, (), "obv"),
    ("AD", "volume::ad", HLCV, (), talib.AD, (), "ad"),
    ("ADOSC 3/10", "volume::adosc", HLCV, (3, 10), talib.ADOSC, (3, 10), "adosc:3,10"),
    # Long periods: long warm-ups for the segments the EMAs run in.
    ("ADOSC 100/300", "volume::adosc", HLCV, (100, 300), talib.ADOSC, (100, 300), "adosc:100,300"),
    ("ADOSC 200/1000", "volume::adosc", HLCV, (200, 1000), talib.ADOSC, (200, 1000), "adosc:200,1000"),
    ("SAR", "sar::sar", HL, (0.02, 0.2), talib.SAR, (0.02, 0.2), "sar:0.02,0.2"),
    ("SAREXT", "sar::sarext", HL, (0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), talib.SAREXT, (), "sarext"),
    ("TYPPRICE", "transform::typprice", HLC, (), talib.TYPPRICE, (), "typprice"),
    ("BBANDS 20", "bands::bbands", C, (20, 2.0), talib.BBANDS, (20, 2.0, 2.0), "boll.upper:20,2"),
    ("MIDPRICE 14", "oscillators::midprice", HL, (14,), talib.MIDPRICE, (14,), "midprice:14"),
    ("MAX 10 (hhv)", "oscillators::hhv", C, (10,), talib.MAX, (10,)),
    ("SUM 30", "math_ops::sum", C, (30,), talib.SUM, (30,), "sum:30"),
    ("MAXINDEX 30", "math_ops::maxindex", C, (30,), talib.MAXINDEX, (30,), "maxindex:30"),
    ("VAR 5", "statistic::var", C, (5,), talib.VAR, (5,), "var:5"),
    ("LINEARREG 14", "statistic::linearreg", C, (14,), talib.LINEARREG, (14,), "linearreg:14"),
    ("BETA 5", "statistic::beta", ("close", "other"), (5,), talib.BETA, (5,)),
    ("CORREL 30", "statistic::correl", ("close", "other"), (30,), talib.CORREL, (30,)),
    ("MAMA", "hilbert::mama", C, (0.5, 0.05, 0), talib.MAMA, (0.5, 0.05), "mama"),
    ("HT_DCPERIOD", "hilbert::ht_dcperiod", C, (), talib.HT_DCPERIOD, (), "ht_dcperiod"),
    ("HT_DCPHASE", "hilbert::ht_dcphase", C, (), talib.HT_DCPHASE, (), "ht_dcphase"),
    ("HT_PHASOR", "hilbert::ht_phasor", C, (0,), talib.HT_PHASOR, (), "ht_phasor"),
    ("HT_SINE", "hilbert::ht_sine", C, (), talib.HT_SINE, (), "ht_sine"),
    ("HT_TRENDLINE", "hilbert::ht_trendline", C, (), talib.HT_TRENDLINE, (), "ht_trendline"),
    ("HT_TRENDMODE", "hilbert::ht_trendmode", C, (), talib.HT_TRENDMODE, (), "ht_trendmode"),
    # The periods: random whole numbers 2..30, or 7 on every row.
    ("MAVP 2/30 SMA", "ma_type::mavp", ("close", "period"), (2, 30, 0), talib.MAVP, (2, 30, 0), "mavp:2,30,0@close,period"),
    ("MAVP 2/30 SMA p=7", "ma_type::mavp", ("close", "seven"), (2, 30, 0), talib.MAVP, (2, 30, 0), "mavp:2,30,0@close,seven"),
    ("MAVP 2/30 EMA p=7", "ma_type::mavp", ("close", "seven"), (2, 30, 1), talib.MAVP, (2, 30, 1), "mavp:2,30,1@close,seven"),
    ("MAVP 2/30 MAMA p=7", "ma_type::mavp", ("close", "seven"), (2, 30, 7), talib.MAVP, (2, 30, 7), "mavp:2,30,7@close,seven"),
]


def best_alternating(fns, runs):
    """The best of `runs` times of each function, taking turns so that all see the same machine load."""
    best = [float("inf")] * len(fns)
    for _ in range(runs):
        for i, fn in enumerate(fns):
            best[i] = min(best[i], fn())
    return best


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    fn(*args, **kwargs)
    return time.perf_counter() - start


def first_read(frame, directive):
    """The time of `directive` read from a fresh copy of the frame, the copy made before the clock starts."""
    fresh = frame.copy()
    start = time.perf_counter()
    fresh[directive]
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bars", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--only", nargs="*", default=None, help="labels starting with any of these words")
    args = ap.parse_args()
    probe = load_probe("kernel probe library not built: run bash scripts/test.sh (or cmake --build build) first")
    rng = np.random.default_rng(1)
    bars = random_bars(args.bars, rng)
    bars["other"] = 50.0 + np.cumsum(rng.normal(0.0, 0.5, args.bars))
    bars["period"] = rng.integers(2, 31, args.bars).astype(np.float64)
    bars["seven"] = np.full(args.bars, 7.0)
    bars["swing"] = 100.0 + 0.01 * (np.arange(args.bars) % 2) + rng.normal(0.0, 1e-4, args.bars)
    columns = ("open", "high", "low", "close", "volume", "period", "seven", "swing")
    frame = sarnel_rs.DataFrame({k: bars[k] for k in columns}) if sarnel_rs else None
    if frame is not None:
        # The kernel and TA-Lib read the frame's own columns (zero-copy views), so all three read the
        # same memory: inputs that one of them alone has just read would sit warmer in the caches.
        bars.update({k: np.from_dlpack(frame[k]) for k in columns})
    print(f"{args.bars} bars, best of {args.repeat}; goal: first read and kernel <= 1.0x TA-Lib")
    print(f"{'indicator':<22}{'first ms':>10}{'kernel ms':>11}{'TA-Lib ms':>11}{'first/TA':>10}{'kernel/TA':>11}")
    over = []
    for label, entry, inputs, params, func, targs, *directive in CASES:
        if not probe.has(entry):
            continue
        if args.only and not any(label.startswith(w) for w in args.only):
            continue
        data = [bars[k] for k in inputs]
        fns = [lambda: probe.time_discarding(entry, *data, params=params), lambda: timed(func, *data, *targs)]
        if directive and frame is not None:
            fns.append(lambda: first_read(frame, directive[0]))
        times = best_alternating(fns, args.repeat)
        kernel, theirs = times[0], times[1]
        first = times[2] if len(times) > 2 else None
        line = f"{label:<22}"
        line += f"{first * 1e3:>10.2f}" if first is not None else f"{'-':>10}"
        line += f"{kernel * 1e3:>11.2f}{theirs * 1e3:>11.2f}"
        line += f"{first / theirs:>10.2f}" if first is not None else f"{'-':>10}"
        line += f"{kernel / theirs:>11.2f}"
        worst = max(kernel, first or 0.0) / theirs
        if label in REFERENCE_ONLY:
            line += "  (reference)"
        elif worst > 1.0:
            over.append(label)
            line += "  over the goal"
        print(line)
    print(f"{len(over)} over the goal" + (": " + ", ".join(over) if over else ""))


if __name__ == "__main__":
    main()
