"""Writes docs/directives.md, the reference of every directive command, from the module's command table.

The table (parameters with their defaults and rules, default input series, sub-commands, aliases and
candle patterns) comes from the test build's `_probe_directive_table` hook, so the reference shows the
rows binding reads; lookbacks come from `directive_lookback`, output dtypes from evaluating each
directive. What the table cannot say (what a command computes, its arguments' names, what each
output is, the TA-Lib function it matches) is the prose in DOCS below; the generator refuses to run
when DOCS and the table disagree (a command, sub-command or argument without its words, or words for
one the table lacks).

    PYTHONPATH=build/src/python:python .venv/bin/python scripts/gen_directive_reference.py [--check]
"""

from __future__ import annotations

import dataclasses
import json
import pathlib
import sys

import numpy as np

import sarnel_rs

ROOT = pathlib.Path(__file__).resolve().parents[1]
OUTPUT = ROOT / "docs" / "directives.md"


@dataclasses.dataclass(frozen=True)
class TaLib:
    """A TA-Lib function whose output equals a directive's: `args` maps TA-Lib's keyword arguments to
    the directive's argument positions; `inputs` overrides the series passed (default: those read)."""

    func: str
    output: str | None = None
    args: dict = dataclasses.field(default_factory=dict)
    inputs: tuple | None = None
    starts_later: bool = False  # TA-Lib starts this output with its later ones; the values agree from there
    scale: float = 1.0  # TA-Lib's values are this many times the directive's

    def text(self):
        text = f"`{self.func}`" + (f" {self.output}" if self.output else "")
        fixed = [f"{name} = {v.value:g}".replace("e+0", "e").replace("e+", "e")
                 for name, v in self.args.items() if isinstance(v, Fixed)]
        if fixed:
            text += " with " + ", ".join(fixed)
        if self.starts_later:
            text += " (TA-Lib starts it later, with its other outputs)"
        return text


@dataclasses.dataclass(frozen=True)
class Fixed:
    """A TA-Lib argument with a fixed value where the directive has none."""

    value: float


@dataclasses.dataclass(frozen=True)
class Doc:
    title: str
    text: str
    params: tuple = ()          # argument names in order (the longest row's; shorter rows take a prefix)
    outputs: dict = dataclasses.field(default_factory=dict)  # sub-command ("" for none) -> what it returns
    talib: dict = dataclasses.field(default_factory=dict)    # sub-command -> TaLib
    example: str = ""           # arguments and operands for required parameters and written series
    params_by_sub: dict = dataclasses.field(default_factory=dict)  # sub-command -> names, where not a prefix


def doc(title, text, params=(), outputs=None, talib=None, example="", params_by_sub=None):
    if isinstance(outputs, str):
        outputs = {"": outputs}
    if isinstance(talib, TaLib):
        talib = {"": talib}
    return Doc(title, text, tuple(params), outputs or {}, talib or {}, example, params_by_sub or {})


P = ("period",)
MATYPE = "matype"


def one(func, **args):
    return TaLib(func, None, args or {})


