"""Rolling var / std / sem / skew / kurt / cov / corr against exact arithmetic and pandas.

The oracle takes each window's present values (pairs where both are present) exactly
(fractions.Fraction, square roots and powers in 80-digit decimals) and gives the moments rule: too few
values NaN; an infinity among them NaN; all values equal: var, std, sem and cov 0, skew and kurt 0.0,
corr NaN; otherwise the exact value rounded, an infinity of its sign where it lies beyond the largest
double, and NaN for skew, kurt and corr where a sum of powers they are formed from (the squared, cubed
or fourth-power deviations, the squares of either series for corr) does. Rows must give the rule's
NaN and infinities exactly and its finite values within the bound the README states: var, std and sem
within 4 units in the last place of their value, cov within 4 of sqrt(var x * var y), corr within 4
of 1, skew and kurt within 32 of their value or of 1, the larger.
"""
import math
import warnings
from decimal import Decimal, getcontext
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

getcontext().prec = 80
EPS = 2.0**-52
MAX = np.finfo(np.float64).max
def bound(stat):
    """The README's bound, in units in the last place."""
    return 32 if stat in ("skew", "kurt") else 4
PAIRS = ("cov", "corr")


@pytest.fixture(autouse=True)
def quiet_ieee():
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        yield


def frame(**columns):
    return s.DataFrame({k: np.asarray(v, dtype="float64") for k, v in columns.items()})


def dec(q):
    return Decimal(q.numerator) / Decimal(q.denominator)


def rounded(q):
    """An exact value (Fraction or Decimal) rounded to a double; beyond the largest, an infinity."""
    largest = Fraction(MAX) if isinstance(q, Fraction) else Decimal(float(MAX))
    if abs(q) > largest:
        return math.inf if q > 0 else -math.inf
    return float(q)


def exact(stat, xs, ys=None, ddof=1):
    """The statistic of a window's values under the rule, and the size its error is measured against."""
    keep = [i for i in range(len(xs)) if not math.isnan(xs[i]) and (ys is None or not math.isnan(ys[i]))]
    least = {"skew": 3, "kurt": 4, "corr": 2}.get(stat, ddof + 1)
    if len(keep) < max(least, 1):
        return math.nan, 1.0
    a = [xs[i] for i in keep]
    b = [ys[i] for i in keep] if ys is not None else None
    if any(math.isinf(v) for v in a + (b or [])):
        return math.nan, 1.0
    n = len(a)
    fa = [Fraction(v) for v in a]
    ma = sum(fa, Fraction(0)) / n
    d = [v - ma for v in fa]
    m2 = sum(t * t for t in d)
    if stat in ("var", "std", "sem"):
        var = m2 / (n - ddof)
        value = {"var": rounded(var), "std": rounded(dec(var).sqrt()), "sem": rounded((dec(var) / n).sqrt())}[stat]
        return value, abs(value)
    if stat in PAIRS:
        fb = [Fraction(v) for v in b]
        mb = sum(fb, Fraction(0)) / n
        e = [v - mb for v in fb]
        sab, sbb = sum(p * q for p, q in zip(d, e)), sum(q * q for q in e)
        size = rounded((dec(m2) * dec(sbb)).sqrt() / (n - ddof))
        if stat == "cov":
            return rounded(sab / (n - ddof)), size
        if m2 == 0 or sbb == 0 or m2 > Fraction(MAX) or sbb > Fraction(MAX):
            return math.nan, 1.0
        return rounded(dec(sab) / (dec(m2) * dec(sbb)).sqrt()), 1.0
    if m2 == 0:
        return 0.0, 1.0
    if stat == "skew":
        m3 = sum(t ** 3 for t in d)
        if m2 > Fraction(MAX) or abs(m3) > Fraction(MAX):
            return math.nan, 1.0
        value = rounded(Decimal(n * (n - 1)).sqrt() / (n - 2) * (dec(m3) / n) / (dec(m2) / n) ** Decimal(1.5))
        return value, max(1.0, abs(value))
    m4 = sum(t ** 4 for t in d)
    if m2 > Fraction(MAX) or m4 > Fraction(MAX):
        return math.nan, 1.0
    value = rounded(Fraction(n - 1, (n - 2) * (n - 3)) * ((n + 1) * n * m4 / (m2 * m2) - 3 * (n - 1)))
    return value, max(1.0, abs(value))


def rolling(stat, x, y, w, min_periods=1, ddof=1):
    df = frame(x=x, y=y if y is not None else x)
    r = df["x"].rolling(w, min_periods=min_periods)
    if stat in PAIRS:
        return (r.cov(df["y"], ddof=ddof) if stat == "cov" else r.corr(df["y"])).to_numpy()
    return (getattr(r, stat)(ddof) if stat in ("var", "std", "sem") else getattr(r, stat)()).to_numpy()


