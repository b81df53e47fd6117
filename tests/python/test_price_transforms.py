"""The price transforms' first reads against their formulas evaluated by NumPy in the same order, bit
for bit: at lengths around the four-row steps, and on frames long enough that the result is stored
around the caches, with NaNs, infinities and signed zeros among the prices."""
import numpy as np
import pytest

import sarnel_rs as s

FORMULAS = {
    "avgprice": lambda o, h, l, c: (((o + h) + l) + c) * 0.25,
    "medprice": lambda o, h, l, c: (h + l) * 0.5,
    "typprice": lambda o, h, l, c: ((h + l) + c) / 3.0,
    "wclprice": lambda o, h, l, c: ((h + l) + (c + c)) * 0.25,
}


def bars(n, seed):
    rng = np.random.default_rng(seed)
    close = 100.0 + np.cumsum(rng.normal(0.0, 1.0, n))
    b = {
        "open": close + rng.normal(0.0, 0.5, n),
        "high": close + rng.uniform(0.0, 2.0, n),
        "low": close - rng.uniform(0.0, 2.0, n),
        "close": close,
    }
    for k, v in zip(b, (np.nan, np.inf, -np.inf, -0.0)):
        b[k][rng.integers(0, n, max(1, n // 50))] = v
    return b


@pytest.mark.parametrize("name", sorted(FORMULAS))
@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 1000, 2_200_003])
def test_first_read_is_the_formula(name, n):
    b = bars(n, n)
    got = s.DataFrame(b)[name].to_numpy()
    with np.errstate(invalid="ignore"):
        want = FORMULAS[name](b["open"], b["high"], b["low"], b["close"])
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got.view(np.uint64), want.view(np.uint64))
