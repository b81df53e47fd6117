"""Times the extended indicators next to the same indicators assembled from TA-Lib and pandas
building blocks, in one run.

These indicators have no single-call peer, so each peer is the shortest vectorised composition of
TA-Lib kernels (EMA, ATR, WMA, SMA, MAX, MIN, LINEARREG, RSI, TRANGE) and pandas rolling windows that
computes the same thing. Run after a build (it calls ours through the probe library of the C++ tests):
    .venv/bin/python bench/extended_bench.py [rows]
Prints, per indicator, our time, the peer's time and the ratio (below 1 is faster than the peer).
"""

import sys

import numpy as np
import pandas as pd

from bench_util import best_of, load_probe, random_bars, report, rows_arg


def main():
    rows = rows_arg()
    probe = load_probe()
    try:
        import talib
    except ImportError:
        sys.exit("the peers are built from TA-Lib: install the ta-lib package")

    bars = random_bars(rows, np.random.default_rng(1))
    c, h, lo, v = bars["close"], bars["high"], bars["low"], bars["volume"]

    def wsum(x, n):
        return pd.Series(x).rolling(n).sum().to_numpy()

    def prev(x):
        return np.concatenate([[np.nan], x[:-1]])

    def tsi():
        m = np.concatenate([[np.nan], np.diff(c)])
        return 100 * talib.EMA(talib.EMA(m, 25), 13) / talib.EMA(talib.EMA(np.abs(m), 25), 13)

    def mass():
        e1 = talib.EMA(h - lo, 9)
        return wsum(e1 / talib.EMA(e1, 9), 25)

    def cmf():
        flow = np.where(h > lo, ((c - lo) - (h - c)) / (h - lo) * v, 0.0)
        return wsum(flow, 20) / wsum(v, 20)

    def kst():
        r = {p: talib.ROC(c, p) for p in (10, 15, 20, 30)}
        return (talib.SMA(r[10], 10) + 2 * talib.SMA(r[15], 10) + 3 * talib.SMA(r[20], 10)
                + 4 * talib.SMA(r[30], 15))

    def chop():
        return (np.log10(wsum(talib.TRANGE(h, lo, c), 14) / (talib.MAX(h, 14) - talib.MIN(lo, 14))) * 100
                / np.log10(14))

    # Multi-line entries: the peer computes every line the probe entry returns, each from scratch,
    # as one directive column per line would.
    def keltner():
        return [talib.EMA(c, 20) + s * 2.0 * talib.ATR(h, lo, c, 10) for s in (1.0, -1.0)]

    def pivot():
        levels = [lambda p, hh, ll: p, lambda p, hh, ll: 2 * p - ll, lambda p, hh, ll: 2 * p - hh,
                  lambda p, hh, ll: p + (hh - ll), lambda p, hh, ll: p - (hh - ll),
                  lambda p, hh, ll: hh + 2 * (p - ll), lambda p, hh, ll: ll - 2 * (hh - p)]
        out = []
        for level in levels:
            hh, ll = prev(h), prev(lo)
            out.append(level((hh + ll + prev(c)) / 3, hh, ll))
        return out

    def ichimoku():
        def mid(k):
            return (talib.MAX(h, k) + talib.MIN(lo, k)) / 2

        def lag(x):
            return pd.Series(x).shift(26).to_numpy()

        return [mid(9), mid(26), lag((mid(9) + mid(26)) / 2), lag(mid(52)), c.copy()]

    def vortex():
        return [wsum(np.abs(x), 14) / wsum(talib.TRANGE(h, lo, c), 14) for x in (h - prev(lo), lo - prev(h))]

    def ttm():
        delta = c - ((talib.MAX(h, 20) + talib.MIN(lo, 20)) / 2 + talib.SMA(c, 20)) / 2
        mean, sd, atr = talib.SMA(c, 20), talib.STDDEV(c, 20), talib.SMA(talib.TRANGE(h, lo, c), 20)
        on = ((mean + 2.0 * sd < mean + 1.5 * atr) & (mean - 1.5 * atr < mean - 2.0 * sd)).astype(float)
        return talib.LINEARREG(delta, 20), on

    def coppock():
        return talib.WMA(talib.ROC(c, 14) + talib.ROC(c, 11), 10)

    def vr():
        up = np.where(c > prev(c), v, 0.0)
        down = np.where(c < prev(c), v, 0.0)
        half = wsum(np.where(c == prev(c), v, 0.0), 26) / 2
        return (half + wsum(up, 26)) / (half + wsum(down, 26)) * 100

    cases = [
        ("group_a::efi", (c, v), (13,), lambda: talib.EMA(np.concatenate([[np.nan], np.diff(c) * v[1:]]), 13)),
        ("group_a::pvt", (c, v), (), lambda: np.cumsum(np.concatenate([[0.0], np.diff(c) / c[:-1] * v[1:]]))),
        ("group_a::cmf", (h, lo, c, v), (20,), cmf),
        ("group_a::tsi", (c,), (25, 13), tsi),
        ("group_a::mass_index", (h, lo), (25,), mass),
        ("group_a::kst", (c,), (), kst),
        ("group_a::chop", (h, lo, c), (14,), chop),
        ("group_b::keltner_band", (c, h, lo), (20, 10, 2.0), keltner),
        ("group_b::pivot_points", (h, lo, c), (), pivot),
        ("group_b::ichimoku", (h, lo, c), (9, 26, 52), ichimoku),
        ("group_b::vortex", (h, lo, c), (14,), vortex),
        ("group_b::ttm_squeeze", (h, lo, c), (20, 2.0, 1.5), ttm),
        ("group_b::coppock", (c,), (10, 14, 11), coppock),
        ("group_b::vr", (c, v), (26,), vr),
    ]
    print(f"{rows} rows")
    for name, inputs, params, peer in cases:
        report(name, best_of(lambda: probe.run(name, *inputs, params=params)), best_of(peer))


if __name__ == "__main__":
    main()
