"""Cached directive columns after append: reading a stale column or calling fulfill() gives exactly
the values of a frame built from all bars at once."""
import math

import numpy as np
import pytest

import sarnel_rs as s
from bar_walk import walk
from frame_probe import record, values

N = 140
FIRST = 60

BARS = walk(N)


def frame(rows, **kw):
    return s.DataFrame({k: [float(x) for x in v[:rows]] for k, v in BARS.items()}, **kw)


def bar(i):
    return {k: float(v[i]) for k, v in BARS.items()}


def as_floats(cells):
    return [float("nan") if c is s.NA else float(c) for c in cells]


def same(a, b, tol=0.0):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if math.isnan(x) and math.isnan(y):
            continue
        if tol == 0.0:
            if x != y:
                return False
        elif not abs(x - y) <= tol * max(1.0, abs(y)):
            return False
    return True


# Directives whose refresh continues from a state, steps one row, or is stateless: exact.
EXACT = [
    "ema:20", "ema:5", "smma:7", "dema:5", "tema:5", "t3:5", "trix:6", "kama:10", "macd", "macd.signal",
    "macd.histogram", "macdfix", "rsi:14", "cmo:9", "atr:14", "natr:14", "obv", "ad", "adosc", "pvt", "nvi", "pvi",
    "efi", "tsi", "mass_index", "keltner", "keltner.upper", "wad", "asi", "supertrend", "sar", "sarext",
    "plus_di:14", "minus_di:14", "dx:14", "adx:14", "adxr:14", "ht_dcperiod", "ht_sine", "ht_trendmode", "mama",
    "maxindex:10", "minindex:10", "stochrsi.k", "kdj.k", "kdj.d", "kdj.j", "tr", "bop", "avgprice", "wclprice",
    "mom:5", "roc:5", "close > open", "rsi:14 > 70", "ma:5 // ma:20", "ema:5@(close * 2)", "(ema:5 + ema:10) / 2",
    "boll@(ema:5)",
]
# Recomputed over the input rows their state keeps, or continued from a state: exact as well.
CONTINUED = ["ma:20", "boll.upper", "willr:14", "ht_trendline", "stochrsi.d"]

CASES = [(d, 0.0) for d in EXACT + CONTINUED]


@pytest.mark.parametrize("directive,tol", CASES)
@pytest.mark.parametrize("how", ["read", "fulfill"])
def test_appending_one_bar_at_a_time_equals_the_whole(directive, tol, how):
    df = frame(FIRST)
    df[directive]
    for i in range(FIRST, N):
        df.append(bar(i))
        if how == "fulfill":
            assert df.fulfill() is None
        got = as_floats(values(df[directive]))
        expect = as_floats(values(frame(i + 1)[directive]))
        assert same(got, expect, tol), (directive, i)


@pytest.mark.parametrize("directive", ["ema:20", "rsi:14", "macd", "atr:14", "obv", "maxindex:10", "ht_dcperiod"])
def test_bounded_frame_keeps_continued_columns_exact_across_front_drops(directive):
    whole = as_floats(values(frame(N)[directive]))
    df = frame(FIRST, window=41, max_lookback=40)
    df[directive]
    for i in range(FIRST, N):
        df.append(bar(i))
        got = as_floats(values(df[directive]))
        assert same(got[-1:], whole[i : i + 1]), (directive, i)


# ---- cached expressions: every command node continues from its own state, the operators run over
# the new rows only, so the expression equals a fresh evaluation bit for bit, across the front cuts
# of a bounded frame too.

