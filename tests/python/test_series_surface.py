"""The Series record's surface: properties, length, truth value, item access and the indexers."""

import re

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA

AMBIGUOUS = "The truth value of a Series is ambiguous — use s.any() or s.all()"
NA_MASK = (
    "boolean mask/condition contains sarnel.NA; an unknown signal is not treated as False — fill or drop the NA "
    "before masking"
)


def series(values, index=None, name="x"):
    df = TF._probe_from_pandas(pd.DataFrame({name: values}, index=index))
    return TF._probe_column_series(df, name)


INT_INDEX = pd.Index([10, 20, 30])
DT_INDEX = pd.to_datetime(["2021-01-04", "2021-01-05", "2021-02-01"])


def test_series_class_has_no_constructor():
    with pytest.raises(TypeError):
        sarnel_rs.Series()


@pytest.mark.parametrize(
    "values, dtype",
    [
        ([1.0, 2.0], "float64"),
        (np.array([1, 2], dtype=np.float32), "float32"),
        ([True, False], "bool"),
        ([1, 2], "int64"),
        (np.array([1, 2], dtype=np.int32), "int32"),
        (["a", "b"], "str"),
        (pd.to_datetime(["2021-01-04", "2021-01-05"]), "datetime64[ns]"),
    ],
)
def test_dtype_names_every_kind(values, dtype):
    s = series(values)
    assert s.dtype == dtype
    assert s.shape == (2,)
    assert len(s) == 2


def test_name_and_index_arrays():
    s = series([1.0, 2.0, 3.0], name="close")
    assert s.name == "close"
    idx = s.index
    assert idx.dtype == np.int64 and idx.tolist() == [0, 1, 2]
    idx[0] = 99  # a new array on every read
    assert s.index.tolist() == [0, 1, 2]
    assert series([1.0, 2.0, 3.0], index=DT_INDEX).index.dtype == np.dtype("datetime64[ns]")
    text = series([1.0, 2.0], index=pd.Index(["a", "b"])).index
    assert text.dtype == object and text.tolist() == ["a", "b"]


@pytest.mark.parametrize(
    "index, tz",
    [
        (None, None),
        (pd.Index(["a", "b", "c"]), None),
        (DT_INDEX, None),
        (DT_INDEX.tz_localize("UTC"), "UTC"),
        (DT_INDEX.tz_localize("+05:30"), "+05:30"),
        (DT_INDEX.tz_localize("Asia/Tokyo"), "Asia/Tokyo"),
    ],
)
def test_tz_names_the_index_zone(index, tz):
    assert series([1.0, 2.0, 3.0], index=index).tz == tz


@pytest.mark.parametrize(
    "values, expected",
    [
        ([0.0], False),
        ([-0.0], False),
        ([0], False),
        ([False], False),
        ([True], True),
        ([np.nan], True),
        ([""], True),
        (["x"], True),
        ([2.5], True),
        (pd.to_datetime(["1970-01-01"]), False),
        (pd.to_datetime(["2021-01-01"]), True),
    ],
)
def test_truth_of_one_row(values, expected):
    assert bool(series(values)) is expected


@pytest.mark.parametrize(
    "values",
    [pd.array([None], dtype="Int64"), pd.array([None], dtype="boolean"), pd.array([None], dtype="string"), pd.to_datetime([None])],
)
def test_truth_of_one_missing_cell_is_ambiguous(values):
    with pytest.raises(ValueError, match="^boolean value of NA is ambiguous$"):
        bool(series(values))


@pytest.mark.parametrize("values", [[], [1.0, 2.0]])
def test_truth_of_other_lengths_is_ambiguous(values):
    s = series(np.array(values, dtype=np.float64))
    with pytest.raises(ValueError) as e:
        bool(s)
    assert str(e.value) == AMBIGUOUS


def test_dt_accessor_only_for_datetimes():
    s = series([1, 2])
    with pytest.raises(AttributeError, match="^Can only use .dt accessor with datetimelike values$"):
        s.dt
    assert type(series(DT_INDEX).dt).__name__ == "DatetimeAccessor"


# ---- item access ----


def test_integer_keys_are_positions_even_on_an_integer_index():
    s = series([1.0, 2.0, 3.0], index=INT_INDEX)
    assert s[1] == 2.0
    assert s.loc[20] == 2.0 and s.at[20] == 2.0
    with pytest.raises(KeyError, match="label not found"):
        s.loc[1]


