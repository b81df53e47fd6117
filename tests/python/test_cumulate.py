"""Time-frame frames: folding appended 1-minute bars (bar by bar, in chunks, with re-sends) gives
the frame that cumulate gives over the whole stream, and that pandas resample gives; a refused bar
changes nothing; cumulate's checks and its same-period copy."""

import io

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

NY = "America/New_York"
COLUMNS = ["open", "high", "low", "close", "volume"]


def minute_stream(seed, n, resends=True, start="2024-05-06 09:30"):
    """Random 1-minute OHLCV bars in New York time, with gaps and (optionally) re-sent minutes."""
    rng = np.random.default_rng(seed)
    t = pd.Timestamp(start, tz=NY)
    rows, price = [], 100.0
    while len(rows) < n:
        o = price
        c = o + rng.normal(0, 0.3)
        h = max(o, c) + rng.random() * 0.2
        lo = min(o, c) - rng.random() * 0.2
        v = float(rng.integers(1, 1000))
        rows.append((t, o, h, lo, c, v))
        if resends and rng.random() < 0.1:
            rows.append((t, o, h + 0.05, lo - 0.05, c + 0.01, v + 3.0))
        price = c
        t += pd.Timedelta(minutes=int(rng.choice([1, 1, 1, 1, 1, 1, 1, 4])))
    pdf = pd.DataFrame(rows, columns=["time", *COLUMNS]).set_index("time")
    return pdf


def to_sarnel(pdf, tmp_path, name="bars.csv"):
    path = tmp_path / name
    out = pdf.copy()
    out.index = out.index.tz_convert("UTC").strftime("%Y-%m-%d %H:%M:%S+00:00")
    out.index.name = "time"
    out.to_csv(path, float_format="%.17g")
    return s.read_csv(str(path), index_col="time", parse_dates=["time"], tz=NY)


def as_pandas(df):
    got = pd.read_csv(io.StringIO(df.to_csv()), index_col=0)
    # Zoned labels carry their offset; the oracle's labels are the wall clock alone.
    got.index = got.index.str.slice(0, 19)
    return got


def resample_oracle(pdf, rule):
    last = pdf[~pdf.index.duplicated(keep="last")]
    agg = last.resample(rule, label="left", closed="left").agg(
        {"open": "first", "high": "max", "low": "min", "close": "last", "volume": "sum"})
    agg = agg[last.resample(rule, label="left", closed="left")["open"].count() > 0]
    agg.index = agg.index.strftime("%Y-%m-%d %H:%M:%S")
    return agg


@pytest.mark.parametrize("seed,label,rule", [(1, "15m", "15min"), (2, "1h", "1h"), (3, "1d", "1D")])
def test_folding_a_stream_equals_cumulating_it_and_pandas_resample(tmp_path, seed, label, rule):
    pdf = minute_stream(seed, 1500)
    full = to_sarnel(pdf, tmp_path)
    expected = full.cumulate(label).to_csv()

    # pandas, on the stream with re-sends resolved (the last send of a minute counts).
    oracle = resample_oracle(pdf, rule)
    got = as_pandas(full.cumulate(label))
    assert list(got.index) == list(oracle.index)
    np.testing.assert_array_equal(got[COLUMNS].to_numpy(), oracle[COLUMNS].to_numpy())

    # Bar by bar into an empty time-frame frame.
    one = s.DataFrame(full.iloc[0:0], time_frame=label)
    for i in range(len(pdf)):
        one.append(full.iloc[i:i + 1])
    assert one.to_csv() == expected

    # In random chunks.
    rng = np.random.default_rng(seed)
    chunked = s.DataFrame(full.iloc[0:0], time_frame=label)
    at = 0
    while at < len(pdf):
        n = int(rng.integers(1, 50))
        chunked.append(full.iloc[at:at + n])
        at += n
    assert chunked.to_csv() == expected

    # Continuing a cumulated frame.
    cont = full.iloc[0:700].cumulate(label)
    for i in range(700, len(pdf)):
        cont.append(full.iloc[i:i + 1])
    assert cont.to_csv() == expected


def test_a_refused_bar_changes_nothing(tmp_path):
    pdf = minute_stream(7, 40, resends=False)
    full = to_sarnel(pdf, tmp_path)
    df = full.iloc[0:30].cumulate("15m")
    before = df.to_csv()
    with pytest.raises(ValueError, match="out-of-order bar"):
        df.append(full.iloc[10:11])
    assert df.to_csv() == before
    for i in range(30, 40):
        df.append(full.iloc[i:i + 1])
    assert df.to_csv() == full.cumulate("15m").to_csv()


def bars_frame(times, **columns):
    return s.DataFrame.from_pandas(pd.DataFrame(columns, index=pd.DatetimeIndex(times).tz_localize(NY)))


