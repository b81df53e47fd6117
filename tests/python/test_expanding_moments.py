"""Expanding var / std / sem / skew / kurt / cov / corr against exact arithmetic and the whole window.

An expanding window is the window over every row so far, so each row must give what `rolling(n)` over
the whole series gives. The window form recomputes each row's moments from its values; the expanding
form carries sums from row to row and must not let them drift. The oracle takes each row's central
sums exactly (fractions.Fraction), rounds them once, and finishes them with the window kernels'
operations: the expanding rows must equal it bit for bit. Rows whose values hold an infinity or whose
sum of values overflows follow the window kernels' own rules there, so they are compared with the
window form itself.
"""
import math
import struct
import warnings
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

BIG = 2.0**53
MAX = np.finfo(np.float64).max


def series(values):
    return s.DataFrame({"x": np.asarray(values, dtype="float64")})["x"]


F = np.float64  # IEEE arithmetic throughout the finishing: x / 0 is infinite, not an error


def to_float(q):
    """A fraction rounded once to a double; beyond the largest double, an infinity."""
    try:
        return F(float(q))
    except OverflowError:
        return F(math.inf if q > 0 else -math.inf)


def power(a, b):
    """The C library's pow, as the window kernels call it."""
    try:
        return F(math.pow(a, b))
    except OverflowError:
        return F(math.inf)


def bits(v):
    return struct.pack("<d", float(v))


class Seq:
    """One sequence's values so far, as the rules read them, and the exact sums of their powers."""

    def __init__(self):
        self.values = []
        self.plain = -0.0  # the window kernels' sum of the values, from -0.0 in row order
        self.powers = [Fraction(0)] * 5

    def take(self, v):
        self.values.append(v)
        self.plain = self.plain + v
        if math.isfinite(v):
            f, p = Fraction(v), Fraction(1)
            for k in range(1, 5):
                p *= f
                self.powers[k] += p

    def count(self):
        return len(self.values)

    def special(self):
        """An infinity among the values, or a sum of the values that overflowed."""
        return any(math.isinf(v) for v in self.values) or not math.isfinite(self.plain)

    def flat_missed(self):
        v = self.values
        return (math.isfinite(v[0]) and all(bits(a) == bits(v[0]) for a in v)
                and self.plain / len(v) != v[0])

    def central(self, k):
        """The exact central sum of k-th powers."""
        n, p = self.count(), self.powers
        m = p[1] / n
        if k == 2:
            return p[2] - p[1] * m
        if k == 3:
            return p[3] - 3 * m * p[2] + 2 * m * m * p[1]
        return p[4] - 4 * m * p[3] + 6 * m * m * p[2] - 3 * m ** 3 * p[1]


def co_moment(x, y, xy):
    n = x.count()
    return xy - x.powers[1] * y.powers[1] / n


def spread(stat, x, ddof):
    c = x.count()
    if ddof >= c:
        return math.nan
    var = to_float(x.central(2)) / F(c - ddof)
    return {"var": var, "std": np.sqrt(var), "sem": np.sqrt(var / F(c))}[stat]


def skew(x):
    c = F(x.count())
    if c < 3 or x.flat_missed():
        return math.nan
    m2, m3 = to_float(x.central(2)), to_float(x.central(3))
    if m2 / c <= 0.0:
        return math.nan
    return ((np.sqrt((c - 1.0) * c) / (c - 2.0)) * (m3 / c)) / power(m2 / c, 1.5)


def kurt(x):
    c = F(x.count())
    if c < 4 or x.flat_missed():
        return math.nan
    m2, m4 = to_float(x.central(2)), to_float(x.central(4))
    big = m2 / c
    if big <= 0.0:
        return math.nan
    r = ((c + 1.0) * (m4 / c)) / (big * big)
    return ((c - 1.0) * (r + (-3.0) * (c - 1.0))) / ((c - 2.0) * (c - 3.0))


def cov(x, y, xy, ddof):
    c = x.count()
    if ddof >= c:
        return math.nan
    if x.flat_missed() or y.flat_missed():
        return 0.0
    return to_float(co_moment(x, y, xy)) / (F(c) - F(ddof))


