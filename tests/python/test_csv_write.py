"""DataFrame.to_csv: cell texts, quoting, options, files, and read_csv(to_csv(df)) == df."""

import math

import numpy as np
import pytest

import sarnel_rs
from sarnel_rs import DataFrame, read_csv

TF = sarnel_rs.TimeFrame.H1
NA = sarnel_rs.NA


def small():
    return DataFrame({"a": [1, 2], "b": [0.5, None]})


@pytest.mark.parametrize("kwargs, text", [
    ({}, ",a,b\n0,1,0.5\n1,2,\n"),
    ({"index": False}, "a,b\n1,0.5\n2,\n"),
    ({"na_rep": "NA"}, ",a,b\n0,1,0.5\n1,2,NA\n"),
    ({"header": False}, "0,1,0.5\n1,2,\n"),
    ({"sep": "\t"}, "\ta\tb\n0\t1\t0.5\n1\t2\t\n"),
    ({"sep": ""}, '"""a""b"\n"0""1""0.5"\n"1""2"""\n'),
    ({"columns": ["b", "a", "b"]}, ",b,a,b\n0,0.5,1,0.5\n1,,2,\n"),
    ({"columns": []}, ",\n0,\n1,\n"),
    ({"columns": [], "index": False}, "\n\n\n"),
    ({"float_format": "%.3f"}, ",a,b\n0,1,0.500\n1,2,\n"),
    ({"index": np.bool_(False), "header": np.bool_(True)}, "a,b\n1,0.5\n2,\n"),
])
def test_options(kwargs, text):
    assert small().to_csv(**kwargs) == text


def test_cell_texts_by_kind():
    df = DataFrame({"f": [3.0, 1e20, 1e-5, -0.0], "b": [True, False, None, True], "s": ["x", "", 'a"b', "c,d"]})
    assert df.to_csv(index=False) == 'f,b,s\n3.0,True,x\n1e20,False,\n1e-5,,"a""b"\n-0.0,True,"c,d"\n'


def test_separator_inside_cells_forces_quoting_only_for_that_separator():
    df = DataFrame({"s": ["a,b", "c;d"]})
    assert df.to_csv(index=False, sep=";") == 's\na,b\n"c;d"\n'


def test_no_rows():
    df = DataFrame({"a": []})
    assert df.to_csv() == ",a\n"
    assert df.to_csv(header=False) == ""


def test_writes_a_file_and_returns_none(tmp_path):
    path = tmp_path / "out.csv"
    assert small().to_csv(path) is None
    assert path.read_text() == small().to_csv()
    assert small().to_csv(str(path), index=False) is None
    assert path.read_text() == "a,b\n1,0.5\n2,\n"


@pytest.mark.parametrize("kwargs, kind, message", [
    ({"float_format": "%5.2f"}, ValueError, 'unsupported float_format "%5.2f"'),
    ({"columns": ["x"]}, KeyError, 'column "x" not found'),
    ({"columns": "a"}, TypeError, "argument 'columns': a str is not taken as a list of strings"),
    ({"sep": None}, TypeError, "argument 'sep': 'NoneType' object cannot be converted to 'PyString'"),
    ({"index": None}, TypeError, "argument 'index': 'NoneType' object cannot be converted to 'PyBool'"),
    ({"na_rep": None}, TypeError, "argument 'na_rep': 'NoneType' object cannot be converted to 'PyString'"),
])
def test_refusals(kwargs, kind, message):
    with pytest.raises(kind) as info:
        small().to_csv(**kwargs)
    assert info.value.args[0] == message


def test_failures_leave_the_file_untouched(tmp_path):
    path = tmp_path / "keep.csv"
    path.write_text("old")
    with pytest.raises(KeyError):
        small().to_csv(path, columns=["x"])
    assert path.read_text() == "old"
    with pytest.raises(ValueError, match="^No such file or directory$"):
        small().to_csv(tmp_path / "missing" / "x.csv")


def frame_summary(df):
    names, columns, index = TF._probe_frame(df)
    return names, [(dtype, stored, stored if dtype == "datetime64[ns]" else cells) for dtype, cells, _, stored in columns]


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b or (a is NA and b is NA)


@pytest.mark.parametrize("data", [
    {"f": [0.1, -2.5, 1e20, 1e-5, 0.30000000000000004, 5e-324, 1.7976931348623157e308, None]},
    {"i": [0, -1, 2**63 - 1, -(2**63), 7, None, 8, 9]},
    {"b": [True, False, True, True]},
    {"s": ["a,b", 'q"uote', "line\nbreak", "cr\rlf", " pad ", "é", "x", None]},
    {"i": [1, 2, 3], "f": [1.5, float("nan"), 2.0], "s": ["x", "y", "z"], "b": [False, True, False]},
])
def test_read_csv_of_to_csv_gives_the_frame_back(tmp_path, data):
    df = DataFrame(data)
    path = tmp_path / "round.csv"
    df.to_csv(path, index=False)
    back = frame_summary(read_csv(path))
    want = frame_summary(df)
    assert back[0] == want[0]
    for (dt_a, stored_a, cells_a), (dt_b, stored_b, cells_b) in zip(back[1], want[1]):
        assert dt_a == dt_b
        assert len(cells_a) == len(cells_b)
        assert all(same(x, y) for x, y in zip(cells_a, cells_b))


