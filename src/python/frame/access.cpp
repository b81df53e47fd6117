// Reading and assigning by key (`df[key]`, `df[key] = value`), `append`, `fulfill` and `is_computed`.
#include <array>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/util/int_math.h"
#include "core/util/quote.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/refresh.h"
#include "python/classes.h"
#include "python/frame/access.h"
#include "python/frame/frame.h"
#include "python/frame/refresh.h"
#include "python/frame/selectors.h"
#include "python/frame/tf.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/glue/trampoline.h"
#include "python/interchange/coerce.h"
#include "python/interchange/convert.h"
#include "python/interchange/scalar.h"
#include "python/series/mask.h"

namespace sarnel::frame_access {

using glue::PyResult;
using glue::Ref;
using frame_selectors::Positions;

namespace {

// Returns a bare `std::unexpected`, which converts to a `PyResult` of any value type, so one
// helper serves functions with different results.
std::unexpected<glue::PyErr> core_error(CoreError err) { return std::unexpected(glue::to_exception(std::move(err))); }

// Hands out a clone rather than the pointer the lookup gives, so the caller's column does not
// depend on where the frame keeps its own while more columns are added.
PyResult<Column> column_named(const Frame& f, std::string_view name) {
    auto col = f.column_by_name(name);
    if (!col) return core_error(std::move(col.error()));
    return (*col)->clone();
}

}  // namespace

using NamedColumn = std::pair<std::string, Column>;

// A column name, or directive text evaluated over every physical row and cached under its
// canonical text. A stale cached column is brought up to date first.
PyResult<NamedColumn> resolve_column_key(DataFrameState& df, std::string_view key) {
    // An exact column name wins over directive parsing, so a plain column whose name reads like a
    // directive is returned as data. The refresh must come before the clone, which would otherwise
    // carry the stale tail.
    if (df.frame.has_column(key)) {
        if (auto r = frame::fulfill_stale(df, key); !r) return error_of(r);
        auto col = column_named(df.frame, key);
        if (!col) return error_of(col);
        return NamedColumn{std::string(key), std::move(*col)};
    }
    // The second lookup uses the canonical text, so two spellings of one directive share a single
    // cached column instead of being computed twice.
    auto named = parser::canonical_cached(key);
    if (!named) return std::unexpected(glue::to_directive_exception(std::move(named.error())));
    std::string canonical = std::move(*named);
    if (df.frame.has_column(canonical)) {
        if (auto r = frame::fulfill_stale(df, canonical); !r) return error_of(r);
        auto col = column_named(df.frame, canonical);
        if (!col) return error_of(col);
        return NamedColumn{std::move(canonical), std::move(*col)};
    }
    auto parsed = parser::parse_cached(key);
    if (!parsed) return std::unexpected(glue::to_directive_exception(std::move(parsed.error())));
    SharedDirective tree = std::move(*parsed);
    auto read = frame::first_read(df.frame, *tree, frame::has_forming_bar(df));
    // From here on the tree is handed back through `release_shared` on the error path and on the
    // success path alike. A new early return placed between them needs the same call.
    if (!read) {
        BoundDirective::release_shared(tree);
        return std::unexpected(glue::to_directive_value_exception(std::move(read.error())));
    }
    const std::uint64_t lookback = read->lookback;
    BoundDirective::release_shared(tree);
    // The column is stored before its cache entry, so a refused column leaves no entry behind. The
    // entry records the frame height at this moment, which is the number of rows the values were
    // computed for.
    if (auto r = df.frame.set_column(canonical, std::move(read->values)); !r) return core_error(std::move(r.error()));
    // The entry keeps the text as given: some canonical texts do not parse back as the same directive.
    df.frame.insert_computed(canonical, ComputedEntry{std::move(read->state), lookback, df.frame.height(), read->row_offset,
                                                      std::string(key), std::move(read->nodes)});
    // `read->values` was moved into the frame above, so the result is fetched back from there.
    auto col = column_named(df.frame, canonical);
    if (!col) return error_of(col);
    return NamedColumn{std::move(canonical), std::move(*col)};
}

// Checks one direction only. For a target with columns a and b, incoming rows with just a pass,
// while rows with a and c are refused at c. It has to run before the append, since it changes
// nothing itself.
PyResult<void> check_append_columns(const Frame& target, const NameList& incoming) {
    for (const std::string& name : incoming) {
        if (!target.has_column(name))
            return glue::value_error("append: column " + util::quoted(name) +
                                     " is not in the target frame — appended rows must not introduce a new column (a "
                                     "missing column is NaN-padded; an extra one is rejected so data is never "
                                     "silently dropped)");
    }
    return {};
}

// A column supplied for the visible rows of a bounded frame, placed under them; hidden rows missing.
PyResult<Column> fit_to_physical_rows(const frame::VisibleSpan& span, Column column) {
    // Without hidden rows the column is passed through with no length check, so a wrong length is
    // left for the later store into the frame to report.
    if (span.hidden == 0) return column;
    if (column.len() != span.visible)
        return glue::value_error("length of values (" + std::to_string(column.len()) +
                                 ") does not match the window length (" + std::to_string(span.visible) + ")");
    // Maps each supplied value to its physical row. With 3 hidden and 2 visible rows the height is
    // 5 and `rows` becomes {3, 4}; rows 0 to 2 keep the missing value.
    Positions rows(span.visible);
    for (std::uint64_t i = 0; i < span.visible; ++i) rows[i] = span.hidden + i;
    auto placed = Column::all_missing(column.dtype(), span.height).put(rows, column);
    if (!placed) return core_error(std::move(placed.error()));
    return std::move(*placed);
}

}  // namespace sarnel::frame_access

