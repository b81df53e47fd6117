"""Expanding var / std / sem / skew / kurt / cov / corr, and the Series and DataFrame reductions, against
exact arithmetic and the one rule of the moments.

An expanding row's statistic is that of every present value so far (pairs where both are present):
NaN below its count (ddof, 3, 4, 2 pairs) and where a value is infinite; 0 (skew and kurt 0.0, corr
NaN) for values that are all equal; otherwise its central sums taken exactly (fractions.Fraction),
each rounded once, and finished with the kernels' operations, each rounded in turn. The finishing runs
on moments scaled by powers of two where the values are huge or tiny, so the oracle rounds every step
to 53 bits without an exponent range and only the result to a double: a value beyond the doubles is
an infinity of its sign, and a ratio (skew, kurt, corr) whose moments lie beyond the doubles is NaN.
A Series or DataFrame reduction is the last row of its expanding form, bit for bit.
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
TOP = Fraction(2) ** 1024  # a double rounding to this is beyond the doubles


def series(values, dtype="float64"):
    return s.DataFrame({"x": np.asarray(values, dtype=dtype)})["x"]


def bits(v):
    return struct.pack("<d", float(v))


def r53(q):
    """q rounded to 53 significant bits, ties to even, without an exponent range."""
    q = Fraction(q)
    if q == 0:
        return Fraction(0)
    sign, q = (-1 if q < 0 else 1), abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    scaled = q / Fraction(2) ** (e - 52)  # in [2^52, 2^53)
    whole, rest = divmod(scaled.numerator, scaled.denominator)
    twice = 2 * rest
    if twice > scaled.denominator or (twice == scaled.denominator and whole % 2 == 1):
        whole += 1
    return sign * Fraction(whole) * Fraction(2) ** (e - 52)


def r53_sqrt(q):
    """The square root of q >= 0 rounded to 53 bits."""
    q = Fraction(q)
    if q == 0:
        return Fraction(0)
    k = max(0, (130 - (q.numerator.bit_length() - q.denominator.bit_length())) // 2 + 1)
    scaled = q * Fraction(4) ** k
    floor = scaled.numerator // scaled.denominator
    root = math.isqrt(floor)
    exact = root * root == floor and floor * scaled.denominator == scaled.numerator
    return r53((Fraction(root) + (0 if exact else Fraction(1, 4))) / Fraction(2) ** k)


def to_double(q):
    """The double nearest a 53-bit value: an infinity beyond the doubles, a subnormal rounded again."""
    if abs(q) >= TOP:
        return math.inf if q > 0 else -math.inf
    return float(q)


def beyond(q):
    return abs(r53(q)) >= TOP


class Seq:
    """One sequence's present values so far and the exact sums of their powers."""

    def __init__(self):
        self.values = []
        self.powers = [Fraction(0)] * 5

    def take(self, v):
        self.values.append(v)
        if math.isfinite(v):
            f, p = Fraction(v), Fraction(1)
            for k in range(1, 5):
                p *= f
                self.powers[k] += p

    def count(self):
        return len(self.values)

    def infinite(self):
        return any(math.isinf(v) for v in self.values)

    def wide(self):
        """Whether the values spread beyond the range where the kernels keep their deviations unscaled."""
        finite = [v for v in self.values if math.isfinite(v)]
        spread = Fraction(max(finite)) - Fraction(min(finite)) if finite else 0
        return spread > Fraction(2) ** 190 or 0 < spread < Fraction(2) ** -190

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
    return xy - x.powers[1] * y.powers[1] / x.count()


def spread(stat, x, ddof):
    c = x.count()
    if ddof >= c or x.infinite():
        return math.nan
    var = r53(r53(x.central(2)) / (c - ddof))
    if stat == "var":
        return to_double(var)
    if stat == "std":
        return to_double(r53_sqrt(var))
    return to_double(r53_sqrt(r53(var / c)))


def pow15(q):
    """pow(q, 1.5) as the C library gives it, where q and the power are normal doubles; None elsewhere."""
    try:
        v = float(q)
        p = math.pow(v, 1.5)
    except OverflowError:
        return None
    if v < 2.0**-1000 or p < 2.0**-1000 or math.isinf(p):
        return None
    return Fraction(p)