DOCS = {
    # ---- moving averages and their oscillators --------------------------------------------------
    "ma": doc("moving average of a chosen type",
              "The moving average of the series selected by `matype` (table above); `ma:20` is the simple average.",
              ("period", MATYPE), "the moving average", one("MA", timeperiod=0, matype=1), ":20"),
    "ema": doc("exponential moving average",
               "Smoothing factor 2 / (period + 1), seeded with the simple average of the first `period` values.",
               P, "the exponential moving average", one("EMA", timeperiod=0), ":20"),
    "smma": doc("smoothed (Wilder) moving average",
                "Wilder's running average: each value moves 1 / period of the way to the new input.",
                P, "the smoothed moving average", one("RMA", timeperiod=0), ":14"),
    "apo": doc("absolute price oscillator", "The fast moving average minus the slow one, both of type `matype`.",
               ("fast", "slow", MATYPE), "fast average − slow average",
               one("APO", fastperiod=0, slowperiod=1, matype=2)),
    "ppo": doc("percentage price oscillator", "The fast minus the slow moving average, as a percentage of the slow one.",
               ("fast", "slow", MATYPE), "(fast − slow) / slow × 100",
               one("PPO", fastperiod=0, slowperiod=1, matype=2)),
    "macdext": doc("MACD with chosen average types",
                   "MACD whose fast, slow and signal averages each take their own `matype`.",
                   ("fast", "fast_matype", "slow", "slow_matype", "signal", "signal_matype"),
                   {"": "the MACD line: fast average − slow average",
                    "signal": "the signal line: the MACD line averaged over `signal`",
                    "histogram": "MACD line − signal line"},
                   {"": TaLib("MACDEXT", "macd", dict(fastperiod=0, fastmatype=1, slowperiod=2, slowmatype=3),
                              starts_later=True),
                    **{s: TaLib("MACDEXT", o, dict(fastperiod=0, fastmatype=1, slowperiod=2, slowmatype=3,
                                                  signalperiod=4, signalmatype=5))
                       for s, o in (("signal", "macdsignal"), ("histogram", "macdhist"))}}),
    "macdfix": doc("MACD 12/26 with a chosen signal period",
                   "The MACD of the fixed periods 12 and 26 (smoothing 2 / 13 and 2 / 27, as `macd`; TA-Lib's `MACDFIX` "
                   "uses 0.15 and 0.075); only the signal period is an argument.",
                   ("signal",),
                   {"": "the MACD line", "signal": "the signal line", "histogram": "MACD line − signal line"}),
    "wma": doc("weighted moving average", "Linear weights 1 to `period`, the newest value weighing most.",
               P, "the weighted moving average", one("WMA", timeperiod=0), ":20"),
    "dema": doc("double exponential moving average", "2 × EMA − EMA of the EMA.",
                P, "the double exponential moving average", one("DEMA", timeperiod=0), ":20"),
    "tema": doc("triple exponential moving average", "3 × EMA − 3 × EMA² + EMA³ (EMA applied once, twice, three times).",
                P, "the triple exponential moving average", one("TEMA", timeperiod=0), ":20"),
    "trima": doc("triangular moving average", "A simple average of a simple average, weighting the middle of the window most.",
                 P, "the triangular moving average", one("TRIMA", timeperiod=0), ":20"),
    "t3": doc("T3 moving average", "Tillson's T3: six EMAs combined by the volume factor.",
              ("period", "volume_factor"), "the T3 average", one("T3", timeperiod=0, vfactor=1), ":5"),
    "kama": doc("Kaufman adaptive moving average",
                "An EMA whose smoothing follows the efficiency ratio of the last `period` moves (fast 2, slow 30).",
                P, "the adaptive average", one("KAMA", timeperiod=0), ":30"),
    "mavp": doc("moving average with a variable period",
                "Each row averages over the period that a second series gives for that row, clamped to "
                "[`min_period`, `max_period`]; the periods series must be written as the second operand "
                "(`mavp:2,30@close,periods`).",
                ("min_period", "max_period", MATYPE), "the variable-period average",
                one("MAVP", minperiod=0, maxperiod=1, matype=2), ":2,30@close,periods"),
    "sar": doc("parabolic SAR", "Wilder's stop-and-reverse: a trailing stop that accelerates with the trend.",
               ("acceleration", "maximum"), "the stop level", one("SAR", acceleration=0, maximum=1)),
    "sarext": doc("parabolic SAR, extended",
                  "The parabolic SAR with separate accelerations for long and short trends; short values are "
                  "negative.",
                  ("start", "offset_on_reverse", "init_long", "step_long", "max_long", "init_short",
                   "step_short", "max_short"),
                  "the stop level (negative while short)",
                  one("SAREXT", startvalue=0, offsetonreverse=1, accelerationinitlong=2, accelerationlong=3,
                      accelerationmaxlong=4, accelerationinitshort=5, accelerationshort=6,
                      accelerationmaxshort=7)),
    "accbands": doc("acceleration bands",
                    "Headley's bands: averages of the high and low widened by the bar's relative range.",
                    P,
                    {"": "middle band: the simple average of the close",
                     "upper": "upper band: SMA of high × (1 + 4 (high − low) / (high + low))",
                     "lower": "lower band: SMA of low × (1 − 4 (high − low) / (high + low))"},
                    {s: TaLib("ACCBANDS", o, dict(timeperiod=0), ("high", "low", "close"))
                     for s, o in (("", "middleband"), ("upper", "upperband"), ("lower", "lowerband"))}),
    "macd": doc("moving average convergence/divergence",
                "The fast EMA minus the slow EMA, with a signal line that averages it.",
                ("fast", "slow", "signal"),
                {"": "the MACD line: fast EMA − slow EMA", "signal": "the signal line: EMA of the MACD line",
                 "histogram": "MACD line − signal line"},
                {"": TaLib("MACD", "macd", dict(fastperiod=0, slowperiod=1)),
                 **{s: TaLib("MACD", o, dict(fastperiod=0, slowperiod=1, signalperiod=2))
                    for s, o in (("signal", "macdsignal"), ("histogram", "macdhist"))}}),
    "boll": doc("Bollinger bands",
                "The simple average of the series with bands `width` population standard deviations away.",
                ("period", "width"),
                {"": "middle band: the simple average", "upper": "middle + width × standard deviation",
                 "lower": "middle − width × standard deviation"},
                {"": TaLib("BBANDS", "middleband", dict(timeperiod=0)),
                 "upper": TaLib("BBANDS", "upperband", dict(timeperiod=0, nbdevup=1, nbdevdn=1)),
                 "lower": TaLib("BBANDS", "lowerband", dict(timeperiod=0, nbdevup=1, nbdevdn=1))}),
    "bbw": doc("Bollinger band width", "The distance between the 2-deviation Bollinger bands over the middle band.",
               P, "(upper − lower) / middle",
               TaLib("BBW", None, dict(timeperiod=0, nbdevup=Fixed(2), nbdevdn=Fixed(2)), scale=100.0)),
    "rsv": doc("raw stochastic value",
               "Where the close lies in the range of the last `period` bars, 0 to 100; 0 on a flat range and "
               "over the first `period` − 1 rows.",
               P, "(close − lowest low) / (highest high − lowest low) × 100",
               TaLib("STOCHF", "fastk", dict(fastk_period=0, fastd_period=Fixed(1))), ":9"),
    "kdj": doc("KDJ stochastic", "The stochastic RSV smoothed into K and D, with J = 3K − 2D. Every row has a value: the "
               "smoothing starts from `initial`, and the RSV of the first `window` − 1 rows is 0.",
               ("window", "k_smoothing", "d_smoothing", "initial"),
               {"k": "the K line", "d": "the D line", "j": "the J line: 3 K − 2 D"},
               {"k": TaLib("KDJ", "k", dict(fastk_period=0, slowk_period=1)),
                **{sub: TaLib("KDJ", sub, dict(fastk_period=0, slowk_period=1, slowd_period=2)) for sub in "dj"}},
               params_by_sub={"k": ("window", "k_smoothing", "initial")}),
    "rsi": doc("relative strength index", "Wilder's RSI, 0 to 100.", P, "the RSI", one("RSI", timeperiod=0), ":14"),
    "bbi": doc("bull and bear index", "The mean of four simple averages of the series.",
               ("period1", "period2", "period3", "period4"), "(SMA1 + SMA2 + SMA3 + SMA4) / 4"),
    "psy": doc("psychological line",
               "The share of the last `period` bars that closed above the bar before, 0 to 100. The first value "
               "counts the first bar as not rising, so a bounded frame naming it in `max_lookback` keeps one row "
               "more than its lookback.",
               P, "rising bars / period × 100"),
    "pvt": doc("price-volume trend", "The running total of volume × the close's relative change.",
               (), "the running total", one("PVT")),
    "nvi": doc("negative volume index",
               "Starts at 1000 and moves with the close's relative change on bars whose volume fell.",
               (), "the index", one("NVI")),
    "pvi": doc("positive volume index",
               "Starts at 1000 and moves with the close's relative change on bars whose volume rose.",
               (), "the index", one("PVI")),
    "dpo": doc("detrended price oscillator",
               "The close of period / 2 + 1 bars back minus the current simple average.",
               P, "the oscillator", one("DPO", timeperiod=0), ":20"),
    "cmf": doc("Chaikin money flow", "Money-flow volume summed over the window, divided by the volume summed.",
               P, "the money flow, −1 to 1", one("CMF", timeperiod=0)),
    "chop": doc("choppiness index",
                "100 × log10(sum of true ranges / (highest high − lowest low)) / log10(period): high in "
                "sideways markets, low in trends.",
                P, "the index", one("CHOP", timeperiod=0), ":14"),
    "kst": doc("know sure thing", "Pring's weighted sum of four smoothed rates of change (10, 15, 20, 30 bars).",
               (), "the KST line", TaLib("KST", "kst", starts_later=True)),
    "emv": doc("ease of movement", "The midpoint's move times the bar range, over volume / 10^8, averaged over the "
               "window.", P, "the averaged ease of movement",
               one("EMV", timeperiod=0, volumedivisor=Fixed(1e8)), ":14"),
    "mass_index": doc("mass index", "The sum over the window of EMA9(range) / EMA9(EMA9(range)).",
                      P, "the mass index", one("MASSI", slowperiod=0)),
    "efi": doc("Elder force index", "The EMA of (close change × volume).", P, "the force index",
               one("EFI", timeperiod=0)),
    "tsi": doc("true strength index", "The double-smoothed momentum over the double-smoothed absolute momentum, × 100.",
               ("long", "short"), "the TSI, −100 to 100", one("TSI", firstperiod=0, secondperiod=1)),
    "crsi": doc("Connors RSI", "The mean of the close's RSI, the RSI of the up/down streak length and the percent "
                "rank of the one-bar change.", ("rsi_period", "streak_period", "rank_period"), "the Connors RSI",
                one("CRSI", timeperiod=0, streakperiod=1, rankperiod=2)),
    "bias": doc("bias", "How far the close is from its simple average, in percent.", P,
                "(close − SMA) / SMA × 100"),
    "dma": doc("difference of moving averages", "The short simple average minus the long one.",
               ("short", "long", "ama_period"),
               {"": "the difference (DIF): short SMA − long SMA", "ama": "the simple average of the difference"}),
    "vortex": doc("vortex indicator", "Upward and downward trend movement over the window, relative to the true range.",
                  P, {"plus": "VI+: sum of |high − previous low| / sum of true range",
                      "minus": "VI−: sum of |low − previous high| / sum of true range"},
                  {"plus": TaLib("VORTEX", "plusvi", dict(timeperiod=0)),
                   "minus": TaLib("VORTEX", "minusvi", dict(timeperiod=0))}),
    "brar": doc("AR and BR sentiment indicators", "Buying against selling pressure over the window.", P,
                {"ar": "AR: sum of (high − open) / sum of (open − low) × 100",
                 "br": "BR: sum of max(high − previous close, 0) / sum of max(previous close − low, 0) × 100"}),
    "vr": doc("volume ratio", "Volume on rising bars against volume on falling bars, flat bars counting half "
              "to each side.", P, "(rising + flat / 2) / (falling + flat / 2) × 100"),
    "coppock": doc("Coppock curve", "The weighted average of the sum of two rates of change.",
                   ("wma_period", "long_roc", "short_roc"), "the Coppock curve",
                   one("COPPOCK", wmaperiod=0, roc2period=1, roc1period=2)),
    "relative_vigor": doc("relative vigor index", "The smoothed close − open over the smoothed high − low.", P,
                          {"": "the RVI line", "signal": "the signal line: the RVI smoothed by weights 1, 2, 2, 1"}),
    "dkx": doc("DKX line", "The 20-bar weighted average of (3 close + low + open + high) / 6.", P,
               {"": "the DKX line", "ma": "the simple average of the DKX line over `period`"}),
    "wvad": doc("Williams variable accumulation/distribution",
                "(close − open) / (high − low) × volume, summed over the window.", P, "the sum"),
    "cdp": doc("CDP levels", "Contrarian levels from the previous bar: CDP = (high + low + 2 close) / 4.", (),
               {"": "the CDP", "ah": "CDP + (high − low)", "nh": "2 CDP − low", "nl": "2 CDP − high",
                "al": "CDP − (high − low)"}),
    "mike": doc("MIKE support and resistance",
                "Levels from the typical price (TYP) and the highest high (HH) and lowest low (LL) of the window.", P,
                {"weakr": "TYP + (TYP − LL)", "midr": "TYP + (HH − LL)", "strongr": "2 HH − LL",
                 "weaks": "TYP − (HH − TYP)", "mids": "TYP − (HH − LL)", "strongs": "2 LL − HH"}, {}, ":12"),
    "keltner": doc("Keltner channel", "The EMA of the close with bands a multiple of the ATR away.",
                   ("period", "atr_period", "multiplier"),
                   {"": "middle line: the EMA of the close", "upper": "EMA + multiplier × ATR",
                    "lower": "EMA − multiplier × ATR"}),
    "stoch_momentum": doc("stochastic momentum index",
                          "The close's distance from the middle of the window's range, double-smoothed by EMAs, "
                          "over half the double-smoothed range, × 100.",
                          ("period", "smoothing", "signal"),
                          {"": "the SMI line", "signal": "the EMA of the SMI line over `signal`"},
                          {s: TaLib("SMI", o, dict(timeperiod=0, fastperiod=1, slowperiod=1, signalperiod=2),
                                    starts_later=s == "")
                           for s, o in (("", "smi"), ("signal", "smisignal"))}),
    "ttm_squeeze": doc("TTM squeeze", "Carter's squeeze: momentum, and whether the Bollinger band lies inside the "
                       "Keltner channel.", ("period", "bollinger_width", "keltner_width"),
                       {"": "the momentum: linear regression of the close's distance from the mid-range and mean",
                        "on": "1.0 while the squeeze is on (Bollinger band inside the Keltner channel), else 0.0"},
                       {"": TaLib("SQZMOM", "momentum", dict(bbperiod=0, kcperiod=0))}),
    "pivot_points": doc("pivot points", "Floor-trader levels from the previous bar: P = (high + low + close) / 3.", (),
                        {"": "the pivot P", "r1": "2 P − low", "s1": "2 P − high", "r2": "P + (high − low)",
                         "s2": "P − (high − low)", "r3": "high + 2 (P − low)", "s3": "low − 2 (high − P)"}),
    "ichimoku": doc("Ichimoku cloud", "The lines of the Ichimoku Kinko Hyo; a midline is (highest high + lowest "
                    "low) / 2 of its window.", ("tenkan_period", "kijun_period", "senkou_b_period"),
                    {"tenkan": "conversion line: the midline over `tenkan_period`",
                     "kijun": "base line: the midline over `kijun_period`",
                     "senkou_a": "leading span A: (tenkan + kijun) / 2, shown `kijun_period` bars later",
                     "senkou_b": "leading span B: the midline over `senkou_b_period`, shown `kijun_period` bars later",
                     "chikou": "lagging span: the close itself (not shifted)"},
                    {"tenkan": TaLib("ICHIMOKU", "tenkansen", dict(tenkanperiod=0, kijunperiod=1, senkoubperiod=2),
                                     ("high", "low"), starts_later=True),
                     "kijun": TaLib("ICHIMOKU", "kijunsen", dict(tenkanperiod=0, kijunperiod=1, senkoubperiod=2),
                                    ("high", "low"), starts_later=True)}),
    "wad": doc("Williams accumulation/distribution", "The running sum of the close's distance from the true low "
               "(on up bars) or the true high (on down bars).", (), "the running sum", one("WAD")),
    "asi": doc("accumulative swing index", "Wilder's swing index summed bar by bar.", ("limit_move",),
               "the running sum", one("ASI", limitmove=0)),
    "supertrend": doc("supertrend", "A trailing band at a multiple of the ATR from the bar's midpoint that flips side "
                      "when the close crosses it.", ("period", "multiplier"),
                      {"": "the line: the lower band in an up trend, the upper band in a down trend",
                       "direction": "the trend: 1.0 up, −1.0 down"}),
    "tr": doc("true range", "The larger of high − low and the distances from the previous close.", (),
              "the true range", one("TRANGE")),
    "atr": doc("average true range", "Wilder's average of the true range.", P, "the ATR", one("ATR", timeperiod=0),
               ":14"),
    "llv": doc("lowest value", "The lowest value of the window (of the low, by default).", P, "the lowest value",
               one("MIN", timeperiod=0), ":20"),
    "hhv": doc("highest value", "The highest value of the window (of the high, by default).", P, "the highest value",
               one("MAX", timeperiod=0), ":20"),
    "donchian": doc("Donchian channel", "The highest high and lowest low of the window.", P,
                    {"": "middle line: (highest high + lowest low) / 2", "upper": "the highest high",
                     "lower": "the lowest low"},
                    {"": one("MIDPRICE", timeperiod=0), "upper": one("MAX", timeperiod=0),
                     "lower": one("MIN", timeperiod=0)}, ":20"),
    "hv": doc("historical volatility",
              "The sample standard deviation of log returns over the window, annualised by "
              "sqrt(days_per_year × bar lengths per day); `bar` is a length such as `1d`, `4h`, `15m`, `1W`.",
              ("window", "bar", "days_per_year"), "the annualised volatility", {}, ":20"),
    "increase": doc("consecutive moves", "Whether the last `run` moves all went the same way.",
                    ("run", "direction"),
                    "true where the last `run` + 1 values rise strictly (direction 1) or fall strictly (−1)"),
    "style": doc("candle direction and candlestick patterns",
                 "`style.bullish` and `style.bearish` compare close and open; every other sub-command is one of "
                 "the 61 candlestick patterns below. A pattern's signal is +100 (bullish) or −100 (bearish) "
                 "where it forms and 0 elsewhere (`hikkakemod` and `hikkake` give ±200 when confirmed); "
                 "`cdl` is an alias of `style`.", ("penetration",),
                 {"bullish": "true where close > open", "bearish": "true where close < open"}),
    "repeat": doc("repeated condition", "Whether a condition held on each of the last `run` bars; the condition is "
                  "written as the operand (`repeat:3@(close > open)`).", ("run",),
                  "true where the operand was true on each of the last `run` rows", {}, ":3@(close > open)"),
    "change": doc("relative change", "The relative change from the value `distance` − 1 bars back.", ("distance",),
                  "value / value (distance − 1) bars back − 1"),
    "mom": doc("momentum", "The difference from the value `distance` bars back.", ("distance",),
               "value − value `distance` bars back", one("MOM", timeperiod=0), ":10"),
    "roc": doc("rate of change", "The change from `distance` bars back, in percent.", ("distance",),
               "(value / previous − 1) × 100", one("ROC", timeperiod=0), ":10"),
    "rocp": doc("rate of change, ratio", "The change from `distance` bars back, as a fraction.", ("distance",),
                "value / previous − 1", one("ROCP", timeperiod=0), ":10"),
    "rocr": doc("rate of change ratio", "The value over the value `distance` bars back.", ("distance",),
                "value / previous", one("ROCR", timeperiod=0), ":10"),
    "rocr100": doc("rate of change ratio × 100", "The value over the value `distance` bars back, × 100.",
                   ("distance",), "value / previous × 100", one("ROCR100", timeperiod=0), ":10"),
    "willr": doc("Williams %R", "Where the close lies below the window's highest high, −100 to 0.", P,
                 "(highest − close) / (highest − lowest) × −100", one("WILLR", timeperiod=0), ":14"),
    "cmo": doc("Chande momentum oscillator", "Up moves against down moves, Wilder-smoothed, −100 to 100.", P,
               "the CMO", one("CMO", timeperiod=0), ":14"),
    "cci": doc("commodity channel index", "The typical price's distance from its average over 0.015 × its mean "
               "deviation.", P, "the CCI", one("CCI", timeperiod=0), ":20"),
    "trix": doc("TRIX", "The one-bar rate of change (in percent) of a triple EMA.", P, "the TRIX",
                one("TRIX", timeperiod=0), ":15"),
    "imi": doc("intraday momentum index", "Up bodies (close − open) against all bodies over the window, 0 to 100.",
               P, "the IMI", one("IMI", timeperiod=0), ":14"),
    "mfi": doc("money flow index", "A volume-weighted RSI of the typical price, 0 to 100.", P, "the MFI",
               one("MFI", timeperiod=0), ":14"),
    "ultosc": doc("ultimate oscillator", "Weighted buying pressure over three windows, 0 to 100.",
                  ("period1", "period2", "period3"), "the oscillator",
                  one("ULTOSC", timeperiod1=0, timeperiod2=1, timeperiod3=2)),
    "stoch": doc("slow stochastic", "The fast %K of the window, smoothed into slow %K and %D by averages of "
                 "type `k_matype` and `d_matype`.", ("fastk_period", "slowk_period", "k_matype", "slowd_period",
                                                     "d_matype"),
                 {"k": "slow %K", "d": "slow %D"},
                 {s: TaLib("STOCH", o, dict(fastk_period=0, slowk_period=1, slowk_matype=2, slowd_period=3,
                                            slowd_matype=4), starts_later=s == "k")
                  for s, o in (("k", "slowk"), ("d", "slowd"))}),
    "stochf": doc("fast stochastic", "The fast %K of the window and its average %D.",
                  ("fastk_period", "fastd_period", "d_matype"), {"k": "fast %K", "d": "fast %D"},
                  {s: TaLib("STOCHF", o, dict(fastk_period=0, fastd_period=1, fastd_matype=2), starts_later=s == "k")
                   for s, o in (("k", "fastk"), ("d", "fastd"))}),
    "stochrsi": doc("stochastic RSI", "The fast stochastic of the RSI.",
                    ("rsi_period", "fastk_period", "fastd_period", "d_matype"), {"k": "%K of the RSI", "d": "%D"},
                    {s: TaLib("STOCHRSI", o, dict(timeperiod=0, fastk_period=1, fastd_period=2, fastd_matype=3),
                              starts_later=s == "k")
                     for s, o in (("k", "fastk"), ("d", "fastd"))}),
    "plus_dm": doc("plus directional movement", "Wilder-smoothed upward movement.", P, "+DM",
                   one("PLUS_DM", timeperiod=0), ":14"),
    "minus_dm": doc("minus directional movement", "Wilder-smoothed downward movement.", P, "−DM",
                    one("MINUS_DM", timeperiod=0), ":14"),
    "plus_di": doc("plus directional indicator", "+DM over the ATR, × 100.", P, "+DI",
                   one("PLUS_DI", timeperiod=0), ":14"),
    "minus_di": doc("minus directional indicator", "−DM over the ATR, × 100.", P, "−DI",
                    one("MINUS_DI", timeperiod=0), ":14"),
    "dx": doc("directional movement index", "|+DI − −DI| / (+DI + −DI) × 100.", P, "DX", one("DX", timeperiod=0),
              ":14"),
    "adx": doc("average directional index", "Wilder's average of DX.", P, "ADX", one("ADX", timeperiod=0), ":14"),
    "adxr": doc("ADX rating", "The mean of today's ADX and the ADX `period` − 1 bars back.", P, "ADXR",
                one("ADXR", timeperiod=0), ":14"),
    "aroon": doc("Aroon", "How many bars ago the window's extreme came, scaled 0 to 100.", P,
                 {"up": "Aroon up: from the highest high", "down": "Aroon down: from the lowest low"},
                 {"up": TaLib("AROON", "aroonup", dict(timeperiod=0)),
                  "down": TaLib("AROON", "aroondown", dict(timeperiod=0))}, ":14"),
    "aroonosc": doc("Aroon oscillator", "Aroon up − Aroon down.", P, "the oscillator",
                    one("AROONOSC", timeperiod=0), ":14"),
    "sum": doc("moving sum", "The sum of the window.", P, "the sum", one("SUM", timeperiod=0), ":20"),
    "maxindex": doc("position of the highest value", "The row position (from the frame's first row) of the "
                    "window's highest value.", P, "the position", one("MAXINDEX", timeperiod=0), ":20"),
    "minindex": doc("position of the lowest value", "The row position (from the frame's first row) of the "
                    "window's lowest value.", P, "the position", one("MININDEX", timeperiod=0), ":20"),
    "minmax": doc("lowest and highest value", "The window's lowest or highest value of the close.", P,
                  {"min": "the lowest value", "max": "the highest value"},
                  {"min": TaLib("MINMAX", "min", dict(timeperiod=0)),
                   "max": TaLib("MINMAX", "max", dict(timeperiod=0))}, ":20"),
    "minmaxindex": doc("positions of the lowest and highest value", "The row positions of the window's extremes.",
                       P, {"min": "position of the lowest value", "max": "position of the highest value"},
                       {"min": TaLib("MINMAXINDEX", "minidx", dict(timeperiod=0)),
                        "max": TaLib("MINMAXINDEX", "maxidx", dict(timeperiod=0))}, ":20"),
    "natr": doc("normalised average true range", "The ATR as a percentage of the close.", P, "ATR / close × 100",
                one("NATR", timeperiod=0), ":14"),
    "bop": doc("balance of power", "(close − open) / (high − low).", (), "the balance of power", one("BOP")),
    "midpoint": doc("midpoint", "(highest + lowest) / 2 of the window.", P, "the midpoint",
                    one("MIDPOINT", timeperiod=0), ":14"),
    "midprice": doc("midpoint price", "(highest high + lowest low) / 2 of the window.", P, "the midpoint price",
                    one("MIDPRICE", timeperiod=0), ":14"),
    "linearreg": doc("linear regression", "The least-squares line of the window, at its last row.", P,
                     "the fitted value", one("LINEARREG", timeperiod=0), ":14"),
    "linearreg_slope": doc("linear regression slope", "The slope of the least-squares line of the window.", P,
                           "the slope per bar", one("LINEARREG_SLOPE", timeperiod=0), ":14"),
    "linearreg_intercept": doc("linear regression intercept", "The least-squares line of the window at its first "
                               "row.", P, "the intercept", one("LINEARREG_INTERCEPT", timeperiod=0), ":14"),
    "linearreg_angle": doc("linear regression angle", "The slope of the least-squares line, in degrees.", P,
                           "the angle", one("LINEARREG_ANGLE", timeperiod=0), ":14"),
    "tsf": doc("time series forecast", "The least-squares line of the window, one bar ahead.", P, "the forecast",
               one("TSF", timeperiod=0), ":14"),
    "var": doc("variance", "The population variance of the window.", P, "the variance",
               one("VAR", timeperiod=0), ":20"),
    "stddev": doc("standard deviation", "The population standard deviation of the window, times `deviations`.",
                  ("period", "deviations"), "the deviation", one("STDDEV", timeperiod=0, nbdev=1), ":20"),
    "correl": doc("correlation", "Pearson's correlation of two series over the window; the second series must be "
                  "written (`correl:20@close,open`).", P, "the correlation", one("CORREL", timeperiod=0),
                  ":20@close,open"),
    "beta": doc("beta", "The beta of the first series' returns against the second's over the window; the second "
                "series must be written (`beta:5@close,open`).", P, "the beta", one("BETA", timeperiod=0),
                ":5@close,open"),
    "median": doc("rolling median", "The median of the window.", P, "the median", one("MEDIAN", timeperiod=0),
                  ":20"),
    "quantile": doc("rolling quantile", "The quantile of the window, interpolated linearly.", ("period", "q"),
                    "the quantile", {}, ":20"),
    "rank": doc("rolling rank", "The rank of each value among its window (ties averaged) over the window's count.",
                P, "the rank, in (0, 1]", {}, ":20"),
    "skew": doc("rolling skewness", "The adjusted sample skewness of the window (pandas `rolling().skew()`).", P,
                "the skewness", {}, ":20"),
    "kurt": doc("rolling kurtosis", "The excess kurtosis of the window (pandas `rolling().kurt()`).", P,
                "the kurtosis", one("KURTOSIS", timeperiod=0), ":20"),
    "sem": doc("rolling standard error", "The standard error of the mean of the window (ddof 1).", P,
               "the standard error", {}, ":20"),
    "vwma": doc("volume-weighted moving average", "sum(close × volume) / sum(volume) over the window.", P,
                "the average", one("VWMA", timeperiod=0), ":20"),
    "alma": doc("Arnaud Legoux moving average", "A Gaussian-weighted average centred at `offset` of the window.",
                ("period", "offset", "sigma"), "the average", {}, ":9"),
    "hma": doc("Hull moving average", "WMA(2 WMA(period / 2) − WMA(period), √period).", P, "the average",
               one("HMA", timeperiod=0), ":16"),
    "swma": doc("symmetric weighted moving average", "Weights 1, 2, 2, 1 over the last four bars.", (),
                "the average"),
    "cog": doc("centre of gravity", "Ehlers' centre of gravity: −sum(weight × value) / sum(value), weight 1 for "
               "the newest bar.", P, "the centre of gravity", one("CG", timeperiod=0), ":10"),
    "dev": doc("mean absolute deviation", "The mean absolute deviation from the window's mean.", P, "the deviation",
               one("AVGDEV", timeperiod=0), ":20"),
    "rci": doc("rank correlation index", "Spearman's correlation between time and price ranks over the window, × 100.",
               P, "the index, −100 to 100", {}, ":9"),
    "iii": doc("intraday intensity index", "(2 close − high − low) / (high − low) × volume.", (), "the intensity"),
    "kcw": doc("Keltner channel width", "The width of the Keltner channel over its middle line.",
               ("period", "atr_period", "multiplier"), "2 × multiplier × ATR / EMA"),
    "mode": doc("rolling mode", "The most frequent value of the window.", P, "the mode", {}, ":20"),
    "pivothigh": doc("pivot high", "A high above every high within `left` bars before and `right` bars after it.",
                     ("left", "right"), "the pivot's value on the bar that confirms it (`right` bars later), NaN "
                     "elsewhere", {}, ":5,5"),
    "pivotlow": doc("pivot low", "A low below every low within `left` bars before and `right` bars after it.",
                    ("left", "right"), "the pivot's value on the bar that confirms it (`right` bars later), NaN "
                    "elsewhere", {}, ":5,5"),
    "obv": doc("on-balance volume", "The running sum of volume, added on up closes and subtracted on down closes.",
               (), "the running sum", one("OBV")),
    "ad": doc("accumulation/distribution line", "The running sum of the money-flow volume.", (), "the A/D line",
              one("AD")),
    "adosc": doc("Chaikin A/D oscillator", "The fast EMA of the A/D line minus its slow EMA.", ("fast", "slow"),
                 "the oscillator", one("ADOSC", fastperiod=0, slowperiod=1)),
    "avgprice": doc("average price", "(open + high + low + close) / 4.", (), "the average price", one("AVGPRICE")),
    "medprice": doc("median price", "(high + low) / 2.", (), "the median price", one("MEDPRICE")),
    "typprice": doc("typical price", "(high + low + close) / 3.", (), "the typical price", one("TYPPRICE")),
    "wclprice": doc("weighted close price", "(high + low + 2 close) / 4.", (), "the weighted close",
                    one("WCLPRICE")),
    "ht_dcperiod": doc("Hilbert transform: dominant cycle period", "Ehlers' dominant cycle period.", (),
                       "the period, in bars", one("HT_DCPERIOD")),
    "ht_dcphase": doc("Hilbert transform: dominant cycle phase", "Ehlers' dominant cycle phase.", (),
                      "the phase, in degrees", one("HT_DCPHASE")),
    "ht_phasor": doc("Hilbert transform: phasor components", "The in-phase and quadrature components.", (),
                     {"": "the in-phase component", "quadrature": "the quadrature component"},
                     {"": TaLib("HT_PHASOR", "inphase"), "quadrature": TaLib("HT_PHASOR", "quadrature")}),
    "ht_sine": doc("Hilbert transform: sine wave", "The sine of the dominant cycle phase and its 45° lead.", (),
                   {"": "the sine", "leadsine": "the lead sine"},
                   {"": TaLib("HT_SINE", "sine"), "leadsine": TaLib("HT_SINE", "leadsine")}),
    "ht_trendline": doc("Hilbert transform: instantaneous trendline", "Ehlers' instantaneous trendline.", (),
                        "the trendline", one("HT_TRENDLINE")),
    "ht_trendmode": doc("Hilbert transform: trend or cycle mode", "Whether the market trends (1) or cycles (0).",
                        (), "1.0 in a trend, 0.0 in a cycle", one("HT_TRENDMODE")),
    "mama": doc("MESA adaptive moving average", "Ehlers' MAMA and its following average FAMA.",
                ("fast_limit", "slow_limit"), {"": "MAMA", "fama": "FAMA"},
                {"": TaLib("MAMA", "mama", dict(fastlimit=0, slowlimit=1)),
                 "fama": TaLib("MAMA", "fama", dict(fastlimit=0, slowlimit=1))}),
}

