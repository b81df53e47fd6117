"""DataFrame fillna, where, mask and replace: each column equals the Series method of the same name,
values equal pandas on float64 and Int64 columns with holes, and the checks run in their order."""
import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

DataFrame = s.DataFrame


def frame():
    pdf = pd.DataFrame({
        "f": [1.5, np.nan, -3.25, 4.0, np.nan, 0.5],
        "g": [np.nan, 2.0, np.nan, np.nan, 1.0, 2.0],
        "i": pd.array([3, None, 1, 1, None, 9], dtype="Int64"),
    }, index=pd.Index(np.arange(6, dtype="int64") * 10, name="k"))
    return DataFrame.from_pandas(pdf), pdf


def cells(series):
    return [None if v is s.NA or (isinstance(v, float) and np.isnan(v)) else v for v in series.to_list()]


def assert_matches_pandas(ours, theirs):
    assert ours.columns == list(theirs.columns)
    for c in theirs.columns:
        expect = [None if pd.isna(v) else v for v in theirs[c].tolist()]
        assert cells(ours[c]) == expect, c


COND = [True, False, True, False, True, False]


def oracle(pdf, value):
    # Int64 refuses a fractional fill in pandas; here it promotes to float64, as pandas' float frame.
    if isinstance(value, float) and not value.is_integer():
        return pdf.astype({"i": "float64"})
    return pdf


@pytest.mark.parametrize("value,limit", [(0, None), (2.5, None), (-7, 1), (1.0, 2), (2**40, None)])
def test_fillna_equals_pandas_and_the_series(value, limit):
    df, pdf = frame()
    out = df.fillna(value, limit=limit) if limit is not None else df.fillna(value)
    assert_matches_pandas(out, oracle(pdf, value).fillna(value, limit=limit))
    for c in df.columns:
        series = df[c].fillna(value, limit)
        assert str(out[c].dtype) == str(series.dtype)
        assert cells(out[c]) == cells(series)
    assert cells(df["f"])[1] is None  # the receiver is unchanged


@pytest.mark.parametrize("name", ["where", "mask"])
@pytest.mark.parametrize("other", [None, 0, -1.5, 7])
def test_where_mask_equal_pandas_and_the_series(name, other):
    df, pdf = frame()
    pcond = pd.DataFrame({c: COND for c in pdf.columns}, index=pdf.index)
    cond = DataFrame.from_pandas(pcond)
    out = getattr(df, name)(cond) if other is None else getattr(df, name)(cond, other)
    theirs = getattr(pdf, name)(pcond) if other is None else getattr(oracle(pdf, other), name)(pcond, other)
    assert_matches_pandas(out, theirs)
    for c in df.columns:
        series = getattr(df[c], name)(cond[c], other)
        assert str(out[c].dtype) == str(series.dtype)
        assert cells(out[c]) == cells(series)


@pytest.mark.parametrize("to_replace,value", [(1.5, 9.0), (1, 10), (np.nan, 0), (4.0, np.nan)])
def test_replace_equals_the_series(to_replace, value):
    df, _ = frame()
    out = df.replace(to_replace, value)
    for c in df.columns:
        try:
            expect = df[c].replace(to_replace, value)
        except (TypeError, ValueError):
            expect = df[c]
        assert str(out[c].dtype) == str(expect.dtype)
        assert cells(out[c]) == cells(expect)


def test_replace_float_against_pandas():
    df, pdf = frame()
    assert_matches_pandas(df[["f", "g"]].replace(2.0, -1.0), pdf[["f", "g"]].replace(2.0, -1.0))


@pytest.mark.parametrize("data,value,limit,dtype,expect", [
    ([np.nan, 1.0, np.nan], 0, None, "float64", [0.0, 1.0, 0.0]),
    ([np.nan, 1.0, np.nan], 0, 1, "float64", [0.0, 1.0, None]),
    ([np.nan, 1.0, np.nan], 0, 0, "float64", [None, 1.0, None]),
    ([1, None], 2.5, None, "float64", [1.0, 2.5]),
    ([1, None], 2.0, None, "int64", [1, 2]),
    ([1, None], 2**53 + 1, None, "int64", [1, 2**53 + 1]),
    ([1, None], 2**63 - 1, None, "int64", [1, 2**63 - 1]),
    ([True, None], 1, None, "bool", [True, True]),
    ([1, None], None, None, "int64", [1, None]),
    ([1, None], s.NA, None, "int64", [1, None]),
    ([np.nan, 1.0], float("nan"), None, "float64", [None, 1.0]),
    # a zero limit fills no hole but still types the column as the fill would
    ([1, None], 2.5, 0, "float64", [1.0, None]),
    ([1, None], 2.0, 0, "int64", [1, None]),
    ([1, None], None, 0, "int64", [1, None]),
    ([True, None], 1, 0, "bool", [True, None]),
    (["a", None], "b", 0, "str", ["a", None]),
])
def test_fillna_cases(data, value, limit, dtype, expect):
    out = DataFrame({"x": data}).fillna(value, limit=limit)
    assert str(out["x"].dtype) == dtype
    assert cells(out["x"]) == expect


