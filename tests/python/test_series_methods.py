"""Series methods: sorting, counting and duplicates, row runs, missing values, shift/astype/between,
membership, replacement and interpolation."""

import math

import numpy as np
import pandas as pd
import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA

DIFFERENT = (
    "operands have different indexes; sarnel aligns by position, not by label — reindex or slice them to a "
    "common index first"
)


def ser(values, dtype=None, name="x", index=None):
    if dtype is not None:
        values = np.array(values, dtype=dtype)
    if index is not None:
        df = TF._probe_from_pandas(pd.DataFrame({name: values}, index=index))
        return TF._probe_column_series(df, name)
    return sarnel_rs.DataFrame({name: values})[name]


def same_floats(got, expect):
    a = np.asarray(got, dtype=np.float64)
    b = np.asarray(expect, dtype=np.float64)
    return a.shape == b.shape and a.view(np.uint64).tolist() == b.view(np.uint64).tolist()


def listed(values):
    """NA and NaN as None, for comparing with pandas' lists."""
    out = []
    for v in values:
        if v is NA or v is pd.NA or v is None or (isinstance(v, float) and math.isnan(v)):
            out.append(None)
        else:
            out.append(v)
    return out


# ---- sorting ----


def random_floats(n=500, seed=0):
    rng = np.random.default_rng(seed)
    x = np.round(rng.standard_normal(n), 1)  # many ties
    x[rng.random(n) < 0.1] = np.nan
    x[:3] = [0.0, -0.0, 0.0]
    return x


@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("na_position", ["last", "first"])
def test_sort_values_matches_pandas_stable(ascending, na_position):
    x = random_floats()
    got = ser(x).sort_values(ascending=ascending, na_position=na_position)
    expect = pd.Series(x, name="x").sort_values(ascending=ascending, na_position=na_position, kind="stable")
    assert same_floats(got.to_numpy(), expect.to_numpy())
    assert got.index.tolist() == expect.index.tolist()
    ints = pd.Series([3, None, 1, 3, 2, None, 1], dtype="Int64")
    got = ser([3, None, 1, 3, 2, None, 1]).sort_values(ascending=ascending, na_position=na_position)
    expect = ints.sort_values(ascending=ascending, na_position=na_position, kind="stable")
    assert listed(got.to_list()) == listed(expect.tolist())
    assert got.index.tolist() == expect.index.tolist()


def long_columns(n, seed):
    """Columns long enough for the sort's split by leading bits, with ties, both zeros, NaN payloads
    of both signs, infinities, extremes and missing rows."""
    rng = np.random.default_rng(seed)
    payloads = np.array([0x7FF8_0000_0000_0000, 0xFFF8_0000_0000_0000, 0x7FF8_DEAD_BEEF_0001, 0xFFF0_0000_0000_0001],
                        dtype=np.uint64).view(np.float64)
    f = rng.standard_normal(n) * 10.0 ** rng.integers(-5, 6, n)
    pick = rng.random(n)
    f[pick < 0.2] = np.round(f[pick < 0.2])  # ties, and zeros of both signs
    f[pick < 0.05] = rng.choice(np.array([0.0, -0.0, np.inf, -np.inf, 5e-324, -1e308]), int((pick < 0.05).sum()))
    f[pick > 0.97] = rng.choice(payloads, int((pick > 0.97).sum()))
    ints = rng.integers(-(2**63), 2**63 - 1, n, dtype=np.int64)
    ints[pick < 0.3] = rng.choice(np.array([-(2**63), 2**63 - 1, 0, -1, 7]), int((pick < 0.3).sum()))
    masked = pd.array(rng.integers(-40, 40, n), dtype="Int64")
    masked[pick > 0.9] = pd.NA
    stamps = np.datetime64("2024-01-01", "ns") + (rng.integers(0, 200_000, n) * 60_000_000_000).astype("timedelta64[ns]")
    stamps[pick > 0.95] = np.datetime64("NaT")
    with np.errstate(all="ignore"):  # the largest values overflow to infinities in float32
        f32 = f.astype(np.float32)
    # Narrow ranges, which sort by counting: at the top of int64, int32 with missing rows, and
    # instants a few nanoseconds apart with NaT.
    near_max = (2**63 - 1) - rng.integers(0, 300, n)
    masked32 = pd.array(rng.integers(-5, 5, n), dtype="Int32")
    masked32[pick < 0.1] = pd.NA
    close_stamps = np.datetime64("2024-01-01", "ns") + rng.integers(0, 90, n).astype("timedelta64[ns]")
    close_stamps[pick > 0.8] = np.datetime64("NaT")
    return pd.DataFrame({"f64": f, "f32": f32, "i64": ints, "masked": masked, "stamps": stamps, "near_max": near_max,
                         "masked32": masked32, "close_stamps": close_stamps})


# Long columns sort by radix: the order must be pandas' stable order in every direction and
# placement of the missing block (ties and the two zeros keep their input order).
@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("na_position", ["last", "first"])
def test_long_sort_values_match_pandas_stable(ascending, na_position):
    pdf = long_columns(140_000, 11)
    df = sarnel_rs.DataFrame.from_pandas(pdf)
    for name in pdf.columns:
        got = df[name].sort_values(ascending=ascending, na_position=na_position)
        expect = pdf[name].sort_values(ascending=ascending, na_position=na_position, kind="stable")
        assert np.array_equal(np.asarray(got.index), expect.index.to_numpy()), name
        if name in ("f64", "f32"):  # every bit, payloads and zero signs included
            want = expect.to_numpy()
            assert np.asarray(got.to_numpy()).view(want.dtype.str.replace("f", "u")).tolist() == \
                want.view(want.dtype.str.replace("f", "u")).tolist(), name