EXPRESSIONS = [
    "close > open", "ema:50 > ema:200", "(ema:5 + ema:10) / 2", "rsi:14 > 70", "ema:5 // ema:20",
    "ema:5 \\\\ ema:20", "ema:5 >< ema:20", "macd // macd.signal", "-ema:5 < -close", "~(rsi:14 > 50)",
    "(rsi:14 > 50) & (close > ema:20)", "ema:5@(ema:10)", "ema:3@(rsi:14) > 50", "atr:14@(high*1),(low*1)",
    "obv > ema:5@obv", "close > hhv:20", "mom:5@(ema:10) > 0", "ht_dcperiod > 20", "maxindex:10 > 5",
    "close > ma:20", "ma:5 // ma:20",
    # Commands over written operand expressions: the operand's new values feed the command's own
    # continuation.
    "boll@(ema:5)", "boll.lower@(ema:5) < close", "ma:10@(close - open)", "rsi:14@(high - low)",
    "stddev:10@(ema:5)", "median:14@(ema:5)", "willr:14@(high*1),(low*1),(ema:3)", "sum:5@(close > open)",
    "increase:3@(ema:5)", "correl:14@(ema:5),(ema:9)", "macd.signal@(close - ema:20)", "bbi@(rsi:14)",
    "stochrsi.k@(ema:5)", "stochrsi.d@(close * 2)",
]

LONG = 700
LONG_BARS = walk(LONG, seed=23)


def with_missing_prices(b):
    b = {k: v.copy() for k, v in b.items()}
    for r in range(len(b["close"])):
        if r % 41 == 17:
            for k in ("open", "high", "low", "close"):
                b[k][r] = np.nan
        elif r % 29 == 5:
            b["close"][r] = np.nan
    return b


def rows_of(b, start, end):
    return s.DataFrame({k: v[start:end] for k, v in b.items()}, index=list(range(start, end)))


@pytest.mark.parametrize("window", [None, 1, 2, 50, 333])
@pytest.mark.parametrize("chunk,read_every", [(1, 1), (7, 1), (1, 13)])
@pytest.mark.parametrize("missing", [False, True])
def test_cached_expressions_equal_a_fresh_evaluation(window, chunk, read_every, missing):
    b = with_missing_prices(LONG_BARS) if missing else LONG_BARS
    first = 250
    kw = {} if window is None else {"window": window, "max_lookback": 210}
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), **kw)
    # A bounded frame keeps only its retained rows from the start: a recursion's history begins there;
    # the window sums of a command without one restart where the whole history's do (their rows count
    # from the first row the frame has held), so it gives the whole history's values.
    origin = 0 if window is None else max(0, first - (window + 210))
    start = {d: 0 if s.TimeFrame.m1._probe_recursion_free(d) else origin for d in EXPRESSIONS}
    for d in EXPRESSIONS:
        df[d]
    appends = 0
    for at in range(first, LONG, chunk):
        end = min(LONG, at + chunk)
        df.append(rows_of(b, at, end))
        appends += 1
        if appends % read_every and end != LONG:
            continue
        whole = {o: s.DataFrame({k: v[o:end] for k, v in b.items()}) for o in {0, origin}}
        for d in EXPRESSIONS:
            got = np.asarray(df[d].to_numpy(), dtype=float)
            want = np.asarray(whole[start[d]][d].to_numpy(), dtype=float)[-len(got):]
            np.testing.assert_array_equal(got, want, err_msg=f"{d} after {end} bars")


# ---- operands written past a command's input slots: evaluation never reads them, so a name that is
# no column or command there must not fail the continuation after an append either.

PAST_THE_SLOTS = [
    "ma:2@close,nosuch", "ema:5@low,Close", "bbi@open,(kdj)", "rci:3@close,(-macd / kdj)",
    "correl:5@close,open,nosuch", "repeat:2@(close>open),nosuch", "mavp:2,5@close,(volume/300),nosuch",
    "style.doji@open,high,low,close,nosuch", "ema:5@close,(rsi:3)", "ema:3@(ema:2),(foo)",
]


