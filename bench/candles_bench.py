"""Times the 61 candle patterns next to TA-Lib's CDL* functions, on bars with gaps and without.

Run after building (bash scripts/test.sh, or cmake --build build), pinned to one core:
    PYTHONPATH=build/src/python:python taskset -c 3 .venv/bin/python bench/candles_bench.py \
        [--rows 10000 1000000 10000000] [--repeat R] [--only NAME ...]
    .venv/bin/python bench/candles_bench.py --hash    # one hash of every output bit per pattern

Two sets of seeded bars per size: "gaps", each bar opening away from the previous close (gaps
between bodies and between shadows are common), and "no gaps", each bar opening at the previous
close (no body ever gaps from the one before: a continuous market's bars). Per pattern, three times,
taking turns in each repetition (the order rotating) so that all see the same machine load, each in
the thread's CPU time (time the machine's other work takes from the core is left out); the medians
are printed:
  - kernel: the pattern function with its own result allocation, timed around the call inside a
    small library built from bench/candles_bench.cpp (ctypes' conversion of the arguments left out);
  - first read: `df['style.<name>']` on a fresh copy of a frame built before the timing (parsing,
    binding, the pattern, the column and its cache entry);
  - TA-Lib: the CDL function through its Python binding, with its output array.
All three read the same memory (the frame's columns). The ratios are ours / TA-Lib; goal <= 1.00.
Beside each ratio, the kernel's bytes moved per second (the price columns its tests read and its
float64 result) as a fraction of a copy's (read and write) measured in the same repetitions over
as many bytes as the four columns: a line at 0.90 or more is at the memory limit. Printed from 10^6
bars on; below, the columns sit in the core's caches and a copy's time is mostly the call's.
"""

import argparse
import ctypes
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from test_candles_talib import PATTERNS  # noqa: E402

from bench_util import SMOKE  # noqa: E402

try:
    import talib
except ImportError:  # pragma: no cover
    talib = None

try:
    import sarnel_rs
except ImportError:  # the kernel and hash lines still run without the module
    sarnel_rs = None

# The price columns each pattern's tests read (all four unless named here).
READS = {
    "darkcloudcover": "ohc", "engulfing": "oc", "harami": "oc", "piercing": "olc", "homingpigeon": "oc",
    "morningstar": "oc", "eveningstar": "oc", "3inside": "oc", "3outside": "oc", "2crows": "oc",
    "upsidegap2crows": "oc", "unique3river": "olc", "mathold": "ohc", "hikkake": "hlc",
    "xsidegap3methods": "oc", "hikkakemod": "hlc",
}


def bars(n, gaps, seed=1):
    """Seeded bars around a random walk; without gaps each bar opens at the previous close."""
    rng = np.random.default_rng(seed)
    c = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    if gaps:
        o = c + rng.normal(0.0, 1.0, n)
    else:
        o = np.empty(n)
        o[0] = 100.0
        o[1:] = c[:-1]
    h = np.maximum(o, c) + rng.exponential(0.5, n)
    l = np.minimum(o, c) - rng.exponential(0.5, n)
    return o, h, l, c


# The builds the hash check compares: the library as built (the widest pass the processor runs),
# and the patterns compiled in with the two-lane pass only, with the one-bar form only, with every
# block taken a lane group at a time where a pattern has a necessary condition (the averages of each
# passing group formed alone), and with the conditions left out (every bar through every test).
NARROW_BUILDS = {
    "two-lane": "-DSARNEL_CANDLE_LANES_BASELINE",
    "one-bar": "-DSARNEL_CANDLE_LANES_ONE",
    "group-by-group": "-DSARNEL_CANDLE_GROUP_BY_GROUP",
    "conditions-off": "-DSARNEL_CANDLE_CONDITIONS_OFF",
}


LIBS = [ROOT / "build" / "src" / lib / f"libsarnel_{lib}.a" for lib in ("compute", "core")]


def build(source, out, flags=(), narrow=None):
    """Compiles bench/<source>.cpp against the built libraries, or (narrow, a key of NARROW_BUILDS) with
    the patterns compiled in with a narrower pass."""
    for lib in LIBS:
        if not lib.exists():
            sys.exit(f"build first: {lib.relative_to(ROOT)} is missing")
    inputs = [str(lib) for lib in LIBS]
    if narrow is not None:
        inputs = NARROW_BUILDS[narrow].split() + sorted(
            str(p) for p in (ROOT / "src" / "compute" / "indicators" / "candles").glob("*.cpp")) + inputs
    subprocess.run(
        ["g++", "-std=c++23", "-O2", "-ffp-contract=off", "-fno-fast-math", f"-I{ROOT / 'src'}", *flags,
         str(ROOT / "bench" / f"{source}.cpp"), *inputs, "-o", str(out)],
        check=True,
    )
    return out


def print_hashes():
    """Speed work must not change an output bit: compare these lines before and after. The narrower
    builds must give the same lines as the widest one."""
    with tempfile.TemporaryDirectory() as tmp:
        def run(narrow):
            exe = build("candles_hash", pathlib.Path(tmp) / f"candles_hash_{narrow or 'widest'}", narrow=narrow)
            return subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout

        widest = run(None)
        print(widest, end="")
        for narrow in () if SMOKE else NARROW_BUILDS:
            if run(narrow) != widest:
                sys.exit(f"the {narrow} build gives other bits than the widest one")
            print(f"{narrow} build: the same hashes")


