"""Series windows: rolling, expanding and ewm against pandas, their argument rules and messages."""
import math

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s

DataFrame = s.DataFrame


def series(values, dtype=None, name="x"):
    pdf = pd.DataFrame({name: pd.array(values, dtype=dtype) if dtype else values})
    return DataFrame.from_pandas(pdf)[name]


def float_data(n=60, seed=3):
    rng = np.random.default_rng(seed)
    x = np.cumsum(rng.normal(0, 1, n)) + 50
    x[[3, 4, 5, 17, 40]] = np.nan
    return x


INPUTS = {
    "float64": lambda: (series(float_data()), pd.Series(float_data())),
    "int64_na": lambda: (series([1, None, 3, 4, 4, None, 7, 2, 9, 1, 3], "Int64"),
                         pd.Series([1, np.nan, 3, 4, 4, np.nan, 7, 2, 9, 1, 3])),
    "int32": lambda: (series(np.array([5, 3, 8, 1, 1, 9, 2], dtype="int32")), pd.Series([5, 3, 8, 1, 1, 9, 2], dtype="float64")),
    "float32": lambda: (series(np.array([0.5, 1.5, np.nan, 2.25, -1.0, 3.5], dtype="float32")),
                        pd.Series(np.array([0.5, 1.5, np.nan, 2.25, -1.0, 3.5], dtype="float32").astype("float64"))),
    "bool": lambda: (series([True, False, True, True, False, False, True]), pd.Series([1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0])),
}

STATS = ["sum", "mean", "median", "min", "max", "var", "std", "sem", "skew", "kurt"]
TOL = {"var": 1e-7, "std": 1e-7, "sem": 1e-7, "skew": 1e-6, "kurt": 1e-6}


def same(ours, theirs, rtol):
    a = np.asarray(ours.to_numpy(), dtype="float64")
    b = np.asarray(theirs, dtype="float64")
    assert a.shape == b.shape
    assert np.array_equal(np.isnan(a), np.isnan(b)), (a, b)
    np.testing.assert_allclose(a[~np.isnan(a)], b[~np.isnan(b)], rtol=rtol, atol=1e-12)


@pytest.mark.parametrize("kind", list(INPUTS))
@pytest.mark.parametrize("window,min_periods,center", [(1, None, False), (2, None, False), (4, 1, False), (4, 0, True),
                                                        (3, 2, True), (100, 1, False), (100, 1, True)])
def test_rolling_statistics_equal_pandas(kind, window, min_periods, center):
    ours, theirs = INPUTS[kind]()
    r = ours.rolling(window, min_periods=min_periods, center=center)
    p = theirs.rolling(window, min_periods=max(min_periods if min_periods is not None else window, 1), center=center)
    for stat in STATS:
        same(getattr(r, stat)(), getattr(p, stat)(), TOL.get(stat, 1e-9))
    same(r.quantile(0.3), p.quantile(0.3), 1e-9)
    same(r.count(), p.count().where(theirs.rolling(window, min_periods=0, center=center).apply(
        lambda w: len(w), raw=True) >= max(min_periods if min_periods is not None else window, 1)), 0)


@pytest.mark.parametrize("kind", list(INPUTS))
@pytest.mark.parametrize("min_periods", [0, 1, 3])
def test_expanding_statistics_equal_pandas(kind, min_periods):
    ours, theirs = INPUTS[kind]()
    e = ours.expanding(min_periods)
    p = theirs.expanding(max(min_periods, 1))
    for stat in STATS:
        same(getattr(e, stat)(), getattr(p, stat)(), {"skew": 1e-8, "kurt": 1e-8}.get(stat, 1e-9))
    other = theirs[::-1].reset_index(drop=True)
    o = series(other.to_numpy())
    same(e.corr(o), p.corr(other), 1e-9)
    same(e.cov(o), p.cov(other), 1e-9)


