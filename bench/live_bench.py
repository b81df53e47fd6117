"""The live-feed promise: one bar-dict append plus fulfill() costs the same on a frame of 10^3, 10^5
and 10^6 rows, for every command at its defaults, five cached signals and five cached indicators.
Prints the median cost per bar at each size, the ratio 10^6 / 10^3 per line, and the goals:

- every ratio <= 1.5;
- the five indicators together <= 10 us per bar;
- the five signals together <= 25 us per bar;
- the five signals >= 1000x faster than TA-Lib recomputing them over 10^6 rows.

Each line is timed in several rounds, the frames of every size taking their bars in turn, and the
least median of the rounds counts: a busy machine slows single rounds, and every size alike.

One more line, "five signals, series held", reads the five signals as a live loop does (each
`df[d]` kept until after the next append) on frames with a time index: the frame appends while
last bar's series still share its columns and labels, and must not copy them.

The "bounded" lines time frames that show their last 10^3, 10^5 and 10^6 rows (`window=`, the margin
the directives' lookback), read whole and then bounded, so that their cached columns carry across
the front cut; each frame holds rows enough that its front is cut about halfway through the timed
bars (the cut itself is one bar among them: the median leaves it out).

`--only NAME ...` times the named commands or directives alone (a bare command at its defaults), and
`--nested EXPR` times every command (or those --only names) over a written operand instead
(`boll@(EXPR)`): the operand's new values feed the command's own continuation, so these lines hold
the same promise.

The operand lines time a command over a written operand against the same command on its own
columns, paired round by round: goal <= 1.5x at every size (the operand's rows cost little beside
the command's own continuation). `--operands` runs these lines alone.

    PYTHONPATH=build/src/python:python .venv/bin/python bench/live_bench.py [--only NAME ...] [--bars N]
        [--rounds N] [--nested EXPR] [--bounded] [--operands]
"""
import argparse
import statistics
import time

import numpy as np
import talib

import sarnel_rs as s

from bench_util import SMOKE

SIZES = (40, 100, 300) if SMOKE else (1_000, 100_000, 1_000_000)
SIGNALS = ["close > ma:20", "ema:50 > ema:200", "(ema:5 + ema:10) / 2", "rsi:14 > 70", "style.engulfing"]
INDICATORS = ["ema:20", "rsi:14", "macd", "atr:14", "boll.upper"]
WARMUP = 5
RATIO_GOAL = 1.5
INDICATORS_GOAL_US = 10.0
SIGNALS_GOAL_US = 25.0
TALIB_GOAL = 1000.0
# A command over a written operand, and the same command bare.
OPERAND_PAIRS = [
    ("ma:10@(close - open)", "ma:10"), ("ema:5@(close - open)", "ema:5"), ("boll@(ema:5)", "boll"),
    ("rsi:14@((high + low) / 2)", "rsi:14"), ("macd@(close - open)", "macd"),
    ("atr:14@(high * 1),(low * 1)", "atr:14"), ("ma:10@(ema:5@(close - open))", "ma:10"),
]
OPERAND_GOAL = 1.5


def walk(n, seed=3):
    # 0.1% per bar, about what a liquid instrument moves in a minute.
    rng = np.random.default_rng(seed)
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.001, n))
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1.0 + rng.uniform(0.0, 0.002, n))
    low = np.minimum(open_, close) * (1.0 - rng.uniform(0.0, 0.002, n))
    volume = 1000.0 + np.floor(rng.uniform(0.0, 9000.0, n))
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


# Bounded frames: the indicators and signals, and expressions that compose across front cuts.
BOUNDED = [("five indicators, bounded", INDICATORS), ("five signals, bounded", SIGNALS),
           ("ema:30 + style.doji, bounded", ["ema:30 + style.doji"]),
           ("ema:5@(obv), bounded", ["ema:5@(obv)"]),
           ("mavp:2,40,1@,(volume / 300), bounded", ["mavp:2,40,1@,(volume / 300)"])]


