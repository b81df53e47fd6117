"""DataFrame label and column reshaping: drop, rename, set_index, reset_index and astype against
pandas, their messages and check order, bounded and cached frames."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import sarnel_rs as s

DataFrame = s.DataFrame
STALE = "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read"


def pair():
    pdf = pd.DataFrame({"a": np.array([1, 2, 3, 4], dtype="int64"), "b": [1.5, np.nan, 3.5, 4.5], "c": ["w", "x", "y", "z"]},
                       index=pd.Index(np.array([10, 11, 12, 13], dtype="int64"), name="k"))
    return DataFrame.from_pandas(pdf), pdf


@pytest.mark.parametrize("call,theirs", [
    (lambda d: d.drop(["b"], axis=1), lambda p: p.drop(columns=["b"])),
    (lambda d: d.drop(["a", "c"], axis=1), lambda p: p.drop(columns=["a", "c"])),
    (lambda d: d.drop([10, 12]), lambda p: p.drop([10, 12])),
    (lambda d: d.drop([99], errors="ignore"), lambda p: p.drop([99], errors="ignore")),
    (lambda d: d.drop(["zz"], axis=1, errors="ignore"), lambda p: p.drop(columns=["zz"], errors="ignore")),
    (lambda d: d.rename({"a": "x", "zzz": "y"}), lambda p: p.rename(columns={"a": "x", "zzz": "y"})),
    (lambda d: d.rename({"a": "b", "b": "a"}), lambda p: p.rename(columns={"a": "b", "b": "a"})),
    (lambda d: d.reset_index(), lambda p: p.reset_index()),
    (lambda d: d.reset_index(drop=True), lambda p: p.reset_index(drop=True)),
    (lambda d: d.set_index("a"), lambda p: p.set_index("a")),
    (lambda d: d.astype({"a": "float32", "b": "float64"}), lambda p: p.astype({"a": "float32"})),
])
def test_equals_pandas(call, theirs):
    df, pdf = pair()
    got = call(df).to_pandas()
    exp = theirs(pdf)
    pdt.assert_frame_equal(got, exp, check_index_type=False, check_dtype=False)
    assert [str(t) for t in got.dtypes] == [str(t) for t in exp.dtypes]


def test_astype_epochs_against_pandas():
    df = DataFrame({"t": [0, 1_700_000_000_000, -5]})
    got = df.astype({"t": "datetime64[ms]"}).to_pandas()["t"]
    assert (got.to_numpy() == pd.to_datetime([0, 1_700_000_000_000, -5], unit="ms").to_numpy()).all()
    texts = DataFrame({"t": ["2024-01-02 03:04:05", None]}).astype({"t": "datetime64[ns]"})["t"].to_numpy()
    assert texts[0] == np.datetime64("2024-01-02T03:04:05") and np.isnat(texts[1])


@pytest.mark.parametrize("call,exc,text", [
    (lambda d: d.drop(["x"], axis=1), KeyError, '\'["x"] not found in axis\''),
    (lambda d: d.drop([7]), KeyError, "'label not found in axis'"),
    (lambda d: d.drop("b", axis=1), TypeError, None),
    (lambda d: d.drop(["b"], axis="columns"), TypeError, None),
    (lambda d: d.drop(["a"], axis=1, errors="Raise"), ValueError, ".drop: errors must be 'raise' or 'ignore', got \"Raise\""),
    (lambda d: d.rename({"a": "b"}), ValueError, 'rename would produce duplicate column "b"'),
    (lambda d: d.rename(["a"]), TypeError, None),
    (lambda d: d.set_index(["a"]), TypeError, None),
    (lambda d: d.set_index("b"), TypeError, "cannot use a float64 column as an index (only datetime / int64 / string)"),
    (lambda d: d.reset_index().reset_index(), ValueError, 'reset_index: column name "index" already exists (would duplicate)'),
    (lambda d: d.astype({"a": "object"}), ValueError, 'sarnel has no object dtype; use "str" for text columns'),
    (lambda d: d.astype({"nope": "int64"}), KeyError, "'column \"nope\" not found'"),
    (lambda d: d.astype(["a"]), TypeError, None),
])
def test_messages(call, exc, text):
    df = DataFrame({"a": [1, 2, 3], "b": [1.0, 2.0, 3.0]})
    with pytest.raises(exc) as e:
        call(df)
    if text is not None:
        assert str(e.value) == text


def test_check_order_on_a_stale_frame_and_row_labels():
    df = DataFrame({"close": [1.0, 2.0, 3.0]})
    df["ma:2"]
    df.append({"close": 4.0})
    with pytest.raises(ValueError, match="stale computed"):
        df.drop(["x"], errors="nope")
    with pytest.raises(TypeError):
        df.drop("x")
    t = DataFrame.from_pandas(pd.DataFrame({"v": [1, 2]}, index=pd.DatetimeIndex(["2021-01-04", "2021-01-05"])))
    assert t.drop(["2021-01-04"]).to_pandas().index.tolist() == [pd.Timestamp("2021-01-05")]
    strs = DataFrame.from_pandas(pd.DataFrame({"v": [1, 2]}, index=pd.Index(["p", "q"])))
    with pytest.raises(KeyError, match="label must be a string for a string index"):
        strs.drop([5])
    assert DataFrame({"v": [1, 2, 3]}).drop([1], axis=2).to_pandas().index.tolist() == [0, 2]


def test_bounded_and_cached_frames():
    b = DataFrame({"x": [float(i) for i in range(10)]}, window=3, max_lookback=0)
    r = b.reset_index()
    assert r.to_pandas()["index"].tolist() == [7, 8, 9] and r.to_pandas().index.tolist() == [0, 1, 2]
    df = DataFrame({"close": [1.0, 2.0, 3.0], "t": [0, 1, 2]})
    df["ma:2"]
    assert df.astype({"t": "datetime64[s]"}).is_computed("ma:2")
    assert not df.astype({"close": "float32"}).is_computed("ma:2")
    # A cached column cast to datetime no longer refreshes as an indicator.
    cast = df.astype({"ma:2": "datetime64[ns]"})
    assert "ma:2" in cast.columns and not cast.is_computed("ma:2")
    assert df.drop(["close"], axis=1).columns == ["t", "ma:2"]
    assert df.astype({}).equals(df)


def test_astype_to_datetime_recomputes_the_directives_reading_the_column():
    df = DataFrame({"close": [1.0, 2.0, 3.0, 4.0], "b": [1.1, 2.2, 3.3, 4.4]})
    ma_b, ma_close = df["ma:2@b"].to_numpy(), df["ma:2"].to_numpy()
    cast = df.astype({"b": "datetime64[s]"})
    assert cast.is_computed("ma:2") and np.array_equal(cast["ma:2"].to_numpy(), ma_close, equal_nan=True)
    # Its values were the float column's: they are computed again from the datetimes, as exec does.
    with pytest.raises(s.DirectiveValueError):
        cast.exec("ma:2@b")
    with pytest.raises(s.DirectiveValueError):
        cast["ma:2@b"]
    assert np.array_equal(df["ma:2@b"].to_numpy(), ma_b, equal_nan=True)
