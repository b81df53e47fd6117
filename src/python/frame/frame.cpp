// The DataFrame record's visible window, derived results, the read-only properties, the length
// and the container slots (`in`, iteration, truth value).
#include "python/frame/frame.h"

#include <algorithm>

#include "core/column/take.h"
#include "python/classes.h"
#include "python/frame/construct.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/numpy.h"

namespace sarnel::frame {

using glue::PyResult;
using glue::Ref;

// The one place that turns `window` into row numbers: hidden rows, visible rows, stored height.
// Window 3 over 10 rows gives {7, 3, 10}; without a window nothing is hidden.
VisibleSpan visible_span(const DataFrameState& df) {
    const std::uint64_t h = df.frame.height();
    if (!df.window) return {0, h, h};
    // Capping at the height keeps the unsigned `h - v` from wrapping while the frame is still
    // shorter than its window: window 5 over 2 rows gives {0, 2, 2}.
    const std::uint64_t v = std::min(*df.window, h);
    return {h - v, v, h};
}

// Without a window the result only refers to `df.frame`, so it must not outlive `df` or be held
// across a change to it. With a window it owns a slice. The slice bounds are start and end, not
// start and count: rows 7 to 10 in the example of window 3 over 10 rows.
VisibleFrame visible_frame(const DataFrameState& df) {
    if (!df.window) return VisibleFrame(VisibleFrame::Borrowed{}, df.frame);
    const VisibleSpan span = visible_span(df);
    return VisibleFrame(VisibleFrame::Owned{}, df.frame.slice_rows(span.hidden, span.height));
}

Index visible_index(const DataFrameState& df) {
    const VisibleSpan span = visible_span(df);
    const Index& index = df.frame.index();
    // A frame without columns may carry labels past its height; the window counts rows.
    const std::uint64_t end = std::min(span.height, index.len());
    // Both bounds are clamped to the number of labels, so the range stays inside the index and its
    // start cannot pass its end.
    return index.shared_rows(std::min(span.hidden, end), end);
}

// The guard that value-reading methods such as `equals` and `fillna` call before they form the
// visible frame. Length, names and dtypes do not depend on cell values, so the properties below go
// without it.
PyResult<void> check_not_stale(const DataFrameState& df) {
    if (df.frame.has_stale_computed()) return glue::value_error(std::string(STALE_MESSAGE));
    return {};
}

// The result has no window, no retention and no cumulation state, so it is an ordinary unbounded
// frame even when its source was windowed. The initialiser is positional and depends on the member
// order of DataFrameState.
DataFrameState derived(Frame frame) { return DataFrameState{std::nullopt, 0, std::nullopt, std::move(frame)}; }

// `column` must have the full stored height, because the window is cut here. With window 3 over 10
// rows, rows 7 to 9 remain, paired with an index cut to match. Without a window the Series shares
// the frame's own index.
SeriesRecord column_as_series(const DataFrameState& df, std::string name, Column column) {
    if (!df.window) return SeriesRecord{std::move(column), std::move(name), df.frame.index_shared()};
    const VisibleSpan span = visible_span(df);
    return SeriesRecord{ops::shared_rows(column, span.hidden, span.height), std::move(name),
                        std::make_shared<Index>(visible_index(df))};
}

// Expects one column per name, each of the visible height, unlike `replace_columns`, which works
// on all stored rows. The result goes through `derived` and so loses the window.
PyResult<DataFrameState> rebuild_visible(const DataFrameState& df, std::vector<Column> columns) {
    const VisibleFrame visible = visible_frame(df);
    auto made = Frame::create(visible->names(), std::move(columns), visible->index().clone());
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return derived(std::move(*made));
}

// Changes `df` in place and keeps its window, retention and cumulation state. The new frame is
// built completely before the assignment, so a failed check leaves the old one untouched.
PyResult<void> replace_columns(DataFrameState& df, std::vector<Column> columns) {
    auto made = Frame::create(df.frame.names(), std::move(columns), df.frame.index().clone());
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    df.frame = std::move(*made);
    return {};
}

}  // namespace sarnel::frame

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

PyResult<Ref> names_list(const NameList& names) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return glue::raised();
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* s = PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
        if (!s) return glue::raised();
        // PyList_SET_ITEM takes over the reference to the string, so it is not released here. If a
        // later name fails, the partly filled list is still freed properly, since empty slots are
        // allowed in a list being destroyed.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
    }
    return list;
}

PyResult<Py_ssize_t> frame_len(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    return static_cast<Py_ssize_t>(frame::visible_span(**df).visible);
}

// Rows come from the visible span, but the width from the stored frame, since a window hides rows
// and no columns. Window 3 over 10 rows of 4 columns gives (3, 4).
PyResult<Ref> shape(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    auto rows = convert::count_to_python(frame::visible_span(**df).visible);
    if (!rows) return rows;
    auto cols = convert::count_to_python((*df)->frame.width());
    if (!cols) return cols;
    // PyTuple_Pack takes its own references, so `rows` and `cols` still release theirs on return.
    Ref t = Ref::steal(PyTuple_Pack(2, rows->get(), cols->get()));
    if (!t) return glue::raised();
    return t;
}

PyResult<Ref> ready(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    // Compares the stored height, margin included, and not the visible rows. With `retained_rows`
    // at 23, 22 stored rows give False and 23 give True.
    const bool warm = !(*df)->window || (*df)->frame.height() >= (*df)->retained_rows;
    return Ref::borrow(warm ? Py_True : Py_False);
}