MA_TYPES = ["SMA", "EMA", "WMA", "DEMA", "TEMA", "TRIMA", "KAMA", "MAMA (period unused)", "T3 (volume factor 0.7)"]


# ---- where the values part from TA-Lib's ---------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Differs:
    """Where a directive's values part from those of its TA-Lib function: the words its TA-Lib cell
    adds. `settled_from`, for a difference that fades, is a row from which the example's values agree
    (the tests compare from there); 0 when the example's values agree throughout."""

    text: str
    settled_from: int = 0


def _swapped(effect):
    return Differs("with `fast` > `slow` TA-Lib swaps the two periods (its fast average is the shorter one) "
                   f"where sarnel keeps them as written: {effect}")


def _period_one(effect):
    return Differs(f"period 1: {effect}")


def _ties(extreme):
    return Differs(f"tied extremes: TA-Lib gives the latest row holding the window's {extreme}; sarnel follows the "
                   "row it tracks (a new row equal to it takes over) and, once that row has left the window, "
                   f"searches the window again and takes the earliest row holding its {extreme}, so it can name "
                   "an earlier row than TA-Lib")


def _hilbert(settled):
    return Differs("TA-Lib primes the phase's smoothing otherwise: values can differ on rows 63 to about "
                   f"{settled}, then agree", settled)