def test_expanding_moments_on_a_million_rows_equal_pandas():
    rng = np.random.default_rng(11)
    x = np.cumsum(rng.normal(0, 1, 1_000_000)) + 1000
    x[rng.integers(0, x.size, 10_000)] = np.nan
    ours, theirs = series(x).expanding(), pd.Series(x).expanding()
    for stat, rtol in [("var", 1e-9), ("std", 1e-9), ("sem", 1e-9), ("skew", 1e-8), ("kurt", 1e-8)]:
        same(getattr(ours, stat)(), getattr(theirs, stat)(), rtol)


@pytest.mark.parametrize("values", [
    [1e155, 1e155, 1e155], [-1e200, None, -1e200, -1e200], [2e154, 1e154, 3e154, 1e154], [1.0, 2.0, math.inf, 4.0, 5.0],
    [math.inf, 1.0, 2.0, 3.0], [-math.inf, None, 3.0, 3.0, 3.0], [0.5, 0.25, 0.5, 0.75, 0.5],
])
def test_expanding_moments_of_huge_and_infinite_values_are_those_of_each_rows_values(values):
    # A first value whose square overflows deviates from nothing (the variance of equal values is 0),
    # and an infinity leaves the moments undefined (NaN) from its row on: each row is the statistic of
    # the values so far, as the Series reductions give it.
    x = series(values)
    other = series([1.0, 3.0, 5.0, 5.0, 2.0][:len(values)])
    e = x.expanding()
    for i in range(len(values)):
        head, other_head = x.head(i + 1), other.head(i + 1)
        for stat in ("var", "std", "sem", "skew", "kurt"):
            got, want = getattr(e, stat)().to_numpy()[i], float(getattr(head, stat)())
            assert (math.isnan(got) and math.isnan(want)) or got == want, (stat, i, got, want)
        for pair in ("cov", "corr"):
            for a, b, whole in ((x, other, getattr(head, pair)(other_head)), (other, x, getattr(other_head, pair)(head))):
                got = getattr(a.expanding(), pair)(b).to_numpy()[i]
                assert (math.isnan(got) and math.isnan(whole)) or got == whole, (pair, i, got, whole)


@pytest.mark.parametrize("values,window,min_periods,sums", [
    ([1e16, 1, 1, 1], 2, 2, [None, 1e16, 2, 2]),
    ([2.0**53, 1, 1, 1, 1], 2, 2, [None, 2.0**53, 2, 2, 2]),
    ([1e16, 1, None, None, None, 1, 1], 2, 1, [1e16, 1e16, 1, None, None, 1, 2]),
    ([1e300, 1e300, 1, 2, 3], 2, 2, [None, 2e300, 1e300, 3, 5]),
    ([math.inf, 1, 2, 3], 2, 1, [math.inf, math.inf, 3, 5]),
    ([None, math.inf, None, None, 1, 2, 3], 2, 1, [None, math.inf, math.inf, None, 1, 3, 5]),
    ([math.inf, -math.inf, 1, 2], 2, 1, [math.inf, math.nan, -math.inf, 3]),
    ([1e308, 1e308, 1, 1], 2, 1, [1e308, math.inf, 1e308, 2]),
])
def test_rolling_sum_and_mean_forget_values_that_left_the_window(values, window, min_periods, sums):
    # A running sum must not keep what a huge value, an infinity or a long gap left behind: every row
    # is the sum of its own window's values (pandas agrees wherever no infinity or overflow is in view).
    x = series([np.nan if v is None else float(v) for v in values])
    counts = pd.Series([np.nan if v is None else v for v in values], dtype="float64").rolling(window, 1).count()
    want = np.array([np.nan if v is None else v for v in sums], dtype="float64")
    got = x.rolling(window, min_periods=min_periods).sum().to_numpy()
    np.testing.assert_array_equal(got, want)
    with np.errstate(invalid="ignore", over="ignore"):
        means = want / counts.to_numpy()
    for i in range(len(values)):  # a window of one value has that value as its mean
        present = {v for v in values[max(0, i - window + 1):i + 1] if v is not None}
        if len(present) == 1 and not np.isnan(means[i]):
            means[i] = present.pop()
    np.testing.assert_array_equal(x.rolling(window, min_periods=min_periods).mean().to_numpy(), means)
    if all(v is None or abs(v) < 1e307 for v in values):
        theirs = pd.Series([np.nan if v is None else float(v) for v in values]).rolling(window, min_periods=min_periods)
        np.testing.assert_array_equal(got, theirs.sum().to_numpy())