def kernel_timer(workdir):
    """The pattern timer of bench/candles_bench.cpp: (name, penetration, open, high, low, close) -> seconds."""
    lib = ctypes.CDLL(str(build("candles_bench", workdir / "candles_bench.so", flags=("-shared", "-fPIC"))))
    f = lib.sarnel_candles_time
    f.argtypes = [ctypes.c_char_p] + [ctypes.c_void_p] * 4 + [ctypes.c_size_t, ctypes.c_double]
    f.restype = ctypes.c_double
    return f


def timed(fn):
    start = time.thread_time()
    fn()
    return time.thread_time() - start


def first_read(frame, directive):
    fresh = frame.copy()
    start = time.thread_time()
    fresh[directive]
    return time.thread_time() - start


def repetitions(n, asked):
    """More repetitions where a call is short: the median of a few microseconds needs many."""
    if asked:
        return asked
    return 101 if n <= 10_000 else 21 if n <= 1_000_000 else 7


def run_set(timer, n, gaps, names, repeat):
    """Medians of (kernel, first read, TA-Lib) per pattern, and the copy rate in bytes per second."""
    data = bars(n, gaps)
    frame = sarnel_rs.DataFrame(dict(zip(("open", "high", "low", "close"), data))) if sarnel_rs else None
    if frame is not None:
        # Every side reads the frame's own columns (zero-copy views).
        data = tuple(np.from_dlpack(frame[k]) for k in ("open", "high", "low", "close"))
    src = np.concatenate(data)
    dst = np.empty_like(src)
    dst[:] = 0.0
    copies = []
    samples = {name: ([], [], []) for name in names}
    sides = {}
    for name in names:
        fn_name, _, pen = PATTERNS[name]
        args = (name.encode(), *(a.ctypes.data for a in data), n, 0.0 if pen is None else pen)
        fns = [lambda args=args: timer(*args)]
        fns.append((lambda name=name: first_read(frame, "style." + name)) if frame is not None else None)
        if talib is not None:
            fn = getattr(talib, fn_name)
            kw = {} if pen is None else {"penetration": pen}
            fns.append(lambda fn=fn, kw=kw: timed(lambda: fn(*data, **kw)))
        else:
            fns.append(None)
        for f in fns:  # one untimed call each: the allocator's heap and the caches as in a steady run
            if f is not None:
                f()
        sides[name] = fns
    for rep in range(repeat):
        copies.append(timed(lambda: np.copyto(dst, src)))
        for name in names:
            fns = sides[name]
            order = [(rep + k) % 3 for k in range(3)]
            for k in order:
                if fns[k] is not None:
                    samples[name][k].append(fns[k]())
    med = {name: tuple(statistics.median(s) if s else float("nan") for s in samples[name]) for name in names}
    return med, 2 * src.nbytes / statistics.median(copies)


def main():
    if sys.argv[1:] == ["--hash"]:
        print_hashes()
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, nargs="*", default=[10_000, 1_000_000, 10_000_000])
    ap.add_argument("--repeat", type=int, default=0, help="repetitions per line (default by size)")
    ap.add_argument("--only", nargs="*", default=None, help="pattern names")
    ap.add_argument("--cpu", type=int, default=None, help="pin this process to one core")
    args = ap.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    names = [n for n in PATTERNS if not args.only or n in args.only]
    over = []
    tmp = tempfile.TemporaryDirectory()
    timer = kernel_timer(pathlib.Path(tmp.name))
    for n in args.rows:
        for gaps in (True, False):
            label = "gaps" if gaps else "no gaps"
            reps = repetitions(n, args.repeat)
            med, copy_rate = run_set(timer, n, gaps, names, reps)
            print(f"\n{n} bars, {label}: medians of {reps} paired repetitions, milliseconds; "
                  f"copy {copy_rate / 1e9:.1f} GB/s; goal: ratios <= 1.00")
            print(f"{'pattern':<18}{'kernel':>9}{'first':>9}{'TA-Lib':>9}{'kern/TA':>9}{'first/TA':>9}{'bw':>6}")
            for name in names:
                kernel, first, theirs = med[name]
                moved = 8 * n * (len(READS.get(name, "ohlc")) + 1)
                bw = f"{moved / kernel / copy_rate:>6.2f}" if n >= 1_000_000 else f"{'-':>6}"
                line = (f"{name:<18}{kernel * 1e3:>9.3f}{first * 1e3:>9.3f}{theirs * 1e3:>9.3f}"
                        f"{kernel / theirs:>9.2f}{first / theirs:>9.2f}{bw}")
                if max(kernel, first) > theirs:
                    over.append(f"{name} ({n}, {label})")
                    line += "  over"
                print(line)
    print(f"\nover 1.00: {len(over)}" + (f": {', '.join(over)}" if over else ""))


if __name__ == "__main__":
    main()
