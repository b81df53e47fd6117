"""loc, iloc, at and iat: reads compared with pandas, partial dates, bounded frames, the stale guard,
and indexer assignment with the dtype rules of assigned values."""
import datetime as dt
import math

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s
from frame_probe import NA, TF, mark_computed, record, same, series, values

DataFrame = s.DataFrame


def days(n, start="2021-01-04", step=1):
    return np.array([np.datetime64(start, "ns") + np.timedelta64(step * i, "D") for i in range(n)], dtype="datetime64[ns]")


def pair(n=6, index=None):
    data = {"close": [10.0 + i for i in range(n)], "volume": [100 + i for i in range(n)], "flag": [i % 2 == 0 for i in range(n)]}
    return DataFrame(data, index=index), pd.DataFrame(data, index=index)


def labels_of(pindex):
    return pindex.asi8.tolist() if isinstance(pindex, pd.DatetimeIndex) else pindex.tolist()


def assert_frame(got, expected):
    rec = record(got)
    assert list(rec["columns"]) == list(expected.columns)
    for name in expected.columns:
        assert rec["columns"][name] == expected[name].tolist()
    assert rec["index"] == labels_of(expected.index)


def assert_row(got, expected):
    assert type(got) is s.Row
    rec = record(got)
    assert [v[0] for v in rec["columns"].values()] == expected.tolist()
    assert rec["index"] == labels_of(pd.Index([expected.name])) if not isinstance(expected.name, pd.Timestamp) else rec["index"] == [expected.name.value]


def assert_series(got, expected):
    name, cells, labels, _ = series(got)
    assert name == expected.name and cells == expected.tolist() and labels == labels_of(expected.index)


def assert_result(got, expected):
    if isinstance(expected, pd.DataFrame):
        assert_frame(got, expected)
    elif isinstance(expected, pd.Series) and isinstance(got, s.Row):
        assert_row(got, expected)
    elif isinstance(expected, pd.Series):
        assert_series(got, expected)
    else:
        assert got == expected and type(got).__module__ == "numpy"


# ---- iloc reads


ILOC_KEYS = [
    0, -1, -6, 3, np.int64(2),
    slice(1, 4), slice(10, 20), slice(4, 1), slice(None, None, -1), slice(None, None, 2), slice(-2, None),
    [3, 0, 3], [True, False] * 3, np.array([False, True] * 3),
    (0, 1), (-1, 0), (2, [0, 2]), (2, slice(0, 2)), (slice(1, 3), 0), ([0, 5], [2, 0]), (slice(None), slice(None)),
    ([True, False] * 3, 1), (slice(None, None, -2), -1),
    slice(1, None, 2**63 - 1), slice(4, None, -(2**63 - 1)), (slice(2, None, 2**63 - 2), 1),
]


@pytest.mark.parametrize("key", ILOC_KEYS, ids=[repr(k) for k in ILOC_KEYS])
def test_iloc_reads_match_pandas(key):
    df, pdf = pair(6, index=list(range(20, 26)))
    assert_result(df.iloc[key], pdf.iloc[key])


def test_iloc_column_slice_with_a_step_past_the_columns():
    df, pdf = pair(6, index=list(range(20, 26)))
    assert_result(df.iloc[1:3, 1::2**63 - 1], pdf.iloc[1:3, [1]])
    assert_result(df.iloc[:, ::-(2**63 - 1)], pdf.iloc[:, [2]])


def test_iloc_bool_list_of_another_length_is_positions():
    df, pdf = pair(6)
    assert_row(df.iloc[True], pdf.iloc[1])
    assert df.iloc[0, True] == pdf.iloc[0, 1]
    assert_frame(df.iloc[[True, False]], pdf.iloc[[1, 0]])


@pytest.mark.parametrize(
    "key, exc, message",
    [
        (6, IndexError, "index out of range"),
        (-7, IndexError, "index out of range"),
        ([0, 9], IndexError, "index out of range"),
        ("a", TypeError, "iloc row selector must be an int, slice, int list, or boolean mask"),
        ((0, "a"), TypeError, "iloc column selector must be an int, slice, or int list"),
        ((0, 3), IndexError, "index out of range"),
        ((slice(None), []), ValueError, "index length 6 != frame height 0"),
        (slice(None, None, 0), ValueError, "slice step cannot be zero"),
        (2**70, TypeError, "iloc row selector must be"),
    ],
)
def test_iloc_refusals(key, exc, message):
    df, _ = pair(6)
    with pytest.raises(exc, match=message):
        df.iloc[key]


