"""Directive texts generated over the grammar, the same sequence for a seed: commands with their
sub-commands (aliases and letter case too), arguments (written, defaulted, spaced), operands (empty,
columns, numbers, commands, expressions), unary operators, every binary operator and crossing, and
parentheses, nested a few levels deep. Some texts do not bind (an argument that swallowed an operator);
callers skip what the module refuses."""
import random

from command_forms import FORMS

COLUMNS = ["close", "open", "high", "low", "volume", "Close", "High"]
BARE = ["ema", "obv", "macd", "tr", "sar", "ad", "bop"]
NUMBERS = ["0", "1", "2", "5", "0.5", ".5", "5.", "007", "3.0", "100", "1.25", "-2", "-0.5", "-0", "0.0000001",
           "12345678.875"]
OPERATORS = ["<", "<=", "==", "!=", ">=", ">", "//", "\\", "\\\\", "><", "+", "-", "*", "/", "&", "|", "^"]
# Sub-command spellings that resolve to another one.
ALIASES = {"macd.signal": ["macd.dea", "macd.s"], "macd.histogram": ["macd.h", "macd.macd"], "macd": ["macd.dif"],
           "boll.upper": ["boll.u"], "boll.lower": ["boll.l"], "boll": ["boll.m", "boll.middle"],
           "stoch.k": ["stoch.slowk"], "aroon.up": ["aroon.u"], "ichimoku.kijun": ["ichimoku.base"]}
# One form per command and sub-command, operand-free ones first among what a form list gives.
COMMANDS = sorted({text for forms in FORMS.values() for text in forms})


def _command(rng, depth):
    text = rng.choice(COMMANDS)
    head, sep, rest = text.partition(":")
    head = head.split("@")[0] if "@" in head else head
    if "@" not in text and rng.random() < 0.2:
        head = rng.choice(ALIASES.get(head, [head]))
    if rng.random() < 0.15:
        head = head.upper() if "." not in head else head.split(".")[0].upper() + "." + head.split(".")[1]
    text = head + sep + rest if "@" not in head else text
    if "@" in text:
        return text
    if sep and rng.random() < 0.2:
        text = text.replace(":", ": ", 1).replace(",", " , ")
    if depth > 0 and rng.random() < 0.35:
        text += "@" + ",".join(_operand(rng, depth - 1) for _ in range(rng.randint(1, 3)))
    return text


def _operand(rng, depth):
    r = rng.random()
    if r < 0.15:
        return ""
    if r < 0.45:
        return rng.choice(COLUMNS)
    if r < 0.55:
        return "(" + rng.choice(NUMBERS) + ")"
    if r < 0.75:
        return "(" + _command(rng, depth) + ")"
    return "(" + expression(rng, depth) + ")"


def _atom(rng, depth):
    r = rng.random()
    if r < 0.2:
        return rng.choice(COLUMNS + BARE)
    if r < 0.35:
        return rng.choice(NUMBERS)
    return _command(rng, depth)


def expression(rng, depth):
    r = rng.random()
    if depth <= 0 or r < 0.3:
        return _atom(rng, depth)
    if r < 0.42:
        operand = _atom(rng, depth - 1) if rng.random() < 0.5 else "(" + expression(rng, depth - 1) + ")"
        return rng.choice(["-", "~", "- ", "--", "-~"]) + operand
    if r < 0.5:
        return "(" + expression(rng, depth - 1) + ")"
    space = rng.choice([" ", " ", ""])
    return expression(rng, depth - 1) + space + rng.choice(OPERATORS) + space + expression(rng, depth - 1)


def texts(count, seed=68):
    rng = random.Random(seed)
    return [expression(rng, rng.randint(0, 4)) for _ in range(count)]