# Float64, int64 and datetime columns sort straight from their values, each row's label taken with
# it: whatever the index, the order, the labels and every value bit are pandas' stable sort's, also
# past the length from which the sort's first split stores whole lines around the caches, and over
# values that crowd a few exponents or whose range a sample of rows misjudges.
@pytest.mark.parametrize("labels", ["range", "int", "datetime", "str"])
def test_sort_values_of_long_columns_carry_any_index(labels):
    n = 300_001
    rng = np.random.default_rng(5)
    normal = rng.standard_normal(n)
    normal[rng.random(n) < 0.05] = np.nan
    normal[::97] = -0.0
    tail = np.where(np.arange(n) + 40 < n, 2.5, rng.standard_normal(n) * 2.0 ** rng.integers(-100, 100, n))
    pdf = long_columns(n, 12)[["f64", "i64", "stamps"]].assign(normal=normal, tail=tail)
    stamps = np.datetime64("2024-01-01", "ns") + (rng.integers(0, 5000, n) * 60_000_000_000).astype("timedelta64[ns]")
    stamps[rng.random(n) < 0.01] = np.datetime64("NaT")
    index = {"range": None, "int": rng.permutation(n) * 3 - n, "datetime": stamps,
             "str": np.array([f"r{k}" for k in rng.permutation(n)], dtype=object)}[labels]
    if index is not None:
        pdf.index = pd.Index(index, name="key")
    df = sarnel_rs.DataFrame.from_pandas(pdf)
    for name in pdf.columns:
        for ascending in (True, False):
            for na_position in ("last", "first"):
                got = df[name].sort_values(ascending=ascending, na_position=na_position)
                expect = pdf[name].sort_values(ascending=ascending, na_position=na_position, kind="stable")
                got_labels, want_labels = np.asarray(got.index), expect.index.to_numpy()
                if labels == "datetime":
                    got_labels, want_labels = got_labels.view(np.int64), want_labels.view(np.int64)
                assert np.array_equal(got_labels, want_labels), (name, ascending, na_position)
                want = expect.to_numpy()
                bits = "u8" if want.dtype.kind in "fM" else want.dtype
                assert np.array_equal(np.asarray(got.to_numpy()).view(bits), want.view(bits)), (name, ascending)


def test_sort_values_edge_cases():
    s = ser([3, None, 1, 3])
    r = s.sort_values()
    assert r.to_list() == [1, 3, 3, NA] and r.index.tolist() == [2, 0, 3, 1] and r.dtype == "int64"
    assert s.sort_values(ascending=False).index.tolist() == [0, 3, 2, 1]
    assert s.sort_values(na_position="first").to_list() == [NA, 1, 3, 3]
    assert ser(["b", "B", "a"]).sort_values().to_list() == ["B", "a", "b"]
    with pytest.raises(ValueError) as info:
        s.sort_values(na_position="LAST")
    assert str(info.value) == "sort_values: na_position must be 'first' or 'last', got \"LAST\""
    with pytest.raises(ValueError) as info:
        s.sort_values(na_position='a"b\\')
    assert str(info.value) == "sort_values: na_position must be 'first' or 'last', got \"a\\\"b\\\\\""
    named = ser([2.0, 1.0], index=pd.Index([5, 6], name="t"), name="close").sort_values()
    assert named.name == "close" and named.index.tolist() == [6, 5]


def test_sort_index():
    s = ser([1.0, 2.0, 3.0])
    r = s.sort_index()
    assert r.to_list() == [1.0, 2.0, 3.0] and r.index.tolist() == [0, 1, 2]
    assert s.sort_index(ascending=False).to_list() == [3.0, 2.0, 1.0]
    idx = pd.DatetimeIndex(["2024-01-03", None, "2024-01-01", "2024-01-02"])
    d = ser([1.0, 2.0, 3.0, 4.0], index=idx)
    for ascending in (True, False):
        got = d.sort_index(ascending=ascending)
        assert got.to_list()[-1] == 2.0  # NaT last in both directions
    p = pd.Series([1.0, 2.0, 3.0], index=pd.Index([30, 10, 20]))
    got = ser(p.to_numpy(), index=p.index).sort_index(ascending=False)
    assert got.to_list() == p.sort_index(ascending=False, kind="stable").tolist()


# Labels already in order give a result sharing the values: it must equal pandas and stay apart from
# the source when either is written to.
@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("labels", [None, [10, 20, 30, 40], [40, 30, 20, 10],
                                    pd.DatetimeIndex(["2024-01-01", "2024-01-02", "2024-01-03", None]),
                                    pd.DatetimeIndex(["2024-01-03", "2024-01-02", "2024-01-01", None])])
def test_sort_index_of_ordered_labels_equals_pandas_and_is_independent(labels, ascending):
    values = [1.5, -2.0, np.nan, 4.0]
    s = ser(values, index=labels) if labels is not None else ser(values)
    p = pd.Series(values, index=labels)
    out = s.sort_index(ascending=ascending)
    expect = p.sort_index(ascending=ascending, kind="stable", na_position="last")
    assert same_floats(out.to_list(), expect.tolist())
    assert pd.Index(out.index).equals(expect.index) and out.name == s.name
    before = out.to_list()
    s[0] = 99.0
    assert same_floats(out.to_list(), before)
    out[1] = -99.0
    assert same_floats(s.to_list(), [99.0] + values[1:])


def test_nlargest_and_nsmallest():
    s = ser([1, 5, 5, 3])
    big = s.nlargest(2)
    assert big.to_list() == [5, 5] and big.index.tolist() == [1, 2]
    assert s.nsmallest(2).to_list() == [1, 3]
    assert ser([3, None, 1]).nlargest(5).to_list() == [3, 1, NA]
    assert len(s.nlargest(0)) == 0
    with pytest.raises(ValueError, match="^n must be >= 0$"):
        s.nlargest(-1)
    assert ser([False, True, False]).nlargest(1).to_list() == [True]
    with pytest.raises(TypeError, match="^a numeric operation is not supported on a str column$"):
        ser(["a"]).nlargest(1)
    with pytest.raises(ValueError, match="^n must be >= 0$"):  # the sign check comes first
        ser(["a"]).nlargest(-1)
    x = np.round(np.random.default_rng(1).standard_normal(1000), 2)
    for n in (0, 1, 10, 999, 2000):
        assert ser(x).nlargest(n).index.tolist() == pd.Series(x).nlargest(n, keep="first").index.tolist()
        assert ser(x).nsmallest(n).index.tolist() == pd.Series(x).nsmallest(n, keep="first").index.tolist()
    wide = ser([2**53 + 1, 2**53, 2**53 + 1])
    assert wide.nlargest(3).to_list() == [2**53 + 1, 2**53 + 1, 2**53]


