"""df[key]: column names, column lists, boolean masks, positional and label slices; the container
slots, rich comparison and the zone operations."""
import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s
from frame_probe import NA, columns, mark_computed, record, same, series, values

DataFrame = s.DataFrame


def frame_pair(n=8, index=None):
    data = {"close": [float(i) * 1.5 for i in range(n)], "volume": list(range(10, 10 + n))}
    df = DataFrame(data, index=index)
    pdf = pd.DataFrame(data, index=index)
    return df, pdf


def dt_labels(n, start="2021-01-04"):
    return np.array([np.datetime64(start, "ns") + np.timedelta64(i, "D") for i in range(n)], dtype="datetime64[ns]")


def assert_matches(got, expected):
    """A sarnel frame holds exactly the rows and labels of a pandas frame."""
    rec = record(got)
    assert list(rec["columns"]) == list(expected.columns)
    for name in expected.columns:
        assert rec["columns"][name] == expected[name].tolist()
    labels = expected.index
    if isinstance(labels, pd.DatetimeIndex):
        assert rec["index"] == labels.asi8.tolist()
    else:
        assert rec["index"] == labels.tolist()


# ---- column reads


def test_column_read_is_a_named_series_sharing_the_index():
    df, _ = frame_pair(3, index=[7, 8, 9])
    name, cells, labels, kind = series(df["volume"])
    assert (name, cells, labels, kind) == ("volume", [10, 11, 12], [7, 8, 9], "int64")


def test_bounded_column_read_shows_the_visible_rows():
    df = DataFrame({"close": [float(i) for i in range(12)]}, window=5, max_lookback=10)
    name, cells, labels, _ = series(df["close"])
    assert cells == [7.0, 8.0, 9.0, 10.0, 11.0] and labels == [7, 8, 9, 10, 11]


def test_a_series_does_not_see_later_appends():
    df, _ = frame_pair(3)
    col = df["close"]
    df.append({"close": 9.0, "volume": 1})
    assert values(col) == [0.0, 1.5, 3.0]


def test_column_list_keeps_keys_as_given_and_is_unbounded():
    df = DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [5, 6, 7, 8]}, window=2, max_lookback=1)
    sub = df[["b", "a", "b"]]
    rec = record(sub)
    assert list(rec["columns"]) == ["b", "a"] or sub.columns == ["b", "a", "b"]
    assert sub.columns == ["b", "a", "b"]
    assert rec["index"] == [2, 3] and rec["window"] is None and sub.ready and sub._physical_height == 2


def test_empty_column_list():
    df, _ = frame_pair(3)
    with pytest.raises(ValueError, match="index length 3 != frame height 0"):
        df[[]]
    assert DataFrame({})[[]].shape == (0, 0)


def test_a_missing_column_in_a_list_raises_and_leaves_the_frame():
    df, _ = frame_pair(3)
    with pytest.raises(s.DirectiveError):
        df[["close", "nope nope"]]
    assert df.columns == ["close", "volume"]


def test_a_directive_that_does_not_parse():
    df, _ = frame_pair(2)
    with pytest.raises(s.DirectiveSyntaxError):
        df["(close"]


def test_a_cached_column_is_read_under_its_name_without_evaluating():
    df, _ = frame_pair(3)
    mark_computed(df, "close")
    assert values(df["close"]) == [0.0, 1.5, 3.0]


# ---- masks


@pytest.mark.parametrize(
    "mask",
    [[True, False, True, True, False, False, True, False], np.array([1, 0, 0, 1, 1, 0, 0, 1], dtype=bool), (False,) * 8],
)
def test_boolean_masks_match_pandas(mask):
    df, pdf = frame_pair(8, index=list(range(100, 108)))
    assert_matches(df[mask], pdf[np.asarray(mask, dtype=bool)])


def test_bool_series_mask_filters_by_position():
    df, pdf = frame_pair(4, index=[5, 6, 7, 8])
    other = DataFrame({"m": [True, False, True, False]})
    assert_matches(df[other["m"]], pdf[[True, False, True, False]])


def test_bool_series_mask_with_na_is_refused():
    df, _ = frame_pair(3)
    m = DataFrame({"m": [True, None, False]})["m"]
    with pytest.raises(ValueError, match="boolean mask/condition contains sarnel.NA"):
        df[m]


def test_mask_length_messages_differ_by_kind():
    df, _ = frame_pair(3)
    with pytest.raises(IndexError, match="boolean index has wrong length: 2 instead of 3"):
        df[[True, False]]
    with pytest.raises(ValueError, match="boolean mask length 2 != frame height 3"):
        df[np.array([True, False])]
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        df[np.array([True, False] * 3)[::2]]