def _hma_periods():
    """The periods up to 56 where the truncated and the rounded square root agree: k² to k² + k."""
    return ", ".join(f"{k * k}–{k * k + k}" for k in range(1, 8))


_FLAT = ("where %K stays flat, the last bits of the two %K lines (sarnel's and TA-Lib's part there by "
         "rounding) steer MAMA, so with a `matype` of 7 the lines can part by several points")

# Keyed by command, or by (command, sub-command) where one output differs alone.
DIFFERENCES = {
    "apo": _swapped("the result changes sign"),
    "ppo": _swapped("the difference changes sign and is divided by the other average"),
    "macd": Differs("TA-Lib starts the fast EMA on the slow EMA's first row: the first few hundred rows differ "
                    "until that start has decayed; with `fast` > `slow` TA-Lib swaps the two periods where sarnel "
                    "keeps them as written, and the lines change sign", settled_from=1000),
    "macdext": Differs("TA-Lib starts both averages on the row the longer lookback allows, so an EMA, DEMA, TEMA, "
                       "KAMA, MAMA or T3 with the shorter lookback starts on another row than sarnel's: the first few "
                       "hundred rows differ until that start has decayed; with `fast` > `slow` TA-Lib swaps the "
                       "two periods where sarnel keeps them as written, and the lines change sign"),
    "kama": _period_one("TA-Lib returns the input unchanged; sarnel's is the adaptive average with an efficiency "
                        "ratio of 1 (each row moves 4/9 of the way)"),
    "natr": _period_one("TA-Lib gives the true range itself, not as a percentage of the close"),
    "plus_di": _period_one("TA-Lib gives +DM / TR as a fraction, not × 100"),
    "minus_di": _period_one("TA-Lib gives −DM / TR as a fraction, not × 100"),
    "plus_dm": _period_one("sarnel starts at row 0 (with 0), TA-Lib at row 1"),
    "minus_dm": _period_one("sarnel starts at row 0 (with 0), TA-Lib at row 1"),
    "hma": Differs("TA-Lib truncates √period where sarnel rounds it to the nearest integer: equal for the periods "
                   f"where the two agree ({_hma_periods()}, …), different on every row for the others"),
    "maxindex": _ties("highest value"),
    "minindex": _ties("lowest value"),
    ("minmaxindex", "max"): _ties("highest value"),
    ("minmaxindex", "min"): _ties("lowest value"),
    "emv": Differs("at TA-Lib's default volumedivisor of 10,000 its values are 10^4 times smaller; a bar of "
                   "volume 0 gives ±∞ on every row whose window holds it (NaN where +∞ and −∞ meet in one window), "
                   "where TA-Lib's values stay finite"),
    "ma": Differs("period 1 with `matype` 6 or 7: TA-Lib returns the input unchanged; sarnel's is KAMA of period 1 "
                  "(an efficiency ratio of 1: each row moves 4/9 of the way, from row 1) or MAMA, which takes no "
                  "period (from row 32)"),
    "mavp": Differs("rows whose period is 1 with `matype` 6 or 7: TA-Lib gives the input itself, sarnel the "
                    "average of period 1 that `ma:1,6` or `ma:1,7` gives"),
    "cmf": Differs("a window whose volumes are all 0: sarnel NaN (0 / 0), TA-Lib 0.0"),
    "bbw": Differs("sarnel gives the width as a ratio, TA-Lib's `BBW` in percent (100 times sarnel's)"),
    "rsv": Differs("sarnel gives 0 on the first `period` − 1 rows, where TA-Lib has no value (its lookback; "
                   "sarnel's lookback is the same, 8 at `rsv:9`)", settled_from=9),
    "kdj": Differs("sarnel gives values from row 0 (the RSV of the first `window` − 1 rows is 0 and the smoothing "
                   "starts from `initial`), TA-Lib from row 12 at the defaults (its Wilder averages seeded from "
                   "their first values), though sarnel's lookback is 27 (3 × `window`): at the defaults the two "
                   "part by up to 8 on TA-Lib's first rows and 0.02 from row 27, and agree to 1e-7 by about "
                   "row 100", settled_from=100),
    "stoch_momentum": Differs("three arguments against SMI's four: `smoothing` is both SMI's fastperiod and its "
                              "slowperiod (an SMI whose two smoothings differ has no `stoch_momentum` form)"),
    "correl": Differs("0.0 where the product of the two series' sums of squared deviations from their window "
                      "means, Σ(x − x̄)² × Σ(y − ȳ)², is below 1e-14, where TA-Lib gives the correlation: two "
                      "series near 1.1 moving by 1e-4 (currency pairs in pips) have products near 1e-16 at "
                      "`correl:5` and give 0.0 on nearly every row; a series against itself too"),
    "beta": Differs("0.0 where n × Σr² − (Σr)² of the first series' one-row returns r over the window (n its "
                    "rows) is within 1e-14 of zero, and a return is 0.0 after a price within 1e-14 of zero, "
                    "where TA-Lib gives the beta: prices near 10^9 moving by 0.01 (returns near 1e-11) give 0.0 "
                    "on every row at `beta:20`"),
    "rsi": Differs("100 where the average loss is within 1e-10 of zero, where TA-Lib keeps the ratio of the "
                   "averages: in a flat run both averages shrink by (`period` − 1) / `period` a bar, so the RSI "
                   "jumps to 100 once the loss falls below 1e-10 (`rsi:2` about 30 bars into a flat run after "
                   "moves of about 1 at prices near 100, `rsi:14` after about 300)"),
    "rocp": Differs("formed as value / previous − 1 where TA-Lib subtracts first, (value − previous) / previous: "
                    "the relative error grows with the price's size against its change (up to 1e-5 at prices near "
                    "10^9 moving by 0.01 over 10 bars, 1e-2 near 10^12; 1e-11 near 10^3)"),
    "ultosc": Differs("TA-Lib sorts the three periods before weighting them 4, 2 and 1; sarnel weights them in the "
                      "order written: equal when `period1` ≤ `period2` ≤ `period3`"),
    "crsi": Differs("TA-Lib starts the RSI of the streak otherwise: the values part until about row "
                    "17 × `streak_period` (visible from a streak period of about 7 at the default rank period; "
                    "by up to 0.04 at 33), then agree"),
    "chop": Differs("a window whose range is 0: sarnel ∞, or NaN when its true ranges also sum to 0 (the "
                    "division's IEEE results), TA-Lib 100"),
    "vortex": Differs("a window whose true ranges sum to 0: sarnel ∞, or NaN when the movement also sums to 0 (the "
                      "division's IEEE results), TA-Lib 0"),
    "imi": Differs("a window where close = open on every row: sarnel NaN, TA-Lib 50"),
    ("stoch", "d"): Differs(_FLAT),
    ("stochrsi", "k"): Differs("where the RSI stays flat over the %K window, %K is 0 when it is flat to the last "
                               "bit and up to 100 when its last bits move, and sarnel's and TA-Lib's RSI part there "
                               "by rounding: one can be 0 where the other is 100"),
    ("stochrsi", "d"): Differs("as the %K line (0 against 100 where the RSI stays flat); " + _FLAT),
    "ht_dcphase": _hilbert(450),
    "ht_sine": _hilbert(450),
    "ht_trendline": _hilbert(250),
    "ht_trendmode": _hilbert(200),
}


