"""The 61 candle patterns against TA-Lib's CDL* functions, bar for bar from each lookback on.

Three kinds of seeded bars: a continuous random walk, a tie-heavy walk on a quarter grid (few price
levels, so equal prices and averages exactly on a bound are common), and both of those with rare
pattern shapes planted between random stretches, jittered so that they pass or just miss.
"""

import numpy as np
import pytest

from kernel_oracle import PROBE, needs_probe

talib = pytest.importorskip("talib")

pytestmark = needs_probe

# name: (TA-Lib function, lookback, default penetration or None)
PATTERNS = {
    "doji": ("CDLDOJI", 10, None),
    "marubozu": ("CDLMARUBOZU", 10, None),
    "closingmarubozu": ("CDLCLOSINGMARUBOZU", 10, None),
    "longline": ("CDLLONGLINE", 10, None),
    "shortline": ("CDLSHORTLINE", 10, None),
    "highwave": ("CDLHIGHWAVE", 10, None),
    "spinningtop": ("CDLSPINNINGTOP", 10, None),
    "dragonflydoji": ("CDLDRAGONFLYDOJI", 10, None),
    "gravestonedoji": ("CDLGRAVESTONEDOJI", 10, None),
    "longleggeddoji": ("CDLLONGLEGGEDDOJI", 10, None),
    "rickshawman": ("CDLRICKSHAWMAN", 10, None),
    "belthold": ("CDLBELTHOLD", 10, None),
    "hammer": ("CDLHAMMER", 11, None),
    "hangingman": ("CDLHANGINGMAN", 11, None),
    "invertedhammer": ("CDLINVERTEDHAMMER", 11, None),
    "shootingstar": ("CDLSHOOTINGSTAR", 11, None),
    "takuri": ("CDLTAKURI", 10, None),
    "darkcloudcover": ("CDLDARKCLOUDCOVER", 11, 0.5),
    "engulfing": ("CDLENGULFING", 2, None),
    "harami": ("CDLHARAMI", 11, None),
    "haramicross": ("CDLHARAMICROSS", 11, None),
    "piercing": ("CDLPIERCING", 11, None),
    "dojistar": ("CDLDOJISTAR", 11, None),
    "homingpigeon": ("CDLHOMINGPIGEON", 11, None),
    "matchinglow": ("CDLMATCHINGLOW", 6, None),
    "inneck": ("CDLINNECK", 11, None),
    "onneck": ("CDLONNECK", 11, None),
    "thrusting": ("CDLTHRUSTING", 11, None),
    "kicking": ("CDLKICKING", 11, None),
    "kickingbylength": ("CDLKICKINGBYLENGTH", 11, None),
    "separatinglines": ("CDLSEPARATINGLINES", 11, None),
    "counterattack": ("CDLCOUNTERATTACK", 11, None),
    "morningstar": ("CDLMORNINGSTAR", 12, 0.3),
    "eveningstar": ("CDLEVENINGSTAR", 12, 0.3),
    "morningdojistar": ("CDLMORNINGDOJISTAR", 12, 0.3),
    "eveningdojistar": ("CDLEVENINGDOJISTAR", 12, 0.3),
    "abandonedbaby": ("CDLABANDONEDBABY", 12, 0.3),
    "3inside": ("CDL3INSIDE", 12, None),
    "3outside": ("CDL3OUTSIDE", 3, None),
    "3whitesoldiers": ("CDL3WHITESOLDIERS", 12, None),
    "3blackcrows": ("CDL3BLACKCROWS", 13, None),
    "2crows": ("CDL2CROWS", 12, None),
    "upsidegap2crows": ("CDLUPSIDEGAP2CROWS", 12, None),
    "advanceblock": ("CDLADVANCEBLOCK", 12, None),
    "stalledpattern": ("CDLSTALLEDPATTERN", 12, None),
    "identical3crows": ("CDLIDENTICAL3CROWS", 12, None),
    "sticksandwich": ("CDLSTICKSANDWICH", 7, None),
    "tristar": ("CDLTRISTAR", 12, None),
    "unique3river": ("CDLUNIQUE3RIVER", 12, None),
    "gapsidesidewhite": ("CDLGAPSIDESIDEWHITE", 7, None),
    "tasukigap": ("CDLTASUKIGAP", 7, None),
    "3starsinsouth": ("CDL3STARSINSOUTH", 12, None),
    "mathold": ("CDLMATHOLD", 14, 0.5),
    "hikkake": ("CDLHIKKAKE", 5, None),
    "3linestrike": ("CDL3LINESTRIKE", 8, None),
    "breakaway": ("CDLBREAKAWAY", 14, None),
    "ladderbottom": ("CDLLADDERBOTTOM", 14, None),
    "concealbabyswall": ("CDLCONCEALBABYSWALL", 13, None),
    "risefall3methods": ("CDLRISEFALL3METHODS", 14, None),
    "xsidegap3methods": ("CDLXSIDEGAP3METHODS", 2, None),
    "hikkakemod": ("CDLHIKKAKEMOD", 10, None),
}