@pytest.mark.parametrize("directive", PAST_THE_SLOTS)
@pytest.mark.parametrize("chunk", [1, 4])
def test_operands_past_the_input_slots_are_not_read_after_an_append(directive, chunk):
    first = 40
    df = s.DataFrame({k: v[:first] for k, v in LONG_BARS.items()}, index=list(range(first)))
    df[directive]
    for at in range(first, 80, chunk):
        df.append(rows_of(LONG_BARS, at, at + chunk))
        got = np.asarray(df[directive].to_numpy(), dtype=float)
        whole = s.DataFrame({k: v[: at + chunk] for k, v in LONG_BARS.items()})
        np.testing.assert_array_equal(got, np.asarray(whole[directive].to_numpy(), dtype=float), err_msg=directive)


# ---- averages that a NaN leaves missing for good: a NaN reaching an EMA stage after its seed keeps it,
# and the stages after it never seed, so every later value is NaN. The state says so (NaNs that
# continue as NaN): a bounded frame keeps the column NaN across its front cuts, where recomputing the
# rows it still holds would start the averages afresh, and an unbounded one continues instead of
# recomputing every row on every bar.

MISSING_FOR_GOOD = [
    "dema:20", "tema:12", "t3:8", "trix:12", "ma:20,3", "ma:12,4", "ma:8,8", "apo:5,20,3", "ppo:5,10,8",
    "macd.signal", "macd.histogram", "macdfix.signal", "tsi", "mass_index",
    # The distance's first average seeds at row 20 and its second would at row 31; the momentum line
    # has values from row 8 on, which the signal's 30-row average never gathers.
    "stoch_momentum:10,12", "stoch_momentum.signal:5,3,30",
]


def poisoned_bars(n):
    b = walk(n, seed=31)
    b = {k: v.copy() for k, v in b.items()}
    # NaNs with signs and payloads: the missing rows stay the batch form's own NaN, also where a later
    # NaN meets the missing average.
    b["close"].view(np.uint64)[30] = np.uint64(0xFFF8_0000_0000_0123)  # after the first stage of each close
    b["high"].view(np.uint64)[12] = np.uint64(0xFFF8_0000_0000_0456)  # average has seeded, before the last
    b["close"].view(np.uint64)[[100, 200, 201]] = np.uint64(0x7FF8_0000_0000_0789)
    b["high"].view(np.uint64)[[150, 300]] = np.uint64(0xFFF8_0000_0000_0abc)
    return b


def follow_whole_history(directive, b, first, kw, state_from=0):
    """Appends the bars after `first` one at a time: every read equals the whole history's last rows bit
    for bit, and from row `state_from` on the column keeps a state. Returns the whole history's column."""
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), **kw)
    df[directive]
    canon = s.directive_stringify(directive)
    whole = s.DataFrame(b)[directive].to_numpy()
    for i in range(first, len(b["close"])):
        df.append(rows_of(b, i, i + 1))
        got = df[directive].to_numpy()
        assert got.tobytes() == whole[: i + 1][-len(got):].tobytes(), (directive, i)
        if i >= state_from:
            assert record(df)["computed"][canon]["state"], (directive, i)
    return whole


@pytest.mark.parametrize("directive", MISSING_FOR_GOOD)
@pytest.mark.parametrize("window", [None, 30])
def test_averages_missing_for_good_stay_missing_across_appends_and_front_cuts(directive, window):
    first = 60
    kw = {} if window is None else {"window": window, "max_lookback": 60}
    whole = follow_whole_history(directive, poisoned_bars(400), first, kw)
    assert np.isnan(whole[first:]).all()


# ---- the stochastic momentum index made NaN for good while its later averages were still warming
# up (a missing close or an infinite high): those averages never seed, the column keeps a state that
# says so, and it stays the batch form's NaN across appends and the front cuts of a bounded frame.

@pytest.mark.parametrize("directive", ["stoch_momentum", "stoch_momentum.signal", "stoch_momentum:5,2,2",
                                       "stoch_momentum.signal:5,2,2", "stoch_momentum:14,4,3"])
