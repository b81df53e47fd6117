"""Reading frames, series and rows whole, through the private `_probe_*` hooks on TimeFrame."""
import math

import sarnel_rs

TF = sarnel_rs.TimeFrame.m1
NA = sarnel_rs.NA


def record(obj):
    """Every physical row of a DataFrame (or a Row's frame), with its index and cache."""
    return TF._probe_df_record(obj)


def columns(obj):
    return record(obj)["columns"]


def series(s):
    """(name, cells, index labels, index kind) of a Series."""
    return TF._probe_df_series(s)


def values(s):
    return series(s)[1]


def mark_computed(df, name, lookback=0):
    TF._probe_df_mark_computed(df, name, lookback)


def same(a, b):
    """Cell lists equal, NaN equal to NaN and NA to NA."""
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if x is NA or y is NA:
            if x is not y:
                return False
        elif isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y):
            continue
        elif x != y:
            return False
    return True