# Rare shapes as (open, high, low, close) offsets from the last close; a bearish twin is the mirror.
_TEMPLATES = {
    "kicking": [(0, 0.02, -2.02, -2), (0.5, 2.52, 0.48, 2.5)],
    "3blackcrows": [(-1, 0.6, -1.1, 0.5), (0.3, 0.35, -1.55, -1.5), (-1.2, -1.15, -2.75, -2.7),
                    (-2.5, -2.45, -4.05, -4.0)],
    "identical3crows": [(0, 0.05, -1.55, -1.5), (-1.5, -1.45, -3.05, -3.0), (-3, -2.95, -4.55, -4.5)],
    "mathold": [(0, 2.1, -0.05, 2), (2.6, 2.7, 2.3, 2.4), (2.2, 2.3, 1.85, 1.9), (2.0, 2.1, 1.65, 1.7),
                (1.8, 3.3, 1.75, 3.2)],
    "breakaway": [(0, 0.1, -2.1, -2), (-2.3, -2.2, -2.9, -2.8), (-2.9, -2.8, -3.4, -3.3),
                  (-3.4, -3.3, -4.0, -3.9), (-3.8, -2.0, -3.9, -2.1)],
    "concealbabyswall": [(0, 0.02, -2.02, -2), (-2.2, -2.18, -4.02, -4), (-4.3, -3.8, -4.85, -4.8),
                         (-3.7, -3.65, -5.3, -5.2)],
    "3starsinsouth": [(0, 0.1, -4.5, -2), (-1.0, -0.9, -3, -1.8), (-2.2, -2.18, -2.52, -2.5)],
    "risefall3methods": [(0, 2.1, -0.1, 2), (1.8, 1.9, 1.4, 1.5), (1.6, 1.7, 1.1, 1.2), (1.3, 1.4, 0.8, 0.9),
                         (1.0, 2.6, 0.95, 2.5)],
    "abandonedbaby": [(0, 0.1, -2.1, -2), (-2.6, -2.5, -2.7, -2.6), (-2.3, -0.9, -2.35, -1.0)],
    "3linestrike": [(0, 1.1, -0.1, 1), (0.5, 1.7, 0.4, 1.6), (1.2, 2.3, 1.1, 2.2), (2.4, 2.5, -0.3, -0.2)],
    "ladderbottom": [(0, 0.1, -1.1, -1), (-0.5, -0.4, -1.7, -1.6), (-1.2, -1.1, -2.3, -2.2),
                     (-2.0, -1.5, -2.6, -2.5), (-1.8, -0.9, -1.9, -1.0)],
    "3whitesoldiers": [(0, 1.02, -0.1, 1), (0.6, 1.82, 0.5, 1.8), (1.5, 2.72, 1.4, 2.7)],
    "advanceblock": [(0, 1.65, -0.1, 1.6), (0.8, 2.3, 0.7, 2.2), (1.9, 3.0, 1.85, 2.4)],
    "stalledpattern": [(0, 1.55, -0.1, 1.5), (0.8, 2.52, 0.7, 2.5), (2.45, 2.8, 2.4, 2.7)],
    "upsidegap2crows": [(0, 2.1, -0.1, 2), (2.6, 2.7, 2.25, 2.3), (2.8, 2.9, 2.15, 2.2)],
    "2crows": [(0, 2.1, -0.1, 2), (2.6, 2.7, 2.25, 2.3), (2.5, 2.6, 0.9, 1.0)],
    "unique3river": [(0, 0.1, -2.1, -2), (-0.5, -0.4, -2.5, -1.8), (-2.0, -1.7, -2.05, -1.8)],
    "xsidegap3methods": [(0, 1.1, -0.1, 1), (1.3, 2.4, 1.2, 2.3), (1.8, 1.9, 0.4, 0.5)],
    "tristar": [(0, 0.3, -0.3, 0), (0.8, 1.1, 0.5, 0.8), (0.2, 0.5, -0.1, 0.2)],
}


def _mirror(bars):
    return [(-o, -l, -h, -c) for o, h, l, c in bars]