namespace sarnel::py {

namespace {

using frame_selectors::Positions;
using glue::PyResult;
using glue::Ref;

std::unexpected<glue::PyErr> core_error(CoreError err) { return std::unexpected(glue::to_exception(std::move(err))); }

// Frames produced by `df[key]` are wrapped here, so they all get their state from `frame::derived`
// rather than sharing the receiver's.
PyResult<Ref> new_frame(Frame f) { return DataFrame::create_object(frame::derived(std::move(f))); }

// ---------------------------------------------------------------- df[key]

PyResult<Ref> filter_visible(const DataFrameState& df, const std::vector<std::uint8_t>& mask) {
    // Mask entry 0 stands for the first visible row, not the first physical one, so the filter has
    // to run on the visible frame. `get_item` checks the length only of sequence masks; for the
    // others the outcome of `filter_rows` decides.
    const frame::VisibleFrame visible = frame::visible_frame(df);
    auto filtered = visible->filter_rows(mask);
    if (!filtered) return core_error(std::move(filtered.error()));
    return new_frame(std::move(*filtered));
}

// Each successful path returns an engaged optional. `get_item` relies on that when it dereferences
// the result twice without testing the inner level.
PyResult<std::optional<Ref>> slice_key(const DataFrameState& df, PyObject* key) {
    auto start = glue::attribute(key, "start");
    if (!start) return error_of(start);
    auto stop = glue::attribute(key, "stop");
    if (!stop) return error_of(stop);
    const frame::VisibleFrame visible = frame::visible_frame(df);
    // A str at either end selects slicing by label, otherwise the bounds are positions: `df[2:5]`
    // counts rows, `df["a":]` searches the index. Both count from the first visible row.
    if (!PyUnicode_Check(start->get()) && !PyUnicode_Check(stop->get())) {
        auto s = frame_selectors::resolve_slice(key, visible->height());
        if (!s) return error_of(s);
        return new_frame(frame_selectors::take_slice_rows(visible.get(), (*s)[0], (*s)[1], (*s)[2]));
    }
    auto bounds = frame_selectors::label_slice_bounds(key, visible->index());
    if (!bounds) return error_of(bounds);
    // The label bounds become the row positions a and b within the visible index, so they can go
    // straight to `slice_rows` of the same visible frame.
    auto [a, b] = visible->index().slice_locs(bounds->first, bounds->second);
    return new_frame(visible->slice_rows(a, b));
}

// A list or tuple whose every item is a str; none otherwise.
std::optional<std::vector<std::string>> str_items(PyObject* key) {
    // Other iterables are turned away before `PySequence_Fast`, which would otherwise consume a
    // generator. An empty list gives an engaged, empty vector, so it is treated as a selection of
    // no columns and not as an invalid key.
    if (!PyList_Check(key) && !PyTuple_Check(key)) return std::nullopt;
    Ref fast = Ref::steal(PySequence_Fast(key, ""));
    if (!fast) {
        // None from this function means "not a list of names", not failure. A Python error left
        // pending would surface later under an unrelated call, so it is cleared, and `get_item`
        // raises its own KeyError.
        PyErr_Clear();
        return std::nullopt;
    }
    std::vector<std::string> out;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(fast.get(), i);
        if (!PyUnicode_Check(item)) return std::nullopt;
        auto text = glue::extract_str(item);
        if (!text) {
            PyErr_Clear();
            return std::nullopt;
        }
        out.emplace_back(*text);
    }
    return out;
}

// Takes the receiver as mutable because resolving a directive key may refresh a stale column or
// add a cached one to it.
PyResult<Ref> column_list(DataFrameState& df, const std::vector<std::string>& keys) {
    std::vector<Column> cols;
    cols.reserve(keys.size());
    for (const std::string& key : keys) {
        auto named = frame_access::resolve_column_key(df, key);
        if (!named) return error_of(named);
        cols.push_back(std::move(named->second));
    }
    // The new columns are named by the keys as the caller wrote them; the canonical names in
    // `named->first` are dropped. The resolved columns have the physical height, so they are
    // paired with the full index here and the hidden rows come off afterwards.
    auto made = Frame::create(keys, std::move(cols), df.frame.index().clone());
    if (!made) return core_error(std::move(made.error()));
    if (df.window) {
        const frame::VisibleSpan span = frame::visible_span(df);
        // Cuts the hidden rows off the front: with 3 hidden rows and a height of 5, rows 3 and 4
        // remain.
        return new_frame(made->slice_rows(span.hidden, span.height));
    }
    return new_frame(std::move(*made));
}

PyResult<Ref> get_item(PyObject* self, PyObject* key) {
    glue::Holder receiver;
    // Reading needs the mutable borrow too, since a directive key can store a new cached column in
    // the frame.
    auto state = DataFrame::extract_mut(self, receiver);
    if (!state) return error_of(state);
    DataFrameState& df = **state;
    // Masks are tried first because a list of bools is also a list. Then come slices, strings and
    // lists of strings; a key that fits none of them, such as a list mixing strings and numbers,
    // ends in the KeyError.
    auto mask = series::bool_mask_from_key(key);
    if (!mask) return error_of(mask);
    if (*mask) {
        const std::uint64_t v = frame::visible_span(df).visible;
        if ((*mask)->source == series::MaskSource::Sequence && (*mask)->bytes.size() != v)
            return glue::index_error("boolean index has wrong length: " + std::to_string((*mask)->bytes.size()) +
                                     " instead of " + std::to_string(v));
        return filter_visible(df, (*mask)->bytes);
    }
    if (PySlice_Check(key)) {
        auto sliced = slice_key(df, key);
        if (!sliced) return error_of(sliced);
        return std::move(**sliced);
    }
    if (PyUnicode_Check(key)) {
        auto text = glue::extract_str(key);
        if (!text) return error_of(text);
        auto named = frame_access::resolve_column_key(df, *text);
        if (!named) return error_of(named);
        // The Series takes the resolved name, so a directive key yields a Series named by its
        // canonical text and not by the spelling used in the key.
        return Series::create_object(frame::column_as_series(df, std::move(named->first), std::move(named->second)));
    }
    if (auto keys = str_items(key)) return column_list(df, *keys);
    return glue::key_error("key must be a column name, directive, list, boolean mask, or slice");
}

// ---------------------------------------------------------------- df[key] = value

// Writes whole new columns of a bounded frame; each written column loses its cache entry and the
// others are reset, as a write through the frame would.
void write_columns(DataFrameState& df, std::vector<std::optional<Column>> columns) {
    for (std::uint64_t i = 0; i < columns.size(); ++i) {
        // An empty slot stands for a column with no row to write. Slots are matched to the frame's
        // columns by position, so `columns` must not be longer than the frame is wide.
        if (!columns[i]) continue;
        // Direct assignment reports no error, so each column must already have the frame's
        // physical height. The callers ensure this by building it from the frame's own column.
        df.frame.column_mut(i) = std::move(*columns[i]);
        df.frame.invalidate_computed(df.frame.names()[i]);
    }
}

PyResult<void> mask_assign(DataFrameState& df, const std::vector<std::uint8_t>& mask, PyObject* value) {
    const frame::VisibleSpan span = frame::visible_span(df);
    if (mask.size() != span.visible)
        return glue::value_error("boolean mask length " + std::to_string(mask.size()) + " != frame height " +
                                 std::to_string(span.visible));
    // Holds physical row numbers. With 3 hidden rows the mask {1, 0, 1} gives positions {3, 5};
    // without the offset the write would land in hidden rows.
    Positions positions;
    for (std::uint64_t i = 0; i < mask.size(); ++i)
        if (mask[i]) positions.push_back(i + span.hidden);
    // An unbounded frame swaps in a full set of columns at once. They are all built first, so a
    // value that does not convert for a later column leaves the earlier ones as they were.
    if (!df.window) {
        std::vector<Column> out;
        for (const Column& c : df.frame.columns()) {
            auto col = frame_selectors::assign_value_at_rows(c, positions, value);
            if (!col) return error_of(col);
            out.push_back(std::move(*col));
        }
        return frame::replace_columns(df, std::move(out));
    }
    // With no row selected, a bounded frame returns here with its columns and cache entries
    // untouched. The value is then not converted either, so an unsuitable one goes unreported.
    if (positions.empty()) return {};
    // All or nothing: every column is converted and written into new buffers before any is stored.
    std::vector<std::optional<Column>> out;
    for (const Column& c : df.frame.columns()) {
        auto col = frame_selectors::assign_value_at_rows(c, positions, value);
        if (!col) return error_of(col);
        out.emplace_back(std::move(*col));
    }
    write_columns(df, std::move(out));
    return {};
}

// Pairs mask columns with target columns by position; their names are not compared. Shape and
// column types are checked for the whole mask before any value is converted.
PyResult<void> frame_mask_assign(DataFrameState& df, const DataFrameState& key, PyObject* value) {
    const frame::VisibleSpan span = frame::visible_span(df);
    const Frame& k = key.frame;
    if (k.width() != df.frame.width() || k.height() != span.visible)
        return glue::value_error("df[mask] = v: `mask` must have the same shape as the frame");
    for (const Column& c : k.columns()) {
        if (c.kind() != ColumnKind::Bool)
            return glue::type_error("df[mask] = v: `mask` must be a boolean frame, got a " +
                                    std::string(dtype_name(c.dtype())) + " column");
    }
    std::vector<std::optional<Column>> out;
    for (std::uint64_t i = 0; i < k.width(); ++i) {
        auto truth = series::checked_truth_mask(k.columns()[i]);
        if (!truth) return error_of(truth);
        Positions positions;
        for (std::uint64_t r = 0; r < truth->size(); ++r)
            if ((*truth)[r]) positions.push_back(r + span.hidden);
        const Column& target = df.frame.columns()[i];
        // Only a bounded frame may leave a slot empty. In an unbounded one even a column without
        // selected rows goes through the assignment, because the full set is needed below.
        if (df.window && positions.empty()) {
            out.emplace_back();
            continue;
        }
        auto col = frame_selectors::assign_value_at_rows(target, positions, value);
        if (!col) return error_of(col);
        out.emplace_back(std::move(*col));
    }
    if (!df.window) {
        std::vector<Column> cols;
        // The unchecked dereference holds because empty slots are added only when `df.window` is
        // set, and this branch runs only when it is not.
        for (auto& c : out) cols.push_back(std::move(*c));
        return frame::replace_columns(df, std::move(cols));
    }
    write_columns(df, std::move(out));
    return {};
}

bool is_numpy_array(PyObject* obj) {
    // The cheap attribute probe comes first, so numpy is not loaded for ordinary values.
    // `PyArray_Check` needs numpy's C API table, so it must stay after `load_numpy`.
    if (!PyObject_HasAttrString(obj, "__array_interface__")) return false;
    if (!glue::load_numpy()) {
        PyErr_Clear();
        return false;
    }
    return PyArray_Check(obj);
}

// Tries the readings from the most specific to the most general: Series, bool, number, then a
// sequence of values. A scalar fills all physical rows, hidden ones included, while a Series or a
// sequence is fitted to the visible rows.
PyResult<Column> value_as_column(const frame::VisibleSpan& span, PyObject* value) {
    glue::Holder holder;
    // A Series that cannot be borrowed right now is not an error here; it falls through to the
    // general conversions below. When the borrow succeeds, `holder` takes charge of it until the
    // clone is made.
    if (Series::is_instance(value) && glue::try_borrow_shared(Series::flag(value))) {
        holder.hold(value, &Series::flag(value), glue::BorrowKind::Shared);
        return frame_access::fit_to_physical_rows(span, Series::value(value).column.clone());
    }
    const auto n = static_cast<std::size_t>(span.height);
    // Must precede the float attempt: Python's bool converts to a float, so True would otherwise
    // fill the column with 1.0 instead of making a bool column.
    if (auto b = glue::extract_bool(value)) return Column::from_bool(std::vector<std::uint8_t>(n, *b ? 1 : 0));
    // An array is a sequence of values even when it has one element and a float conversion.
    if (!is_numpy_array(value)) {
        const double v = PyFloat_AsDouble(value);
        // `PyFloat_AsDouble` returns -1.0 both for that value and for failure, so the pending
        // error tells them apart. Assigning -1 therefore fills the column with -1.0. Python ints
        // become floats here as well.
        if (!(v == -1.0 && PyErr_Occurred())) return Column::from_f64(std::vector<double>(n, v));
        // A failed trial only means the value is not a number, so its error is cleared before the
        // next attempt. An error that `clear_trial_error` does not clear is passed on to the
        // caller.
        if (!convert::clear_trial_error()) return glue::raised();
    }
    auto col = coerce::values_to_column(value);
    if (!col) return col;
    return frame_access::fit_to_physical_rows(span, std::move(*col));
}

// The value is converted in full before the frame is touched, so a bad value leaves the old column
// in place. The name is stored literally: directive text used as a key here is not parsed.
PyResult<void> column_assign(DataFrameState& df, std::string_view name, PyObject* value) {
    auto col = value_as_column(frame::visible_span(df), value);
    if (!col) return error_of(col);
    // Has to be read before `set_column`, after which the name exists in either case. Only an
    // overwritten column can have a cache entry to drop.
    const bool existed = df.frame.has_column(name);
    if (auto r = df.frame.set_column(std::string(name), std::move(*col)); !r) return core_error(std::move(r.error()));
    if (existed) df.frame.invalidate_computed(name);
    return {};
}

PyResult<void> set_item(PyObject* self, PyObject* key, PyObject* value) {
    // Python uses this one slot for `del df[key]` as well and signals it with a null value.
    if (!value) return glue::not_implemented_error("can't delete item");
    glue::Holder receiver;
    auto state = DataFrame::extract_mut(self, receiver);
    if (!state) return error_of(state);
    DataFrameState& df = **state;
    auto mask = series::bool_mask_from_key(key);
    if (!mask) return error_of(mask);
    if (*mask) return mask_assign(df, (*mask)->bytes, value);
    // Comes after the mask test, so this branch sees only frames that `bool_mask_from_key` did not
    // take. If the key cannot be borrowed, control goes on to the checks below and ends in the
    // TypeError.
    if (DataFrame::is_instance(key)) {
        glue::Holder key_holder;
        if (auto k = DataFrame::extract_ref(key, key_holder)) return frame_mask_assign(df, **k, value);
    }
    if (PyUnicode_Check(key)) {
        auto name = glue::extract_str(key);
        if (!name) return error_of(name);
        return column_assign(df, *name, value);
    }
    return glue::type_error("DataFrame key must be a column name or a boolean mask");
}

// ---------------------------------------------------------------- append

constexpr const char* UNNAMED_INDEX_MESSAGE =
    "append(dict): the frame's index is unnamed — name it (set_index) so a bar's timestamp has a key, or append a "
    "Row / DataFrame instead";

// A few values per column of a bar, on the stack for bars of ordinary width.
template <class T>
class BarSlots {
public:
    // Up to 16 elements live in the inline array; from 17 on `heap_` holds them all and the array
    // goes unused. The size is fixed here, and indexing does no bounds check.
    explicit BarSlots(std::size_t n) : n_(n) {
        if (n > INLINE) heap_.resize(n);
    }
    T& operator[](std::size_t i) { return n_ > INLINE ? heap_[i] : inline_[i]; }
    const T& operator[](std::size_t i) const { return n_ > INLINE ? heap_[i] : inline_[i]; }
    // Covers the n requested elements, not the whole inline array: a bar of 3 columns gives a span
    // of 3.
    std::span<const T> span() const {
        return n_ > INLINE ? std::span<const T>(heap_) : std::span<const T>(inline_.data(), n_);
    }

private:
    static constexpr std::size_t INLINE = 16;
    std::size_t n_;
    std::array<T, INLINE> inline_{};
    std::vector<T> heap_;
};

// A bar dict read against the receiver: one cell per column (a cached column's stays missing) and
// the row label. The values are held until the cells are used: a str cell points into its value.
struct Bar {
    // `values` is declared before `cells`, so the cells are destroyed first and do not outlive the
    // strings they may point into. An empty `Ref` in `values` or `label_value` means the dict had
    // no such key.
    explicit Bar(std::size_t width) : values(width), cells(width) {}
    BarSlots<Ref> values;
    BarSlots<RowCell> cells;
    Ref label_value;
    RowCell label;
};

// A range index falls under Int64 along with the integer labels, since neither test matches it.
DType index_dtype(const Index& index) {
    if (index.as<DatetimeLabels>()) return DType::Datetime;
    return index.is_str() ? DType::Str : DType::Int64;
}

// Whether a bar dict comes without a label: the frame's index is a range, or the integer labels that
// a front cut left of one, which count on from the last.
bool counts_labels(const DataFrameState& df) {
    const Index& index = df.frame.index();
    return index.as<RangeLabels>() || (df.continues_range && index.as<Int64Labels>());
}

// `range` is true when the label is counted rather than read. The index name is then not special,
// and a key spelled like it must be a column. The function fills only `bar`, so a failure partway
// leaves the frame unchanged.
PyResult<void> read_bar(const Frame& target, bool range, PyObject* dict, Bar& bar) {
    const Index& index = target.index();
    // Also makes the later uses of `*index.name` valid, as they are reached only when `range` is
    // false.
    if (!range && !index.name) return glue::value_error(UNNAMED_INDEX_MESSAGE);
    // Spares the lookup per column when the frame has no cached columns at all.
    const bool any_computed = !target.computed().empty();
    // One pass over the items in the dict's order. It runs no Python code, so the dict cannot change
    // under it; each value is held from here on, so the conversions below (which may run Python
    // code that changes the dict) read the bar as it was given.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        auto name = glue::extract_str(key);
        if (!name) return error_of(name);
        if (!range && *name == *index.name) {
            bar.label_value = Ref::borrow(value);
            continue;
        }
        const auto column = target.column_position(*name);
        if (column && any_computed && target.is_computed(*name))
            return glue::value_error("append(dict): " + util::quoted(*name) +
                                     " is a cached directive column — recomputed by fulfill, not set per bar");
        if (!column)
            return glue::value_error("append(dict): unknown key " + util::quoted(*name) +
                                     " — not a column of the frame nor its index");
        // Only the reference is stored in this pass. Converting here could run Python code in the
        // middle of `PyDict_Next`, which does not allow the dict to change during the walk.
        bar.values[*column] = Ref::borrow(value);
    }
    // The second pass goes by column, not by dict entry, which is how missing keys are found. A
    // key given with None holds a reference, so it counts as present and its conversion decides.
    for (std::uint64_t i = 0; i < target.width(); ++i) {
        const std::string& name = target.names()[i];
        if (any_computed && target.is_computed(name)) continue;
        if (!bar.values[i])
            return glue::value_error("append(dict): missing column " + util::quoted(name) +
                                     " — every data column must be provided");
        auto cell = coerce::value_to_row_cell(bar.values[i].get(), target.columns()[i].dtype());
        if (!cell) return error_of(cell);
        bar.cells[i] = *cell;
    }
    if (range) return {};
    if (!bar.label_value)
        return glue::value_error("append(dict): missing index key " + util::quoted(*index.name) +
                                 " (the bar's timestamp)");
    const DType dtype = index_dtype(index);
    auto label = coerce::value_to_row_cell(bar.label_value.get(), dtype);
    if (!label) return error_of(label);
    // A missing datetime label is let through and turned into NAT when a bar frame is built.
    if (!label->present && dtype != DType::Datetime) {
        // Integer and string labels cannot be missing: the index's own refusal.
        auto refused = Index::from_column(Column::all_missing(dtype, 1), TzSpec::naive());
        if (!refused) return core_error(std::move(refused.error()));
        internal_error("a missing label was accepted as an index");
    }
    bar.label = *label;
    return {};
}

