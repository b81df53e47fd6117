// Class docstrings, each once, next to the cell that hands it to the type builder.
#include "python/classes.h"

#include <string>

namespace sarnel::py {

namespace {

// Supplies the docstring text for the Python classes declared in classes.h. Each class_doc hands
// back a pointer to characters with static storage, so the type builder can keep it without
// copying. Most return a literal unchanged; DataFrame and Timestamp instead pass their signature
// and body through signed_doc, which joins them on the first call and caches the result in a
// string owned by that one function. The texts are visible to users through help() and __doc__, so
// an edit here changes public documentation and, for those two classes, the signature that
// introspection reports.
constexpr const char* DATA_FRAME_SIGNATURE =
    "(data, columns=None, index=None, time_frame=None, cumulators=None, dtype=None, window=None, max_lookback=None)";

// A raw literal, so line breaks and indentation reach Python exactly as typed, and a closing
// parenthesis directly followed by a double quote would end the text early. That is why the
// examples inside quote with single quotes. The text opens on the same line as the delimiter,
// which keeps a blank line from appearing after the signature block that signed_doc puts in front.
constexpr const char* DATA_FRAME_DOC = R"(``sarnel.DataFrame`` — an ordered, named, time-indexed OHLCV table with
indicator-directive indexing and pandas-compatible positional / label access.

Construct from a dict of columns, or read a CSV::

    df = sarnel.DataFrame({'close': [10.0, 11.0], 'volume': [100, 120]})
    df = sarnel.read_csv('ohlcv.csv', index_col='time')

The headline feature is string indexing: a plain column name returns that
column, and an *indicator directive* is computed on demand, cached, and
incrementally refreshed thereafter::

    df['close']            # a column, as a Series
    df['ma:5']             # SMA(5) of close (directive) — computed & cached
    df['macd.signal']      # MACD signal line
    df['close > open']     # a boolean directive -> bool Series
    df[['open', 'close']]  # a sub-frame
    df[df['close'] > 100]  # boolean-mask row filter

Positional / label access mirrors pandas via ``.iloc`` / ``.loc`` (2-D get +
set) and the scalar ``.iat`` / ``.at``; common transforms (``head``,
``tail``, ``dropna``, ``sort_index``, ``reset_index``, ``set_index``,
``rename``, ``astype``, ``to_numpy``, ``to_pandas``, ``to_csv``) follow the
pandas spelling. ``cumulate`` resamples to a coarser timeframe; ``append``
grows the frame in place for live streaming.

Passing ``window=`` makes a **bounded rolling-window** frame: only the last
``window`` rows are visible, while enough older rows are retained behind the
scenes (``window + max_lookback``) to keep cached indicators consistent across
the periodic, automatic front-drop — so memory stays bounded no matter how many
bars you ``append`` (ideal as a fixed-size NN feature buffer). Every row-facing
surface (indexing, ``to_numpy``, ``to_csv``, reductions, …) sees only the
window; ``ready`` reports whether it has warmed up; ``fill_into`` writes the
window straight into a preallocated array with no per-bar allocation::

    wf = sarnel.DataFrame(seed, time_frame='15m', window=30, max_lookback=['atr:14'])
    wf.append(bar); wf.fulfill()        # fold a bar, refresh the cached atr:14
    x = wf[['close', 'atr:14']].to_numpy('float32')   # the 30×2 feature window

Args:
    data (dict[str, Sequence] | DataFrame): a dict of column name -> equal-length
        values, or another sarnel DataFrame to copy, with every row it holds (a
        bounded source's hidden margin too), its index, tf-state and cached directive
        columns with their refresh state, as ``df.copy()`` copies them; unlike
        ``df.copy()``, the copy is unbounded (all those rows visible) unless
        ``window=`` bounds it again. A pandas DataFrame is not accepted; use
        ``DataFrame.from_pandas``. Build a DatetimeIndex from a column with ``read_csv`` or
        ``to_datetime`` + ``set_index`` (+ ``tz_localize`` / ``tz_convert``).
    columns (list[str], optional): select and order the columns to keep (like
        ``df[[...]]``); a name not present raises ``KeyError``. An empty list or a
        duplicate name is rejected, and an absent column is never NaN-filled.
    time_frame (str | TimeFrame, optional): make this a tf-aware (cumulating) frame at
        this bar interval; the given rows are taken as already-final bars and later
        ``append``s fold finer bars into them. Requires a DatetimeIndex.
    cumulators (dict[str, str], optional): per-column aggregator overrides for folding
        (e.g. ``{'amount': 'sum'}``); only meaningful together with ``time_frame``.
    dtype (str, optional): cast every column to a single dtype at construction
        (e.g. ``'float32'``), like pandas ``DataFrame(data, dtype=...)``.
    window (int, optional): make this a bounded rolling-window frame showing only
        the last ``window`` rows (see above). Requires ``max_lookback``.
    max_lookback (int | list[str], optional): REQUIRED with ``window`` (and valid only
        with it) — the margin of hidden history (``window + max_lookback``) the frame
        keeps so cached indicators survive the automatic front-drop. Recursive
        indicators (EMA/Wilder/ATR/RSI/MACD) stay **bit-exact**; finite-window
        indicators (ma/wma/trima/stddev/…) match an unbounded frame to floating-point
        tolerance (~1e-13). Give an **int** to state the largest indicator lookback you
        will use, or a **list of indicator directives** to derive it from the largest of
        their lookbacks (e.g. ``['atr:14', 'ma:50']`` -> margin 49) — so you never
        hand-compute a compound indicator's warm-up. Too small a margin silently breaks
        this guarantee. A list entry must be an indicator directive (e.g. ``'ma:50'``);
        a bare/typo'd name (``'ma50'``) is rejected. A cached directive column carried
        from ``data`` whose lookback exceeds ``window + max_lookback`` could not be
        refreshed, so it is refused: ``ValueError`` names each such column and the
        ``max_lookback`` that keeps it (``data`` is left unchanged).)";

// Holds no signature block, and Series::class_doc returns it as it stands, so the whole text stays
// in __doc__. Of the two parentheses before the closing quote, the first ends the print call of
// the example and the second belongs to the raw literal's delimiter; both are needed.
constexpr const char* SERIES_DOC = R"(``sarnel.Series`` — a single named, indexed column (usually obtained from ``df['col']`` or a directive like ``df['ma:5']``).

Reductions skip NaN. Arithmetic, comparison and boolean operators work element-wise against a scalar or an equal-length Series; math transforms, ``shift`` / ``diff`` / ``fillna`` / ``isna`` / ``notna`` / ``dropna``, positional and label access through ``s.iloc`` and ``s.loc``, and ``to_numpy`` / ``to_list`` complete it.

Example::

