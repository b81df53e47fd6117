"""A cached directive's name reads back as the same directive: for directive texts generated over the
grammar, `directive_stringify` of its own result gives it again, a read of the stringified text reads
the column the first read cached, and the cached name read on a fresh frame computes the same values.
Names that read back before spaces and parentheses were added where the grammar needs them are kept:
canonical_names.json holds, for the generated sample, digests of the names that read back then and
the positions of those that did not (recorded with that build by running this file with --record).

    PYTHONPATH=build/src/python:python .venv/bin/python tests/python/test_canonical_names.py --record
"""
import functools
import hashlib
import json
import pathlib
import sys

import numpy as np
import pytest

import sarnel_rs as s
from bar_walk import walk
from directive_texts import texts

REFERENCE = pathlib.Path(__file__).with_name("canonical_names.json")
COUNT = 6000


@functools.lru_cache(maxsize=None)
def bars():
    b = walk(60, seed=4)
    return s.DataFrame({**b, "Close": b["close"] * 1.5, "High": b["high"] + 1})


def same(a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    return a.shape == b.shape and bool(((a == b) | (np.isnan(a) & np.isnan(b))).all())


@functools.lru_cache(maxsize=None)
def readings():
    """Position -> (text, stringified, cached name, whether each reads back) for each distinct text of
    the sample that the module takes."""
    out = {}
    seen = set()
    for i, text in enumerate(texts(COUNT)):
        if text in seen:
            continue
        seen.add(text)
        try:
            shown = s.directive_stringify(text)
        except (s.DirectiveError, ValueError):
            continue
        try:
            shown_back = s.directive_stringify(shown) == shown
        except (s.DirectiveError, ValueError):
            shown_back = False
        df = bars().copy()
        try:
            first = df[text]
        except (s.DirectiveError, ValueError, TypeError):
            out[i] = (text, shown, None, shown_back, None)
            continue
        try:
            again = bars().copy()[first.name]
            name_back = again.name == first.name and same(again.to_numpy(), first.to_numpy())
        except (s.DirectiveError, ValueError, TypeError):
            name_back = False
        out[i] = (text, shown, first.name, shown_back, name_back)
    return out


def digest(pairs):
    return hashlib.sha256("\n".join(f"{i}\t{name}" for i, name in pairs).encode()).hexdigest()


def record():
    r = readings()
    reference = {"count": COUNT}
    for field, (at, back) in {"stringify": (1, 3), "cached": (2, 4)}.items():
        kept = [(i, v[at]) for i, v in sorted(r.items()) if v[back]]
        reference[field] = {"kept": len(kept), "sha256": digest(kept),
                            "changed": [i for i, v in sorted(r.items()) if v[at] is not None and not v[back]]}
    REFERENCE.write_text(json.dumps(reference, separators=(",", ":")) + "\n")


def test_every_name_reads_back_as_its_directive():
    bad = []
    for text, shown, name, shown_back, name_back in readings().values():
        if not shown_back or name_back is False:
            bad.append((text, shown, name))
            continue
        if name is None:
            continue
        # The stringified text reads the column the first read cached.
        df = bars().copy()
        df[text]
        width = len(df.columns)
        if df[shown].name != name or len(df.columns) != width:
            bad.append((text, shown, name))
    assert not bad, (len(bad), bad[:10])


@pytest.mark.parametrize("field", ["stringify", "cached"])
def test_names_that_read_back_before_are_kept(field):
    reference = json.loads(REFERENCE.read_text())
    assert reference["count"] == COUNT
    at = {"stringify": 1, "cached": 2}[field]
    changed = set(reference[field]["changed"])
    kept = [(i, v[at]) for i, v in sorted(readings().items()) if v[at] is not None and i not in changed]
    assert len(kept) == reference[field]["kept"]
    assert digest(kept) == reference[field]["sha256"]


@pytest.mark.parametrize(
    ("text", "name"),
    [
        ("(ema:5 + ema:10) / 2", "(ema:5 + ema:10)/2"),
        ("ma:5 // ma:20", "ma:5 // ma:20"),
        ("(boll.upper@(ema:5)) * 2", "boll.upper@(ema:5)*2"),
        ("rsi:14 > 70", "rsi:14 > 70"),
        ("(close + ema:5) - 1", "close+ema:5 - 1"),
        ("-ema:5 * 2", "-ema:5 * 2"),
        ("ma:5@(3)", "ma:5@(3)"),
        ("sar@(ma:3),(1)", "sar@(ma:3),(1)"),
        ("ma:5@(macd.signal),high", "ma:5@(macd.signal),high"),
        ("ma:5@(ema:30)", "ma:5@(ema:30)"),
        ("close * " + "9" * 400, "close*18" + "0" * 307),
        # Names that read back already stay as they were.
        ("close > open", "close>open"),
        ("close - (open - high)", "close-(open-high)"),
        ("boll@(high + low)", "boll@(high+low)"),
        ("ma:3@(-1)", "ma:3@(-1)"),
        ("ma:5@(obv)", "ma:5@obv"),
        ("- 0", "-0"),
    ],
)
def test_names_of_expressions(text, name):
    assert s.directive_stringify(text) == name
    assert s.directive_stringify(name) == name
    first = bars().copy()[text]
    assert first.name == name
    # The name is a directive of its own everywhere a directive is read.
    assert same(bars().copy()[name].to_numpy(), first.to_numpy())
    assert same(bars().copy().exec(name), first.to_numpy())
    assert s.directive_lookback(name) == s.directive_lookback(text)
    assert s.DataFrame(bars(), window=5, max_lookback=[name]).ready


if __name__ == "__main__" and sys.argv[1:] == ["--record"]:
    record()