def test_sorting_docstrings():
    S = sarnel_rs.Series
    assert S.sort_values.__text_signature__ == '($self, ascending=True, na_position="last")'
    assert S.sort_index.__text_signature__ == "($self, ascending=True)"
    assert S.nlargest.__doc__ == "The `n` largest values, descending (pandas `nlargest`)."
    assert S.nsmallest.__doc__ == "The `n` smallest values, ascending (pandas `nsmallest`)."


# ---- counting and duplicates ----


@pytest.mark.parametrize("values", [list("babac"), [3, 1, 3, 2, 1, 3, None], [True, False, True]])
@pytest.mark.parametrize("ascending", [False, True])
@pytest.mark.parametrize("normalize", [False, True])
def test_value_counts_matches_pandas(values, ascending, normalize):
    got = ser(values).value_counts(normalize=normalize, ascending=ascending)
    p = pd.Series(values, dtype="Int64" if None in values else None)
    expect = p.value_counts(normalize=normalize, ascending=ascending, sort=True)
    assert got.name is None
    assert got.to_list() == expect.tolist()
    labels = [int(v) if isinstance(v, (bool, np.bool_)) else v for v in expect.index.tolist()]
    assert got.index.tolist() == labels
    assert got.dtype == ("float64" if normalize else "int64")


TEXT_POOLS = {
    # Texts of at most seven bytes: NUL bytes at either end, empty texts, multibyte characters.
    "short": ["", "a", "a\x00", "\x00", "\x00a", "ab", "ba", "abcdefg", "\u00e9", "\u65e5\u672c"],
    # The same with texts of eight bytes and more, equal in their first bytes and in their length.
    "mixed": ["", "a", "a\x00", "abcdefg", "abcdefgh", "abcdefg\x00", "instrument_000123", "instrument_000124",
              "x" * 16, "x" * 17, "x" * 33, "\u00e9" * 9],
}


@pytest.mark.parametrize("pool", list(TEXT_POOLS))
@pytest.mark.parametrize("n", [1, 7, 5000])
def test_text_counting_and_duplicates_match_pandas(pool, n):
    rng = np.random.default_rng(n)
    texts = np.array(TEXT_POOLS[pool], dtype=object)[rng.integers(0, len(TEXT_POOLS[pool]), n)]
    values = [None if rng.random() < 0.1 else t for t in texts]
    values[-1] = TEXT_POOLS[pool][-1]  # the last row's text ends the bytes
    s, p = ser(values), pd.Series(values, dtype=object)
    vc = s.value_counts()
    want = p.value_counts()
    assert vc.to_list() == want.tolist() and vc.index.tolist() == want.index.tolist()
    assert s.nunique() == p.nunique()
    for keep in ("first", "last"):
        assert s.duplicated(keep=keep).to_list() == p.duplicated(keep=keep).tolist()
        assert s.drop_duplicates(keep=keep).index.tolist() == p.drop_duplicates(keep=keep).index.tolist()
    assert s.unique().to_list() == [sarnel_rs.NA if v is None else v for v in p.unique()]


def test_value_counts_edge_cases():
    s = ser(list("babac"))
    r = s.value_counts()
    assert r.to_list() == [2, 2, 1] and r.index.tolist() == ["b", "a", "c"]
    r = s.value_counts(ascending=True)
    assert r.to_list() == [1, 2, 2] and r.index.tolist() == ["c", "b", "a"]
    assert s.value_counts(sort=False).index.tolist() == ["b", "a", "c"]
    assert s.value_counts(normalize=True).to_list() == [0.4, 0.4, 0.2]
    one = ser([1, None, 1]).value_counts(normalize=True)
    assert one.to_list() == [1.0] and one.index.tolist() == [1]
    assert ser([True, False, True]).value_counts().index.tolist() == [1, 0]
    i32 = ser([7, 7], "int32").value_counts()
    assert i32.index.dtype == np.int64
    empty = ser(np.array([], dtype=np.int64)).value_counts()
    assert empty.dtype == "int64" and len(empty) == 0 and empty.index.dtype == np.int64
    dropna = (
        "value_counts(dropna=False) is unsupported: a sarnel index has no                  missing-label slot; "
        "count NA separately via isna().sum()"
    )
    for bad in (ser([1.0]), ser(np.array([], dtype=np.float64)), ser([1])):
        with pytest.raises(ValueError) as info:
            bad.value_counts(dropna=False)
        assert str(info.value) == dropna
    for floats in (ser([1.0, 2.0]), ser(np.array([], dtype=np.float64)), ser([math.nan]), ser([1.5], "float32")):
        with pytest.raises(TypeError) as info:
            floats.value_counts()
        assert str(info.value) == "value_counts needs discrete labels; sarnel has no float index — round or astype the series first"


def test_value_counts_of_datetimes_keeps_the_index_zone():
    times = pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-01"]).to_numpy()
    naive = ser(times).value_counts()
    assert naive.to_list() == [2, 1]
    zoned_index = pd.date_range("2024-01-01", periods=3, freq="h", tz="Asia/Tokyo")
    zoned = ser(times, index=zoned_index).value_counts()
    assert zoned.to_list() == [2, 1]
    assert zoned.index.tolist() == naive.index.tolist()  # the same instants


