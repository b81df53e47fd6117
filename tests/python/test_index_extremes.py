"""maxindex and minindex against the tracker they are defined by, row by row in Python, over inputs
longer than the stretches the first read runs in: ties everywhere (the tracked row depends on when the
window was last rescanned), flat runs, NaNs, and windows on both sides of the longest one the stretches
take. Also the first read against appends from its state (incremental == batch)."""

import math

import numpy as np
import pytest

import sarnel_rs as s


def tracker(x, n, greater):
    """The rows of the extremes: a new row equal to or beyond the tracked value takes over; once the
    tracked row leaves the window, the window is scanned again, the first of equal values staying."""
    beats = (lambda a, b: a > b) if greater else (lambda a, b: a < b)
    out = np.full(len(x), np.nan)
    if n == 0 or n > len(x):
        return out
    p, c = 0, math.nan

    def rescan(w, t):
        p, c = w, x[w]
        for k in range(w + 1, t + 1):
            if beats(x[k], c):
                p, c = k, x[k]
        return p, c

    for t in range(n - 1, len(x)):
        w = t - (n - 1)
        if t == n - 1 or p < w:
            p, c = rescan(w, t)
        elif x[t] == c or beats(x[t], c):
            p, c = t, x[t]
        out[t] = p
    return out


def inputs():
    rng = np.random.default_rng(71)
    n = 2600
    levels = np.round(rng.normal(0.0, 1.0, n))
    levels[[300, 1500]] = np.inf
    levels[[800]] = -np.inf
    yield "levels", levels
    runs = np.repeat(np.round(rng.normal(0.0, 2.0, 200)), rng.integers(1, 40, 200))[:n]
    yield "flat_runs", runs.astype(np.float64)
    walk = np.round(np.cumsum(rng.normal(0.0, 1.0, n)))
    walk[[0, 1023, 1024, 1025, 2047, 2048]] = np.nan
    walk[1800:1850] = np.nan
    yield "walk_nans", walk
    yield "walk", 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))


INPUTS = list(inputs())


@pytest.mark.parametrize("name,x", INPUTS, ids=[k for k, _ in INPUTS])
@pytest.mark.parametrize("n", [1, 2, 3, 7, 30, 64, 128, 129])
@pytest.mark.parametrize("command", ["maxindex", "minindex"])
def test_index_extremes_follow_the_tracker(name, x, n, command):
    want = tracker(x, n, command == "maxindex")
    d = f"{command}:{n}"
    np.testing.assert_array_equal(s.DataFrame({"close": x})[d].to_numpy(), want)
    # Seeded on the first rows, then appended: the state continues the same rows.
    df = s.DataFrame({"close": x[:1100]})
    df[d]
    df.append(s.DataFrame({"close": x[1100:]}))
    np.testing.assert_array_equal(df[d].to_numpy(), want)
