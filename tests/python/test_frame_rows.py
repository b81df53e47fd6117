"""DataFrame row selection and ordering: head, tail, nlargest, nsmallest and sort_index against
pandas, on bounded frames, with cached directive columns, and their check order and messages."""

import re

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

STALE = "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read"


def frame(data, index=None):
    return sarnel_rs.DataFrame.from_pandas(pd.DataFrame(data, index=index))


def labels(df):
    return list(df.index)


FIVE = {"x": [10.0, 11.0, 12.0, 13.0, 14.0]}


@pytest.mark.parametrize(
    "method, n, rows",
    [
        ("head", 2, [0, 1]), ("head", -2, [0, 1, 2]), ("head", 9, [0, 1, 2, 3, 4]), ("head", 0, []),
        ("tail", 2, [3, 4]), ("tail", -2, [2, 3, 4]), ("tail", 9, [0, 1, 2, 3, 4]), ("tail", 0, []),
        ("tail", -(2**63), []), ("head", -(2**63), []), ("head", 2**63 - 1, [0, 1, 2, 3, 4]),
    ],
)
def test_head_tail_rows(method, n, rows):
    out = getattr(frame(FIVE), method)(n)
    assert labels(out) == rows and out["x"].to_list() == [10.0 + r for r in rows]


def test_head_keeps_a_range_index_and_tail_gets_labels():
    df = frame(FIVE)
    assert labels(df.head()) == [0, 1, 2, 3, 4]
    assert labels(df.tail(2)) == [3, 4]
    assert labels(frame(FIVE, index=pd.Index(list("abcde"))).head(2)) == ["a", "b"]


def test_bounded_frame_rows():
    df = sarnel_rs.DataFrame({"x": [float(i) for i in range(10)]}, window=3, max_lookback=2)
    h = df.head(2)
    assert labels(h) == [7, 8] and len(h) == h._physical_height == 2
    assert labels(df.tail(1)) == [9]
    assert labels(df.nlargest(5, "x")) == [9, 8, 7]
    assert labels(df.sort_index(ascending=False)) == [9, 8, 7]


def test_head_and_tail_carry_cached_columns():
    df = sarnel_rs.DataFrame({"close": [float(i) for i in range(10)]})
    df["ma:3"]
    assert df.head(3).is_computed("ma:3")
    assert not df.sort_index().is_computed("ma:3") and not df.nlargest(2, "close").is_computed("ma:3")
    h = df.head(5)
    h.append({"close": 100.0})
    assert h["ma:3"].to_list()[-1] == pytest.approx((3.0 + 4.0 + 100.0) / 3)
    assert len(df) == 10 and df["ma:3"].to_list()[-1] == 8.0
    df.append({"close": 50.0})
    df.fulfill()
    assert len(h) == 6 and h["close"].to_list()[-1] == 100.0


def test_nlargest_nsmallest():
    df = frame({"close": [3.0, np.nan, 5.0, 5.0, 1.0]})
    assert labels(df.nlargest(2, "close")) == [2, 3]
    assert labels(df.nsmallest(2, "close")) == [4, 0]
    assert labels(df.nlargest(10, "close")) == [2, 3, 0, 4]
    empty = df.nlargest(0, "close")
    assert len(empty) == 0 and empty.columns == ["close"]
    ints = frame({"i": pd.array([5, None, 7, -1], dtype="Int64"), "b": [True, False, True, False]})
    assert labels(ints.nlargest(9, "i")) == [2, 0, 3]
    assert labels(ints.nlargest(9, "b")) == [0, 2, 1, 3]
    zeros = frame({"z": [0.0, -0.0, 0.0]})
    assert labels(zeros.nlargest(3, "z")) == [0, 1, 2] and labels(zeros.nsmallest(3, "z")) == [0, 1, 2]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("n", [0, 1, 5, 50, 500])
def test_nlargest_equals_pandas(seed, n):
    rng = np.random.default_rng(seed)
    data = {"v": np.round(rng.normal(0, 3, 300), 0), "w": rng.normal(size=300)}
    ours, theirs = frame(data), pd.DataFrame(data)
    assert labels(ours.nlargest(n, "v")) == list(theirs.nlargest(n, "v", keep="first").index)
    assert labels(ours.nsmallest(n, "v")) == list(theirs.nsmallest(n, "v", keep="first").index)


def test_nlargest_refusals_and_order():
    df = frame({"close": [1.0], "name": ["a"]})
    with pytest.raises(TypeError, match="^a numeric operation is not supported on a str column$"):
        df.nlargest(2, "name")
    with pytest.raises(KeyError, match='column "nope" not found'):
        df.nlargest(2, "nope")
    with pytest.raises(ValueError, match="^n must be >= 0$"):
        df.nlargest(-1, "missing")
    with pytest.raises(TypeError, match="^argument 'n': "):
        df.nsmallest(2.0, "close")
    with pytest.raises(TypeError, match="^argument 'column': "):
        df.nsmallest(2, 3)
    with pytest.raises(OverflowError):
        df.nlargest(2**64, "close")
    with pytest.raises(TypeError, match=r"nlargest\(\) missing 1 required positional argument: 'column'"):
        df.nlargest(2)
    stale = sarnel_rs.DataFrame({"close": [1.0, 2.0, 3.0]})
    stale["ma:2"]
    stale.append({"close": 4.0})
    with pytest.raises(TypeError, match="^argument 'n': "):
        stale.nlargest("3", "close")
    for call in [lambda: stale.nlargest(-1, "close"), lambda: stale.head(), lambda: stale.tail(1),
                 lambda: stale.sort_index()]:
        with pytest.raises(ValueError, match=re.escape(STALE)):
            call()


