"""Type information: python/sarnel/__init__.pyi and python/sarnel_rs-stubs/__init__.pyi are generated
from the module, agree with it (mypy's stubtest and the types the module returns), ship with the
package, and let mypy check code that uses sarnel or sarnel_rs."""

import ast
import datetime
import importlib.util
import pathlib
import re
import subprocess
import sys

import numpy as np
import numpy.typing as npt
import pytest

import sarnel

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "sarnel"
STUBS = PACKAGE / "__init__.pyi"
BARS = ROOT / "examples" / "bars_1m.csv"

_spec = importlib.util.spec_from_file_location("gen_stubs", ROOT / "scripts" / "gen_stubs.py")
gen = sys.modules[_spec.name] = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)

needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")


def test_stubs_are_generated_from_the_current_module():
    assert STUBS.read_text() == gen.generate(), "run scripts/gen_stubs.py and commit the result"
    assert gen.OUTPUT_RS.read_text() == gen.generate_rs(), "run scripts/gen_stubs.py and commit the result"


def test_both_stub_packages_ship_in_the_wheel():
    tomllib = pytest.importorskip("tomllib")
    packages = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]["wheel"]["packages"]
    assert packages["sarnel"] == "python/sarnel" and packages["sarnel_rs-stubs"] == "python/sarnel_rs-stubs"


def test_package_is_marked_typed():
    assert (PACKAGE / "py.typed").exists()


def _mypy(tmp_path, *args, env_path=None):
    env = {"PATH": "/usr/bin:/bin", "MYPYPATH": str(ROOT / "python"), "MYPY_CACHE_DIR": str(tmp_path / "cache")}
    if env_path:
        env["PYTHONPATH"] = env_path
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, env=env, cwd=tmp_path)


@needs_mypy
@pytest.mark.parametrize("module", ["sarnel", "sarnel_rs"])
def test_stubs_match_the_module_names_and_signatures(tmp_path, module):
    import sarnel_rs

    module_dir = str(pathlib.Path(sarnel_rs.__file__).parent)
    done = _mypy(tmp_path, "mypy.stubtest", module, env_path=f"{module_dir}:{ROOT / 'python'}")
    assert done.returncode == 0, done.stdout + done.stderr


TYPED_EXAMPLE = f'''
from typing import assert_type

import numpy as np

import sarnel
import sarnel_rs

df = sarnel.read_csv({str(BARS)!r}, index_col="time", parse_dates=["time"])
assert_type(df, sarnel.DataFrame)
close = df["close"]
assert_type(close, sarnel.Series)
rsi = df["rsi:14"]
crossed = (close > df["ma:20"]) & (rsi < 70)
assert_type(crossed, sarnel.Series)
assert_type(df[["open", "close"]], sarnel.DataFrame)
assert_type(df[crossed], sarnel.DataFrame)
bar = {{"time": "2024-03-09 00:00:00", "open": 114.0, "high": 114.2, "low": 113.9, "close": 114.1, "volume": 300}}
_ = df.append(bar)
df.fulfill()
assert_type(df.iloc[-1], sarnel.Row)
assert_type(df.iloc[-20:], sarnel.DataFrame)
mean: np.float64 = close.mean()
total = int(df["volume"].sum()) + int(close.count())
volume = float(df["volume"].sum())
top = float(close.max()) - float(close.min())
spread = close.max() - close.min()
rows: int = len(df)
columns: list[str] = df.columns
values = df.to_numpy()
stamp = sarnel.Timestamp("2024-03-04 10:00", tz="UTC")
year: int = stamp.year
lookback: int = sarnel.directive_lookback("macd")
canonical: str = sarnel.directive_stringify("MACD:12,26")
m15 = df.cumulate(sarnel.TimeFrame.m15)
bounded = sarnel.DataFrame(df, window=50, max_lookback=["rsi:14"])
assert_type(close.rolling(20).mean(), sarnel.Series)
for name in df:
    assert_type(name, str)
try:
    df["bogus:1"]
except sarnel.DirectiveError as error:
    message: str = str(error)
version: str = sarnel.__version__
missing = sarnel.NA
raw = sarnel_rs.read_csv({str(BARS)!r}, index_col="time", parse_dates=["time"])
assert_type(raw, sarnel.DataFrame)
assert_type(raw["close"], sarnel_rs.Series)
'''


@needs_mypy
@pytest.mark.parametrize("mistake,reported", [
    (None, None),
    ("df.append(bar)", 'has no attribute "appendd"'),
    ("df.fulfill()", 'has no attribute "fulfil"'),
    ("close.mean()", 'has no attribute "meen"'),
    ("df.iloc[-20:]", 'No overload variant of "__getitem__" of "DataFrameILoc"'),
    ("top = float(close.max())", 'has no attribute "upper"'),
    ("spread = close.max() - close.min()", 'Incompatible types in assignment'),
    ("raw = sarnel_rs.read_csv(", 'Module has no attribute "read_csvv"'),
], ids=["correct", "appendd", "fulfil", "meen", "iloc-str", "reduction-as-str", "reduction-to-str", "rs-read_csvv"])
def test_mypy_checks_code_that_uses_sarnel(tmp_path, mistake, reported):
    code = TYPED_EXAMPLE
    if mistake:
        wrong = {"df.append(bar)": "df.appendd(bar)", "df.fulfill()": "df.fulfil()",
                 "close.mean()": "close.meen()", "df.iloc[-20:]": 'df.iloc["-20"]',
                 "top = float(close.max())": "top = float(close.max().upper())",
                 "spread = close.max() - close.min()": "spread: str = close.max()",
                 "raw = sarnel_rs.read_csv(": "raw = sarnel_rs.read_csvv("}[mistake]
        code = code.replace(mistake, wrong, 1)
    (tmp_path / "example.py").write_text(code)
    # python/ on the import path stands for site-packages, where mypy finds the sarnel_rs-stubs package.
    done = _mypy(tmp_path, "mypy", "--strict", "example.py", env_path=str(ROOT / "python"))
    if reported is None:
        assert done.returncode == 0, done.stdout + done.stderr
    else:
        assert done.returncode == 1 and reported in done.stdout, done.stdout + done.stderr