@pytest.mark.parametrize("poison", [("close", 17, np.nan), ("high", 3, np.inf), ("high", 16, np.inf)])
@pytest.mark.parametrize("window", [None, 2])
def test_stochastic_momentum_missing_for_good_while_warming_up(directive, poison, window):
    n, first = 160, 5
    b = {k: v.copy() for k, v in walk(n, seed=53).items()}
    col, row, value = poison
    b[col][row] = value
    kw = {} if window is None else {"window": window, "max_lookback": 20}
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), **kw)
    df[directive]
    for i in range(first, n):
        df.append(rows_of(b, i, i + 1))
        if i % 2:
            continue
        got = df[directive].to_numpy()
        want = s.DataFrame({k: v[: i + 1] for k, v in b.items()})[directive].to_numpy()[-len(got):]
        assert got.tobytes() == want.tobytes(), (directive, i)
    assert np.isnan(got[-1])
    assert record(df)["computed"][s.directive_stringify(directive)]["state"], directive


# ---- averages that seed on a NaN (the mean of +inf and -inf among their first inputs) hold it for
# good like those a later NaN reaches: the averages after them never seed, and the state says so.

def infinite_bars(n):
    # An infinite close and high, and an infinite low: the first averages of the momentum, the range
    # and the distance seed on the mean of +inf and -inf, a NaN, so the second averages never seed.
    b = {k: v.copy() for k, v in walk(n, seed=37).items()}
    b["close"][[4, 5]] = [np.inf, -np.inf]
    b["high"][7] = np.inf
    b["low"][8] = np.inf
    return b


@pytest.mark.parametrize("directive", ["tsi:6,4", "tsi", "mass_index:5", "stoch_momentum:4,5",
                                       "stoch_momentum.signal:4,5,3"])
@pytest.mark.parametrize("window", [None, 20])
def test_averages_seeded_on_nan_stay_missing_across_appends_and_front_cuts(directive, window):
    kw = {} if window is None else {"window": window, "max_lookback": 40}
    whole = follow_whole_history(directive, infinite_bars(200), 3, kw, state_from=41)
    assert np.isnan(whole).all()


# ---- a stochastic RSI whose refresh meets a missing price for the first time: the RSI is missing from
# there on, and the %K and %D windows that reach it follow the batch form's rule, from the kept RSI
# values, also on a bounded frame whose history before its front cut is gone.

@pytest.mark.parametrize("directive", ["stochrsi.k", "stochrsi.d", "stochrsi.k:14,5", "stochrsi.d:10,12,3"])
@pytest.mark.parametrize("window", [None, 30])
@pytest.mark.parametrize("chunk", [1, 7])
def test_stochastic_rsi_meeting_a_missing_price_after_a_front_cut(directive, window, chunk):
    n, first = 400, 60
    b = {k: v.copy() for k, v in walk(n, seed=37).items()}
    b["close"][250] = np.nan  # after the first front cut of the bounded frame
    kw = {} if window is None else {"window": window, "max_lookback": 60}
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), **kw)
    df[directive]
    whole = s.DataFrame(b)[directive].to_numpy()
    for at in range(first, n, chunk):
        end = min(n, at + chunk)
        df.append(rows_of(b, at, end))
        got = df[directive].to_numpy()
        assert got.tobytes() == whole[:end][-len(got):].tobytes(), (directive, end)


DM_PERIODS = [1, 2, 3, 4, 14]


def dm_bars(n, missing):
    b = {k: v[:n].copy() for k, v in walk(n, seed=23).items()}
    if missing:
        # A missing high on the first bar and inside the first period, a missing low later.
        b["high"][[0, 2, 17]] = np.nan
        b["low"][[5, 30]] = np.nan
    return b