PyResult<Ref> physical_height(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    return convert::count_to_python((*df)->frame.height());
}

PyResult<Ref> index(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    // Exports the labels of the visible rows only, so the array lines up with `len(df)` and not
    // with the stored height.
    return convert::index_to_numpy(frame::visible_index(**df));
}

PyResult<Ref> columns(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    return names_list((*df)->frame.names());
}

PyResult<Ref> dtypes(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return glue::raised();
    const Frame& f = (*df)->frame;
    for (std::uint64_t i = 0; i < f.width(); ++i) {
        const std::string_view dtype = dtype_name(f.columns()[i].dtype());
        Ref value = Ref::steal(PyUnicode_FromStringAndSize(dtype.data(), static_cast<Py_ssize_t>(dtype.size())));
        if (!value) return glue::raised();
        const std::string& name = f.names()[i];
        Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        if (!key) return glue::raised();
        // Unlike the list macro above, PyDict_SetItem does not take over references, so `key` and
        // `value` stay owned by their Refs. Python dicts keep insertion order, so the result
        // follows the column order.
        if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return glue::raised();
    }
    return dict;
}

PyResult<Ref> tz(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    // The zone belongs to the index as a whole, so the stored index is asked directly and no
    // window has to be cut.
    auto zone = frame_construct::index_zone_name((*df)->frame.index());
    if (!zone) return Ref::borrow(Py_None);
    Ref s = Ref::steal(PyUnicode_FromStringAndSize(zone->data(), static_cast<Py_ssize_t>(zone->size())));
    if (!s) return glue::raised();
    return s;
}

PyResult<bool> contains(PyObject* self, PyObject* key) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    // A key that cannot be read as a string raises an error instead of answering False. The test
    // is on column names, not on labels or cell values.
    auto name = glue::argument("key", glue::extract_str(key));
    if (!name) return error_of(name);
    return (*df)->frame.has_column(*name);
}

PyResult<Ref> iterate(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    // Iterates over a list of names made at this moment, so columns added during a loop do not
    // disturb it. The iterator keeps the list alive after the local reference is gone.
    auto list = names_list((*df)->frame.names());
    if (!list) return list;
    Ref it = Ref::steal(PyObject_GetIter(list->get()));
    if (!it) return glue::raised();
    return it;
}

PyResult<bool> truth(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    // Ends in an exception on every path, although the slot's signature allows a bool.
    return glue::value_error("The truth value of a DataFrame is ambiguous — use len(df) or an explicit reduction");
}

constexpr const char* SHAPE_DOC = "The frame dimensions as ``(n_rows, n_columns)`` (pandas ``shape``).\n\nReturns:\n    tuple[int, int]";
constexpr const char* READY_DOC =
    "Whether a windowed frame has warmed up — at least `window + max_lookback`\nrows accumulated, so every one of "
    "the `window` visible rows has a fully\nvalid indicator history. Always ``True`` for an unbounded frame (no\n"
    "warm-up contract). See the ``window=`` constructor argument.\n\nReturns:\n    bool";
constexpr const char* PHYSICAL_HEIGHT_DOC =
    "The physical row count actually retained (window M + margin, bounded by\n`2*(window + max_lookback)`). "
    "Internal — equals ``len(df)`` for an unbounded\nframe; exposed so the test suite can assert a windowed frame's "
    "memory stays\nbounded across unbounded appends.";
constexpr const char* INDEX_DOC =
    "The row index as a NumPy array (``datetime64[ns]`` for a DatetimeIndex,\nan object array for a string index, "
    "else an integer array).\n\nReturns:\n    numpy.ndarray";
constexpr const char* COLUMNS_DOC = "The column names, in order.\n\nReturns:\n    list[str]";
constexpr const char* DTYPES_DOC = "Per-column dtypes as `{name: dtype_str}` (pandas `dtypes`).";
constexpr const char* TZ_DOC =
    "The DatetimeIndex timezone name (`\"UTC\"` / `\"+08:00\"` /\n`\"America/New_York\"`), or `None` for a tz-naive "
    "or non-datetime index —\nmirroring pandas `df.index.tz`. UTC-aware reports `\"UTC\"` (F13): a naive\naxis and "
    "a UTC-anchored one are different states.";

const PyGetSetDef properties[] = {
    glue::property<shape>("shape", SHAPE_DOC),
    glue::property<ready>("ready", READY_DOC),
    glue::property<physical_height>("_physical_height", PHYSICAL_HEIGHT_DOC),
    glue::property<index>("index", INDEX_DOC),
    glue::property<columns>("columns", COLUMNS_DOC),
    glue::property<dtypes>("dtypes", DTYPES_DOC),
    glue::property<tz>("tz", TZ_DOC),
};
// The truth slot is needed even though it only raises: without it Python would fall back on the
// length, and `if df` would quietly mean "has rows". Likewise, without the contains slot `in`
// would search by iterating over the names.
const PyType_Slot slots[] = {
    glue::slot<Py_mp_length, frame_len>(),
    glue::slot<Py_sq_contains, contains>(),
    glue::slot<Py_tp_iter, iterate>(),
    glue::slot<Py_nb_bool, truth>(),
};
// Carries properties and type slots where the other files' blocks carry methods; `registered` adds
// it to the same DataFrame registry.
glue::MethodBlock block{.properties = properties, .slots = slots};
const glue::Register registered{DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::py