def test_mode_duplicates_unique():
    m = ser([3, 1, 3, 1, 2], name="v").mode()
    assert m.to_list() == [1, 3] and m.index.tolist() == [0, 1] and m.name == "v"  # ascending, as pandas
    assert m.to_list() == pd.Series([3, 1, 3, 1, 2]).mode().tolist()
    assert len(ser(pd.array([None, None], dtype="Int64"), index=pd.RangeIndex(2)).mode()) == 0
    assert len(ser([math.nan, math.nan]).mode()) == 0
    d = ser([1, None, 1, None])
    assert d.duplicated().to_list() == [False, False, True, True]
    assert d.duplicated(keep="last").to_list() == [True, True, False, False]
    kept = ser([1, 2, 1]).drop_duplicates(keep="last")
    assert kept.to_list() == [2, 1] and kept.index.tolist() == [1, 2]
    assert ser(np.array([], dtype=np.int64)).is_unique is True
    assert ser([1, None, None]).is_unique is False
    assert ser([1, 2, 3]).is_unique is True
    zeros = ser([0.0, -0.0])
    assert len(zeros.unique()) == 1 and len(zeros.drop_duplicates()) == 2
    u = ser([2, None, 2, 1, None]).unique()
    assert u.to_list() == [2, NA, 1] and u.dtype == "int64" and u.index.tolist() == [0, 1, 2]
    with pytest.raises(ValueError) as info:
        d.duplicated(keep="First")
    assert str(info.value) == "keep must be 'first' or 'last', got \"First\""
    with pytest.raises(ValueError):
        d.drop_duplicates(keep="none")


@pytest.mark.parametrize("keep", ["first", "last"])
def test_duplicates_match_pandas(keep):
    rng = np.random.default_rng(2)
    x = rng.integers(0, 30, 400)
    p = pd.Series(x)
    s = ser(x)
    assert s.duplicated(keep=keep).to_list() == p.duplicated(keep=keep).tolist()
    assert s.drop_duplicates(keep=keep).index.tolist() == p.drop_duplicates(keep=keep).index.tolist()
    words = pd.Series(rng.choice(["a", "b", "ab", "", "é"], 300))
    assert ser(words.to_numpy().tolist()).duplicated(keep=keep).to_list() == words.duplicated(keep=keep).tolist()
    modes = pd.Series(rng.integers(0, 5, 50))
    assert ser(modes.to_numpy()).mode().to_list() == modes.mode().tolist()


def int_columns():
    """(name, values, missing) int64 columns: a short span of values, values across the whole int64
    range, and both with missing cells whose slots hold values no present cell has."""
    rng = np.random.default_rng(12)
    n = 5000
    short = rng.integers(-40, 40, n)
    wide = rng.integers(-(2**63), 2**63 - 1, n, endpoint=True, dtype=np.int64)
    wide[rng.integers(0, n, 1500)] = wide[:7][rng.integers(0, 7, 1500)]  # repeats
    wide[:4] = [-(2**63), 2**63 - 1, 0, -(2**63)]
    holes = rng.random(n) < 0.1
    return [("short", short, None), ("wide", wide, None), ("short_holes", short, holes), ("wide_holes", wide, holes)]


INT_COLUMNS = int_columns()


def masked(values, missing):
    if missing is None:
        return ser(values), pd.Series(values)
    p = pd.Series(pd.array(values, dtype="Int64"))
    p[missing] = pd.NA
    return ser(p.to_numpy(dtype=object, na_value=None).tolist()), p


@pytest.mark.parametrize("name,values,missing", INT_COLUMNS, ids=[c[0] for c in INT_COLUMNS])
def test_counting_over_short_and_wide_integer_spans_equals_pandas(name, values, missing):
    s, p = masked(values, missing)
    for keep in ("first", "last"):
        assert s.duplicated(keep=keep).to_list() == p.duplicated(keep=keep).tolist()
        assert s.drop_duplicates(keep=keep).index.tolist() == p.drop_duplicates(keep=keep).index.tolist()
    for sort in (False, True):
        got, want = s.value_counts(sort=sort), p.value_counts(sort=sort)
        assert got.to_list() == want.tolist() and got.index.tolist() == want.index.tolist()
    assert s.mode().to_list() == p.mode().tolist()
    assert s.is_unique == p.dropna().is_unique and (p.isna().sum() <= 1 or not s.is_unique)
    assert sarnel_rs.DataFrame({"v": s.to_list()}).nunique().to_list() == [p.nunique()]


@pytest.mark.parametrize("name,values,missing", INT_COLUMNS, ids=[c[0] for c in INT_COLUMNS])
def test_unique_and_is_unique_agree_with_pandas_and_with_duplicated(name, values, missing):
    s, p = masked(values, missing)
    got = s.unique()
    want = p.unique()
    assert repr(got.to_list()) == repr([None if v is pd.NA else int(v) for v in want]).replace("None", "<NA>")
    for part in (s, s.head(40), s.head(1), s.head(0), masked(np.unique(values), None)[0]):
        assert part.is_unique == (not any(part.duplicated().to_list()))


def test_counting_and_membership_of_many_texts_equal_pandas():
    rng = np.random.default_rng(21)
    pool = ["", "a", "ab", "abc", "é", "a\x00b", "a\x00c"] + [f"t{v}" * (1 + v % 9) for v in range(3000)]
    n = 20_000
    texts = [pool[k] for k in rng.integers(0, len(pool), n)]
    missing = rng.random(n) < 0.05
    values = [None if m else x for x, m in zip(texts, missing)]
    s, p = ser(values), pd.Series(values, dtype=object)
    got, want = s.value_counts(), p.value_counts()
    assert got.to_list() == want.tolist() and got.index.tolist() == want.index.tolist()
    for keep in ("first", "last"):
        assert s.duplicated(keep=keep).to_list() == p.duplicated(keep=keep).tolist()
    assert s.unique().to_list() == [NA if v is None else v for v in p.unique()]
    asked = pool[::7] + ["missing-text"]
    assert s.isin(asked).to_list() == p.isin(asked).tolist()
    assert sarnel_rs.DataFrame({"v": values}).nunique().to_list() == [p.nunique()]


def test_counting_of_texts_past_the_tables_growth_equals_pandas():
    # About 100k distinct long texts sharing prefixes, differing in their last byte or a NUL byte: the
    # text table grows past its cache-sized fill; many counts tie, and ties keep first appearance.
    rng = np.random.default_rng(23)
    n = 300_000
    ids = rng.integers(0, 100_000, n)
    stems = ["instrument-", "x" * 31, "\u65e5\u672c-", "ab\x00cdefg"]
    values = [None if m else f"{stems[v % 4]}{v}" for v, m in zip(ids, rng.random(n) < 0.02)]
    s, p = ser(values), pd.Series(values, dtype=object)
    for ascending in (False, True):
        got, want = s.value_counts(ascending=ascending), p.value_counts(ascending=ascending)
        assert got.to_list() == want.tolist() and got.index.tolist() == want.index.tolist()
    for keep in ("first", "last"):
        assert s.duplicated(keep=keep).to_list() == p.duplicated(keep=keep).tolist()
    assert s.nunique() == p.nunique()
    assert s.unique().to_list() == [NA if v is None else v for v in p.unique()]


