"""DataFrame duplicates and counts: duplicated, drop_duplicates, mode, value_counts and nunique
against pandas, their cell equality (floats by bit pattern, missing cells equal), check order and
messages."""

import re

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

STALE = "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read"


def frame(data, index=None):
    return sarnel_rs.DataFrame.from_pandas(pd.DataFrame(data, index=index))


def labels(obj):
    return [int(x) if isinstance(x, (int, np.integer)) else x for x in obj.index]


def random_rows(seed, n=400):
    rng = np.random.default_rng(seed)
    f = rng.integers(0, 3, n).astype(float)
    f[rng.random(n) < 0.2] = np.nan
    i = pd.array(rng.integers(0, 3, n), dtype="Int64")
    i[rng.random(n) < 0.2] = None
    s = np.array(["a", "b"], dtype=object)[rng.integers(0, 2, n)]
    return {"f": f, "i": i, "s": s}


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("keep", ["first", "last"])
def test_duplicates_equal_pandas(seed, keep):
    data = random_rows(seed)
    ours, theirs = frame(data), pd.DataFrame(data)
    mask = ours.duplicated(keep=keep)
    assert mask.dtype == "bool" and mask.name is None
    assert mask.to_list() == theirs.duplicated(keep=keep).to_list()
    assert labels(ours.drop_duplicates(keep=keep)) == list(theirs.drop_duplicates(keep=keep).index)


def cell_key(v):
    """The equality of cells: floats by bit pattern with every NaN one value, integers and bools as they
    are, timestamps and missing cells by their text."""
    if isinstance(v, float):
        return "nan" if np.isnan(v) else np.float64(v).view(np.uint64).item()
    return v if isinstance(v, (int, np.integer, np.bool_)) else repr(v)


@pytest.mark.parametrize("keep", ["first", "last"])
def test_duplicates_over_every_kind_of_cell_equal_keys_by_bit_pattern(keep):
    rng = np.random.default_rng(11)
    n = 3000
    nan_bits = np.array([0x7FF8_0000_0000_0000, 0xFFF8_0000_0000_0123, 0x7FF8_DEAD_BEEF_0001, 0xFFF0_0000_0000_0001],
                        dtype=np.uint64)
    f = np.array([0.0, -0.0, 1.5, np.inf, np.nan])[rng.integers(0, 5, n)]
    f.view(np.uint64)[np.isnan(f)] = nan_bits[rng.integers(0, 4, int(np.isnan(f).sum()))]
    i = rng.integers(-(2**63), 2**63 - 1, 3, endpoint=True, dtype=np.int64)[rng.integers(0, 3, n)]
    masked = pd.array(rng.integers(0, 3, n), dtype="Int64")
    masked[rng.random(n) < 0.3] = None
    t = np.array(["2024-01-01", "NaT", "1970-01-01"], dtype="datetime64[ns]")[rng.integers(0, 3, n)]
    b = rng.random(n) < 0.5
    data = {"f": f, "i": i, "m": masked, "t": t, "b": b}
    ours = frame(data)
    keys = list(zip(*[[cell_key(v) for v in ours[c].to_list()] for c in data]))
    seen, want = set(), [False] * n
    for r in (range(n) if keep == "first" else range(n - 1, -1, -1)):
        want[r] = keys[r] in seen
        seen.add(keys[r])
    assert ours.duplicated(keep=keep).to_list() == want
    assert labels(ours.drop_duplicates(keep=keep)) == [r for r in range(n) if not want[r]]
    for cols in (["f"], ["f", "t"], ["i", "b"]):
        sub = [tuple(k[list(data).index(c)] for c in cols) for k in keys]
        assert ours[cols].duplicated().to_list() == [sub[r] in sub[:r] for r in range(n)]


def test_drop_duplicates_without_a_duplicate_keeps_every_cell_and_stays_apart_from_its_source():
    rng = np.random.default_rng(7)
    n = 300
    i = pd.array(rng.integers(0, 5, n), dtype="Int64")
    i[::7] = None
    data = {"f": np.where(rng.random(n) < 0.1, np.nan, rng.standard_normal(n)), "k": np.arange(n),
            "i": i, "s": np.array(["a", "b"], dtype=object)[rng.integers(0, 2, n)],
            "t": pd.date_range("2024-01-01", periods=n, freq="min").to_numpy()}
    for index in (None, pd.date_range("2023-01-01", periods=n, freq="h", tz="Asia/Tokyo")):
        ours = frame(data, index=index)
        out = ours.drop_duplicates()
        assert len(pd.DataFrame(data, index=index).drop_duplicates()) == n
        assert labels(out) == labels(ours) and type(out.index) is type(ours.iloc[list(range(n))].index)
        before = {name: repr(ours[name].to_list()) for name in data}  # repr: a NaN equals itself
        assert {name: repr(out[name].to_list()) for name in data} == before
        out.iat[0, 0] = 123.0
        out.iat[1, 1] = -5
        assert out.iat[0, 0] == 123.0 and out.iat[1, 1] == -5
        assert {name: repr(ours[name].to_list()) for name in data} == before


@pytest.mark.parametrize("seed", [4, 5])
def test_nunique_and_value_counts_equal_pandas(seed):
    data = random_rows(seed)
    ours, theirs = frame(data), pd.DataFrame(data)
    n = ours.nunique()
    assert n.dtype == "int64" and n.to_list() == theirs.nunique().to_list() and list(n.index) == ["f", "i", "s"]
    for name in ["i", "s"]:
        vc = frame({name: data[name]}).value_counts()
        expected = pd.Series(data[name]).value_counts()  # stable: ties in order of first appearance
        assert vc.name is None and vc.dtype == "int64"
        assert vc.to_list() == expected.to_list() and labels(vc) == list(expected.index)