@pytest.mark.parametrize("window", [None, 2, 5])
@pytest.mark.parametrize("missing", [False, True], ids=["clean", "missing"])
@pytest.mark.parametrize("read_every", [1, 3])
@pytest.mark.parametrize("command", ["plus_dm", "minus_dm"])
def test_dm_on_a_frame_growing_from_no_rows_equals_a_fresh_read(command, read_every, missing, window):
    # The first DM value (row n - 1) is there as soon as the frame has n rows, so a live frame that
    # crosses n rows by appends keeps it, exactly as a frame read fresh over the same bars; a bounded
    # frame keeps it too, past its front cuts.
    talib = None if missing or window else pytest.importorskip("talib")
    n_bars = 40
    b = dm_bars(n_bars, missing)
    directives = [f"{command}:{n}" for n in DM_PERIODS]
    kw = {} if window is None else {"window": window, "max_lookback": 20}
    df = s.DataFrame({k: v[:0] for k, v in b.items()}, **kw)
    for d in directives:
        assert len(df[d].to_numpy()) == 0
    for i in range(n_bars):
        if window is None:
            df.append({k: float(v[i]) for k, v in b.items()})
        else:
            df.append(s.DataFrame({k: v[i : i + 1] for k, v in b.items()}))
        if (i + 1) % read_every and i + 1 < n_bars:
            continue
        fresh = s.DataFrame({k: v[: i + 1] for k, v in b.items()})
        for n, d in zip(DM_PERIODS, directives):
            got = df[d].to_numpy()
            want = fresh[d].to_numpy()
            assert got.tobytes() == want[len(want) - len(got) :].tobytes(), (d, i)
            # From n rows on the value of row n - 1 is there, and with it the state a refresh resumes.
            assert np.isnan(want[: n - 1]).all() and (i + 1 < n or not np.isnan(want[n - 1])), (d, i)
            # Before, the entry keeps its input rows as the record of one node instead of a state.
            entry = record(df)["computed"][d]
            assert (entry["state"] and not entry["nodes"]) == (i + 1 >= n), (d, i)
            if talib is not None and n >= 2:
                theirs = getattr(talib, command.upper())(b["high"][: i + 1], b["low"][: i + 1], timeperiod=n)
                assert np.array_equal(np.isnan(got), np.isnan(theirs)), (d, i)
                np.testing.assert_allclose(got, theirs, rtol=1e-12, atol=1e-12, equal_nan=True)


# ---- a bounded frame whose cached columns are recomputed in full after its rows were cut (a write into
# any column resets them): the recomputation counts rows from the first row the frame holds, and the
# refresh continues from its seed across later cuts of any parity (the cycle engine tells rows apart by
# parity), as a fresh frame over the rows held at the write would.

RECOMPUTED_AFTER_CUTS = [
    "ht_dcperiod", "ht_phasor", "ht_sine.leadsine", "ht_trendline", "mama", "ma:9,7", "ht_dcperiod > 20",
    "ema:3@(ht_trendline)",
]


@pytest.mark.parametrize("directive", RECOMPUTED_AFTER_CUTS)
def test_columns_recomputed_after_front_cuts_continue_from_their_seed(directive):
    n, first, written = 700, 101, 250
    b = walk(n, seed=41)
    # 101 retained rows: each front cut drops an odd number of rows.
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), window=10, max_lookback=91)
    df[directive]
    df.append(rows_of(b, first, written))
    df[directive]
    origin = written - df._physical_height
    df.iat[0, df.columns.index("open")] = float(b["open"][written - 10])  # the same value: only a reset
    df[directive]
    for i in range(written, n):
        df.append(rows_of(b, i, i + 1))
        if i % 7 and i != n - 1:
            continue
        got = df[directive].to_numpy()
        want = s.DataFrame({k: v[origin:i + 1] for k, v in b.items()})[directive].to_numpy()[-len(got):]
        assert got.tobytes() == want.tobytes(), (directive, i)


# ---- the RSI's loss average made NaN by a missing price inside its seed stays that NaN when a later
# missing price meets it: the resumed rows carry the batch form's NaN bit for bit.

