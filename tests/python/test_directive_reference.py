"""docs/directives.md: generated from the command table, one entry per command, and every TA-Lib
function it names gives the directive's values."""

import importlib.util
import math
import pathlib
import re
import sys

import numpy as np
import pytest
import talib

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
    differs = gen.differs_of(pair)
    start = differs.settled_from if differs else 0
    if np.issubdtype(np.asarray(theirs).dtype, np.integer):
        # Integer outputs (candle signals, positions) hold 0 where ours hold NaN before the first value.
        start = max(start, sarnel_rs.directive_lookback(gen.example(pair)))
    theirs = np.asarray(theirs, dtype=float) / ta.scale
    if ta.starts_later:
        start = max(start, int(np.argmax(~np.isnan(theirs))))
        assert start > sarnel_rs.directive_lookback(gen.example(pair)), "TA-Lib no longer starts it later"
    np.testing.assert_array_equal(np.isnan(ours[start:]), np.isnan(theirs[start:]), err_msg="warm-up rows differ")
    atol = 1e-7 if start else 1e-9
    np.testing.assert_allclose(ours[start:], theirs[start:], rtol=1e-9, atol=atol, equal_nan=True)


# ---- the reference's own text -----------------------------------------------------------------------

def _table_rows(text):
    """The lines of the Markdown tables: a header, its |---| line, and the rows up to the first other line."""
    lines, rows, inside = text.splitlines(), [], False
    for i, line in enumerate(lines):
        if not line.startswith("|"):
            inside = False
        elif inside or (i + 1 < len(lines) and lines[i + 1].startswith("|---")):
            inside = True
            if not line.startswith("|---"):
                rows.append(line)
    return rows


def _cells(line):
    # A cell ends at a bare `|`; an escaped one (`\|`) is part of its text.
    return [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]


def test_every_table_row_has_as_many_cells_as_its_header():
    widths = {}
    for line in _table_rows(REFERENCE.read_text()):
        cells = _cells(line)
        if cells[0] in ("Command", "Directive"):
            width = len(cells)
        assert len(cells) == width, line
        widths[cells[0]] = width
    assert widths["`vortex.plus`"] == 6


@pytest.fixture(scope="module")
def sample():
    return gen.sample_frame()


def _reference_rows():
    rows = {}
    for line in _table_rows(REFERENCE.read_text()):
        cells = _cells(line)
        if len(cells) == 6 and cells[0].startswith("`"):
            rows[cells[0].strip("`")] = cells
    return rows


@needs_table
@pytest.mark.parametrize("pair", gen.load_table()[0] if CASES else [], ids=lambda p: p.directive)
def test_every_default_shown_reads_back_as_that_default(pair, sample):
    # The Arguments cell as a reader copies it: each default written out gives the column of the example.
    arguments = _reference_rows()[pair.directive][2]
    shown = re.findall(r"`\w+` (?:= (\S+)|required) \(", arguments)
    example = gen.example(pair)
    written = example.split(":", 1)[1].split("@", 1)[0].split(",") if ":" in example else []
    values = [written[i] if i < len(written) and written[i] else default for i, default in enumerate(shown)]
    operands = "@" + example.split("@", 1)[1] if "@" in example else ""
    spelled = pair.directive + (":" + ",".join(values) if values else "") + operands
    np.testing.assert_array_equal(sample[spelled].to_numpy(), sample[example].to_numpy())


def test_reference_ships_inside_the_package_and_help_names_it():
    tomllib = pytest.importorskip("tomllib")
    packages = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]["wheel"]["packages"]
    assert packages["sarnel/directives.md"] == "docs/directives.md"
    assert packages["sarnel"] == "python/sarnel"
    assert "directives.md" in sarnel.__doc__ and "sarnel.__file__" in sarnel.__doc__


# ---- where the values part from TA-Lib's, as the reference says -----------------------------------

def _tied_bars(rows, seed):
    """Prices in whole units: windows hold equal extremes, flat ranges and bars with close = open."""
    data = random_bars(rows, np.random.default_rng(seed))
    for name in ("open", "high", "low", "close"):
        data[name] = np.round(data[name])
    data["high"] = np.maximum.reduce([data["high"], data["open"], data["close"]])
    data["low"] = np.minimum.reduce([data["low"], data["open"], data["close"]])
    return data


def _ours(bars, directive):
    return np.asarray(sarnel.DataFrame(bars)[directive].to_numpy(), dtype=float)


