"""df[key] = value: column assignment, boolean-mask and frame-mask assignment, on unbounded and
bounded frames, their effect on cached columns, and that a refused assignment changes nothing."""
import math

import numpy as np
import pytest

import sarnel_rs as s
from frame_probe import NA, mark_computed, record, same, values

DataFrame = s.DataFrame


def floats3():
    return DataFrame({"a": [0.0, 1.0, 2.0], "b": [3.0, 0.0, 5.0]})


def bounded8():
    return DataFrame({"a": [float(i) for i in range(8)], "n": list(range(8))}, window=3, max_lookback=5)


# ---- column assignment


@pytest.mark.parametrize(
    "value, dtype, cells",
    [
        (5, "float64", [5.0, 5.0, 5.0]),
        (2.5, "float64", [2.5] * 3),
        (np.int32(4), "float64", [4.0] * 3),
        (True, "bool", [True] * 3),
        (np.False_, "bool", [False] * 3),
        ([1, 2, 3], "int64", [1, 2, 3]),
        (["x", None, "z"], "str", ["x", NA, "z"]),
        (np.array([1.5, 2.5, 3.5], dtype="float32"), "float32", [1.5, 2.5, 3.5]),
        (np.array([7.0]).repeat(3), "float64", [7.0] * 3),
    ],
)
def test_column_assignment_dtypes(value, dtype, cells):
    df = floats3()
    df["x"] = value
    assert df.dtypes["x"] == dtype and same(record(df)["columns"]["x"], cells)
    assert df.columns == ["a", "b", "x"]


def test_series_value_is_placed_by_position():
    df = floats3()
    df["x"] = DataFrame({"v": [7, 8, 9]}, index=[30, 20, 10])["v"]
    assert record(df)["columns"]["x"] == [7, 8, 9]


def test_replacing_a_column_keeps_its_position_and_takes_the_new_dtype():
    df = floats3()
    df["a"] = ["p", "q", "r"]
    assert df.columns == ["a", "b"] and df.dtypes["a"] == "str"


@pytest.mark.parametrize(
    "value, exc, message",
    [
        ("A", TypeError, "column values must be a 1-D numeric array, a list of numbers, or a list of strings"),
        (None, TypeError, "column values must be"),
        ([1.0, 2.0], ValueError, 'new column "x" has length 2 but frame height is 3'),
    ],
)
def test_refused_column_values_change_nothing(value, exc, message):
    df = floats3()
    mark_computed(df, "b")
    before = record(df)
    with pytest.raises(exc, match=message):
        df["x"] = value
    assert record(df) == before


def test_bounded_column_assignment_fills_the_visible_rows():
    df = bounded8()
    df["x"] = [1.0, 2.0, 3.0]
    cells = record(df)["columns"]["x"]
    assert all(math.isnan(c) for c in cells[:5]) and cells[5:] == [1.0, 2.0, 3.0]
    df["y"] = 1.5
    assert record(df)["columns"]["y"] == [1.5] * 8
    with pytest.raises(ValueError, match="length of values \\(8\\) does not match the window length \\(3\\)"):
        df["z"] = [0.0] * 8
    df["n"] = [1, None, 3]
    assert same(record(df)["columns"]["n"], [NA] * 5 + [1, NA, 3])


def test_bounded_frame_without_hidden_rows_needs_its_height():
    df = DataFrame({"a": [1.0, 2.0]}, window=3, max_lookback=1)
    with pytest.raises(ValueError, match='new column "x" has length 3 but frame height is 2'):
        df["x"] = [1.0, 2.0, 3.0]


def test_first_column_sets_the_height_of_an_empty_frame():
    df = DataFrame({})
    df["a"] = [1.0, 2.0]
    assert df.shape == (2, 1) and list(df.index) == [0, 1]