@pytest.mark.parametrize(
    "key, expected",
    [(0, 1.0), (-1, 3.0), (True, 2.0), (np.int64(2), 3.0), (np.int32(-3), 1.0)],
)
def test_position_keys(key, expected):
    s = series([1.0, 2.0, 3.0])
    assert s[key] == expected
    assert s.iloc[key] == expected
    assert s.iat[key] == expected


@pytest.mark.parametrize("key", [3, -4, 2**40])
def test_position_out_of_range(key):
    s = series([1.0, 2.0, 3.0])
    for read in (lambda: s[key], lambda: s.iloc[key]):
        with pytest.raises(IndexError, match="^index out of range$"):
            read()


@pytest.mark.parametrize(
    "values, expected_type",
    [
        ([1.5], np.float64),
        (np.array([1.5], dtype=np.float32), np.float32),
        ([True], np.bool_),
        ([7], np.int64),
        (np.array([7], dtype=np.int32), np.int32),
        (["t"], str),
    ],
)
def test_cells_come_back_as_numpy_scalars(values, expected_type):
    assert type(series(values)[0]) is expected_type


@pytest.mark.parametrize(
    "values",
    [pd.array([None], dtype="Int64"), pd.array([None], dtype="boolean"), pd.array([None], dtype="string"), pd.to_datetime([None])],
)
def test_missing_cells_come_back_as_na(values):
    assert series(values)[0] is NA


def test_nan_cell_stays_a_float_nan():
    v = series([np.nan])[0]
    assert type(v) is np.float64 and np.isnan(v)


@pytest.mark.parametrize(
    "mask, rows",
    [
        ([True, False, True], [0, 2]),
        ((False, False, False), []),
        ([np.True_, np.False_, np.True_], [0, 2]),
        (np.array([False, True, True]), [1, 2]),
    ],
)
def test_masks_select_rows_and_gather_labels(mask, rows):
    s = series([1.0, 2.0, 3.0], index=INT_INDEX, name="c")
    out = s[mask]
    assert out.to_list() == [[1.0, 2.0, 3.0][r] for r in rows]
    assert out.index.tolist() == [[10, 20, 30][r] for r in rows]
    assert out.name == "c"


def test_bool_series_mask_applies_by_position():
    s = series([1.0, 2.0, 3.0], index=INT_INDEX)
    m = series([True, False, True])  # range index: never aligned
    assert s[m].to_list() == [1.0, 3.0]


def test_bool_series_mask_with_na_is_refused():
    s = series([1.0, 2.0])
    m = series(pd.array([True, None], dtype="boolean"))
    with pytest.raises(ValueError) as e:
        s[m]
    assert str(e.value) == NA_MASK