@pytest.mark.parametrize("window", [1, 3, 4, 7, 40])
@pytest.mark.parametrize("stat", ["sum", "mean"])
def test_rolling_sum_and_mean_of_a_row_do_not_change_when_rows_follow(window, stat):
    # A growing series read on every bar: a row's window, and so its value, is the same whether the
    # series ends there or goes on (also for windows longer than the series so far).
    rng = np.random.default_rng(window)
    values = np.concatenate([[1e16, 1.0, -1e16, 1.0], np.full(10, 0.1), rng.normal(0, 1e8, 20), [np.inf, 1.0],
                             rng.normal(0, 1, 10), [np.nan, np.nan, 2.5]])
    whole = getattr(series(values).rolling(window, min_periods=1), stat)().to_numpy()
    for n in range(1, len(values) + 1):
        part = getattr(series(values[:n]).rolling(window, min_periods=1), stat)().to_numpy()
        assert part.tobytes() == whole[:n].tobytes(), n


@pytest.mark.parametrize("value", [0.1, 1 / 3, 100.7, 1e308, 2.0**53 + 2])
def test_mean_of_a_window_of_one_value_is_that_value(value):
    # Ten times 0.1 sum to less than 1: the sum over the count misses the value, pandas does not.
    values = [value] * 12 + [np.nan] + [value] * 12
    for ours, theirs in ((series(values).rolling(10, min_periods=1), pd.Series(values).rolling(10, min_periods=1)),
                         (series(values).expanding(), pd.Series(values).expanding())):
        np.testing.assert_array_equal(ours.mean().to_numpy(), np.full(25, value))
        np.testing.assert_array_equal(ours.mean().to_numpy(), theirs.mean().to_numpy())


def test_expanding_sum_after_cancellation_and_gaps_is_the_exact_sum():
    values = [np.nan, 1e16, 1.0, -1e16, 1.0, np.nan, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1]
    want = [np.nan] + [math.fsum(v for v in values[:i + 1] if not math.isnan(v)) for i in range(1, len(values))]
    np.testing.assert_allclose(series(values).expanding().sum().to_numpy(), want, rtol=1e-15, atol=0)


@pytest.mark.parametrize("window", [2, 5, 15, None])
def test_spread_of_values_near_two_pow_53_is_exact(window):
    # Integers a few units apart near 2^53: the window mean rounds by units, as much as the spread
    # itself; the variance and covariance must still be those of the values (exact rationals here).
    # None: the expanding window, whose running mean rounds the same way.
    from fractions import Fraction
    expanding = window is None
    window = window or 40
    rng = np.random.default_rng(window)
    x = (2.0**53 + rng.integers(-4, 5, 40)).astype(float)
    x[rng.random(40) < 0.1] = np.nan
    want, skew, kurt = [], [], []
    # A rolling window of equal values has skewness and kurtosis 0.0.
    flat = np.nan if expanding else 0.0
    for i in range(len(x)):
        v = [Fraction(t) for t in x[max(0, i - window + 1):i + 1] if not math.isnan(t)]
        c = len(v)
        mean = sum(v, Fraction(0)) / max(c, 1)
        m2, m3, m4 = (sum((t - mean) ** k for t in v) for k in (2, 3, 4))
        want.append(float(m2 / (c - 1)) if c >= 2 else np.nan)
        skew.append(math.sqrt((c - 1) * c) / (c - 2) * float(m3 / c) / float(m2 / c) ** 1.5
                    if c >= 3 and m2 > 0 else flat if c >= 3 else np.nan)
        kurt.append((c - 1) * ((c + 1) * float(m4 / c) / float(m2 / c) ** 2 - 3 * (c - 1)) / ((c - 2) * (c - 3))
                    if c >= 4 and m2 > 0 else flat if c >= 4 else np.nan)
    ours = series(x).expanding(2) if expanding else series(x).rolling(window, min_periods=2)
    np.testing.assert_allclose(ours.var().to_numpy(), want, rtol=1e-15, atol=1e-14)
    np.testing.assert_allclose(ours.std().to_numpy(), np.sqrt(want), rtol=1e-15, atol=1e-7)
    np.testing.assert_allclose(ours.cov(series(x)).to_numpy(), want, rtol=1e-15, atol=1e-14)
    np.testing.assert_allclose(ours.skew().to_numpy(), skew, rtol=1e-12, atol=1e-13)
    np.testing.assert_allclose(ours.kurt().to_numpy(), kurt, rtol=1e-12, atol=1e-13)


