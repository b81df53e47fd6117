"""Lookbacks equal the first value row: on bars without missing values, the first non-missing row of
every command and sub-command, at its defaults and at four other argument sets, is the row
`directive_lookback` reports. A bounded frame's margin is that lookback, so a smaller one would
show missing rows."""

import numpy as np
import pytest

import sarnel_rs
from sarnel_rs import DataFrame, directive_lookback

# Every command and sub-command with its leading arguments: "p<k>" a period with a default (at least
# k), "P<k>" a required period, "t" a moving-average type. Arguments after these keep their defaults.
COMMANDS = [
    ("ma", "P1 t"), ("ema", "P1"), ("smma", "P1"), ("apo", "p1 p1 t"), ("ppo", "p1 p1 t"), ("macdext", "p1 t p1 t"),
    ("macdext.histogram", "p1 t p1 t p1 t"), ("macdext.signal", "p1 t p1 t p1 t"), ("macdfix", ""),
    ("macdfix.histogram", "p1"), ("macdfix.signal", "p1"), ("wma", "P1"), ("dema", "P1"), ("tema", "P1"),
    ("trima", "P1"), ("t3", "P1"), ("kama", "P1"), ("mavp", "P1 P1 t"), ("sar", ""), ("sarext", ""),
    ("accbands", "p1"), ("accbands.lower", "p1"), ("accbands.upper", "p1"), ("macd", "p1 p1"),
    ("macd.histogram", "p1 p1 p1"), ("macd.signal", "p1 p1 p1"), ("boll", "p1"), ("boll.lower", "p1"),
    ("boll.upper", "p1"), ("bbw", "p1"), ("rsv", "P1"), ("kdj.d", "p1 p1 p1"), ("kdj.j", "p1 p1 p1"),
    ("kdj.k", "p1 p1"), ("rsi", "P1"), ("bbi", "p1 p1 p1 p1"), ("psy", "p1"), ("pvt", ""), ("nvi", ""), ("pvi", ""),
    ("dpo", "P1"), ("cmf", "p1"), ("chop", "P1"), ("kst", ""), ("emv", "P1"), ("mass_index", "p1"), ("efi", "p1"),
    ("tsi", "p1 p1"), ("crsi", "p1 p1 p1"), ("bias", "p1"), ("dma", "p1 p1"), ("dma.ama", "p1 p1 p1"),
    ("vortex.minus", "p1"), ("vortex.plus", "p1"), ("brar.ar", "p1"), ("brar.br", "p1"), ("vr", "p1"),
    ("coppock", "p1 p1 p1"), ("relative_vigor", "p1"), ("relative_vigor.signal", "p1"), ("dkx", ""),
    ("dkx.ma", "p1"), ("wvad", "p1"), ("cdp", ""), ("cdp.ah", ""), ("cdp.al", ""), ("cdp.nh", ""), ("cdp.nl", ""),
    ("mike.midr", "P1"), ("mike.mids", "P1"), ("mike.strongr", "P1"), ("mike.strongs", "P1"), ("mike.weakr", "P1"),
    ("mike.weaks", "P1"), ("keltner", "p1"), ("keltner.lower", "p1 p1"), ("keltner.upper", "p1 p1"),
    ("stoch_momentum", "p1 p1 p1"), ("stoch_momentum.signal", "p1 p1 p1"), ("ttm_squeeze", "p1"),
    ("ttm_squeeze.on", "p1"), ("pivot_points", ""), ("pivot_points.r1", ""), ("pivot_points.r2", ""),
    ("pivot_points.r3", ""), ("pivot_points.s1", ""), ("pivot_points.s2", ""), ("pivot_points.s3", ""),
    ("ichimoku.tenkan", "p1 p1 p1"), ("ichimoku.kijun", "p1 p1 p1"), ("ichimoku.senkou_a", "p1 p1 p1"),
    ("ichimoku.senkou_b", "p1 p1 p1"), ("ichimoku.chikou", "p1 p1 p1"), ("wad", ""), ("asi", ""),
    ("supertrend", "p1"), ("supertrend.direction", "p1"), ("tr", ""), ("atr", "P1"), ("llv", "P1"), ("hhv", "P1"),
    ("donchian", "P1"), ("donchian.lower", "P1"), ("donchian.upper", "P1"), ("hv", "P2"), ("increase", "p1"),
    ("style.bullish", ""), ("style.bearish", ""), ("repeat", "p1"), ("change", "p2"), ("mom", "P1"), ("roc", "P1"),
    ("rocp", "P1"), ("rocr", "P1"), ("rocr100", "P1"), ("willr", "P1"), ("cmo", "P1"), ("cci", "P2"),
    ("trix", "P1"), ("imi", "P1"), ("mfi", "P1"), ("ultosc", "p1 p1 p1"), ("stoch.k", "p1 p1 t p1 t"),
    ("stoch.d", "p1 p1 t p1 t"), ("stochf.k", "p1 p1 t"), ("stochf.d", "p1 p1 t"), ("stochrsi.k", "p1 p1 p1 t"),
    ("stochrsi.d", "p1 p1 p1 t"), ("plus_dm", "P1"), ("minus_dm", "P1"), ("plus_di", "P1"), ("minus_di", "P1"),
    ("dx", "P1"), ("adx", "P1"), ("adxr", "P1"), ("aroon.down", "P2"), ("aroon.up", "P2"), ("aroonosc", "P2"),
    ("sum", "P1"), ("maxindex", "P1"), ("minindex", "P1"), ("minmax.max", "P1"), ("minmax.min", "P1"),
    ("minmaxindex.max", "P1"), ("minmaxindex.min", "P1"), ("natr", "P1"), ("bop", ""), ("midpoint", "P1"),
    ("midprice", "P1"), ("linearreg", "P2"), ("linearreg_slope", "P2"), ("linearreg_intercept", "P2"),
    ("linearreg_angle", "P2"), ("tsf", "P2"), ("var", "P2"), ("stddev", "P2"), ("correl", "P2"), ("beta", "P2"),
    ("median", "P2"), ("quantile", "P2"), ("rank", "P2"), ("skew", "P3"), ("kurt", "P4"), ("sem", "P2"),
    ("vwma", "P1"), ("alma", "P1"), ("hma", "P1"), ("swma", ""), ("cog", "P2"), ("dev", "P2"), ("rci", "P2"),
    ("iii", ""), ("kcw", "p1 p1"), ("mode", "P2"), ("pivothigh", "P1 P1"), ("pivotlow", "P1 P1"), ("obv", ""),
    ("ad", ""), ("adosc", "p1 p1"), ("avgprice", ""), ("medprice", ""), ("typprice", ""), ("wclprice", ""),
    ("ht_dcperiod", ""), ("ht_dcphase", ""), ("ht_phasor", ""), ("ht_phasor.quadrature", ""), ("ht_sine", ""),
    ("ht_sine.leadsine", ""), ("ht_trendline", ""), ("ht_trendmode", ""), ("mama", ""), ("mama.fama", ""),
]
PATTERNS = """
    doji marubozu closingmarubozu longline shortline highwave spinningtop dragonflydoji gravestonedoji
    longleggeddoji rickshawman belthold hammer hangingman invertedhammer shootingstar takuri darkcloudcover
    engulfing harami haramicross piercing dojistar homingpigeon matchinglow inneck onneck thrusting kicking
    kickingbylength separatinglines counterattack morningstar eveningstar morningdojistar eveningdojistar
    abandonedbaby 3inside 3outside 3whitesoldiers 3blackcrows 2crows upsidegap2crows advanceblock
    stalledpattern identical3crows sticksandwich tristar unique3river gapsidesidewhite tasukigap
    3starsinsouth mathold hikkake 3linestrike breakaway ladderbottom concealbabyswall risefall3methods
    xsidegap3methods hikkakemod
""".split()
COMMANDS += [(f"style.{p}", "") for p in PATTERNS]

