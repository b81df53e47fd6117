"""read_csv: dtypes and values against pandas.read_csv, the edge cases of the reader and its messages."""

import math
import re
import struct

import numpy as np
import pandas as pd
import pytest

import sarnel_rs
from sarnel_rs import read_csv

TF = sarnel_rs.TimeFrame.H1


def frame_of(df):
    """(names, [(dtype, cells)], index summary) of a sarnel frame."""
    names, columns, index = TF._probe_frame(df)
    return names, [(dtype, cells) for dtype, cells, _, _ in columns], index


def write(tmp_path, text, name="data.csv"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def same_cell(ours, theirs):
    if ours is sarnel_rs.NA:
        return theirs is None or (isinstance(theirs, float) and math.isnan(theirs))
    if isinstance(ours, float) and math.isnan(ours):
        return isinstance(theirs, float) and math.isnan(theirs)
    return ours == theirs


# Against pandas on generated clean files --------------------------------------------------------

def generated_frame(seed, rows):
    rng = np.random.default_rng(seed)
    data = {
        "i": rng.integers(-10**12, 10**12, rows),
        "f": np.round(rng.normal(100, 20, rows), 4),
        "g": rng.normal(0, 1e-3, rows),
        "e": rng.choice([1e-7, 2.5e20, -3.75, 0.0], rows),
        "b": rng.choice([True, False], rows),
        "s": rng.choice(["alpha", "beta gamma", "d,e", 'q"uote', "x\ny"], rows),
        "fnan": np.where(rng.random(rows) < 0.2, np.nan, rng.normal(0, 1, rows)),
        "snan": np.where(rng.random(rows) < 0.2, None, rng.choice(["a", "b"], rows)),
    }
    return pd.DataFrame(data)


# dtypes pandas and sarnel give alike; pandas' object is our str.
PANDAS_DTYPES = {"int64": "int64", "float64": "float64", "bool": "bool", "object": "str", "str": "str"}


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("sep", [",", ";", "\t"])
def test_read_csv_equals_pandas_on_generated_files(tmp_path, seed, sep):
    path = tmp_path / "gen.csv"
    generated_frame(seed, 300).to_csv(path, index=False, sep=sep)
    expected = pd.read_csv(path, sep=sep)
    names, columns, _ = frame_of(read_csv(str(path), sep=sep))
    assert names == list(expected.columns)
    for name, (dtype, cells) in zip(names, columns):
        assert dtype == PANDAS_DTYPES[str(expected[name].dtype)], name
        theirs = expected[name].tolist()
        assert all(same_cell(a, b) for a, b in zip(cells, theirs)), name


@pytest.mark.parametrize("lineterminator", ["\n", "\r\n"])
def test_files_larger_than_a_read_window_equal_pandas(tmp_path, lineterminator):
    # Megabytes of quoted texts with line breaks and quotes, read a part at a time: the parts'
    # ends fall inside records, fields and line ends.
    path = tmp_path / "large.csv"
    generated_frame(7, 40000).to_csv(path, index=False, lineterminator=lineterminator)
    assert path.stat().st_size > 2_000_000
    expected = pd.read_csv(path)
    names, columns, _ = frame_of(read_csv(str(path)))
    assert names == list(expected.columns)
    for name, (dtype, cells) in zip(names, columns):
        assert dtype == PANDAS_DTYPES[str(expected[name].dtype)], name
        theirs = expected[name].tolist()
        assert len(cells) == len(theirs) and all(same_cell(a, b) for a, b in zip(cells, theirs)), name


def test_integer_column_with_gaps_stays_int64_where_pandas_gives_float(tmp_path):
    # A documented difference: missing integer cells keep the column int64.
    path = write(tmp_path, "a\n1\n\n3\n,\n")
    path = write(tmp_path, "a,b\n1,x\n,y\n3,z\n")
    names, columns, _ = frame_of(read_csv(path))
    assert columns[0] == ("int64", [1, sarnel_rs.NA, 3])
    assert str(pd.read_csv(path)["a"].dtype) == "float64"


@pytest.mark.parametrize("seed", [4, 5])
def test_number_cells_equal_python_float_bit_for_bit(tmp_path, seed):
    # Plain decimals of every length around the short path's limits, signs, exponents and long
    # mantissas; Python's float() is correctly rounded.
    rng = np.random.default_rng(seed)
    texts = []
    for _ in range(20000):
        sign = rng.choice(["", "-", "+"], p=[0.6, 0.3, 0.1])
        whole = "".join(rng.choice(list("0123456789"), rng.integers(0, 12)))
        frac = "".join(rng.choice(list("0123456789"), rng.integers(0, 12)))
        text = sign + whole + ("." + frac if frac or rng.random() < 0.2 else "")
        if not whole and not frac:
            text += "0"
        if rng.random() < 0.05:
            text += "e" + str(rng.integers(-320, 320))
        texts.append(text)
    path = write(tmp_path, "x,y\n" + "".join(f"{t},{i}\n" for i, t in enumerate(texts)))
    _, columns, _ = frame_of(read_csv(path))
    dtype, cells = columns[0]
    assert dtype == "float64"
    assert [struct.pack("<d", c) for c in cells] == [struct.pack("<d", float(t)) for t in texts]
    assert columns[1] == ("int64", list(range(len(texts))))


# The reader's edge cases --------------------------------------------------------------------------

@pytest.mark.parametrize("text, kwargs, expected", [
    ("", {}, ([], [])),
    ("\n\n\r\n", {}, ([], [])),
    ("", {"header": False}, ([], [])),
    ("a,b\n", {}, (["a", "b"], [("str", []), ("str", [])])),
    ("a\n1\n\"\"\n3\n", {}, (["a"], [("int64", [1, sarnel_rs.NA, 3])])),
    ("a\n\"\"\n\"\"\n", {}, (["a"], [("float64", [math.nan, math.nan])])),
    ("a\n\"\"\n\"\"\n", {"keep_default_na": False}, (["a"], [("str", ["", ""])])),
    ("a\n1\n2.5\n", {}, (["a"], [("float64", [1.0, 2.5])])),
    ("a\n1\nx\n", {}, (["a"], [("str", ["1", "x"])])),
    ("a\n 7 \n7\n", {}, (["a"], [("int64", [7, 7])])),
    ("a\n a \nb\n", {}, (["a"], [("str", [" a ", "b"])])),
    ("a\nTRUE\nfalse\n", {}, (["a"], [("bool", [True, False])])),
    ("a\ntrue\n\"\"\n", {}, (["a"], [("str", ["true", sarnel_rs.NA])])),
    ("a\ntrue\n1\n", {}, (["a"], [("str", ["true", "1"])])),
    ("a\nNaN\nnan\n", {}, (["a"], [("float64", [math.nan, math.nan])])),
    ("a\nNaN\nnan\n", {"keep_default_na": False}, (["a"], [("float64", [math.nan, math.nan])])),
    ("a\n9223372036854775808\n", {}, (["a"], [("float64", [9223372036854775808.0])])),
    ("a\n1e3\n", {}, (["a"], [("float64", [1000.0])])),
    ("a,a,a\n1,2,3\n", {}, (["a", "a.1", "a.2"], [("int64", [1]), ("int64", [2]), ("int64", [3])])),
    (",b\n1,2\n", {}, (["Unnamed: 0", "b"], [("int64", [1]), ("int64", [2])])),
    ("1,2,3\n", {"header": False}, (["0", "1", "2"], [("int64", [1]), ("int64", [2]), ("int64", [3])])),
    ("1,2\n", {"header": None}, (["0", "1"], [("int64", [1]), ("int64", [2])])),
    ("\ufeffa,b\n1,2\n", {}, (["a", "b"], [("int64", [1]), ("int64", [2])])),
    ('s\n"a,b"\n"c\nd"\n"e""f"\n', {}, (["s"], [("str", ["a,b", "c\nd", 'e"f'])])),
    ("a\nx\n x \n2\n", {"na_values": "x"}, (["a"], [("int64", [sarnel_rs.NA, sarnel_rs.NA, 2])])),
    ("a\nx\n2\n", {"na_values": ["x"]}, (["a"], [("int64", [sarnel_rs.NA, 2])])),
    ("a\nx\n2\n", {"na_values": (" x",)}, (["a"], [("str", ["x", "2"])])),
    ("a;b\n1;2\n", {"sep": ";"}, (["a", "b"], [("int64", [1]), ("int64", [2])])),
    ("a\tb;c\n1\t2;3\n", {"sep": ";", "delimiter": "\t"}, (["a", "b;c"], [("int64", [1]), ("str", ["2;3"])])),
    ("a\r\n1\r2\n", {}, (["a"], [("int64", [1, 2])])),
])
def test_reader_edge_cases(tmp_path, text, kwargs, expected):
    names, columns, _ = frame_of(read_csv(write(tmp_path, text), **kwargs))
    exp_names, exp_columns = expected
    assert names == exp_names
    assert len(columns) == len(exp_columns)
    for (dtype, cells), (exp_dtype, exp_cells) in zip(columns, exp_columns):
        assert dtype == exp_dtype
        assert len(cells) == len(exp_cells) and all(same_cell(a, b) or a == b for a, b in zip(cells, exp_cells))


def test_range_index_of_the_row_count(tmp_path):
    _, _, index = frame_of(read_csv(write(tmp_path, "a\n1\n2\n")))
    assert index[0] == "range" and index[1] is None and list(index[2]) == [0, 1]


@pytest.mark.parametrize("text, kwargs, kind, message", [
    ("a,b,c\n1,2,3\n4,5,6,7\n", {}, ValueError,
     "bad CSV record: CSV error: record 2 (line: 3, byte: 12): found record with 4 fields, "
     "but the previous record has 3 fields"),
    (b"a,\xff\n", {}, ValueError,
     "bad CSV header: CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: "
     "invalid UTF-8 in field 1 near byte index 0"),
    (b"a\n1\nx\xe2\x82\n", {}, ValueError,
     "bad CSV record: CSV parse error: record 2 (line 3, field: 0, byte: 4): invalid utf-8: "
     "invalid UTF-8 in field 0 near byte index 1"),
    ("a\n", {"sep": "::"}, ValueError, "sep / delimiter must be a single-byte character"),
    ("a\n", {"sep": ""}, ValueError, "sep / delimiter must be a single-byte character"),
    ("a\n", {"sep": "é"}, ValueError, "sep / delimiter must be a single-byte character"),
    ("a\n", {"sep": '"'}, ValueError, "sep / delimiter must not be the quote character, CR or LF"),
    ("a\n", {"sep": "\n"}, ValueError, "sep / delimiter must not be the quote character, CR or LF"),
    ("a\n", {"delimiter": "\r"}, ValueError, "sep / delimiter must not be the quote character, CR or LF"),
    ("a\n", {"na_values": {"x"}}, TypeError, "na_values must be a string or a list of strings"),
    ("a\n", {"na_values": ["x", 1]}, TypeError, "na_values must be a string or a list of strings"),
    ("a\n", {"header": 0}, TypeError, "argument 'header': 'int' object cannot be converted to 'PyBool'"),
    ("a\n", {"keep_default_na": None}, TypeError,
     "argument 'keep_default_na': 'NoneType' object cannot be converted to 'PyBool'"),
    ("a\n", {"parse_dates": "a"}, TypeError, "argument 'parse_dates': a str is not taken as a list of strings"),
    ("a\n1\n", {"parse_dates": ["b"]}, KeyError, 'column "b" not found'),
    ("a\n\"\"\n", {"parse_dates": ["a"]}, TypeError, "cannot parse a float64 column as datetime"),
    ("a\nnot a date\n", {"parse_dates": ["a"]}, ValueError, 'could not parse datetime "not a date"'),
    ("a,b\n1,2\n", {"tz": "Asia/Tokyo"}, ValueError,
     "tz / date_unit require index_col (the column to use as the datetime index)"),
    ("a,b,c\n1,2,3\n", {"index_col": 3}, IndexError, "index out of range"),
    ("a,b,c\n1,2,3\n", {"index_col": -4}, IndexError, "index out of range"),
    ("a,b,c\n1,2,3\n", {"index_col": 1.0}, TypeError, "index_col must be a column name or an integer position"),
    ("a,b,c\n1,2,3\n", {"index_col": 2**70}, TypeError, "index_col must be a column name or an integer position"),
    ("a,b,c\n1,2,3\n", {"index_col": "x"}, KeyError, 'column "x" not found'),
    ("a,b\n1,2\n", {"index_col": "a", "tz": ""}, ValueError,
     'empty timezone — pass an IANA name, an offset like "+08:00", or "UTC"'),
    ("a,b\n1,2\n", {"index_col": "a", "tz": "Mars/Base"}, ValueError, 'unknown timezone '),
    ("a,b\nx,2\n", {"index_col": "a", "date_unit": "s"}, TypeError,
     "cannot read a str column as an epoch timestamp (need int64 / float64)"),
    ("a,b\n1,2\n", {"index_col": "a", "date_unit": "h"}, ValueError,
     'could not convert epoch with unit "h": unknown unit or value out of nanosecond range'),
    ("a,b\n1,2\n\"\",3\n", {"index_col": "a"}, ValueError, "cannot use a int64 column containing sarnel.NA as an index"),
    ("a,b\n1,2\n1,3\n", {"index_col": "a"}, ValueError, "cannot use a int64 column with duplicate labels as an index"),
    ("a,b\n1.5,2\n", {"index_col": "a"}, TypeError, "cannot use a float64 column as an index (only datetime / int64 / string)"),
])
def test_reader_refusals(tmp_path, text, kwargs, kind, message):
    with pytest.raises(kind) as info:
        read_csv(write(tmp_path, text), **kwargs)
    got = info.value.args[0]
    assert got == message or got.startswith(message)


def test_missing_file_is_reported_before_the_other_checks(tmp_path):
    missing = tmp_path / "missing.csv"
    with pytest.raises(ValueError, match=f"^cannot open CSV {missing}: No such file or directory$"):
        read_csv(str(missing), tz="Asia/Tokyo")


def test_path_arguments(tmp_path):
    path = write(tmp_path, "a\n1\n")
    assert frame_of(read_csv(path))[0] == frame_of(read_csv(str(path)))[0] == ["a"]
    with pytest.raises(TypeError, match="^argument 'path': "):
        read_csv(str(path).encode())
    with pytest.raises(TypeError, match="^argument 'path': "):
        read_csv(None)


# Index columns, dates and zones ---------------------------------------------------------------------

NS = 10**9


def instant(text):
    return pd.Timestamp(text).value


def test_parse_dates_reads_texts_as_utc(tmp_path):
    names, columns, _ = TF._probe_frame(read_csv(write(tmp_path, "time,x\n2024-01-02 09:30:00,1\n,2\n"),
                                                 parse_dates=["time"]))
    assert names == ["time", "x"]
    dtype, cells, _, stored = columns[0]
    assert dtype == "datetime64[ns]"
    assert stored[0] == instant("2024-01-02 09:30:00")
    assert cells[1] is sarnel_rs.NA


@pytest.mark.parametrize("index_col", [0, -3, "t"])
def test_index_col_by_name_or_position(tmp_path, index_col):
    names, columns, index = frame_of(read_csv(write(tmp_path, "t,b,c\n10,2,3\n20,4,5\n"), index_col=index_col))
    assert names == ["b", "c"]
    assert index[0] == "int64" and index[1] == "t" and list(index[2]) == [10, 20]


def test_index_col_listed_in_parse_dates_gives_a_naive_datetime_index(tmp_path):
    names, _, index = frame_of(read_csv(write(tmp_path, "time,x\n2024-01-02 09:30:00,1\n"),
                                        parse_dates=["time"], index_col="time"))
    assert names == ["x"]
    assert index[0] == "datetime" and index[1] == "time" and index[3] == "naive"
    assert index[2].astype("int64").tolist() == [instant("2024-01-02 09:30:00")]


@pytest.mark.parametrize("listed", [[], ["time"], ["time", "time"], ["time", "x", "time"]])
def test_tz_reads_the_index_as_wall_clock_time_in_the_zone(tmp_path, listed):
    # Listing the column in parse_dates too, once or more, must not read it as UTC first.
    path = write(tmp_path, "time,x\n2024-03-10 09:30:00,2024-01-01\n2024-03-10 10:30:00+00:00,2024-01-02\n")
    kwargs = {"parse_dates": listed} if listed else {}
    _, _, index = frame_of(read_csv(path, index_col="time", tz="America/New_York", **kwargs))
    assert index[3] == "America/New_York"
    assert index[2].astype("int64").tolist() == [
        pd.Timestamp("2024-03-10 09:30:00", tz="America/New_York").value, instant("2024-03-10 10:30:00")]


def test_tz_utc_leaves_the_index_naive(tmp_path):
    _, _, index = frame_of(read_csv(write(tmp_path, "time,x\n2024-03-10 09:30:00,1\n"), index_col="time", tz="UTC"))
    assert index[3] == "naive"
    assert index[2].astype("int64").tolist() == [instant("2024-03-10 09:30:00")]


def test_date_unit_reads_epochs_and_tz_only_chooses_the_display_zone(tmp_path):
    path = write(tmp_path, "t,x\n1704187800,1\n1704187860,2\n")
    _, _, plain = frame_of(read_csv(path, index_col="t", date_unit="s"))
    _, _, zoned = frame_of(read_csv(path, index_col="t", date_unit="s", tz="+08:00"))
    assert plain[2].astype("int64").tolist() == zoned[2].astype("int64").tolist() == [1704187800 * NS, 1704187860 * NS]
    assert plain[3] == "naive" and zoned[3] == "+08:00"


@pytest.mark.parametrize("kwargs", [{"index_col": "time"}, {"index_col": 0}, {"index_col": "time", "parse_dates": ["time"]}, {"index_col": 0, "tz": "UTC"}])
def test_a_file_of_only_the_index_column_says_so(tmp_path, kwargs):
    path = tmp_path / "only_index.csv"
    path.write_text("time\n2021-01-01\n2021-01-02\n")
    with pytest.raises(ValueError) as info:
        read_csv(str(path), **kwargs)
    assert str(info.value) == 'the file has no columns besides the index column "time"; a frame needs at least one data column'


# Datetime columns: the fixed ISO layouts are read with the cells, everything else as before -------

FAST_TEXTS = [
    "2024-01-02 09:30:00", "2024-01-02T09:30:00", "2024-02-29 23:59:59", "2000-02-29", "1970-01-01 00:00:00",
    "1969-12-31 23:59:59.999999999", "2024-01-02 09:30:00.5", "2024-01-02 09:30:00.25",
    "2024-01-02 09:30:00.125", "2024-01-02 09:30:00.1234", "2024-01-02 09:30:00.12345",
    "2024-01-02 09:30:00.123456", "2024-01-02 09:30:00.1234567", "2024-01-02 09:30:00.12345678",
    "2024-01-02 09:30:00.123456789", "2024-01-02 09:30:00Z", "2024-01-02T09:30:00+05:30",
    "2024-01-02T09:30:00.250-08:00", "2024-01-02 09:30:00+00:00", "1677-09-21 00:12:43.145224193",
    "1677-09-22", "2262-04-11 23:47:16.854775807", "2262-04-11", "2262-04-12T01:00:00+02:00",
]
# Texts the general reader takes in other forms.
OTHER_TEXTS = ["2024-01-02 09:30", "2024-1-2 9:30:00", "2024/01/02", " 2024-01-02 09:30:00 ",
               "2024-01-02t09:30:00Z", "2024-01-02T09:30:00+0530", "2024-01-02 09:30:00.1234567891234",
               "2024-01-02 09:30:00+05:30:15"]


def csv_of(cells):
    return "time,x\n" + "".join(f'"{cell}",{k}\n' for k, cell in enumerate(cells))


def general_instants(path):
    # The same cells read as text, then converted by the general datetime reader.
    return sarnel_rs.to_datetime(read_csv(path)["time"]).to_numpy().view("i8").tolist()


@pytest.mark.parametrize("cells", [
    FAST_TEXTS * 20,
    FAST_TEXTS + OTHER_TEXTS + FAST_TEXTS,
    OTHER_TEXTS + FAST_TEXTS,
    FAST_TEXTS + ["", "NaN", "NA"] + FAST_TEXTS,
    ["", *FAST_TEXTS],
    ["2024-01-02 09:30:00"] * 300 + ["2024-01-02 09:30"] + ["2024-01-02 09:31:00"] * 300,
], ids=["fast", "fast-other-fast", "other-first", "missing-inside", "missing-first", "one-odd-cell"])
def test_parse_dates_equal_the_general_reader(tmp_path, cells):
    path = write(tmp_path, csv_of(cells))
    frame = read_csv(path, parse_dates=["time"])
    assert frame["time"].dtype == "datetime64[ns]"
    assert frame["time"].to_numpy().view("i8").tolist() == general_instants(path)


def test_fixed_layouts_equal_pandas(tmp_path):
    # pandas refuses a wall-clock time past its range even when the offset brings the instant back.
    texts = [t for t in FAST_TEXTS if t != "2262-04-12T01:00:00+02:00"]
    path = write(tmp_path, csv_of(texts))
    ours = read_csv(path, parse_dates=["time"])["time"].to_numpy().view("i8")
    theirs = pd.to_datetime(pd.Series(texts), format="ISO8601", utc=True).array.asi8
    assert ours.tolist() == theirs.tolist()
    indexed = read_csv(path, parse_dates=["time"], index_col="time")
    assert np.asarray(indexed.index).view("i8").tolist() == theirs.tolist()


@pytest.mark.parametrize("text, kwargs, kind, message", [
    ("time\n2024-01-02 09:30:00\n2024-01-02 24:00:00\n", {}, ValueError,
     'could not parse datetime "2024-01-02 24:00:00"'),
    ("time\n2024-01-02 09:30:00\n2024-02-30\n", {}, ValueError, 'could not parse datetime "2024-02-30"'),
    ("time\n2262-04-11 23:47:16.854775807\n2262-04-11 23:47:17\n", {}, ValueError,
     'could not parse datetime "2262-04-11 23:47:17"'),
    ("time\n1\n2\n", {}, TypeError, "cannot parse a int64 column as datetime"),
    ("time\n2024-01-02\n7\n", {}, ValueError, 'could not parse datetime "7"'),
    ("time,x\n,1\n,2\n", {}, TypeError, "cannot parse a float64 column as datetime"),
])
def test_parse_dates_refusals(tmp_path, text, kwargs, kind, message):
    with pytest.raises(kind, match=re.escape(message)):
        read_csv(write(tmp_path, text), parse_dates=["time"], **kwargs)


def test_an_iso_text_named_missing_stays_missing(tmp_path):
    path = write(tmp_path, csv_of(["2024-01-02 09:30:00", "2024-01-03 09:30:00"]))
    values = read_csv(path, parse_dates=["time"], na_values=["2024-01-03 09:30:00"])["time"].to_numpy()
    assert values[0] == np.datetime64("2024-01-02T09:30:00") and np.isnat(values[1])


def test_parse_dates_by_number_without_a_header_and_on_repeated_names(tmp_path):
    path = write(tmp_path, "2024-01-02 09:30:00,1\n2024-01-02 09:31:00,2\n")
    assert read_csv(path, header=None, parse_dates=["0"])["0"].dtype == "datetime64[ns]"
    path = write(tmp_path, "t,t\n1,2024-01-02\n2,2024-01-03\n", name="repeated.csv")
    frame = read_csv(path, parse_dates=["t.1"])
    assert frame["t"].dtype == "int64" and frame["t.1"].dtype == "datetime64[ns]"


@pytest.mark.parametrize("cells", [
    ["7", "", "NA", " 8 ", "null"] * 130 + ["x"],              # text only after the first batches
    ["1", "NA", "2"] * 200 + ["2024-01-01 00:00:00", "n/a"],
    ["1.5", "nan", "N/A"] * 200 + ["true"],
    ["1", "0", ""] * 200 + ["True"],
    ["7", "", "NA", " 8 ", "null", "\"9\r\n\"\"\""] * 20000 + ["x"],  # the file in several read windows
])
def test_a_column_typed_late_reads_as_one_typed_at_its_first_row(tmp_path, cells):
    # The column's type changes after hundreds of rows, so its texts are gathered again; the
    # same cells behind a first text row must give the same texts and missing cells.
    late = frame_of(read_csv(write(tmp_path, "c,k\n" + "".join(f"{c},{i}\n" for i, c in enumerate(cells)))))[1][0]
    early = frame_of(read_csv(write(tmp_path, "c,k\nx,-1\n" + "".join(f"{c},{i}\n" for i, c in enumerate(cells)),
                                    "early.csv")))[1][0]
    assert late[0] == early[0] == "str"
    assert late[1] == early[1][1:]
    theirs = pd.read_csv(tmp_path / "data.csv", dtype={"c": object})["c"].tolist()
    assert len(theirs) == len(late[1]) and all(same_cell(a, b) for a, b in zip(late[1], theirs))


@pytest.mark.parametrize("nat", ["NaT", "nat", "NAT", "NAN"])
@pytest.mark.parametrize("kwargs", [{"parse_dates": ["time"]}, {"parse_dates": ["time"], "index_col": "time"},
                                    {"index_col": "time", "tz": "UTC"}])
def test_a_nat_text_in_a_date_column_reads_as_pandas_reads_it(tmp_path, nat, kwargs):
    text = f"time,x\n2024-01-02 09:30:00,1\n{nat},2\n2024-01-02 09:32:00,3\n"
    path = write(tmp_path, text)
    frame = read_csv(path, **kwargs)
    instants = (np.asarray(frame.index) if "index_col" in kwargs else frame["time"].to_numpy()).view("i8").tolist()
    theirs = pd.read_csv(path, parse_dates=["time"])["time"]
    assert instants == [v if not np.isnat(t) else -2**63
                        for t, v in zip(theirs.to_numpy(), theirs.dt.as_unit("ns").to_numpy().view("i8"))]
    assert instants[1] == -2**63


@pytest.mark.parametrize("kwargs", [{"parse_dates": ["time"]}, {"index_col": "time", "tz": "UTC"},
                                    {"index_col": "time", "tz": "Europe/London"}])
def test_a_bad_date_cell_after_a_nat_text_is_the_one_named(tmp_path, kwargs):
    path = write(tmp_path, "time,x\n2024-01-02 09:30:00,1\nNaT,2\nbogus,3\n")
    with pytest.raises(ValueError, match='could not parse datetime "bogus"'):
        read_csv(path, **kwargs)


def test_nan_texts_read_as_nat_even_without_the_default_na_strings(tmp_path):
    path = write(tmp_path, "time,x\n2024-01-02 09:30:00,1\nnan,2\n")
    values = read_csv(path, parse_dates=["time"], keep_default_na=False)["time"].to_numpy()
    assert np.isnat(values[1])
    theirs = pd.read_csv(path, parse_dates=["time"], keep_default_na=False)["time"]
    assert theirs.isna().tolist() == [False, True]