def _random_bar(rng, last):
    o = last + rng.normal(0.0, 0.4)
    c = o + rng.normal(0.0, 1.0)
    return (o, max(o, c) + rng.exponential(0.5), min(o, c) - rng.exponential(0.5), c)


def _bars(length, seed, grid=None, planted=False):
    """Seeded bars; `grid` rounds every price to multiples of it; `planted` inserts rare shapes."""
    rng = np.random.default_rng(seed)
    names = sorted(_TEMPLATES)
    rows, last = [], 100.0
    while len(rows) < length:
        if planted and len(rows) > 20 and rng.random() < 0.06:
            shape = _TEMPLATES[names[rng.integers(len(names))]]
            if rng.random() < 0.5:
                shape = _mirror(shape)
            scale = rng.uniform(0.8, 1.3)
            for bar in shape:
                o, h, l, c = (last + scale * v + rng.normal(0.0, 0.06) for v in bar)
                rows.append((o, max(h, o, c), min(l, o, c), c))
            last = rows[-1][3]
        else:
            rows.append(_random_bar(rng, last))
            last = rows[-1][3]
    a = np.array(rows[:length])
    if grid is not None:
        a = np.round(a / grid) * grid
    return tuple(np.ascontiguousarray(a[:, k]) for k in range(4))


DATASETS = {
    "continuous": _bars(6000, 11),
    "ties": _bars(6000, 12, grid=0.25),
    "planted": _bars(6000, 13, planted=True),
    "planted_ties": _bars(6000, 14, grid=0.25, planted=True),
}


def _ours(name, bars, penetration):
    params = () if penetration is None else (penetration,)
    return PROBE.run("candles::" + name, *bars, params=params)


def _theirs(name, bars, penetration):
    fn = getattr(talib, PATTERNS[name][0])
    kw = {} if penetration is None else {"penetration": penetration}
    return fn(*bars, **kw).astype(np.float64)


@pytest.mark.parametrize("dataset", sorted(DATASETS))
@pytest.mark.parametrize("name", sorted(PATTERNS))
def test_pattern_equals_talib_from_its_lookback(name, dataset):
    bars = DATASETS[dataset]
    _, lookback, penetration = PATTERNS[name]
    ours = _ours(name, bars, penetration)
    assert np.isnan(ours[:lookback]).all()
    theirs = _theirs(name, bars, penetration)
    rows = np.nonzero(ours[lookback:] != theirs[lookback:])[0] + lookback
    assert rows.size == 0, f"{name} differs at rows {rows[:10].tolist()}"


@pytest.mark.parametrize("name", sorted(PATTERNS))
def test_every_pattern_fires_somewhere_in_the_data(name):
    # Guards the comparison above against passing on all-zero signals.
    _, lookback, penetration = PATTERNS[name]
    fired = sum(np.count_nonzero(_ours(name, bars, penetration)[lookback:]) for bars in DATASETS.values())
    assert fired >= 3


@pytest.mark.parametrize("penetration", [0.0, 0.1, 0.8, 1.0])
@pytest.mark.parametrize("name", sorted(n for n, p in PATTERNS.items() if p[2] is not None))
def test_penetration_patterns_follow_talib_at_other_penetrations(name, penetration):
    lookback = PATTERNS[name][1]
    for bars in DATASETS.values():
        ours = _ours(name, bars, penetration)
        theirs = _theirs(name, bars, penetration)
        np.testing.assert_array_equal(ours[lookback:], theirs[lookback:])


# Patterns without running totals: no averages, or averages summed anew over their window.
RECOVERING = {"engulfing", "3outside", "hikkake", "xsidegap3methods",
              "3blackcrows", "stalledpattern", "3starsinsouth", "ladderbottom"}


@pytest.mark.parametrize("name", sorted(PATTERNS))
def test_missing_bar_silences_running_totals_for_good_and_fresh_sums_for_a_window(name):
    _, lookback, penetration = PATTERNS[name]
    gap = 3000
    signals_after_gap = 0
    for key in ("planted", "planted_ties"):
        clean = DATASETS[key]
        holed = tuple(a.copy() for a in clean)
        for a in holed:
            a[gap] = np.nan
        before, after = _ours(name, clean, penetration), _ours(name, holed, penetration)
        # Bars before the gap never see it.
        np.testing.assert_array_equal(after[lookback:gap], before[lookback:gap])
        later = slice(gap + lookback + 1, None)
        if name in RECOVERING:
            np.testing.assert_array_equal(after[later], before[later])
        else:
            assert np.count_nonzero(after[gap:]) == 0
        signals_after_gap += np.count_nonzero(before[later])
    assert signals_after_gap > 0  # otherwise the zeros above would prove nothing