# Operands for commands that take more than the default series.
OPERANDS = {"correl": "@close,open", "beta": "@close,open", "mavp": "@close,volume/300", "repeat": "@close>open"}

# Outputs that hold a value from row 0 by construction: bool outputs are False until they can be
# True, and the KDJ family starts its recursions (and RSV its range) from the first bar.
STARTS_AT_ROW_0 = ("rsv", "kdj.", "increase", "repeat", "style.bullish", "style.bearish")
# The psychological line has a value one row early, counting the first bar as not rising: that row
# can still change with an earlier bar, so the lookback is the row after it.
ONE_ROW_EARLY = ("psy",)
# Pivots have values only on the bars that confirm one, so their first value depends on the prices;
# no value may come before the lookback.
SPARSE = ("pivothigh", "pivotlow")

PERIODS = [[2, 3, 4, 5], [7, 13, 5, 9], [21, 8, 17, 6], [30, 2, 3, 40]]
MA_TYPES = [[1, 2, 3], [4, 5, 6], [8, 0, 1], [7, 3, 5]]
# MAMA (type 7) as the smoothing of a stochastic gives no value on these lengths; it is covered by the
# moving-average commands themselves.
NO_MAMA = ("stoch", "stochf", "stochrsi")


def argument_sets(head, code):
    kinds = code.split()
    defaults = [max(14, int(k[1:])) if k[0] == "P" else None for k in kinds]
    while defaults and defaults[-1] is None:
        defaults.pop()
    assert None not in defaults
    sets = [defaults]
    for periods, types in zip(PERIODS, MA_TYPES):
        values, p, t = [], 0, 0
        for k in kinds:
            if k == "t":
                ma_type = types[t % 3]
                values.append(2 if ma_type == 7 and head.split(".")[0] in NO_MAMA else ma_type)
                t += 1
            else:
                values.append(max(periods[p % 4], int(k[1:])))
                p += 1
        if head == "mavp":  # its minimum period may not exceed its maximum
            values[:2] = sorted(values[:2])
        sets.append(values)
    return sets