def _same(a, b):
    return np.isclose(a, b, rtol=1e-9, atol=1e-9, equal_nan=True)


@pytest.fixture(scope="module")
def walk():
    return random_bars(2000, np.random.default_rng(21))


@pytest.fixture(scope="module")
def tied():
    return _tied_bars(2000, 6)


OUT_OF_ORDER = [
    # directive, TA-Lib's call with the periods as written, what ours is against it
    ("apo:12,26", lambda ta, b: ta.APO(b["close"], 12, 26, 0), "equal"),
    ("apo:26,12", lambda ta, b: ta.APO(b["close"], 26, 12, 0), "negated"),
    ("ppo:26,12", lambda ta, b: ta.PPO(b["close"], 26, 12, 0), "differs"),
    ("macd:26,12", lambda ta, b: ta.MACD(b["close"], 26, 12)[0], "negated"),
    ("macd.signal:26,12", lambda ta, b: ta.MACD(b["close"], 26, 12)[1], "negated"),
    ("macdext:26,0,12,0", lambda ta, b: ta.MACDEXT(b["close"], 26, 0, 12, 0)[0], "negated"),
    ("ultosc:5,9,14", lambda ta, b: ta.ULTOSC(b["high"], b["low"], b["close"], 5, 9, 14), "equal"),
    ("ultosc:5,14,9", lambda ta, b: ta.ULTOSC(b["high"], b["low"], b["close"], 5, 14, 9), "differs"),
    ("ultosc:14,9,5", lambda ta, b: ta.ULTOSC(b["high"], b["low"], b["close"], 14, 9, 5), "differs"),
]


@pytest.mark.parametrize("directive,call,relation", OUT_OF_ORDER, ids=[c[0] for c in OUT_OF_ORDER])
def test_periods_out_of_order_are_kept_as_written(directive, call, relation, walk):
    talib = pytest.importorskip("talib")
    ours, theirs = _ours(walk, directive), call(talib, walk)
    rows = slice(1000, None)  # past the fast EMA's start in TA-Lib's MACD
    if relation == "equal":
        assert _same(ours[rows], theirs[rows]).all()
    elif relation == "negated":
        assert _same(ours[rows], -theirs[rows]).all() and not _same(ours[rows], theirs[rows]).all()
    else:
        assert not _same(ours[rows], theirs[rows]).any()


def test_period_one_forms_follow_their_own_definitions(walk):
    talib = pytest.importorskip("talib")
    high, low, close = walk["high"], walk["low"], walk["close"]
    # kama:1: TA-Lib returns the input; ours moves 4/9 of the way to each new value.
    kama = _ours(walk, "kama:1")
    np.testing.assert_array_equal(talib.KAMA(close, 1), close)
    np.testing.assert_allclose(kama[2:], kama[1:-1] + 4 / 9 * (close[2:] - kama[1:-1]), rtol=1e-12)
    # natr:1: TA-Lib gives the true range, ours the true range as a percentage of the close.
    true_range = talib.TRANGE(high, low, close)
    np.testing.assert_allclose(talib.NATR(high, low, close, 1)[1:], true_range[1:], rtol=1e-12)
    np.testing.assert_allclose(_ours(walk, "natr:1")[1:], true_range[1:] / close[1:] * 100, rtol=1e-12)
    # plus_di:1 and minus_di:1: TA-Lib's are fractions, ours percentages.
    for name in ("plus_di", "minus_di"):
        theirs = getattr(talib, name.upper())(high, low, close, 1)
        np.testing.assert_allclose(_ours(walk, f"{name}:1")[1:], 100 * theirs[1:], rtol=1e-12)
    # plus_dm:1 and minus_dm:1: ours starts at row 0 with 0, TA-Lib at row 1; the same after.
    for name in ("plus_dm", "minus_dm"):
        ours, theirs = _ours(walk, f"{name}:1"), getattr(talib, name.upper())(high, low, 1)
        assert ours[0] == 0 and np.isnan(theirs[0])
        np.testing.assert_allclose(ours[1:], theirs[1:], rtol=1e-12)


@pytest.mark.parametrize("period", [2, 3, 6, 7, 9, 12, 13, 16, 20, 21, 30, 31])
def test_hma_equals_talib_where_the_truncated_and_rounded_roots_agree(period, walk):
    talib = pytest.importorskip("talib")
    ours, theirs = _ours(walk, f"hma:{period}"), talib.HMA(walk["close"], period)
    agree = math.floor(math.sqrt(period)) == round(math.sqrt(period))
    assert _same(ours[100:], theirs[100:]).all() == agree
    assert not _same(ours[100:], theirs[100:]).any() or agree