def error_units(got, want, size):
    """|got - want| in units of the last place of `size` (an infinity or NaN must be the rule's)."""
    if math.isnan(want) or math.isinf(want):
        return 0.0 if (math.isnan(want) and math.isnan(got)) or got == want else math.inf
    if math.isnan(got) or math.isinf(got):
        return math.inf
    return abs(got - want) / max(size * EPS, 5e-324)


MAX_F = float(MAX)
ISSUE_Y = [3.6309423399511406e+230, -4.2022416424897646e+270, 9.637503486723867e+156, 4.23043579038566e-183,
           -2.028871578201298e+112, 3.0665911049494912e-162, 6.825348074571288e-249, 1.311204935108868e+27]
# (name, statistic, x, y, ddof, the rule's value): each case's last row, its window every row.
RULE_CASES = [
    ("too_few_var", "var", [5.0], None, 1, math.nan),
    ("one_value_ddof0", "var", [5.0], None, 0, 0.0),
    ("ddof_at_count", "std", [1.0, 2.0, 4.0], None, 3, math.nan),
    ("too_few_skew", "skew", [1.0, 2.0], None, 1, math.nan),
    ("too_few_kurt", "kurt", [1.0, 2.0, 4.0], None, 1, math.nan),
    ("too_few_corr", "corr", [1.0, math.nan], [2.0, 3.0], 1, math.nan),
    ("infinity_var", "var", [1.0, math.inf, 2.0], None, 1, math.nan),
    ("infinity_kurt", "kurt", [1.0, 3.0, -math.inf, 2.0, 5.0], None, 1, math.nan),
    ("constant_cov_infinity_8", "cov", [1e200] * 8, [1.0] * 7 + [math.inf], 1, math.nan),
    ("constant_cov_infinity_4", "cov", [1e200] * 4, [1.0] * 3 + [math.inf], 1, math.nan),
    ("tenths_cov_infinity_3", "cov", [0.1] * 3, [math.inf, 1.0, 2.0], 1, math.nan),
    ("tenths_cov_infinity_4", "cov", [0.1] * 4, [math.inf, 1.0, 2.0, 3.0], 1, math.nan),
    ("infinity_corr", "corr", [1.0, 2.0, 3.0], [1.0, math.inf, 2.0], 1, math.nan),
    ("equal_var", "var", [0.1] * 10, None, 1, 0.0),
    ("equal_sem", "sem", [4.2] * 10, None, 1, 0.0),
    ("equal_skew", "skew", [0.1] * 10, None, 1, 0.0),
    ("equal_kurt", "kurt", [1e200] * 8, None, 1, 0.0),
    ("equal_signed_zeros_skew", "skew", [0.0, -0.0, 0.0, -0.0], None, 1, 0.0),
    ("equal_cov", "cov", [1.0 / 3.0] * 6, [1.0, 5.0, 2.0, 7.0, 3.0, 8.0], 1, 0.0),
    ("equal_corr", "corr", [0.1] * 6, [1.0, 5.0, 2.0, 7.0, 3.0, 8.0], 1, math.nan),
    ("overflowing_cov", "cov", [MAX_F, 1, 1, -1e308, 1, 1e308, -MAX_F, 1], ISSUE_Y, 1, math.inf),
    ("overflowing_var", "var", [1e308, -1e308], None, 1, math.inf),
    ("overflowing_var_finite_std", "std", [1e308, -1e308], None, 1, None),
    ("overflowing_var_finite_sem", "sem", [1e308, -1e308, 0.0], None, 1, None),
    ("largest_var", "var", [2e154, 1e154, 3e154], None, 1, None),
    ("negative_overflowing_cov", "cov", [1e200, -1e200, 1e200], [-1e200, 1e200, -1e200], 1, -math.inf),
    ("largest_cov", "cov", [MAX_F, -MAX_F], [1.0, 2.0], 1, None),
    ("huge_cov_with_gap", "cov", [-1e300, math.nan, 1e300, 3.0], [-2.0, 0.5, 0.5, 1e300], 1, None),
    ("cov_near_two_pow_53", "cov", [1.0, -3.0], [2.0**53 + 2, 2.0**53 + 4], 1, None),
    ("corr_squares_overflow", "corr", [1.0, 2.0], [1e300, 2e300], 1, math.nan),
    ("corr_near_1e154", "corr", [1e154, 2e154, 1.5e154, 3e154], [3e154, 1e154, 2e154, 2.5e154], 1, math.nan),
    ("corr_near_1e153", "corr", [1e153, 2e153, 1.5e153, 3e153], [3e153, 1e153, 2e153, 2.5e153], 1, None),
    ("skew_squares_overflow", "skew", [1e200, -1e200, 3e200], None, 1, math.nan),
    ("kurt_fourth_powers_overflow", "kurt", [1e80, -1e80, 2e80, 0.0], None, 1, math.nan),
    ("skew_of_1e80", "skew", [1e80, -1e80, 2e80, 0.0], None, 1, None),
    ("cubes_cancel_skew", "skew", [-2.0**400, 0.0, 2.0**400, 2.0**399, -2.0**399], None, 1, 0.0),
    ("cubes_beyond_skew", "skew", [1e130, -2e130, 3e130, 0.5e130], None, 1, math.nan),
    ("huge_cov_cancels_to_zero", "cov", [1e300, -1e300, 1e300, -1e300], [2.0, 2.0, 2.0, 2.0], 1, 0.0),
    ("huge_cov_cancels", "cov", [MAX_F, 1.0, -MAX_F, 1.0], [1e300, 1e300, 1e300, 3e300], 1, None),
    ("ten_copies_one_ulp_higher_skew", "skew", [4.2] * 8 + [np.nextafter(4.2, 5)] * 2, None, 1, None),
    ("ten_copies_one_ulp_higher_kurt", "kurt", [4.2] * 8 + [np.nextafter(4.2, 5)] * 2, None, 1, None),
    ("int_near_1e15_skew", "skew", [1e15] * 5 + [1e15 + 1], None, 1, None),
    ("tiny_skew", "skew", [1e-160, -2e-160, 3e-160, 0.5e-160, 1.5e-160], None, 1, None),
    ("tiny_var", "var", [1e-160, -2e-160, 3e-160, 0.5e-160, 1.5e-160], None, 1, None),
    ("subnormal_kurt", "kurt", [5e-324, 0.0, 1.5e-323, -5e-324, 1e-323], None, 1, None),
    ("mixed_scales_var", "var", [1e300, 1.0, -1e-300, 3.0], None, 1, None),
]


