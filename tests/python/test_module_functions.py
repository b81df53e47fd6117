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
