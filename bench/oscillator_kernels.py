"""Times the stochastic, momentum, volume, SAR, transform, band and statistic kernels against TA-Lib
on 10^6 random bars, in one run, and prints our time over theirs.

Run after building the C++ tests (the kernel probe library):  python bench/oscillator_kernels.py
"""

import pathlib
import sys
import time

import numpy as np
import talib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import kernel_probe  # noqa: E402

N = 1_000_000
rng = np.random.default_rng(3)
close = 100.0 + np.cumsum(rng.normal(0.0, 1.0, N))
high = close + rng.uniform(0.0, 2.0, N)
low = close - rng.uniform(0.0, 2.0, N)
open_ = low + (high - low) * rng.uniform(0.0, 1.0, N)
volume = rng.uniform(1e3, 1e5, N)
other = 50.0 + np.cumsum(rng.normal(0.0, 0.5, N))

SAREXT = (0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)
# (label, probe entry, inputs, params, TA-Lib call)
RUNS = [
    ("STOCH 5,3,3", "stochastic::stoch", (high, low, close), (5, 3, 0, 3, 0), lambda: talib.STOCH(high, low, close)),
    ("STOCH %D default", "stochastic::stoch_d_default", (high, low, close), (),
     lambda: talib.STOCH(high, low, close)),
    ("STOCHRSI %D dflt", "stochastic::stochrsi_d_default", (close,), (), lambda: talib.STOCHRSI(close)),
    ("STOCHF 5,3", "stochastic::stochf", (high, low, close), (5, 3, 0), lambda: talib.STOCHF(high, low, close)),
    ("STOCHRSI 14,5,3", "stochastic::stochrsi", (close,), (14, 5, 3, 0), lambda: talib.STOCHRSI(close)),
    ("AROONOSC 14", "momentum::aroonosc", (high, low), (14,), lambda: talib.AROONOSC(high, low)),
    ("BOP", "momentum::bop", (open_, high, low, close), (), lambda: talib.BOP(open_, high, low, close)),
    ("CCI 14", "momentum::cci", (high, low, close), (14,), lambda: talib.CCI(high, low, close)),
    ("IMI 14", "momentum::imi", (open_, close), (14,), lambda: talib.IMI(open_, close)),
    ("MFI 14", "momentum::mfi", (high, low, close, volume), (14,), lambda: talib.MFI(high, low, close, volume)),
    ("ROC 10", "momentum::roc", (close,), (10,), lambda: talib.ROC(close)),
    ("TRIX 15", "momentum::trix", (close,), (15,), lambda: talib.TRIX(close, 15)),
    ("WILLR 14", "momentum::willr", (high, low, close), (14,), lambda: talib.WILLR(high, low, close)),
    ("ULTOSC 7,14,28", "momentum::ultosc", (high, low, close), (7, 14, 28), lambda: talib.ULTOSC(high, low, close)),
    ("OBV", "volume::obv", (close, volume), (), lambda: talib.OBV(close, volume)),
    ("AD", "volume::ad", (high, low, close, volume), (), lambda: talib.AD(high, low, close, volume)),
    ("ADOSC 3,10", "volume::adosc", (high, low, close, volume), (3, 10),
     lambda: talib.ADOSC(high, low, close, volume)),
    ("SAR", "sar::sar", (high, low), (0.02, 0.2), lambda: talib.SAR(high, low)),
    ("SAREXT", "sar::sarext", (high, low), SAREXT, lambda: talib.SAREXT(high, low)),
    ("TYPPRICE", "transform::typprice", (high, low, close), (), lambda: talib.TYPPRICE(high, low, close)),
    ("BBANDS 20", "bands::bbands", (close,), (20, 2.0), lambda: talib.BBANDS(close, 20)),
    ("MIDPRICE 14", "oscillators::midprice", (high, low), (14,), lambda: talib.MIDPRICE(high, low)),
    ("MAX 10 (hhv)", "oscillators::hhv", (close,), (10,), lambda: talib.MAX(close, 10)),
    ("SUM 30", "math_ops::sum", (close,), (30,), lambda: talib.SUM(close)),
    ("MAXINDEX 30", "math_ops::maxindex", (close,), (30,), lambda: talib.MAXINDEX(close)),
    ("VAR 5", "statistic::var", (close,), (5,), lambda: talib.VAR(close)),
    ("LINEARREG 14", "statistic::linearreg", (close,), (14,), lambda: talib.LINEARREG(close)),
    ("BETA 5", "statistic::beta", (close, other), (5,), lambda: talib.BETA(close, other)),
    ("CORREL 30", "statistic::correl", (close, other), (30,), lambda: talib.CORREL(close, other)),
]


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    probe = kernel_probe.load()
    if probe is None:
        sys.exit("kernel probe library not built: build the C++ tests first")
    print(f"{N} bars, best of 5; ratio = ours / TA-Lib (below 1 is faster)")
    print(f"{'indicator':<18}{'ours ms':>10}{'TA-Lib ms':>11}{'ratio':>8}")
    # Our times include the probe's calling cost (a NaN fill and a copy of every output): the
    # first line shows it on a kernel that does almost nothing.
    base = best_of(lambda: probe.run("transform::medprice", high, low))
    print(f"{'probe + medprice':<18}{base * 1e3:>10.2f}{best_of(lambda: (high + low) * 0.5) * 1e3:>11.2f}  (numpy)")
    for label, entry, inputs, params, theirs in RUNS:
        ours_t = best_of(lambda: probe.run(entry, *inputs, params=params))
        theirs_t = best_of(theirs)
        print(f"{label:<18}{ours_t * 1e3:>10.2f}{theirs_t * 1e3:>11.2f}{ours_t / theirs_t:>8.2f}")


if __name__ == "__main__":
    main()
