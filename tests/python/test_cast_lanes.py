"""Casts and negation of every numeric kind against NumPy at every length from 0 to 70 and around the
blocks the loops step by (16, 32, 64 rows), with NaN, infinities, signed zeros, int64 extremes and
missing cells placed at block edges: each vectorised pass must equal the row-by-row rule."""

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

LENGTHS = list(range(71)) + [127, 128, 129, 191, 192, 193, 1000]
F_SPECIALS = [np.nan, -np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, 0.5, -1.5, 2.0**63, -(2.0**63), 1e300]
I64_SPECIALS = [np.iinfo(np.int64).min, np.iinfo(np.int64).max, 0, -1, 1, 2**31, -(2**31) - 1, 2**31 - 1]
INT64_MAX, INT64_MIN = np.iinfo(np.int64).max, np.iinfo(np.int64).min


def edges(n, rng):
    """Rows at the start, the end and either side of each 16-row boundary, plus a few at random."""
    rows = {r for b in range(0, n + 1, 16) for r in (b - 1, b) if 0 <= r < n}
    rows |= set(rng.integers(0, max(n, 1), 3).tolist()) if n else set()
    return sorted(rows)


def floats(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(0.0, 1e3, n)
    x[rng.random(n) < 0.2] = 0.0
    for k, r in enumerate(edges(n, rng)):
        x[r] = F_SPECIALS[k % len(F_SPECIALS)]
    return x


def saturated_int64(x):
    """The int64 each finite float converts to: truncated, clamped to the int64 range."""
    out = np.zeros(len(x), dtype=np.int64)
    inside = (x > -(2.0**63)) & (x < 2.0**63)
    out[inside] = np.trunc(x[inside]).astype(np.int64)
    out[x >= 2.0**63] = INT64_MAX
    out[x <= -(2.0**63)] = INT64_MIN
    return out


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("width", [np.float64, np.float32])
def test_float_casts_and_negation(n, width):
    with np.errstate(over="ignore"):  # 1e300 is infinite as float32
        x = floats(n, n).astype(width)
    col = s.DataFrame({"x": x})["x"]
    nan = np.isnan(x)
    # bool: the truth (NaN true) where present, NaN rows missing
    b = col.astype("bool")
    assert np.array_equal(np.asarray(b.isna()), nan)
    assert np.array_equal(np.asarray(b.fillna(True)), (x != 0) | nan)
    assert np.array_equal(np.asarray(~col), x == 0)
    # int64: refused at the first non-finite row, otherwise saturating truncation
    finite = np.isfinite(x)
    if finite.all():
        assert np.array_equal(np.asarray(col.astype("int64")), saturated_int64(x.astype(np.float64)))
    else:
        with pytest.raises(ValueError, match="non-finite"):
            col.astype("int64")
        clean = np.where(finite, x, width(7.0))
        got = s.DataFrame({"x": clean})["x"].astype("int64")
        assert np.array_equal(np.asarray(got), saturated_int64(clean.astype(np.float64)))


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("width", [np.float64, np.float32])
def test_float_to_int32_refuses_the_first_bad_row(n, width):
    rng = np.random.default_rng(n)
    whole = np.round(rng.normal(0.0, 1e3, n))
    bounds = [-2147483648.0, 0.0, -0.0] + ([2147483647.0] if width is np.float64 else [2147483520.0])
    for k, r in enumerate(edges(n, rng)):
        whole[r] = bounds[k % len(bounds)]
    x = whole.astype(width)
    got = s.DataFrame({"x": x})["x"].astype("int32")
    assert np.array_equal(np.asarray(got), x.astype(np.int32))
    for bad in ([0.5, np.nan, np.inf, 2147483648.0, -2147483649.0] if n else []):
        for r in sorted({0, n // 2, n - 1}):
            y = x.copy()
            y[r] = bad
            if width(bad) == np.round(width(bad)) and -2147483648.0 <= float(width(bad)) <= 2147483647.0:
                continue  # rounded into range by the narrower width
            with pytest.raises(ValueError, match="to int32"):
                s.DataFrame({"x": y})["x"].astype("int32")


@pytest.mark.parametrize("n", LENGTHS)
def test_integer_and_bool_casts_with_missing_cells(n):
    rng = np.random.default_rng(100 + n)
    i64 = rng.integers(-1000, 1000, n)
    for k, r in enumerate(edges(n, rng)):
        i64[r] = I64_SPECIALS[k % len(I64_SPECIALS)]
    missing = rng.random(n) < 0.2
    for r in edges(n, rng)[::2]:
        missing[r] = True
    i32 = np.clip(i64, -(2**31), 2**31 - 1).astype(np.int32)
    bools = i64 > 0
    df = s.DataFrame.from_pandas(pd.DataFrame({
        "i64": pd.array(np.where(missing, None, i64), dtype="Int64"),
        "i32": pd.array(np.where(missing, None, i32), dtype="Int32"),
        "b": pd.array(np.where(missing, None, bools), dtype="boolean"),
        "i64_full": i64, "i32_full": i32, "b_full": bools}))
    for name, values in (("i64", i64), ("i32", i32), ("b", bools)):
        for suffix, gone in (("", missing), ("_full", np.zeros(n, dtype=bool))):
            col = df[name + suffix]
            wide = values.astype(np.float64)
            for to, dtype in (("float32", np.float32), ("float64", np.float64)):
                got = col.astype(to)
                expected = np.where(gone, np.nan, wide).astype(np.float64).astype(dtype)
                assert np.array_equal(np.asarray(got), expected, equal_nan=True), (name + suffix, to)
            for to in ("int64", "bool") + (("int32",) if name != "i64" else ()):
                got = col.astype(to)
                assert np.array_equal(np.asarray(got.isna()), gone)
                fill = False if to == "bool" else 0
                expected = np.where(gone, fill, values.astype(np.int64) != 0 if to == "bool" else values)
                assert np.array_equal(np.asarray(got.fillna(fill)).astype(np.int64), expected.astype(np.int64))
            inv = ~col
            assert np.array_equal(np.asarray(inv.isna()), gone)
            assert np.array_equal(np.asarray(inv.fillna(False)), ~gone & (values == 0))


@pytest.mark.parametrize("n", LENGTHS)
def test_int64_to_int32_checks_present_rows_only(n):
    rng = np.random.default_rng(200 + n)
    v = rng.integers(-(2**31), 2**31, n)
    missing = rng.random(n) < 0.2
    for r in edges(n, rng):
        v[r] = [2**31, -(2**31) - 1, INT64_MAX, INT64_MIN][r % 4]
        missing[r] = True
    df = s.DataFrame.from_pandas(pd.DataFrame({"v": pd.array(np.where(missing, None, v), dtype="Int64")}))
    got = df["v"].astype("int32")
    assert np.array_equal(np.asarray(got.isna()), missing)
    assert np.array_equal(np.asarray(got.fillna(0)), np.where(missing, 0, v).astype(np.int32))
    for r in sorted({0, n // 2, n - 1}) if n else []:
        w = np.where(missing, 0, v)
        w[r] = 2**31
        with pytest.raises(ValueError, match=str(2**31)):
            s.DataFrame({"v": w})["v"].astype("int32")


@pytest.mark.parametrize("n", [63, 64, 65, 128, 129, 200])
def test_int64_to_float32_through_float64_at_the_exact_range(n):
    # Values either side of +-2^51 (where the vector conversion stops being exact) and past 2^53
    # (where rounding once to float32 differs from rounding through float64), one block at a time.
    edge = [-(2**51), -(2**51) - 1, 2**51 - 1, 2**51, 2**53 + 1, 2**60 + 2**36 + 1, -(2**62) - 2**38 - 1, INT64_MAX,
            INT64_MIN, 0, -1, 12345678901]
    rng = np.random.default_rng(300 + n)
    for placed in edge:
        v = rng.integers(-(2**51), 2**51, n)
        v[rng.integers(0, n)] = placed
        got = s.DataFrame({"v": v})["v"].astype("float32")
        assert np.array_equal(np.asarray(got), v.astype(np.float64).astype(np.float32)), placed
