"""repr, str and to_string of DataFrame and Series, byte for byte."""

import pytest

import sarnel_rs
from sarnel_rs import DataFrame, read_csv

TF = sarnel_rs.TimeFrame.H1


def series(df, name):
    return TF._probe_column_series(df, name)


# DataFrame ------------------------------------------------------------------------------------------

def test_frame_worked_example():
    df = DataFrame({"open": [1.0, 2.5, 3.25], "name": ["a", "bb", None]})
    assert repr(df) == "   open  name\n0  1.00     a\n1  2.50    bb\n2  3.25  <NA>"
    assert str(df) == repr(df)
    assert df.to_string() == repr(df)


def test_frame_hundred_rows_worked_example():
    text = repr(DataFrame({"x": [float(i) for i in range(100)]}))
    lines = text.split("\n")
    assert lines[:7] == ["       x", "0    0.0", "1    1.0", "2    2.0", "3    3.0", "4    4.0", "..   ..."]
    assert lines[7] == "95  95.0"
    assert text.endswith("\n99  99.0\n\n[100 rows x 1 columns]")


@pytest.mark.parametrize("rows, shown, footer", [(60, 60, False), (61, 10, True)])
def test_frame_repr_truncates_above_sixty_rows(rows, shown, footer):
    text = repr(DataFrame({"x": list(range(rows))}))
    body = text.split("\n\n")[0].split("\n")[1:]
    assert len(body) == shown + (1 if footer else 0)
    assert text.endswith(f"[{rows} rows x 1 columns]") == footer


def test_frame_to_string_options():
    df = DataFrame({"a": list(range(11)), "b": [0.5] * 11})
    assert df.to_string().count("\n") == 11
    assert "rows x" not in df.to_string()
    assert df.to_string(max_rows=10).split("\n")[1:] == [
        "0    0  0.5", "1    1  0.5", "2    2  0.5", "3    3  0.5", "4    4  0.5", "..  ..  ...",
        "6    6  0.5", "7    7  0.5", "8    8  0.5", "9    9  0.5", "10  10  0.5"]
    assert df.to_string(max_rows=10, min_rows=4).count("\n") == 1 + 2 + 1 + 2 - 1
    assert df.to_string(max_rows=11).count("\n") == 11
    assert df.to_string(show_dimensions=True).endswith("\n\n[11 rows x 2 columns]")
    assert df.to_string(columns=["b", "a"], show_dimensions=True).split("\n")[0] == "      b   a"
    assert df.to_string(columns=["b", "a"], show_dimensions=True).endswith("[11 rows x 2 columns]")
    assert df.to_string(header=False).split("\n")[0] == "0    0  0.5"
    assert df.to_string(index=False).split("\n")[:2] == ["  a    b", "  0  0.5"]
    assert df.to_string(float_format="%.3f").split("\n")[1] == "0    0  0.500"
    assert df.to_string(columns=[]) == "Empty DataFrame\nColumns: []\nIndex: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"
    assert df.to_string(na_rep="-") == df.to_string()


def test_frame_with_few_rows_and_a_tiny_max_rows_shows_every_row_once():
    df = DataFrame({"a": [1, 2]})
    assert df.to_string(max_rows=0) == "   a\n0  1\n1  2"
    assert DataFrame({"a": [1]}).to_string(max_rows=0) == "   a\n0  1"
    assert df.to_string(max_rows=1, min_rows=9) == "   a\n0  1\n1  2"


def test_empty_frames():
    assert repr(DataFrame({"a": [], "b": []})) == "Empty DataFrame\nColumns: [a, b]\nIndex: []"
    assert repr(DataFrame({})) == "Empty DataFrame\nColumns: []\nIndex: []"