class Feed:
    """Frames of each size built from NumPy arrays, and the bars that follow them."""

    def __init__(self, bars, bounded=False):
        self.bars = bars
        # A bounded frame of the largest window holds up to twice its window and margin.
        self.data = walk((2 * max(SIZES) + 1000 if bounded else max(SIZES)) + WARMUP + bars)
        self.frames = {n: s.DataFrame({k: v[:n] for k, v in self.data.items()}) for n in SIZES}
        self.times = np.datetime64("2020-01-01T00:00", "ns") + np.arange(len(self.data["close"])) * np.timedelta64(60, "s")

    def next_bars(self, n, timed=False):
        bars = [{k: float(v[n + i]) for k, v in self.data.items()} for i in range(WARMUP + self.bars)]
        if timed:
            for i, b in enumerate(bars):
                b["time"] = self.times[n + i]
        return bars

    def timed_frame(self, n):
        """The frame of n rows with a time index."""
        return s.DataFrame(dict({k: v[:n] for k, v in self.data.items()}, time=self.times[:n])).set_index("time")

    def bounded_frame(self, n, directives):
        """A frame showing its last n rows with the directives cached (read over every row, then
        bounded), grown so that its front is cut about halfway through the timed bars; and its rows."""
        margin = max(s.directive_lookback(d) for d in directives)
        retained = n + margin
        df = self.timed_frame(retained)
        for d in directives:
            df[d]
        df = s.DataFrame(df, window=n, max_lookback=margin)
        end = 2 * retained - WARMUP - self.bars // 2
        df.append(s.DataFrame(dict({k: v[retained:end] for k, v in self.data.items()},
                                   time=self.times[retained:end])).set_index("time"))
        df.fulfill()
        return df, end


def per_bar_us(feed, directives, held=False, bounded=False):
    """Median cost per size of one append + fulfill() with the directives cached, or None when one
    cannot be read. The frames of every size take their bars in turn, so that a busy machine weighs on
    every size alike. `held`: time-indexed frames, and instead of fulfill() each directive read as a
    series that is kept until after the next append. `bounded`: frames showing their last 10^3, 10^5 and
    10^6 rows, whose fronts are cut among the timed bars."""
    frames = []
    for n in SIZES:
        try:
            if bounded:
                df, end = feed.bounded_frame(n, directives)
                frames.append([df, feed.next_bars(end, timed=True), None])
                continue
            df = feed.timed_frame(n) if held else s.DataFrame(feed.frames[n])
            kept = [df[d] for d in directives]
        except (ValueError, KeyError, TypeError):
            return None
        frames.append([df, feed.next_bars(n, held), kept])

    def step(f, b):
        f[0].append(b)
        if held:
            f[2] = [f[0][d] for d in directives]
        else:
            f[0].fulfill()

    # The first append copies the shared columns and makes room to grow: not a per-bar cost.
    for f in frames:
        for b in f[1][:WARMUP]:
            step(f, b)
    times = [[] for _ in SIZES]
    for i in range(WARMUP, WARMUP + feed.bars):
        for f, t in zip(frames, times):
            t0 = time.perf_counter_ns()
            step(f, f[1][i])
            t.append(time.perf_counter_ns() - t0)
    return [statistics.median(t) / 1e3 for t in times]


# Commands that take no default form: a sub-command, a required period or a series of their own.
FORMS = {
    "mavp": "mavp:2,30@,(volume / 1000)",
    "vortex": "vortex.plus",
    "brar": "brar.ar",
    "mike": "mike.midr:14",
    "ichimoku": "ichimoku.tenkan",
    "aroon": "aroon.up:14",
    "minmax": "minmax.max:14",
    "minmaxindex": "minmaxindex.max:14",
    "style": "style.bullish",
    "repeat": "repeat@(close > open)",
    "pivothigh": "pivothigh:14,14",
    "pivotlow": "pivotlow:14,14",
}
# Candle patterns a strategy caches, beside the bar style above.
PATTERNS = ["style.doji", "style.morningstar"]