@pytest.mark.parametrize("directive", ["rsi:10", "rsi:14", "rsi:14@(high - low)", "crsi", "rsi:5 > 50"])
@pytest.mark.parametrize("chunk", [1, 6])
def test_rsi_missing_for_good_keeps_the_batch_forms_nan(directive, chunk):
    n, first = 160, 40
    b = {k: v.copy() for k, v in walk(n, seed=43).items()}
    for k in ("close", "high"):
        b[k][[7, 60, 61, 100]] = np.nan
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)))
    df[directive]
    for at in range(first, n, chunk):
        end = min(n, at + chunk)
        df.append(rows_of(b, at, end))
        got = df[directive].to_numpy()
        want = s.DataFrame({k: v[:end] for k, v in b.items()})[directive].to_numpy()
        assert got.tobytes() == want.tobytes(), (directive, end)


# ---- a running sum or average made NaN by an infinite high (the processor's own NaN) keeps the NaN
# the batch form writes through every continued form (seed, tail, one-row peek), also when a missing
# volume later meets the A/D line, and across the front cuts of a bounded frame.

@pytest.mark.parametrize("directive", ["ad", "adosc", "adosc:2,5", "ad > 0", "ema:5@(ad)", "mass_index",
                                       "mass_index:5", "mass_index:3 > 2"])
@pytest.mark.parametrize("first,chunk,window", [(40, 1, None), (40, 6, None), (75, 1, None), (20, 1, 2)])
def test_nan_made_by_an_infinite_high_keeps_the_batch_forms_nan(directive, first, chunk, window):
    n = 120
    b = {k: v.copy() for k, v in walk(n, seed=47).items()}
    b["high"][30] = np.inf
    b["volume"][[35, 60, 90]] = np.nan
    kw = {} if window is None else {"window": window, "max_lookback": 30}
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), **kw)
    origin = first - df._physical_height
    df[directive]
    for at in range(first, n, chunk):
        end = min(n, at + chunk)
        df.append(rows_of(b, at, end))
        got = df[directive].to_numpy()
        want = s.DataFrame({k: v[origin:end] for k, v in b.items()})[directive].to_numpy()[-len(got):]
        assert got.tobytes() == want.tobytes(), (directive, end)


# ---- KAMA keeps the change that leaves its volatility sum next, so on a bounded frame whose rows
# kept are just its lookback it continues from its state instead of restarting over those rows, on
# plain frames and on time-frame frames whose forming bar sits on the last row kept.

KAMA_FORMS = ["kama:20", "kama:5", "ma:20,6", "macdext.signal:5,6,9,6,4,6"]


@pytest.mark.parametrize("directive", KAMA_FORMS)
@pytest.mark.parametrize("window,extra", [(1, -1), (2, -2), (1, 0), (3, 0)])
def test_kama_continues_on_a_bounded_frame_kept_to_its_lookback(directive, window, extra):
    n, first = 200, 5
    b = walk(n, seed=59)
    margin = s.directive_lookback(directive) + extra
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)), window=window,
                     max_lookback=margin)
    df[directive]
    for i in range(first, n):
        df.append(rows_of(b, i, i + 1))
        got = df[directive].to_numpy()
        want = s.DataFrame({k: v[: i + 1] for k, v in b.items()})[directive].to_numpy()[-len(got):]
        assert got.tobytes() == want.tobytes(), (directive, i)


