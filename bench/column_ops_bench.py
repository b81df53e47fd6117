"""Column operations against NumPy's equivalent, and sort_values against polars on one thread, at
10^6 and 10^7 rows, with each line's share of the machine's copy bandwidth.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/column_ops_bench.py [--rows 1000000,10000000]
        [--reps 15] [--cpu N]

The process pins itself to one core (the last one it may run on, or --cpu) before it imports
polars, with POLARS_MAX_THREADS=1 set. Each line runs ours and the peer's call in pairs, the order
alternating from one pair to the next, and prints the medians of the two times and of the per-pair
ratios (ours / peer; below 1 ours is faster), and the spread of those ratios (the middle half, as a
share of the median): the noise of a shared machine. Times are the process's CPU time (user and
system, every thread), so that the time other processes take the core away is left out; on an idle
machine they equal the wall time.

Bandwidth: a line's bytes moved are the bytes it reads plus the bytes it writes (a float64 row 8, a
bool row 1); its fraction is those bytes per second against a copy into a new array of the same size
(np.copy of the float64 column, bytes read and written) measured in the same run, pairs interleaved
with the lines. A line that moves its bytes within 10% of the copy's speed (fraction >= 0.9) is at
the memory limit. Goals: <= 1.1x NumPy (or at the memory limit); sort_values <= 1.0x polars.
"""

import argparse
import gc
import os
import statistics
import time


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", default="1000000,10000000")
    parser.add_argument("--reps", type=int, default=15)
    parser.add_argument("--cpu", type=int, default=None)
    parser.add_argument("--only", default="", help="only the lines whose name holds this text")
    return parser.parse_args()


ARGS = arguments()
# One core for the whole process (polars' pool included), and one thread for polars.
CORE = sorted(os.sched_getaffinity(0))[-1] if ARGS.cpu is None else ARGS.cpu
os.sched_setaffinity(0, {CORE})
os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import polars as pl  # noqa: E402

import sarnel_rs as s  # noqa: E402


def timed(fn, calls=1):
    """CPU time of one call, as the mean over `calls` calls in a row (each result freed before the
    next call, so each side finds the allocator as the other left it)."""
    start = time.process_time()
    for _ in range(calls):
        fn()
    return (time.process_time() - start) / calls


