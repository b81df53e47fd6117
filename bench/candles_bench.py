"""Times the 61 candle patterns over 10^6 bars next to TA-Lib's CDL* functions.

Run after building (`cmake --build build`):
    .venv/bin/python bench/candles_bench.py [bars [rounds]]
    .venv/bin/python bench/candles_bench.py --hash    # one hash of every output bit per pattern
The C++ side (bench/candles_bench.cpp, compiled here against build/src/compute/libsarnel_compute.a
with the project's flags) times the pattern functions themselves; TA-Lib is timed through its Python
binding, which adds a little per call (argument checks, the output array). Both get the same
seeded bars. Prints best-of-five milliseconds (the best over alternating rounds), the ratio
sarnel / TA-Lib per pattern and the patterns over 1.0.
"""

import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from test_candles_talib import PATTERNS  # noqa: E402

try:
    import talib
except ImportError:  # pragma: no cover
    talib = None


def bars(n, seed=1):
    rng = np.random.default_rng(seed)
    c = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    o = c + rng.normal(0.0, 1.0, n)
    h = np.maximum(o, c) + rng.exponential(0.5, n)
    l = np.minimum(o, c) - rng.exponential(0.5, n)
    return o, h, l, c


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


# The builds the hash check compares: the library as built (the widest pass the processor runs),
# and the patterns compiled in with the two-lane pass only and with the one-bar form only.
NARROW_BUILDS = {"two-lane": "-DSARNEL_CANDLE_LANES_BASELINE", "one-bar": "-DSARNEL_CANDLE_LANES_ONE"}


def build_bench(workdir, source="candles_bench", narrow=None):
    """Links against the built library, or (narrow, a key of NARROW_BUILDS) compiles the patterns in
    with a narrower pass."""
    lib = ROOT / "build" / "src" / "compute" / "libsarnel_compute.a"
    if not lib.exists():
        sys.exit("build first: build/src/compute/libsarnel_compute.a is missing")
    exe = workdir / (source + ("" if narrow is None else "_" + narrow))
    inputs = [str(lib)]
    if narrow is not None:
        inputs = [NARROW_BUILDS[narrow]] + sorted(
            str(p) for p in (ROOT / "src" / "compute" / "indicators" / "candles").glob("*.cpp"))
    subprocess.run(
        ["g++", "-std=c++23", "-O2", "-ffp-contract=off", "-fno-fast-math", f"-I{ROOT / 'src'}",
         str(ROOT / "bench" / f"{source}.cpp"), *inputs, "-o", str(exe)],
        check=True,
    )
    return exe


def print_hashes():
    """Speed work must not change an output bit: compare these lines before and after. The narrower
    builds must give the same lines as the widest one."""
    with tempfile.TemporaryDirectory() as tmp:
        def run(narrow):
            exe = build_bench(pathlib.Path(tmp), "candles_hash", narrow)
            return subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout

        widest = run(None)
        print(widest, end="")
        for narrow in NARROW_BUILDS:
            if run(narrow) != widest:
                sys.exit(f"the {narrow} build gives other bits than the widest one")
            print(f"{narrow} build: the same hashes")


def main():
    if sys.argv[1:] == ["--hash"]:
        print_hashes()
        return
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    data = bars(n)
    ours, theirs = {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        exe = build_bench(tmp)
        path = tmp / "bars.f64"
        np.concatenate(data).astype(np.float64).tofile(path)
        # Rounds alternate between the two sides; each side keeps its best time over all rounds.
        for _ in range(rounds):
            out = subprocess.run([str(exe), str(path), str(n)], check=True, capture_output=True, text=True).stdout
            for name, ms in (line.split() for line in out.splitlines()):
                ours[name] = min(ours.get(name, float("inf")), float(ms))
            for name, (fn_name, _, pen) in PATTERNS.items():
                t = float("nan")
                if talib is not None:
                    fn = getattr(talib, fn_name)
                    kw = {} if pen is None else {"penetration": pen}
                    t = best(lambda: fn(*data, **kw)) * 1e3
                theirs[name] = min(theirs.get(name, float("inf")), t)

    print(f"{n} bars, best of 5 in each of {rounds} alternating rounds, milliseconds; goal: ratio <= 1.00")
    print(f"{'pattern':<18}{'sarnel':>10}{'TA-Lib':>10}{'ratio':>8}")
    total_ours = total_theirs = 0.0
    over = []
    for name in PATTERNS:
        total_ours += ours[name]
        total_theirs += theirs[name]
        ratio = ours[name] / theirs[name]
        if ratio > 1.0:
            over.append(name)
        print(f"{name:<18}{ours[name]:>10.2f}{theirs[name]:>10.2f}{ratio:>8.2f}")
    print(f"{'all 61':<18}{total_ours:>10.1f}{total_theirs:>10.1f}{total_ours / total_theirs:>8.2f}")
    print(f"over 1.00: {len(over)}" + (f" ({', '.join(over)})" if over else ""))


if __name__ == "__main__":
    main()
