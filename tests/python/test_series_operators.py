"""Series operators: arithmetic, comparisons, three-valued logic, operand coercion, math and round."""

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

NP_DTYPES = {"float64": np.float64, "float32": np.float32, "bool": np.bool_, "int64": np.int64, "int32": np.int32}


def ser(values, dtype=None, name="x", index=None):
    if index is not None:
        df = TF._probe_from_pandas(pd.DataFrame({name: values}, index=index))
        return TF._probe_column_series(df, name)
    if dtype is not None:
        values = np.array(values, dtype=NP_DTYPES[dtype])
    return sarnel_rs.DataFrame({name: values})[name]


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


SAMPLES = {
    "float64": [1.5, -2.0, 0.0, 7.25],
    "float32": [1.5, -2.0, 0.0, 7.25],
    "bool": [True, False, True, False],
    "int64": [3, -4, 0, 9],
    "int32": [3, -4, 0, 9],
}
KINDS = list(SAMPLES)

# Result kinds of + - * (rows: left, columns: right).
ARITH_KIND = {
    "float64": ["float64"] * 5,
    "float32": ["float64", "float32", "float64", "float64", "float64"],
    "bool": ["float64", "float64", "bool", "int64", "int32"],
    "int64": ["float64", "float64", "int64", "int64", "int64"],
    "int32": ["float64", "float64", "int32", "int64", "int32"],
}


@pytest.mark.parametrize("op", ["+", "-", "*"])
@pytest.mark.parametrize("left", KINDS)
@pytest.mark.parametrize("right", KINDS)
def test_arith_result_kinds_and_values_match_numpy(op, left, right):
    if left == right == "bool" and op == "-":
        return
    a = ser(SAMPLES[left], left, name="a")
    b = ser(SAMPLES[right], right, name="b")  # built apart: equal range indexes
    r = eval(f"a {op} b")
    assert r.dtype == ARITH_KIND[left][KINDS.index(right)]
    assert r.name == "a"
    x = np.array(SAMPLES[left], dtype=NP_DTYPES[left])
    y = np.array(SAMPLES[right], dtype=NP_DTYPES[right])
    if r.dtype == "float64":
        expect = eval(f"x.astype(np.float64) {op} y.astype(np.float64)")
        assert bits(r.to_numpy()) == bits(expect)
    elif r.dtype == "float32":
        expect = eval(f"x {op} y")
        assert r.to_numpy().view(np.uint32).tolist() == expect.view(np.uint32).tolist()
    elif r.dtype == "bool":
        expect = (x | y) if op == "+" else (x & y)
        assert r.to_list() == expect.tolist()
    else:
        expect = eval(f"x.astype(np.int64) {op} y.astype(np.int64)")
        assert r.to_list() == expect.tolist()


@pytest.mark.parametrize(
    "series, expr, dtype, expect",
    [
        (([1, 2], "int32"), "s + 1", "int64", [2, 3]),
        (([1, 2], "int32"), "s + True", "int64", [2, 3]),
        (([True, False], "bool"), "s + True", "int64", [2, 1]),
        (([1.5, 2.0], "float32"), "s + 1.5", "float64", [3.0, 3.5]),
        (([1.5, 2.0], "float32"), "s + 1", "float64", [2.5, 3.0]),
        (([2**63 - 1], "int64"), "s + 1", "int64", [-(2**63)]),
        (([-(2**31)], "int32"), "s - s", "int32", [0]),
        (([3, 4], "int64"), "10 - s", "int64", [7, 6]),
        (([2.0, 4.0], "float64"), "1 / s", "float64", [0.5, 0.25]),
        (([1, -1, 0], "int64"), "s / 0", "float64", [math.inf, -math.inf, math.nan]),
        (([7], "int64"), "s / 2", "float64", [3.5]),
        (([True, False], "bool"), "s / True", "float64", [1.0, 0.0]),
        (([-7, 7], "int64"), "s // 2", "int64", [-4, 3]),
        (([5, -5], "int32"), "s // s", "int32", [1, 1]),
        (([5, -5], "int32"), "s // 2", "int64", [2, -3]),
        (([-(2**63)], "int64"), "s // -1", "int64", [-(2**63)]),
        (([1.0], "float64"), "s // 0.1", "float64", [10.0]),
        (([-1.0], "float64"), "s // 0.0", "float64", [-math.inf]),
        (([True, False], "bool"), "s // True", "int64", [1, 0]),
        (([True, False], "bool"), "s // False", "float64", [math.inf, math.nan]),
        (([7, 0], "int64"), "100 // s", "float64", [14.0, math.inf]),
    ],
)
def test_arith_edge_cases(series, expr, dtype, expect):
    s = ser(*series)
    r = eval(expr)
    assert r.dtype == dtype
    assert r.name == "x"
    got = r.to_list()
    for g, e in zip(got, expect):
        if isinstance(e, float) and math.isnan(e):
            assert math.isnan(g)
        else:
            assert g == e and type(g) is type(e)