@pytest.mark.parametrize("name,stat,x,y,ddof,want", RULE_CASES, ids=[c[0] for c in RULE_CASES])
@pytest.mark.parametrize("lead", [0, 5, 29])
def test_rule_cases_against_exact_arithmetic(name, stat, x, y, ddof, want, lead):
    # The window is every row of the case, after `lead` rows of a walk that lie outside it (so that
    # the window falls across the blocks' edges in several ways).
    walk = list(100.0 + np.cumsum(np.random.default_rng(lead).normal(0.0, 1.0, lead)))
    xs = walk + list(x)
    ys = walk + list(y) if y is not None else None
    oracle, size = exact(stat, x, y, ddof)
    if want is not None:
        assert (math.isnan(want) and math.isnan(oracle)) or want == oracle, (want, oracle)
    got = rolling(stat, xs, ys, len(x), 1, ddof)[-1]
    assert error_units(got, oracle, size) <= bound(stat), (got, oracle)


def walks(n, rng):
    """Random walks at offsets 1 to 1e9 with NaN, infinities and flat runs, and harder columns."""
    out = {}
    for offset in (1.0, 1e3, 1e6, 1e9):
        for move in (1.0, 0.01):
            x = offset + np.cumsum(rng.normal(0.0, move, n))
            x[rng.random(n) < 0.03] = np.nan
            x[rng.integers(0, n, 2)] = (np.inf, -np.inf)
            start = int(rng.integers(0, n - 60))
            x[start:start + 50] = x[start]
            out[f"walk_{offset:g}_{move:g}"] = x
    out["near_2_53"] = 2.0**53 + rng.integers(-6, 7, n).astype(float)
    spikes = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    spikes[rng.integers(0, n, 8)] = 1e9
    out["spikes"] = spikes
    out["tenths"] = np.where(rng.random(n) < 0.9, 0.1, 0.1 + rng.integers(-2, 3, n) * 2.0**-56)
    out["tiny"] = 1e-160 * rng.normal(0.0, 1.0, n)
    out["huge"] = 1e150 * rng.normal(0.0, 1.0, n)
    out["huger"] = 1e300 * rng.normal(0.0, 1.0, n)
    out["scales"] = rng.normal(0.0, 1.0, n) * 10.0 ** rng.integers(-30, 30, n)
    return out


WALKS = walks(1200, np.random.default_rng(7))