def test_bounded_mask_has_the_window_length_and_result_is_unbounded():
    df = DataFrame({"a": [float(i) for i in range(8)]}, window=3, max_lookback=5)
    got = df[[True, False, True]]
    rec = record(got)
    assert rec["columns"]["a"] == [5.0, 7.0] and rec["index"] == [5, 7] and rec["window"] is None
    with pytest.raises(IndexError, match="boolean index has wrong length: 8 instead of 3"):
        df[[True] * 8]


# ---- slices


@pytest.mark.parametrize(
    "key",
    [slice(1, 3), slice(None, None, 2), slice(-3, None), slice(5, 1), slice(None, None, -1), slice(6, 1, -2), slice(2, 100), slice(-100, 2),
     slice(1, None, 2**63 - 1), slice(3, 7, 2**62), slice(None, None, -(2**63 - 1)), slice(5, None, -(2**63 - 1))],
)
def test_positional_slices_match_pandas_iloc(key):
    df, pdf = frame_pair(8, index=list(range(10, 18)))
    assert_matches(df[key], pdf.iloc[key])


def test_positional_slice_on_int_labels_is_positional():
    df, pdf = frame_pair(5, index=[3, 1, 4, 1 + 10, 5])
    assert_matches(df[1:3], pdf.iloc[1:3])


@pytest.mark.parametrize(
    "key",
    [slice("2021-01-05", "2021-01-07"), slice(None, "2021-01-06"), slice("2021-01-06", None), slice("2021-01-05 12:00", "2021-01-07 12:00"), slice("2021-01-08", "2021-01-05")],
)
def test_label_slices_include_both_ends_like_pandas(key):
    df, pdf = frame_pair(6, index=dt_labels(6))
    assert_matches(df[key], pdf.loc[key])


def test_label_slice_on_string_index():
    df, pdf = frame_pair(5, index=["a", "b", "c", "d", "e"])
    assert_matches(df["b":"d"], pdf.loc["b":"d"])


def test_slice_errors_are_the_interpreters():
    df, _ = frame_pair(3)
    with pytest.raises(ValueError, match="slice step cannot be zero"):
        df[::0]
    with pytest.raises(TypeError):
        df[1.5:2]
    with pytest.raises(KeyError, match="label must be a string for a string index"):
        DataFrame({"a": [1.0]}, index=["x"])["x":5]


def test_contiguous_slice_keeps_cache_entries_and_stepped_does_not():
    df, _ = frame_pair(6)
    mark_computed(df, "close", 1)
    assert record(df[1:5])["computed"]["close"]["valid_rows"] == 4
    assert record(df[::2])["computed"] == {}
    assert record(df[[True] * 6])["computed"] == {}


@pytest.mark.parametrize("key", [0, 1.5, None, s.DataFrame({"a": [True]}), DataFrame({"x": [1.0]})["x"], [1, 2]])
def test_other_keys_are_refused(key):
    df = DataFrame({"a": [1.0]})
    with pytest.raises(KeyError, match="key must be a column name, directive, list, boolean mask, or slice"):
        df[key]


# ---- container slots


def test_contains_iterates_and_has_no_truth_value():
    df, _ = frame_pair(2)
    assert "close" in df and "Close" not in df
    with pytest.raises(TypeError, match="argument 'key': "):
        5 in df
    it = iter(df)
    df["extra"] = 1.0
    assert list(it) == ["close", "volume"]
    for frame in (df, DataFrame({})):
        with pytest.raises(ValueError, match="The truth value of a DataFrame is ambiguous — use len\\(df\\) or an explicit reduction"):
            bool(frame)


# ---- comparison


def test_equality_with_a_scalar_and_with_a_frame():
    df, pdf = frame_pair(4)
    assert_matches(df == 1.5, pdf == 1.5)
    assert_matches(df != 3, pdf != 3)
    other = DataFrame({"close": [0.0, 9.0, 3.0, 9.0], "volume": [10, 11, 0, 13]})
    assert record(df == other)["columns"] == {"close": [True, False, True, False], "volume": [True, True, False, True]}
    assert record(df == df)["columns"]["close"] == [True] * 4


def test_ordering_is_not_supported():
    df, _ = frame_pair(2)
    with pytest.raises(TypeError, match="not supported"):
        df < 1