# ---- the table, read from the module -------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Pair:
    """One accepted pair of command and sub-command with the row that specifies it."""

    command: str
    sub: str  # "" for none
    params: tuple  # ((default or None, rule), ...)
    series: tuple
    input_slots: int

    @property
    def directive(self):
        return self.command + (f".{self.sub}" if self.sub else "")


def load_table():
    table = json.loads(sarnel_rs.TimeFrame.s1._probe_directive_table())
    pairs = []
    for name, without_sub, subs, params, series, slots in table["rows"]:
        for sub in ([""] if without_sub else []) + list(subs):
            pairs.append(Pair(name, sub, tuple(map(tuple, params)), tuple(series), slots))
    patterns = sorted((name, tuple(map(tuple, params)), lookback) for name, params, lookback in table["patterns"])
    for name, params, _ in patterns:
        pairs.append(Pair("style", name, params, ("open", "high", "low", "close"), 4))
    return pairs, table["aliases"], patterns


def param_names(pair):
    d = DOCS[pair.command]
    names = d.params_by_sub.get(pair.sub, d.params)
    if len(names) < len(pair.params):
        raise SystemExit(f"{pair.directive}: {len(pair.params)} arguments in the table, {len(names)} names in DOCS")
    return names[: len(pair.params)]


def output_text(pair):
    d = DOCS[pair.command]
    if pair.command == "style" and pair.sub not in ("bullish", "bearish"):
        return f"the {pair.sub} pattern's signal"
    if pair.sub not in d.outputs:
        raise SystemExit(f"{pair.directive}: no output text in DOCS")
    return d.outputs[pair.sub]