// The bar as a one-row frame of the receiver's plain columns and index kind (for a time-frame fold).
PyResult<Frame> bar_frame(const Frame& target, const Bar& bar) {
    NameList names;
    std::vector<Column> cols;
    for (std::uint64_t i = 0; i < target.width(); ++i) {
        const std::string& name = target.names()[i];
        // Cached columns are left out because `read_bar` did not fill their cells.
        if (target.is_computed(name)) continue;
        // Starts from an empty column of the target's type and pushes one cell, so the bar has the
        // same column types as the receiver.
        Column cell = Column::all_missing(target.columns()[i].dtype(), 0);
        cell.push_cell(bar.cells[i]);
        names.push_back(name);
        cols.push_back(std::move(cell));
    }
    // Stays empty for a range index, which leaves the choice of index to `Frame::create`. Datetime
    // labels take over the receiver's time zone.
    std::optional<Index> bar_index;
    const Index& index = target.index();
    if (const auto* dt = index.as<DatetimeLabels>()) {
        bar_index = Index::datetime({bar.label.present ? bar.label.i : NAT}, dt->tz);
    } else if (index.is_str()) {
        bar_index = Index::strings({std::string(bar.label.text)});
    } else if (!index.as<RangeLabels>()) {
        bar_index = Index::int64({bar.label.i});
    }
    auto made = Frame::create(std::move(names), std::move(cols), std::move(bar_index));
    if (!made) return core_error(std::move(made.error()));
    return std::move(*made);
}

