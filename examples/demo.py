"""The sarnel demo: a bundled file of 1-minute bars through the main features.

Run it with `bash scripts/demo.sh` from the repository root.
"""

import pathlib
import time

import sarnel as s

BARS = pathlib.Path(__file__).with_name("bars_1m.csv")
OHLCV = ["open", "high", "low", "close", "volume"]
INDICATORS = ["ema:20", "rsi:14", "macd", "atr:14", "boll.upper"]


def section(title):
    print()
    print("=" * 78)
    print(title)
    print("=" * 78)


def column_floats(df, name):
    # CSV text writes every float as its shortest round-trip decimal, so this reads back the exact bits.
    return [float(line.split(",")[1] or "nan") for line in df[[name]].to_csv().splitlines()[1:]]


def largest_difference(a, b, name):
    pairs = zip(column_floats(a, name), column_floats(b, name))
    return max((abs(x - y) for x, y in pairs if x == x or y == y), default=0.0)


def main():
    section("1. read_csv: five days of 1-minute bars")
    t0 = time.perf_counter()
    bars = s.read_csv(str(BARS), index_col="time", parse_dates=["time"])
    print(f"read {len(bars)} bars in {1e3 * (time.perf_counter() - t0):.1f} ms; columns {bars.columns}")
    print(bars)

    section("2. Directives: indicators computed and cached by name")
    for d in ["ma:20", "ema:20", "rsi:14", "macd.signal", "boll.upper", "close > ma:20", "ma:5 // ma:20"]:
        bars[d]
    print("cached columns:", bars.columns[5:])
    print("lookback of 'macd':", s.directive_lookback("macd"), "| canonical 'MACD:12,26':", s.directive_stringify("MACD:12,26"))
    print("the last five bars with their directive columns:")
    print(bars.iloc[-5:])

    section("3. A live feed: append bars one at a time, indicators refreshed from their saved state")
    split = 6000
    raw = bars[OHLCV]
    live = raw.iloc[:split]
    for d in INDICATORS:
        live[d]
    t0 = time.perf_counter()
    for i in range(split, len(bars)):
        live.append(raw.iloc[i])
        live.fulfill()
    per_bar = (time.perf_counter() - t0) / (len(bars) - split)
    print(f"appended {len(bars) - split} bars with {len(INDICATORS)} cached indicators: {1e6 * per_bar:.1f} us per bar")
    full = raw.iloc[:]
    for d in INDICATORS:
        full[d]
    print("largest difference between the incrementally refreshed columns and a full recomputation")
    print("(0 means every refreshed value equals the full recomputation bit for bit):")
    for d in INDICATORS:
        print(f"  {d:12} {largest_difference(live, full, d):.3g}")
    print("the last three bars of the live frame:")
    print(live.iloc[-3:])

    section("4. A bounded frame: only the last window rows are visible")
    bounded = s.DataFrame(raw.iloc[:100], window=50, max_lookback=["rsi:14", "ma:20"])
    bounded["rsi:14"]
    for i in range(100, 400):
        bounded.append(raw.iloc[i])
    bounded.fulfill()
    # The frame keeps a hidden margin of max_lookback rows behind the window for its indicators and
    # drops older rows as bars arrive, so its memory stays bounded however many bars are appended.
    print(f"appended 300 bars to a frame of 100 made with window=50: it shows {len(bounded)} rows, "
          f"{bounded.iloc[0].name} to {bounded.iloc[-1].name}")
    print("they are the last 50 of the 400 bars:", bounded[OHLCV].to_csv() == raw.iloc[350:400].to_csv())
    print("its last three rows:")
    print(bounded.iloc[-3:])

    section("5. Time frames: 1-minute bars folded into 15-minute bars as they arrive")
    m15 = raw.iloc[0:60].cumulate("15m")
    live = ["ema:10", "rsi:14", "macd", "atr:14", "boll.upper"]
    for d in live:
        m15[d]
    t0 = time.perf_counter()
    for i in range(60, len(raw)):
        # Each minute updates the forming 15-minute bar; a minute of a new quarter hour closes the
        # bar before it, and the cached indicators are carried through it.
        m15.append(raw.iloc[i])
        m15.fulfill()
    per_bar = (time.perf_counter() - t0) / (len(raw) - 60)
    print(f"folded {len(raw)} one-minute bars into {len(m15)} fifteen-minute bars, "
          f"{len(live)} cached indicators refreshed after every bar: {1e6 * per_bar:.1f} us per bar")
    whole = raw.cumulate("15m")
    print("bars equal to cumulate('15m') over the whole file:", m15[["open", "high", "low", "close", "volume"]].to_csv()
          == whole.to_csv())
    for d in live:
        diff = max(abs(a - b) for a, b in zip(m15[d].to_list(), whole[d].to_list()) if a == a or b == b)
        print(f"  {d:<11} largest difference from a fresh computation: {diff:.3g}")
    print("the last three fifteen-minute bars:")
    print(m15.iloc[-3:])

    section("6. to_csv of the last three bars with their indicators, floats written with 4 decimals")
    print(bars.iloc[-3:].to_csv(float_format="%.4f"))


if __name__ == "__main__":
    main()
