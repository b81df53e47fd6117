"""directive_lookback and directive_stringify: answers about a directive without a frame, and the
directive exceptions for text that does not parse or bind."""

import pytest

import sarnel_rs


@pytest.mark.parametrize("directive, lookback", [
    ("boll:20", 19),
    ("close", 0),
    ("ma:5", 4),
    ("rsi:14", 14),
    ("close > ma:20", 19),
])
def test_directive_lookback(directive, lookback):
    assert sarnel_rs.directive_lookback(directive) == lookback
    assert type(sarnel_rs.directive_lookback(directive)) is int


@pytest.mark.parametrize("directive, canonical", [
    ("MACD:12,26", "macd"),
    ("ma:5", "ma:5"),
    ("close", "close"),
])
def test_directive_stringify(directive, canonical):
    assert sarnel_rs.directive_stringify(directive) == canonical


# Numbers spelled otherwise than the canonical text prints them: trailing zeros, exponents, leading
# zeros and signs, and defaults written out in such spellings.
SPELLINGS = [
    ("boll.upper:20,2.50", "boll.upper:,2.5"),
    ("t3:5,0.70", "t3:5"),
    ("boll:020", "boll"),
    ("boll.u:20,2.0", "boll.upper"),
    ("boll.upper:20,+2.5", "boll.upper:,2.5"),
    ("boll.lower:20,.5", "boll.lower:,0.5"),
    ("boll.upper:20,2.5E0", "boll.upper:,2.5"),
    ("asi:3e0", "asi"),
    ("asi:0.5000", "asi:0.5"),
    ("asi:50e-2", "asi:0.5"),
    ("sar:2e-2,0.20", "sar"),
    ("sar:0.0200,0.3", "sar:,0.3"),
    ("ma:05", "ma:5"),
    ("ma:007,01", "ma:7,1"),
    ("hv:20,1d,0252", "hv:20"),
    ("keltner.upper:20,10,2.000", "keltner.upper"),
    ("ma:5@(close*2.50)", "ma:5@(close*2.5)"),
    ("ema:3 > ma:05@(close+1.0)", "ema:3 > ma:5@(close+1)"),
]


@pytest.mark.parametrize("directive, canonical", SPELLINGS)
def test_stringify_names_the_cached_column(directive, canonical):
    assert sarnel_rs.directive_stringify(directive) == canonical
    bars = {k: [10.0 + i % 7 + (k == "high") - (k == "low") for i in range(60)]
            for k in ("open", "high", "low", "close", "volume")}
    df = sarnel_rs.DataFrame(bars)
    values = df[directive]
    assert df.columns[-1] == canonical and df.is_computed(canonical)
    assert values.name == canonical
    again = df[canonical]
    assert df.columns.count(canonical) == 1 and len(df.columns) == 6
    assert again.to_numpy().tobytes() == values.to_numpy().tobytes()


@pytest.mark.parametrize("function", [sarnel_rs.directive_lookback, sarnel_rs.directive_stringify])
def test_text_that_does_not_parse_raises_the_syntax_error(function):
    with pytest.raises(sarnel_rs.DirectiveSyntaxError) as info:
        function("close >")
    assert isinstance(info.value, sarnel_rs.DirectiveError) and isinstance(info.value, ValueError)
    assert "(line " in str(info.value)


@pytest.mark.parametrize("function", [sarnel_rs.directive_lookback, sarnel_rs.directive_stringify])
@pytest.mark.parametrize("directive", ["nosuchcommand:5", "ma:-3"])
def test_commands_that_do_not_bind_raise_the_value_error(function, directive):
    with pytest.raises(sarnel_rs.DirectiveValueError):
        function(directive)


@pytest.mark.parametrize("function", [sarnel_rs.directive_lookback, sarnel_rs.directive_stringify])
def test_the_directive_must_be_a_str(function):
    with pytest.raises(TypeError, match="argument 'directive'"):
        function(5)


def _outcome(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the exception is what is compared
        return type(e).__name__, str(e)
    return "ok"


def _refusal_texts():
    from command_forms import FORMS

    forms = [f for texts in FORMS.values() for f in texts]
    # The commands whose forms name operands, without them and with empty placeholders (a bare name may
    # be a column, which only a frame can tell).
    heads = [f.split("@")[0] for f in forms if "@" in f]
    bare = [h for h in heads if ":" in h] + [h + "@" for h in heads]
    placeholders = [f.split("@")[0] + "@close," for f in forms if "@" in f]
    bar_lengths = ["5", "5m", "0m", "-5m", "+5h", "1w", "1W", "15x", "m", "abc", "10s", "0s", "1Y", "1M", "2d",
                   "99999999999999999999m", "9999999999999999Y"]
    nested = ["ma:5@(hv:3,5)", "hv:3,5 > 0", "correl:5 + 1", "ma:5@(correl:5@close)", "-repeat:2",
              "ma:5@(repeat@(close > open))", "mavp:2,9@(hv:3,1x),(high - low)"]
    return forms + bare + placeholders + [f"hv:3,{t}" for t in bar_lengths] + nested


def test_the_frame_less_checks_refuse_what_a_read_refuses():
    """A read on a frame holding every column a command reads refuses a directive exactly when
    directive_lookback and directive_stringify do, with the same exception and message: the bar
    length of hv and the series operands without a default are refused without a frame too."""
    bars = {k: [10.0 + i % 7 + (k == "high") - (k == "low") for i in range(40)]
            for k in ("open", "high", "low", "close", "volume")}
    bad = []
    for text in _refusal_texts():
        read = _outcome(lambda: sarnel_rs.DataFrame(bars)[text])
        lookback = _outcome(lambda: sarnel_rs.directive_lookback(text))
        shown = _outcome(lambda: sarnel_rs.directive_stringify(text))
        built = _outcome(lambda: sarnel_rs.DataFrame(bars, window=5, max_lookback=[text]))
        # The constructor reports directive errors as plain ValueError.
        if built != "ok":
            built = ("DirectiveValueError", built[1])
        if not read == lookback == shown == built:
            bad.append((text, read, lookback, shown, built))
    assert not bad, (len(bad), bad[:8])