def corr(x, y, xy):
    c = F(x.count())
    if c < 2 or x.flat_missed() or y.flat_missed():
        return math.nan
    dof = c - 1.0
    vx, vy = max(to_float(x.central(2)), F(0.0)) / dof, max(to_float(y.central(2)), F(0.0)) / dof
    if not (vx > 0.0 and vy > 0.0):
        return math.nan
    return (to_float(co_moment(x, y, xy)) / dof) / (np.sqrt(vx) * np.sqrt(vy))


def oracle(stat, xs, ys, min_periods, ddof):
    """Per row: the exact rows' value, or None where the window kernels' own rules decide."""
    x, y, xy = Seq(), Seq(), Fraction(0)
    out = []
    for i, a in enumerate(xs):
        b = ys[i] if ys is not None else 0.0
        if not math.isnan(a) and not math.isnan(b):
            x.take(a)
            if ys is not None:
                y.take(b)
                if math.isfinite(a) and math.isfinite(b):
                    xy += Fraction(a) * Fraction(b)
        if x.count() < max(min_periods, 1):
            out.append(math.nan)
        elif x.special() or (ys is not None and y.special()):
            out.append(None)
        elif stat in ("var", "std", "sem"):
            out.append(spread(stat, x, ddof))
        elif stat == "skew":
            out.append(skew(x))
        elif stat == "kurt":
            out.append(kurt(x))
        elif stat == "cov":
            out.append(cov(x, y, xy, ddof))
        else:
            out.append(corr(x, y, xy))
    return out


def window_pair(stat, xs, ys, min_periods, ddof):
    x = series(xs)
    e, w = x.expanding(min_periods), x.rolling(2**63 - 1, min_periods=min_periods)
    if stat in ("var", "std", "sem"):
        return getattr(e, stat)(ddof).to_numpy(), getattr(w, stat)(ddof).to_numpy()
    if stat in ("skew", "kurt"):
        return getattr(e, stat)().to_numpy(), getattr(w, stat)().to_numpy()
    other = series(ys)
    if stat == "cov":
        return e.cov(other, ddof).to_numpy(), w.cov(other, ddof).to_numpy()
    return e.corr(other).to_numpy(), w.corr(other).to_numpy()


def sweep_inputs():
    """(name, x, y) over the shapes whose running sums go wrong: random, near 2^53 and 1e16, huge, sums
    that overflow, tiny, constant stretches whose mean misses the value, infinities, missing values."""
    rng = np.random.default_rng(63)
    out = []
    for k in range(4):
        n = int(rng.integers(2, 40))
        out.append((f"normal{k}", rng.normal(0, 1, n), rng.normal(3, 2, n)))
        walk = 100 + np.cumsum(rng.normal(0, 1, n))
        out.append((f"walk{k}", walk, walk * 0.5 + rng.normal(0, 1, n)))
        out.append((f"offset{k}", 1e9 + rng.normal(0, 0.01, n), rng.normal(-5e6, 1, n)))
        out.append((f"near2p53_{k}", BIG + rng.integers(-6, 7, n).astype(float), rng.normal(0, 1, n)))
        out.append((f"near2p53_both{k}", BIG + 2 * rng.integers(-3, 4, n).astype(float),
                    -BIG + 4 * rng.integers(-3, 4, n).astype(float)))
        out.append((f"near1e16_{k}", 1e16 + 2 * rng.integers(-5, 6, n).astype(float), rng.integers(-3, 4, n) * 1.0))
        out.append((f"huge{k}", rng.normal(0, 1, n) * 1e300, rng.normal(0, 1, n)))
        out.append((f"squares_overflow{k}", rng.normal(0, 1, n) * 1e160, rng.normal(0, 1, n) * 1e160))
        out.append((f"powers_overflow{k}", rng.normal(0, 1, n) * 1e80, rng.normal(0, 1, n)))
        out.append((f"tiny{k}", rng.normal(0, 1, n) * 1e-160, rng.normal(0, 1, n) * 1e-150))
        out.append((f"subnormal{k}", rng.integers(-3, 4, n) * 5e-324, rng.normal(0, 1, n)))
        mixed = rng.normal(0, 1, n) * 10.0 ** rng.integers(-200, 200, n)
        out.append((f"mixed_scales{k}", mixed, rng.normal(0, 1, n)))
        gaps = rng.normal(5, 1, n)
        gaps[rng.random(n) < 0.3] = np.nan
        other = rng.normal(0, 1, n)
        other[rng.random(n) < 0.2] = np.nan
        out.append((f"gaps{k}", gaps, other))
    out += [
        ("flat_missed", [0.1] * 12, list(range(12))),
        ("flat_4_2", [4.2] * 10, [1.0, 2.0] * 5),
        ("flat_exact", [7.0] * 9, [1.0, 3.0, 2.0] * 3),
        ("flat_then_spread", [0.1] * 6 + [0.2, 0.3, 0.1], [1.0] * 9),
        ("flat_huge", [1e200] * 8, [1.0, 2.0] * 4),
        ("sum_overflows", [MAX, MAX / 2, 1.0, -MAX, 3.0], [1.0, 2.0, 3.0, 4.0, 5.0]),
        ("opposite_maxima", [MAX, -MAX, MAX, 0.0], [1.0, 2.0, 0.0, 5.0]),
        ("infinity", [1.0, 2.0, math.inf, 4.0, 5.0], [1.0, 3.0, 5.0, 5.0, 2.0]),
        ("infinity_first", [-math.inf, 1.0, 2.0, 3.0], [0.1, 0.1, 0.1, 0.1]),
        ("both_infinities", [1.0, math.inf, 2.0, -math.inf, 3.0], [2.0, 1.0, 0.0, 1.0, 2.0]),
        ("reported", [1.0, -3.0], [BIG + 2, BIG + 4]),
        ("reported_max", [MAX, -MAX], [1.0, 2.0]),
        ("outlier_first", [1e12] + [1.0, 2.0, 3.0] * 8, [1.0, 2.0, 4.0] * 8 + [3.0]),
    ]
    return out


