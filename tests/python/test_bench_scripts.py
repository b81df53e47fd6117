"""Every documented invocation of every bench script runs to its end, at tiny sizes.

Each script runs in a subprocess with SARNEL_BENCH_SMOKE=1 (bench_util.SMOKE), which shrinks the sizes
and repetitions it does not take from its command line; the hash scripts save their hashes and check
them against the file they saved. A script that needs something not built here (the probe library
of the C++ tests, the static libraries a pattern timer is compiled against) or a peer that is not
installed is skipped.
"""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BENCH = ROOT / "bench"
PROBE = ROOT / "build" / "tests" / "cpp" / "tools" / "libsarnel_probe.so"
STATIC_LIBS = [ROOT / "build" / "src" / lib / f"libsarnel_{lib}.a" for lib in ("compute", "core")]
CPU = min(os.sched_getaffinity(0))
FEW_BARS = ["--bars", "3", "--rounds", "1"]

# (script, arguments, what it needs beyond the module: peers to import, "probe", "static libraries").
INVOCATIONS = [
    ("append_bench.py", ["100", "300"], ("polars",)),
    ("arrow_bench.py", [], ("polars", "pyarrow")),
    ("candles_bench.py", ["--rows", "300", "--repeat", "1", "--only", "doji", "engulfing"],
     ("talib", "static libraries")),
    ("candles_bench.py", ["--hash"], ("static libraries",)),
    ("column_ops_bench.py", ["--rows", "1000,2000", "--reps", "1", "--cpu", str(CPU)], ("polars",)),
    ("convert_bench.py", ["1000"], ()),
    ("csv_read_hash.py", [], ("pyarrow",)),
    ("csv_write_hash.py", [], ()),
    ("directive_bench.py", ["--bars", "1000", "--repeat", "1"], ("talib",)),
    ("dt_bench.py", ["1000"], ()),
    ("expression_first_read.py", [], ()),
    ("extended_bench.py", ["1000"], ("talib", "probe")),
    ("frame_reduce_bench.py", ["1000"], ("polars",)),
    ("frame_transform_bench.py", ["1000"], ("polars",)),
    ("hilbert_window_bench.py", ["1000"], ("probe",)),
    ("kernels_vs_talib.py", ["--rows", "300", "--bars", "gaps", "--repeat", "1", "--only", "ema:20", "doji",
                             "--kernel"], ("talib", "probe")),
    ("kernels_vs_talib.py", ["--quick", "--rows", "300", "--bars", "no-gaps", "--repeat", "1", "--no-patterns",
                             "--only", "ema:20", "tr", "--keep", "--settle", "0"], ("talib",)),
    ("live_bench.py", FEW_BARS, ("talib",)),
    ("live_bench.py", ["--only", "ema:20", "rsi:14", *FEW_BARS], ("talib",)),
    ("live_bench.py", ["--nested", "close - open", "--only", "ema:20", "boll", *FEW_BARS], ("talib",)),
    ("live_bench.py", ["--bounded", *FEW_BARS], ("talib",)),
    ("live_bench.py", ["--operands", *FEW_BARS], ("talib",)),
    ("numpy_export_bench.py", ["50"], ()),
    ("pandas_bench.py", ["1000", "2000"], ()),
    ("read_csv_bench.py", ["1000"], ("polars",)),
    ("refresh_bench.py", [], ("talib",)),
    ("refresh_bench.py", ["--windows", "--only", "var", "ma"], ("talib",)),
    ("refresh_bench.py", ["--lengths", "--all"], ("talib",)),
    ("refresh_bench.py", ["--directives", "kama:30", "hv:20"], ("talib",)),
    ("sar_bench.py", ["--bars", "1000", "--repeat", "1", "--short", "100"], ("talib", "probe")),
    ("series_methods_bench.py", ["1000"], ("polars",)),
    ("series_operators_bench.py", ["1000"], ("polars",)),
    ("series_stats_bench.py", ["1000"], ("polars",)),
    ("typed_inputs_bench.py", ["--rows", "1000", "--runs", "1"], ()),
    ("window_bench.py", ["1000"], ("polars",)),
    ("window_bench.py", ["1000", "--moments", "--windows", "3,20"], ("polars",)),
]
# Scripts invoked as `--save FILE` and then `--check FILE`.
HASH_SCRIPTS = [
    ("bit_hashes.py", ()),
    ("counting_hashes.py", ("pyarrow",)),
    ("dt_hashes.py", ("pyarrow",)),
    ("expression_hashes.py", ()),
    ("missing_value_hashes.py", ("pyarrow",)),
    ("pandas_hashes.py", ("pyarrow",)),
    ("reduction_hashes.py", ()),
    ("sort_hashes.py", ()),
    ("transform_hashes.py", ("pyarrow",)),
    ("window_hashes.py", ()),
]


def skip_unless_available(needs):
    for need in needs:
        if need == "probe" and not PROBE.exists():
            pytest.skip("the probe library of the C++ tests is not built")
        elif need == "static libraries" and (not all(p.exists() for p in STATIC_LIBS) or shutil.which("g++") is None):
            pytest.skip("the static libraries or g++ are missing")
        elif need not in ("probe", "static libraries") and importlib.util.find_spec(need) is None:
            pytest.skip(f"{need} is not installed")


def run(script, args):
    env = dict(os.environ, SARNEL_BENCH_SMOKE="1", POLARS_MAX_THREADS="1")
    result = subprocess.run([sys.executable, str(BENCH / script), *args], cwd=ROOT, env=env, capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, f"{script} {' '.join(args)}:\n{result.stdout[-2000:]}\n{result.stderr[-4000:]}"
    return result.stdout


def test_every_bench_script_is_run_here():
    scripts = {p.name for p in BENCH.glob("*.py")} - {"bench_util.py"}
    assert scripts == {s for s, _, _ in INVOCATIONS} | {s for s, _ in HASH_SCRIPTS}


@pytest.mark.parametrize("script,args,needs", INVOCATIONS, ids=[" ".join([s, *a]) for s, a, _ in INVOCATIONS])
def test_invocation_runs(script, args, needs):
    skip_unless_available(needs)
    run(script, args)


@pytest.mark.parametrize("script,needs", HASH_SCRIPTS, ids=[s for s, _ in HASH_SCRIPTS])
def test_hash_script_saves_and_checks(script, needs, tmp_path):
    skip_unless_available(needs)
    saved = tmp_path / "hashes.json"
    run(script, ["--save", str(saved)])
    assert saved.exists()
    assert "identical" in run(script, ["--check", str(saved)])
