"""Row: one typed row of a frame with its label; NA cells, NumPy scalars, text with and without footer."""

import numpy as np
import pytest

import sarnel_rs
from sarnel_rs import DataFrame, Timestamp

NA = sarnel_rs.NA


def frame(index=None):
    return DataFrame({"open": [1.0, 2.0], "close": np.array([1.5, 2.5], dtype=np.float32), "volume": [10, None],
                      "up": [True, None], "sym": ["a", "b"],
                      "t": np.array(["2024-01-01", "NaT"], dtype="datetime64[ns]")}, index=index)


def test_cells_keep_their_dtypes():
    row = frame().iloc[1]
    assert type(row["open"]) is np.float64 and type(row["close"]) is np.float32
    assert row["volume"] is NA and row["up"] is NA and row["t"] is NA and row["sym"] == "b"
    first = frame().iloc[0]
    assert type(first["volume"]) is np.int64 and type(first["up"]) is np.bool_
    assert first["t"] == Timestamp("2024-01-01") and first["t"].tz is None
    assert first.to_dict() == {"open": 1.0, "close": 1.5, "volume": 10, "up": True, "sym": "a",
                               "t": Timestamp("2024-01-01")}
    assert type(first.to_dict()["open"]) is float and row.to_dict()["volume"] is NA


@pytest.mark.parametrize("names", [["a\x00b", "a\x00c"], ["\x00", "", "\x00\x00"], ["é\x00", "é"]])
def test_to_dict_keys_are_the_whole_column_names(names):
    # A name holding a NUL is a name of its own, not its text up to the NUL.
    row = DataFrame({n: [i] for i, n in enumerate(names)}).iloc[0]
    assert row.to_dict() == {n: i for i, n in enumerate(names)}
    assert list(row.to_dict()) == names


def test_labels():
    assert frame().iloc[1].name == 1
    zoned = frame(np.array(["2024-01-01T14:30", "2024-01-02T14:30"], dtype="datetime64[ns]"))
    zoned = zoned.tz_localize("UTC").tz_convert("America/New_York")
    name = zoned.iloc[1].name
    assert isinstance(name, Timestamp) and name.tz == "America/New_York" and name.hour == 9


def test_to_numpy():
    numeric = DataFrame({"o": [1.0], "h": [2.0], "l": [0.5], "c": [1.5], "v": [7]}).iloc[0]
    got = numeric.to_numpy()
    assert got.shape == (5,) and got.dtype == np.float64 and got.tolist() == [1.0, 2.0, 0.5, 1.5, 7.0]
    with pytest.raises(TypeError, match="a numeric operation is not supported on a str column"):
        frame().iloc[0].to_numpy()
    with pytest.raises(TypeError, match=r"a numeric operation is not supported on a datetime64\[ns\] column"):
        DataFrame({"a": [1.0], "t": np.array(["2024-01-01"], dtype="datetime64[ns]")}).iloc[0].to_numpy()


def test_text_and_refusals():
    row = frame().iloc[0]
    assert repr(row) == str(row) and row.to_string() in repr(row) and "Name: 0" in repr(row)
    assert "Name" not in row.to_string()
    with pytest.raises(KeyError, match='column "nope" not found'):
        row["nope"]
    with pytest.raises(TypeError, match="key"):
        row[0]
    with pytest.raises(TypeError):
        sarnel_rs.Row()