def talib_of(pair):
    if pair.command == "style" and pair.sub not in ("bullish", "bearish"):
        return TaLib("CDL" + pair.sub.upper(), None, {"penetration": 0} if pair.params else {})
    return DOCS[pair.command].talib.get(pair.sub)


def differs_of(pair):
    """What DIFFERENCES says of the pair's values against its TA-Lib function, or None."""
    if talib_of(pair) is None:
        return None
    return DIFFERENCES.get((pair.command, pair.sub), DIFFERENCES.get(pair.command))


def talib_text(pair):
    t = talib_of(pair)
    if t is None:
        return "—"
    d = differs_of(pair)
    if d is None:
        return t.text()
    return ("≈ " if d.settled_from else "") + t.text() + "; differs: " + d.text


def example(pair):
    """The directive with its example arguments and operands (required ones filled)."""
    d = DOCS[pair.command]
    required = any(default is None for default, _ in pair.params)
    if d.example:
        return pair.directive + d.example
    if required:
        raise SystemExit(f"{pair.directive}: required arguments but no example in DOCS")
    return pair.directive


def read_series(pair):
    """The series the example reads, slot by slot: its written operands, else the default series."""
    text = example(pair)
    operands = text.split("@", 1)[1].split(",") if "@" in text and "(" not in text else []
    slots = []
    for i in range(pair.input_slots):
        written = operands[i].strip() if i < len(operands) else ""
        slots.append(written or (pair.series[i] if i < len(pair.series) else None))
    return slots


