"""TimeFrame: the seventeen period constants and how they show."""

import pytest

from sarnel_rs import TimeFrame

PERIODS = [
    ("s1", "1s"), ("m1", "1m"), ("m3", "3m"), ("m5", "5m"), ("m15", "15m"), ("m30", "30m"),
    ("H1", "1h"), ("H2", "2h"), ("H4", "4h"), ("H6", "6h"), ("H8", "8h"), ("H12", "12h"),
    ("D1", "1d"), ("D3", "3d"), ("W1", "1w"), ("M1", "1M"), ("Y1", "1y"),
]


@pytest.mark.parametrize("constant,label", PERIODS)
def test_constant_shows_its_label(constant, label):
    tf = getattr(TimeFrame, constant)
    assert isinstance(tf, TimeFrame)
    assert str(tf) == label
    assert repr(tf) == "TimeFrame." + label


def test_constants_are_distinct_singletons_compared_by_identity():
    values = [getattr(TimeFrame, c) for c, _ in PERIODS]
    assert len({id(v) for v in values}) == 17
    assert TimeFrame.m15 is TimeFrame.m15
    assert TimeFrame.m1 != TimeFrame.M1
    with pytest.raises(TypeError):
        TimeFrame.m1 < TimeFrame.m5  # noqa: B015


def test_cannot_be_constructed():
    with pytest.raises(TypeError):
        TimeFrame()
