"""The README's tour runs: its Python blocks, in order and in one namespace, from a directory holding
the example bar file (and the vendor file its note on capitalised headers reads), so that a snippet
that stops working fails here; and the commands it names exist."""

import pathlib
import re
import shutil

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"

# The file the README's note on capitalised headers reads, as many vendors write it.
VENDOR = """Date,Open,High,Low,Close,Adj Close,Volume
2024-01-02,100.0,101.0,99.0,100.5,100.4,1000
2024-01-03,100.5,102.0,100.0,101.5,101.4,1200
2024-01-04,101.5,103.0,101.0,102.5,102.4,900
2024-01-05,102.5,103.5,101.5,103.0,102.9,1100
"""


def _blocks(language):
    return re.findall(rf"^```{language}\n(.*?)^```", README.read_text(), re.M | re.S)


def test_the_tour_covers_what_a_user_needs_first():
    code = "\n".join(_blocks("python"))
    for shown in ("read_csv", "df[\"rsi:14\"]", "//", ".append(", ".fulfill()", "window=", "cumulate(",
                  "to_pandas()", "pa.table(df)"):
        assert shown in code, shown


def test_every_python_block_runs_in_order(tmp_path, monkeypatch, capsys):
    pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    pytest.importorskip("polars")
    (tmp_path / "examples").mkdir()
    shutil.copy(ROOT / "examples" / "bars_1m.csv", tmp_path / "examples" / "bars_1m.csv")
    (tmp_path / "prices.csv").write_text(VENDOR)
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "readme"}
    for number, block in enumerate(_blocks("python"), 1):
        exec(compile(block, f"README.md, Python block {number}", "exec"), namespace)  # noqa: S102
    # The note on capitalised headers leaves frames that take the next bar.
    bar = {"Date": "2024-01-08", "Open": 103.0, "High": 104.0, "Low": 102.5, "Close": 103.5, "Adj Close": 103.4,
           "Volume": 1000}
    namespace["raw"].append(bar)
    namespace["prices"].append({name.lower() if name != "Date" else name: v for name, v in bar.items()})
    printed = capsys.readouterr().out
    assert printed.startswith("7200 ['open', 'high', 'low', 'close', 'volume']\n"), printed[:200]


def test_the_commands_it_names_exist():
    commands = re.findall(r"^bash (scripts/\S+)", "\n".join(_blocks("sh")), re.M)
    assert commands == ["scripts/demo.sh", "scripts/test.sh"]
    for command in commands:
        assert (ROOT / command).is_file(), command
    for linked in re.findall(r"\]\(((?:docs|examples)/[^)]+)\)", README.read_text()):
        assert (ROOT / linked).is_file(), linked