def test_datetime_columns_round_trip_through_parse_dates(tmp_path):
    df = read_csv(_write(tmp_path, "t,x\n2024-01-02 09:30:00.500,1\n2024-01-03 00:00:00,2\n"), parse_dates=["t"])
    text = df.to_csv(index=False)
    assert text == "t,x\n2024-01-02 09:30:00.500,1\n2024-01-03 00:00:00,2\n"
    again = read_csv(_write(tmp_path, text, "again.csv"), parse_dates=["t"])
    assert frame_summary(again) == frame_summary(df)


def test_single_column_with_missing_cells_keeps_every_row(tmp_path):
    df = DataFrame({"s": ["a", None, "b"]})
    text = df.to_csv(index=False)
    assert text == 's\na\n""\nb\n'
    back = read_csv(_write(tmp_path, text))
    assert frame_summary(back) == frame_summary(df)


def test_zoned_index_is_written_as_wall_clock_text_with_its_offset(tmp_path):
    df = read_csv(_write(tmp_path, "time,x\n2024-03-10 09:30:00,1\n"), index_col="time", tz="America/New_York")
    assert df.to_csv() == "time,x\n2024-03-10 09:30:00-04:00,1\n"


def _write(tmp_path, text, name="in.csv"):
    path = tmp_path / name
    path.write_text(text)
    return path


def python_float_text(x):
    """The writer's float text from Python's own shortest repr: the exponent without '+' or zeros."""
    text = repr(x)
    if "e" not in text:
        return text
    mantissa, exponent = text.split("e")
    return f"{mantissa}e{int(exponent)}"


def test_float_texts_equal_python_repr_bit_patterns_and_prices():
    rng = np.random.default_rng(5)
    bits = rng.integers(0, 2**63, 20000, dtype=np.int64).view(np.float64)
    bits = bits[np.isfinite(bits)]
    prices = np.round(rng.normal(100, 30, 20000), 2)  # recurring values, texts reused
    whole = np.ldexp(rng.integers(1, 2**40, 4000).astype(np.float64), rng.integers(0, 14, 4000))
    edges = np.array([1e16, 9999999999999998.0, 1e-4, 9.999999999999999e-5, 2.0**53 + 2, -0.0, 5e-324, 1e308])
    values = np.concatenate([bits, -bits, prices, whole, edges])
    lines = DataFrame({"f": values}).to_csv(index=False).splitlines()[1:]
    assert lines == [python_float_text(float(v)) for v in values]


def _nat_frame(position, tz):
    import pandas as pd

    labels = ["2024-01-02 10:00", "2024-01-02 11:00", "2024-01-02 12:00"]
    labels[position] = None
    index = pd.DatetimeIndex(labels, name="ts").as_unit("ns")
    if tz is not None:
        index = index.tz_localize(tz)
    return pd.DataFrame({"close": [1.0, 2.5, 3.0]}, index=index)


@pytest.mark.parametrize("tz", [None, "America/New_York"])
@pytest.mark.parametrize("position", [0, 1, 2])
def test_a_nat_index_label_round_trips_as_pandas_does(tmp_path, position, tz):
    import pandas as pd

    theirs = _nat_frame(position, tz)
    ours = DataFrame.from_pandas(theirs)
    text = ours.to_csv()
    assert text == theirs.to_csv()
    back = read_csv(_write(tmp_path, text), index_col="ts", parse_dates=["ts"])
    expected = pd.read_csv(_write(tmp_path, text, "pandas.csv"), index_col="ts", parse_dates=["ts"])
    assert np.isnat(back.index[position])
    got = back.index.astype("int64")
    want = pd.to_datetime(expected.index, utc=True).as_unit("ns").asi8
    assert list(got) == list(want)
    assert back["close"].to_numpy().tolist() == [1.0, 2.5, 3.0]


@pytest.mark.parametrize("kwargs, text", [
    ({}, "ts,close\n,1.0\n2024-01-02 11:00:00,2.5\n2024-01-02 12:00:00,3.0\n"),
    ({"na_rep": "NA"}, "ts,close\nNA,1.0\n2024-01-02 11:00:00,2.5\n2024-01-02 12:00:00,3.0\n"),
    ({"sep": ":"}, "ts:close\n:1.0\n\"2024-01-02 11:00:00\":2.5\n\"2024-01-02 12:00:00\":3.0\n"),
])
def test_a_nat_index_label_is_written_as_a_missing_cell(kwargs, text):
    theirs = _nat_frame(0, None)
    assert DataFrame.from_pandas(theirs).to_csv(**kwargs) == text
    assert theirs.to_csv(**kwargs) == text