// A bounded frame cut back to its retained rows once it holds twice as many, refreshed first.
PyResult<void> cut_bounded(DataFrameState& df) {
    // Waiting for twice the retained rows spreads the cost of a cut. With `retained_rows` = 100
    // nothing happens up to 199 rows; at 200 the front is cut, and about 100 more appends fit
    // before the next cut.
    if (!df.window || df.frame.height() < 2 * df.retained_rows) return {};
    const bool forming = frame::has_forming_bar(df);
    // Read before the cut, which can change the kind of index. Comparing both states below shows
    // whether the range was turned into integers.
    const bool range = df.frame.index().as<RangeLabels>() != nullptr;
    if (auto r = frame::cut_front(df.frame, df.retained_rows, forming, forming); !r) return r;
    // A range cut at its front keeps its labels as integers, which bar dicts go on counting.
    if (range && !df.frame.index().as<RangeLabels>()) df.continues_range = true;
    return {};
}

// The common end of all appends that arrive as a frame: rows are folded when there is a time-frame
// state, otherwise added as they are. The cut comes last, so it sees the new height.
PyResult<void> append_frame(DataFrameState& df, const Frame& incoming) {
    if (df.tf_state) {
        if (auto r = frame_tf::fold_append(*df.tf_state, df.frame, incoming); !r) return r;
    } else if (auto r = df.frame.append_rows(incoming); !r) {
        return core_error(std::move(r.error()));
    }
    return cut_bounded(df);
}