def directives():
    seen = []
    for head, code in COMMANDS:
        for values in argument_sets(head, code):
            text = head + (":" + ",".join(map(str, values)) if values else "") + OPERANDS.get(head, "")
            if text not in seen:
                seen.append(text)
    return seen


@pytest.fixture(scope="module")
def bars():
    rng = np.random.default_rng(7)
    n = 700
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    high = close + rng.uniform(0.1, 2, n)
    low = close - rng.uniform(0.1, 2, n)
    return {"open": low + (high - low) * rng.uniform(0, 1, n), "high": high, "low": low, "close": close,
             "volume": rng.uniform(1000, 5000, n)}


def first_value_row(values):
    for i, x in enumerate(values):
        if x is sarnel_rs.NA or (isinstance(x, (float, np.floating)) and np.isnan(x)):
            continue
        return i
    return None


@pytest.mark.parametrize("text", directives())
def test_first_value_row_is_the_lookback(bars, text):
    lookback = directive_lookback(text)
    first = first_value_row(DataFrame(bars)[text].to_numpy())
    assert first is not None, text
    if text.startswith(STARTS_AT_ROW_0):
        assert first == 0
    elif text.startswith(SPARSE):
        assert first >= lookback
    elif text.startswith(ONE_ROW_EARLY):
        assert first == lookback - 1
    else:
        assert first == lookback


@pytest.mark.parametrize("text", ["dma:50,10", "kcw:5", "coppock:20,10", "crsi:5,3,3", "dma.ama:20,14"])
def test_bounded_frame_margin_covers_the_first_value(bars, text):
    frame = DataFrame({k: v[:300] for k, v in bars.items()}, window=5, max_lookback=[text])
    for i in range(300, 340):
        frame.append(DataFrame({k: v[i:i + 1] for k, v in bars.items()}))
        assert not np.isnan(frame[text].to_numpy()).any(), i


@pytest.mark.parametrize("text", ["close // open", "close \\\\ open", "close >< open", "ma:2 // ma:3", "increase:1",
                                  "increase:3,-1", "psy:2", "psy:5", "ma:3@(close >< open)"])
def test_bounded_frame_reads_what_the_whole_history_gives(bars, text):
    # The margin a bounded frame keeps is the lookback: the visible rows of a first read equal the
    # last rows of a read over every bar, also where a row is compared with the row before it.
    whole = DataFrame(bars)[text].to_numpy()
    for window in (3, 7, 30):
        for end in range(120, 140):
            bounded = DataFrame({k: v[:end] for k, v in bars.items()}, window=window, max_lookback=[text])
            assert np.array_equal(bounded[text].to_numpy(), whole[end - window:end], equal_nan=True), (window, end)