@pytest.mark.parametrize("lacking", [["volume"], ["high", "amount"], ["volume", "close", "amount"]])
@pytest.mark.parametrize("same_period_bars", [1, 3])
def test_a_bar_lacking_columns_folds_as_cumulating_the_stream_does(lacking, same_period_bars):
    # The bar that opens a period lacks some columns; the period's later bars have them, and they
    # count as in the frame that takes the same bars as plain rows (its lacking cells missing).
    rng = np.random.default_rng(len(lacking) * 10 + same_period_bars)

    def bar():
        x = float(rng.integers(1, 100))
        cols = {"open": [x], "high": [x + 1], "low": [x - 1], "close": [x], "volume": np.array([int(x)]),
                "amount": [x / 4]}
        return cols

    seed = bars_frame(["2024-05-06 09:30", "2024-05-06 09:31"], open=[1.0, 2.0], high=[2.0, 3.0], low=[0.5, 1.5],
                      close=[2.0, 3.0], volume=np.array([5, 6]), amount=[0.5, 0.25])
    minutes = [46] + [47 + k for k in range(same_period_bars)] + [61, 62]
    stream = []
    for i, m in enumerate(minutes):
        cols = bar()
        if i == 0 or m == 61:
            cols = {k: v for k, v in cols.items() if k not in lacking}
        stream.append(bars_frame([f"2024-05-06 {9 + m // 60:02}:{m % 60:02}"], **cols))

    plain = s.DataFrame(seed)
    folded = seed.cumulate("15m", cumulators={"amount": "sum"})
    for b in stream:
        plain.append(b)
        folded.append(b)
        assert folded.to_csv() == plain.cumulate("15m", cumulators={"amount": "sum"}).to_csv()


@pytest.mark.parametrize("zone,night", [(NY, "2024-11-03 04:30"), ("Pacific/Chatham", "2024-04-06 12:30")])
@pytest.mark.parametrize("label,rule", [("1m", "1min"), ("5m", "5min"), ("15m", "15min"), ("30m", "30min"),
                                        ("1h", "1h")])
def test_bars_through_a_fall_back_night_keep_their_instants_in_order(label, rule, zone, night):
    # New York, 00:30 EDT to 02:30 EST: the wall-clock hour 01:00-01:59 runs twice; Chatham falls
    # back from 03:45 to 02:45, inside a half hour. Bars of the second pass are stamped in it (as
    # pandas resample does in New York), so the result is in time order and cumulates on.
    start = pd.Timestamp(night, tz="UTC")
    idx = pd.date_range(start, start + pd.Timedelta(hours=3), freq="1min").tz_convert(zone)
    x = np.arange(len(idx), dtype=float)
    pdf = pd.DataFrame({"open": x, "high": x, "low": x, "close": x, "volume": np.ones(len(idx))}, index=idx)
    bars = s.DataFrame.from_pandas(pdf)
    got = bars.cumulate(label)
    labels = np.asarray(got.index).astype("int64")
    assert (np.diff(labels) > 0).all()
    if rule != "1h" and zone == NY:  # one H1 period holds both passes here; pandas keeps them apart
        expected = pdf.resample(rule).agg({"open": "first", "volume": "sum"})
        assert list(labels) == list(expected.index.as_unit("ns").asi8)
        np.testing.assert_array_equal(np.asarray(got["volume"].to_numpy()), expected["volume"].to_numpy())
    folded = s.DataFrame(bars.iloc[0:0], time_frame=label)
    for i in range(len(pdf)):
        folded.append(bars.iloc[i:i + 1])
    assert folded.to_csv() == got.to_csv()
    assert got.cumulate("1h").to_csv() == bars.cumulate("1h").to_csv()


def test_cumulate_checks_and_same_period_copy(tmp_path):
    full = to_sarnel(minute_stream(8, 60, resends=False), tmp_path)
    m5 = full.cumulate(s.TimeFrame.m5)
    with pytest.raises(ValueError, match=r'^"15M" is an invalid time frame$'):
        full.cumulate("15M")
    with pytest.raises(TypeError, match="time_frame must be a TimeFrame or a label string like '5m'"):
        full.cumulate(15)
    with pytest.raises(ValueError, match=r"^cannot cumulate 5m -> 3m: the target is not a whole multiple of the source frame$"):
        m5.cumulate("3m")
    assert m5.cumulate("15m").to_csv() == full.cumulate("15m").to_csv()
    copy = m5.cumulate("5m", cumulators={"nope": "avg"})
    assert copy.to_csv() == m5.to_csv()
    with pytest.raises(TypeError, match="cumulators"):
        full.cumulate("15m", cumulators=[("volume", "sum")])
    with pytest.raises(TypeError, match="cumulator values must be aggregator names like 'sum'"):
        full.cumulate("15m", cumulators={"volume": 1})
    with pytest.raises(ValueError, match="unknown aggregator 'avg'"):
        full.cumulate("15m", cumulators={"volume": "avg"})
    with pytest.raises(ValueError, match='cumulators: column "nope" does not exist in the frame'):
        full.cumulate("15m", cumulators={"nope": "sum"})
    by_max = as_pandas(full.cumulate("15m", cumulators={"close": "max"}))
    by_last = as_pandas(full.cumulate("15m"))
    assert (by_max["close"] >= by_last["close"]).all() and (by_max["close"] > by_last["close"]).any()