def skew(x):
    """The skewness, or None where the C library's pow of a scaled argument may round otherwise."""
    c = x.count()
    if c < 3 or x.infinite():
        return math.nan
    m2, m3 = r53(x.central(2)), r53(x.central(3))
    if m2 == 0:
        return 0.0
    if beyond(m2) or beyond(m3):
        return math.nan
    p = pow15(r53(m2 / c))
    if x.wide() or p is None or (m3 != 0 and abs(m3) < Fraction(2) ** -1000):
        return None
    a = r53(r53_sqrt(r53((c - 1) * c)) / (c - 2))
    return to_double(r53(r53(a * r53(m3 / c)) / p))


def kurt(x):
    c = x.count()
    if c < 4 or x.infinite():
        return math.nan
    m2, m4 = r53(x.central(2)), r53(x.central(4))
    if m2 == 0:
        return 0.0
    if beyond(m2) or beyond(m4):
        return math.nan
    big = r53(m2 / c)
    r = r53(r53((c + 1) * r53(m4 / c)) / r53(big * big))
    b = r53(r + (-3) * (c - 1))
    return to_double(r53(r53((c - 1) * b) / ((c - 2) * (c - 3))))


def cov(x, y, xy, ddof):
    c = x.count()
    if ddof >= c or x.infinite() or y.infinite():
        return math.nan
    return to_double(r53(r53(co_moment(x, y, xy)) / (c - ddof)))


def corr(x, y, xy):
    c = x.count()
    if c < 2 or x.infinite() or y.infinite():
        return math.nan
    cxy, cxx, cyy = co_moment(x, y, xy), x.central(2), y.central(2)
    if cxx == 0 or cyy == 0 or beyond(cxy) or beyond(cxx) or beyond(cyy):
        return math.nan
    dof = c - 1
    vx, vy = r53(r53(cxx) / dof), r53(r53(cyy) / dof)
    r = to_double(r53(r53(r53(cxy) / dof) / r53(r53_sqrt(vx) * r53_sqrt(vy))))
    return min(1.0, max(-1.0, r))


def oracle(stat, xs, ys, min_periods, ddof):
    """Per row: the rule's value, or None where only pow's rounding of a scaled argument is left open."""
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


def expanding_rows(stat, xs, ys, min_periods, ddof):
    e = series(xs).expanding(min_periods)
    if stat in ("var", "std", "sem"):
        return getattr(e, stat)(ddof).to_numpy()
    if stat in ("skew", "kurt"):
        return getattr(e, stat)().to_numpy()
    if stat == "cov":
        return e.cov(series(ys), ddof).to_numpy()
    return e.corr(series(ys)).to_numpy()


def same(got, want):
    """NaN for NaN, else the same bits."""
    if isinstance(want, float) and math.isnan(want):
        return math.isnan(got)
    return bits(got) == bits(want)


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
def test_expanding_rows_follow_the_rule_of_the_exact_moments(stat, name, xs, ys):
    xs, ys = [float(v) for v in xs], [float(v) for v in ys]
    for min_periods, ddof in SETTINGS:
        if stat in ("skew", "kurt", "corr") and ddof != 1:
            continue
        want = oracle(stat, xs, ys if stat in ("cov", "corr") else None, min_periods, ddof)
        got = expanding_rows(stat, xs, ys, min_periods, ddof)
        for i, (g, o) in enumerate(zip(got, want)):
            at = f"{stat} {name} min_periods={min_periods} ddof={ddof} row {i}"
            if o is None:
                # pow of a scaled argument: within its rounding.
                assert math.isfinite(g), (at, g)
            else:
                assert same(g, o), (at, g, o)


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
            assert same(got[stat][i], w), (shape, stat, i, got[stat][i], w)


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
        if o is None:
            # Huge or tiny values: pow of a scaled argument.
            assert math.isfinite(g), (name, i, g)
        else:
            assert same(g, o), (name, i, g, o)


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