def test_expanding_correlation_of_values_near_two_pow_53_is_exact():
    # Two sequences a few units apart near 2^53 and near -2^53: their running means round by units;
    # the covariance and correlation of every prefix are still those of the values.
    from fractions import Fraction
    rng = np.random.default_rng(3)
    x = (2.0**53 + 2 * rng.integers(-3, 4, 30)).astype(float)
    y = (-(2.0**53) + 2 * rng.integers(-3, 4, 30) + 4 * (x - 2.0**53)).astype(float)
    cov, corr = [], []
    for i in range(len(x)):
        a, b = [Fraction(t) for t in x[:i + 1]], [Fraction(t) for t in y[:i + 1]]
        c = len(a)
        ma, mb = sum(a, Fraction(0)) / c, sum(b, Fraction(0)) / c
        sab = sum((u - ma) * (v - mb) for u, v in zip(a, b))
        saa, sbb = sum((u - ma) ** 2 for u in a), sum((v - mb) ** 2 for v in b)
        cov.append(float(sab / (c - 1)) if c > 1 else np.nan)
        corr.append(float(sab) / math.sqrt(float(saa) * float(sbb)) if c > 1 and saa > 0 and sbb > 0 else np.nan)
    ours = series(x).expanding()
    np.testing.assert_allclose(ours.cov(series(y)).to_numpy(), cov, rtol=1e-15, atol=1e-14)
    np.testing.assert_allclose(ours.corr(series(y)).to_numpy(), corr, rtol=1e-14, atol=1e-15)


@pytest.mark.parametrize("value", [0.1, 1 / 3, 100.7, 2.0**53 + 2])
@pytest.mark.parametrize("window", [10, 11, 30])
def test_constant_windows_have_no_spread_as_in_pandas(value, window):
    # The mean of a repeated value can miss it by a rounding; the moments must not turn that into a
    # spread, a skewness or a correlation. pandas gives NaN skewness and kurtosis where the rolling
    # windows give 0.0 (its directive lines: NaN).
    values = [value] * 40
    values[25] = np.nan
    ours, theirs = series(values).rolling(window, min_periods=3), pd.Series(values).rolling(window, min_periods=3)
    for stat in ("var", "std", "sem"):
        np.testing.assert_array_equal(getattr(ours, stat)().to_numpy(), getattr(theirs, stat)().to_numpy(), stat)
    for stat, least in (("skew", 3), ("kurt", 4)):
        counts = pd.Series(values).rolling(window, min_periods=3).count().to_numpy()
        want = np.where(counts >= least, 0.0, np.nan)
        np.testing.assert_array_equal(getattr(ours, stat)().to_numpy(), want, stat)
    other = [float(i % 7) for i in range(40)]
    np.testing.assert_array_equal(ours.cov(series(other)).to_numpy(), theirs.cov(pd.Series(other)).to_numpy())
    assert np.isnan(ours.corr(series(other)).to_numpy()).all()
    frame = DataFrame({"close": np.array(values)})
    for directive in (f"skew:{window}", f"kurt:{window}"):
        assert np.isnan(frame[directive].to_numpy()).all(), directive
    for directive in (f"sem:{window}", f"dev:{window}"):
        got = frame[directive].to_numpy()
        assert (got[~np.isnan(got)] == 0.0).all(), directive


