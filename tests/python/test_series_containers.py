"""A Series as plain Python: to_list, items, to_dict and equals."""

import math

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA


def series(values, index=None, name="x"):
    df = TF._probe_from_pandas(pd.DataFrame({name: values}, index=index))
    return TF._probe_column_series(df, name)


def test_empty_series():
    s = series(np.array([], dtype=np.float64))
    assert s.to_list() == [] and s.items() == [] and s.to_dict() == {}
    assert s.equals(series(np.array([], dtype=np.float64)))


@pytest.mark.parametrize(
    "values, expected",
    [
        ([1.0, np.nan], [1.0, "nan"]),
        (pd.array([1, None], dtype="Int64"), [1, NA]),
        (pd.array([True, None], dtype="boolean"), [True, NA]),
        (pd.array(["a", None], dtype="string"), ["a", NA]),
        (np.array([3, 4], dtype=np.int32), [3, 4]),
        (np.array([0.5], dtype=np.float32), [0.5]),
    ],
)
def test_to_list_gives_plain_python_values(values, expected):
    got = series(values).to_list()
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        if e == "nan":
            assert type(g) is float and math.isnan(g)  # NaN stays a float, not NA
        elif e is NA:
            assert g is NA
        else:
            assert type(g) is type(e) and g == e


def test_datetime_values_are_timestamps_and_nat_is_na():
    got = series(pd.to_datetime(["2021-01-04", None])).to_list()
    assert type(got[0]).__name__ == "Timestamp"
    assert got[1] is NA


def test_items_pairs_labels_with_values():
    assert series([5.0, 6.0]).items() == [(0, 5.0), (1, 6.0)]
    assert series([5.0, 6.0], index=pd.Index([10, 20])).items() == [(10, 5.0), (20, 6.0)]
    labels = [label for label, _ in series([1.0], index=pd.to_datetime(["2021-01-04"]).tz_localize("UTC")).items()]
    assert type(labels[0]).__name__ == "Timestamp"


def test_to_dict_keys_by_label():
    d = series([1, 2], index=pd.Index(["a", "b"])).to_dict()
    assert d == {"a": 1, "b": 2} and list(d) == ["a", "b"]
    assert series(pd.array([1, None], dtype="Int64")).to_dict()[1] is NA


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ([1.0, np.nan], [1.0, np.nan], True),
        ([1, 2], [1.0, 2.0], False),
        ([1.0, 2.0], [1.0], False),
        ([1.0, 2.0], [1.0, 3.0], False),
        (pd.array([1, None], dtype="Int64"), pd.array([1, None], dtype="Int64"), True),
        (pd.array([1, None], dtype="Int64"), pd.array([1, 0], dtype="Int64"), False),
        (["a", "b"], ["a", "b"], True),
    ],
)
def test_equals_compares_dtype_and_values(a, b, expected):
    assert series(a).equals(series(b)) is expected


def test_equals_ignores_names_and_indexes():
    a = series([1.0, 2.0], name="a")
    b = series([1.0, 2.0], index=pd.Index([7, 8]), name="b")
    assert a.equals(other=b) is True
    assert a.equals(a) is True


@pytest.mark.parametrize("other", [[1.0, 2.0], None])
def test_equals_refuses_non_series(other):
    with pytest.raises(TypeError, match=r"^argument 'other': '.*' object cannot be converted to 'Series'$"):
        series([1.0, 2.0]).equals(other)


def test_equals_refuses_a_frame():
    df = TF._probe_from_pandas(pd.DataFrame({"x": [1.0]}))
    with pytest.raises(TypeError, match="argument 'other': 'DataFrame' object cannot be converted to 'Series'"):
        series([1.0]).equals(df)
