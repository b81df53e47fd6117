"""What the README's first steps and its list of pandas habits say, checked against the module: a
vendor's capitalised headers and their two fixes, the stale frame's refused echo, and the pandas
spellings that mean something else here."""

import pickle

import numpy as np
import pandas as pd
import pytest

import sarnel

VENDOR = """Date,Open,High,Low,Close,Adj Close,Volume
2024-01-02,100.0,101.0,99.0,100.5,100.4,1000
2024-01-03,100.5,102.0,100.0,101.5,101.4,1200
2024-01-04,101.5,103.0,101.0,102.5,102.4,900
2024-01-05,102.5,103.5,101.5,103.0,102.9,1100
"""


@pytest.fixture
def vendor(tmp_path):
    path = tmp_path / "prices.csv"
    path.write_text(VENDOR)
    return sarnel.read_csv(str(path), index_col="Date", parse_dates=["Date"])


@pytest.fixture
def bars():
    rows = 3 * 1440
    close = 100 + np.cumsum(np.random.default_rng(3).normal(0, 0.1, rows))
    index = pd.date_range("2024-03-04", periods=rows, freq="1min")
    return sarnel.DataFrame.from_pandas(pd.DataFrame(
        {"open": close, "high": close + 0.1, "low": close - 0.1, "close": close, "volume": np.full(rows, 100)},
        index=pd.Index(index, name="time")))


def test_capitalised_headers_need_operands_or_a_rename(vendor):
    with pytest.raises(sarnel.DirectiveValueError, match='column "high" not found'):
        vendor["atr:2"]
    renamed = vendor.rename(columns={c: c.lower() for c in vendor.columns})
    np.testing.assert_array_equal(renamed["atr:2"].to_numpy(), vendor["atr:2@High,Low,Close"].to_numpy())
    np.testing.assert_array_equal(renamed["ma:2"].to_numpy(), vendor["ma:2@Close"].to_numpy())
    adjusted = vendor.rename(columns={"Adj Close": "adj_close"})["ma:2@adj_close"].to_numpy()
    np.testing.assert_allclose(adjusted, [np.nan, 100.9, 101.9, 102.65])


def test_a_stale_frame_refuses_its_echo_but_the_append_happened(bars):
    bars["rsi:14"]
    before = len(bars)
    echo = bars.append({"time": "2024-03-07 00:00:00", "open": 1.0, "high": 1.0, "low": 1.0, "close": 1.0,
                        "volume": 1})
    assert echo is bars and len(bars) == before + 1
    for show in (repr, str, lambda f: f._repr_html_()):
        with pytest.raises(ValueError, match="stale computed"):
            show(echo)
    assert bars.fulfill() is None
    repr(bars)


def test_a_day_in_loc_is_one_instant_and_its_range_is_the_day(bars):
    assert str(bars.loc["2024-03-05"].name) == "2024-03-05 00:00:00"
    with pytest.raises(KeyError):
        bars.loc["2024-03-05 00:00:30"]
    day = bars.loc["2024-03-05":"2024-03-05 23:59:59"]
    assert len(day) == 1440
    assert str(day.iloc[-1].name) == "2024-03-05 23:59:00"


@pytest.mark.parametrize("reduce", [np.mean, np.sum, np.std])
def test_numpy_reductions_refuse_a_series_and_its_methods_answer(bars, reduce):
    s = bars["close"]
    with pytest.raises(TypeError):
        reduce(s)
    assert reduce(s.to_numpy()) == pytest.approx(getattr(s, reduce.__name__)(), rel=1e-3)


def test_numpy_functions_read_a_series_as_a_bare_array(bars):
    s = bars["close"]
    assert type(np.log(s)) is np.ndarray
    np.testing.assert_allclose(np.log(s), s.ln().to_numpy(), rtol=1e-15)


def test_pandas_constructor_loses_names_and_to_pandas_keeps_them(bars):
    plain = pd.DataFrame(bars)
    assert list(plain.columns) == [0, 1, 2, 3, 4]
    assert isinstance(plain.index, pd.RangeIndex)
    converted = bars.to_pandas()
    assert list(converted.columns) == bars.columns
    assert converted.index.name == "time"


def test_a_series_is_not_iterable_and_a_frame_iterates_its_names(bars):
    s = bars["close"]
    with pytest.raises(TypeError, match="not iterable"):
        iter(s)
    assert len(s.to_list()) == len(list(s.items())) == len(s)
    assert list(bars) == bars.columns


@pytest.mark.parametrize("take", [lambda f: f, lambda f: f["close"]])
def test_frames_and_series_do_not_pickle(bars, take):
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(take(bars))