def paired(ours, peer, reps):
    """Median times of both sides and the median and middle-half spread of the per-pair ratios. A
    sample of a short line is several calls in a row, at least 2 ms of ours."""
    calls = max(1, min(1000, int(0.002 / max(timed(ours), 1e-7))))
    t_ours, t_peer, ratios = [], [], []
    for k in range(reps):
        if k % 2 == 0:
            a = timed(ours, calls)
            b = timed(peer, calls)
        else:
            b = timed(peer, calls)
            a = timed(ours, calls)
        t_ours.append(a)
        t_peer.append(b)
        ratios.append(a / b)
    ratios.sort()
    q1, q3 = ratios[len(ratios) // 4], ratios[(3 * len(ratios)) // 4]
    mid = statistics.median(ratios)
    return statistics.median(t_ours), statistics.median(t_peer), mid, (q3 - q1) / mid


def shift_np(x):
    out = np.empty_like(x)
    out[0] = np.nan
    out[1:] = x[:-1]
    return out


def fillna_np(x, v):
    return np.where(np.isnan(x), v, x)


def lines(n, rng):
    """(name, ours, NumPy's equivalent, bytes read, bytes written) per column operation."""
    a = rng.standard_normal(n)
    b = rng.standard_normal(n)
    holes = a.copy()
    holes[rng.random(n) < 0.1] = np.nan
    ia = rng.integers(-1000, 1000, n)
    ib = rng.integers(-1000, 1000, n)
    df = s.DataFrame({"a": a, "b": b, "holes": holes, "ia": ia, "ib": ib, "m1": a > 0, "m2": b > 0})
    sa, sb, sh, sia, sib, m1, m2 = (df[k] for k in ("a", "b", "holes", "ia", "ib", "m1", "m2"))
    n1, n2 = a > 0, b > 0
    f8, b1 = 8 * n, n
    return [
        ("shift(1)", lambda: sa.shift(1), lambda: shift_np(a), f8, f8),
        ("m1 & m2", lambda: m1 & m2, lambda: n1 & n2, 2 * b1, b1),
        ("m1 | m2", lambda: m1 | m2, lambda: n1 | n2, 2 * b1, b1),
        ("m1 ^ m2", lambda: m1 ^ m2, lambda: n1 ^ n2, 2 * b1, b1),
        ("~m1", lambda: ~m1, lambda: ~n1, b1, b1),
        ("a + b", lambda: sa + sb, lambda: a + b, 2 * f8, f8),
        ("a - b", lambda: sa - sb, lambda: a - b, 2 * f8, f8),
        ("a * b", lambda: sa * sb, lambda: a * b, 2 * f8, f8),
        ("a / b", lambda: sa / sb, lambda: a / b, 2 * f8, f8),
        ("a * 2.5", lambda: sa * 2.5, lambda: a * 2.5, f8, f8),
        ("int64 a + b", lambda: sia + sib, lambda: ia + ib, 2 * f8, f8),
        ("a > b", lambda: sa > sb, lambda: a > b, 2 * f8, b1),
        ("a <= b", lambda: sa <= sb, lambda: a <= b, 2 * f8, b1),
        ("a == b", lambda: sa == sb, lambda: a == b, 2 * f8, b1),
        ("a > 0.5", lambda: sa > 0.5, lambda: a > 0.5, f8, b1),
        ("int64 a > b", lambda: sia > sib, lambda: ia > ib, 2 * f8, b1),
        ("abs", lambda: sa.abs(), lambda: np.abs(a), f8, f8),
        ("round(2)", lambda: sa.round(2), lambda: np.round(a, 2), f8, f8),
        ("clip(-1, 1)", lambda: sa.clip(-1.0, 1.0), lambda: np.clip(a, -1.0, 1.0), f8, f8),
        ("fillna(0.0)", lambda: sh.fillna(0.0), lambda: fillna_np(holes, 0.0), f8, f8),
        ("where(m1, 0.0)", lambda: sa.where(m1, 0.0), lambda: np.where(n1, a, 0.0), f8 + b1, f8),
    ] + cast_lines(n, rng)


# Row widths of the kinds astype converts between, and NumPy's name of each.
KINDS = {"float64": 8, "float32": 4, "int64": 8, "int32": 4, "bool": 1}


def cast_lines(n, rng):
    """~ of each kind (NumPy's `== 0` where the values are not bools) and astype of each kind to
    every other numeric kind. Values are small integers as floats where the target refuses
    fractions (int32), otherwise normal draws, so every cast succeeds."""
    a = rng.standard_normal(n)
    values = {"float64": a, "float32": a.astype(np.float32), "int64": rng.integers(-5, 5, n),
              "int32": rng.integers(-5, 5, n).astype(np.int32), "bool": a > 0}
    whole = np.round(a * 100.0)
    df = s.DataFrame({**values, "whole64": whole, "whole32": whole.astype(np.float32)})
    out = []
    for kind, x in values.items():
        col = df[kind]
        if kind == "bool":
            out.append(("~bool", lambda c=col: ~c, lambda x=x: ~x, n, n))
        else:
            out.append((f"~{kind}", lambda c=col: ~c, lambda x=x: x == 0, KINDS[kind] * n, n))
    for kind, x in values.items():
        for to in KINDS:
            if to == kind:
                continue
            col, src = df[kind], x
            if kind.startswith("float") and to == "int32":
                col, src = df["whole" + kind[-2:]], whole.astype(x.dtype)
            out.append((f"{kind}->{to}", lambda c=col, t=to: c.astype(t), lambda x=src, t=to: x.astype(t),
                        KINDS[kind] * n, KINDS[to] * n))
    return out


def sort_lines(n, rng):
    """(name, ours, polars, pandas' stable sort) per sort line."""
    f = rng.standard_normal(n)
    f[rng.random(n) < 0.05] = np.nan
    walk = 100.0 + np.cumsum(rng.normal(0.0, 0.01, n))
    ints = rng.integers(-(2**62), 2**62, n)
    df = s.DataFrame({"f": f, "walk": walk, "i": ints})
    out = []
    for name, col, values, descending in [("f64, 5% NaN", "f", f, False), ("f64 desc", "f", f, True),
                                          ("f64 walk", "walk", walk, False), ("int64 wide", "i", ints, False)]:
        ours, q, p = df[col], pl.Series(col, values, nan_to_null=values.dtype.kind == "f"), pd.Series(values)
        out.append((f"sort_values {name}", lambda o=ours, d=descending: o.sort_values(ascending=not d),
                    lambda q=q, d=descending: q.sort(descending=d),
                    lambda p=p, d=descending: p.sort_values(ascending=not d, kind="stable")))
    return out


def copy_speed(template, reps=5):
    """Bytes a copy of `template` into a new array moves per second (read and written)."""
    seconds = paired(lambda: np.copy(template), lambda: np.copy(template), reps)[0]
    return 2 * template.nbytes / seconds


def main():
    args = ARGS
    gc.disable()
    print(f"pinned to core {CORE}; {args.reps} interleaved pairs a line (fewer for sorts at 10^7); "
          f"medians of CPU times; spread = middle half of the ratios / median")
    rng = np.random.default_rng(0)
    with np.errstate(all="ignore"):
        for n in (int(x) for x in args.rows.split(",")):
            # The copy a line is held to writes as many bytes as the line does: a float64 or a bool
            # column of n rows, timed after each line so that both see the same machine.
            templates = {8 * n: rng.standard_normal(n), 4 * n: rng.standard_normal(n).astype(np.float32),
                         n: rng.random(n) < 0.5}
            speeds = {size: [] for size in templates}
            rows = []
            for name, ours, peer, read, written in lines(n, rng):
                if args.only not in name:
                    continue
                rows.append((name, *paired(ours, peer, args.reps), read, written))
                speeds[written].append(copy_speed(templates[written]))
            if rows:
                print(f"\n{n} rows")
                print(f"{'line':22s} {'sarnel':>10s} {'NumPy':>10s} {'ratio':>6s} {'spread':>7s} {'GB/s':>6s} "
                      f"{'of copy':>8s}  goal")
            for name, t_ours, t_peer, ratio, spread, read, written in rows:
                speed = (read + written) / t_ours
                fraction = speed / statistics.median(speeds[written])
                met = "met" if ratio <= 1.1 or fraction >= 0.9 else "MISSED"
                print(f"{name:22s} {t_ours * 1e3:8.3f}ms {t_peer * 1e3:8.3f}ms {ratio:6.2f} {spread:6.0%} "
                      f"{speed / 1e9:6.1f} {fraction:8.2f}  {met}")
            for size, got in speeds.items():
                if got:
                    kind = {8 * n: "float64", 4 * n: "float32"}.get(size, "bool")
                    print(f"{'copy (' + kind + ')':22s} {'':10s} {'':10s} {'':6s} {'':7s} {statistics.median(got) / 1e9:6.1f}")
            reps = args.reps if n <= 3_000_000 else max(5, args.reps // 2)
            sorts = [line for line in sort_lines(n, rng) if args.only in line[0]]
            if sorts:
                print(f"\n{n} rows: sort_values against polars (goal <= 1.0x) and pandas' stable sort")
                print(f"{'line':22s} {'sarnel':>10s} {'polars':>10s} {'ratio':>6s} {'spread':>7s} {'pandas':>10s} "
                      f"{'ratio':>6s}  goal")
            for name, ours, polars, pandas in sorts:
                t_ours, t_pl, ratio, spread = paired(ours, polars, reps)
                _, t_pd, ratio_pd, _ = paired(ours, pandas, max(3, reps // 3))
                met = "met" if ratio <= 1.0 else "MISSED"
                print(f"{name:22s} {t_ours * 1e3:8.2f}ms {t_pl * 1e3:8.2f}ms {ratio:6.2f} {spread:6.0%} "
                      f"{t_pd * 1e3:8.2f}ms {ratio_pd:6.2f}  {met}")


if __name__ == "__main__":
    main()
