"""docs/directives.md: generated from the command table, one entry per command, and every TA-Lib
function it names gives the directive's values."""

import importlib.util
import pathlib
import sys

import numpy as np
import pytest

import sarnel
import sarnel_rs
from kernel_oracle import random_bars

ROOT = pathlib.Path(__file__).resolve().parents[2]
REFERENCE = ROOT / "docs" / "directives.md"

_spec = importlib.util.spec_from_file_location("gen_directive_reference", ROOT / "scripts" / "gen_directive_reference.py")
gen = sys.modules[_spec.name] = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)

needs_table = pytest.mark.skipif(not hasattr(sarnel_rs.TimeFrame, "_probe_directive_table"),
                                 reason="the command table hook is in the test build only")


@needs_table
def test_reference_is_generated_from_the_current_table():
    assert REFERENCE.read_text() == gen.generate(), "run scripts/gen_directive_reference.py and commit the result"


def test_every_command_has_an_entry_and_is_linked_from_the_readme_and_help():
    text = REFERENCE.read_text()
    for command in sarnel_rs._directive_commands:
        assert f'<a id="{command}"></a>' in text and f"## `{command}`:" in text, command
        assert f"| `{command}" in text, command
    assert "docs/directives.md" in (ROOT / "README.md").read_text()
    assert "docs/directives.md" in sarnel.__doc__


# ---- every TA-Lib function the reference names ----------------------------------------------------

def _talib_cases():
    if not hasattr(sarnel_rs.TimeFrame, "_probe_directive_table"):
        return []
    pairs, _, _ = gen.load_table()
    return [(p, gen.talib_of(p)) for p in pairs if gen.talib_of(p)]


CASES = _talib_cases()


def _argument_values(pair):
    text = gen.example(pair)
    written = text.split(":", 1)[1].split("@", 1)[0].split(",") if ":" in text else []
    values = []
    for i, (default, rule) in enumerate(pair.params):
        raw = written[i].strip() if i < len(written) else ""
        if not raw:
            values.append(default)
        elif rule[0] in ("at_least", "in", "signed_at_least", "one_of"):
            values.append(int(raw))
        else:
            values.append(float(raw))
    return values


@pytest.fixture(scope="module")
def bars():
    data = random_bars(1500, np.random.default_rng(11))
    data["periods"] = np.random.default_rng(12).integers(2, 31, 1500).astype(float)
    return data


@needs_table
@pytest.mark.parametrize("pair,ta", CASES, ids=[p.directive for p, _ in CASES])
def test_named_talib_function_gives_the_same_values(pair, ta, bars):
    talib = pytest.importorskip("talib")
    import talib.abstract
    if not hasattr(talib, ta.func):
        pytest.skip(f"this TA-Lib has no {ta.func}")
    frame = sarnel.DataFrame(bars)
    ours = np.asarray(frame[gen.example(pair)].to_numpy(), dtype=float)
    values = _argument_values(pair)
    kwargs = {name: v.value if isinstance(v, gen.Fixed) else values[v] for name, v in ta.args.items()}
    inputs = [bars[name] for name in (ta.inputs or gen.read_series(pair))]
    theirs = getattr(talib, ta.func)(*inputs, **kwargs)
    if isinstance(theirs, tuple):
        names = talib.abstract.Function(ta.func).output_names
        theirs = theirs[names.index(ta.output)]
    start = gen.SETTLED_FROM.get(pair.command, 0)
    if np.issubdtype(np.asarray(theirs).dtype, np.integer):
        # Integer outputs (candle signals, positions) hold 0 where ours hold NaN before the first value.
        start = max(start, sarnel_rs.directive_lookback(gen.example(pair)))
    theirs = np.asarray(theirs, dtype=float)
    if ta.converges:
        start = max(start, 1000)
    if ta.starts_later:
        start = max(start, int(np.argmax(~np.isnan(theirs))))
        assert start > sarnel_rs.directive_lookback(gen.example(pair)), "TA-Lib no longer starts it later"
    np.testing.assert_array_equal(np.isnan(ours[start:]), np.isnan(theirs[start:]), err_msg="warm-up rows differ")
    atol = 1e-7 if start else 1e-9
    np.testing.assert_allclose(ours[start:], theirs[start:], rtol=1e-9, atol=atol, equal_nan=True)