def test_unique_of_floats_folds_signed_zeros_and_keeps_one_missing_slot():
    nan_payload = np.array([0xFFF8_0000_0000_0123], dtype=np.uint64).view(np.float64)[0]
    x = np.array([-0.0, 1.5, np.nan, 0.0, nan_payload, 1.5, -np.inf, 0.0])
    u = ser(x).unique()
    assert repr(u.to_list()) == repr([-0.0, 1.5, math.nan, -np.inf])
    assert repr(ser(x.astype(np.float32)).unique().to_list()) == repr([-0.0, 1.5, math.nan, -np.inf])
    assert ser(x).is_unique is False and ser(np.array([0.0, -0.0, np.nan])).is_unique is True


@pytest.mark.parametrize("name,values,missing", INT_COLUMNS, ids=[c[0] for c in INT_COLUMNS])
def test_isin_over_value_sets_of_every_size_equals_numpy(name, values, missing):
    s, p = masked(values, missing)
    present = ~p.isna().to_numpy()
    rng = np.random.default_rng(3)
    for k in (1, 2, 4, 5, 9, 50, 100, 1000, 70_000):
        pool = np.concatenate([values, rng.integers(-(2**63), 2**63 - 1, k, endpoint=True, dtype=np.int64)])
        chosen = pool[rng.integers(0, len(pool), k)]
        want = np.isin(values, chosen) & present
        assert s.isin(chosen).to_list() == want.tolist(), k
    # Runs of the column's own values, as many as a table of their size holds: some land where the
    # first value of the run has to share its place with several others.
    for start in range(0, 4000, 10):
        for k in (3, 64):
            run = values[start:start + k]
            assert s.isin(run).to_list() == (np.isin(values, run) & present).tolist(), (start, k)


def test_isin_of_floats_goes_by_bit_pattern():
    nan_payload = np.array([0xFFF8_0000_0000_0123], dtype=np.uint64).view(np.float64)[0]
    x = np.array([0.0, -0.0, np.nan, nan_payload, np.inf, -np.inf, 1.5, 1e308] * 40)
    s = ser(x)
    assert s.isin([-0.0]).to_list() == (np.signbit(x) & (x == 0)).tolist()
    assert s.isin([0.0, np.inf]).to_list() == (((x == 0) & ~np.signbit(x)) | (x == np.inf)).tolist()
    assert not any(s.isin([np.nan, nan_payload]).to_list())
    with np.errstate(over="ignore"):
        narrow = x.astype(np.float32)
    assert ser(narrow).isin([1.5, -np.inf]).to_list() == ((x == 1.5) | (x == -np.inf)).tolist()


@pytest.mark.parametrize("n", [1, 3, 10, 64])
def test_nlargest_nsmallest_of_long_columns_equal_the_stable_sort(n):
    rng = np.random.default_rng(n)
    x = np.round(rng.standard_normal(20_000), 1)
    x[rng.random(len(x)) < 0.05] = np.nan
    x[rng.integers(0, len(x), 300)] = -0.0
    x[rng.integers(0, len(x), 300)] = 0.0
    x[rng.integers(0, len(x), 5)] = np.inf
    ints = rng.integers(-5, 5, len(x))
    holes = rng.random(len(x)) < 0.2
    for s, p in ((ser(x), pd.Series(x)), masked(ints, holes), (ser(np.abs(x)), pd.Series(np.abs(x)))):
        for ascending, method in ((False, "nlargest"), (True, "nsmallest")):
            got = getattr(s, method)(n)
            want = p.sort_values(ascending=ascending, kind="stable").head(n)
            assert got.index.tolist() == want.index.tolist()
            assert np.array_equal(np.asarray(got.to_list(), dtype=np.float64).view(np.uint64),
                                  want.to_numpy(dtype=np.float64).view(np.uint64))


def test_counting_docstrings():
    S = sarnel_rs.Series
    assert S.value_counts.__text_signature__ == "($self, normalize=False, sort=True, ascending=False, dropna=True)"
    assert S.mode.__doc__ == "The most frequent value(s), ascending, on a fresh RangeIndex (pandas `mode`)."
    assert S.duplicated.__text_signature__ == '($self, keep="first")'
    assert S.is_unique.__doc__ == 'Whether every value is distinct (pandas `is_unique`); NA cells count as one shared "missing" value.'


# ---- row runs and relabelling ----


@pytest.mark.parametrize("n", [2, -2, -10, 10, 0, 5, -(2**63), 2**63 - 1])
def test_head_and_tail_follow_python_slicing(n):
    values = [1.0, 2.0, 3.0, 4.0, 5.0]
    s = ser(values)
    p = pd.Series(values)
    h, t = s.head(n), s.tail(n)
    assert h.to_list() == p.head(n).tolist() and h.index.tolist() == p.head(n).index.tolist()
    assert t.to_list() == p.tail(n).tolist() and t.index.tolist() == p.tail(n).index.tolist()
    assert h.name == t.name == "x"


def test_relabelling():
    s = ser([1.0, 2.0], name="close")
    assert s.rename().name is None and s.rename(None).name is None
    assert s.rename("x").name == "x" and s.name == "close"
    assert s.copy().to_list() == [1.0, 2.0] and s.copy().name == "close"
    assert ser([1.0], name="close").rename(name="y").name == "y"
    with pytest.raises(TypeError, match="name"):
        s.rename(3)
    unnamed = s.rename()
    assert unnamed.to_frame().columns == ["0"]
    assert s.to_frame("v").columns == ["v"] and s.to_frame().columns == ["close"]
    idx = pd.DatetimeIndex(pd.date_range("2024-01-01", periods=2, freq="D"), name="time")
    timed = ser([1.0, 2.0], index=idx, name="close")
    df = timed.reset_index()
    assert df.columns == ["time", "close"] and df.dtypes == {"time": "datetime64[ns]", "close": "float64"}
    plain = s.reset_index()
    assert plain.columns == ["index", "close"] and plain["index"].to_list() == [0, 1]
    dropped = timed.reset_index(drop=True)
    assert dropped.name == "close" and dropped.index.tolist() == [0, 1]