def readable(feed, text):
    try:
        s.DataFrame(feed.frames[SIZES[0]])[text]
        return True
    except (ValueError, KeyError, TypeError):
        return False


def at_defaults(feed, name):
    """The command with every default argument; a period, a sub-command or a second series where it
    has no default."""
    for text in ([FORMS[name]] if name in FORMS else []) + [name, name + ":14", name + ".k", name + ":14@,open"]:
        if readable(feed, text):
            return text
    return name


def nested(text, operand):
    """The command over `operand` as its first series."""
    if "@," in text:
        return text.replace("@,", "@(%s)," % operand, 1)
    if "@" in text:
        return text.replace("@", "@(%s)," % operand, 1) if not text.endswith(")") else text
    return "%s@(%s)" % (text, operand)


def talib_signals_us(rows, repeat=3):
    d = walk(rows)
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        _ = d["close"] > talib.SMA(d["close"], 20)
        _ = talib.EMA(d["close"], 50) > talib.EMA(d["close"], 200)
        _ = (talib.EMA(d["close"], 5) + talib.EMA(d["close"], 10)) / 2
        _ = talib.RSI(d["close"], 14) > 70
        _ = talib.CDLENGULFING(d["open"], d["high"], d["low"], d["close"])
        best = min(best, time.perf_counter() - t0)
    return best * 1e6


def costs_of(feed, directives, rounds, held=False, bounded=False):
    """The least median per size over `rounds` rounds; None for a size whose directives cannot be read."""
    best = [None] * len(SIZES)
    for _ in range(rounds):
        costs = per_bar_us(feed, directives, held, bounded)
        if costs is None:
            return best
        best = [c if b is None else min(b, c) for b, c in zip(best, costs)]
    return best


def operand_lines(feed, rounds):
    """Prints each operand line beside its bare command, the two timed in turn in every round; gives the
    titles of the lines over the goal (or unreadable)."""
    print("%-34s %s" % ("operand / bare", " ".join("%21s" % ("%.0e rows" % n) for n in SIZES)))
    over = []
    for operand, bare in OPERAND_PAIRS:
        a, b = [None] * len(SIZES), [None] * len(SIZES)
        for _ in range(rounds):
            for costs, d in ((a, operand), (b, bare)):
                got = per_bar_us(feed, [d])
                if got is None:
                    break
                costs[:] = [g if c is None else min(c, g) for c, g in zip(costs, got)]
        if None in a or None in b:
            print("%-34s unreadable" % operand)
            over.append(operand)
            continue
        ratios = [x / y for x, y in zip(a, b)]
        cells = " ".join("%6.1f /%5.1f %5.2fx" % (x, y, r) for x, y, r in zip(a, b, ratios))
        met = max(ratios) <= OPERAND_GOAL
        print("%-34s %s  %s" % (operand, cells, "ok" if met else "ratio > %.1f" % OPERAND_GOAL))
        if not met:
            over.append(operand)
    return over


