"""The private `_probe_*` test hooks reach the test build only: the build the wheel makes has none."""

import json
import pathlib
import re
import shutil
import subprocess
import sys
import tomllib

import pytest

import sarnel_rs

ROOT = pathlib.Path(__file__).resolve().parents[2]
PY_SRC = ROOT / "src" / "python"
HOOK_METHOD = re.compile(r'"(_probe_\w+)\(')


def hook_sources():
    return sorted(p for p in PY_SRC.rglob("*.cpp") if HOOK_METHOD.search(p.read_text()))


def configured_sources(build_dir, defines):
    args = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja", f"-DPython3_EXECUTABLE={sys.executable}"]
    args += [f"-D{k}={v}" for k, v in defines.items()]
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    commands = json.loads((build_dir / "compile_commands.json").read_text())
    return {pathlib.Path(c["file"]).resolve() for c in commands if "/src/python/" in c["file"]}


def test_every_hook_source_sits_with_the_hooks():
    sources = hook_sources()
    assert sources, "the hooks moved: update this test"
    assert all(p.parent.name == "test_hooks" for p in sources), sources


def test_the_test_build_carries_the_hooks():
    assert hasattr(sarnel_rs.TimeFrame, "_probe_flag")
    assert hasattr(sarnel_rs.TimeFrame, "_probe_values_to_column")


@pytest.mark.skipif(shutil.which("cmake") is None or shutil.which("ninja") is None, reason="needs cmake and ninja")
def test_the_wheel_build_compiles_no_hook(tmp_path):
    defines = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]["cmake"]["define"]
    shipped = configured_sources(tmp_path / "wheel", defines)
    assert any(p.parts[-2:] == ("frame", "access.cpp") for p in shipped)
    hooks = set(hook_sources())
    assert not (shipped & hooks)
    assert not any("test_hooks" in p.parts or "probe" in p.name for p in shipped)
