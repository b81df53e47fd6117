"""SAR and SAREXT against TA-Lib on 10^6 bars of several characters, in one run: the stop's time per
row depends on how often it reverses and how often it meets the previous extremes, so one random walk
does not show it. Bars with missing rows (NaN every few bars) are timed too; TA-Lib has no rule for
those, so its time there is only a reference. Goal: <= 1.0x TA-Lib on every clean character.

A last table times first reads of short frames (--short rows of a random walk) two ways: each read
on bars no read met before, and one frame read over and over. Read over and over, the branch
predictor learns where the data-dependent branches of a few thousand rows go (TA-Lib's new-extreme,
clamp and reversal tests, and any of ours), and both sides share its tables, so that column measures
how well the predictor remembers the data more than the first read of a new frame.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/sar_bench.py [--bars N] [--repeat R] [--short N]
"""

import argparse
import statistics
import time

import numpy as np
import sarnel_rs
import talib

from bench_util import load_probe, random_bars

SAREXT_DEFAULT = (0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)


def characters(n, rng):
    """(name, high, low, clean) for bars whose stop reverses and meets the extremes at different rates."""
    walk = random_bars(n, rng)
    out = [("random walk", walk["high"], walk["low"], True)]
    close = 100.0 + np.cumsum(0.5 + 0.01 * rng.normal(0.0, 1.0, n))
    out.append(("steady trend", close + rng.uniform(0, 2, n), close - rng.uniform(0, 2, n), True))
    close = 100.0 + rng.normal(0.0, 1.0, n)
    out.append(("noise", close + rng.uniform(0, 2, n), close - rng.uniform(0, 2, n), True))
    close = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    out.append(("narrow bars", close + rng.uniform(0, 0.1, n), close - rng.uniform(0, 0.1, n), True))
    for gap in (5, 100, 3000):
        high, low = walk["high"].copy(), walk["low"].copy()
        high[::gap] = np.nan
        low[::gap] = np.nan
        out.append((f"NaN every {gap}", high, low, False))
    return out


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bars", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--short", type=int, default=10_000, help="rows of the short frames")
    args = ap.parse_args()
    probe = load_probe()
    rng = np.random.default_rng(3)
    print(f"{args.bars} bars, best of {args.repeat}; goal: <= 1.0x TA-Lib on clean bars")
    print(f"{'bars':<16}{'function':<9}{'ours ms':>9}{'TA-Lib ms':>11}{'ratio':>8}")
    over = []
    for name, high, low, clean in characters(args.bars, rng):
        for label, entry, params, theirs in (
            ("SAR", "sar::sar", (0.02, 0.2), lambda: talib.SAR(high, low, 0.02, 0.2)),
            ("SAREXT", "sar::sarext", SAREXT_DEFAULT, lambda: talib.SAREXT(high, low)),
        ):
            fns = [lambda: probe.run_discarding(entry, high, low, params=params), theirs]
            best = [float("inf")] * 2
            for _ in range(args.repeat):
                for i, fn in enumerate(fns):
                    best[i] = min(best[i], timed(fn))
            ratio = best[0] / best[1]
            note = "" if clean else "  (reference only)"
            if clean and ratio > 1.0:
                over.append(f"{label} on {name}")
                note = "  over the goal"
            print(f"{name:<16}{label:<9}{best[0] * 1e3:>9.2f}{best[1] * 1e3:>11.2f}{ratio:>8.2f}{note}")
    print(f"{len(over)} over the goal" + (": " + ", ".join(over) if over else ""))
    short_frames(args.short, args.repeat)


def short_frames(n, repeat, frames=100):
    """Median ratios of first reads of `frames` frames of n rows (each read on a copy of its frame, as
    kernels_vs_talib.py reads): on new bars each read, then on the same bars every read."""
    walk = random_bars(n * frames, np.random.default_rng(5))
    cols = ("open", "high", "low", "close", "volume")
    built = [sarnel_rs.DataFrame({c: walk[c][j * n:(j + 1) * n].copy() for c in cols}) for j in range(frames)]
    arrays = [(np.from_dlpack(f["high"]), np.from_dlpack(f["low"])) for f in built]
    print(f"\n{n} rows, first reads of {frames} frames per side, median of {repeat}")
    print(f"{'function':<9}{'new bars each read':>20}{'same bars every read':>22}")
    for label, directive, theirs in (
        ("SAR", "sar:0.02,0.2", lambda h, l: talib.SAR(h, l, 0.02, 0.2)),
        ("SAREXT", "sarext", lambda h, l: talib.SAREXT(h, l)),
    ):
        cells = []
        for same in (False, True):
            ratios = []
            for r in range(repeat):
                picked = [r % frames] * frames if same else range(frames)
                copies = [built[j].copy() for j in picked]
                ours = 0.0
                for f in copies:
                    start = time.perf_counter()
                    out = f[directive]
                    ours += time.perf_counter() - start
                    del out
                mine = 0.0
                for j in picked:
                    h, l = arrays[j]
                    start = time.perf_counter()
                    out = theirs(h, l)
                    mine += time.perf_counter() - start
                    del out
                ratios.append(ours / mine)
            cells.append(statistics.median(ratios))
        print(f"{label:<9}{cells[0]:>20.2f}{cells[1]:>22.2f}")

if __name__ == "__main__":
    main()