def follow_minutes_on_a_frame_kept_to_the_lookback(directive, period, n, first, seed):
    """Minute bars folded into `period` on a frame bounded to one row with its lookback as margin: the
    forming bar's value equals the whole history's after every minute."""
    b = walk(n, seed=seed)
    t = (np.datetime64("2024-03-01T00:00") + np.arange(n).astype("timedelta64[m]")).astype("datetime64[ns]")

    def minutes(lo, hi):
        return s.DataFrame({k: v[lo:hi] for k, v in b.items()}, index=s.to_datetime(t[lo:hi]))

    df = s.DataFrame(minutes(0, first).cumulate(period), window=1, max_lookback=s.directive_lookback(directive))
    df[directive]
    for i in range(first, n):
        df.append(minutes(i, i + 1))
        got = df[directive].to_numpy()
        want = minutes(0, i + 1).cumulate(period)[directive].to_numpy()[-len(got):]
        assert got.tobytes() == want.tobytes(), (directive, i)


@pytest.mark.parametrize("directive", KAMA_FORMS)
def test_kama_forming_bar_on_a_bounded_time_frame_kept_to_its_lookback(directive):
    follow_minutes_on_a_frame_kept_to_the_lookback(directive, "5m", n=600, first=30, seed=61)


# ---- the supertrend's bands where two NaNs meet: a missing bar makes the average true range NaN for
# good, the close then climbs through the upper band (which takes the NaN basic band) and falls
# through the lower one, so the line shows the upper band; a missing low (high) with another NaN then
# meets it. The band keeps the same one of the two NaNs in the batch form and in the resumed and
# stepped rows.

@pytest.mark.parametrize("directive", ["supertrend:3", "supertrend:1,2.5"])
@pytest.mark.parametrize("chunk", [1, 6])
def test_supertrend_bands_keep_the_batch_forms_nan(directive, chunk):
    n, first = 120, 30
    rng = np.random.default_rng(5)
    close = np.concatenate([np.full(20, 100.0), np.linspace(100, 130, 20), np.linspace(130, 70, 30),
                            np.full(50, 70.0)]) + rng.normal(0.0, 0.2, n)
    b = {"open": close.copy(), "high": close + 0.5, "low": close - 0.5, "close": close}
    for k in ("high", "low"):
        b[k].view(np.uint64)[12] = np.uint64(0x7FF8_0000_0000_0123)
    b["low"].view(np.uint64)[[75, 95]] = np.uint64(0xFFF8_0000_0000_0456)
    b["high"].view(np.uint64)[[80, 100]] = np.uint64(0xFFF8_0000_0000_0789)
    whole = s.DataFrame(b)[directive].to_numpy()
    assert whole.view(np.uint64)[75] == 0xFFF8_0000_0000_0456  # the data reaches the case
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)))
    df[directive]
    for at in range(first, n, chunk):
        end = min(n, at + chunk)
        df.append(rows_of(b, at, end))
        assert df[directive].to_numpy().tobytes() == whole[:end].tobytes(), (directive, end)


# ---- the price-volume trend made NaN by a missing close meets another NaN (a later missing close or
# volume) in the forming bar of a time-frame frame: the peeked value keeps the total's NaN, as the
# batch form does, bit for bit.

@pytest.mark.parametrize("chunk", [1, 4])
def test_pvt_forming_bar_keeps_the_batch_forms_nan(chunk):
    n, first = 150, 10
    b = {k: v.copy() for k, v in walk(n, seed=67).items()}
    b["close"].view(np.uint64)[20] = np.uint64(0x7FF8_0000_0000_0123)
    b["close"].view(np.uint64)[[61, 62, 100]] = np.uint64(0xFFF8_0000_0000_0456)
    b["volume"].view(np.uint64)[[80, 121]] = np.uint64(0xFFFA_0000_0000_0789)
    t = (np.datetime64("2024-03-01T00:00") + np.arange(n).astype("timedelta64[m]")).astype("datetime64[ns]")

    def minutes(lo, hi):
        return s.DataFrame({k: v[lo:hi] for k, v in b.items()}, index=s.to_datetime(t[lo:hi]))

    df = minutes(0, first).cumulate("3m")
    df["pvt"]
    for at in range(first, n, chunk):
        end = min(n, at + chunk)
        df.append(minutes(at, end))
        want = minutes(0, end).cumulate("3m")["pvt"].to_numpy()
        assert df["pvt"].to_numpy().tobytes() == want.tobytes(), end