@pytest.mark.parametrize("series_name, index_column, taken", [("index", None, "index"), ("k", "k", "k"), (None, "0", "0")])
def test_reset_index_refuses_a_name_taken_twice(series_name, index_column, taken):
    # A frame holds each name once: two columns of one name would lose one of them in every by-name
    # read (to_pandas, where, describe), so the call is refused as DataFrame.reset_index refuses it (and
    # pandas, over a named index).
    data = {"v": [1.0, 2.0]}
    if index_column is None:
        s = sarnel_rs.DataFrame(data)["v"].rename(series_name)
    else:
        s = sarnel_rs.DataFrame({index_column: [10, 20], **data}).set_index(index_column)["v"].rename(series_name)
    with pytest.raises(ValueError, match=f'reset_index: column name "{taken}" already exists'):
        s.reset_index()
    if index_column is not None and series_name is not None:
        with pytest.raises(ValueError, match="already exists"):
            pd.Series([1.0, 2.0], index=pd.Index([10, 20], name=index_column), name=series_name).reset_index()
    assert s.reset_index(drop=True).to_list() == [1.0, 2.0]


def test_monotonic():
    assert ser(np.array([], dtype=np.float64)).is_monotonic_increasing
    assert ser([1.0]).is_monotonic_decreasing
    assert ser([1, 1, 2]).is_monotonic_increasing and not ser([1, 1, 2]).is_monotonic_decreasing
    assert not ser([1, None, 2]).is_monotonic_increasing
    assert ser(["a", "b", "b"]).is_monotonic_increasing and not ser(["b", "a"]).is_monotonic_increasing
    # compared in the column's own type, not through doubles
    assert not ser([2**53 + 1, 2**53]).is_monotonic_increasing
    t = pd.to_datetime(["2024-01-01 00:00:00.000000100", "2024-01-01"], format="ISO8601").to_numpy()
    assert not ser(t).is_monotonic_increasing and ser(t).is_monotonic_decreasing
    assert ser(pd.to_datetime(["2024-01-01", "2024-01-02"]).to_numpy()).is_monotonic_increasing


# ---- missing values and masking ----


def test_isna_notna_dropna():
    s = ser([1, None, 3, None, 5])
    assert s.isna().to_list() == [False, True, False, True, False]
    assert s.notna().to_list() == [True, False, True, False, True]
    d = s.dropna()
    assert d.to_list() == [1, 3, 5] and d.index.tolist() == [0, 2, 4] and d.dtype == "int64"
    f = ser([1.0, math.nan])
    assert f.isna().to_list() == pd.Series([1.0, math.nan]).isna().tolist()


@pytest.mark.parametrize(
    "values",
    [[None, 1, None, None, 4, None], [math.nan, 1.5, math.nan, 2.5], ["a", None, "b", None], [None, True, None]],
)
def test_ffill_bfill_match_pandas(values):
    s = ser(values)
    p = pd.Series(values, dtype="Int64" if values[2] is None and isinstance(values[1], int) and not isinstance(values[1], bool) else None)
    assert listed(s.ffill().to_list()) == listed(p.ffill().tolist())
    assert listed(s.bfill().to_list()) == listed(p.bfill().tolist())
    assert s.ffill().dtype == s.dtype


def test_fillna():
    holes = ser([1, None, 3])
    assert holes.fillna(0).dtype == "int64" and holes.fillna(0).to_list() == [1, 0, 3]
    assert holes.fillna(1.5).dtype == "float64" and holes.fillna(1.5).to_list() == [1.0, 1.5, 3.0]
    for missing in (None, NA, pd.NA, math.nan):
        kept = holes.fillna(missing)
        assert kept.dtype == "int64" and kept.to_list() == [1, NA, 3]
    assert ser([1.0, 2.0]).fillna("x").to_list() == [1.0, 2.0]
    with pytest.raises(TypeError, match="^fill must be a number, a matching-dtype scalar, or a Series$"):
        ser([1.0, math.nan]).fillna("x")
    x = [math.nan, 1.0, math.nan, math.nan]
    assert listed(ser(x).fillna(0, limit=2).to_list()) == [0.0, 1.0, 0.0, None]
    assert listed(ser(x).fillna(0, limit=2).to_list()) == listed(pd.Series(x).fillna(0, limit=2).tolist())
    assert listed(ser(x).fillna(0, limit=0).to_list()) == listed(x)
    with pytest.raises(ValueError, match="^limit must be >= 0$"):
        ser([1.0]).fillna(0, limit=-1)
    with pytest.raises(TypeError, match="limit"):
        ser([1.0]).fillna(0, limit=1.5)
    # integer fills keep every bit
    big = ser([None, 1]).fillna(2**53 + 1)
    assert big.to_list() == [2**53 + 1, 1]
    assert ser([None, 1]).fillna(5).dtype == "int64"
    i32 = ser(pd.array([None, 1], dtype="Int32"), index=pd.RangeIndex(2))
    assert i32.dtype == "int32" and i32.fillna(5).dtype == "int32" and i32.fillna(3_000_000_000).dtype == "int64"
    assert ser(["a", None]).fillna("z").to_list() == ["a", "z"]
    with pytest.raises(TypeError, match="^fill for a str column must be a string$"):
        ser(["a", None]).fillna(1)
    t = ser(pd.to_datetime(["2024-01-01", None]).to_numpy())
    assert t.fillna("2024-02-01").isna().to_list() == [False, False]
    with pytest.raises(ValueError, match="^fill for a datetime column must be a valid datetime string or Timestamp$"):
        t.fillna("not a date")
    with pytest.raises(TypeError, match="^fill for a datetime column must be a Timestamp or datetime string, not a number$"):
        t.fillna(3)
    b = ser([True, None])
    assert b.fillna(False).to_list() == [True, False] and b.fillna(1).to_list() == [True, True]
    with pytest.raises(TypeError, match=r"^fill for a bool column must be a bool \(or 0/1\)$"):
        b.fillna(2)