def test_iat_reads_and_bounded_offsets():
    df, pdf = pair(6)
    assert df.iat[2, 1] == pdf.iat[2, 1] and type(df.iat[2, 1]) is np.int64
    assert df.iat[-1, 0] == pdf.iat[-1, 0]
    b = DataFrame({"a": [float(i) for i in range(8)]}, window=3, max_lookback=5)
    assert b.iat[0, 0] == 5.0 and b.iat[-3, 0] == 5.0 and b.iloc[-3, 0] == 5.0
    with pytest.raises(IndexError, match="index out of range"):
        b.iat[3, 0]
    with pytest.raises(IndexError, match="index out of range"):
        b.iloc[-4]
    with pytest.raises(TypeError, match="argument 'key': "):
        b.iat[0]
    with pytest.raises(TypeError, match="argument 'key': "):
        b.iat[0, 0, 0]


def test_cells_of_missing_values():
    df = DataFrame({"i": [1, None], "b": [True, None], "f": [1.0, float("nan")], "t": ["x", None]})
    assert df.iat[1, 0] is NA and df.iat[1, 1] is NA and math.isnan(df.iat[1, 2]) and df.iat[1, 3] is NA
    assert df.iat[0, 3] == "x" and type(df.iat[0, 1]) is np.bool_


def test_step_one_slices_keep_cache_entries_gathers_do_not():
    df, _ = pair(6)
    mark_computed(df, "close")
    assert "close" in record(df.iloc[1:4])["computed"]
    for key in (slice(None, None, 2), [1, 2], (slice(1, 4), [0, 1])):
        assert record(df.iloc[key])["computed"] == {}


# ---- loc reads


LOC_KEYS = [
    "2021-01-05", dt.datetime(2021, 1, 6), np.datetime64("2021-01-07", "ns"),
    slice("2021-01-05", "2021-01-07"), slice(None, "2021-01-06"), slice("2021-01-05 12:00", None),
    ["2021-01-07", "2021-01-04", "2021-01-07"], [True, False] * 3,
    ("2021-01-05", "close"), ("2021-01-05", ["flag", "close"]), ("2021-01-05", slice("volume", None)),
    (slice("2021-01-05", "2021-01-06"), "volume"), ([True, False] * 3, ["close"]), (slice(None), slice("close", "volume")),
]


@pytest.mark.parametrize("key", LOC_KEYS, ids=[repr(k) for k in LOC_KEYS])
def test_loc_reads_match_pandas(key):
    df, pdf = pair(6, index=days(6))
    assert_result(df.loc[key], pdf.loc[key])


def test_loc_on_string_and_int_indexes():
    df, pdf = pair(4, index=["a", "b", "c", "d"])
    assert_row(df.loc["b"], pdf.loc["b"])
    assert_frame(df.loc["b":"c"], pdf.loc["b":"c"])
    assert_frame(df.loc[["d"]], pdf.loc[["d"]])
    assert df.loc["a", "volume"] == 100
    with pytest.raises(KeyError, match="label must be a string for a string index"):
        df.loc[0]
    idf, ipdf = pair(4, index=[7, 3, 9, 1])
    assert_row(idf.loc[9], ipdf.loc[9])


@pytest.mark.parametrize(
    "key, expected_days",
    [("2021", [0, 1, 2, 3, 4, 5]), (" 2021-02 ", [3, 4, 5]), ("2021-01", [0, 1, 2])],
)
def test_partial_dates_select_a_year_or_month(key, expected_days):
    index = days(6, "2021-01-04", 10)
    df, pdf = pair(6, index=index)
    assert_frame(df.loc[key], pdf.iloc[expected_days])


def test_partial_date_in_the_index_zone():
    # 2020-12-31T20:00Z is already 2021 in Tokyo (UTC+9).
    index = np.array(["2020-12-31T14:00", "2020-12-31T16:00", "2021-01-31T15:30"], dtype="datetime64[ns]")
    df = DataFrame({"v": [1.0, 2.0, 3.0]}, index=index)
    assert record(df.loc["2021"])["columns"]["v"] == [3.0]
    tokyo = df._set_index_tz("Asia/Tokyo")
    assert record(tokyo.loc["2021"])["columns"]["v"] == [2.0, 3.0]
    assert record(tokyo.loc["2021-02"])["columns"]["v"] == [3.0]
    utc = df._set_index_tz("UTC")
    assert record(utc.loc["2020"])["columns"]["v"] == [1.0, 2.0]
    ny = df._set_index_tz("America/New_York")
    assert record(ny.loc["2021-01"])["columns"]["v"] == [3.0]