// A bar dict: read whole before anything changes; a plain frame takes it as one row in place.
PyResult<void> append_bar(DataFrameState& df, PyObject* dict) {
    Bar bar(df.frame.width());
    // Settled once, before the bar is read, because it decides whether the dict must contain a
    // label.
    const bool counting = counts_labels(df);
    if (auto r = read_bar(df.frame, counting, dict, bar); !r) return r;
    if (counting) {
        // Integer labels count on from the last one: after 9 comes 10, and an empty index starts
        // at 0. The addition wraps, so the largest int64 is followed by the smallest. With a true
        // range index no label is set here.
        if (const auto* labels = df.frame.index().as<Int64Labels>()) {
            bar.label.present = true;
            bar.label.i = labels->labels.empty() ? 0 : util::wrapping_add(labels->labels.back(), std::int64_t{1});
        }
    }
    if (df.tf_state) {
        // Folding works on frames, so the bar is turned into one row first. `append_frame` also
        // does the cut, hence the direct return.
        auto incoming = bar_frame(df.frame, bar);
        if (!incoming) return error_of(incoming);
        return append_frame(df, *incoming);
    }
    if (auto r = df.frame.append_row(bar.cells.span(), bar.label); !r) return core_error(std::move(r.error()));
    return cut_bounded(df);
}