@pytest.mark.parametrize("adjust", [True, False])
@pytest.mark.parametrize("ignore_na", [True, False])
@pytest.mark.parametrize("decay", [{"span": 5}, {"com": 0.5}, {"halflife": 3}, {"alpha": 1.0}])
def test_ewm_equals_pandas(adjust, ignore_na, decay):
    x = float_data()
    y = float_data(seed=9)
    ours = series(x).ewm(**decay, adjust=adjust, ignore_na=ignore_na, min_periods=2)
    theirs = pd.Series(x).ewm(**decay, adjust=adjust, ignore_na=ignore_na, min_periods=2)
    same(ours.mean(), theirs.mean(), 1e-12)
    same(ours.var(), theirs.var(), 1e-9)
    same(ours.std(bias=True), theirs.std(bias=True), 1e-9)
    same(ours.cov(series(y)), theirs.cov(pd.Series(y)), 1e-9)
    same(ours.corr(series(y)), theirs.corr(pd.Series(y)), 1e-9)
    if adjust:
        same(ours.sum(), theirs.sum(), 1e-12)


@pytest.mark.parametrize("adjust,ignore_na,expected", [
    (True, False, [1.0, 1.0, 2.6]), (True, True, [1.0, 1.0, 7 / 3]), (False, False, [1.0, 1.0, 7 / 3]),
    (False, True, [1.0, 1.0, 2.0]),
])
def test_ewm_mean_worked_examples(adjust, ignore_na, expected):
    got = series([1.0, float("nan"), 3.0]).ewm(alpha=0.5, adjust=adjust, ignore_na=ignore_na).mean().to_numpy()
    assert got.tolist() == expected


def test_ewm_sum_examples_and_refusal():
    x = series([1.0, float("nan"), 3.0])
    assert x.ewm(alpha=0.5).sum().to_numpy().tolist() == [1.0, 0.5, 3.25]
    assert x.ewm(alpha=0.5, ignore_na=True).sum().to_numpy().tolist() == [1.0, 1.0, 3.5]
    with pytest.raises(ValueError, match=r"^ewm sum is not implemented with adjust=False \(pandas raises too\)$"):
        series([]).ewm(alpha=0.5, adjust=False).sum()


def test_count_gates_on_rows_and_nunique_on_values():
    x = series([1.0, float("nan"), 3.0, 4.0, 5.0])
    assert x.rolling(3).count().to_list() == [s.NA, s.NA, 2, 2, 3]
    assert x.rolling(3, min_periods=1).count().to_list() == [1, 1, 2, 2, 3]
    assert series([1.0] * 5).rolling(3, center=True).count().to_list() == [s.NA, 3, 3, 3, s.NA]
    e = series([float("nan"), float("nan"), 1.0]).expanding()
    assert e.count().to_list() == [0, 0, 1] and e.nunique().to_list() == [s.NA, s.NA, 1]
    assert str(x.rolling(3).count().dtype) == "int64"
    assert series([1.0, 2.0]).expanding(10).count().to_list() == [s.NA, s.NA]


def test_centred_mean_and_huge_centred_windows():
    assert series([1.0, 2.0, 3.0]).rolling(3, center=True, min_periods=1).mean().to_numpy().tolist() == [1.5, 2.0, 2.5]
    x = series([1.0, 2.0, 3.0, 4.0, 5.0])
    r = x.rolling(2**63 - 1, center=True, min_periods=1)
    assert r.mean().to_numpy().tolist() == [3.0] * 5
    assert r.count().to_list() == [5] * 5
    assert r.max().to_numpy().tolist() == [5.0] * 5
    assert np.isnan(r.rank().to_numpy()).all()
    assert r.first().to_numpy().tolist() == [1.0] * 5


def test_first_last_keep_dtype_and_exact_integers():
    big = 2**53 + 1
    e = series([None, big, 7], "Int64").expanding()
    assert e.first().to_list() == [s.NA, big, big] and str(e.first().dtype) == "int64"
    assert str(series(np.array([1.0, 2.0], dtype="float32")).rolling(1).last().dtype) == "float32"
    b = series([True, False]).rolling(2).first()
    assert str(b.dtype) == "bool" and b.to_list() == [s.NA, True]