def test_column_assignment_cache_effects():
    df = DataFrame({"close": [1.0, 2.0], "A": [0.1, 0.2], "B": [0.3, 0.4]})
    mark_computed(df, "A")
    mark_computed(df, "B")
    df["new"] = 1.0
    assert record(df)["computed"]["A"]["valid_rows"] == 2
    df["close"] = [5.0, 6.0]
    comp = record(df)["computed"]
    assert comp["A"]["valid_rows"] == 0 and comp["B"]["valid_rows"] == 0
    with pytest.raises(ValueError, match="stale computed"):
        df.iloc[0]
    df["A"] = [9.0, 9.0]
    assert not df.is_computed("A") and df.is_computed("B") and values(df["A"]) == [9.0, 9.0]


def test_assignment_under_directive_text_makes_a_plain_column():
    df = floats3()
    df["ma:5"] = [1.0, 2.0, 3.0]
    assert not df.is_computed("ma:5") and values(df["ma:5"]) == [1.0, 2.0, 3.0]


def test_assignment_works_on_a_stale_frame():
    df = DataFrame({"a": [1.0], "sig": [1.0]})
    mark_computed(df, "sig")
    df.append({"a": 2.0})
    df["x"] = 3.0
    df[[True, False]] = 0.0
    assert record(df)["columns"]["a"] == [0.0, 2.0]


def test_deletion_is_refused():
    df = floats3()
    for key in ("a", "nope"):
        with pytest.raises(NotImplementedError, match="can't delete item"):
            del df[key]


# ---- boolean masks


def test_mask_writes_every_column_like_pandas():
    import pandas as pd

    df = floats3()
    pdf = pd.DataFrame({"a": [0.0, 1.0, 2.0], "b": [3.0, 0.0, 5.0]})
    df[[True, False, True]] = 0.0
    pdf[[True, False, True]] = 0.0
    assert record(df)["columns"] == {k: v.tolist() for k, v in pdf.items()}


@pytest.mark.parametrize(
    "extra, value, exc, message",
    [
        ({"f": [True, False, True]}, 0.0, TypeError, "expected a bool"),
        ({"t": ["x", "y", "z"]}, 0.0, TypeError, "expected a string"),
        ({"i": [1, 2, 3]}, 2.5, TypeError, "value 2.5 does not fit int64"),
        ({"j": np.array([1, 2, 3], dtype="int32")}, 2**31, TypeError, "value 2147483648 does not fit int32"),
        ({"d": np.array(["2021-01-01"] * 3, dtype="datetime64[ns]")}, 1.0, KeyError, "label must be a datetime string"),
    ],
)
@pytest.mark.parametrize("bounded", [False, True])
def test_refused_mask_values_change_nothing(extra, value, exc, message, bounded):
    data = {"a": [0.0, 1.0, 2.0]}
    data.update(extra)
    df = DataFrame(data, window=3, max_lookback=0) if bounded else DataFrame(data)
    mark_computed(df, "a")
    before = record(df)
    with pytest.raises(exc, match=message):
        df[[True, False, True]] = value
    assert record(df) == before


def test_mask_none_writes_missing_cells_of_every_dtype():
    df = DataFrame({"f": [1.0, 2.0], "i": [1, 2], "b": [True, True], "t": ["x", "y"], "d": np.array(["2021-01-01"] * 2, dtype="datetime64[ns]")})
    df[[False, True]] = None
    cols = record(df)["columns"]
    assert math.isnan(cols["f"][1]) and cols["i"][1] is NA and cols["b"][1] is NA and cols["t"][1] is NA and cols["d"][1] is None
    assert cols["i"][0] == 1


def test_mask_int_column_takes_whole_floats():
    df = DataFrame({"i": [1, 2, 3]})
    df[[True, True, False]] = 2.0
    assert record(df)["columns"]["i"] == [2, 2, 3]