@pytest.mark.parametrize("w", [3, 20, 129])
@pytest.mark.parametrize("stat", ["var", "std", "sem", "skew", "kurt", "cov", "corr"])
def test_windows_are_within_the_bound_of_exact_arithmetic_and_closer_than_pandas(stat, w):
    # Sampled rows of every column (and pairs of columns), their windows taken exactly: every row
    # within the bound, and the largest error no larger than pandas' over the same rows.
    rng = np.random.default_rng(w)
    names = list(WALKS)
    rows = rng.choice(np.arange(w - 1, 1200), size=12, replace=False)
    worst, worst_pandas = 0.0, 0.0
    for k, name in enumerate(names):
        x = WALKS[name]
        y = WALKS[names[(k + 3) % len(names)]] if stat in PAIRS else None
        ours = rolling(stat, x, y, w)
        px = pd.Series(x).rolling(w, min_periods=1)
        theirs = (getattr(px, stat)(pd.Series(y)) if stat in PAIRS else getattr(px, stat)()).to_numpy()
        for t in rows:
            want, size = exact(stat, list(x[t - w + 1:t + 1]), list(y[t - w + 1:t + 1]) if y is not None else None)
            err = error_units(ours[t], want, size)
            assert err <= bound(stat), (name, t, ours[t], want)
            worst = max(worst, err)
            if math.isfinite(want) and not math.isnan(theirs[t]):
                worst_pandas = max(worst_pandas, error_units(theirs[t], want, size))
    assert worst <= worst_pandas


def test_rows_depend_on_their_window_alone():
    # A row's value is its window's: the rows of a series cut short, of one with other values outside
    # the window, and of a frame's column are the whole series' bit for bit.
    rng = np.random.default_rng(3)
    n = 3000
    x = 1e9 + np.cumsum(rng.normal(0.0, 0.01, n))
    x[rng.random(n) < 0.01] = np.nan
    y = np.cumsum(rng.normal(0.0, 1.0, n))
    changed = x.copy()
    far = [150, 1700, 2600]
    changed[far] = (np.inf, 1e300, np.nan)
    whole, other, prefix = frame(x=x, y=y), frame(x=changed, y=y), frame(x=x[:2000], y=y[:2000])
    for w in (2, 17, 100, 300):
        untouched = np.ones(n, dtype=bool)
        for f in far:
            untouched[f:f + w] = False
        for stat in ("var", "std", "sem", "skew", "kurt", "cov", "corr"):
            def run(df):
                r = df["x"].rolling(w, min_periods=2)
                return (getattr(r, stat)(df["y"]) if stat in PAIRS else getattr(r, stat)()).to_numpy().view(np.uint64)
            a = run(whole)
            np.testing.assert_array_equal(a[:2000], run(prefix), f"{stat} {w} prefix")
            np.testing.assert_array_equal(a[untouched], run(other)[untouched], f"{stat} {w} elsewhere")
            if stat not in PAIRS:
                column = getattr(whole.rolling(w, min_periods=2), stat)()["x"].to_numpy().view(np.uint64)
                np.testing.assert_array_equal(a, column, f"{stat} {w} frame")


@pytest.mark.parametrize("w", [2, 10, 64, 65])
def test_huge_and_infinite_values_leave_nothing_behind(w):
    # After a huge value or an infinity has left the window, the rows are those of a series that
    # never held it.
    rng = np.random.default_rng(w)
    base = 50.0 + np.cumsum(rng.normal(0.0, 1.0, 600))
    for bad in (1e300, -1e300, np.inf, -np.inf, 1e-300, MAX_F):
        x = base.copy()
        x[200] = bad
        for stat in ("var", "std", "sem", "skew", "kurt", "cov", "corr"):
            got = rolling(stat, x, base[::-1].copy(), w, 2)
            clean = rolling(stat, base, base[::-1].copy(), w, 2)
            np.testing.assert_array_equal(got[200 + w:].view(np.uint64), clean[200 + w:].view(np.uint64), f"{stat} {bad}")


@pytest.mark.parametrize("stat", ["var", "std", "sem", "skew", "kurt"])
@pytest.mark.parametrize("w,min_periods,center", [(5, None, True), (20, 3, False), (200, 150, True), (2000, 1, False)])
def test_long_series_equal_pandas(stat, w, min_periods, center):
    # Through the lanes of four restart periods and the blocks row by row (NaN gaps, a flat run): the
    # rows that have a value agree with pandas (a flat window gives 0.0 where pandas gives NaN).
    rng = np.random.default_rng(w)
    x = 1000.0 + np.cumsum(rng.normal(0.0, 1.0, 20000))
    x[rng.random(20000) < 0.01] = np.nan
    ours = getattr(frame(x=x)["x"].rolling(w, min_periods=min_periods, center=center), stat)().to_numpy()
    theirs = getattr(pd.Series(x).rolling(w, min_periods=min_periods or w, center=center), stat)().to_numpy()
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(theirs))
    np.testing.assert_allclose(ours, theirs, rtol=1e-7, atol=1e-9)
