"""sarnel: time-indexed tables of market bars with technical indicators from short directives.

Every directive command and sub-command (its arguments with their defaults and rules, the series it
reads, its lookback, what it returns and the TA-Lib function it matches, and where their values part)
is listed in the directive reference, directives.md: it is installed beside this module, at
pathlib.Path(sarnel.__file__).with_name("directives.md"), and is docs/directives.md in the source tree.
"""

import sarnel_rs as _rs
from sarnel_rs import *  # noqa: F401,F403
from sarnel_rs import __version__  # noqa: F401

__all__ = list(getattr(_rs, "__all__", []))
