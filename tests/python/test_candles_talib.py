"""The 61 candle patterns against TA-Lib's CDL* functions, bar for bar from each lookback on.

Three kinds of seeded bars: a continuous random walk, a tie-heavy walk on a quarter grid (few price
levels, so equal prices and averages exactly on a bound are common), and both of those with rare
pattern shapes planted between random stretches, jittered so that they pass or just miss; the
planted ones also between bars that open at the previous close, where only the planted shapes gap
(the patterns that need a gap skip most of those bars untested).
"""

import numpy as np
import pytest

import sarnel_rs
from candle_bars import bars as _bars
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

DATASETS = {
    "continuous": _bars(6000, 11),
    "ties": _bars(6000, 12, grid=0.25),
    "planted": _bars(6000, 13, planted=True),
    "planted_ties": _bars(6000, 14, grid=0.25, planted=True),
    "gap_free_planted": _bars(6000, 15, planted=True, gap_free=True),
    "gap_free_planted_ties": _bars(6000, 16, grid=0.25, planted=True, gap_free=True),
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


@pytest.mark.parametrize("name", sorted(PATTERNS))
def test_a_missing_bar_silences_a_pattern_only_while_it_lies_in_the_bars_it_reads(name):
    # TA-Lib's running totals stay NaN after such a bar; here every average is a sum over its own
    # period, so from lookback + 1 bars on the pattern answers exactly as without the gap.
    _, lookback, penetration = PATTERNS[name]
    gap = 3000
    signals_after_gap = 0
    for key in ("planted", "planted_ties"):
        clean = DATASETS[key]
        holed = tuple(a.copy() for a in clean)
        for a in holed:
            a[gap] = np.nan
        before, after = _ours(name, clean, penetration), _ours(name, holed, penetration)
        # Bars before the gap never see it, and the gap bar itself is no pattern.
        np.testing.assert_array_equal(after[lookback:gap], before[lookback:gap])
        assert after[gap] == 0.0
        later = slice(gap + lookback + 1, None)
        np.testing.assert_array_equal(after[later], before[later])
        signals_after_gap += np.count_nonzero(before[later])
    assert signals_after_gap > 0  # otherwise the equality above would prove little


@pytest.mark.parametrize("name", sorted(PATTERNS))
def test_style_directive_reaches_the_pattern_of_its_name(name):
    # Through the frame: the registry's function, lookback and default penetration, then a
    # penetration written as the argument.
    _, lookback, penetration = PATTERNS[name]
    bars = DATASETS["planted_ties"]
    frame = sarnel_rs.DataFrame(dict(zip(("open", "high", "low", "close"), bars)))
    directives = [(f"style.{name}", penetration)]
    if penetration is not None:
        directives.append((f"cdl.{name}:0.7", 0.7))
    for directive, used in directives:
        got = np.asarray(frame[directive].to_numpy(), dtype=np.float64)
        assert np.isnan(got[:lookback]).all()
        np.testing.assert_array_equal(got[lookback:], _theirs(name, bars, used)[lookback:], err_msg=directive)