@pytest.mark.parametrize(
    "left, right, exc, message",
    [
        (DataFrame({"a": [1.0], "b": [1.0]}), DataFrame({"b": [1.0], "a": [1.0]}), ValueError, "cannot compare DataFrames with different columns"),
        (DataFrame({"a": [1.0]}), DataFrame({"a": [1.0]}, index=[5]), ValueError, "operands have different indexes; sarnel aligns by position, not by label"),
        (DataFrame({"a": [1.0], "t": ["x"]}), 1.5, TypeError, "cannot compare a str column with a non-string scalar"),
        (DataFrame({"a": [1.0]}), "x", TypeError, "unsupported operand for a comparison"),
        (DataFrame({"a": [1.0]}), DataFrame({"x": [1.0]})["x"], TypeError, "unsupported operand for a comparison"),
    ],
)
def test_comparison_refusals(left, right, exc, message):
    with pytest.raises(exc, match=message):
        left == right


def test_comparison_of_bounded_frames_uses_their_windows():
    a = DataFrame({"a": [float(i) for i in range(6)]}, window=2, max_lookback=1)
    b = DataFrame({"a": [9.0, 4.0, 5.0]}, index=[3, 4, 5])
    with pytest.raises(ValueError, match="different indexes"):
        a == b
    c = DataFrame({"a": [0.0, 4.0, 9.0, 9.0, 4.0, 5.0]}, window=2, max_lookback=0)
    got = a == c
    assert record(got)["columns"]["a"] == [True, True] and record(got)["window"] is None


def test_comparison_refuses_stale_frames_on_either_side():
    fresh = DataFrame({"a": [1.0, 2.0]})
    stale = DataFrame({"a": [1.0, 2.0], "c": [0.0, 0.0]})
    mark_computed(stale, "c")
    stale.append({"a": 3.0})
    fresh = DataFrame({"a": [1.0, 2.0, 3.0], "c": [0.0, 0.0, 0.0]})
    for left, right in ((stale, 1.0), (fresh, stale)):
        with pytest.raises(ValueError, match="stale computed"):
            left == right


# ---- zone operations


def zoned(tz=None):
    df = DataFrame({"a": [1.0, 2.0]}, index=dt_labels(2, "2021-03-14T01:30"))
    return df if tz is None else df._set_index_tz(tz)


def test_zone_operations_match_pandas():
    df = zoned()
    idx = pd.DatetimeIndex(dt_labels(2, "2021-03-14T01:30"))
    local = df.tz_localize("Asia/Tokyo")
    assert record(local)["index"] == idx.tz_localize("Asia/Tokyo").asi8.tolist() and local.tz == "Asia/Tokyo"
    converted = local.tz_convert("+08:00")
    assert record(converted)["index"] == record(local)["index"] and converted.tz == "+08:00"
    assert df._set_index_tz("utc").tz == "UTC" and record(df._set_index_tz("Z"))["index"] == idx.asi8.tolist()


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: zoned().tz_convert("UTC"), TypeError, "cannot tz_convert a tz-naive DatetimeIndex; use tz_localize to anchor it first"),
        (lambda: zoned("+08:00").tz_localize("UTC"), TypeError, r"index is already tz-aware \(\+08:00\); use tz_convert"),
        (lambda: DataFrame({"a": [1.0]}).tz_localize("UTC"), TypeError, "tz_localize requires a DatetimeIndex"),
        (lambda: DataFrame({"a": [1.0]}).tz_convert("UTC"), TypeError, "tz_convert requires a DatetimeIndex"),
        (lambda: DataFrame({"a": [1.0]})._set_index_tz("UTC"), TypeError, "set_index_tz requires a DatetimeIndex"),
        (lambda: zoned().tz_localize("  "), ValueError, "empty timezone"),
        (lambda: zoned().tz_localize("Mars/Base"), ValueError, "unknown timezone"),
        (lambda: zoned().tz_localize(None), TypeError, "argument 'tz': "),
    ],
)
def test_zone_refusals(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


@pytest.mark.parametrize("label, text", [("2021-03-14T02:30", "2021-03-14 02:30:00"), ("2021-11-07T01:05:09", "2021-11-07 01:05:09")])
def test_gap_and_overlap_are_named_zero_padded(label, text):
    df = DataFrame({"a": [1.0, 2.0]}, index=np.array(["2021-01-01", label], dtype="datetime64[ns]"))
    with pytest.raises(ValueError) as info:
        df.tz_localize("America/New_York")
    assert str(info.value) == "wall-clock " + text + " does not exist in America/New_York (or is DST-ambiguous)"


def test_zone_operation_returns_every_physical_row_and_keeps_the_cache():
    df = DataFrame({"a": [1.0, 2.0, 3.0, 4.0]}, index=dt_labels(4), window=2, max_lookback=1)
    mark_computed(df, "a")
    out = df._set_index_tz("UTC")
    rec = record(out)
    assert rec["height"] == 3 and rec["window"] is None and out.is_computed("a")