def test_sort_index():
    df = frame({"x": [1.0, 2.0, 3.0]}, index=pd.Index([3, 1, 2]))
    assert labels(df.sort_index()) == [1, 2, 3] and labels(df.sort_index(ascending=False)) == [3, 2, 1]
    assert labels(frame(FIVE).sort_index()) == [0, 1, 2, 3, 4]
    with pytest.raises(TypeError, match="^argument 'ascending': "):
        df.sort_index(ascending=1)
    assert labels(df.sort_index(ascending=np.bool_(False))) == [3, 2, 1]


@pytest.mark.parametrize("ascending", [True, False])
def test_sort_index_equals_pandas_stable(ascending):
    idx = pd.to_datetime(["2021-01-03", "2021-01-01", "2021-01-03", None, "2021-01-02", "2021-01-01"])
    data = {"x": [float(i) for i in range(6)]}
    ours = frame(data, index=idx).sort_index(ascending=ascending)
    theirs = pd.DataFrame(data, index=idx).sort_index(ascending=ascending, kind="stable", na_position="last")
    assert ours["x"].to_list() == theirs["x"].to_list()



# Long runs sort by radix and ordered labels share the frame's index: both must equal pandas' stable
# order (NaT last), and a result sharing the index must not move with the original.
@pytest.mark.parametrize("n", [3000, 90_000])
@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("kind", ["shuffled_ties", "ordered", "reversed", "ordered_nat_last", "int"])
def test_sort_index_long_runs_equal_pandas(kind, ascending, n):
    rng = np.random.default_rng(5)
    minutes = np.sort(rng.integers(0, 500, n))
    if kind == "shuffled_ties":
        minutes = rng.permutation(minutes)
    if kind == "reversed":
        minutes = minutes[::-1]
    idx = pd.DatetimeIndex(np.datetime64("2021-01-01") + minutes.astype("timedelta64[m]"), name="time")
    if kind == "ordered_nat_last":
        idx = idx.insert(n, pd.NaT)
    if kind == "int":
        idx = pd.Index(rng.integers(-2**63, 2**63 - 1, n, dtype=np.int64))
    data = {"x": np.arange(len(idx), dtype=float)}
    ours = frame(data, index=idx).sort_index(ascending=ascending)
    theirs = pd.DataFrame(data, index=idx).sort_index(ascending=ascending, kind="stable", na_position="last")
    assert ours["x"].to_list() == theirs["x"].to_list()
    assert ours.to_pandas().index.equals(theirs.index)


def test_sort_index_of_ordered_labels_is_independent():
    idx = pd.date_range("2021-01-01", periods=4, freq="min", name="time")
    df = frame({"close": [1.0, 2.0, 3.0, 4.0]}, index=idx)
    out = df.sort_index()
    out.append({"time": pd.Timestamp("2021-01-01 00:04"), "close": 5.0})
    assert len(df) == 4 and len(out) == 5 and df.to_pandas().index.equals(idx)
    assert out.to_pandas().index[-1] == pd.Timestamp("2021-01-01 00:04")

# Each kind of labels already in order (a range index too): the result shares the columns, equals
# pandas, and a cell written on either frame afterwards stays on that frame.
@pytest.mark.parametrize("ascending, index", [
    (True, None), (False, None), (True, pd.Index([3, 5, 9], name="k")), (False, pd.Index([9, 5, 3])),
    (True, pd.Index(["a", "b", "c"])), (False, pd.DatetimeIndex(["2021-01-02", "2021-01-01", None], name="t")),
])
def test_sort_index_of_ordered_labels_shares_nothing_visible(ascending, index):
    data = {"x": [1.0, 2.0, 3.0], "n": pd.array([1, None, 3], dtype="Int64")}
    df = frame(data, index=index)
    out = df.sort_index(ascending=ascending)
    theirs = pd.DataFrame(data, index=index).sort_index(ascending=ascending, kind="stable", na_position="last")
    pd.testing.assert_frame_equal(out.to_pandas(), theirs.astype({"n": "float64"}), check_index_type=False,
                                  check_names=False)
    ordered = out["x"].to_list()
    out.iat[0, 0] = -1.0
    df.iat[1, 0] = -2.0
    assert out["x"].to_list() == [-1.0] + ordered[1:] and df["x"].to_list() == [1.0, -2.0, 3.0]


DOCS = {
    "head": ("($self, n=5)", "First `n` rows (pandas `head` = `iloc[:n]`, so a negative `n` drops the\n"
             "last `-n` rows — Python slicing semantics)."),
    "nsmallest": ("($self, n, column)", "The `n` rows with the smallest values in `column` (pandas `nsmallest`)."),
    "sort_index": ("($self, ascending=True)", "Sort rows by index label (pandas `sort_index`)."),
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    sig, text = DOCS[name]
    method = getattr(sarnel_rs.DataFrame, name)
    assert method.__text_signature__ == sig and method.__doc__ == text
