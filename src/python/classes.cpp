// Class docstrings, each once, next to the cell that hands it to the type builder.
#include "python/classes.h"

#include <string>

namespace sarnel::py {

namespace {

constexpr const char* DATA_FRAME_SIGNATURE =
    "(data, columns=None, index=None, time_frame=None, cumulators=None, dtype=None, window=None, max_lookback=None)";

constexpr const char* DATA_FRAME_DOC = R"(``sarnel.DataFrame`` — an ordered, named, time-indexed OHLCV table with indicator-directive indexing and pandas-compatible positional / label access.

Build one from a dict of columns, ``sarnel.DataFrame({'open': [...], 'close': [...]})``, or read one with ``sarnel.read_csv``.

String indexing: a column name returns that column as a ``Series``; a directive such as ``df['ma:5']``, ``df['macd.signal']`` or ``df['close > open']`` is computed on demand, cached as a column under its canonical name, and refreshed incrementally after ``append``. A list of names gives a sub-frame, and a boolean ``Series`` filters rows.

Positional and label access go through ``.iloc``, ``.loc``, ``.iat`` and ``.at``; the transforms carry their pandas names and meaning.

Live streaming: ``cumulate`` resamples the frame to a coarser time frame, and ``append`` adds bars in place (on a time-frame frame, finer bars are folded into the forming bar).

Bounded rolling-window frames: with ``window=`` and ``max_lookback=``, only the last ``window`` rows are visible, while a hidden margin keeps cached indicators exact; the frame keeps ``window + max_lookback`` rows after each trim, so memory stays bounded however many bars are appended. ``ready`` tells whether the visible window is full, and ``fill_into`` copies the visible rows into a preallocated array. For example::

    df = sarnel.DataFrame(bars, window=500, max_lookback=['ma:200', 'rsi:14'])
    for bar in feed:
        df.append(bar)
        if df.ready:
            signal = df['close > ma:200']

Args:
    data: a dict mapping column names to lists, NumPy arrays or ``Series``.
    columns: the names of the columns to keep, in this order.
    time_frame: the bar period (a ``TimeFrame`` or a label such as '5m'); appended finer bars are folded into the forming bar.
    cumulators: the per-column aggregators of the fold (by default open=first, high=max, low=min, close=last, volume=sum).
    dtype: a dtype name applied to every column.
    window: the number of visible rows of a bounded frame.
    max_lookback: the hidden margin of a bounded frame: a row count, or a list of directives whose largest lookback is taken.)";

constexpr const char* SERIES_DOC = R"(``sarnel.Series`` — a single named, indexed column (usually obtained from ``df['col']`` or a directive like ``df['ma:5']``).

Reductions skip NaN. Arithmetic, comparison and boolean operators work element-wise against a scalar or an equal-length Series; math transforms, ``shift`` / ``diff`` / ``fillna`` / ``isna`` / ``notna`` / ``dropna``, positional and label access through ``s.iloc`` and ``s.loc``, and ``to_numpy`` / ``to_list`` complete it.

Example::

    ma = df['ma:20']
    above = df['close'] > ma
    print(above.sum(), ma.iloc[-1]))";

constexpr const char* ROW_DOC =
    "A single DataFrame row (the result of `df.iloc[i]` / `df.loc[label]`): a faithful 1-row frame carrying its "
    "index label and every column's *typed* value (no lossy f64 coercion, no flag pair to remember the index kind).";

constexpr const char* TIMESTAMP_SIGNATURE = "(value, tz=None)";

constexpr const char* TIMESTAMP_DOC = R"(``sarnel.Timestamp(value, tz=None)`` — a typed datetime label carrying its own timezone, resolving to an absolute **UTC** instant.

Use it for cross-zone ``.loc`` / ``.at`` lookups: both sides compare on the UTC axis, while a bare string label is read in the index's own zone.

Args:
    value: a datetime string or epoch nanoseconds; a naive string is read in ``tz``.
    tz: the zone (default UTC).

Example::

    df.loc[sarnel.Timestamp('2024-01-02 09:30', tz='America/New_York')])";

constexpr const char* DATETIME_ACCESSOR_DOC =
    "The object returned by ``Series.dt``; the getter guarantees the column is ``datetime64[ns]``.";