def test_fillna_float_matches_pandas():
    x = random_floats(300, 3)
    for v in (0.0, -1.5, 7):
        assert same_floats(ser(x).fillna(v).to_numpy(), pd.Series(x).fillna(v).to_numpy())


def test_where_and_mask():
    s = ser([1, 2, 3])
    cond = ser([True, False, True], name="c")
    r = s.where(cond)
    assert r.dtype == "int64" and r.to_list() == [1, NA, 3] and r.name == "x"
    assert s.where(cond, 2.5).to_list() == [1.0, 2.5, 3.0]
    assert s.mask(cond, 0).to_list() == [0, 2, 0]
    assert s.where(cond, None).to_list() == [1, NA, 3]
    other_index = ser([True, False, True], index=pd.Index([7, 8, 9]))
    assert s.where(other_index, 0).to_list() == [1, 0, 3]  # the condition aligns by position
    with pytest.raises(ValueError) as info:
        ser([1.0] * 5).where(ser([True, False, True]))
    assert str(info.value) == "Array conditional must be same shape as self (3 != 5)"
    with pytest.raises(TypeError) as info:
        s.where(ser([1, 0, 1]))
    assert str(info.value) == "where/mask: `cond` must be a boolean Series, got int64"
    with pytest.raises(ValueError, match="^boolean mask/condition contains sarnel.NA"):
        s.where(ser([True, None, True]))
    with pytest.raises(TypeError, match="cond"):
        s.where([True, False, True])
    assert s.where(ser([True, True, True]), "anything").to_list() == [1, 2, 3]
    # a Series as `other`: the same labels on a distinct index object, or a different index
    fill = ser([10, 20, 30], name="f")
    assert s.where(cond, fill).to_list() == [1, 20, 3]
    with pytest.raises(ValueError) as info:
        s.where(cond, ser([10, 20, 30], index=pd.Index([1, 2, 3])))
    assert str(info.value) == DIFFERENT
    b = ser([True, False, True])
    assert b.where(cond, ser([5, 6, 7], "int32")).dtype == "int32"
    assert b.where(cond, ser([5, 6, 7])).dtype == "int64"
    assert b.where(cond, ser([5.0, 6.0, 7.0])).dtype == "float64"
    with pytest.raises(TypeError) as info:
        ser([1.0, 2.0, 3.0]).where(cond, ser(["a", "b", "c"]))
    assert str(info.value) == "cannot fill a float64 column from a str series"
    with pytest.raises(TypeError) as info:
        ser(["a", "b", "c"]).where(cond, ser(pd.to_datetime(["2024-01-01"] * 3).to_numpy()))
    assert str(info.value) == "cannot fill a str column from a datetime64[ns] series"
    x = random_floats(200, 4)
    c = np.random.default_rng(5).random(200) < 0.5
    assert same_floats(ser(x).where(ser(c), -1.0).to_numpy(), pd.Series(x).where(c, -1.0).to_numpy())
    assert same_floats(ser(x).mask(ser(c), -1.0).to_numpy(), pd.Series(x).mask(c, -1.0).to_numpy())
    assert same_floats(ser(x).where(ser(c)).to_numpy(), pd.Series(x).where(c).to_numpy())


def test_missing_docstrings():
    S = sarnel_rs.Series
    assert S.fillna.__text_signature__ == "($self, value, limit=None)"
    assert S.where.__text_signature__ == "($self, cond, other=None)"
    assert S.isna.__doc__.startswith("Boolean mask of missing (`sarnel.NA`) values")
    assert S.dropna.__doc__ == "Drop missing (NaN) elements (carries their index labels with them)."


# ---- shift, astype, between ----


@pytest.mark.parametrize("n", [1, -2, 0, 4, 10, -10, 2**63 - 1, -(2**63)])
def test_shift(n):
    s = ser([1, 2, 3, 4])
    got = s.shift(n)
    assert got.dtype == "int64"
    expect = pd.Series([1, 2, 3, 4], dtype="Int64").shift(n) if abs(n) < 100 else pd.Series([None] * 4, dtype="Int64")
    assert listed(got.to_list()) == listed(expect.tolist())
    f = ser([1.0, 2.0, 3.0])
    assert listed(f.shift(n).to_list()) == listed(pd.Series([1.0, 2.0, 3.0]).shift(n).tolist() if abs(n) < 100 else [None] * 3)


def test_shift_keeps_missing_kinds():
    assert ser(["a", "b"]).shift(1).to_list() == [NA, "a"]
    assert ser(pd.to_datetime(["2024-01-01", "2024-01-02"]).to_numpy()).shift(1).isna().to_list() == [True, False]
    assert sarnel_rs.Series.shift.__text_signature__ == "($self, n=1)"
    assert "s.shift(1)    # lag by one bar" in sarnel_rs.Series.shift.__doc__


def test_astype():
    assert ser([1.9, -1.9]).astype("int64").to_list() == [1, -1]
    assert ser([1.9, -1.9]).astype("int64").to_list() == pd.Series([1.9, -1.9]).astype("int64").tolist()
    with pytest.raises(ValueError, match=r"^cannot convert non-finite value"):
        ser([1.0, math.nan]).astype("int64")
    with pytest.raises(ValueError, match="int32"):
        ser([1.5]).astype("int32")
    assert ser([3.0]).astype("int32").to_list() == [3]
    assert ser([0.0, 2.0, math.nan]).astype("bool").to_list() == [False, True, NA]
    with pytest.raises(TypeError, match="^cannot cast a str column to bool$"):
        ser(["a"]).astype("bool")
    secs = ser([0, 1]).astype("datetime64[s]")
    assert secs.dtype == "datetime64[ns]"
    assert secs.astype("int64").to_list() == [0, 1_000_000_000]
    assert ser([1.5]).astype("datetime64[s]").astype("int64").to_list() == [1_000_000_000]
    with pytest.raises(TypeError) as info:
        ser([1.5], "float32").astype("datetime64[s]")
    assert str(info.value) == "cannot read a float32 column as an epoch timestamp (need int64 / float64)"
    a = ser(["2024-01-01", "2024-01-02 03:00"]).astype("datetime64[ms]")
    b = ser(["2024-01-01", "2024-01-02 03:00"]).astype("datetime64[ns]")
    assert a.astype("int64").to_list() == b.astype("int64").to_list()
    with pytest.raises(ValueError) as info:
        ser([1.0]).astype("object")
    assert str(info.value) == 'sarnel has no object dtype; use "str" for text columns'
    with pytest.raises(ValueError, match="unknown dtype"):
        ser([1.0]).astype("Float64")
    ints = ser([1, 2, 3])
    assert same_floats(ints.astype("float64").to_numpy(), [1.0, 2.0, 3.0])
    with pytest.raises(TypeError, match="dtype"):
        ints.astype(3)


