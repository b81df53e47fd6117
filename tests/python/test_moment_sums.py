"""The whole-sequence moment sums (compute/moment_sums) against exact arithmetic: each sum of the powers
of the present values' deviations from the reference point it reports (for pairs, of both deviations
and their products, over the rows where both are present) lies within its stated bound of the exact sum
(fractions.Fraction), on inputs chosen to strain the bound: prices at offsets up to 10^12 moving by
cents, symmetric whole numbers, values near 2^53, huge and tiny scales, subnormals, columns whose
values leave half of their first mean (the point then moves to 0), missing rows and every length
around the blocks. The bound must also be tight enough that ordinary columns settle their moments.
"""
import math
from fractions import Fraction

import numpy as np
import pytest

from kernel_oracle import PROBE, needs_probe

pytestmark = needs_probe


def inputs():
    rng = np.random.default_rng(1968)
    out = []
    for offset in (1.0, 1e3, 1e6, 1e9, 1e12):
        out.append((f"cents_at_{offset:g}", offset + np.round(np.cumsum(rng.choice([-0.01, 0.0, 0.01], 3000)), 2), False))
    sym = np.tile(np.arange(-40.0, 41.0), 30)
    rng.shuffle(sym)
    out += [
        ("symmetric_whole", sym, True),
        ("symmetric_float", sym * 0.1, False),
        ("near_2p53", 2.0**53 - rng.integers(0, 1000, 1500).astype(float), True),
        ("int_1e15", 1e15 + rng.integers(-50, 50, 2000).astype(float), True),
        ("ints_wide", rng.integers(-(2**40), 2**40, 1200).astype(float), True),
        ("huge", rng.normal(0, 1, 1500) * 1e44, False),
        ("tiny", rng.normal(0, 1, 1500) * 1e-44, False),
        ("scales", rng.normal(0, 1, 1500) * 10.0 ** rng.integers(-40, 40, 1500), False),
        ("subnormal_mix", np.concatenate([[5e-324, -5e-324, 1e-310, 1.0, 2.0, 3.0], rng.normal(0, 1, 700)]), False),
        ("tiny_squares", np.concatenate([[1e-170, -1e-170, 1e-160], rng.normal(0, 1, 900)]), False),
        ("drift_beyond_half", 100 + np.cumsum(rng.normal(0, 1, 5000)) * 3, False),
        ("straddle_zero", np.cumsum(rng.normal(0, 1, 2600)), False),
        ("float32", rng.normal(100, 3, 1800).astype(np.float32).astype(float), False),
        ("one_outlier", np.concatenate([np.full(1400, 1e6) + rng.normal(0, 1e-3, 1400), [3e6]]), False),
    ]
    for n in (1, 2, 3, 4, 5, 7, 8, 9, 511, 512, 513, 1027):
        out.append((f"length_{n}", 10 + rng.normal(0, 1, n), False))
    gaps = 50 + rng.normal(0, 2, 1500)
    gaps[rng.random(1500) < 0.3] = np.nan
    out.append(("gaps", gaps, False))
    return out


INPUTS = inputs()


def present(xs):
    return [Fraction(float(v)) for v in xs if not math.isnan(v)]


def padded(xs):
    """At least the probe's six output rows, padded with missing values."""
    xs = np.asarray(xs, dtype=float)
    return np.concatenate([xs, np.full(max(0, 6 - len(xs)), np.nan)])


def check(got, exact, magnitude, name, k):
    hi, lo, err = got
    off = abs(Fraction(hi) + Fraction(lo) - exact)
    assert off <= Fraction(err), (name, k, float(off), err)
    # Tight enough to settle the roundings of ordinary moments.
    assert Fraction(err) <= magnitude * Fraction(2) ** -70, (name, k, err, float(magnitude))


@pytest.mark.parametrize("name,xs,whole", INPUTS, ids=[c[0] for c in INPUTS])
@pytest.mark.parametrize("powers", [2, 4])
def test_sums_of_powers_lie_within_their_bound(name, xs, whole, powers):
    hi, lo, err, meta = PROBE.run("moment_sums::one", padded(xs), params=(powers, 1.0 if whole else 0.0))
    values = present(xs)
    spread = max(values) - min(values) if values else 0
    if spread == 0:
        assert meta[0] == 0.0, name
        return
    assert meta[0] == 1.0, name
    assert meta[1] == len(values)
    point = Fraction(meta[2])
    devs = [v - point for v in values]
    for k in range(1, powers + 1):
        terms = [d**k for d in devs]
        check((hi[k - 1], lo[k - 1], err[k - 1]), sum(terms), sum(abs(t) for t in terms), name, k)


@pytest.mark.parametrize("name,xs,whole", INPUTS[::3], ids=[c[0] for c in INPUTS[::3]])
@pytest.mark.parametrize("squares", [False, True])
def test_sums_of_pairs_lie_within_their_bound(name, xs, whole, squares):
    rng = np.random.default_rng(len(xs))
    ys = np.round(rng.normal(-3, 2, len(xs)) * 64) / 64 if whole else rng.normal(5, 1, len(xs)) * 1e3
    xs = np.asarray(xs, dtype=float).copy()
    if len(xs) > 8:
        ys[rng.random(len(xs)) < 0.1] = np.nan
    hi, lo, err, meta = PROBE.run("moment_sums::pairs", padded(xs), padded(ys),
                                  params=(1.0 if squares else 0.0, 1.0 if whole else 0.0, 0.0))
    rows = [(Fraction(float(a)), Fraction(float(b))) for a, b in zip(xs, ys) if not (math.isnan(a) or math.isnan(b))]
    if len({a for a, _ in rows}) < 2:
        assert meta[0] == 0.0, name
        return
    assert meta[0] == 1.0, name
    assert meta[1] == len(rows)
    px, py = Fraction(meta[2]), Fraction(meta[3])
    terms = [[a - px for a, _ in rows], [b - py for _, b in rows], [(a - px) * (b - py) for a, b in rows]]
    if squares:
        terms += [[(a - px) ** 2 for a, _ in rows], [(b - py) ** 2 for _, b in rows]]
    for k, t in enumerate(terms):
        check((hi[k], lo[k], err[k]), sum(t), sum(abs(v) for v in t), name, k)


def test_the_reference_point_moves_to_zero_where_a_value_leaves_half_of_it():
    xs = np.concatenate([np.full(600, 10.0) + np.arange(600) * 1e-3, [4.0], np.full(100, 10.0)])
    *_, meta = PROBE.run("moment_sums::one", xs, params=(2, 0.0))
    assert meta[0] == 1.0 and meta[2] == 0.0
    *_, meta = PROBE.run("moment_sums::one", xs[:600], params=(2, 0.0))
    assert meta[0] == 1.0 and meta[2] != 0.0


@pytest.mark.parametrize("xs", [[1.0, math.inf, 2.0, 3.0, 4.0, 5.0], [1e300, -1e300, 1.0, 2.0, 3.0, 4.0],
                                [2.0] * 6, [math.nan] * 6, [1e200, 1e200 + 2e184, 1e200, 1e200, 1e200, 1e200]])
def test_sums_decline_infinities_overflow_equal_and_too_wide_values(xs):
    *_, meta = PROBE.run("moment_sums::one", np.array(xs), params=(4, 0.0))
    assert meta[0] == 0.0