def test_fillna_int32_promotions():
    df = DataFrame.from_pandas(pd.DataFrame({"x": pd.array([1, None], dtype="Int32")}))
    big = df.fillna(3000000000)["x"]
    assert str(big.dtype) == "int64" and big.to_list() == [1, 3000000000]
    same = df.fillna(True)["x"]
    assert str(same.dtype) == "int32" and same.to_list() == [1, 1]
    none = df.fillna(3000000000, limit=0)["x"]
    assert str(none.dtype) == "int64" and none.to_list() == [1, s.NA]


@pytest.mark.parametrize("call,exc,text", [
    (lambda: DataFrame({"f": [np.nan], "t": ["a"]}).fillna(0).columns, None, ["f", "t"]),
    (lambda: DataFrame({"f": [np.nan, 1.0], "t": ["a", None]}).fillna(0), TypeError, "fill for a str column must be a string"),
    (lambda: DataFrame({"b": [True, None]}).fillna(2), TypeError, "fill for a bool column must be a bool (or 0/1)"),
    (lambda: DataFrame({"f": [np.nan]}).fillna(0, limit=-1), ValueError, "limit must be >= 0"),
    (lambda: DataFrame({"f": [np.nan]}).fillna(0, limit=1.5), TypeError, "argument 'limit': "),
    (lambda: DataFrame({"f": [np.nan]}).fillna([1]), TypeError, "fill must be a number, a matching-dtype scalar, or a Series"),
    (lambda: DataFrame({"f": [np.nan]}).fillna(DataFrame({"f": [1.0]})["f"]), TypeError,
     "fill must be a number, a matching-dtype scalar, or a Series"),
    (lambda: DataFrame({"f": [np.nan]}).fillna(0, limit=2**70), OverflowError, ""),
    (lambda: DataFrame({"t": ["a", None]}).fillna(0, limit=0), TypeError, "fill for a str column must be a string"),
    (lambda: DataFrame({"b": [True, None]}).fillna(2, limit=0), TypeError, "fill for a bool column must be a bool (or 0/1)"),
    (lambda: DataFrame({"t": ["a", "b"]}).fillna(0, limit=0).columns, None, ["t"]),
])
def test_fillna_messages(call, exc, text):
    if exc is None:
        assert call() == text
        return
    with pytest.raises(exc) as e:
        call()
    assert str(e.value).startswith(text)


def test_where_mask_worked_examples():
    d = DataFrame({"i": [1, 2, 3]})
    cond = DataFrame({"i": [True, False, True]})
    assert d.where(cond, 0)["i"].to_list() == [1, 0, 3]
    assert d.mask(cond, 0)["i"].to_list() == [0, 2, 0]
    assert d.where(cond)["i"].to_list() == [1, s.NA, 3] and str(d.where(cond)["i"].dtype) == "int64"
    assert d.where(cond, 0.5)["i"].to_list() == [1.0, 0.5, 3.0]
    kept = d.where(DataFrame({"i": [True] * 3}), 0.5)["i"]
    assert str(kept.dtype) == "int64" and kept.to_list() == [1, 2, 3]
    assert d.where(cond, 2**53 + 1)["i"].to_list() == [1, 2**53 + 1, 3]
    t = DataFrame({"t": ["a"]})
    with pytest.raises(TypeError, match="fill for a str column must be a string"):
        t.where(DataFrame({"t": [False]}), 1)
    assert t.where(DataFrame({"t": [True]}), 1)["t"].to_list() == ["a"]


def test_where_cond_forms():
    df, _ = frame()
    assert cells(df.where(df.isna(), 0)["f"]) == [0.0, None, 0.0, 0.0, None, 0.0]
    swapped = DataFrame.from_pandas(pd.DataFrame({"i": COND, "g": COND, "f": [not c for c in COND]},
                                                 index=pd.Index(np.arange(6, dtype="int64") * 10, name="k")))
    out = df.where(swapped, 0)
    assert out.columns == ["f", "g", "i"]
    assert cells(out["f"]) == [0.0, None, 0.0, 4.0, 0.0, 0.5]


def cond_of(df, **overrides):
    pdf = pd.DataFrame({c: [True] * len(df) for c in df.columns}, index=df.to_pandas().index)
    for k, v in overrides.items():
        pdf[k] = v
    return DataFrame.from_pandas(pdf)