@pytest.mark.parametrize("directive,func,output", [
    ("maxindex:10", "MAXINDEX", None), ("minindex:10", "MININDEX", None),
    ("minmaxindex.max:10", "MINMAXINDEX", 1), ("minmaxindex.min:10", "MINMAXINDEX", 0),
])
def test_tied_extremes_can_name_an_earlier_row_than_talib(directive, func, output, tied):
    talib = pytest.importorskip("talib")
    close = tied["close"]
    theirs = getattr(talib, func)(close, 10)
    theirs = np.asarray(theirs[output] if output is not None else theirs, dtype=float)
    ours = _ours(tied, directive)
    pick = np.max if directive.startswith(("maxindex", "minmaxindex.max")) else np.min
    for row in range(9, len(close)):
        extreme = pick(close[row - 9:row + 1])
        latest = row - int(np.flatnonzero(close[row - 9:row + 1][::-1] == extreme)[0])
        assert theirs[row] == latest and close[int(ours[row])] == extreme and ours[row] <= latest
    assert (ours[9:] < theirs[9:]).sum() > 50


def test_emv_equals_talib_at_a_volume_divisor_of_1e8(walk):
    talib = pytest.importorskip("talib")
    ours = _ours(walk, "emv:14")
    np.testing.assert_allclose(ours, talib.EMV(walk["high"], walk["low"], walk["volume"], 14, 1e8), rtol=1e-9)
    np.testing.assert_allclose(ours, 1e4 * talib.EMV(walk["high"], walk["low"], walk["volume"], 14), rtol=1e-9)


FLAT = {"open": np.array([9.5, 10.5, 11.5, 12, 12, 12, 12.5, 13.2]), "high": np.array([10, 11, 12, 12, 12, 12, 13, 14.]),
        "low": np.array([9, 10, 11, 12, 12, 12, 12, 13.]), "close": np.array([10, 11, 12, 12, 12, 12, 13, 13.5])}


@pytest.mark.parametrize("directive,call,ours_there,theirs_there", [
    ("chop:2", lambda ta, b: ta.CHOP(b["high"], b["low"], b["close"], 2), [np.nan, np.nan], [100.0, 100.0]),
    ("vortex.plus:2", lambda ta, b: ta.VORTEX(b["high"], b["low"], b["close"], 2)[0], [np.inf, np.nan], [0.0, 0.0]),
    ("vortex.minus:2", lambda ta, b: ta.VORTEX(b["high"], b["low"], b["close"], 2)[1], [np.nan, np.nan], [0.0, 0.0]),
    ("imi:2", lambda ta, b: ta.IMI(b["open"], b["close"], 2), [np.nan, np.nan], [50.0, 50.0]),
], ids=["chop", "vortex.plus", "vortex.minus", "imi"])
def test_windows_without_range_or_bodies_give_the_divisions_results(directive, call, ours_there, theirs_there):
    # Rows 4 and 5 close windows of bars at 12 with no range and close = open; the rows around them agree.
    talib = pytest.importorskip("talib")
    ours, theirs = _ours(FLAT, directive), call(talib, FLAT)
    np.testing.assert_array_equal(ours[4:6], ours_there)
    np.testing.assert_array_equal(theirs[4:6], theirs_there)
    assert _same(np.delete(ours, [4, 5]), np.delete(theirs, [4, 5])).all()


def test_chop_over_a_zero_range_with_true_ranges_is_infinite():
    talib = pytest.importorskip("talib")
    bars = {"high": np.array([12, 11, 11.]), "low": np.array([11, 11, 11.]), "close": np.array([12, 11, 11.])}
    assert _ours(bars, "chop:2")[2] == np.inf and talib.CHOP(bars["high"], bars["low"], bars["close"], 2)[2] == 100


@pytest.mark.parametrize("directive", ["ht_dcphase", "ht_sine", "ht_sine.leadsine", "ht_trendline", "ht_trendmode",
                                       "macd", "macd.signal", "macd.histogram"])
