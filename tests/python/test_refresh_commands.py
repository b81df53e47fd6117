"""Every command of the directive table, at its defaults and at two other argument sets, cached on a
frame that grows bar by bar: a refreshed column holds exactly the values of a fresh computation over
the same bars, with NaN bars in the stream, on unbounded, bounded and time-frame frames."""
import numpy as np
import pytest

import sarnel_rs as s

# Command form -> its directive at the defaults and at two other argument sets.
FORMS = {
    "ma": ["ma:20", "ma:7,2", "ma:9,5"],
    "ma, recursive types": ["ma:10,1", "ma:5,3", "ma:5,4", "ma:10,6", "ma:10,7", "ma:5,8"],
    "apo and ppo, recursive types": ["apo:5,9,1", "apo:4,10,3", "apo:6,12,6", "ppo:5,9,4", "ppo:4,10,7", "ppo:5,9,8"],
    "ema": ["ema:20", "ema:3", "ema:50"],
    "smma": ["smma:20", "smma:3", "smma:9"],
    "apo": ["apo", "apo:5,9", "apo:5,12,2"],
    "ppo": ["ppo", "ppo:5,9", "ppo:4,11,5"],
    "macdext": ["macdext", "macdext:5,0,9,2", "macdext:3,5,8,0"],
    "macdext.signal": ["macdext.signal", "macdext.signal:5,0,9,0,4,2", "macdext.signal:3,2,8,5,3,0"],
    "macdext.histogram": ["macdext.histogram", "macdext.histogram:5,0,9,0,4,0", "macdext.histogram:6,2,13,2,5,2"],
    "macdfix": ["macdfix", "macdfix", "macdfix"],
    "macdfix.signal": ["macdfix.signal", "macdfix.signal:3", "macdfix.signal:12"],
    "macdfix.histogram": ["macdfix.histogram", "macdfix.histogram:4", "macdfix.histogram:7"],
    "wma": ["wma:20", "wma:3", "wma:9"],
    "dema": ["dema:20", "dema:3", "dema:8"],
    "tema": ["tema:20", "tema:3", "tema:7"],
    "trima": ["trima:20", "trima:3", "trima:8"],
    "t3": ["t3:5", "t3:3,0.5", "t3:8,0.9"],
    "kama": ["kama:10", "kama:3", "kama:20"],
    "sar": ["sar", "sar:0.01,0.1", "sar:0.05,0.3"],
    "sarext": ["sarext", "sarext:0.01,0,0.01,0.01,0.1,0.03,0.03,0.3", "sarext:0,0,0.04,0.02,0.3"],
    "accbands": ["accbands", "accbands:5", "accbands:11"],
    "accbands.upper": ["accbands.upper", "accbands.upper:5", "accbands.upper:13"],
    "accbands.lower": ["accbands.lower", "accbands.lower:5", "accbands.lower:9"],
    "macd": ["macd", "macd:5,9", "macd:3,20"],
    "macd.signal": ["macd.signal", "macd.signal:5,9,4", "macd.signal:8,17,3"],
    "macd.histogram": ["macd.histogram", "macd.histogram:5,9,4", "macd.histogram:6,13,5"],
    "boll": ["boll", "boll:5", "boll:13"],
    "boll.upper": ["boll.upper", "boll.upper:5,1.5", "boll.upper:14,3"],
    "boll.lower": ["boll.lower", "boll.lower:5,1", "boll.lower:9,2.5"],
    "bbw": ["bbw", "bbw:5", "bbw:12"],
    "rsv": ["rsv:9", "rsv:3", "rsv:21"],
    "kdj.k": ["kdj.k", "kdj.k:5,2", "kdj.k:14,4,30"],
    "kdj.d": ["kdj.d", "kdj.d:5,2,2", "kdj.d:14,4,5,40"],
    "kdj.j": ["kdj.j", "kdj.j:5,2,2", "kdj.j:12,3,4,60"],
    "rsi": ["rsi:14", "rsi:3", "rsi:30"],
    "bbi": ["bbi", "bbi:2,4,8,16", "bbi:5,7,11,13"],
    "psy": ["psy", "psy:5", "psy:20"],
    "pvt": ["pvt", "pvt", "pvt"],
    "nvi": ["nvi", "nvi", "nvi"],
    "pvi": ["pvi", "pvi", "pvi"],
    "dpo": ["dpo:20", "dpo:5", "dpo:11"],
    "cmf": ["cmf", "cmf:5", "cmf:14"],
    "chop": ["chop:14", "chop:5", "chop:28"],
    "kst": ["kst", "kst", "kst"],
    "emv": ["emv:14", "emv:3", "emv:20"],
    "mass_index": ["mass_index", "mass_index:5", "mass_index:12"],
    "efi": ["efi", "efi:3", "efi:20"],
    "tsi": ["tsi", "tsi:10,5", "tsi:6,3"],
    "crsi": ["crsi", "crsi:2,2,20", "crsi:5,3,30"],
    "bias": ["bias", "bias:3", "bias:20"],
    "dma": ["dma", "dma:3,8", "dma:5,20"],
    "dma.ama": ["dma.ama", "dma.ama:3,8,4", "dma.ama:5,20,6"],
    "vortex.plus": ["vortex.plus", "vortex.plus:5", "vortex.plus:21"],
    "vortex.minus": ["vortex.minus", "vortex.minus:5", "vortex.minus:9"],
    "brar.ar": ["brar.ar", "brar.ar:5", "brar.ar:13"],
    "brar.br": ["brar.br", "brar.br:5", "brar.br:13"],
    "vr": ["vr", "vr:5", "vr:14"],
    "coppock": ["coppock", "coppock:4,5,6", "coppock:8,11,3"],
    "relative_vigor": ["relative_vigor", "relative_vigor:4", "relative_vigor:14"],
    "relative_vigor.signal": ["relative_vigor.signal", "relative_vigor.signal:4", "relative_vigor.signal:7"],
    "dkx": ["dkx", "dkx", "dkx"],
    "dkx.ma": ["dkx.ma", "dkx.ma:3", "dkx.ma:20"],
    "wvad": ["wvad", "wvad:5", "wvad:12"],
    "cdp": ["cdp", "cdp", "cdp"],
    "cdp.ah": ["cdp.ah"]*3,
    "cdp.al": ["cdp.al"]*3,
    "cdp.nh": ["cdp.nh"]*3,
    "cdp.nl": ["cdp.nl"]*3,
    "mike.midr": ["mike.midr:10", "mike.midr:3", "mike.midr:20"],
    "mike.mids": ["mike.mids:10", "mike.mids:3", "mike.mids:20"],
    "mike.strongr": ["mike.strongr:10", "mike.strongr:4", "mike.strongr:15"],
    "mike.strongs": ["mike.strongs:10", "mike.strongs:4", "mike.strongs:15"],
    "mike.weakr": ["mike.weakr:10", "mike.weakr:2", "mike.weakr:7"],
    "mike.weaks": ["mike.weaks:10", "mike.weaks:2", "mike.weaks:7"],
    "keltner": ["keltner", "keltner:5", "keltner:14"],
    "keltner.upper": ["keltner.upper", "keltner.upper:5,3,1.5", "keltner.upper:9,12,2.5"],
    "keltner.lower": ["keltner.lower", "keltner.lower:5,3,1.5", "keltner.lower:9,12,2.5"],
    "stoch_momentum": ["stoch_momentum", "stoch_momentum:5,2,2", "stoch_momentum:14,4,3"],
    "stoch_momentum.signal": ["stoch_momentum.signal", "stoch_momentum.signal:5,2,2", "stoch_momentum.signal:14,4,5"],
    "ttm_squeeze": ["ttm_squeeze", "ttm_squeeze:5", "ttm_squeeze:12,1.5,1", "ttm_squeeze:1"],
    "ttm_squeeze.on": ["ttm_squeeze.on", "ttm_squeeze.on:5", "ttm_squeeze.on:12,1.5,1"],
    "pivot_points": ["pivot_points"]*3,
    "pivot_points.r1": ["pivot_points.r1"]*3,
    "pivot_points.r2": ["pivot_points.r2"]*3,
    "pivot_points.r3": ["pivot_points.r3"]*3,
    "pivot_points.s1": ["pivot_points.s1"]*3,
    "pivot_points.s2": ["pivot_points.s2"]*3,
    "pivot_points.s3": ["pivot_points.s3"]*3,
    "ichimoku.tenkan": ["ichimoku.tenkan", "ichimoku.tenkan:3,5,8", "ichimoku.tenkan:5,10,20"],
    "ichimoku.kijun": ["ichimoku.kijun", "ichimoku.kijun:3,5,8", "ichimoku.kijun:5,10,20"],
    "ichimoku.senkou_a": ["ichimoku.senkou_a", "ichimoku.senkou_a:3,5,8", "ichimoku.senkou_a:5,10,20"],
    "ichimoku.senkou_b": ["ichimoku.senkou_b", "ichimoku.senkou_b:3,5,8", "ichimoku.senkou_b:5,10,20"],
    "ichimoku.chikou": ["ichimoku.chikou", "ichimoku.chikou:3,5,8", "ichimoku.chikou:5,10,20"],
    "wad": ["wad"]*3,
    "asi": ["asi", "asi:1", "asi:10"],
    "supertrend": ["supertrend", "supertrend:5,2", "supertrend:14,4"],
    "supertrend.direction": ["supertrend.direction", "supertrend.direction:5,2", "supertrend.direction:14,4"],
    "tr": ["tr"]*3,
    "atr": ["atr:14", "atr:3", "atr:28"],
    "llv": ["llv:20", "llv:3", "llv:9"],
    "hhv": ["hhv:20", "hhv:3", "hhv:10"],
    "donchian": ["donchian:20", "donchian:3", "donchian:9"],
    "donchian.lower": ["donchian.lower:20", "donchian.lower:2", "donchian.lower:7"],
    "donchian.upper": ["donchian.upper:20", "donchian.upper:2", "donchian.upper:7"],
    "hv": ["hv:20", "hv:5", "hv:10,1h,365"],
    "increase": ["increase", "increase:3", "increase:2,-1"],
    "change": ["change", "change:5", "change:12"],
    "mom": ["mom:10", "mom:1", "mom:5"],
    "roc": ["roc:10", "roc:1", "roc:5"],
    "rocp": ["rocp:10", "rocp:2", "rocp:5"],
    "rocr": ["rocr:10", "rocr:2", "rocr:5"],
    "rocr100": ["rocr100:10", "rocr100:2", "rocr100:5"],
    "willr": ["willr:14", "willr:3", "willr:20"],
    "cmo": ["cmo:14", "cmo:3", "cmo:20"],
    "cci": ["cci:14", "cci:3", "cci:20"],
    "trix": ["trix:14", "trix:3", "trix:9"],
    "imi": ["imi:14", "imi:3", "imi:20"],
    "mfi": ["mfi:14", "mfi:3", "mfi:20"],
    "ultosc": ["ultosc", "ultosc:3,5,8", "ultosc:5,10,15"],
    "stoch.k": ["stoch.k", "stoch.k:9,3,2", "stoch.k:14,5,5"],
    "stoch.d": ["stoch.d", "stoch.d:9,3,0,4,2", "stoch.d:14,5,5,3,0"],
    "stochf.k": ["stochf.k", "stochf.k:9", "stochf.k:14,5,2"],
    "stochf.d": ["stochf.d", "stochf.d:9,4", "stochf.d:14,5,2"],
    "stochrsi.k": ["stochrsi.k", "stochrsi.k:9,4", "stochrsi.k:6,3,2"],
    "stochrsi.d": ["stochrsi.d", "stochrsi.d:9,4,2", "stochrsi.d:6,5,3"],
    "plus_dm": ["plus_dm:14", "plus_dm:3", "plus_dm:20"],
    "minus_dm": ["minus_dm:14", "minus_dm:3", "minus_dm:20"],
    "plus_di": ["plus_di:14", "plus_di:3", "plus_di:20"],
    "minus_di": ["minus_di:14", "minus_di:3", "minus_di:20"],
    "dx": ["dx:14", "dx:3", "dx:20"],
    "adx": ["adx:14", "adx:3", "adx:20"],
    "adxr": ["adxr:14", "adxr:3", "adxr:10"],
    "aroon.up": ["aroon.up:14", "aroon.up:2", "aroon.up:25"],
    "aroon.down": ["aroon.down:14", "aroon.down:2", "aroon.down:25"],
    "aroonosc": ["aroonosc:14", "aroonosc:2", "aroonosc:25"],
    "sum": ["sum:20", "sum:1", "sum:7"],
    "maxindex": ["maxindex:20", "maxindex:2", "maxindex:9"],
    "minindex": ["minindex:20", "minindex:2", "minindex:9"],
    "minmax.max": ["minmax.max:20", "minmax.max:2", "minmax.max:9"],
    "minmax.min": ["minmax.min:20", "minmax.min:2", "minmax.min:9"],
    "minmaxindex.max": ["minmaxindex.max:20", "minmaxindex.max:3", "minmaxindex.max:9"],
    "minmaxindex.min": ["minmaxindex.min:20", "minmaxindex.min:3", "minmaxindex.min:9"],
    "natr": ["natr:14", "natr:3", "natr:20"],
    "bop": ["bop"]*3,
    "midpoint": ["midpoint:14", "midpoint:2", "midpoint:20"],
    "midprice": ["midprice:14", "midprice:2", "midprice:20"],
    "linearreg": ["linearreg:14", "linearreg:2", "linearreg:30"],
    "linearreg_slope": ["linearreg_slope:14", "linearreg_slope:2", "linearreg_slope:9"],
    "linearreg_intercept": ["linearreg_intercept:14", "linearreg_intercept:3", "linearreg_intercept:9"],
    "linearreg_angle": ["linearreg_angle:14", "linearreg_angle:3", "linearreg_angle:9"],
    "tsf": ["tsf:14", "tsf:2", "tsf:25"],
    "var": ["var:20", "var:2", "var:5"],
    "stddev": ["stddev:20", "stddev:2", "stddev:9,2"],
    "correl": ["correl:20@close,open", "correl:3@close,high", "correl:9@high,low"],
    "beta": ["beta:20@close,open", "beta:2@close,high", "beta:9@high,low"],
    "median": ["median:20", "median:2", "median:7"],
    "quantile": ["quantile:20", "quantile:5,0.25", "quantile:9,0.9"],
    "rank": ["rank:20", "rank:2", "rank:7"],
    "skew": ["skew:20", "skew:3", "skew:9"],
    "kurt": ["kurt:20", "kurt:4", "kurt:9"],
    "sem": ["sem:20", "sem:2", "sem:9"],
    "vwma": ["vwma:20", "vwma:1", "vwma:7"],
    "alma": ["alma:9", "alma:3,0.5,3", "alma:20,0.9,8"],
    "hma": ["hma:20", "hma:2", "hma:9"],
    "swma": ["swma"]*3,
    "cog": ["cog:10", "cog:2", "cog:20"],
    "dev": ["dev:20", "dev:2", "dev:9"],
    "rci": ["rci:9", "rci:2", "rci:20"],
    "iii": ["iii"]*3,
    "kcw": ["kcw", "kcw:5,3,1.5", "kcw:9,12,2.5"],
    "mode": ["mode:20", "mode:2", "mode:7"],
    "pivothigh": ["pivothigh:5,5", "pivothigh:2,1", "pivothigh:3,6"],
    "pivotlow": ["pivotlow:5,5", "pivotlow:2,1", "pivotlow:3,6"],
    "obv": ["obv"]*3,
    "ad": ["ad"]*3,
    "adosc": ["adosc", "adosc:2,5", "adosc:5,20"],
    "avgprice": ["avgprice"]*3,
    "medprice": ["medprice"]*3,
    "typprice": ["typprice"]*3,
    "wclprice": ["wclprice"]*3,
    "ht_dcperiod": ["ht_dcperiod"]*3,
    "ht_dcphase": ["ht_dcphase"]*3,
    "ht_phasor": ["ht_phasor"]*3,
    "ht_phasor.quadrature": ["ht_phasor.quadrature"]*3,
    "ht_sine": ["ht_sine"]*3,
    "ht_sine.leadsine": ["ht_sine.leadsine"]*3,
    "ht_trendline": ["ht_trendline"]*3,
    "ht_trendmode": ["ht_trendmode"]*3,
    "mama": ["mama", "mama:0.3,0.1", "mama:0.8,0.02"],
    "mama.fama": ["mama.fama", "mama.fama:0.3,0.1", "mama.fama:0.8,0.02"],
    "style.bullish": ["style.bullish"]*3,
    "style.bearish": ["style.bearish"]*3,
    "mavp": ["mavp:2,30@close,((high - low) * 20)", "mavp:3,9@close,(high - low + 3)", "mavp:2,20,2@close,(open - low + 4)"],
    "repeat": ["repeat@(close > open)", "repeat:2@(close > open)", "repeat:3@(high - low > 1)"],
}
# The commands that smooth by a moving-average type, over every type (recursive types continue from
# their averages' states, bounded ones from their kept rows, mixed chains from both).
TYPES = range(9)
FORMS.update({
    "stoch.k, every type": [f"stoch.k:5,3,{t}" for t in TYPES],
    "stoch.d, every type": [f"stoch.d:5,3,{t},3,{t}" for t in TYPES],
    "stoch.d, mixed types": [f"stoch.d:7,2,{t},4,{(t + 4) % 9}" for t in TYPES],
    "stochf.d, every type": [f"stochf.d:5,3,{t}" for t in TYPES],
    "stochrsi.d, every type": [f"stochrsi.d:9,4,3,{t}" for t in TYPES],
    "macdext, every type": [f"macdext:5,{t},9,{(t + 1) % 9}" for t in TYPES],
    "macdext.signal, every type": [f"macdext.signal:5,{t},9,{t},4,{t}" for t in TYPES],
    "macdext.histogram, every type": [f"macdext.histogram:4,0,8,{t},3,{(t + 2) % 9}" for t in TYPES],
    "mavp, every type": [f"mavp:2,12,{t}@close,(high - low + 2)" for t in TYPES],
})
DIRECTIVES = sorted({d for texts in FORMS.values() for d in texts})