SWEEP = sweep_inputs()


@pytest.fixture(autouse=True)
def quiet_ieee():
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        yield
SETTINGS = [(0, 1), (1, 0), (3, 1), (5, 2)]  # (min_periods, ddof)


@pytest.mark.parametrize("stat", ["var", "std", "sem", "skew", "kurt", "cov", "corr"])
@pytest.mark.parametrize("name,xs,ys", SWEEP, ids=[c[0] for c in SWEEP])
def test_expanding_rows_are_the_exact_moments_finished_as_the_whole_window(stat, name, xs, ys):
    xs, ys = [float(v) for v in xs], [float(v) for v in ys]
    for min_periods, ddof in SETTINGS:
        if stat in ("skew", "kurt", "corr") and ddof != 1:
            continue
        want = oracle(stat, xs, ys if stat in ("cov", "corr") else None, min_periods, ddof)
        got, window = window_pair(stat, xs, ys, min_periods, ddof)
        for i, (g, w, o) in enumerate(zip(got, window, want)):
            at = f"{stat} {name} min_periods={min_periods} ddof={ddof} row {i}"
            if o is None:
                # An infinity or an overflowed sum of values: the window kernels' rules.
                assert (math.isnan(g) and math.isnan(w)) or g == w, (at, g, w)
            elif math.isnan(o):
                assert math.isnan(g), (at, g)
            else:
                assert bits(g) == bits(o), (at, g, o, w)


@pytest.mark.parametrize("stat,xs,ys,want", [
    ("cov", [1.0, -3.0], [BIG + 2, BIG + 4], [math.nan, -4.0]),
    ("corr", [1.0, -3.0], [BIG + 2, BIG + 4], [math.nan, -0.9999999999999998]),
    ("cov", [MAX, -MAX], [1.0, 2.0], [math.nan, -MAX]),
    ("cov", [1e200, -1e200, 1e200], [1e200, -1e200, 1e200], [math.nan, math.inf, math.inf]),
    ("var", [BIG, BIG + 2, BIG + 4, BIG + 6], None, [math.nan, 2.0, 4.0, 20 / 3]),
])
def test_reported_rows_give_what_the_whole_window_gives(stat, xs, ys, want):
    got, window = window_pair(stat, xs, ys, 0, 1)
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(got, window)