constexpr const char* ROLLING_DOC =
    "`s.rolling(window)` — fixed-window aggregation, pandas semantics (NaN skipped, `min_periods` gates each cell, "
    "`center=True` labels the window at its center).\n\nCompatibility surface — prefer directives in live systems.";

constexpr const char* EWM_DOC =
    "`s.ewm(...)` — the exponentially-weighted aggregator (pandas `ewm`): exactly one of `com` / `span` / `halflife` "
    "/ `alpha`, both `adjust` modes, both `ignore_na` modes.";

constexpr const char* TIME_FRAME_DOC = R"(``sarnel.TimeFrame`` — an OHLCV sampling period.

The 17 class constants ``s1``, ``m1``, ``m3``, ``m5``, ``m15``, ``m30``, ``H1``, ``H2``, ``H4``, ``H6``, ``H8``, ``H12``, ``D1``, ``D3``, ``W1``, ``M1`` and ``Y1`` serve as the ``time_frame`` argument of ``df.cumulate`` and of the cumulator; label strings such as '5m' and '1d' work too.

Example::

    hourly = df.cumulate(sarnel.TimeFrame.H1))";

constexpr const char* NA_TYPE_DOC =
    "`sarnel.NA` — the singleton missing-value marker shown to users and returned by element access on a missing "
    "int/bool cell. A pure symbol: physical storage stays dtype-optimal (a float keeps `NaN`, an int/bool a validity "
    "bit).";

// A constructible class's docstring starts with its name and text signature, which CPython turns
// into __text_signature__ (and strips from __doc__).
const char* signed_doc(std::string& cell, const char* name, const char* signature, const char* doc) {
    if (cell.empty()) cell = std::string(name) + signature + "\n--\n\n" + doc;
    return cell.c_str();
}

}  // namespace

glue::PyResult<const char*> DataFrame::class_doc() {
    static std::string cell;
    return signed_doc(cell, name, DATA_FRAME_SIGNATURE, DATA_FRAME_DOC);
}
glue::PyResult<const char*> Timestamp::class_doc() {
    static std::string cell;
    return signed_doc(cell, name, TIMESTAMP_SIGNATURE, TIMESTAMP_DOC);
}
glue::PyResult<const char*> Series::class_doc() { return SERIES_DOC; }
glue::PyResult<const char*> Row::class_doc() { return ROW_DOC; }
glue::PyResult<const char*> DatetimeAccessor::class_doc() { return DATETIME_ACCESSOR_DOC; }
glue::PyResult<const char*> DataFrameILoc::class_doc() { return ""; }
glue::PyResult<const char*> DataFrameLoc::class_doc() { return "`df.loc[...]` label indexer."; }
glue::PyResult<const char*> DataFrameIat::class_doc() { return "`df.iat[i, j]` scalar access by position."; }
glue::PyResult<const char*> DataFrameAt::class_doc() { return "`df.at[label, col]` scalar access by label + column name."; }
glue::PyResult<const char*> SeriesILoc::class_doc() { return "`series.iloc[...]` positional indexer."; }
glue::PyResult<const char*> SeriesLoc::class_doc() { return "`series.loc[...]` label indexer."; }
glue::PyResult<const char*> Rolling::class_doc() { return ROLLING_DOC; }
glue::PyResult<const char*> Expanding::class_doc() {
    return "`s.expanding()` — the cumulative (all-history) window aggregator.";
}
glue::PyResult<const char*> Ewm::class_doc() { return EWM_DOC; }
glue::PyResult<const char*> RollingFrame::class_doc() { return ""; }
glue::PyResult<const char*> ExpandingFrame::class_doc() {
    return "`df.expanding()` — per-numeric-column expanding aggregation -> DataFrame.";
}
glue::PyResult<const char*> EwmFrame::class_doc() {
    return "`df.ewm(...)` — per-numeric-column EW aggregation -> DataFrame.";
}
glue::PyResult<const char*> TimeFrame::class_doc() { return TIME_FRAME_DOC; }
glue::PyResult<const char*> NAType::class_doc() { return NA_TYPE_DOC; }

}  // namespace sarnel::py