def test_mask_length_mismatch():
    s = series([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match=r"^boolean mask length 2 != series length 3$"):
        s[[True, False]]
    with pytest.raises(ValueError, match=r"^boolean mask length 4 != series length 3$"):
        s[[True, False, True, True]] = 1.0


def test_bool_array_mask_reads_any_nonzero_byte_as_true():
    # NumPy calls every nonzero byte of a bool array True (a view of other bytes holds 2 or 255).
    mask = np.array([0, 2, 255, 1], dtype=np.uint8).view(bool)
    values = [1.0, 2.0, 3.0, 4.0]
    want = np.array(values)[mask].tolist()
    s = series(values)
    assert s[mask].to_list() == want
    frame = sarnel_rs.DataFrame({"x": values})
    assert frame[mask]["x"].to_list() == want
    s[mask] = 0.0
    assert s.to_list() == np.where(mask, 0.0, values).tolist()


def test_non_contiguous_bool_array_is_refused():
    s = series([1.0, 2.0, 3.0])
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        s[np.array([True, False, True, False, True, False])[::2]]


def test_float_series_key_is_not_a_mask():
    s = series([1.0, 2.0])
    with pytest.raises(KeyError):
        s[series([1.0, 0.0])]


def test_empty_list_falls_through_to_the_label_path():
    with pytest.raises(KeyError, match="label must be a datetime string, integer, or numpy datetime64"):
        series([1.0])[[]]


def test_label_keys_by_index_kind():
    assert series([1.0, 2.0, 3.0], index=DT_INDEX)["2021-01-05"] == 2.0
    text = series([1.0, 2.0], index=pd.Index(["a", "b"]))
    assert text["b"] == 2.0
    with pytest.raises(KeyError, match="label must be a string for a string index"):
        text.loc[1.5]
    with pytest.raises(KeyError, match="label not found"):
        text["z"]


@pytest.mark.parametrize(
    "key, positions",
    [
        (slice(1, 3), [1, 2]),
        (slice(None, None, -1), [2, 1, 0]),
        (slice(None), [0, 1, 2]),
        (slice(None, None, 2), [0, 2]),
        (slice(-2, None), [1, 2]),
        (slice(5, 9), []),
        # steps up to the 64-bit limit take one row and stop
        (slice(1, None, 2**63 - 1), [1]),
        (slice(2, None, 2**63 - 2), [2]),
        (slice(1, 3, 2**62), [1]),
        (slice(None, None, -(2**63 - 1)), [2]),
        (slice(1, None, -(2**63 - 1)), [1]),
    ],
)
def test_slices_gather_rows_and_integer_labels(key, positions):
    s = series([1.0, 2.0, 3.0], name="c")
    for out in (s[key], s.iloc[key], s.iat[key]):
        assert out.to_list() == [[1.0, 2.0, 3.0][p] for p in positions]
        assert out.index.dtype == np.int64 and out.index.tolist() == positions
        assert out.name == "c"


def test_zero_step_slice_is_pythons_error():
    with pytest.raises(ValueError):
        series([1.0])[::0]


def test_datetime_label_slice_includes_both_ends_and_ignores_step():
    s = series([1.0, 2.0, 3.0], index=DT_INDEX.tz_localize("UTC"))
    out = s.loc["2021-01-04":"2021-02-01"]
    assert out.to_list() == [1.0, 2.0, 3.0]
    assert out.tz == "UTC"
    assert s.loc["2021-01-05"::2].to_list() == [2.0, 3.0]
    assert s.loc[:"2021-01-04"].to_list() == [1.0]


def test_iloc_refuses_other_keys():
    s = series([1.0, 2.0])
    for key in (1.5, "a", [0]):
        with pytest.raises(IndexError, match="^iloc key must be an integer or slice$"):
            s.iloc[key]


def test_indexers_refuse_assignment():
    s = series([1.0, 2.0])
    with pytest.raises(TypeError):
        s.loc[0] = 1.0
    with pytest.raises(TypeError):
        s.iloc[0] = 1.0


# ---- assignment ----


@pytest.mark.parametrize(
    "values, key, value, expected",
    [
        ([1, 2, 3], 0, None, [NA, 2, 3]),
        ([1, 2, 3], -1, 9, [1, 2, 9]),
        ([1.0, 2.0, 3.0], [True, False, True], 5, [5.0, 2.0, 5.0]),
        ([1.0, 2.0, 3.0], 1, np.nan, [1.0, np.nan, 3.0]),
        (["a", "b"], 1, "z", ["a", "z"]),
        ([True, False], 1, True, [True, True]),
    ],
)
def test_assignment_writes_cells(values, key, value, expected):
    s = series(values)
    s[key] = value
    got = s.to_list()
    for g, e in zip(got, expected):
        if isinstance(e, float) and np.isnan(e):
            assert np.isnan(g)
        else:
            assert g is e or g == e


# A written value follows the frame's cell rule: a whole float fits an int column, and the refusals
# name what the column takes.
@pytest.mark.parametrize(
    "values, value, expected",
    [
        ([1, 2], 2.0, [2, 2]),
        ([1, 2], np.float64(-3.0), [-3, 2]),
        ([1, 2], np.float32(4.0), [4, 2]),
        (np.array([1, 2], dtype=np.int32), 3.0, [3, 2]),
        ([1, 2], True, [1, 2]),
        ([1.0, 2.0], np.int32(5), [5.0, 2.0]),
        ([True, False], np.bool_(False), [False, False]),
    ],
)
def test_assignment_writes_a_value_the_column_can_hold(values, value, expected):
    s = series(values)
    dtype = s.dtype
    s[0] = value
    assert s.dtype == dtype and s.to_list() == expected
    m = series(values)
    m[[True, False]] = value
    assert m.to_list() == expected


@pytest.mark.parametrize(
    "values, value, message",
    [
        ([1, 2], 2.5, "value 2.5 does not fit int64"),
        ([1, 2], 2**63, "value 9223372036854776000 does not fit int64"),
        ([1, 2], "x", "expected a number"),
        (np.array([1, 2], dtype=np.int32), 2**31, "value 2147483648 does not fit int32"),
        ([1.0, 2.0], "x", "expected a number"),
        ([True, False], 1, "expected a bool"),
        (["a", "b"], 1, "expected a string"),
    ],
)
def test_assignment_refuses_a_value_the_column_cannot_hold(values, value, message):
    s = series(values)
    before = s.to_list()
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        s[0] = value
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        s[[True, False]] = value
    assert s.to_list() == before
    # the frame's positional assignment writes by the same rule
    df = sarnel_rs.DataFrame({"x": values})
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        df.iat[0, 0] = value


def test_series_as_its_own_mask():
    s = series([True, False, True])
    s[s] = False
    assert s.to_list() == [False, False, False]
    f = series([0.0, 1.0, 2.0])
    m = series([False, True, True])
    f[m] = f[0]
    assert f.to_list() == [0.0, 0.0, 0.0]


def test_all_false_mask_leaves_values():
    s = series([1.0, 2.0])
    s[[False, False]] = 7.0
    assert s.to_list() == [1.0, 2.0]


@pytest.mark.parametrize("key", [slice(0, 2), "a", 1.5])
def test_assignment_key_must_be_mask_or_position(key):
    s = series([1.0, 2.0])
    with pytest.raises(TypeError, match="^Series assignment takes a boolean mask or an integer position$"):
        s[key] = 1.0
    assert s.to_list() == [1.0, 2.0]


def test_assignment_out_of_range_and_wrong_kind_change_nothing():
    s = series([1, 2])
    with pytest.raises(IndexError, match="^index out of range$"):
        s[2] = 1
    with pytest.raises(TypeError):
        s[0] = "text"
    assert s.to_list() == [1, 2]


def test_deletion_is_refused():
    s = series([1.0])
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del s[0]
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del s["anything"]


def test_indexers_and_taken_series_are_snapshots():
    df = TF._probe_from_pandas(pd.DataFrame({"x": [1.0, 2.0]}))
    s = TF._probe_column_series(df, "x")
    loc, iloc, head = s.loc, s.iloc, s[0:1]
    s[0] = 99.0
    assert loc[0] == 1.0 and iloc[0] == 1.0 and head.to_list() == [1.0]
    assert TF._probe_column_series(df, "x").to_list() == [1.0, 2.0]  # the frame never sees it


# ---- zones ----


def test_localize_then_convert_keeps_instants_and_name():
    s = series([1.0, 2.0, 3.0], index=DT_INDEX, name="c")
    utc = s.tz_localize("UTC")
    assert utc.tz == "UTC" and utc.name == "c"
    tokyo = utc.tz_convert(tz="Asia/Tokyo")
    assert tokyo.tz == "Asia/Tokyo"
    assert tokyo.index.tolist() == utc.index.tolist() == s.index.tolist()
    assert tokyo.to_list() == [1.0, 2.0, 3.0]
    assert s.tz is None  # the receiver is unchanged
    assert s.tz_localize("+05:30").tz == "+05:30"


@pytest.mark.parametrize(
    "index, method, exc, message",
    [
        (DT_INDEX, "tz_convert", TypeError, "cannot tz_convert a tz-naive DatetimeIndex; use tz_localize to anchor it first"),
        (DT_INDEX.tz_localize("UTC"), "tz_localize", TypeError, "index is already tz-aware (UTC); use tz_convert"),
        (None, "tz_localize", TypeError, "tz_localize requires a DatetimeIndex"),
        (None, "tz_convert", TypeError, "tz_convert requires a DatetimeIndex"),
    ],
)
def test_zone_state_errors(index, method, exc, message):
    s = series([1.0, 2.0, 3.0], index=index)
    with pytest.raises(exc) as e:
        getattr(s, method)("UTC")
    assert str(e.value) == message


def test_localize_into_a_gap_fails_whole():
    s = series([1.0], index=pd.to_datetime(["2021-03-14 02:30"]))
    with pytest.raises(ValueError, match="^wall-clock 2021-03-14 02:30:00 does not exist in America/New_York"):
        s.tz_localize("America/New_York")
    assert s.tz is None


@pytest.mark.parametrize("tz, exc", [(1, TypeError), ("", ValueError), ("Not/AZone", ValueError)])
def test_zone_argument_errors(tz, exc):
    s = series([1.0], index=pd.to_datetime(["2021-01-04"]))
    with pytest.raises(exc):
        s.tz_localize(tz)