def test_between():
    s = ser([0, 1, 2, 3, 4])
    p = pd.Series([0, 1, 2, 3, 4])
    for inclusive in ("both", "left", "right", "neither"):
        assert s.between(1, 3, inclusive).to_list() == p.between(1, 3, inclusive=inclusive).tolist()
    assert ser([1, None, 2]).between(0, 5).to_list() == [True, False, True]
    assert ser([True, False]).between(1, 1).to_list() == [True, False]
    assert s.between(np.float64(1), np.int64(2)).to_list() == [False, True, True, False, False]
    with pytest.raises(ValueError) as info:
        s.between(1, 3, "Both")
    assert str(info.value) == "between: inclusive must be 'both', 'left', 'right' or 'neither', got \"Both\""
    with pytest.raises(TypeError, match=r"^a numeric operation is not supported on a datetime64\[ns\] column$"):
        ser(pd.to_datetime(["2024-01-01"]).to_numpy()).between(1, 2, "bad")
    with pytest.raises(TypeError, match="left"):
        s.between("a", 2)


# ---- membership, replacement, interpolation ----


def test_isin():
    assert ser([1, 2, None]).isin([2, 5]).to_list() == [False, True, False]
    assert ser([1.0, 2.0]).isin([1, 2]).to_list() == [False, False]  # a float is never an int
    assert ser([1.0, 2.0]).isin([1.0, 2.0]).to_list() == [True, True]
    assert ser([1, 2]).isin([]).to_list() == [False, False]
    assert ser([1, None]).isin([1, None]).to_list() == [True, False]
    assert ser(["a", "b", "é"]).isin(["é", "A"]).to_list() == [False, False, True]
    assert ser([1, 2, 3], "int32").isin(np.array([3, 1])).to_list() == [True, False, True]
    with pytest.raises(TypeError, match="^column values must be a 1-D numeric array, a list of numbers, or a list of strings$"):
        ser([1, 2]).isin(3)
    rng = np.random.default_rng(6)
    x = rng.integers(0, 1000, 2000)
    vals = rng.integers(0, 1000, 100)
    assert ser(x).isin(vals.tolist()).to_list() == pd.Series(x).isin(vals).tolist()


def test_replace():
    f = ser([1.0, math.nan, 3.0])
    assert f.replace(math.nan, 0.0).to_list() == [1.0, 0.0, 3.0]
    assert listed(f.replace(1, 9).to_list()) == [1.0, None, 3.0]
    assert listed(f.replace(1.0, None).to_list()) == [None, None, 3.0]
    i = ser([1, 2, 1])
    assert i.replace(1, 7).to_list() == [7, 2, 7]
    assert i.replace(1, 2.0).to_list() == [2, 2, 2] and i.replace(1, 2.0).dtype == "int64"
    with pytest.raises(TypeError, match="^value 2.5 does not fit int64$"):
        i.replace(1, 2.5)
    assert i.replace(3, 2.5).to_list() == [1, 2, 1]
    for to_replace in (1, 3):
        with pytest.raises(TypeError, match="^expected a number$"):
            i.replace(to_replace, "x")
    with pytest.raises(TypeError, match="^cannot compare a str column with a non-string scalar$"):
        ser(["a"]).replace(1, "b")
    with pytest.raises(TypeError, match="^unsupported operand for a comparison$"):
        i.replace(None, 1)
    assert ser(["a", "b", "a"]).replace("a", "z").to_list() == ["z", "b", "z"]
    assert ser([1, None]).replace(math.nan, 0).to_list() == [1, 0]


def test_interpolate():
    assert ser([1.0, math.nan, math.nan, 4.0]).interpolate().to_list() == [1.0, 2.0, 3.0, 4.0]
    assert listed(ser([math.nan, 1.0, math.nan]).interpolate().to_list()) == [None, 1.0, None]
    r = ser([1, None, 3]).interpolate()
    assert r.dtype == "float64" and r.to_list() == [1.0, 2.0, 3.0]
    assert ser([True, None, False]).interpolate().to_list() == [1.0, 0.5, 0.0]
    assert ser([1, 2], "float32").interpolate().dtype == "float64"
    with pytest.raises(TypeError, match="^a numeric operation is not supported on a str column$"):
        ser(["a"]).interpolate()
    x = random_floats(300, 7)
    got = ser(x).interpolate().to_numpy()
    expect = pd.Series(x).interpolate(limit_area="inside").to_numpy()
    np.testing.assert_allclose(got, expect, rtol=1e-15, atol=1e-15)
    assert np.array_equal(np.isnan(got), np.isnan(expect))


def test_kernels_keep_name_and_handle_empty():
    empty = ser(np.array([], dtype=np.float64))
    for r in (empty.isin([1.0]), empty.replace(1.0, 2.0), empty.interpolate(), empty.fillna(0), empty.dropna(),
              empty.sort_values(), empty.shift(2), empty.head(), empty.tail()):
        assert len(r) == 0 and r.name == "x"


def test_membership_docstrings():
    S = sarnel_rs.Series
    assert S.isin.__doc__ == (
        "Element-wise membership in `values` -> bool Series (pandas `isin`).\n"
        'A missing cell is False (NA is not "in" anything).'
    )
    assert S.interpolate.__text_signature__ == "($self)"
    assert S.replace.__text_signature__ == "($self, to_replace, value)"
