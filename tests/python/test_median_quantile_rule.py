"""One rule for every median and quantile (Series, DataFrame, describe, rolling, expanding): between
the two sorted neighbours of a position, lo + f * (hi - lo); where no interpolation is needed (the
fraction f is 0, or both neighbours are equal) the result is that neighbour, so an infinite value
at a whole position is itself rather than inf + 0 * (inf - inf) = NaN. A median of an even count
is the mean of its two middle values, equal ones giving themselves. Written out independently and
compared with every path over values that hold infinities, huge finite values and missing ones.
pandas gives NaN at such positions (NumPy's interpolation has no such case), so it is no oracle here."""

import math

import numpy as np
import pytest

import sarnel_rs

DataFrame = sarnel_rs.DataFrame
INF = math.inf
NAN = math.nan
QS = [0.0, 0.25, 1 / 3, 0.5, 0.75, 1.0]
POOL = [INF, -INF, 1.0, 5.0, -2.0, 0.0, 1e308, -1e308, NAN]


def neighbours(present, q):
    v = sorted(present)
    x = q * (len(v) - 1)
    lo, hi = math.floor(x), math.ceil(x)
    return v[lo], v[hi], x - lo


def quantile_rule(values, q):
    present = [v for v in values if not math.isnan(v)]
    if not present:
        return NAN
    a, b, f = neighbours(present, q)
    if f == 0 or a == b:
        return a
    return a + f * (b - a)


def midpoint_rule(values):
    present = sorted(v for v in values if not math.isnan(v))
    n = len(present)
    if n == 0:
        return NAN
    if n % 2 == 1:
        return present[n // 2]
    a, b = present[n // 2 - 1], present[n // 2]
    return a if a == b else (a + b) * 0.5


def windows(values, w):
    """The windows of rolling(w, min_periods=1): the rows up to each row, at most w of them."""
    return [values[max(0, i - w + 1):i + 1] for i in range(len(values))]


def same(got, want):
    got = [float(g) for g in np.atleast_1d(got)]
    want = list(np.atleast_1d(want))
    assert len(got) == len(want)
    for g, e in zip(got, want):
        assert (math.isnan(g) and math.isnan(e)) or g == e, (got, want)


def cases():
    rng = np.random.default_rng(48)
    out = [[INF], [1.0, 5.0, INF], [-INF, 0.0, 1.0], [INF, 1.0, INF, INF, 2.0], [-INF, INF], [1e308, 1e308],
           [-1e308, 1e308], [INF, INF, NAN, 1.0], [NAN], [-INF, -INF, 3.0, INF, INF]]
    for n in (1, 2, 3, 4, 5, 7, 9):
        for _ in range(6):
            out.append([POOL[k] for k in rng.integers(0, len(POOL), n)])
    return out


@pytest.mark.parametrize("values", cases(), ids=repr)
def test_every_median_and_quantile_path_follows_the_one_rule(values):
    frame = DataFrame({"x": values, "y": values[::-1]})
    s = frame["x"]
    for q in QS:
        same(s.quantile(q), quantile_rule(values, q))
        same(frame.quantile(q).to_list(), [quantile_rule(values, q)] * 2)
    same(s.median(), midpoint_rule(values))
    same(frame.median().to_list(), [quantile_rule(values, 0.5)] * 2)
    quartiles = [quantile_rule(values, q) for q in (0.25, 0.5, 0.75)]
    same(s.describe().to_list()[4:7], quartiles)
    same(frame.describe()["x"].to_list()[4:7], quartiles)
    for w in (2, 3, len(values)):
        seen = windows(values, w)
        rolling = s.rolling(w, min_periods=1)
        same(rolling.median().to_list(), [quantile_rule(v, 0.5) for v in seen])
        for q in QS:
            same(rolling.quantile(q).to_list(), [quantile_rule(v, q) for v in seen])
        same(rolling.quantile(0.5, interpolation="midpoint").to_list(), [rolling_midpoint(x) for x in seen])
        same(frame.rolling(w, min_periods=1).median()["y"].to_list(),
             [quantile_rule(v, 0.5) for v in windows(values[::-1], w)])
    prefixes = windows(values, len(values))
    same(s.expanding().median().to_list(), [quantile_rule(v, 0.5) for v in prefixes])
    same(s.expanding().quantile(1.0).to_list(), [quantile_rule(v, 1.0) for v in prefixes])
    same(frame.expanding().quantile(0.0)["x"].to_list(), [quantile_rule(v, 0.0) for v in prefixes])


def rolling_midpoint(window):
    """interpolation='midpoint': the mean of the neighbours of q (k - 1), equal ones giving themselves."""
    present = [v for v in window if not math.isnan(v)]
    if not present:
        return NAN
    a, b, _ = neighbours(present, 0.5)
    return a if a == b else (a + b) * 0.5


def test_the_reviewed_cases():
    s = DataFrame({"x": [1.0, 5.0, INF]})["x"]
    assert s.quantile(1.0) == INF and DataFrame({"x": [-INF, 0.0, 1.0]})["x"].quantile(0) == -INF
    assert DataFrame({"a": [INF]}).median().to_list() == [INF]
    assert s.describe().to_list()[4:] == [3.0, 5.0, INF, INF]
    w = DataFrame({"x": [INF, 1.0, INF, INF, 2.0]})["x"]
    assert w.rolling(2).quantile(1.0).to_list()[1:] == [INF, INF, INF, INF]
    assert w.expanding().median().to_list() == [INF] * 5
    assert DataFrame({"x": [1e308, 1e308]})["x"].median() == 1e308
