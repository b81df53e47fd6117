"""Missing-value methods over columns long enough for their block-at-a-time paths: every length around
the eight- and 64-row blocks, NaNs with signs and payloads, dense and all-missing columns. The fast
forms equal the general ones bit for bit, and the values equal pandas."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import sarnel_rs as s

LENGTHS = [0, 1, 7, 8, 9, 63, 64, 65, 200]
PAYLOAD_NANS = [0xFFF8_0000_0000_0123, 0x7FF8_DEAD_BEEF_0001, 0x7FF4_0000_0000_0000]


def floats(n, seed, kind):
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(0, 10, n), 1)
    if kind == "dense":
        return x
    if kind == "none":
        return np.full(n, np.nan)
    bits = x.view(np.uint64)
    for j, r in enumerate(rng.integers(0, max(n, 1), n // 4 + 1) if n else []):
        bits[r] = np.uint64(PAYLOAD_NANS[j % len(PAYLOAD_NANS)])
    specials = [np.inf, -np.inf, 0.0, -0.0]
    for j in range(min(n, len(specials))):
        x[(5 * j + 1) % n] = specials[j]
    return x


def frames(n, seed=3):
    rng = np.random.default_rng(seed)
    holes = rng.random(n) < 0.25
    ints = rng.integers(-(2**62), 2**62, n)
    cols = {"f": floats(n, seed, "holes"), "g": floats(n, seed + 1, "holes"), "dense": floats(n, seed, "dense"),
            "none": floats(n, seed, "none")}
    table = pa.table({**{k: pa.array(v, pa.float64()) for k, v in cols.items()},
                      "i": pa.array(ints, pa.int64(), mask=holes), "b": pa.array(ints % 2 == 0, pa.bool_(), mask=~holes)})
    pdf = pd.DataFrame({**cols, "i": pd.array(np.where(holes, 0, ints), dtype="Int64"),
                        "b": pd.array(ints % 2 == 0, dtype="boolean")})
    pdf.loc[holes, "i"] = pd.NA
    pdf.loc[~holes, "b"] = pd.NA
    return s.DataFrame.from_arrow(table), pdf


def bits(column):
    arr = column.to_arrow()
    return str(column.dtype), [None if b is None else bytes(b) for b in arr.buffers()]


def same_frames(a, b):
    assert a.columns == b.columns
    assert np.array_equal(np.asarray(a.index), np.asarray(b.index))
    for c in a.columns:
        assert bits(a[c]) == bits(b[c]), c


def equal_pandas(ours, theirs):
    assert ours.columns == list(theirs.columns)
    assert np.asarray(ours.index).tolist() == theirs.index.tolist()
    for c in theirs.columns:
        want = [None if pd.isna(v) else v for v in theirs[c].tolist()]
        got = [None if v is s.NA or (isinstance(v, float) and np.isnan(v)) else v for v in ours[c].to_list()]
        assert got == want, c


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("value", [0.0, -0.0, -np.inf, 7, np.nan])
def test_fillna_without_limit_equals_the_general_path(n, value):
    df, _ = frames(n)
    sub = df[["f", "g", "dense", "none"]]
    fast = sub.fillna(value)
    same_frames(fast, sub.fillna(value, limit=n + 1))  # a limit takes the keep-mask path
    for c in sub.columns:
        assert bits(fast[c]) == bits(sub[c].fillna(value)), c
        assert bits(fast[c]) == bits(sub[c].fillna(value, limit=n + 1)), c


@pytest.mark.parametrize("n", LENGTHS)
def test_fill_and_drop_equal_pandas(n):
    df, pdf = frames(n)
    equal_pandas(df.ffill(), pdf.ffill())
    equal_pandas(df.bfill(), pdf.bfill())
    numeric = ["f", "g", "dense", "none", "i"]
    equal_pandas(df[numeric].fillna(0.5), pdf[numeric].astype({"i": "Float64"}).fillna(0.5))
    equal_pandas(df.isna(), pdf.isna())
    equal_pandas(df.notna(), pdf.notna())
    for cols in (["f", "g", "dense"], ["f", "i", "b"], ["dense"], ["f", "g", "none"]):
        for how in ("any", "all"):
            equal_pandas(df[cols].dropna(how=how), pdf[cols].dropna(how=how))
    for c in df.columns:
        equal_pandas(df[[c]].ffill(), pd.DataFrame({c: pdf[c].ffill()}))
        kept = df[c].dropna()
        assert kept.to_list() == pdf[c].dropna().tolist()
        assert np.asarray(kept.index).tolist() == pdf[c].dropna().index.tolist()


@pytest.mark.parametrize("n", [9, 65])
def test_forward_fill_carries_the_bits_of_the_last_value(n):
    df, _ = frames(n)
    x = np.asarray(df["f"].to_numpy())
    out = np.asarray(df["f"].ffill().to_numpy())
    last = None
    for i in range(n):
        if not np.isnan(x[i]):
            last = x[i]
        if last is not None:
            assert out[i:i + 1].view(np.uint64)[0] == np.float64(last).view(np.uint64), i


@pytest.mark.parametrize("n", [300, 4000])
def test_dropna_keeping_long_runs_equals_pandas(n):
    rng = np.random.default_rng(n)
    x = floats(n, 5, "dense")
    x[rng.integers(0, n, n // 150)] = np.nan
    holes = rng.random(n) < 0.005
    ints = rng.integers(-5, 5, n)
    table = pa.table({"x": pa.array(x), "i": pa.array(ints, mask=holes), "t": pa.array([f"r{v}" for v in ints], mask=holes),
                      "b": pa.array(ints > 0, mask=holes)})
    pdf = pd.DataFrame({"x": x, "i": pd.array(ints, dtype="Int64"), "t": [f"r{v}" for v in ints],
                        "b": pd.array(ints > 0, dtype="boolean")})
    pdf.loc[holes, ["i", "t", "b"]] = pd.NA
    df = s.DataFrame.from_arrow(table)
    for how in ("any", "all"):
        equal_pandas(df.dropna(how=how), pdf.dropna(how=how))
    equal_pandas(df[["x"]].dropna(), pdf[["x"]].dropna())


@pytest.mark.parametrize("n", [1, 9, 65, 300])
@pytest.mark.parametrize("c,find,write", [("f", 3.0, -1.5), ("f", np.nan, 4.0), ("f", 3.0, np.inf), ("i", 3, 7),
                                          ("i", 2**62, -(2**63)), ("i", 2**62, 2**62)])
def test_replace_of_one_value_equals_pandas(n, c, find, write):
    df, pdf = frames(n)
    rng = np.random.default_rng(n)
    planted = np.asarray(df["f"].to_numpy()).copy()  # payload NaNs and the value to find
    planted[rng.integers(0, n, n // 3 + 1)] = 3.0
    ints = np.asarray(pdf["i"].fillna(0).to_numpy(dtype="int64"))
    ints[rng.integers(0, n, n // 3 + 1)] = 2**62
    table = pa.table({"f": pa.array(planted), "i": pa.array(ints, mask=pdf["i"].isna().to_numpy())})
    ours = s.DataFrame.from_arrow(table)
    theirs = pd.DataFrame({"f": planted, "i": pd.array(ints, dtype="Int64")})
    theirs.loc[pdf["i"].isna().to_numpy(), "i"] = pd.NA
    got, want = ours[c].replace(find, write), theirs[c].replace(find, write)
    assert [None if v is s.NA or pd.isna(v) else v for v in got.to_list()] == [None if pd.isna(v) else v for v in want.tolist()]
    if c == "f" and not np.isnan(find):  # NaNs keep their bits: the payloads pass through
        before, after = np.asarray(ours[c].to_numpy()), np.asarray(got.to_numpy())
        nan = np.isnan(before)
        assert (before[nan].view(np.uint64) == after[nan].view(np.uint64)).all()
    assert bits(ours[[c]].replace(find, write)[c]) == bits(got)


def cell_list(values):
    return [None if v is s.NA or v is pd.NA or (isinstance(v, float) and np.isnan(v)) else v for v in values]


@pytest.mark.parametrize("n", LENGTHS)
def test_one_fill_value_over_integer_bool_and_float32_columns_equals_pandas(n):
    # One value filled into columns that carry a bitmap (and float32): the rows kept keep their own
    # presence, the others take the fill's, across the 64-row words of the bitmap.
    rng = np.random.default_rng(n)
    ints = rng.integers(-50, 50, n)
    hole = rng.random(n) < 0.3
    cols = {"i": pd.array(ints, dtype="Int64"), "i32": pd.array(ints.astype(np.int32), dtype="Int32"),
            "b": pd.array(ints % 2 == 0, dtype="boolean"), "f32": ints.astype(np.float32)}
    for c in ("i", "i32", "b"):
        cols[c][hole] = pd.NA
    cols["f32"][hole] = np.nan
    cond = rng.random(n) < 0.5
    pdf = pd.DataFrame(cols)
    df = s.DataFrame.from_pandas(pdf.assign(cond=cond))
    for c in cols:
        ours, theirs = df[c], pdf[c]
        fill = True if c == "b" else 7
        assert cell_list(ours.fillna(fill).to_list()) == cell_list(theirs.fillna(fill).tolist()), c
        assert cell_list(ours.where(df["cond"], fill).to_list()) == cell_list(theirs.where(cond, fill).tolist()), c
        assert cell_list(ours.mask(df["cond"], fill).to_list()) == cell_list(theirs.mask(cond, fill).tolist()), c
        assert cell_list(ours.where(df["cond"]).to_list()) == cell_list(theirs.where(cond).tolist()), c


def labels_of(kind, n):
    rows = np.arange(n)
    if kind == "int":
        return rows * 3 - n
    if kind == "datetime":
        when = ((rows * 7 + 1) * 10**9).astype("datetime64[ns]")
        if n > 2:
            when[1] = np.datetime64("NaT")
        return when
    return [f"r{r}" for r in rows]


@pytest.mark.parametrize("n", [1, 63, 64, 65, 200, 1000])
@pytest.mark.parametrize("kind", ["int", "datetime", "str"])
def test_dropna_carries_the_labels_and_the_bits_of_the_kept_rows(n, kind):
    df, pdf = frames(n)
    index = labels_of(kind, n)
    ours = s.DataFrame({c: df[c] for c in df.columns}, index=index)
    theirs = pdf.set_axis(pd.Index(index))
    for cols in (["f", "g", "i", "b"], ["f", "dense"], ["i"], ["f", "g", "none"]):
        for how in ("any", "all"):
            got, want = ours[cols].dropna(how=how), theirs[cols].dropna(how=how)
            assert np.asarray(got.index).astype(str).tolist() == np.asarray(want.index).astype(str).tolist()
            equal_pandas(got.reset_index(drop=True), want.reset_index(drop=True))
            # The kept cells are those the gather of the kept positions gives, bit for bit.
            kept = np.flatnonzero(theirs[cols].notna().to_numpy().any(1) if how == "all" else
                                  theirs[cols].notna().to_numpy().all(1))
            gathered = ours[cols].iloc[kept.tolist()]
            for c in cols:
                assert bits(got[c]) == bits(gathered[c]), c
    for c in ("f", "i", "b"):
        got, want = ours[c].dropna(), theirs[c].dropna()
        assert np.asarray(got.index).astype(str).tolist() == np.asarray(want.index).astype(str).tolist()


@pytest.mark.parametrize("n", [9, 64, 65, 1000])
@pytest.mark.parametrize("lead,trail", [(1, 0), (0, 1), (2, 1), (0, 0)])
def test_dropna_of_rows_missing_at_the_ends_equals_pandas_and_stays_independent(n, lead, trail):
    x = np.arange(n, dtype=float) * 0.5
    x[:lead] = np.nan
    if trail:
        x[n - trail:] = np.nan
    ints = np.arange(n) - 3
    holes = np.zeros(n, bool)
    holes[:lead] = True
    table = pa.table({"x": pa.array(x), "i": pa.array(ints, mask=holes), "t": pa.array([f"r{v}" for v in ints], mask=holes)})
    pdf = pd.DataFrame({"x": x, "i": pd.array(ints, dtype="Int64"), "t": [f"r{v}" for v in ints]})
    pdf.loc[holes, ["i", "t"]] = pd.NA
    df = s.DataFrame.from_arrow(table)
    got, want = df.dropna(), pdf.dropna()
    equal_pandas(got, want)
    before, kept = bits(df["x"]), bits(got["x"])
    again = s.DataFrame.from_arrow(table).dropna()
    got.iloc[0, 0] = -1.0  # a write to the result leaves the frame it came from as it was
    assert bits(df["x"]) == before
    df.iloc[n - 1 - trail, 0] = -2.0  # and a write to that frame leaves the result
    assert bits(again["x"]) == kept
    assert got["x"].to_list()[1:] == want["x"].tolist()[1:]
    series = s.DataFrame.from_arrow(table)["x"]
    assert series.dropna().to_list() == pd.Series(x).dropna().tolist()


@pytest.mark.parametrize("share", [0.3, 0.49, 0.51, 0.7, 0.97])
def test_dropna_gathers_or_packs_the_rows_pandas_keeps(share):
    # Fewer than half the rows kept are gathered by position, more are packed word by word: both
    # give the rows pandas keeps, with the bits of the gather.
    n = 3000
    rng = np.random.default_rng(int(share * 100))
    keep = rng.random(n) < share
    x = rng.normal(0, 1, n)
    x[~keep] = np.nan
    ints = rng.integers(-9, 9, n)
    table = pa.table({"x": pa.array(x), "y": pa.array(x * 2), "i": pa.array(ints), "t": pa.array([f"r{v}" for v in ints])})
    df = s.DataFrame.from_arrow(table)
    pdf = pd.DataFrame({"x": x, "y": x * 2, "i": ints, "t": [f"r{v}" for v in ints]})
    got = df.dropna()
    equal_pandas(got, pdf.dropna())
    gathered = df.iloc[np.flatnonzero(keep).tolist()]
    for c in df.columns:
        assert bits(got[c]) == bits(gathered[c]), c
    assert bits(df["x"].dropna()) == bits(gathered["x"])
    assert np.asarray(df["x"].dropna().index).tolist() == np.flatnonzero(keep).tolist()


@pytest.mark.parametrize("n", [1000, 1025, 20000])
@pytest.mark.parametrize("holes", ["scattered", "rare", "early_cluster", "late_cluster", "many"])
def test_dropna_of_fixed_width_columns_equals_the_gather_and_stays_independent(n, holes):
    # Columns of every fixed-width kind, rows dropped here and there, in a cluster or in numbers: the
    # rows pandas keeps, with the bits of the gather, and each frame writable without the other.
    rng = np.random.default_rng(n)
    drop = {"scattered": rng.random(n) < 0.03, "rare": rng.random(n) < 0.001,
            "early_cluster": (np.arange(n) >= 100) & (np.arange(n) < 300),
            "late_cluster": (np.arange(n) >= n - n // 4) & (np.arange(n) % 3 == 0),
            "many": rng.random(n) < 0.3}[holes]
    x = rng.normal(0, 1, n)
    x[drop & (np.arange(n) % 2 == 0)] = np.nan
    y = rng.normal(0, 1, n).astype(np.float32)
    y[drop & (np.arange(n) % 2 == 1)] = np.nan
    when = (np.arange(n) * 10**9).astype("datetime64[ns]")
    when[rng.random(n) < 0.002] = np.datetime64("NaT")
    cols = {"x": x, "y": y, "i": rng.integers(-9, 9, n), "b": rng.random(n) < 0.5, "when": when}
    df, pdf = s.DataFrame(cols), pd.DataFrame(cols)
    got = df.dropna()
    equal_pandas(got, pdf.dropna())
    kept = np.flatnonzero(pdf.notna().to_numpy().all(1))
    gathered = df.iloc[kept.tolist()]
    for c in cols:
        assert bits(got[c]) == bits(gathered[c]), c
    before, after = bits(df["x"]), bits(got["x"])
    got.iloc[0, 0] = -1.0  # a write to the result leaves the frame it came from as it was
    assert bits(df["x"]) == before
    again = df.dropna()
    df.iloc[int(kept[-1]), 0] = -2.0  # and a write to that frame leaves the result
    assert bits(again["x"]) == after