constexpr std::string_view other_param[] = {"other"};
constexpr glue::ArgSpec append_spec{
    .class_name = "DataFrame", .name = "append", .positional = other_param, .required_positional = 1};

// Borrows the argument first and the receiver second, checks the column names, and only then
// changes the frame. Returning `self` is what lets calls be chained.
PyResult<Ref> append(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = append_spec.parse(call, args); !r) return error_of(r);
    if (!DataFrame::is_instance(self)) return glue::conversion_error(self, DataFrame::name);
    PyObject* other = args[0];
    glue::Holder receiver;
    // Must stay held until the append is done, since `incoming` may point straight into the state
    // of the other frame or Row.
    glue::Holder argument;
    std::optional<Frame> own_copy;
    const Frame* incoming = nullptr;
    DataFrameState* df = nullptr;
    auto take_receiver = [&]() -> PyResult<void> {
        // The receiver's type was checked on entry: a conflict here is Python code re-entering the frame.
        auto state = DataFrame::extract_mut(self, receiver);
        if (!state) return error_of(state);
        df = *state;
        return {};
    };
    if (DataFrame::is_instance(other)) {
        auto theirs = DataFrame::extract_ref(other, argument);
        if (!theirs) return error_of(theirs);
        if (other == self) {
            // For `df.append(df)` the shared borrow would block the mutable one on the same
            // object. The rows are therefore cloned and the borrow released before the receiver is
            // taken.
            own_copy = (*theirs)->frame.clone();
            argument.reset();
            incoming = &*own_copy;
        } else {
            incoming = &(*theirs)->frame;
        }
        if (auto r = take_receiver(); !r) return error_of(r);
        if (auto r = frame_access::check_append_columns(df->frame, incoming->names()); !r) return error_of(r);
    } else if (Row::is_instance(other)) {
        auto row = Row::extract_ref(other, argument);
        if (!row) return error_of(row);
        incoming = &(*row)->frame;
        if (auto r = take_receiver(); !r) return error_of(r);
        if (auto r = frame_access::check_append_columns(df->frame, incoming->names()); !r) return error_of(r);
    } else if (PyDict_Check(other)) {
        // A dict skips `check_append_columns` because `read_bar` does its own, stricter check:
        // besides unknown keys it also refuses missing columns. There is no `incoming` frame on
        // this path, so it returns here.
        if (auto r = take_receiver(); !r) return error_of(r);
        if (auto r = append_bar(*df, other); !r) return error_of(r);
        return Ref::borrow(self);
    } else {
        return glue::type_error("append expects a DataFrame, a Row, or a bar dict");
    }
    if (auto r = append_frame(*df, *incoming); !r) return error_of(r);
    return Ref::borrow(self);
}