def test_mask_keys_and_lengths():
    df = floats3()
    with pytest.raises(ValueError, match="boolean mask length 2 != frame height 3"):
        df[[True, False]] = 0.0
    with pytest.raises(TypeError, match="DataFrame key must be a column name or a boolean mask"):
        df[[]] = 0.0
    with pytest.raises(TypeError, match="DataFrame key must be a column name or a boolean mask"):
        df[5] = 0.0
    with pytest.raises(ValueError, match="boolean mask/condition contains sarnel.NA"):
        df[DataFrame({"m": [True, None, True]})["m"]] = 0.0
    with pytest.raises(TypeError):
        df[np.array([True, False] * 3)[::2]] = 0.0


def test_all_false_mask_unbounded_drops_the_cache_bounded_changes_nothing():
    df = floats3()
    mark_computed(df, "b")
    df[[False] * 3] = "not examined"
    assert record(df)["computed"] == {} and record(df)["columns"]["b"] == [3.0, 0.0, 5.0]
    bdf = bounded8()
    mark_computed(bdf, "a")
    before = record(bdf)
    bdf[[False] * 3] = "not examined"
    assert record(bdf) == before


def test_bounded_mask_addresses_visible_rows_and_resets_the_cache():
    df = DataFrame({"a": [float(i) for i in range(8)], "n": list(range(8)), "sig": [0.0] * 8}, window=3, max_lookback=5)
    mark_computed(df, "sig")
    df[[True, False, False]] = 100
    rec = record(df)
    assert rec["columns"]["a"][5] == 100.0 and rec["columns"]["n"][5] == 100 and rec["columns"]["a"][4] == 4.0
    assert "sig" not in rec["computed"]


def test_a_series_taken_before_keeps_its_values():
    df = floats3()
    before = df["a"]
    df[[True, True, True]] = 9.0
    assert values(before) == [0.0, 1.0, 2.0]


# ---- frame masks


@pytest.mark.parametrize("bounded", [False, True])
def test_frame_mask_replaces_matching_cells(bounded):
    data = {"a": [0.0, 1.0, 0.0, 4.0], "b": [0.0, 0.0, 2.0, 3.0]}
    df = DataFrame(data, window=3, max_lookback=1) if bounded else DataFrame(data)
    df[df == 0.0] = 1.0
    cols = record(df)["columns"]
    assert cols["a"] == [0.0, 1.0, 1.0, 4.0] if bounded else cols["a"] == [1.0, 1.0, 1.0, 4.0]
    assert cols["b"] == [0.0, 1.0, 2.0, 3.0] if bounded else cols["b"] == [1.0, 1.0, 2.0, 3.0]


def test_frame_mask_pairs_columns_by_position():
    df = floats3()
    df[DataFrame({"x": [True, False, False], "y": [False, False, True]})] = -1.0
    assert record(df)["columns"] == {"a": [-1.0, 1.0, 2.0], "b": [3.0, 0.0, -1.0]}


@pytest.mark.parametrize(
    "key, exc, message",
    [
        (DataFrame({"x": [True, False, True]}), ValueError, "df\\[mask\\] = v: `mask` must have the same shape as the frame"),
        (DataFrame({"x": [True, False], "y": [True, False]}), ValueError, "must have the same shape"),
        (DataFrame({"x": [True, False, True], "y": [1.0, 0.0, 1.0]}), TypeError, "df\\[mask\\] = v: `mask` must be a boolean frame, got a float64 column"),
        (DataFrame({"x": [True, False, True], "y": [True, None, True]}), ValueError, "boolean mask/condition contains sarnel.NA"),
    ],
)
def test_frame_mask_refusals_change_nothing(key, exc, message):
    df = floats3()
    before = record(df)
    with pytest.raises(exc, match=message):
        df[key] = 0.0
    assert record(df) == before


def test_the_frame_is_not_its_own_mask():
    df = DataFrame({"a": [True, False]})
    with pytest.raises(TypeError, match="DataFrame key must be a column name or a boolean mask"):
        df[df] = False