def test_named_and_zoned_index(tmp_path):
    path = tmp_path / "z.csv"
    path.write_text("time,x\n2024-01-02 00:00:00,1\n2024-01-03 00:00:00,2\n")
    df = read_csv(path, index_col="time", tz="Asia/Tokyo")
    assert repr(df) == "            x\ntime         \n2024-01-02  1\n2024-01-03  2"
    df = read_csv(path, index_col="time", tz="UTC")
    assert repr(df) == "            x\ntime         \n2024-01-02  1\n2024-01-03  2"
    path.write_text("time,x\n2024-01-02 00:00:00+00:00,1\n")
    df = read_csv(path, index_col="time", tz="+01:00")
    assert repr(df) == "                     x\ntime                  \n2024-01-02 01:00:00  1"


def test_character_widths():
    assert repr(DataFrame({"é": [1]})) == "   é\n0  1"


@pytest.mark.parametrize("kwargs, kind, message", [
    ({"float_format": "%.2F"}, ValueError, 'unsupported float_format "%.2F"'),
    ({"columns": ["x"]}, KeyError, 'column "x" not found'),
    ({"columns": "a"}, TypeError, "argument 'columns': a str is not taken as a list of strings"),
    ({"na_rep": None}, TypeError, "argument 'na_rep': 'NoneType' object cannot be converted to 'PyString'"),
    ({"max_rows": -1}, OverflowError, None),
    ({"header": 1}, TypeError, "argument 'header': 'int' object cannot be converted to 'PyBool'"),
])
def test_frame_to_string_refusals(kwargs, kind, message):
    with pytest.raises(kind) as info:
        DataFrame({"a": [1]}).to_string(**kwargs)
    if message is not None:
        assert info.value.args[0] == message


def test_float_format_is_checked_before_columns():
    with pytest.raises(ValueError):
        DataFrame({"a": [1.0]}).to_string(float_format="%d", columns=["x"])


# Series ---------------------------------------------------------------------------------------------

def test_series_worked_examples():
    s = series(DataFrame({"close": [1.5, 2.25]}), "close")
    assert repr(s) == "0    1.50\n1    2.25\nName: close, dtype: float64"
    assert str(s) == repr(s)
    hundred = series(DataFrame({"x": [float(i) for i in range(100)]}), "x")
    lines = repr(hundred).split("\n")
    assert lines[5] == "      ... "
    assert lines[:2] == ["0      0.0", "1      1.0"]
    assert lines[-1] == "Name: x, Length: 100, dtype: float64"


@pytest.mark.parametrize("rows, length", [(60, False), (61, True)])
def test_series_repr_truncates_above_sixty_rows(rows, length):
    text = repr(series(DataFrame({"v": list(range(rows))}), "v"))
    assert ("Length: " in text) == length
    assert text.count("\n") == (11 if length else rows)


def test_series_to_string():
    s = series(DataFrame({"v": list(range(10))}), "v")
    assert s.to_string() == "\n".join(f"{i}    {i}" for i in range(10))
    assert s.to_string(max_rows=4) == "0    0\n1    1\n    ..\n8    8\n9    9"
    assert series(DataFrame({"v": [1.5, 2.0]}), "v").to_string(max_rows=0) == "0    1.5\n1    2.0"
    assert series(DataFrame({"v": [1.5, None]}), "v").to_string(na_rep="-", float_format="%.1e") == "0    1.5e0\n1        -"


def test_series_markers_and_empty():
    letters = series(DataFrame({"c": ["a"] * 100}), "c")
    assert "\n     ..\n" in repr(letters)
    ints = series(DataFrame({"i": list(range(100))}), "i")
    assert "\n      ..\n" in repr(ints)
    empty = series(DataFrame({"e": []}), "e")
    assert repr(empty) == "Series([], Name: e, dtype: float64)"
    assert empty.to_string() == repr(empty)


def test_series_refusals():
    s = series(DataFrame({"v": [1.0]}), "v")
    with pytest.raises(ValueError, match=r'^unsupported float_format "%\.f"$'):
        s.to_string(float_format="%.f")
    with pytest.raises(OverflowError):
        s.to_string(max_rows=-1)