def test_results_keep_name_and_index_and_snapshot():
    pdf = pd.DataFrame({"close": [1.0, 2.0, 3.0]}, index=pd.Index([10, 20, 30]))
    df = DataFrame.from_pandas(pdf)
    x = df["close"]
    r = x.rolling(2)
    x[0] = 100.0
    got = r.sum()
    assert got.name == "close" and got.index.tolist() == [10, 20, 30]
    # The window object took the values of the moment it was built.
    assert got.to_numpy()[1] == 3.0


def test_corr_and_cov_pairing_rules():
    a = series([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match=r"^cannot align series of different lengths \(3 vs 4\)$"):
        a.rolling(2).corr(series([1.0, 2.0, 3.0, 4.0]))
    other = DataFrame.from_pandas(pd.DataFrame({"x": [3.0, 1.0, 2.0]}, index=pd.Index([5, 6, 7])))["x"]
    with pytest.raises(ValueError, match="operands have different indexes; sarnel aligns by position"):
        a.rolling(2).corr(other)
    with pytest.raises(ValueError, match="operands have different indexes"):
        a.ewm(span=3).corr(other)
    with pytest.raises(ValueError, match="^ddof must be >= 0$"):
        a.rolling(2).cov(series([1.0, 2.0]), ddof=-1)
    with pytest.raises(TypeError, match="a numeric operation is not supported on a str column"):
        a.rolling(2).cov(series(["a", "b", "c"]))
    with pytest.raises(TypeError, match="argument 'other': 'int' object cannot be converted to 'Series'"):
        a.rolling(2).corr(5)
    assert np.allclose(a.rolling(3).corr(a).to_numpy()[2:], [1.0])


@pytest.mark.parametrize("call,exc,text", [
    (lambda x: x.rolling(0), ValueError, "rolling window must be >= 1"),
    (lambda x: x.rolling(-5), ValueError, "rolling window must be >= 1"),
    (lambda x: x.rolling(3, min_periods=4), ValueError, "min_periods must be <= window"),
    (lambda x: x.rolling(3, min_periods=-1), ValueError, "min_periods must be >= 0"),
    (lambda x: x.rolling(2.0), TypeError, None),
    (lambda x: x.rolling(2, center=1), TypeError, None),
    (lambda x: x.expanding(-1), ValueError, "min_periods must be >= 0"),
    (lambda x: x.expanding(None), TypeError, None),
    (lambda x: x.ewm(), ValueError, "ewm requires exactly one of com / span / halflife / alpha"),
    (lambda x: x.ewm(com=1, span=3), ValueError, "ewm requires exactly one of com / span / halflife / alpha"),
    (lambda x: x.ewm(com=-1), ValueError, "ewm com must be finite and >= 0"),
    (lambda x: x.ewm(com=math.inf), ValueError, "ewm com must be finite and >= 0"),
    (lambda x: x.ewm(span=0.5), ValueError, "ewm span must be finite and >= 1"),
    (lambda x: x.ewm(span=math.inf), ValueError, "ewm span must be finite and >= 1"),
    (lambda x: x.ewm(halflife=0), ValueError, "ewm halflife must be finite and > 0"),
    (lambda x: x.ewm(alpha=0), ValueError, "ewm alpha must satisfy 0 < alpha <= 1"),
    (lambda x: x.ewm(alpha=math.nan), ValueError, "ewm alpha must satisfy 0 < alpha <= 1"),
    (lambda x: x.ewm(alpha=0.5, min_periods=-1), ValueError, "min_periods must be >= 0"),
    (lambda x: x.rolling(3).quantile(1.5, interpolation="cubic"), ValueError,
     'interpolation must be one of linear/lower/higher/nearest/midpoint, got "cubic"'),
    (lambda x: x.rolling(3).quantile(math.nan), ValueError, "quantile q must be in [0, 1]"),
    (lambda x: x.rolling(3).rank(method="Average"), ValueError, "rank method must be 'average', 'min' or 'max', got \"Average\""),
    (lambda x: x.rolling(3).var(ddof=-1), ValueError, "ddof must be >= 0"),
    (lambda x: x.rolling(3).quantile(), TypeError, "Rolling.quantile() missing 1 required positional argument: 'q'"),
])
def test_argument_rules(call, exc, text):
    with pytest.raises(exc) as e:
        call(series([1.0, 2.0, 3.0]))
    if text is not None:
        assert str(e.value) == text


@pytest.mark.parametrize("call,text", [
    (lambda x: x.rolling(2), "a numeric operation is not supported on a str column"),
    (lambda x: x.expanding(), "a numeric operation is not supported on a str column"),
    (lambda x: x.ewm(com=-1), "a numeric operation is not supported on a str column"),
])
def test_str_series_refused_after_the_numeric_checks(call, text):
    x = series(["a", "b"])
    with pytest.raises(TypeError, match=text):
        call(x)
    with pytest.raises(ValueError, match="rolling window must be >= 1"):
        x.rolling(0)


@pytest.mark.parametrize("decay,alpha", [({"span": 9}, 0.2), ({"com": 1}, 0.5), ({"halflife": 1}, 0.5),
                                         ({"alpha": 1}, 1.0), ({"com": -0.0}, 1.0), ({"span": 1}, 1.0)])
def test_ewm_alpha_forms(decay, alpha):
    # alpha 1 returns the latest present value; otherwise the second cell of [0, 1] is alpha / (alpha + (1 - alpha))
    got = series([0.0, 1.0]).ewm(**decay, adjust=False).mean().to_numpy()[1]
    assert math.isclose(got, alpha, rel_tol=1e-15)


def test_numpy_bool_center_and_docstrings():
    x = series([1.0, 2.0, 3.0])
    assert x.rolling(3, center=np.bool_(True), min_periods=1).mean().to_numpy().tolist() == [1.5, 2.0, 2.5]
    assert s.Series.rolling.__text_signature__ == "($self, window, min_periods=None, center=False)"
    assert s.Rolling.count.__doc__ == "Present-value count per window (pandas `count`); int64, gaps are NA."
    assert s.Expanding.rank.__doc__ == "Expanding rank of each row's value within all history so far."
    assert s.Ewm.sum.__doc__ == "Exponentially-weighted (un-normalized) sum; like pandas, only defined\nfor `adjust=True`."
    assert s.Rolling.__doc__.startswith("`s.rolling(window)` \u2014 fixed-window aggregation")
    for cls in (s.Rolling, s.Expanding, s.Ewm):
        with pytest.raises(TypeError, match=f"No constructor defined for {cls.__name__}"):
            cls()


def test_empty_series_gives_empty_results():
    x = series(np.array([], dtype="float64"))
    assert len(x.rolling(3).mean()) == 0 and str(x.expanding().count().dtype) == "int64"
    assert len(x.ewm(span=3).std()) == 0


@pytest.mark.parametrize("window,min_periods", [(1, 1), (2, 1), (7, 3), (20, None), (20, 1), (300, 150),
                                                (1500, 10), (5000, 1)])
@pytest.mark.parametrize("stat", ["min", "max"])
def test_rolling_extremes_over_long_series_match_pandas(stat, window, min_periods):
    # Long enough to cross many internal stretches; NaN runs longer than short windows. (pandas
    # turns infinities into missing values here, so they are left to the kernel tests.)
    rng = np.random.default_rng(11)
    x = np.round(np.cumsum(rng.normal(0, 1, 7000)), 1)
    x[rng.integers(0, 7000, 300)] = np.nan
    x[1000:1040] = np.nan
    x[2000:3600] = np.nan
    ours = getattr(series(x).rolling(window, min_periods=min_periods), stat)().to_numpy()
    theirs = getattr(pd.Series(x).rolling(window, min_periods=min_periods), stat)().to_numpy()
    np.testing.assert_array_equal(np.asarray(ours, dtype="float64"), theirs)