# ---- running totals, and averages over a one-row window, on a time-frame frame bounded to one row
# and no margin (their lookback): the forming bar is the only row kept, and they continue from their
# states there instead of starting again over that one row.

@pytest.mark.parametrize("directive", ["nvi", "pvi", "pvt", "wad", "asi", "asi:0.5", "efi:1", "stoch_momentum:1,1",
                                       "stoch_momentum.signal:1,1,1", "stoch_momentum.signal:1,1,2"])
def test_continuations_on_a_time_frame_frame_kept_to_one_row(directive):
    follow_minutes_on_a_frame_kept_to_the_lookback(directive, "3m", n=200, first=3, seed=73)


# ---- KAMA's step where two NaNs meet (a missing price met by an average already missing) keeps the one
# the batch form keeps, in the seed, the tail resume and the one-row peek alike: the continued rows,
# forming bars included, equal a fresh computation bit for bit.

@pytest.mark.parametrize("directive", ["kama:10", "kama:3", "ma:10,6", "macdext.signal:5,6,9,6,4,6",
                                       "mavp:2,12,6@close,(high - low + 2)"])
def test_kama_keeps_the_batch_forms_nan_where_two_nans_meet(directive):
    n, first = 240, 120
    b = {k: v.copy() for k, v in walk(n, seed=71).items()}
    b["close"].view(np.uint64)[[50, 51]] = np.uint64(0xFFF8_0000_0000_0123)
    b["close"].view(np.uint64)[[150, 200]] = np.uint64(0x7FF8_0000_0000_0456)
    b["high"].view(np.uint64)[170] = np.uint64(0x7FF8_DEAD_BEEF_0001)
    t = (np.datetime64("2024-03-01T00:00") + np.arange(n).astype("timedelta64[m]")).astype("datetime64[ns]")

    def minutes(lo, hi):
        return s.DataFrame({k: v[lo:hi] for k, v in b.items()}, index=s.to_datetime(t[lo:hi]))

    plain = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)))
    folded = minutes(0, first).cumulate("5m")
    plain[directive]
    folded[directive]
    for i in range(first, n):
        plain.append(rows_of(b, i, i + 1))
        folded.append(minutes(i, i + 1))
        want = s.DataFrame({k: v[:i + 1] for k, v in b.items()})[directive].to_numpy()
        assert plain[directive].to_numpy().tobytes() == want.tobytes(), (directive, i)
        want = minutes(0, i + 1).cumulate("5m")[directive].to_numpy()
        assert folded[directive].to_numpy().tobytes() == want.tobytes(), (directive, i)


# ---- where two NaNs meet in a recursion (an infinite price made an average NaN, then a missing line
# meets it), the continued rows keep the NaN the batch form keeps, bit for bit: CMO's value from NaN
# averages, KDJ's lines over a missing close line.

@pytest.mark.parametrize("directive,column,value", [
    ("cmo:1", "close", np.inf), ("cmo:2", "close", -np.inf), ("kdj.k@,,(cmf)", "low", -np.inf),
    ("kdj.j@,,(ht_trendline)", "close", np.nan), ("kdj.d:5,3,3@,,(ema:4@(close))", "close", np.inf),
])
def test_nan_met_by_a_nan_keeps_the_batch_forms_nan(directive, column, value):
    n, first = 140, 20
    b = {k: v.copy() for k, v in walk(n, seed=79).items()}
    b[column][40] = value
    df = s.DataFrame({k: v[:first] for k, v in b.items()}, index=list(range(first)))
    df[directive]
    for i in range(first, n):
        df.append(rows_of(b, i, i + 1))
        want = s.DataFrame({k: v[:i + 1] for k, v in b.items()})[directive].to_numpy()
        assert df[directive].to_numpy().tobytes() == want.tobytes(), (directive, i)