def test_the_typed_example_runs():
    exec(compile(TYPED_EXAMPLE, "example.py", "exec"), {})


# ---- the declared return types against what the module returns ------------------------------------

def _declared_returns():
    """{(class or "", member): annotation text} from the stub file."""
    out = {}
    tree = ast.parse(STUBS.read_text())
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.returns is not None and not any(
                        isinstance(d, ast.Name) and d.id == "overload" for d in item.decorator_list):
                    out[(node.name, item.name)] = ast.unparse(item.returns)
    return out


NAMESPACE = {"np": np, "npt": npt, "datetime": datetime, **{n: getattr(sarnel, n) for n in sarnel.__all__}}
NAMESPACE.update({
    "_Reduced": (np.float64, np.float32, np.int64, np.int32, np.bool_, str, sarnel.Timestamp, sarnel.NAType),
    "_Label": (int, str, sarnel.Timestamp),
})


def _runtime_types(annotation):
    """The classes an annotation admits, or None when it cannot be tested with isinstance."""
    if "Any" in annotation or annotation == "object":
        return None
    plain = annotation.replace("npt.NDArray", "np.ndarray")
    while re.search(r"\[[^\[\]]*\]", plain):
        plain = re.sub(r"\[[^\[\]]*\]", "", plain)
    types = []
    for part in plain.split("|"):
        value = eval(part.strip(), NAMESPACE)  # noqa: S307 - names from the generated stub
        types.extend(value if isinstance(value, tuple) else [type(None) if value is None else value])
    return tuple(types)


def _samples():
    frame = sarnel.read_csv(str(BARS), index_col="time", parse_dates=["time"]).iloc[:60]
    series = frame["close"]
    times = sarnel.DataFrame({"t": sarnel.to_datetime(["2024-03-04 10:00", "2024-03-05 11:30"])})["t"]
    return {
        "DataFrame": frame, "Series": series, "Row": frame.iloc[0], "Timestamp": sarnel.Timestamp("2024-03-04 10:00"),
        "DatetimeAccessor": times.dt, "Rolling": series.rolling(3), "Expanding": series.expanding(),
        "Ewm": series.ewm(span=3), "RollingFrame": frame.rolling(3), "ExpandingFrame": frame.expanding(),
        "EwmFrame": frame.ewm(span=3), "TimeFrame": sarnel.TimeFrame.m1, "NAType": sarnel.NA,
    }


def _cases():
    declared = _declared_returns()
    cases = []
    for owner, sample in _samples().items():
        for member, value in type(sample).__dict__.items():
            if (owner, member) not in declared or member.startswith("__") or member in ("fulfill", "copy"):
                continue
            kind = type(value).__name__
            if kind == "getset_descriptor":
                cases.append((owner, member, lambda s=sample, m=member: getattr(s, m)))
            elif kind == "method_descriptor" and not [p for p in gen.signature_of(value).parameters.values()
                                                      if p.name != "self" and p.default is p.empty]:
                cases.append((owner, member, lambda s=sample, m=member: getattr(s, m)()))
    return [(owner, member, declared[(owner, member)], call) for owner, member, call in cases]


CASES = _cases()


@pytest.mark.parametrize("owner,member,annotation,call", CASES, ids=[f"{c[0]}.{c[1]}" for c in CASES])
def test_declared_return_type_holds_at_run_time(owner, member, annotation, call):
    expected = _runtime_types(annotation)
    try:
        result = call()
    except (TypeError, ValueError, AttributeError):
        pytest.skip("refused for this sample without arguments")
    if expected is not None:
        assert isinstance(result, expected), f"{owner}.{member} -> {annotation} returned {type(result).__name__}"


def test_every_public_member_is_in_the_stubs():
    text = STUBS.read_text()
    declared = {m for _, m in _declared_returns()} | set(re.findall(r"^\s*(\w+): ClassVar", text, re.M))
    import sarnel_rs

    for name in sarnel_rs.__all__:
        assert re.search(rf"^(class|def) {name}\b|^{name}:", text, re.M), name
        obj = getattr(sarnel_rs, name)
        if isinstance(obj, type) and not issubclass(obj, BaseException):
            for member in obj.__dict__:
                if not member.startswith("_"):
                    assert member in declared, f"{name}.{member}"


def test_generator_refuses_a_member_without_a_type(monkeypatch):
    monkeypatch.delitem(gen.CLASS_RETURNS, "Series")
    with pytest.raises(gen.StubError, match=r"no return type for Series\."):
        gen.generate()


def test_generator_refuses_a_stale_table_entry(monkeypatch):
    monkeypatch.setitem(gen.RETURNS, "Series.no_such_method", "int")
    with pytest.raises(gen.StubError, match="Series.no_such_method"):
        gen.generate()