N, FIRST = 300, 110


def walk(n, seed=11, nan_every=23):
    rng = np.random.default_rng(seed)
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.01, n))
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1.0 + rng.uniform(0.0, 0.01, n))
    low = np.minimum(open_, close) * (1.0 - rng.uniform(0.0, 0.01, n))
    volume = 1000.0 + np.floor(rng.uniform(0.0, 9000.0, n))
    bars = {"open": open_, "high": high, "low": low, "close": close, "volume": volume}
    # NaN bars: a missing close, a missing high a few bars earlier, a missing volume.
    for i in range(nan_every, n, nan_every) if nan_every else ():
        bars["close"][i] = np.nan
        bars["high"][i - 3] = np.nan
        bars["volume"][i - 5] = np.nan
    return bars


BARS = walk(N)
CLEAN = walk(N, nan_every=0)
# An integer volume column (as a CSV reader gives it) is converted to floats over the rows a refresh
# reads, not over the whole frame.
INT_VOLUME = dict(BARS, volume=np.nan_to_num(BARS["volume"], nan=7.0).astype(np.int64))
# Prices in cents: every input converted, and the inputs of a resume start at a later row.
INT_PRICES = {k: np.round(v * 100.0).astype(np.int64) for k, v in CLEAN.items()}


def frame(lo, hi, bars=BARS, **kw):
    return s.DataFrame({k: v[lo:hi].copy() for k, v in bars.items()}, **kw)