def test_duplicated_rows_table():
    df = frame({"n": [1, 2, 1, 1], "s": ["a", "b", "a", "a"]})
    assert df.duplicated().to_list() == [False, False, True, True]
    assert df.duplicated(keep="last").to_list() == [True, False, True, False]
    assert labels(df.drop_duplicates()) == [0, 1]
    assert labels(df.drop_duplicates(keep="last")) == [1, 3]
    assert df.drop_duplicates().columns == ["n", "s"]


def test_cell_equality():
    assert frame({"x": [1.0, 1.0]}, index=pd.Index(["p", "q"])).duplicated().to_list() == [False, True]
    assert frame({"x": [np.nan, np.nan], "y": [1, 1]}).duplicated().to_list() == [False, True]
    assert frame({"x": [0.0, -0.0]}).duplicated().to_list() == [False, False]
    assert frame({"x": [0.0, -0.0, np.nan]}).nunique().to_list() == [2]
    assert frame({"s": ["a", None, "a"]}).nunique().to_list() == [1]
    ints = frame({"i": pd.array([1, None, 1, None], dtype="Int64")})
    assert ints.duplicated().to_list() == [False, False, True, True]


def test_frame_without_columns():
    df = sarnel_rs.DataFrame({})
    assert df.nunique().dtype == "int64" and len(df.nunique()) == 0
    assert len(df.duplicated()) == 0 and df.mode().shape == (0, 0)


@pytest.mark.parametrize(
    "keep, message",
    [
        ("middle", 'keep must be \'first\' or \'last\', got "middle"'),
        ("First", 'keep must be \'first\' or \'last\', got "First"'),
        ('a"\\\t', 'keep must be \'first\' or \'last\', got "a\\"\\\\\\t"'),
    ],
)
def test_keep_messages(keep, message):
    for df in [frame({"x": [1.0]}), frame({"x": np.array([], dtype=float)})]:
        for method in [df.duplicated, df.drop_duplicates]:
            with pytest.raises(ValueError) as err:
                method(keep=keep)
            assert str(err.value) == message


def test_keep_conversion_and_stale_order():
    df = frame({"x": [1.0]})
    with pytest.raises(TypeError, match="^argument 'keep': "):
        df.duplicated(keep=False)
    stale = sarnel_rs.DataFrame({"close": [1.0, 2.0, 3.0]})
    stale["ma:2"]
    stale.append({"close": 4.0})
    with pytest.raises(TypeError, match="^argument 'keep': "):
        stale.drop_duplicates(keep=None)
    for call in [stale.duplicated, lambda: stale.duplicated(keep="bad"), stale.mode, stale.value_counts,
                 stale.nunique]:
        with pytest.raises(ValueError, match=re.escape(STALE)):
            call()


def test_mode():
    m = frame({"a": [3, 1, 1, 3, 2], "b": ["x", "y", "y", "z", "z"]}).mode()
    assert labels(m) == [0] and m["a"].to_list() == [3] and m["b"].to_list() == ["y"]
    assert m.dtypes == {"a": "int64", "b": "str"}
    empty = frame({"a": np.array([], dtype=float), "b": np.array([], dtype=np.int64)}).mode()
    assert len(empty) == 0 and empty.dtypes == {"a": "float64", "b": "int64"}
    with pytest.raises(ValueError, match='^column "b" has length 1 but frame height is 0$'):
        frame({"a": [np.nan, np.nan], "b": [1.0, 2.0]}).mode()
    with pytest.raises(ValueError, match='^column "b" has length 0 but frame height is 1$'):
        frame({"a": [1.0, 2.0], "b": [np.nan, np.nan]}).mode()


def test_value_counts_refusals_and_labels():
    with pytest.raises(TypeError) as err:
        frame({"a": [1], "b": [2]}).value_counts()
    assert str(err.value) == (
        "DataFrame.value_counts needs a single column (sarnel has no MultiIndex); use df[col].value_counts()"
    )
    with pytest.raises(TypeError) as err:
        frame({"f": [1.5]}).value_counts()
    assert str(err.value) == (
        "value_counts needs discrete labels; sarnel has no float index — round or astype the series first"
    )
    vc = frame({"v": pd.array([2, 1, 2, None, 1, 3], dtype="Int64")}).value_counts()
    assert vc.to_list() == [2, 2, 1] and labels(vc) == [2, 1, 3]
    flags = frame({"b": [True, False, True]}).value_counts()
    assert flags.to_list() == [2, 1] and labels(flags) == [1, 0]


def test_bounded_frames_use_the_visible_rows():
    df = sarnel_rs.DataFrame({"x": [1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 2.0]}, window=3, max_lookback=1)
    assert df.duplicated().to_list() == [False, True, False]
    assert labels(df.drop_duplicates()) == [4, 6]
    assert df.nunique().to_list() == [2]
    assert df.mode()["x"].to_list() == [3.0]


DOCS = {
    "duplicated": ('($self, keep="first")', "True per row for a later duplicate of an earlier row (pandas `duplicated`)."),
    "mode": ("($self)", "The first (smallest-position) mode of each column, as a 1-row frame.\n"
             "(pandas pads multi-modal columns into extra rows; sarnel keeps the single\n"
             "deterministic first mode per column — documented divergence.)"),
    "nunique": ("($self)", "Per-column count of distinct present values (pandas `df.nunique()`)."),
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    sig, text = DOCS[name]
    method = getattr(sarnel_rs.DataFrame, name)
    assert method.__text_signature__ == sig and method.__doc__ == text