def test_transients_the_reference_names_part_before_they_settle(directive, bars):
    # The values agree from the settled row (test_named_talib_function_gives_the_same_values); before it
    # they do part, so the ≈ is no idle warning.
    talib = pytest.importorskip("talib")
    pair = next(p for p in gen.load_table()[0] if p.directive == directive) if CASES else pytest.skip("no table")
    ta = gen.talib_of(pair)
    theirs = getattr(talib, ta.func)(bars["close"])
    if isinstance(theirs, tuple):
        import talib.abstract
        theirs = theirs[talib.abstract.Function(ta.func).output_names.index(ta.output)]
    ours = _ours(bars, directive)
    settled = gen.differs_of(pair).settled_from
    assert not _same(ours[63:settled], np.asarray(theirs, dtype=float)[63:settled]).all()


def test_crsi_streak_rsi_starts_otherwise_and_settles(walk):
    talib = pytest.importorskip("talib")
    ours, theirs = _ours(walk, "crsi:3,33,100"), talib.CRSI(walk["close"], 3, 33, 100)
    assert not _same(ours[101:200], theirs[101:200]).all()
    assert _same(ours[17 * 33 + 100:], theirs[17 * 33 + 100:]).all()
    assert _same(_ours(walk, "crsi:3,3,100"), talib.CRSI(walk["close"], 3, 3, 100)).all()


def test_stochastic_rsi_parts_only_where_the_rsi_is_flat(tied):
    talib = pytest.importorskip("talib")
    ours, theirs = _ours(tied, "stochrsi.k"), talib.STOCHRSI(tied["close"])[0]
    rsi = _ours(tied, "rsi:14")
    parted = np.flatnonzero(~_same(ours, theirs) & ~np.isnan(theirs))
    assert len(parted) > 0
    for row in parted:
        window = rsi[row - 4:row + 1]
        assert window.max() - window.min() < 1e-9 and min(ours[row], theirs[row]) == 0


@pytest.mark.parametrize("matype,parts", [(0, False), (6, True)])
def test_adaptive_smoothing_of_a_flat_k_line_can_part(matype, parts, tied):
    talib = pytest.importorskip("talib")
    ours = _ours(tied, f"stoch.d:,,,,{matype}")
    theirs = talib.STOCH(tied["high"], tied["low"], tied["close"], 5, 3, 0, 3, matype)[1]
    assert (not _same(ours[100:], theirs[100:]).all()) == parts


# ---- the written guards and formulas the TA-Lib column states ---------------------------------------

def _steps(offset, unit, n, seed):
    rng = np.random.default_rng(seed)
    return offset + np.cumsum(rng.integers(-1, 2, n)) * unit


def test_correlation_is_zero_where_the_spreads_product_is_below_1e_14():
    a, b = _steps(1.1, 1e-4, 1000, 1), _steps(1.1, 1e-4, 1000, 2)
    frame = sarnel.DataFrame({"close": a, "other": b})
    ours = np.asarray(frame["correl:5@close,other"].to_numpy(), dtype=float)[4:]
    windows = np.lib.stride_tricks.sliding_window_view
    wa, wb = windows(a, 5), windows(b, 5)
    product = ((wa - wa.mean(axis=1, keepdims=True)) ** 2).sum(axis=1) * ((wb - wb.mean(axis=1, keepdims=True)) ** 2).sum(axis=1)
    assert (ours[product < 0.9e-14] == 0.0).all() and (product < 0.9e-14).mean() > 0.95
    theirs = talib.CORREL(a, b, 5)[4:]
    assert (theirs != 0.0).mean() > 0.9
    assert (np.asarray(frame["correl:5@close,close"].to_numpy(), dtype=float)[4:] == 0.0).mean() > 0.95


def test_beta_is_zero_where_the_returns_denominator_is_within_1e_14():
    p, q = _steps(1e9, 0.01, 600, 3), _steps(1e9, 0.01, 600, 4)
    ours = np.asarray(sarnel.DataFrame({"close": p, "other": q})["beta:20@close,other"].to_numpy(), dtype=float)
    assert (ours[20:] == 0.0).all()
    assert (talib.BETA(p, q, 20)[20:] != 0.0).mean() > 0.9


@pytest.mark.parametrize("period,bars", [(2, (25, 45)), (14, (250, 350))])
def test_rsi_jumps_to_100_once_the_average_loss_falls_below_1e_10(period, bars):
    rng = np.random.default_rng(5)
    x = np.concatenate([100.0 + np.cumsum(rng.normal(0.0, 1.0, 200)), np.zeros(600)])
    x[200:] = x[199]
    ours = np.asarray(sarnel.DataFrame({"close": x})[f"rsi:{period}"].to_numpy(), dtype=float)
    theirs = talib.RSI(x, period)
    jump = int(np.flatnonzero(ours[200:] == 100.0)[0])
    assert bars[0] <= jump <= bars[1]
    np.testing.assert_allclose(ours[period:200 + jump], theirs[period:200 + jump], rtol=1e-9)
    assert theirs[200 + jump] < 100.0