def reductions_inputs():
    """Columns where a whole-column moment once lost digits or its sign: prices at offsets from 1 to 10^12
    moving by 0.01, int64 near 10^15, near-constant columns, scales, gaps, infinities; float32, int64 and
    int32 columns as the reductions take them."""
    rng = np.random.default_rng(68)
    out = []
    for offset in (1.0, 1e3, 1e6, 1e9, 1e12):
        walk = offset + np.round(np.cumsum(rng.choice([-0.01, 0.0, 0.01], 3000)), 2)
        out.append((f"offset_{offset:g}", walk, "float64"))
    out += [
        ("int64_near_1e15", np.array([10**15] * 5 + [10**15 + 1]), "int64"),
        ("int64_wide", 10**15 + rng.integers(-50, 50, 500), "int64"),
        ("int32", rng.integers(-9, 10, 300), "int32"),
        ("float32", rng.normal(100, 3, 300), "float32"),
        ("near_constant", [4.2] * 8 + [np.nextafter(4.2, 5)] * 2, "float64"),
        ("one_value", [0.1] * 7, "float64"),
        ("gaps", np.where(rng.random(400) < 0.3, np.nan, rng.normal(0, 1, 400)), "float64"),
        ("huge", rng.normal(0, 1, 200) * 1e300, "float64"),
        ("tiny", rng.normal(0, 1, 200) * 1e-300, "float64"),
        ("scales", rng.normal(0, 1, 300) * 10.0 ** rng.integers(-200, 200, 300), "float64"),
        ("infinity", [1.0, 2.0, math.inf, 3.0, 5.0], "float64"),
        ("long_walk", 1000 + np.cumsum(rng.normal(0, 1, 20_000)), "float64"),
    ]
    # Columns for the whole-column sums taken on a grid a block at a time: several blocks, a walk that
    # leaves half of its first values' mean (its reference point moves to 0), symmetric whole numbers,
    # integers at the ends of int64 (converted to their nearest doubles in lanes), a column of cents
    # near 10^12 whose skewness nearly cancels.
    sym = np.tile(np.arange(-60, 61), 40)
    rng.shuffle(sym)
    out += [
        ("blocks_walk", 50 + np.cumsum(rng.normal(0, 1, 5000)) * 0.5, "float64"),
        ("leaves_half", np.concatenate([np.full(700, 100.0) + rng.normal(0, 1, 700), [20.0], rng.normal(100, 1, 900)]),
         "float64"),
        ("symmetric_int64", sym, "int64"),
        ("symmetric_cents", 1e12 + sym * 0.01, "float64"),
        ("int64_ends", np.array([-(2**63), 2**63 - 1, 2**53 + 1, -(2**53 + 1), 2**62 + 3, -(2**62) - 5, 7, -9] * 130,
                                dtype=np.int64), "int64"),
        ("int64_near_2p53", 2**53 - rng.integers(0, 3000, 3000), "int64"),
        ("int32_blocks", rng.integers(-(2**31), 2**31 - 1, 2500), "int32"),
        ("gaps_blocks", np.where(rng.random(3000) < 0.2, np.nan, rng.normal(-7, 3, 3000)), "float64"),
    ]
    return out


REDUCTIONS = reductions_inputs()


@pytest.mark.parametrize("name,values,dtype", REDUCTIONS, ids=[c[0] for c in REDUCTIONS])
def test_series_and_frame_reductions_are_the_last_row_of_their_expanding_form(name, values, dtype):
    x = series(values, dtype)
    partner = series(np.random.default_rng(len(name)).normal(0, 1, len(values)) * 1e3)
    frame = s.DataFrame({"x": np.asarray(values, dtype=dtype), "p": partner.to_numpy()})
    cast = np.float32 if dtype == "float32" else np.float64  # a float32 column's statistics are float32
    e = x.expanding()
    rows = {"var": e.var(), "std": e.std(), "sem": e.sem(), "skew": e.skew(), "kurt": e.kurt()}
    for stat, column in rows.items():
        want = cast(column.to_numpy()[-1])
        for got in (getattr(x, stat)(), getattr(frame, stat)().to_numpy()[0]):
            assert same(cast(got), want), (name, stat, got, want)
    for pair in ("cov", "corr"):
        for a, b, cell in ((x, partner, (0, 1)), (partner, x, (1, 0))):
            want = getattr(a.expanding(), pair)(b).to_numpy()[-1]
            assert same(getattr(a, pair)(b), want), (name, pair, cell)
            assert same(getattr(frame, pair)()[frame.columns[cell[1]]].to_numpy()[cell[0]], want), (name, pair, cell)
        assert same(getattr(x, pair)(x), getattr(x.expanding(), pair)(x).to_numpy()[-1]), (name, pair)