def test_int32_floor_division_wraps_the_minimum_by_minus_one():
    s = ser([-(2**31), 7], "int32")
    d = ser([-1, 2], "int32", name="d")
    r = s // d
    assert r.dtype == "int32" and r.to_list() == [-(2**31), 3]


def test_floor_division_paths_with_missing_divisors():
    num = ser([7, 8])
    assert (num // ser([2, None])).to_list() == [3, NA]  # the placeholder 0 is no zero divisor
    zero = num // ser([2, 0])
    assert zero.dtype == "float64" and zero.to_list() == [3.0, math.inf]


def test_floor_division_matches_python_on_random_integers():
    rng = np.random.default_rng(1)
    a = rng.integers(-(2**62), 2**62, 500)
    b = rng.integers(-1000, 1000, 500)
    b[b == 0] = 3
    r = ser(a.tolist()) // ser(b.tolist(), name="b")
    assert r.to_list() == [int(x) // int(y) for x, y in zip(a, b)]


def test_float_arithmetic_is_bit_identical_to_pandas():
    rng = np.random.default_rng(2)
    x = rng.standard_normal(1001) * 1e3
    y = rng.standard_normal(1001)
    x[::7] = np.nan
    y[::11] = 0.0
    x[3], y[5] = np.inf, -np.inf
    a = sarnel_rs.DataFrame({"a": x, "b": y})
    pa, pb = pd.Series(x), pd.Series(y)
    sa, sb = a["a"], a["b"]
    with np.errstate(divide="ignore", invalid="ignore"):  # the oracle divides by zero on purpose
        floor_quotient = np.floor(x / y)
    for got, expect in [
        (sa + sb, pa + pb),
        (sa - sb, pa - pb),
        (sa * sb, pa * pb),
        (sa / sb, pa / pb),
        (sa * 2.5, pa * 2.5),
        (3.0 - sa, 3.0 - pa),
        (1 / sa, 1 / pa),
        (sa // sb, floor_quotient),
    ]:
        assert bits(got.to_numpy()) == bits(np.asarray(expect))
    for op in ["<", "<=", "==", "!=", ">", ">="]:
        assert eval(f"sa {op} sb").to_list() == eval(f"pa {op} pb").tolist()
        assert eval(f"sa {op} 0.5").to_list() == eval(f"pa {op} 0.5").tolist()


@pytest.mark.parametrize("operand", [None, NA, pd.NA])
@pytest.mark.parametrize("dtype", ["int64", "int32", "float64", "bool"])
def test_missing_operand_gives_all_missing_of_the_series_dtype(operand, dtype):
    s = ser(SAMPLES[dtype][:3], dtype)
    r = s + operand
    expect_dtype = "int64" if dtype == "bool" else dtype  # bool + bool-kind missing reads as bool
    if dtype == "bool":
        assert r.dtype == "bool"
        assert r.to_list() == [NA, NA, NA]
        return
    assert r.dtype == expect_dtype
    if dtype == "float64":
        assert all(math.isnan(v) for v in r.to_list())
    else:
        assert r.to_list() == [NA, NA, NA]
    assert (operand + s).dtype == r.dtype


def test_missing_cells_propagate():
    assert (ser([1, None]) + 1).to_list() == [2, NA]
    r = ser([1.0, math.nan]) + 1
    assert r.to_list()[0] == 2.0 and math.isnan(r.to_list()[1])
    assert all(math.isnan(v) for v in (ser([1.0, 2.0]) * NA).to_list())


@pytest.mark.parametrize(
    "expr, exc, msg",
    [
        ("ser(['a', 'b']) + 'c'", TypeError, "unsupported operand for a Series operation"),
        ("ser(['a', 'b']) + 1", TypeError, "a numeric operation is not supported on a str column"),
        ("ser(['a', 'b']) + None", TypeError, "a numeric operation is not supported on a str column"),
        ("1 + ser(['a', 'b'])", TypeError, "a numeric operation is not supported on a str column"),
        ("ser([1.0]) + ser(['a'])", TypeError, "a numeric operation is not supported on a str column"),
        ("DT - DT", TypeError, "a numeric operation is not supported on a datetime64[ns] column"),
        ("DT / 2", TypeError, "a numeric operation is not supported on a datetime64[ns] column"),
        ("DT // 2", TypeError, "a numeric operation is not supported on a datetime64[ns] column"),
        ("B - B", TypeError, "the `-` operator is not supported for bool columns (use `^`)"),
        ("B / B", TypeError, "division is not supported between two bool columns"),
        ("B // B", TypeError, "floor division is not supported between two bool columns"),
        ("ser([1.0]) + '3'", TypeError, "unsupported operand for a Series operation"),
        ("ser([1.0]) + [1]", TypeError, "unsupported operand for a Series operation"),
        ("ser([1.0]) * DT.iloc[0]", TypeError, "unsupported operand for a Series operation"),
        ("ser([1.0]) == None", TypeError, "unsupported operand for a comparison"),
        ("ser([1]) < 'a'", TypeError, "unsupported operand for a comparison"),
        ("ser([1]) == NA", TypeError, "unsupported operand for a comparison"),
        ("ser(['a']) == 1", TypeError, "cannot compare a str column with a non-string scalar"),
        ("ser(['a']) == ser([1.0])", TypeError, "cannot compare a str column with a float64 column"),
        ("ser([1.0, 2.0]) < DT", TypeError, "cannot compare a float64 column with a datetime64[ns] column"),
        ("DT == None", ValueError, "None is not a valid timestamp; a missing instant is sarnel.NA"),
        ("DT == NA", KeyError, "label must be a datetime string, integer, or numpy datetime64"),
        ("DT == 'not a date'", KeyError, "invalid datetime label"),
        ("B & None", TypeError, "unsupported operand for a Series logical op"),
        ("B & NA", TypeError, "unsupported operand for a Series logical op"),
        ("B | 'x'", TypeError, "unsupported operand for a Series logical op"),
        ("'x' ^ B", TypeError, "unsupported operand for a Series logical op"),
    ],
)
def test_failure_messages(expr, exc, msg):
    env = {
        "ser": ser,
        "NA": NA,
        "DT": ser(pd.to_datetime(["2024-01-01", "2024-01-02"]).to_numpy()),
        "B": ser([True, False]),
    }
    with pytest.raises(exc) as info:
        eval(expr, env)
    text = info.value.args[0]
    assert text == msg or (msg == "invalid datetime label" and text.startswith(msg))


def test_series_operands_must_share_the_index():
    idx = pd.Index([10, 20, 30])
    a = ser([1.0, 2.0, 3.0], index=idx)
    renamed = ser([1.0, 2.0, 3.0], index=pd.Index([10, 20, 30], name="t"), name="y")
    other = ser([1.0, 2.0, 3.0], index=pd.Index([10, 20, 31]), name="y")
    for bad in (renamed, other):
        for expr in ("a + bad", "a == bad", "a & bad", "a // bad", "a / bad"):
            with pytest.raises(ValueError) as info:
                eval(expr)
            assert str(info.value) == DIFFERENT
    same = ser([4.0, 5.0, 6.0], index=pd.Index([10, 20, 30]), name="y")
    r = a + same
    assert r.name == "x" and r.to_list() == [5.0, 7.0, 9.0]
    assert r.index.tolist() == [10, 20, 30]


def test_results_share_the_index_and_copy_the_name():
    df = sarnel_rs.DataFrame({"close": [1.0, 2.0], "open": [0.5, 3.0]})
    c, o = df["close"], df["open"]
    for r in (c - o, 10 - c, 1 / c, c // 2, c > o, 5 < c, True & (c > o), ~(c > o), c.sqrt(), c.round(1)):
        assert r.name == "close"
    assert (5 < c).to_list() == (c > 5).to_list()
    assert (o - c).name == "open"


@pytest.mark.parametrize(
    "k",
    [np.float64(5.0), np.int64(3), np.int32(3), np.float32(2.5), np.bool_(True)],
)
def test_numpy_scalars_on_either_side_give_series(k):
    values = [1.0, 4.0, 6.0]
    env = {"S": ser(values), "P": pd.Series(values), "k": k}
    for expr in ("k - S", "k * S", "k + S", "S - k", "k / S", "k // S", "S / k"):
        r = eval(expr, env)
        assert type(r) is sarnel_rs.Series, expr
        expect = eval(expr.replace("S", "P"), env)
        if expr == "k // S":
            expect = np.floor(float(k) / np.array(values))  # float // is the floor of the quotient
        assert bits(r.to_numpy()) == bits(np.asarray(expect, dtype=np.float64)), expr
    for expr in ("k < S", "k >= S", "S == k", "k != S"):
        r = eval(expr, env)
        assert type(r) is sarnel_rs.Series
        assert r.to_list() == eval(expr.replace("S", "P"), env).tolist()


def test_reduction_minus_series():
    s = ser([1.0, 2.0, 6.0])
    centred = np.float64(3.0) - s
    assert type(centred) is sarnel_rs.Series and centred.to_list() == [2.0, 1.0, -3.0]
    assert type(np.sqrt(s)) is np.ndarray  # NumPy's own functions still read the series as an array


def test_int_past_int64_and_numpy_scalars_as_comparison_operands():
    s = ser([1, 2, 3])
    assert (s < 2**70).to_list() == [True, True, True]
    assert (s == np.int64(2)).to_list() == [False, True, False]
    assert (s == np.True_).to_list() == [True, False, False]
    b = ser([True, False, None])
    assert (b == True).to_list() == [True, False, False]  # noqa: E712
    assert (b == 1).to_list() == [True, False, False]
    big = ser([2**53])
    assert (big == ser([2**53 + 1], name="y")).to_list() == [True]


def test_frame_comparison_takes_numpy_and_wide_int_scalars():
    df = sarnel_rs.DataFrame({"a": [1, 2, 3], "b": [1.5, 2.5, 3.5]})
    assert (df == np.int64(2))["a"].to_list() == [False, True, False]
    assert (df != 2**70)["b"].to_list() == [True, True, True]
    assert (df == np.bool_(True))["a"].to_list() == [True, False, False]


def test_comparison_with_missing_rows():
    f = ser([1.0, math.nan])
    assert (f == 1.0).to_list() == [True, False]
    assert (f != 1.0).to_list() == [False, True]
    assert (f < math.nan).to_list() == [False, False]
    i = ser([1, None])
    for op, expect in [("==", [False, False]), ("!=", [True, True]), ("<", [False, False]), (">=", [True, False])]:
        assert eval(f"i {op} 0").to_list() == expect
    s = ser(["a", "ab", "b", None])
    assert (s < "ab").to_list() == [True, False, False, False]
    assert (s != "ab").to_list() == [True, False, True, True]
    dt = ser(pd.to_datetime(["2023-12-31", "2024-01-01", None]).to_numpy())
    assert (dt >= "2024-01-01").to_list() == [False, True, False]
    assert (dt != "2024-01-01").to_list() == [True, False, True]
    for r in (f == 1.0, i != 0, s < "ab", dt >= "2024-01-01"):
        assert NA not in r.to_list()


def pandas_boolean(values):
    return pd.array([pd.NA if v is None else v for v in values], dtype="boolean")


def as_py(values):
    return [None if v is NA else v for v in values]


def test_kleene_table_matches_pandas_boolean_arrays():
    left = [True, True, True, False, False, False, None, None, None]
    right = [True, False, None] * 3
    df = sarnel_rs.DataFrame({"a": left, "b": right})
    a, b = df["a"], df["b"]
    pa, pb = pandas_boolean(left), pandas_boolean(right)
    for op in ("&", "|", "^"):
        got = as_py(eval(f"a {op} b").to_list())
        expect = [None if v is pd.NA else bool(v) for v in eval(f"pa {op} pb")]
        assert got == expect, op
    assert as_py((~a).to_list()) == [None if v is pd.NA else bool(v) for v in ~pa]
    for scalar in (True, False):
        for op in ("&", "|", "^"):
            got = as_py(eval(f"a {op} scalar").to_list())
            expect = [None if v is pd.NA else bool(v) for v in eval(f"pa {op} scalar")]
            assert got == expect
            assert as_py(eval(f"scalar {op} a").to_list()) == got


def test_logical_edge_cases():
    a = ser([True, False, None])
    b = ser([None, None, False], name="b")
    assert (a & b).to_list() == [NA, False, False]
    assert (a | b).to_list() == [True, NA, NA]
    assert (a ^ b).to_list() == [NA, NA, NA]
    assert (~a).to_list() == [False, True, NA]
    assert (a & 0).to_list() == [False, False, False]
    assert (a & math.nan).to_list() == (a & True).to_list()
    dense = ser([True, False])
    r = dense & True
    assert r.to_list() == [True, False] and NA not in r.to_list()
    ints = ser([0, 2, -1])
    assert (ints & True).to_list() == [False, True, True]
    assert (~ints).to_list() == [True, False, False]
    assert (~ser([0.0, math.nan])).to_list() == [True, False]
    assert (~ser(["a", "", None])).to_list() == [False, False, False]
    # a missing integer cell is missing, whatever placeholder it stores
    holes = ser([0, 2, None])
    assert (holes & True).to_list() == [False, True, NA]
    assert (~holes).to_list() == [True, False, NA]
    assert (~(holes + 1)).to_list() == [False, False, NA]
    assert (True & a).name == "x"


def test_logical_ops_on_long_inputs_match_numpy():
    rng = np.random.default_rng(3)
    x, y = rng.random(1003) < 0.5, rng.random(1003) < 0.5
    df = sarnel_rs.DataFrame({"x": x, "y": y})
    for op in ("&", "|", "^"):
        assert eval(f"df['x'] {op} df['y']").to_list() == eval(f"x {op} y").tolist()
        assert eval(f"df['x'] {op} True").to_list() == eval(f"x {op} True").tolist()
    assert (~df["x"]).to_list() == (~x).tolist()


@pytest.mark.parametrize("dtype", ["boolean", "Int64", "Int32"])
def test_invert_with_missing_rows_across_whole_bitmap_words(dtype):
    # lengths around the 64-row words the missing rows are cleared by, and a tail past them
    rng = np.random.default_rng(11)
    for n in (63, 64, 65, 129, 1003):
        values = rng.integers(-2, 3, n)
        missing = rng.random(n) < 0.3
        data = values != 0 if dtype == "boolean" else values
        column = pd.array([None if m else v for v, m in zip(data.tolist(), missing)], dtype=dtype)
        s = sarnel_rs.DataFrame.from_pandas(pd.DataFrame({"x": column}))["x"]
        expected = [NA if m else v == 0 for v, m in zip(values.tolist(), missing)]
        assert (~s).to_list() == expected, n
        if dtype == "boolean":
            assert expected == [NA if v is pd.NA else bool(v) for v in (~column).tolist()]


def test_unsupported_python_operators_raise_type_error():
    s = ser([1.0])
    for expr in ("-s", "+s", "abs(s)", "s % 2", "s ** 2", "s @ s"):
        with pytest.raises(TypeError):
            eval(expr)
    t = s
    t += 1
    assert t.to_list() == [2.0] and s.to_list() == [1.0]


MATH = {
    "acos": (np.arccos, "Element-wise arc cosine (TA-Lib ACOS)."),
    "asin": (np.arcsin, "Element-wise arc sine (TA-Lib ASIN)."),
    "atan": (np.arctan, "Element-wise arc tangent (TA-Lib ATAN)."),
    "ceil": (np.ceil, "Element-wise ceiling (TA-Lib CEIL)."),
    "cos": (np.cos, "Element-wise cosine (TA-Lib COS)."),
    "cosh": (np.cosh, "Element-wise hyperbolic cosine (TA-Lib COSH)."),
    "exp": (np.exp, "Element-wise base-e exponential (TA-Lib EXP)."),
    "floor": (np.floor, "Element-wise floor (TA-Lib FLOOR)."),
    "ln": (np.log, "Element-wise natural logarithm (TA-Lib LN)."),
    "log10": (np.log10, "Element-wise base-10 logarithm (TA-Lib LOG10)."),
    "sin": (np.sin, "Element-wise sine (TA-Lib SIN)."),
    "sinh": (np.sinh, "Element-wise hyperbolic sine (TA-Lib SINH)."),
    "sqrt": (np.sqrt, "Element-wise square root (TA-Lib SQRT)."),
    "tan": (np.tan, "Element-wise tangent (TA-Lib TAN)."),
    "tanh": (np.tanh, "Element-wise hyperbolic tangent (TA-Lib TANH)."),
}


def ulps_apart(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    same = (a == b) | (np.isnan(a) & np.isnan(b))
    ia, ib = a.view(np.int64), b.view(np.int64)
    return np.where(same, 0, np.abs(ia - ib))


@pytest.mark.parametrize("name", list(MATH))
def test_math_methods_match_numpy_within_one_ulp(name):
    fn, doc = MATH[name]
    assert getattr(sarnel_rs.Series, name).__doc__ == doc
    assert getattr(sarnel_rs.Series, name).__text_signature__ == "($self)"
    rng = np.random.default_rng(4)
    x = np.concatenate([rng.uniform(-3, 3, 997), [0.0, -0.0, np.nan, np.inf, -np.inf, 1.0, -1.0, 1e-300]])
    s = ser(x)
    r = getattr(s, name)()
    assert r.dtype == "float64" and r.name == "x"
    with np.errstate(all="ignore"):
        expect = fn(x)
    # NumPy may use its own vector code: one ulp, two for tanh.
    assert ulps_apart(r.to_numpy(), expect).max() <= (2 if name == "tanh" else 1)
    if name in ("sqrt", "floor", "ceil"):
        assert bits(r.to_numpy()) == bits(expect)
    # The platform's math library, as Python's math module calls it, is the exact oracle.
    libm = {"ln": "log"}.get(name, name)
    for got, v in zip(r.to_list(), x.tolist()):
        try:
            want = getattr(math, libm)(v)
        except (ValueError, OverflowError):
            continue
        assert got == want or (math.isnan(got) and math.isnan(want))


@pytest.mark.parametrize(
    "values, dtype, name, expect",
    [
        ([4, None, 9], "int64", "sqrt", [2.0, math.nan, 3.0]),
        ([1, 0, -1], "int64", "ln", [0.0, -math.inf, math.nan]),
        ([True, False], "bool", "exp", [math.e, 1.0]),
        ([-1.5, 1.5], "float64", "floor", [-2.0, 1.0]),
        ([-1.5, 1.5], "float64", "ceil", [-1.0, 2.0]),
        ([0.0, 1.0], "float32", "cos", [1.0, math.cos(1.0)]),
    ],
)
def test_math_edge_cases(values, dtype, name, expect):
    s = ser(values, None if None in values else dtype)
    r = getattr(s, name)()
    assert r.dtype == "float64"
    got = r.to_list()
    assert [math.isnan(v) for v in got] == [math.isnan(v) for v in expect]
    assert [v for v in got if not math.isnan(v)] == [v for v in expect if not math.isnan(v)]


@pytest.mark.parametrize("name", list(MATH))
def test_math_refuses_str_and_datetime(name):
    for s, dtype in ((ser(["a"]), "str"), (ser(pd.to_datetime(["2024-01-01"]).to_numpy()), "datetime64[ns]")):
        with pytest.raises(TypeError) as info:
            getattr(s, name)()
        assert str(info.value) == f"a numeric operation is not supported on a {dtype} column"


def test_round_docstring():
    assert sarnel_rs.Series.round.__text_signature__ == "($self, decimals=0)"
    assert sarnel_rs.Series.round.__doc__ == (
        "Round each value to `decimals` places (pandas `round`), dtype-preserving: banker's (half-to-even) for "
        "floats, integer-exact for ints; NaN stays NaN."
    )


@pytest.mark.parametrize("decimals", [-12, -5, -3, -1, 0, 1, 2, 5, 15, 30])
def test_round_floats_is_bit_identical_to_pandas(decimals):
    rng = np.random.default_rng(5)
    x = np.concatenate([rng.standard_normal(1000) * 10.0 ** rng.integers(-3, 14, 1000), [0.5, 1.5, 2.5, -0.5, np.nan, np.inf, -np.inf, -0.0, 1.005, 2.675]])
    r = ser(x).round(decimals)
    assert r.dtype == "float64"
    assert bits(r.to_numpy()) == bits(pd.Series(x).round(decimals).to_numpy())
    f32 = x.astype(np.float32)
    r32 = ser(f32).round(decimals)
    assert r32.dtype == "float32"
    expect = pd.Series(f32.astype(np.float64)).round(decimals).to_numpy().astype(np.float32)
    assert r32.to_numpy().view(np.uint32).tolist() == expect.view(np.uint32).tolist()


def test_round_edge_cases():
    assert bits(ser([0.5, 1.5, 2.5, -0.5]).round().to_numpy()) == bits([0.0, 2.0, 2.0, -0.0])
    assert ser([25.0, 35.0]).round(-1).to_list() == [20.0, 40.0]
    ints = ser([25, 35, -25, 14, None])
    r = ints.round(-1)
    assert r.dtype == "int64" and r.to_list() == [20, 40, -20, 10, NA]
    assert ints.round(2).to_list() == [25, 35, -25, 14, NA]
    assert ints.round(-19).to_list() == [0, 0, 0, 0, NA]
    i32 = ser([15, -15], "int32").round(-1)
    assert i32.dtype == "int32" and i32.to_list() == [20, -20]
    assert ser([True, False]).round(3).to_list() == [True, False]
    with pytest.raises(TypeError, match="^cannot round a str column$"):
        ser(["a"]).round()
    with pytest.raises(TypeError, match=r"^cannot round a datetime64\[ns\] column$"):
        ser(pd.to_datetime(["2024-01-01"]).to_numpy()).round()
    with pytest.raises(TypeError, match="decimals"):
        ser([1.0]).round(1.5)
    with pytest.raises(OverflowError):
        ser([1.0]).round(2**31)
    assert ser([1.25]).round(decimals=1).to_list() == [1.2]


@pytest.mark.parametrize("n", [1, 511, 512, 513, 1500])
@pytest.mark.parametrize("dtype", ["int64", "int32", "float32", "bool"])
def test_float_operations_on_other_kinds_equal_them_on_the_float64_column(n, dtype):
    # An operand of another kind is widened a block of rows at a time: the results equal the same
    # operations on the column converted to float64 first, bit for bit, across the block edges.
    rng = np.random.default_rng(n)
    raw = rng.integers(-(2**40), 2**40, n) if dtype != "bool" else rng.random(n) < 0.5
    if dtype == "float32":
        raw = rng.normal(0, 1e3, n)
        raw[rng.random(n) < 0.1] = np.nan
    x = ser(np.asarray(raw).astype(NP_DTYPES[dtype]))
    wide = x.astype("float64")
    other = ser(rng.normal(0, 1e3, n))
    cases = [
        (lambda a: a + 1.5, None), (lambda a: a * other, None), (lambda a: other - a, None),
        (lambda a: a / 3, None), (lambda a: other // a, None), (lambda a: a > 0.25, "bool"),
        (lambda a: other <= a, "bool"), (lambda a: a == 0.0, "bool"),
    ]
    for op, kind in cases:
        ours, want = op(x), op(wide)
        if kind == "bool":
            assert ours.to_list() == want.to_list()
        else:
            assert ours.dtype == "float64" and bits(ours.to_numpy()) == bits(want.to_numpy())


def typed_columns(n, seed):
    # Every numeric kind, with and without missing cells; int64 values past 2^53 and at the extremes,
    # where distinct integers share their nearest double.
    rng = np.random.default_rng(seed)
    big = np.array([2**53, 2**53 + 1, -(2**53) - 1, 2**63 - 1, 2**63 - 2, -(2**63), 0, 1], dtype=np.int64)
    missing = rng.random(n) < 0.2
    f32 = rng.normal(0, 3, n).astype(np.float32)
    f32[rng.random(n) < 0.1] = np.nan
    cols = {
        "i64": rng.choice(big, n),
        "i64_na": pd.array(np.where(missing, None, rng.choice(big, n)), dtype="Int64"),
        "i32": rng.integers(-3, 4, n).astype(np.int32),
        "i32_na": pd.array(np.where(missing, None, rng.integers(-3, 4, n)), dtype="Int32"),
        "f32": f32,
        "f64": rng.choice(np.array([0.0, -0.0, 1.0, 2.0**53, np.nan, -3.0]), n),
        "b": rng.random(n) < 0.5,
        "b_na": pd.array(np.where(missing, None, rng.random(n) < 0.5), dtype="boolean"),
    }
    return sarnel_rs.DataFrame.from_pandas(pd.DataFrame(cols))


@pytest.mark.parametrize("n", [1, 7, 8, 9, 63, 64, 65, 511, 512, 513, 1500])
def test_comparisons_of_every_numeric_kind_equal_them_on_the_float64_columns(n):
    # However a kind is read (in place, converted in the comparison, widened a block at a time, bools
    # as bytes), each comparison equals the one on the columns converted to float64 first, missing
    # cells NaN: false, or true for `!=`; int64 neighbours past 2^53 compare equal.
    df = typed_columns(n, n)
    ops = ["__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"]
    scalars = [0, 1, True, 2**53 + 1, -(2**63), 0.5, float("nan")]
    for a in df.columns:
        x, wide_x = df[a], df[a].astype("float64")
        for op in ops:
            for b in df.columns:
                y, wide_y = df[b], df[b].astype("float64")
                assert getattr(x, op)(y).to_list() == getattr(wide_x, op)(wide_y).to_list(), (a, op, b)
            for v in scalars:
                assert getattr(x, op)(v).to_list() == getattr(wide_x, op)(float(v)).to_list(), (a, op, v)


@pytest.mark.parametrize("n", [1, 9, 511, 512, 513, 1500])
def test_bool_and_int_arithmetic_equals_pandas(n):
    # A bool operand widened to the integer kind a block at a time gives pandas' values, the int64
    # wrapping at the extremes as NumPy's does.
    rng = np.random.default_rng(n)
    b = rng.random(n) < 0.5
    i = rng.choice(np.array([2**63 - 1, -(2**63), 5, -7, 0], dtype=np.int64), n)
    j = rng.integers(-9, 9, n).astype(np.int32)
    df = sarnel_rs.DataFrame({"b": b, "i": i, "j": j})
    pb, pi, pj = pd.Series(b), pd.Series(i), pd.Series(j)
    with np.errstate(over="ignore"):
        for ours, theirs in [
            (df["b"] + df["i"], pb.astype(np.int64) + pi), (df["i"] - df["b"], pi - pb.astype(np.int64)),
            (df["b"] * df["j"], pb.astype(np.int32) * pj), (df["j"] + df["b"], pj + pb.astype(np.int32)),
            (df["b"] + 1, pb.astype(np.int64) + 1), (3 * df["b"], 3 * pb.astype(np.int64)),
            (df["b"] + df["j"] * df["i"], pb.astype(np.int64) + pj.astype(np.int64) * pi),
        ]:
            assert str(ours.dtype) == str(theirs.dtype)
            assert ours.to_list() == theirs.to_list()


def test_comparisons_of_columns_larger_than_the_caches_equal_numpy():
    # From a few million rows a comparison stores its result around the caches; the bytes are the
    # ones the cached stores give: NumPy's, a missing row false (true for `!=`).
    n = 5_000_003
    rng = np.random.default_rng(7)
    x = rng.normal(0, 1, n)
    x[rng.random(n) < 0.01] = np.nan
    x[rng.random(n) < 0.01] = -0.0
    y = rng.normal(0, 1, n)
    y[rng.random(n) < 0.01] = np.inf
    i = rng.integers(-3, 3, n)
    j = rng.integers(-3, 3, n)
    df = sarnel_rs.DataFrame({"x": x, "y": y, "i": i, "j": j, "f": y.astype(np.float32)})
    shifted = np.concatenate([[np.nan] * 3, i[:-3].astype(np.float64)])
    for op in ["__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"]:
        for ours, theirs in [
            (getattr(df["x"], op)(df["y"]), getattr(x, op)(y)),
            (getattr(df["x"], op)(0.5), getattr(x, op)(0.5)),
            (getattr(df["i"], op)(df["j"]), getattr(i, op)(j)),
            (getattr(df["f"], op)(df["x"]), getattr(y.astype(np.float32).astype(np.float64), op)(x)),
            (getattr(df["i"], op)(df["i"].shift(3)), getattr(i.astype(np.float64), op)(shifted)),
        ]:
            assert np.array_equal(ours.to_numpy(), theirs), op