@pytest.mark.parametrize("key", ["1999", "2021-03", "2021-13", "2021/01"])
def test_partial_dates_without_rows(key):
    df, _ = pair(3, index=days(3))
    with pytest.raises(KeyError):
        df.loc[key]


def test_partial_date_message_names_the_text():
    df, _ = pair(3, index=days(3))
    with pytest.raises(KeyError) as info:
        df.loc[" 1999 "]
    assert info.value.args[0] == 'label " 1999 " not found'


def test_partial_dates_are_ordinary_labels_in_two_part_keys():
    df, _ = pair(3, index=days(3))
    with pytest.raises(KeyError, match='invalid datetime label "2021"'):
        df.loc["2021", "close"]


def test_timestamps_match_by_instant_across_zones():
    df, _ = pair(3, index=days(3))
    utc = df._set_index_tz("UTC")
    assert utc.loc["2021-01-05T09:00:00+09:00", "volume"] == 101
    assert utc.at["2021-01-05 00:00", "volume"] == 101
    tokyo = df._set_index_tz("Asia/Tokyo")
    assert tokyo.at["2021-01-05 09:00", "volume"] == 101


@pytest.mark.parametrize(
    "key, exc, message",
    [
        ("2021-02-01", KeyError, "label not found"),
        ("tomorrow", KeyError, 'invalid datetime label "tomorrow"'),
        (None, ValueError, "None is not a valid timestamp; a missing instant is sarnel.NA"),
        (1.5, KeyError, "label must be a datetime string, integer, or numpy datetime64"),
        (("2021-01-04", "nope"), KeyError, 'column "nope" not found'),
        (("2021-01-04", 3), TypeError, "loc column selector must be a name, name list, or name slice"),
        (("2021-01-04", ["close", 3]), TypeError, "loc column selector must be a name, name list, or name slice"),
        ((slice(None), slice("volume", "close")), ValueError, "index length 3 != frame height 0"),
        (("2021-01-04", "2021-01-05", "close"), KeyError, "label must be a datetime string"),
    ],
)
def test_loc_refusals(key, exc, message):
    df, _ = pair(3, index=days(3))
    with pytest.raises(exc) as info:
        df.loc[key]
    assert message in str(info.value.args[0])


def test_a_pair_of_labels_on_a_string_index_is_label_and_column():
    df, _ = pair(3, index=["a", "b", "c"])
    with pytest.raises(KeyError, match='column "b" not found'):
        df.loc[("a", "b")]


def test_bounded_frames_hide_their_margin_from_indexers():
    df = DataFrame({"a": [float(i) for i in range(8)]}, index=list(range(100, 108)), window=3, max_lookback=5)
    assert df.at[105, "a"] == 5.0 and df.loc[107, "a"] == 7.0
    with pytest.raises(KeyError, match="label not found"):
        df.at[104, "a"]
    with pytest.raises(KeyError, match="label not found"):
        df.loc[100]
    assert record(df.loc[[True, False, True]])["columns"]["a"] == [5.0, 7.0]
    got = df.iloc[:]
    assert record(got)["window"] is None and record(got)["height"] == 3


@pytest.mark.parametrize("read", [lambda df: df.iloc[0], lambda df: df.iat[0, 0], lambda df: df.loc[0], lambda df: df.at[0, "a"]])
def test_every_indexer_read_refuses_a_stale_frame(read):
    df = DataFrame({"a": [1.0, 2.0], "sig": [0.0, 0.0]})
    mark_computed(df, "sig")
    df.append({"a": 3.0})
    with pytest.raises(ValueError, match="stale computed"):
        read(df)


def test_indexers_see_the_frame_as_it_is_now():
    df, _ = pair(2)
    ix = df.iloc
    df.append({"close": 1.0, "volume": 1, "flag": True})
    assert record(ix[-1])["columns"]["close"] == [1.0]
    with pytest.raises(TypeError, match="No constructor defined"):
        type(ix)()


def test_at_does_not_evaluate_directives():
    df, _ = pair(2)
    with pytest.raises(KeyError, match='column "ma:3" not found'):
        df.at[0, "ma:3"]


# ---- assignment through indexers


