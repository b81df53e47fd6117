"""Directive columns read through df[key]: computed over every physical row, cached under their
canonical text, stale after append, refreshed by a read, by fulfill and at the bounded front-drop."""
import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s
from frame_probe import mark_computed, record, series, values

DataFrame = s.DataFrame


def closes(n, start=0):
    rng = np.random.default_rng(7)
    return list(100.0 + np.cumsum(rng.normal(size=start + n))[start:])


def frame(n=30):
    c = closes(n)
    return DataFrame({"open": [x - 0.5 for x in c], "close": c}), pd.Series(c)


def close_enough(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return np.allclose(a, b, rtol=1e-12, atol=1e-12, equal_nan=True)


def test_first_read_caches_the_column_under_its_canonical_text():
    df, pc = frame()
    name, cells, labels, _ = series(df["ma:3"])
    assert close_enough(cells, pc.rolling(3).mean())
    canonical = s.directive_stringify("ma:3")
    assert name == canonical and df.columns[-1] == canonical and df.is_computed(canonical)
    entry = record(df)["computed"][canonical]
    assert entry["valid_rows"] == 30 and entry["lookback"] == 2 and entry["directive"] == "ma:3"
    again = df["ma:3"]
    assert close_enough(values(again), cells) and df.columns.count(canonical) == 1


def test_spellings_with_one_canonical_text_share_the_column():
    df, _ = frame()
    df["MA:3"]
    df["ma:3"]
    assert len(df.columns) == 3


BIG = [10.0**19, 10.0**20, 9223372036854775807.0, 9223372036854777856.0, -(10.0**19), -(10.0**21), 10.0**300, 10.0**301]


@pytest.mark.parametrize("first, second, expect_first, expect_second", [
    ("close * 10000000000000000000", "close * 100000000000000000000", lambda c: c * BIG[0], lambda c: c * BIG[1]),
    ("close * 9223372036854775807", "close * 9223372036854777856", lambda c: c * BIG[2], lambda c: c * BIG[3]),
    ("close + -10000000000000000000", "close + -1000000000000000000000", lambda c: c + BIG[4], lambda c: c + BIG[5]),
    ("close * 1" + "0" * 300, "close * 1" + "0" * 301, lambda c: c * BIG[6], lambda c: c * BIG[7]),
    ("close / 0", "close / -0.0", lambda c: c / 0.0, lambda c: c / -0.0),
])
def test_numbers_that_differ_keep_columns_of_their_own(first, second, expect_first, expect_second):
    # Different values are different directives: neither reads the other's cached column.
    df, _ = frame(4)
    c = np.asarray(values(df["close"]))
    with np.errstate(divide="ignore"):
        assert np.array_equal(values(df[first]), expect_first(c))
        assert np.array_equal(values(df[second]), expect_second(c))
    assert len(df.columns) == 4 and s.directive_stringify(first) != s.directive_stringify(second)


@pytest.mark.parametrize("first, second", [
    ("sar@(ma:3,1),open", "sar@(ma:3),(1),open"),
    ("sar@(ma:3@open),close", "sar@(ma:3@open,close)"),
    ("correl:5@(ma:3,1),open", "correl:5@(ma:3),(1),open"),
    ("ma:3@(-1)", "ma:3@-1"),
    ("ma:3@(-2) * close", "ma:3@-2 * close"),
])
def test_operands_that_differ_keep_columns_of_their_own(first, second):
    # A command operand's own arguments and operands must not run on into the operands after it, nor
    # a negative number operand read as a subtraction: each directive reads the values a fresh frame
    # gives it, not the other's cached column.
    c = closes(40)
    bars = {"open": [x - 0.5 for x in c], "high": [x + 1 for x in c], "low": [x - 1 for x in c], "close": c}
    df = DataFrame(bars)
    for text in (first, second):
        assert np.array_equal(values(df[text]), values(DataFrame(bars)[text]), equal_nan=True), text
    assert s.directive_stringify(first) != s.directive_stringify(second)
    assert df[first].name != df[second].name


def test_column_list_names_keys_as_given():
    df, _ = frame()
    sub = df[["close", "MA:3"]]
    assert sub.columns == ["close", "MA:3"]
    assert df.is_computed(s.directive_stringify("MA:3"))


def test_boolean_directive_gives_a_bool_column():
    df, _ = frame(5)
    got = values(df["close > open"])
    assert got == [True] * 5


def test_a_directive_that_cannot_be_evaluated_adds_nothing():
    df, _ = frame(5)
    with pytest.raises(s.DirectiveValueError):
        df["nope_column > 1"]
    assert df.columns == ["open", "close"] and record(df)["computed"] == {}


def test_bounded_frame_computes_over_every_physical_row():
    c = closes(12)
    df = DataFrame({"close": c}, window=5, max_lookback=10)
    name, cells, labels, _ = series(df["ma:3"])
    assert close_enough(cells, pd.Series(c).rolling(3).mean().iloc[-5:]) and labels == list(range(7, 12))


def test_append_makes_the_column_stale_and_a_read_refreshes_it():
    df, _ = frame(20)
    df["ma:3"]
    df["ema:5"]
    c = closes(21)
    df.append({"open": c[20] - 0.5, "close": c[20]})
    with pytest.raises(ValueError, match="stale computed"):
        df.iloc[-1]
    assert close_enough(values(df["ma:3"]), pd.Series(c).rolling(3).mean())
    with pytest.raises(ValueError, match="stale computed"):
        df.iloc[-1]
    df.fulfill()
    df.iloc[-1]
    batch = DataFrame({"open": [x - 0.5 for x in c], "close": c})
    assert close_enough(values(df["ema:5"]), values(batch["ema:5"]))


def test_bounded_front_drop_refreshes_then_cuts():
    c = closes(60)
    df = DataFrame({"close": c[:10]}, window=3, max_lookback=["ma:5"])
    assert record(df)["retained_rows"] == 7
    df["ma:5"]
    for x in c[10:]:
        # After the first cut the unnamed index holds int64 labels: bars come as one-row frames.
        df.append(DataFrame({"close": [x]}))
        assert df._physical_height < 14
    df.fulfill()
    assert close_enough(values(df["ma:5"]), pd.Series(c).rolling(5).mean().iloc[-3:])
    assert df.is_computed(s.directive_stringify("ma:5"))


def test_refresh_of_a_marked_column_reads_its_text_back():
    df = DataFrame({"close": [1.0, 2.0], "sig": [0.0, 0.0]})
    mark_computed(df, "sig")
    df.append({"close": 3.0})
    df.fulfill()
    assert record(df)["computed"]["sig"]["valid_rows"] == 3
