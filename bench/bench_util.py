"""What the kernel benchmarks share: the probe library of the C++ tests and the oracle tests' random
bars, timing, and the printed line."""

import os
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from kernel_oracle import PROBE, random_bars  # noqa: E402, F401  (random_bars is re-exported)


# Set by the bench scripts' smoke test (tests/python/test_bench_scripts.py): the sizes and repetitions
# a script does not take from its command line shrink to a few rows and one repetition, so that a run
# shows only that every line still runs.
SMOKE = os.environ.get("SARNEL_BENCH_SMOKE") == "1"


def sizes(values):
    """The sizes a script runs over: all of them, or under SMOKE the three smallest."""
    return sorted(values)[:3] if SMOKE else list(values)


def size(value, tiny):
    """A size a script uses once: `value`, or under SMOKE `tiny`."""
    return tiny if SMOKE else value


def load_probe(missing="build the C++ tests first: the probe library is missing"):
    if PROBE is None:
        sys.exit(missing)
    return PROBE


def rows_arg(default=1_000_000):
    return int(sys.argv[1]) if len(sys.argv) > 1 else default


def best_of(fn, runs=3):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def paired(ours, theirs, rounds=9):
    """Times two calls in turns, the first of each round alternating: the median time of each and the
    median of the rounds' ratios ours / theirs (a change in the machine's load lands on both sides)."""
    a, b = [], []
    for k in range(1 if SMOKE else rounds):
        for fn, times in ((ours, a), (theirs, b)) if k % 2 == 0 else ((theirs, b), (ours, a)):
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
    return statistics.median(a), statistics.median(b), statistics.median(x / y for x, y in zip(a, b))


def report(name, ours, theirs, peer="peer", name_width=24, peer_width=4):
    print(f"{name:{name_width}s} {ours * 1e3:9.1f} ms  {peer:{peer_width}s} {theirs * 1e3:9.1f} ms  "
          f"ratio {ours / theirs:5.2f}")