@pytest.mark.parametrize(
    "data, value, stored",
    [
        ([1, 2], 7, 7),
        ([1, 2], 2.0, 2),
        ([1, 2], True, 1),
        ([1, 2], np.int32(-5), -5),
        ([1, 2], None, NA),
        ([1, 2], s.NA, NA),
        ([1.0, 2.0], True, 1.0),
        ([1.0, 2.0], float("nan"), "nan"),
        ([1.0, 2.0], 3, 3.0),
        ([True, False], True, True),
        ([True, False], np.True_, True),
        ([True, False], None, NA),
        (["x", "y"], "up", "up"),
        (["x", "y"], None, NA),
        (np.array(["2021-01-01", "2021-01-02"], dtype="datetime64[ns]"), "2021-01-04 09:30", int(np.datetime64("2021-01-04T09:30", "ns").astype("int64"))),
        (np.array(["2021-01-01", "2021-01-02"], dtype="datetime64[ns]"), s.NA, None),
        (np.array([1, 2], dtype="int32"), 2**31 - 1, 2**31 - 1),
        (np.array([1.0, 2.0], dtype="float32"), 0.1, float(np.float32(0.1))),
    ],
)
def test_assigned_value_dtype_rules(data, value, stored):
    df = DataFrame({"c": data})
    df.iat[0, 0] = value
    cell = record(df)["columns"]["c"][0]
    if stored == "nan":
        assert math.isnan(cell)
    elif stored is NA:
        assert cell is NA
    else:
        assert cell == stored and type(cell) is type(stored)


@pytest.mark.parametrize(
    "data, value, exc, message",
    [
        ([1, 2], 2.5, TypeError, "value 2.5 does not fit int64"),
        ([1, 2], "x", TypeError, "expected a number"),
        ([1, 2], 2.0**64, TypeError, "value 18446744073709552000 does not fit int64"),
        (np.array([1, 2], dtype="int32"), 2**31, TypeError, "value 2147483648 does not fit int32"),
        ([True, False], 1, TypeError, "expected a bool"),
        ([1.0, 2.0], "x", TypeError, "expected a number"),
        (["x", "y"], 5, TypeError, "expected a string"),
        (np.array(["2021-01-01", "2021-01-02"], dtype="datetime64[ns]"), "tomorrow", KeyError, 'invalid datetime label "tomorrow"'),
        (np.array(["2021-01-01", "2021-01-02"], dtype="datetime64[ns]"), -(2**63), ValueError, "NaT (i64::MIN) is not a valid timestamp"),
    ],
)
def test_refused_values_change_nothing(data, value, exc, message):
    df = DataFrame({"c": data, "sig": [0.0, 0.0]})
    mark_computed(df, "sig")
    before = record(df)
    with pytest.raises(exc) as info:
        df.iat[0, 0] = value
    assert message in str(info.value.args[0])
    with pytest.raises(exc):
        df.loc[[True, False], "c"] = value
    assert record(df) == before


def test_values_of_other_type_names_na():
    class NAType:
        pass

    df = DataFrame({"i": [1, 2]})
    df.iat[1, 0] = NAType()
    assert record(df)["columns"]["i"][1] is NA


def test_loc_and_iloc_assignment_match_pandas():
    df, pdf = pair(6, index=days(6))
    mask = [True, False, True, False, False, True]
    df.loc[mask, "close"] = [1.0, 2.0, 3.0]
    pdf.loc[mask, "close"] = [1.0, 2.0, 3.0]
    df.loc["2021-01-05":"2021-01-06", "volume"] = 7
    pdf.loc["2021-01-05":"2021-01-06", "volume"] = 7
    df.iloc[0:2, 0] = [5.0, 6.0]
    pdf.iloc[0:2, 0] = [5.0, 6.0]
    df.iloc[-1, 1] = 1
    pdf.iloc[-1, 1] = 1
    df.at["2021-01-08", "close"] = 0.5
    pdf.at["2021-01-08", "close"] = 0.5
    assert_frame(df, pdf)


