"""Per-bar cost of the live feature-export loop: append one bar, then fill_into a preallocated array.

Run after building (`cmake --build build`):
    PYTHONPATH=build/src/python:python .venv/bin/python bench/numpy_export_bench.py [bars]

For a bounded frame (window=W) it times `append` + `fill_into` per bar; the pandas peer appends with
`pd.concat` on a frame kept to the last W rows and exports with `to_numpy`. When `append` or bounded
frames are not available in this build, it times `fill_into` / `to_numpy` alone over a frame of W rows
against pandas' `to_numpy` (the export half of the loop). Prints microseconds per bar and ratios.
First it times `to_numpy()` and `fill_into` of a 10^6 x 5 frame against pandas and `np.copyto` of the
same bytes.
"""

import sys
import time

import numpy as np
import pandas as pd

import sarnel_rs

from bench_util import size

TF = sarnel_rs.TimeFrame.H1
COLUMNS = ["open", "high", "low", "close", "volume"]


def bars(n, seed=1):
    rng = np.random.default_rng(seed)
    c = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    o = c + rng.normal(0.0, 1.0, n)
    return {
        "open": o,
        "high": np.maximum(o, c) + rng.exponential(0.5, n),
        "low": np.minimum(o, c) - rng.exponential(0.5, n),
        "close": c,
        "volume": rng.integers(100, 10_000, n).astype(np.float64),
    }


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


T0 = np.datetime64("2021-01-04T09:30", "ns")


def minutes(start, n):
    return T0 + (start + np.arange(n)) * np.timedelta64(1, "m")


def make_frame(data, window=None):
    if window is None:
        return sarnel_rs.DataFrame(data)
    n = len(next(iter(data.values())))
    return sarnel_rs.DataFrame(data, index=minutes(0, n), window=window, max_lookback=0)


def live_loop(window, n):
    """append + fill_into per bar, if this build has both."""
    data = bars(window + n)
    head = {k: v[:window] for k, v in data.items()}
    try:
        df = make_frame(head, window=window)
        df.append
    except (NotImplementedError, AttributeError, TypeError):
        return None
    out = np.empty((window, len(COLUMNS)))
    # One-row frames carry each bar's timestamp, as a feed handler would build them.
    rows = [
        sarnel_rs.DataFrame({k: [float(data[k][window + i])] for k in COLUMNS}, index=minutes(window + i, 1))
        for i in range(n)
    ]
    peer_rows = [{k: float(data[k][window + i]) for k in COLUMNS} for i in range(n)]

    def ours():
        f = make_frame(head, window=window)
        for row in rows:
            f.append(row)
            f.fill_into(out)

    def peer():
        p = pd.DataFrame(head)
        for row in peer_rows:
            p = pd.concat([p, pd.DataFrame([row])], ignore_index=True).iloc[-window:]
            p.to_numpy(out.dtype)

    return best(ours, 3) / n, best(peer, 3) / n


def export_only(window, n):
    data = bars(window)
    df = make_frame(data)
    pdf = pd.DataFrame(data)
    out64 = np.empty((window, len(COLUMNS)))
    out32 = np.empty((window, len(COLUMNS)), dtype=np.float32)

    def loop(fn):
        def run():
            for _ in range(n):
                fn()

        return best(run) / n

    return {
        "fill_into float64": loop(lambda: df.fill_into(out64)),
        "fill_into float32": loop(lambda: df.fill_into(out32)),
        "to_numpy": loop(df.to_numpy),
        "pandas to_numpy": loop(pdf.to_numpy),
        "pandas values into out": loop(lambda: np.copyto(out64, pdf.to_numpy())),
    }


def large_export(rows=1_000_000, rounds=7):
    """to_numpy() and fill_into on a 10^6 x 5 frame, next to pandas and np.copyto of the same bytes.

    Every candidate runs once per round, in turn, and keeps its best time over the rounds, so a busy
    machine slows all of them alike. np.copyto writes into an array in use (its pages mapped); a new
    array (to_numpy, ndarray.copy) also pays for the first touch of its pages, so to_numpy is shown
    against ndarray.copy() as well.
    """
    data = bars(rows)
    df = make_frame(data)
    pdf = pd.DataFrame(data)
    out64 = np.empty((rows, len(COLUMNS)))
    out32 = np.empty((rows, len(COLUMNS)), dtype=np.float32)
    src = np.ascontiguousarray(pdf.to_numpy())
    out64[:] = 1.0
    out32[:] = 1.0
    assert np.array_equal(df.to_numpy(), src)
    candidates = {
        "np.copyto (array in use)": lambda: np.copyto(out64, src),
        "to_numpy()": df.to_numpy,
        "ndarray.copy() (new array)": src.copy,
        "fill_into float64": lambda: df.fill_into(out64),
        "fill_into float32": lambda: df.fill_into(out32),
        "pandas to_numpy(copy=True)": lambda: pdf.to_numpy(copy=True),
        "pandas to_numpy() (a view)": pdf.to_numpy,
    }
    times = {name: float("inf") for name in candidates}
    for _ in range(rounds):
        for name, fn in candidates.items():
            times[name] = min(times[name], best(fn, 3))
    copy = times["np.copyto (array in use)"]
    new = times["ndarray.copy() (new array)"]
    print(f"{rows} x {len(COLUMNS)} float64, best of {rounds} alternating rounds; goal: <= 1.5x np.copyto")
    for name, t in times.items():
        extra = f"   vs ndarray.copy {t / new:5.2f}" if name == "to_numpy()" else ""
        print(f"    {name:28s} {t * 1e3:8.2f} ms   vs np.copyto {t / copy:5.2f}{extra}")


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    large_export(size(1_000_000, 1000), size(7, 1))
    for window in (64, 512):
        live = live_loop(window, n)
        if live is not None:
            ours, peer = live
            print(f"window={window:4d}  append+fill_into {ours * 1e6:8.2f} us/bar   "
                  f"pandas concat+to_numpy {peer * 1e6:8.2f} us/bar   ratio {ours / peer:5.2f}")
        else:
            print(f"window={window:4d}  (append / bounded frames not in this build: export half only)")
        times = export_only(window, n)
        peer = times["pandas to_numpy"]
        for name, t in times.items():
            print(f"    {name:24s} {t * 1e6:8.2f} us/bar   vs pandas to_numpy {t / peer:5.2f}")


if __name__ == "__main__":
    main()