def values(df, d):
    return np.asarray(df[d].to_numpy(), dtype=float)


def assert_fresh(df, fresh, directives, tail=None):
    bad = []
    for d in directives:
        got = values(df, d)
        want = values(fresh, d)[-len(got):] if tail is None else values(fresh, d)[-tail:]
        ok = got.shape == want.shape and bool(np.all((got == want) | (np.isnan(got) & np.isnan(want))))
        if not ok:
            bad.append(d)
    assert not bad, bad


def grow(df, step, read_every, one_row_frames=False, bars=BARS):
    i = FIRST
    while i < N:
        j = min(N, i + step)
        if step == 1 and not one_row_frames:
            df.append({k: v[i].item() for k, v in bars.items()})
        else:
            df.append(frame(i, j, bars))
        i = j
        if read_every and (i - FIRST) % read_every == 0:
            df.fulfill()
    df.fulfill()


@pytest.mark.parametrize("step,read_every,bars", [(1, 1, "nan"), (7, 1, "nan"), (1, 13, "nan"), (1, 1, "clean"),
                                                  (1, 1, "int volume"), (1, 1, "int prices")],
                         ids=["one bar", "chunks of 7", "reads every 13", "one bar, no NaN bars", "integer volume",
                              "integer prices"])
def test_unbounded_frame(step, read_every, bars):
    bars = {"nan": BARS, "clean": CLEAN, "int volume": INT_VOLUME, "int prices": INT_PRICES}[bars]
    df = frame(0, FIRST, bars)
    for d in DIRECTIVES:
        df[d]
    grow(df, step, read_every, bars=bars)
    assert_fresh(df, frame(0, N, bars), DIRECTIVES)