def line(name, costs, marks=""):
    """Prints one line with its verdict; gives its ratio (None when it could not be read)."""
    cells = " ".join("%10s" % ("-" if c is None else "%.1f" % c) for c in costs)
    ratio = costs[-1] / costs[0] if None not in costs else None
    if ratio is None:
        verdict = "  unreadable"
    elif ratio <= RATIO_GOAL:
        verdict = "  ok"
    else:
        verdict = "  ratio > %.1f" % RATIO_GOAL
    print("%-34s %s %8s%s%s" % (name, cells, "-" if ratio is None else "%.2f" % ratio, verdict, marks))
    return ratio


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", nargs="*", help="directives to time instead of every command")
    ap.add_argument("--bars", type=int, default=101, help="timed bars per line")
    ap.add_argument("--rounds", type=int, default=3, help="rounds per line; the least median counts")
    ap.add_argument("--nested", metavar="EXPR", help="time every command over this operand expression")
    ap.add_argument("--bounded", action="store_true", help="time the bounded lines only")
    ap.add_argument("--operands", action="store_true", help="the operand lines alone")
    args = ap.parse_args()
    # Without --only or --nested, the headline lines run first: the five indicators and signals, the
    # bounded lines and the operand lines. --only and --nested time their own lines alone.
    headline = args.nested is None and args.only is None and not args.operands and not args.bounded
    feed = Feed(args.bars, bounded=headline or args.bounded)

    if args.operands:
        over = operand_lines(feed, args.rounds)
        print("goal: every operand line <= %.1fx its bare command: %s" % (OPERAND_GOAL, "MISSED" if over else "met"))
        return

    print("median us per bar: bar-dict append + fulfill() (least of %d rounds)" % args.rounds)
    print("%-34s %s %8s" % ("cached", " ".join("%10s" % ("%.0e rows" % n) for n in SIZES), "1e6/1e3"))
    over, unreadable = [], []

    def timed(title, directives, marks=None, held=False, bounded=False):
        costs = costs_of(feed, directives, args.rounds, held, bounded)
        ratio = line(title, costs, marks(costs) if marks and None not in costs else "")
        if ratio is None:
            unreadable.append(title)
        elif ratio > RATIO_GOAL:
            over.append(title)
        return costs

    summary = {}
    if args.bounded:
        for title, group in BOUNDED:
            timed(title, group, bounded=True)
        return
    if headline:
        for title, group, goal in [("five indicators", INDICATORS, INDICATORS_GOAL_US),
                                   ("five signals", SIGNALS, SIGNALS_GOAL_US)]:
            summary[title] = timed(title, group, lambda c, g=goal: "  goal <= %.0f us: %s"
                                   % (g, "met" if max(c) <= g else "MISSED"))
        timed("five signals, series held", SIGNALS, held=True)
        for title, group in BOUNDED:
            timed(title, group, bounded=True)
        for d in INDICATORS + SIGNALS + PATTERNS:
            timed(d, [d])
        print()
        operands_over = operand_lines(feed, args.rounds)
        print()
    for name in args.only if args.only is not None else s._directive_commands:
        d = at_defaults(feed, name)
        if args.nested is not None:
            d = nested(d, args.nested)
        timed(d, [d])

    print()
    goals = []
    if headline:
        talib_us = talib_signals_us(max(SIZES))
        ours = summary["five signals"][-1]
        if ours is not None:
            speedup = talib_us / ours
            print("TA-Lib recomputing the five signals over 1e6 rows: %.0f us; one bar refreshed here: %.1f us; %.0fx"
                  % (talib_us, ours, speedup))
            goals.append(("five signals >= %.0fx faster than TA-Lib at 1e6 rows" % TALIB_GOAL, speedup >= TALIB_GOAL))
        for title, goal in (("five indicators", INDICATORS_GOAL_US), ("five signals", SIGNALS_GOAL_US)):
            c = summary[title]
            goals.append(("%s <= %.0f us per bar" % (title, goal), None not in c and max(c) <= goal))
        goals.append(("every operand line <= %.1fx its bare command" % OPERAND_GOAL, not operands_over))
    goals.append(("every ratio <= %.1f" % RATIO_GOAL, not over))
    goals.append(("every line readable", not unreadable))
    print("goals:")
    for text, met in goals:
        print("  %-56s %s" % (text, "met" if met else "MISSED"))
    if over:
        print("  over %.1f: %s" % (RATIO_GOAL, ", ".join(over)))
    if unreadable:
        print("  unreadable: %s" % ", ".join(unreadable))


if __name__ == "__main__":
    main()