# ---- rendering -----------------------------------------------------------------------------------

def number(x):
    return repr(x) if isinstance(x, float) else str(x)


def rule_text(rule):
    kind, *bounds = rule
    return {
        "at_least": lambda: f"integer ≥ {bounds[0]}",
        "in": lambda: f"integer {bounds[0]} to {bounds[1]}",
        "one_of": lambda: "one of " + ", ".join(map(str, bounds[0])),
        "signed_at_least": lambda: f"integer ≥ {bounds[0]}",
        "finite": lambda: "any finite number",
        "finite_at_least": lambda: f"number ≥ {number(bounds[0])}",
        "finite_above": lambda: f"number > {number(bounds[0])}",
        "number_in": lambda: f"number in [{number(bounds[0])}, {number(bounds[1])}]",
        "text": lambda: "text",
    }[kind]()


def arguments_text(pair):
    if not pair.params:
        return "—"
    parts = []
    for name, (default, rule) in zip(param_names(pair), pair.params):
        # A text default is shown as it is written in a directive (`hv:20,1d`), without quotes.
        shown = "required" if default is None else f"= {default}" if isinstance(default, str) else f"= {number(default)}"
        parts.append(f"`{name}` {shown} ({rule_text(rule)})")
    return "; ".join(parts)


def reads_text(pair):
    written = pair.input_slots - len(pair.series)
    parts = list(pair.series) + ["*written series*"] * written
    return ", ".join(parts) if parts else "—"


def lookback_of(pair, args):
    text = (pair.directive + (":" + ",".join(args) if any(args) else "")).rstrip(",")
    # A series without a default is written, as every read needs it; a column adds no rows.
    if pair.input_slots > len(pair.series):
        text += "@" + ",".join(["close"] * pair.input_slots)
    return sarnel_rs.directive_lookback(text)


def lookback_text(pair):
    """The lookback at the defaults, with its formula in the period-like arguments where it is affine."""
    names = param_names(pair)
    base_text = example(pair)
    # Required arguments take the example's values, the others their defaults.
    written = base_text.split(":", 1)[1].split("@", 1)[0].split(",") if ":" in base_text else []
    base_args = [w if default is None else "" for w, (default, _) in zip(written + [""] * len(pair.params),
                                                                       pair.params)]
    at = lookback_of(pair, base_args)
    periods = [i for i, (_, rule) in enumerate(pair.params) if rule[0] in ("at_least", "in") and names[i] != MATYPE
               and not names[i].endswith("_matype")]
    required = any(default is None for default, _ in pair.params)

    def value(i):
        return int(base_args[i]) if base_args[i] else pair.params[i][0]

    coefficients = {}
    for i in periods:
        args = list(base_args)
        steps = []
        for delta in (1, 2, 7):
            args[i] = str(value(i) + delta)
            steps.append(lookback_of(pair, args) - at)
        if steps != [steps[0] * 1, steps[0] * 2, steps[0] * 7]:
            coefficients = None
            break
        if steps[0]:
            coefficients[i] = steps[0]
    if coefficients:
        constant = at - sum(c * value(i) for i, c in coefficients.items())
        terms = [(f"{c} × " if c != 1 else "") + f"`{names[i]}`" for i, c in coefficients.items()]
        formula = " + ".join(terms) + (f" + {constant}" if constant > 0 else f" − {-constant}" if constant < 0 else "")
        if required:
            return f"{formula} ({at} at `{base_text}`)"
        return f"{at} ({formula})"
    if required:
        return f"{at} at `{base_text}`"
    return str(at)