MAX_LOOKBACK = 80


@pytest.mark.parametrize("window,bars", [(1, "nan"), (2, "nan"), (50, "nan"), (333, "nan"), (2, "int volume"),
                                         (2, "int prices")])
def test_bounded_frame_across_front_cuts(window, bars):
    bars = {"nan": BARS, "int volume": INT_VOLUME, "int prices": INT_PRICES}[bars]
    # Columns whose lookback exceeds the frame's bound are dropped at a cut, by design.
    kept = [d for d in DIRECTIVES if s.directive_lookback(d) <= MAX_LOOKBACK]
    df = frame(0, FIRST, bars, window=window, max_lookback=MAX_LOOKBACK)
    for d in kept:
        df[d]
    grow(df, 1, 3, one_row_frames=True, bars=bars)
    # The frame was cut to its window and margin when it was built: the columns start there.
    first = max(0, FIRST - (window + MAX_LOOKBACK))
    assert_fresh(df, frame(first, N, bars), kept)


def minutes(n, seed=5, kind="nan"):
    bars = walk(n, seed, nan_every=0 if kind == "int prices" else 23)
    if kind == "int volume":
        bars["volume"] = np.nan_to_num(bars["volume"], nan=7.0).astype(np.int64)
    elif kind == "int prices":
        bars = {k: np.round(v * 100.0).astype(np.int64) for k, v in bars.items()}
    t = np.datetime64("2024-01-02T09:30") + np.cumsum(np.where(np.arange(n) % 7 == 3, 2, 1)).astype("timedelta64[m]")
    return s.DataFrame(bars, index=s.to_datetime(t.astype("datetime64[ns]")))


# Integer inputs: the forming bar's peek reads converted rows from a later start than the frame's.
@pytest.mark.parametrize("kind", ["nan", "int volume", "int prices"])
def test_time_frame_frame_forming_bar_reads(kind):
    m = minutes(600, kind=kind)
    df = m.iloc[0:300].cumulate("5m")
    for d in DIRECTIVES:
        df[d]
    for i in range(300, 600):
        df.append(m.iloc[i:i + 1])
        if i % 13 == 0:
            df.fulfill()
            assert_fresh(df, m.iloc[0:i + 1].cumulate("5m"), DIRECTIVES)
    df.fulfill()
    assert_fresh(df, m.cumulate("5m"), DIRECTIVES)