@pytest.mark.parametrize("shape", ["walk", "offset_1e9", "near_2p53", "outlier_first", "trend"])
def test_long_expanding_series_stay_exact(shape):
    # Many blocks of rows: the sums move their reference point to the mean as they go and must stay
    # exact; every 997th row is checked against the exact moments.
    rng = np.random.default_rng(len(shape))
    n = 60_000
    x = {"walk": 1000 + np.cumsum(rng.normal(0, 1, n)),
         "offset_1e9": 1e9 + rng.normal(0, 0.01, n),
         "near_2p53": BIG + rng.integers(-8, 9, n).astype(float),
         "outlier_first": np.concatenate([[1e9], rng.normal(0, 1, n - 1)]),
         "trend": np.arange(n, dtype=float) * 0.37 + rng.normal(0, 1e-3, n)}[shape]
    x[rng.random(n) < 0.01] = np.nan
    y = np.cumsum(rng.normal(0, 1, n)) - 50
    e = series(x).expanding()
    got = {"var": e.var().to_numpy(), "skew": e.skew().to_numpy(), "kurt": e.kurt().to_numpy(),
           "cov": e.cov(series(y)).to_numpy(), "corr": e.corr(series(y)).to_numpy()}
    sx, sy, sxy = Seq(), Seq(), Fraction(0)
    for i in range(n):
        if not math.isnan(x[i]):
            sx.take(float(x[i]))
            sy.take(float(y[i]))
            sxy += Fraction(float(x[i])) * Fraction(float(y[i]))
        if i % 997 != 996:
            continue
        want = {"var": spread("var", sx, 1), "skew": skew(sx), "kurt": kurt(sx), "cov": cov(sx, sy, sxy, 1),
                "corr": corr(sx, sy, sxy)}
        for stat, w in want.items():
            assert bits(got[stat][i]) == bits(w), (shape, stat, i, got[stat][i], w)


def pow_inputs():
    """Sequences whose skewness rows take pow(m2 / c, 1.5) over thousands of values of m2 / c: near 1,
    far from it both ways (outside the range where a square root's product stays normal too), at
    powers of two (pow(4, 1.5) is 8), from whole numbers, and across the blocks of rows."""
    rng = np.random.default_rng(15)
    out = [
        ("walk", 100 + np.cumsum(rng.normal(0, 1, 1500))),
        ("normal", rng.normal(0, 1, 700)),
        ("whole", rng.integers(-9, 10, 600).astype(float)),
        ("huge", rng.normal(0, 1, 300) * 1e170),
        ("tiny", rng.normal(0, 1, 300) * 1e-100),
        ("subnormal_spread", rng.integers(-9, 10, 200) * 5e-324 * 2.0**40),
        ("power_of_two", np.array([2.0, -2.0] * 40)),
        ("scales", rng.normal(0, 1, 400) * 10.0 ** rng.integers(-150, 150, 400)),
    ]
    for k in range(8):
        out.append((f"short{k}", rng.normal(0, 10.0 ** rng.integers(-5, 6), 40)))
    return out


@pytest.mark.parametrize("name,xs", pow_inputs(), ids=[c[0] for c in pow_inputs()])
def test_expanding_skew_rows_take_pows_bits(name, xs):
    # The skewness of each row divides by pow(m2 / c, 1.5): the rows finished together take most of
    # those powers from a square root in double-double arithmetic and call pow where that cannot
    # settle pow's rounding; every row must have the bits of the exact moments finished with pow.
    xs = [float(v) for v in xs]
    want = oracle("skew", xs, None, 0, 1)
    got = series(xs).expanding().skew().to_numpy()
    for i, (g, o) in enumerate(zip(got, want)):
        assert o is not None
        if math.isnan(o):
            assert math.isnan(g), (name, i, g)
        else:
            assert bits(g) == bits(o), (name, i, g, o)


def test_expanding_moments_equal_pandas_on_a_random_walk():
    rng = np.random.default_rng(7)
    x = 1000 + np.cumsum(rng.normal(0, 1, 5000))
    y = np.cumsum(rng.normal(0, 1, 5000))
    x[rng.random(5000) < 0.02] = np.nan
    ours, theirs = series(x).expanding(), pd.Series(x).expanding()
    for stat in ("var", "std", "sem", "skew", "kurt"):
        np.testing.assert_allclose(getattr(ours, stat)().to_numpy(), getattr(theirs, stat)().to_numpy(), rtol=1e-9)
    np.testing.assert_allclose(ours.cov(series(y)).to_numpy(), theirs.cov(pd.Series(y)).to_numpy(), rtol=1e-9)
    np.testing.assert_allclose(ours.corr(series(y)).to_numpy(), theirs.corr(pd.Series(y)).to_numpy(), rtol=1e-9)