// ---------------------------------------------------------------- fulfill, is_computed

PyResult<Ref> fulfill(PyObject* self) {
    glue::Holder receiver;
    auto df = DataFrame::extract_mut(self, receiver);
    if (!df) return error_of(df);
    // No column name is given, so the refresh is not limited to one key as it is in
    // `resolve_column_key`.
    if (auto r = frame::fulfill_stale(**df, std::nullopt); !r) return error_of(r);
    return Ref::borrow(Py_None);
}

constexpr std::string_view name_param[] = {"name"};
constexpr glue::ArgSpec is_computed_spec{
    .class_name = "DataFrame", .name = "is_computed", .positional = name_param, .required_positional = 1};

PyResult<Ref> is_computed(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = is_computed_spec.parse(call, args); !r) return error_of(r);
    auto name = glue::argument("name", glue::extract_str(args[0]));
    if (!name) return error_of(name);
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    const Frame& f = (*df)->frame;
    // The name is compared literally, without going through the canonical form, so another
    // spelling of a cached directive raises KeyError. False is kept for plain columns that do
    // exist.
    if (!f.has_column(*name)) return glue::key_error("column " + util::quoted(*name) + " not found");
    return Ref::borrow(f.is_computed(*name) ? Py_True : Py_False);
}

constexpr const char* APPEND_DOC =
    "append($self, other)\n--\n\nAppend the rows of another DataFrame or a single Row **in place** and\nreturn the "
    "same frame (amortized O(1), like ``list.append`` — the live\nsingle-bar hot path, no full-column copy).\n\nOn a "
    "**time_frame** frame (see the constructor / ``cumulate``) the rows\nare treated as *finer* bars and folded into "
    "the current period: a bar in\nthe open period updates the forming last row (``df.iloc[-1]``), a bar in a\nnew "
    "period rolls over into a fresh row. A re-sent forming bar (same\ntimestamp) updates rather than "
    "double-counts.\n\nMissing columns are NaN-padded; cached directive columns go stale until\n``fulfill()``. A "
    "snapshot taken via ``copy()`` / ``iloc`` is unaffected\n(it pays one copy-on-write the next time *it* is "
    "appended to).\n\nArgs:\n    other (DataFrame | Row | dict): the rows to append (fine bars if tf-aware).\n      "
    "  A scalar dict is one bar — every data column plus the timestamp under the\n        key equal to the index's "
    "name (a RangeIndex auto-extends).\n\nUsage::\n\n    df.append(bar)                          # append / fold "
    "one bar (Row / 1-row frame)\n    df.append({'time': ts, 'open': o, ...}) # append / fold one bar (scalar "
    "dict)\n    df.append(other_frame)                  # append / fold many bars\n\nReturns:\n    DataFrame: "
    "``self`` (enabling chaining).";
