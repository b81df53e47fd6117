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