@pytest.mark.parametrize(
    "assign, exc, message",
    [
        (lambda df: df.loc.__setitem__(([True, True, True], "close"), [1.0, 2.0]), ValueError, "cannot assign 2 values to 3 selected rows"),
        (lambda df: df.loc.__setitem__(([True, True, False], "flag"), [1, 0]), TypeError, "expected a bool column, got int64"),
        (lambda df: df.loc.__setitem__(([True, True, False], ["close", "volume"]), 1.0), TypeError, "loc assignment column must be a single column name"),
        (lambda df: df.loc.__setitem__(([True, True, False], "new"), 1.0), KeyError, 'column "new" not found'),
        (lambda df: df.loc.__setitem__("2021-01-04", 1.0), TypeError, "loc assignment needs a (rows, column) key, e.g. df.loc[mask, 'col'] = value"),
        (lambda df: df.loc.__setitem__((1, 2, 3), 1.0), TypeError, "loc assignment key must be (rows, column)"),
        (lambda df: df.iloc.__setitem__((slice(0, 2), "close"), 1.0), TypeError, "'str' object cannot be interpreted as an integer"),
        (lambda df: df.iloc.__setitem__((0, 5), 1.0), IndexError, "index out of range"),
        (lambda df: df.iloc.__setitem__(0, 1.0), TypeError, "iloc assignment needs a (rows, column) key, e.g. df.iloc[mask, 'col'] = value"),
        (lambda df: df.iat.__setitem__((3, 0), 1.0), IndexError, "index out of range"),
        (lambda df: df.at.__setitem__(("2021-02-01", "nope"), 1.0), KeyError, "label not found"),
        (lambda df: df.loc.__setitem__(([False] * 3, "close"), "x"), TypeError, "expected a number"),
        (lambda df: df.iat.__delitem__((0, 0)), NotImplementedError, "can't delete item"),
        (lambda df: df.loc.__delitem__((0, "close")), NotImplementedError, "can't delete item"),
    ],
)
def test_indexer_assignment_refusals_change_nothing(assign, exc, message):
    df, _ = pair(3, index=days(3))
    before = record(df)
    with pytest.raises(exc) as info:
        assign(df)
    assert message in str(info.value.args[0])
    assert record(df) == before


def test_indexer_writes_reset_other_cached_columns():
    df = DataFrame({"a": [1.0, 2.0], "A": [0.0, 0.0], "B": [0.0, 0.0]})
    mark_computed(df, "A")
    mark_computed(df, "B")
    df.iat[0, 0] = 5.0
    with pytest.raises(ValueError, match="stale computed"):
        df.iat[1, 0] = 6.0
    fresh = DataFrame({"a": [1.0, 2.0], "A": [0.0, 0.0], "B": [0.0, 0.0]})
    mark_computed(fresh, "A")
    mark_computed(fresh, "B")
    fresh.iat[0, 1] = 1.0
    comp = record(fresh)["computed"]
    assert "A" not in comp and comp["B"]["valid_rows"] == 0
    empty = DataFrame({"a": [1.0, 2.0], "B": [0.0, 0.0]})
    mark_computed(empty, "B")
    empty.loc[[False, False], "a"] = 1.0
    assert record(empty)["computed"]["B"]["valid_rows"] == 0


def test_bounded_indexer_writes_hit_visible_rows():
    df = DataFrame({"a": [float(i) for i in range(8)]}, index=list(range(100, 108)), window=3, max_lookback=5)
    df.iat[0, 0] = -1.0
    df.at[107, "a"] = -2.0
    df.iloc[[True, False, False], 0] = -3.0
    cells = record(df)["columns"]["a"]
    assert cells[5] == -3.0 and cells[7] == -2.0 and cells[4] == 4.0
    with pytest.raises(KeyError, match="label not found"):
        df.at[104, "a"] = 0.0


def test_a_series_taken_before_an_indexer_write_keeps_its_value():
    df, _ = pair(3)
    before = df["close"]
    df.at[1, "close"] = 99.0
    assert values(before) == [10.0, 11.0, 12.0]


def test_stale_frames_refuse_indexer_writes():
    df = DataFrame({"a": [1.0], "sig": [0.0]})
    mark_computed(df, "sig")
    df.append({"a": 2.0})
    with pytest.raises(ValueError, match="stale computed"):
        df.iat[0, 0] = 1.0


def test_reentering_a_frame_held_by_an_indexer_write_is_a_runtime_error():
    df = DataFrame({"a": [1.0, 2.0]})

    class Reads:
        def __float__(self):
            df.iloc[0]
            return 5.0

    class Writes:
        def __float__(self):
            df.iat[1, 0] = 0.0
            return 5.0

    class Appends:
        def __float__(self):
            df.append({"a": 1.0})
            return 1.0

    # An ordinary Exception, so a feeder loop's `except Exception` survives a conflict.
    for assign, message in [
        (lambda: df.iat.__setitem__((0, 0), Reads()), "Already mutably borrowed"),
        (lambda: df.iat.__setitem__((0, 0), Writes()), "Already borrowed"),
        (lambda: df.loc.__setitem__((0, "a"), Writes()), "Already borrowed"),
        (lambda: df.__setitem__([True, False], Appends()), "Already borrowed"),
    ]:
        with pytest.raises(RuntimeError) as info:
            assign()
        assert type(info.value) is RuntimeError and str(info.value) == message
    assert record(df)["columns"]["a"] == [1.0, 2.0]