# Cached directives on a time-frame frame: a bar into the forming period makes its row stale, a bar of
# a later period first brings the continuable columns up to date through the bar that closed. Every
# read, and fulfill(), must give the values of a fresh computation over the same bars.
DIRECTIVES = ["ema:10", "rsi:14", "macd", "macd.signal", "atr:14", "natr:14", "obv", "sar", "adx:14", "kama:10",
              "mom:5", "tr", "stochrsi.d", "ht_dcperiod", "ht_trendline", "boll.upper", "ma:20", "close > ma:20", "rsi:14 > 70",
              "ma:5 // ma:20", "boll@(ema:5)", "ma:10@(close - open)", "stddev:10@(ema:5) > 0.5",
              "increase:3@(ema:5)", "median:14@(ema:5)"]


def assert_fresh(df, fresh, directives, when):
    for d in directives:
        got, want = np.asarray(df[d].to_numpy()), np.asarray(fresh[d].to_numpy())
        np.testing.assert_array_equal(got, want, err_msg=f"{d} {when}")


@pytest.mark.parametrize("start", ["cumulated", "final bars"])
def test_cached_directives_on_a_folded_frame_equal_a_fresh_computation(tmp_path, start):
    pdf = minute_stream(11, 1200)
    full = to_sarnel(pdf, tmp_path)
    first = 500
    if start == "cumulated":
        df = full.iloc[0:first].cumulate("15m")
    else:
        df = s.DataFrame(full.iloc[0:first].cumulate("15m"), time_frame="15m")
    for d in DIRECTIVES:
        df[d]
    rng = np.random.default_rng(5)
    for i in range(first, len(pdf)):
        df.append(full.iloc[i:i + 1])
        if rng.random() < 0.15:
            # A mid-period read of a few columns: the forming row from the last finished bar's state.
            picked = list(rng.choice(DIRECTIVES, 3, replace=False))
            assert_fresh(df, full.iloc[0:i + 1].cumulate("15m"), picked, f"after minute {i}")
    df.fulfill()
    assert_fresh(df, full.cumulate("15m"), DIRECTIVES, "after fulfill()")


def test_cached_directives_after_chunks_and_a_refused_bar(tmp_path):
    pdf = minute_stream(12, 900)
    full = to_sarnel(pdf, tmp_path)
    df = full.iloc[0:400].cumulate("15m")
    for d in DIRECTIVES:
        df[d]
    df.append(full.iloc[400:460])  # closes several periods in one call
    with pytest.raises(ValueError, match="out-of-order bar"):
        df.append(full.iloc[100:101])
    assert_fresh(df, full.iloc[0:460].cumulate("15m"), DIRECTIVES, "after a chunk")
    df.append(full.iloc[460:900])
    df.fulfill()
    assert_fresh(df, full.cumulate("15m"), DIRECTIVES, "after fulfill()")


@pytest.mark.parametrize("next_bar", ["joins the last row", "opens a period"])
def test_a_frame_with_a_forming_bar_given_its_time_frame_again_keeps_directives_exact(tmp_path, next_bar):
    pdf = minute_stream(13, 700, resends=False)
    periods = pdf.index.floor("15min")
    cut = next(i for i in range(400, 700) if (periods[i] == periods[i - 1]) == (next_bar == "joins the last row"))
    full = to_sarnel(pdf, tmp_path)
    src = full.iloc[0:cut].cumulate("15m")
    for d in DIRECTIVES:
        src[d]
    # Its rows become final bars; the cached columns' states counted only the rows before the last.
    df = s.DataFrame(src, time_frame="15m")
    expected = s.DataFrame(full.iloc[0:cut].cumulate("15m"), time_frame="15m")
    for i in range(cut, 700):
        df.append(full.iloc[i:i + 1])
        expected.append(full.iloc[i:i + 1])
    df.fulfill()
    assert_fresh(df, expected, DIRECTIVES, "after fulfill()")


def test_a_bounded_time_frame_frame_keeps_its_cached_directives_across_front_cuts(tmp_path):
    full = to_sarnel(minute_stream(21, 3000), tmp_path)
    df = s.DataFrame(full.iloc[0:200].cumulate("15m"), window=40, max_lookback=60)
    for d in DIRECTIVES:
        df[d]
    for i in range(200, 3000):
        df.append(full.iloc[i:i + 1])
        if i % 100 == 0 or i == 2999:
            # The visible rows continue the whole history: recursions carry on across the cuts.
            whole = full.iloc[0:i + 1].cumulate("15m")
            for d in DIRECTIVES:
                got = np.asarray(df[d].to_numpy())
                want = np.asarray(whole[d].to_numpy())[-len(got):]
                assert len(got) == min(40, len(whole))
                np.testing.assert_array_equal(got, want, err_msg=f"{d} after minute {i}")