MAX_ = float(MAX)
ISSUE_CASES = [
    # (statistic, x, y): each form against the exact moments and the rule
    ("var", 1e12 + np.round(np.cumsum(np.random.default_rng(1).choice([-0.01, 0.01], 2000)), 2), None),
    ("var", 1e9 + np.round(np.cumsum(np.random.default_rng(2).choice([-0.01, 0.01], 2000)), 2), None),
    ("std", "bars_1m_close", None),
    ("skew", [10**15] * 5 + [10**15 + 1], None),
    ("skew", [4.2] * 8 + [np.nextafter(4.2, 5)] * 2, None),
    ("kurt", [4.2] * 8 + [np.nextafter(4.2, 5)] * 2, None),
    ("cov", [MAX_, 1, 1, -1e308, 1, 1e308, -MAX_, 1],
     [3.6309423399511406e+230, -4.2022416424897646e+270, 9.637503486723867e+156, 4.23043579038566e-183,
      -2.028871578201298e+112, 3.0665911049494912e-162, 6.825348074571288e-249, 1.311204935108868e+27]),
    ("cov", [-1e300, math.nan, 1e300, 3], [-2, 0.5, 0.5, 1e300]),
    ("corr", 1e154 * (1 + np.random.default_rng(3).random(20)), 1e154 * (1 + np.random.default_rng(4).random(20))),
    ("corr", [1.0, 2.0], [1e300, 2e300]),
    ("cov", [1e200] * 8, [1.0] * 7 + [math.inf]),
    ("cov", [1e200] * 4, [1.0] * 3 + [math.inf]),
    ("cov", [0.1] * 3, [1.0, 2.0, math.inf]),
    ("cov", [0.1] * 4, [1.0, 2.0, 3.0, math.inf]),
    ("var", [1e200, -1e200, 3.0], None),
    ("std", [1e200, -1e200, 3.0], None),
    ("cov", [1e200, -1e200, 1e200], [1e200, -1e200, 1e200]),
    ("corr", [1e-200, 2e-200, 4e-200], [3.0, 1.0, 2.0]),
]


def issue_values(v):
    if isinstance(v, str):
        import pathlib
        csv = pathlib.Path(__file__).resolve().parents[2] / "examples" / "bars_1m.csv"
        return pd.read_csv(csv)["close"].to_numpy()
    return v


@pytest.mark.parametrize("stat,xs,ys", ISSUE_CASES, ids=[f"{c[0]}{k}" for k, c in enumerate(ISSUE_CASES)])
def test_moments_of_the_reported_columns_follow_the_rule_in_every_form(stat, xs, ys):
    xs = issue_values(xs)
    dtype = "int64" if isinstance(xs, list) and isinstance(xs[0], int) else "float64"
    xs_f = [float(v) for v in xs]
    ys_f = [float(v) for v in ys] if ys is not None else None
    want = oracle(stat, xs_f, ys_f, 0, 1)
    x = series(xs, dtype)
    rows = expanding_rows(stat, xs_f, ys_f, 0, 1)
    for i, (g, w) in enumerate(zip(rows, want)):
        assert same(g, w), (stat, "expanding", i, g, w)
    if ys is None:
        frame = s.DataFrame({"x": np.asarray(xs, dtype=dtype)})
        whole = [getattr(x, stat)(), getattr(frame, stat)().to_numpy()[0]]
    else:
        y = series(ys)
        frame = s.DataFrame({"x": np.asarray(xs_f), "y": np.asarray(ys_f)})
        whole = [getattr(x, stat)(y), getattr(frame, stat)()["y"].to_numpy()[0]]
    for got in whole:
        assert same(got, want[-1]), (stat, got, want[-1])


def test_reported_values_are_the_exact_ones():
    # The figures the reports name, beside the oracle's: the exact statistics, rounded.
    near = series([4.2] * 8 + [np.nextafter(4.2, 5)] * 2)
    assert round(float(near.skew()), 3) == 1.779 and round(float(near.kurt()), 3) == 1.406
    assert round(float(series([10**15] * 5 + [10**15 + 1], "int64").skew()), 6) == round(math.sqrt(6), 6)
    assert series([-1e300, math.nan, 1e300, 3]).cov(series([-2, 0.5, 0.5, 1e300])) == 2.2500000000000003e300
    x = series([MAX_, 1, 1, -1e308, 1, 1e308, -MAX_, 1])
    y = series([3.6309423399511406e+230, -4.2022416424897646e+270, 9.637503486723867e+156, 4.23043579038566e-183,
                -2.028871578201298e+112, 3.0665911049494912e-162, 6.825348074571288e-249, 1.311204935108868e+27])
    assert x.expanding().cov(y).to_list()[1:] == [math.inf] * 7
    for k in (3, 4, 8):
        assert math.isnan(series([1e200] * k).cov(series([1.0] * (k - 1) + [math.inf])))
        assert math.isnan(series([0.1] * k).cov(series([1.0] * (k - 1) + [math.inf])))
    assert math.isnan(series([1.0, 2.0]).corr(series([1e300, 2e300])))
    # Squares beyond the doubles, a deviation within them: var +inf, std finite.
    wide = series([1e200, -1e200, 3.0])
    assert wide.var() == math.inf and float(wide.std()) == pytest.approx(1e200, rel=1e-15)