def dtype_text(frame, pair):
    return frame[example(pair)].dtype


def aliases_for(command, aliases):
    lines = []
    for commands, written, result in aliases:
        if command in commands and written != result:
            lines.append(f"`{command}.{written}` → `{command}{'.' + result if result else ''}`")
    return lines


def sample_frame():
    """Bars to evaluate every example over (for the output dtypes)."""
    rng = np.random.default_rng(1)
    n = 400
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    opens = close + rng.normal(0, 0.5, n)
    high = np.maximum(close, opens) + rng.uniform(0, 1, n)
    low = np.minimum(close, opens) - rng.uniform(0, 1, n)
    volume = rng.uniform(100, 1000, n)
    periods = rng.integers(2, 31, n).astype(float)
    return sarnel_rs.DataFrame({"open": opens, "high": high, "low": low, "close": close, "volume": volume,
                                "periods": periods})


def check_docs(pairs):
    commands = list(sarnel_rs._directive_commands)
    missing = [c for c in commands if c not in DOCS]
    extra = [c for c in DOCS if c not in commands]
    if missing or extra:
        raise SystemExit(f"DOCS and the command table differ: missing {missing}, not commands {extra}")
    subs = {(p.command, p.sub) for p in pairs}
    for command, d in DOCS.items():
        for sub in list(d.outputs) + list(d.talib) + list(d.params_by_sub):
            if (command, sub) not in subs:
                raise SystemExit(f"DOCS describes {command}.{sub}, which the table does not accept")
        longest = max((len(p.params) for p in pairs if p.command == command and command != "style"), default=0)
        if len(d.params) > longest and command != "style":
            raise SystemExit(f"{command}: DOCS names {len(d.params)} arguments, the table has {longest}")
    for key in DIFFERENCES:
        command, sub = key if isinstance(key, tuple) else (key, None)
        named = [p for p in pairs if p.command == command and sub in (None, p.sub) and talib_of(p)]
        if not named:
            raise SystemExit(f"DIFFERENCES speaks of {key}, which has no TA-Lib function in DOCS")


def cell(text):
    """A table cell's text: a bare `|` would end the cell, so it is escaped."""
    return str(text).replace("|", "\\|")


def row(cells):
    return "| " + " | ".join(cell(c) for c in cells) + " |"


def generate():
    pairs, aliases, patterns = load_table()
    check_docs(pairs)
    frame = sample_frame()
    out = [
        "# Directive reference",
        "",
        "<!-- Generated by scripts/gen_directive_reference.py from the module's command table; do not edit by hand."
        " tests/python/test_directive_reference.py fails when the two differ. -->",
        "",
        "A directive names a computed column: `df['rsi:14']`, `df['macd.signal']`, `df['close > ma:20']`. "
        "A command is written `name.sub:arg0,arg1@operand0,operand1`: the sub-command picks one output, the "
        "arguments are positional (an empty one, as in `macd.signal:,,5`, keeps its default), and operands "
        "replace the series the command reads by default (`ma:20@high`, `ma:10@(high + low)`, "
        "`atr:14@High,Low,Close`). Names of commands are case-insensitive; column names are not, and "
        "commands read the lower-case columns `open`, `high`, `low`, `close` and `volume` unless an operand "
        "says otherwise. Terms combine with `+ - * /`, comparisons `< <= == != >= >`, crossings "
        "`//` (crosses above), `\\` (crosses below) and `><` (either way), and `& | ^ ~`.",
        "",
        "Columns of this reference:",
        "",
        "- **Directive**: the command with its sub-command, as cached (its canonical name).",
        "- **Returns**: the column's dtype and what it holds; rows before the first value are NaN (false for "
        "bool columns).",
        "- **Arguments**: in order, with their default (or *required*) and the rule a written value must meet.",
        "- **Reads**: the series it reads by default, slot by slot; a *written series* has no default and must "
        "be given as an operand.",
        "- **Lookback**: `directive_lookback` at the defaults, the rows before the first value that no earlier "
        "row can change; where it grows with a period argument, the formula follows (it holds near the "
        "defaults: where the longer of two periods counts, it names the one that is longer there).",
        "- **TA-Lib**: the TA-Lib function (and output) that gives the same values, where one exists, and where "
        "the values part (≈: they part on the first rows and agree after); tests check each against the TA-Lib "
        "Python package 0.8.3 (older TA-Lib releases lack some of them, such as `CHOP` or `KST`). TA-Lib "
        "refuses some arguments that these commands accept (a period of 1, for most); the column speaks of the "
        "arguments it accepts.",
        "",
        "`matype` arguments choose a moving average: "
        + ", ".join(f"{i} {name}" for i, name in enumerate(MA_TYPES)) + ".",
        "",
        "| Command | What it is | TA-Lib |",
        "|---|---|---|",
    ]
    by_command = {}
    for p in pairs:
        by_command.setdefault(p.command, []).append(p)
    for command in sarnel_rs._directive_commands:
        funcs = []
        for p in by_command[command]:
            t = talib_of(p)
            if t and t.func not in funcs and command != "style":
                funcs.append(t.func)
        differs = [d for p in by_command[command] if (d := differs_of(p))]
        ta = ", ".join(f"`{f}`" for f in funcs) or "—"
        if any(d.settled_from for d in differs):
            ta = "≈ " + ta
        elif differs:
            ta += " (with exceptions, in its rows)"
        if command == "style":
            ta = "`CDL*` (each pattern)"
        out.append(row([f"[`{command}`](#{command})", DOCS[command].title, ta]))
    for command in sarnel_rs._directive_commands:
        d = DOCS[command]
        out += ["", f'<a id="{command}"></a>', "", f"## `{command}`: {d.title}", "", d.text, ""]
        out += ["| Directive | Returns | Arguments | Reads | Lookback | TA-Lib |", "|---|---|---|---|---|---|"]
        for p in by_command[command]:
            out.append(row([f"`{p.directive}`", f"{dtype_text(frame, p)}: {output_text(p)}", arguments_text(p),
                            reads_text(p), lookback_text(p), talib_text(p)]))
        alias_lines = aliases_for(command, aliases)
        if alias_lines:
            out += ["", "Aliases: " + ", ".join(alias_lines) + "."]
    out.append("")
    return "\n".join(out)


def main():
    text = generate()
    if "--check" in sys.argv[1:]:
        if OUTPUT.read_text() != text:
            raise SystemExit(f"{OUTPUT.relative_to(ROOT)} is out of date: run scripts/gen_directive_reference.py")
        return
    OUTPUT.parent.mkdir(exist_ok=True)
    OUTPUT.write_text(text)


if __name__ == "__main__":
    main()
