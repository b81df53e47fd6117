"""Hashes of every column read_csv gives over files of adversarial cells, one line per case.

Run before and after a change to the reader: every line must stay the same.
    PYTHONPATH=build/src/python:python .venv/bin/python bench/csv_read_hash.py
A line holds the case, the options, the column names and dtypes, and a digest of each column's
values (float bits as they are), validity, string offsets and bytes (the texts behind missing cells
too) and of the index; a refused file gives the digest of its error text.
"""

import hashlib
import itertools
import os
import tempfile

import numpy as np
import pyarrow as pa

import sarnel

from bench_util import SMOKE

NA_TEXTS = ["", "NA", "N/A", "NaN", "nan", "null", "NULL", "None", "<NA>", "#N/A", "-NaN", "n/a", "#NA"]
SHORT = ["a", "x y", "é", "ü€", "0", "-", ".", "e", "+", "1e", "TRUE", "false", "True", "tRuE", " 7 ", "\t8"]


def quoted(text):
    return '"' + text.replace('"', '""') + '"'


def number_cells(rng, n):
    """Texts of integers and floats of every length and form, overflowing ones included."""
    out = []
    for k in range(n):
        kind = k % 12
        if kind == 0:
            out.append(str(int(rng.integers(-10 ** 8, 10 ** 8))))
        elif kind == 1:
            out.append(str(int(rng.integers(-2 ** 63, 2 ** 63 - 1))))
        elif kind == 2:
            out.append(f"{rng.normal(100, 30):.{int(rng.integers(0, 9))}f}")
        elif kind == 3:
            out.append(repr(float(rng.integers(0, 2 ** 63, dtype=np.int64).view(np.float64) * rng.choice([-1, 1]))))
        elif kind == 4:
            out.append(f"{rng.random():.20f}")
        elif kind == 5:
            out.append(["+1", "-0", "+0.0", "-0.0", ".5", "5.", "1e5", "1E-5", "inf", "-Infinity", "NaN", "nan"][k % 12 // 1 % 12])
        elif kind == 6:
            out.append(str(2 ** 63 + int(rng.integers(0, 1000))))  # past int64: float
        elif kind == 7:
            out.append(f"{rng.normal(0, 1):e}")
        elif kind == 8:
            out.append(" " + str(int(rng.integers(0, 1000))) + " ")  # padded
        elif kind == 9:
            out.append("1" * int(rng.integers(1, 30)))
        elif kind == 10:
            out.append(f"{rng.normal(0, 1e300):.17g}")
        else:
            out.append("9" * 400 + ".5")  # huge
    return out


def text_cells(rng, n):
    out = []
    for k in range(n):
        kind = k % 6
        if kind == 0:
            out.append(SHORT[k % len(SHORT)])
        elif kind == 1:
            out.append("".join(rng.choice(list("abc,\"\r\n xyzé"), int(rng.integers(0, 40)))))
        elif kind == 2:
            out.append("long " * int(rng.integers(10, 200)))
        elif kind == 3:
            out.append(NA_TEXTS[k % len(NA_TEXTS)])
        elif kind == 4:
            out.append(str(int(rng.integers(0, 100))))
        else:
            out.append("2024-01-02 03:04:05")
    return out


def field(text):
    return quoted(text) if any(c in text for c in ',"\r\n') or text.startswith(" ") else text


def table_text(header, rows, sep=",", eol="\n"):
    lines = [sep.join(header)] + [sep.join(field(c) for c in r) for r in rows]
    return eol.join(lines) + eol


def bars(rng, n):
    close = 100 + np.cumsum(rng.normal(0, 0.1, n))
    times = (np.datetime64("2024-01-01T00:00:00") + np.arange(n) * np.timedelta64(1, "m")).astype(str)
    return [[t.replace("T", " "), f"{c + 0.01:.2f}", f"{c + 0.05:.2f}", f"{c - 0.05:.2f}", f"{c:.2f}",
             str(int(v))] for t, c, v in zip(times, close, rng.integers(1, 10_000, n))]


def cases(rng):
    """(name, file bytes, option sets)."""
    plain = [{}, {"header": None}, {"keep_default_na": False}, {"na_values": ["x", "7", "-", "2024-01-02 03:04:05"]}]
    n = 3000
    header = ["time", "open", "high", "low", "close", "volume"]
    rows = bars(rng, n)
    yield "bars", table_text(header, rows).encode(), plain + [
        {"parse_dates": ["time"]}, {"index_col": "time", "parse_dates": ["time"]}, {"index_col": "volume"},
        {"index_col": "time", "parse_dates": ["time"], "tz": "America/New_York"}]
    yield "bars crlf bom", b"\xef\xbb\xbf" + table_text(header, rows, eol="\r\n").encode(), plain[:2] + [
        {"index_col": "time", "parse_dates": ["time"]}]
    yield "bars cr", table_text(header, rows[:500], eol="\r").encode(), plain[:1]
    yield "bars semicolon", table_text(header, rows[:500], sep=";").encode(), [{"sep": ";"}]
    late = [list(r) for r in rows]
    late[-1][0] = "not a time"
    late[-2][1] = "NA"
    late[-3][5] = "1.5"
    yield "bars late change", table_text(header, late).encode(), plain[:2] + [{"parse_dates": ["time"]}]
    nums = number_cells(rng, n)
    texts = text_cells(rng, n)
    mixed = []
    for k in range(n):
        mixed.append([nums[k], texts[k], nums[(k * 7) % n] if k % 13 else "", texts[(k * 5) % n] if k % 3 else "NA",
                      str(k), ["True", "false", "TRUE", ""][k % 4], "" if k % 9 == 0 else str(k % 17)])
    head = ["n", "t", "n2", "t2", "k", "b", "im"]
    yield "mixed", table_text(head, mixed).encode(), plain
    yield "mixed crlf", table_text(head, mixed, eol="\r\n").encode(), plain[:2]
    yield "text first", table_text(["a", "b"], [[texts[k], nums[k]] for k in range(n)]).encode(), plain[:2]
    for j, name in enumerate(head):
        col = [[r[j]] for r in mixed]
        yield f"column {name}", table_text([name], col).encode(), plain[:2]
    yield "ints then overflow", table_text(["i"], [[str(k)] for k in range(2000)] + [["9223372036854775808"]]).encode(), plain[:1]
    yield "ints then text", table_text(["i"], [[str(k)] for k in range(2000)] + [["z"]]).encode(), plain[:1]
    yield "floats then text", table_text(["f"], [[f"{k}.5"] for k in range(2000)] + [["z"]]).encode(), plain[:1]
    yield "all missing", table_text(["a", "b"], [["", "NA"]] * 50).encode(), plain
    yield "bools", table_text(["b"], [[["True", "FALSE", "true"][k % 3]] for k in range(500)]).encode(), plain
    yield "empty header", b"a,,a,a.1\n1,2,3,4\n", plain[:2]
    yield "header only", b"a,b\n", plain[:2]
    yield "empty", b"", plain[:2]
    yield "blank lines", b"a,b\n\n1,2\r\n\r\n3,4\n\n", plain[:2]
    yield "ragged", b"a,b\n1,2\n3\n", plain[:1]
    yield "ragged long", b"a,b\n1,2\n3,4,5\n", plain[:1]
    yield "bad utf8", b"a,b\n1,\xff\n", plain[:1]
    yield "lenient quotes", b'a,b\n"x"y,2\n"un""q",3\n"open,4\n', plain[:2]
    yield "no final newline", b"a,b\n1,2\n3,4", plain[:2]
    # Short plain decimals of every form and sign, other number texts and missing cells among them.
    odd = [" 1.5", "1e5", ".5", "5.", "-0", "-0.0", "+0", "123456789", "1.2345678", "NaN", "", "inf", "-.5", "1."]
    short = []
    for k in range(6000):
        if rng.random() < 0.08:
            short.append(odd[k % len(odd)])
            continue
        n = int(rng.integers(1, 9))
        digits = "".join(str(d) for d in rng.integers(0, 10, n))
        at = int(rng.integers(-1, n))
        text = digits if at < 0 or n == 1 else digits[:at] + "." + digits[at + 1:]
        short.append(["", "-", "+"][k % 3] + text)
    yield "short decimals", table_text(["a", "b"], [[short[k], short[-k - 1]] for k in range(len(short))]).encode(), plain[:1]
    # The storage is sized from the first record: rows longer and shorter than it afterwards.
    grow = [["1", "2.5", "a"]] + [[str(k * 1_000_003), f"{k / 7:.9f}", "t" * (k % 50)] for k in range(20000)]
    yield "rows grow", table_text(["i", "f", "s"], grow).encode(), plain[:1]
    shrink = [["123456789012", "1.25e-300", "x" * 300]] + [[str(k % 10), str(k % 3), "y"] for k in range(20000)]
    yield "rows shrink", table_text(["i", "f", "s"], shrink).encode(), plain[:1]
    long_rows = [[("q" * int(rng.integers(0, 5000))), str(k)] for k in range(300)]
    yield "long texts", table_text(["s", "k"], long_rows).encode(), plain[:2]
    # Files of several read windows whose columns change type after their first row, in the first
    # window and in later ones, among quoted texts with line breaks; bool columns with padding,
    # letter cases and a late cell of another kind.
    many = 40000
    wide = bars(rng, many)
    for k, r in enumerate(wide):
        r.append(texts[k % n] if k % 4 else f"q{k}")
        r.append([" true", "FALSE ", "True", "fAlSe"][k % 4])
        r.append(["true", "false"][k % 2])
    wide_head = header + ["s", "b", "b2"]
    for at in (1, 7, 5000, many - 1):
        late = [list(r) for r in wide]
        late[at][0] = "later"
        late[at][1 + at % 4] = "x" if at % 2 else "NA"
        late[at][5] = "1e3" if at % 3 else "v"
        late[at][8] = "maybe" if at % 2 else ""
        for eol in ("\n", "\r\n"):
            yield f"late change {at} {eol!r}", table_text(wide_head, late, eol=eol).encode(), plain[:2] + [
                {"parse_dates": ["time"]}, {"index_col": "time", "parse_dates": ["time"]}]
    yield "bools windows", table_text(wide_head, wide).encode(), plain[:1] + [{"na_values": ["true"]}]
    # Fractions of a second of every length (digits past the ninth are dropped), with and without
    # an offset, among the fixed layouts and the general reader's forms.
    suffixes = ["", "", "Z", "+01:30", "-00:45"]
    frac = []
    for k in range(4000):
        digits = "".join(str(d) for d in rng.integers(0, 10, 1 + k % 14))
        sep = "T" if k % 3 else " "
        frac.append([f"2024-0{1 + k % 9}-1{k % 10} 0{k % 10}:3{k % 7}:5{k % 9}".replace(" ", sep, 1) + "." + digits
                     + suffixes[k % 5], str(k)])
    frac_opts = [{"parse_dates": ["time"]}, {"index_col": "time", "parse_dates": ["time"], "tz": "UTC"},
                 {"index_col": "time", "parse_dates": ["time"], "tz": "America/New_York"}]
    yield "fraction times", table_text(["time", "k"], frac).encode(), frac_opts


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else repr(p).encode())
        h.update(b"|")
    return h.hexdigest()[:16]


def column_digest(series):
    dtype = str(series.dtype)
    arr = pa.array(series)
    nulls = np.asarray(arr.is_null()).tobytes()
    if dtype == "str":
        arr = arr.cast(pa.large_string())
        offsets = np.frombuffer(arr.buffers()[1], dtype=np.int64)[arr.offset:arr.offset + len(arr) + 1]
        data = arr.buffers()[2]
        span = bytes(data)[offsets[0]:offsets[-1]] if data is not None else b""
        return digest(dtype, nulls, (offsets - offsets[0]).tobytes(), span)
    values = series.to_numpy()
    if values.dtype == object:
        return digest(dtype, nulls, repr(values.tolist()))
    if values.dtype.kind == "M":
        values = values.view(np.int64)
    return digest(dtype, nulls, np.ascontiguousarray(values).tobytes())


def index_digest(frame):
    idx = frame.index
    try:
        values = np.asarray(idx)
    except Exception:  # noqa: BLE001 - an index without an array form is hashed as text
        return digest(repr(idx))
    if values.dtype.kind == "M":
        values = values.view(np.int64)
    if values.dtype == object:
        return digest(repr(values.tolist()))
    return digest(str(values.dtype), values.tobytes(), repr(getattr(idx, "tz", None)))


def main():
    rng = np.random.default_rng(2024)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "case.csv")
        for name, data, option_sets in itertools.islice(cases(rng), 3 if SMOKE else None):
            with open(path, "wb") as f:
                f.write(data)
            for opts in option_sets:
                try:
                    frame = sarnel.read_csv(path, **opts)
                except Exception as e:  # noqa: BLE001 - the refusal is part of the result
                    print(f"{name:20s} {str(opts):60s} error {digest(type(e).__name__, str(e))}")
                    continue
                cols = list(frame.columns)
                parts = [column_digest(frame[c]) for c in cols]
                dtypes = [str(frame[c].dtype) for c in cols]
                print(f"{name:20s} {str(opts):60s} {len(frame):6d} {digest(cols, dtypes)} "
                      f"{index_digest(frame)} {digest(parts)}")


if __name__ == "__main__":
    main()
