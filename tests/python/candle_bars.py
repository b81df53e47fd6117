"""Seeded bars for the candle pattern tests: a random walk, optionally on a price grid (so that equal
prices and averages exactly on a bound are common) and with rare pattern shapes planted between
random stretches, jittered so that they pass or just miss."""

import numpy as np


# The 61 candle patterns, as the directive layer names them under `style`.
PATTERNS = [
    "doji", "marubozu", "closingmarubozu", "longline", "shortline", "highwave", "spinningtop",
    "dragonflydoji", "gravestonedoji", "longleggeddoji", "rickshawman", "belthold", "hammer", "hangingman",
    "invertedhammer", "shootingstar", "takuri", "darkcloudcover", "engulfing", "harami", "haramicross",
    "piercing", "dojistar", "homingpigeon", "matchinglow", "inneck", "onneck", "thrusting", "kicking",
    "kickingbylength", "separatinglines", "counterattack", "morningstar", "eveningstar", "morningdojistar",
    "eveningdojistar", "abandonedbaby", "3inside", "3outside", "3whitesoldiers", "3blackcrows", "2crows",
    "upsidegap2crows", "advanceblock", "stalledpattern", "identical3crows", "sticksandwich", "tristar",
    "unique3river", "gapsidesidewhite", "tasukigap", "3starsinsouth", "mathold", "hikkake", "3linestrike",
    "breakaway", "ladderbottom", "concealbabyswall", "risefall3methods", "xsidegap3methods", "hikkakemod",
]
assert len(PATTERNS) == 61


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


# Shapes that need a gap, planted between bars without gaps.
_GAP_TEMPLATES = {
    "tasukigap": [(0, 1.1, -0.1, 1), (1.3, 2.4, 1.2, 2.3), (1.9, 2.0, 1.15, 1.2)],
    "gapsidesidewhite": [(0, 1.1, -0.1, 1), (1.3, 2.4, 1.2, 2.3), (1.32, 2.4, 1.25, 2.3)],
    "morningstar": [(0, 0.1, -2.1, -2), (-2.4, -2.2, -2.7, -2.5), (-2.3, -0.4, -2.35, -0.5)],
    "darkcloudcover": [(0, 2.1, -0.1, 2), (2.3, 2.4, 0.7, 0.8)],
    "piercing": [(0, 0.1, -2.1, -2), (-2.3, -0.7, -2.4, -0.8)],
    "shootingstar": [(0, 1.1, -0.1, 1), (1.3, 2.5, 1.28, 1.4)],
    "dojistar": [(0, 2.1, -0.1, 2), (2.3, 2.5, 2.1, 2.31)],
    "inneck": [(0, 0.1, -2.1, -2), (-2.3, -1.95, -2.35, -1.98)],
    "sticksandwich": [(0, 0.1, -1.1, -1), (-0.8, 0.5, -0.85, 0.4), (0.6, 0.7, -1.1, -1.0)],
}


def _mirror(bars):
    return [(-o, -l, -h, -c) for o, h, l, c in bars]


def _random_bar(rng, last, gap_free):
    o = last if gap_free else last + rng.normal(0.0, 0.4)
    c = o + rng.normal(0.0, 1.0)
    return (o, max(o, c) + rng.exponential(0.5), min(o, c) - rng.exponential(0.5), c)


def bars(length, seed, grid=None, planted=False, gap_free=False):
    """Seeded bars; `grid` rounds every price to multiples of it; `planted` inserts rare shapes;
    `gap_free` opens every random bar at the previous close, so that only the planted shapes gap (the
    shapes that need a gap are planted too)."""
    rng = np.random.default_rng(seed)
    templates = dict(_TEMPLATES, **_GAP_TEMPLATES) if gap_free else _TEMPLATES
    names = sorted(templates)
    rows, last = [], 100.0
    while len(rows) < length:
        if planted and len(rows) > 20 and rng.random() < 0.06:
            shape = templates[names[rng.integers(len(names))]]
            if rng.random() < 0.5:
                shape = _mirror(shape)
            scale = rng.uniform(0.8, 1.3)
            for bar in shape:
                o, h, l, c = (last + scale * v + rng.normal(0.0, 0.06) for v in bar)
                rows.append((o, max(h, o, c), min(l, o, c), c))
            last = rows[-1][3]
        else:
            rows.append(_random_bar(rng, last, gap_free))
            last = rows[-1][3]
    a = np.array(rows[:length])
    if grid is not None:
        a = np.round(a / grid) * grid
    return tuple(np.ascontiguousarray(a[:, k]) for k in range(4))