@pytest.mark.parametrize("make,exc,text", [
    (lambda df: 5, TypeError, "argument 'cond': 'int' object cannot be converted to 'DataFrame'"),
    (lambda df: cond_of(df, extra=True, zz=True), ValueError, "where/mask: `cond` must have the same shape as the frame"),
    (lambda df: cond_of(df).drop(["i"], axis=1), ValueError, "where/mask: `cond` must have the same shape as the frame"),
    (lambda df: cond_of(df).rename(columns={"i": "j"}), ValueError,
     "where/mask: `cond` columns must match the frame's columns by name"),
    (lambda df: DataFrame.from_pandas(pd.DataFrame({c: [True] * 6 for c in df.columns})), ValueError,
     "where/mask: `cond` index must equal the frame's index"),
    (lambda df: DataFrame.from_pandas(pd.DataFrame({c: [True] * 6 for c in df.columns},
                                                   index=pd.Index(np.arange(6, dtype="int64") * 10, name="other"))),
     ValueError, "where/mask: `cond` index must equal the frame's index"),
    (lambda df: cond_of(df, g=[1] * 6), TypeError, "where/mask: `cond` must be a boolean frame, got a int64 column"),
    (lambda df: cond_of(df, f=pd.array([True, None] * 3, dtype="boolean"), g=[1] * 6), TypeError,
     "where/mask: `cond` must be a boolean frame, got a int64 column"),
    (lambda df: cond_of(df, g=pd.array([True, None] * 3, dtype="boolean")), ValueError,
     "boolean mask/condition contains sarnel.NA"),
])
@pytest.mark.parametrize("name", ["where", "mask"])
def test_where_mask_check_order(make, exc, text, name):
    df, _ = frame()
    with pytest.raises(exc) as e:
        getattr(df, name)(make(df), 0)
    assert str(e.value).startswith(text)


def test_where_bounded_and_stale():
    b = DataFrame({"x": [float(i) for i in range(5)]}, window=3, max_lookback=2)
    assert b.mask(b.isna(), 0.0)["x"].to_list() == [2.0, 3.0, 4.0]
    # A bounded condition is read through the rows it shows, never through its hidden margin.
    bounded_cond = DataFrame({"x": [False, False, True, False, True]}, window=3, max_lookback=2)
    out = b.where(bounded_cond, -1.0)
    assert out["x"].to_list() == [2.0, -1.0, 4.0] and len(out) == 3
    with pytest.raises(ValueError, match="same shape"):
        DataFrame({"x": [1.0, 2.0, 3.0, 4.0, 5.0]}).where(bounded_cond)

    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    df["ma:2"]
    df.append({"close": 4.0})
    cond = df.isna()
    for call in (lambda: df.where(cond), lambda: df.mask(cond, 0), lambda: df.fillna(0, limit=-1),
                 lambda: df.replace(1.0, 2.0)):
        with pytest.raises(ValueError, match="stale computed"):
            call()


def test_replace_cases():
    d = DataFrame({"t": ["a", "c"], "f": [1.0, 2.0]})
    out = d.replace("a", "b")
    assert out["t"].to_list() == ["b", "c"] and out["f"].to_list() == [1.0, 2.0]
    assert DataFrame({"i": [1, None]}).replace(float("nan"), 0)["i"].to_list() == [1, 0]
    assert DataFrame({"i": [1, None]}).replace(s.NA, 0)["i"].to_list() == [1, s.NA]
    assert cells(DataFrame({"f": [1.5, np.nan]}).replace(1.5, 2.5)["f"]) == [2.5, None]
    assert DataFrame({"i": [1, 2]}).replace(1, 10)["i"].to_list() == [10, 2]
    assert DataFrame({"f": [1.0]}).replace(1, 10)["f"].to_list() == [1.0]
    assert DataFrame({"i": [1]}).replace(1, 2.5)["i"].to_list() == [1]
    ts = DataFrame.from_pandas(pd.DataFrame({"d": pd.to_datetime(["2024-01-01"]), "t": ["a"]}))
    assert ts.replace("a", "b")["t"].to_list() == ["b"]


def test_replace_propagates_failures_other_than_refusals():
    class Boom:
        def __float__(self):
            raise RuntimeError("boom")

        def __index__(self):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        DataFrame({"i": [1, 2]}).replace(1, Boom())


def test_without_columns_but_labels():
    empty = DataFrame({"x": [1.0, 2.0]}).drop(["x"], axis=1)
    for call in (lambda: empty.fillna(0), lambda: empty.replace(1, 2), lambda: empty.where(empty)):
        with pytest.raises(ValueError, match="index length 2 != frame height 0"):
            call()
