"""sarnel: time-indexed tables of market bars with technical indicators from short directives."""

import sarnel_rs as _rs
from sarnel_rs import *  # noqa: F401,F403
from sarnel_rs import __version__  # noqa: F401

__all__ = list(getattr(_rs, "__all__", []))