constexpr const char* FULFILL_DOC =
    "fulfill($self)\n--\n\nRefresh the stale tail of every materialized (auto-cached) directive\ncolumn at once — "
    "the batch form needed before any read that is NOT a\ncolumn projection (`to_numpy`, `.iloc`, the reductions, "
    "`to_csv`, …),\nsince those fail loud while the frame is stale. A column read\n(`df[directive]` / `df[[...]]`) "
    "already auto-refreshes on its own. In\nplace, incremental — O(lookback + new rows) per column, not O(n).";
constexpr const char* IS_COMPUTED_DOC =
    "is_computed($self, name)\n--\n\nWhether the column ``name`` is a cached **directive (computed)** column —\none "
    "derived from a directive (e.g. ``df['rsi:14']``) and refreshed by\n``fulfill`` — rather than a plain data "
    "column supplied per bar.\n\nRaises:\n    KeyError: if ``name`` is not a column of the frame.\n\nReturns:\n    "
    "bool";

const PyMethodDef methods[] = {
    glue::method<append>("append", APPEND_DOC),
    glue::method_noargs<fulfill>("fulfill", FULFILL_DOC),
    glue::method<is_computed>("is_computed", IS_COMPUTED_DOC),
};
// These two slots are what route `df[key]` and `df[key] = value` to the functions above.
const PyType_Slot slots[] = {
    glue::slot<Py_mp_subscript, get_item>(),
    glue::slot<Py_mp_ass_subscript, set_item>(),
};
glue::MethodBlock block{.methods = methods, .slots = slots};
// Constructing this static object is what adds the block to the DataFrame registry. It must come
// after `block`, as statics in one source file are initialised in the order they are written.
const glue::Register registered{DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::py