    ma = df['ma:20']
    above = df['close'] > ma
    print(above.sum(), ma.iloc[-1]))";

// Adjacent literals are joined with nothing between them, so each fragment that breaks between
// words must keep its trailing space. Without it "its " and "index" would run together as
// "itsindex".
constexpr const char* ROW_DOC =
    "A single DataFrame row (the result of `df.iloc[i]` / `df.loc[label]`): a faithful 1-row frame carrying its "
    "index label and every column's *typed* value (no lossy f64 coercion, no flag pair to remember the index kind).";

// Leaves out the class name, because signed_doc writes it in front: "Timestamp" and "(value,
// tz=None)" become "Timestamp(value, tz=None)". The parameters are plain text here, so they have
// to be kept in step by hand with what the constructor accepts.
constexpr const char* TIMESTAMP_SIGNATURE = "(value, tz=None)";

// Body only: the signature block is added by signed_doc, so the first line here is what a reader
// sees at the top of __doc__ once CPython has cut the block off.
constexpr const char* TIMESTAMP_DOC = R"(``sarnel.Timestamp(value, tz=None)`` — a typed datetime label carrying its own timezone, resolving to an absolute **UTC** instant.

Use it for precise / cross-tz ``.loc`` / ``.loc[a:b]`` / ``.at`` lookups: a Timestamp built in one zone matches the right row of a frame displayed in another, because both compare on the UTC axis. (A bare string label is instead interpreted in the index's own tz.)

Args:
    value: a datetime string, a Timestamp, a date or datetime, epoch nanoseconds or a NumPy datetime64.
    tz: the zone; without it a string's own offset, else naive.

Example::

    df.loc[sarnel.Timestamp('2024-01-02 09:30', tz='America/New_York')])";

constexpr const char* DATETIME_ACCESSOR_DOC =
    "The object returned by ``Series.dt``; the getter guarantees the column is ``datetime64[ns]``.";

// An ordinary literal rather than a raw one, so the blank line before the last sentence has to be
// written as two newline escapes.
constexpr const char* ROLLING_DOC =
    "`s.rolling(window)` — fixed-window aggregation, pandas semantics (NaN skipped, `min_periods` gates each cell, "
    "`center=True` labels the window at its center).\n\nCompatibility surface — prefer directives in live systems.";

constexpr const char* EWM_DOC =
    "`s.ewm(...)` — the exponentially-weighted aggregator (pandas `ewm`): exactly one of `com` / `span` / `halflife` "
    "/ `alpha`, both `adjust` modes, both `ignore_na` modes.";

// The count of 17 and the list of constants are typed by hand, so a new constant needs both
// changed. Case matters in these names: m1 and M1 are two separate entries.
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
    // An empty cell means the text is not built yet; the result is never empty, so the join
    // happens once per cell. Wrapping name in std::string makes each + a string concatenation,
    // since two plain char pointers cannot be added. For Timestamp the cell starts with
    // "Timestamp(value, tz=None)", then a line holding only two dashes, then a blank line, then
    // the body. CPython looks for exactly this shape, and with another separator the signature
    // would stay in __doc__ as ordinary text.
    if (cell.empty()) cell = std::string(name) + signature + "\n--\n\n" + doc;
    // The pointer leads into the cell's own buffer, so it stays valid only while the cell lives
    // and is not changed. Since the cell is filled once, later calls return the same pointer.
    return cell.c_str();
}

}  // namespace

// The result type leaves room for an error, but no class_doc in this group returns one. Here name
// is the class's own constant from classes.h, which keeps the signature and the class name in
// agreement.
glue::PyResult<const char*> DataFrame::class_doc() {
    // Static, so that the returned pointer outlives the call. Each signed class needs a cell of
    // its own: with a shared one, the class asked second would find it filled and receive the
    // first class's text.
    static std::string cell;
    return signed_doc(cell, name, DATA_FRAME_SIGNATURE, DATA_FRAME_DOC);
}
glue::PyResult<const char*> Timestamp::class_doc() {
    static std::string cell;
    return signed_doc(cell, name, TIMESTAMP_SIGNATURE, TIMESTAMP_DOC);
}
// The literal converts implicitly into a successful PyResult, and no cell is needed because a
// literal already lives for the whole run.
glue::PyResult<const char*> Series::class_doc() { return SERIES_DOC; }
glue::PyResult<const char*> Row::class_doc() { return ROW_DOC; }
glue::PyResult<const char*> DatetimeAccessor::class_doc() { return DATETIME_ACCESSOR_DOC; }
glue::PyResult<const char*> DataFrameILoc::class_doc() { return ""; }
// Short texts are written in place instead of as named constants. They do not begin with the class
// name and a parenthesis, so CPython finds no signature in them and leaves them whole.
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