def test_rocp_divides_first_and_loses_precision_with_the_offset():
    from fractions import Fraction
    for offset, worst in ((1e3, 1e-10), (1e9, 1e-4), (1e12, 3e-2)):
        y = _steps(offset, 0.01, 400, 6)
        ours = np.asarray(sarnel.DataFrame({"close": y})["rocp:10"].to_numpy(), dtype=float)
        exact = np.array([float((Fraction(y[i]) - Fraction(y[i - 10])) / Fraction(y[i - 10])) for i in range(10, 400)])
        moved = exact != 0.0
        error = np.abs(ours[10:][moved] - exact[moved]) / np.abs(exact[moved])
        assert error.max() < worst and (offset < 1e9 or error.max() > worst / 100)
        np.testing.assert_allclose(talib.ROCP(y, 10)[10:][moved], exact[moved], rtol=1e-12)


def _bars(n=300, seed=5):
    rng = np.random.default_rng(seed)
    c = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.01, n))
    return {"open": c, "high": c * 1.01, "low": c * 0.99, "close": c, "volume": rng.integers(1, 1000, n).astype(float)}


def test_cmf_over_zero_volume_and_emv_over_a_bar_of_zero_volume():
    b = _bars()
    b["volume"][100:130] = 0.0
    frame = sarnel.DataFrame(b)
    cmf = np.asarray(frame["cmf:20"].to_numpy(), dtype=float)
    assert np.isnan(cmf[119:130]).all() and (talib.CMF(b["high"], b["low"], b["close"], b["volume"], 20)[119:130] == 0.0).all()
    b = _bars()
    b["volume"][150] = 0.0
    emv = np.asarray(sarnel.DataFrame(b)["emv:14"].to_numpy(), dtype=float)
    assert np.isinf(emv[150:164]).all() and np.isfinite(emv[164:]).all()
    assert np.isfinite(talib.EMV(b["high"], b["low"], b["volume"], 14, 1e8)[150:164]).all()


def test_period_one_of_the_adaptive_types():
    b = _bars()
    frame = sarnel.DataFrame({**b, "p": np.where(np.arange(300) % 3 == 0, 1.0, 5.0)})
    c = b["close"]
    kama1 = np.asarray(frame["kama:1"].to_numpy(), dtype=float)
    np.testing.assert_array_equal(np.asarray(frame["ma:1,6"].to_numpy(), dtype=float), kama1)
    np.testing.assert_array_equal(talib.MA(c, 1, 6), c)
    assert np.isnan(kama1[0]) and (kama1[1:] != c[1:]).mean() > 0.9
    mama = np.asarray(frame["ma:1,7"].to_numpy(), dtype=float)
    assert int(np.argmax(~np.isnan(mama))) == 32
    for t, line in ((6, kama1), (7, mama)):
        ours = np.asarray(frame[f"mavp:1,5,{t}@,p"].to_numpy(), dtype=float)
        # Each period's average starts on the row the longest period's allows: it settles onto the line's.
        ones = np.flatnonzero(np.arange(300) % 3 == 0)[30:]
        np.testing.assert_allclose(ours[ones], line[ones], rtol=1e-8)
        np.testing.assert_array_equal(talib.MAVP(c, frame["p"].to_numpy(), 1, 5, t)[ones], c[ones])


def test_kdj_and_rsv_have_values_from_row_0_and_kdj_parts_before_it_settles():
    b = _bars()
    frame = sarnel.DataFrame(b)
    rsv = np.asarray(frame["rsv:9"].to_numpy(), dtype=float)
    assert (rsv[:8] == 0.0).all() and sarnel_rs.directive_lookback("rsv:9") == 8
    assert sarnel_rs.directive_lookback("kdj.k") == 27
    k = np.asarray(frame["kdj.k"].to_numpy(), dtype=float)
    theirs = talib.KDJ(b["high"], b["low"], b["close"], 9, 3, 13, 3, 13)[0]
    assert not np.isnan(k).any() and int(np.argmax(~np.isnan(theirs))) == 12
    assert 1.0 < np.abs(k[12:27] - theirs[12:27]).max() < 10.0
    assert 1e-3 < np.abs(k[27:] - theirs[27:]).max() < 0.05
    assert np.abs(k[100:] - theirs[100:]).max() < 1e-7
