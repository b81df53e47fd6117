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


# ---- positions count from the frame's origin, whatever the spelling ----
# A frame that has cut rows from its front numbers its rows from the first row it has held: the index
# extremes give the rows the whole history gives on every path, bare or with the default operand
# written (the same cached column), inside an expression and over an operand, on the first read after
# the cut and on every refresh after it.

def walk_bars(n, seed):
    rng = np.random.default_rng(seed)
    close = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    close[[150, 151, 420]] = np.nan
    return {"open": close - 0.25, "high": close + rng.uniform(0.1, 1.0, n), "low": close - rng.uniform(0.1, 1.0, n),
            "close": close}


BARS = walk_bars(900, 23)
WHOLE = s.DataFrame(BARS)

# The spellings of one column: each reads and caches the bare directive's canonical text.
SAME_COLUMN = ["maxindex:30", "maxindex:30@close", "maxindex:30@(close)", "MAXINDEX:30@,"]
# Spellings without a recursive part: a first read after a cut sees every row it needs.
WITHOUT_RECURSION = SAME_COLUMN + [
    "minindex:14@low", "minmaxindex.max:9@(close)", "minmaxindex.min:9@(high - low)", "maxindex:30 + 0",
    "-minindex:14", "maxindex:20 - minindex:20", "maxindex:5@(close + 0)", "ma:5@(maxindex:10)",
    "maxindex:12 > ma:4@(maxindex:12)", "sum:3@(minindex:7@(high))", "maxindex:1", "minindex:2@(close * -1)",
]
# With a recursive part: carried across the cut, as any such directive must be.
WITH_RECURSION = [
    "maxindex:10@(ema:5)", "ema:3@(maxindex:10)", "maxindex:10 + rsi:14", "maxindex:6@(ht_sine)",
    "maxindex:8 + ht_trendmode", "maxindex:7 - ma:10,7", "minindex:9@(mama)",
]

CUT = 300


def rows(lo, hi):
    return s.DataFrame({k: v[lo:hi] for k, v in BARS.items()}, index=list(range(lo, hi)))


def want(directive, end, count):
    return np.asarray(WHOLE[directive].to_numpy(), dtype=float)[end - count:end]


def got(df, directive):
    return np.asarray(df[directive].to_numpy(), dtype=float)


def test_the_spellings_of_one_column_give_the_whole_historys_rows_after_a_cut():
    whole = want("maxindex:30", CUT + 80, 20)
    for spelling in SAME_COLUMN:
        df = s.DataFrame(rows(0, CUT + 80), window=20, max_lookback=CUT)
        assert df._physical_height == CUT + 20
        values = got(df, spelling)
        assert df.columns[-1] == "maxindex:30"
        np.testing.assert_array_equal(values, whole, err_msg=spelling)
        # The cached column is the one every other spelling reads.
        for other in SAME_COLUMN:
            np.testing.assert_array_equal(got(df, other), whole, err_msg=(spelling, other))
    assert whole.min() >= CUT


@pytest.mark.parametrize("directive", WITHOUT_RECURSION)
@pytest.mark.parametrize("window", [1, 40])
def test_first_read_after_a_cut_and_every_refresh_give_the_whole_historys_rows(directive, window):
    first = 400
    df = s.DataFrame(rows(0, first), window=window, max_lookback=[directive, "ma:60"])
    np.testing.assert_array_equal(got(df, directive), want(directive, first, min(window, first)), err_msg="first read")
    for i in range(first, 700):
        df.append(rows(i, i + 1))
        np.testing.assert_array_equal(got(df, directive), want(directive, i + 1, min(window, i + 1)), err_msg=str(i))


@pytest.mark.parametrize("directive", WITHOUT_RECURSION + WITH_RECURSION)
def test_carried_across_cuts_give_the_whole_historys_rows(directive):
    first = 200
    src = rows(0, first)
    src[directive]
    df = s.DataFrame(src, window=5, max_lookback=[directive])
    for i in range(first, 700, 3):
        df.append(rows(i, i + 3))
        np.testing.assert_array_equal(got(df, directive), want(directive, i + 3, 5), err_msg=str(i))


@pytest.mark.parametrize("directive", ["maxindex:30", "maxindex:30@close", "maxindex:12@(close + 0)",
                                       "ma:5@(maxindex:10)", "minmaxindex.min:20@(high)"])
def test_a_frame_too_short_to_seed_counts_from_its_origin_once_it_seeds(directive):
    # Read on fewer rows than the window after a cut (a frame cut to 8 rows, bounded again with the
    # directive's margin): the node keeps its inputs until it seeds, missing until then; from there on,
    # the whole history's rows.
    df = s.DataFrame(s.DataFrame(rows(0, 260), window=3, max_lookback=5), window=3, max_lookback=[directive])
    first_kept = 260 - 8
    seeded = first_kept + s.directive_lookback(directive)
    got(df, directive)
    for i in range(260, 500):
        df.append(rows(i, i + 1))
        values, whole = got(df, directive), want(directive, i + 1, 3)
        ready = np.arange(i - 2, i + 1) >= seeded
        assert np.isnan(values[~ready]).all(), i
        np.testing.assert_array_equal(values[ready], whole[ready], err_msg=str(i))


@pytest.mark.parametrize("directive", WITH_RECURSION)
def test_with_a_recursive_part_first_read_after_a_cut(directive):
    # The recursive part starts at the first row kept, as over a frame of those rows alone; the positions
    # count from the frame's origin all the same, at the first read and at every refresh across cuts.
    first, window, margin = 400, 20, 120
    df = s.DataFrame(rows(0, first), window=window, max_lookback=margin)
    kept = first - (window + margin)
    from_kept = {k: v[kept:] for k, v in BARS.items()}
    for i in range(first, 640):
        if i > first:
            df.append(rows(i - 1, i))
        values = got(df, directive)
        whole = np.asarray(s.DataFrame({k: v[:i - kept] for k, v in from_kept.items()})[directive].to_numpy(),
                           dtype=float)[-len(values):] + kept
        # The reference adds the offset after the sum, which may round the last bit otherwise.
        np.testing.assert_allclose(values, whole, rtol=1e-15, atol=0, err_msg=str(i))
