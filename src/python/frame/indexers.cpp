// The four indexers of a frame (`at`, `iat`, `loc`, `iloc`): the properties that hand them out, and
// their reads and assignments. An indexer holds only its frame; every subscript sees the frame as
// it is at that moment.
#include <string>
#include <type_traits>
#include <utility>

#include "core/util/quote.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/frame/selectors.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/scalar.h"

namespace sarnel::py {

namespace {

using frame_selectors::column_not_found;
using frame_selectors::label_position;

using frame_selectors::ColumnSelector;
using frame_selectors::Positions;
using frame_selectors::RowSelector;
using glue::PyResult;
using glue::Ref;

std::unexpected<glue::PyErr> core_error(CoreError err) { return std::unexpected(glue::to_exception(std::move(err))); }

template <class Indexer>
PyResult<PyObject*> indexer_frame(PyObject* self, glue::Holder& holder) {
    auto ix = Indexer::extract_ref(self, holder);
    if (!ix) return error_of(ix);
    return (*ix)->frame.get();
}

PyResult<std::uint64_t> column_position(const Frame& f, std::string_view name) {
    auto pos = f.column_position(name);
    if (!pos) return column_not_found(name);
    return *pos;
}

Positions shifted(Positions positions, std::uint64_t by) {
    for (std::uint64_t& p : positions) p += by;
    return positions;
}

PyResult<void> write(DataFrameState& df, std::uint64_t column, const Positions& rows, const Column& values) {
    if (auto r = df.frame.set_values_at(column, shifted(rows, frame::visible_span(df).hidden), values); !r)
        return core_error(std::move(r.error()));
    return {};
}

// ---- keys of `at` and `iat`, converted as arguments named `key`

PyResult<std::pair<PyObject*, PyObject*>> pair_key(PyObject* key) {
    if (!PyTuple_Check(key))
        return glue::type_error("'" + glue::type_qualname(key) + "' object cannot be converted to 'PyTuple'");
    if (PyTuple_GET_SIZE(key) != 2)
        return glue::type_error("expected tuple of length 2, but got tuple of length " +
                                std::to_string(PyTuple_GET_SIZE(key)));
    return std::pair{PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1)};
}

using AtKey = std::pair<PyObject*, std::string>;
using IatKey = std::pair<std::int64_t, std::int64_t>;

PyResult<AtKey> at_key(PyObject* key) {
    auto pair = pair_key(key);
    if (!pair) return error_of(pair);
    auto name = glue::extract_str(pair->second);
    if (!name) return error_of(name);
    return std::pair{pair->first, std::string(*name)};
}

PyResult<IatKey> iat_key(PyObject* key) {
    auto pair = pair_key(key);
    if (!pair) return error_of(pair);
    auto row = glue::extract_i64(pair->first);
    if (!row) return error_of(row);
    auto col = glue::extract_i64(pair->second);
    if (!col) return error_of(col);
    return std::pair{*row, *col};
}

// ---- what every subscript shares

// The frame as a subscript holds it: shared to read, exclusively to write.
template <glue::BorrowKind kind>
using HeldFrame = std::conditional_t<kind == glue::BorrowKind::Shared, const DataFrameState, DataFrameState>;

// The indexer's frame, held for the subscript. A conflicting hold comes from Python code run by
// another call on the same frame (a value's __float__, say) re-entering it: the RuntimeError that
// every refused borrow raises.
template <glue::BorrowKind kind>
PyResult<HeldFrame<kind>*> hold_frame(PyObject* frame_obj, glue::Holder& holder) {
    if constexpr (kind == glue::BorrowKind::Shared) return DataFrame::extract_ref(frame_obj, holder);
    else return DataFrame::extract_mut(frame_obj, holder);
}

// The key as given, for `loc` and `iloc`, which take it apart only once the frame is held and fresh.
PyResult<PyObject*> whole_key(PyObject* key) { return key; }

// One subscript: the indexer's frame, then `parse` (the key's form, where it is checked before the
// frame is touched), then the frame held and refused when stale, then `body` on the frame and key.
// Callers rely on this order for which of two faults is reported.
template <class Indexer, glue::BorrowKind kind, class Parse, class Body>
auto on_frame(PyObject* self, PyObject* key, Parse parse, Body body)
    -> decltype(body(std::declval<HeldFrame<kind>&>(), *parse(key))) {
    glue::Holder indexer;
    auto frame_obj = indexer_frame<Indexer>(self, indexer);
    if (!frame_obj) return error_of(frame_obj);
    auto k = parse(key);
    if (!k) return error_of(k);
    glue::Holder holder;
    auto df = hold_frame<kind>(*frame_obj, holder);
    if (!df) return error_of(df);
    if (auto r = frame::check_not_stale(**df); !r) return error_of(r);
    return body(**df, *k);
}

// One cell of `at` or `iat`: a visible row and a column position.
struct Cell {
    std::uint64_t row;
    std::uint64_t column;
};

PyResult<Cell> at_cell(const DataFrameState& df, const AtKey& key) {
    auto row = label_position(key.first, frame::visible_index(df));
    if (!row) return error_of(row);
    auto col = column_position(df.frame, key.second);
    if (!col) return error_of(col);
    return Cell{*row, *col};
}

PyResult<Cell> iat_cell(const DataFrameState& df, const IatKey& key) {
    auto row = frame_selectors::normalize_position(key.first, frame::visible_span(df).visible);
    if (!row) return error_of(row);
    auto col = frame_selectors::normalize_position(key.second, df.frame.width());
    if (!col) return error_of(col);
    return Cell{*row, *col};
}

// `at` and `iat` check their key's form before the frame is held, and name it `key` when it is wrong.
template <class Key>
auto key_argument(PyResult<Key> (*parse)(PyObject*)) {
    return [parse](PyObject* key) { return glue::argument("key", parse(key)); };
}

template <class Indexer, class Key>
PyResult<Ref> cell_get(PyObject* self, PyObject* key, PyResult<Key> (*parse)(PyObject*),
                       PyResult<Cell> (*locate)(const DataFrameState&, const Key&)) {
    return on_frame<Indexer, glue::BorrowKind::Shared>(
        self, key, key_argument(parse), [locate](const DataFrameState& df, const Key& k) -> PyResult<Ref> {
            auto cell = locate(df, k);
            if (!cell) return error_of(cell);
            return convert::cell_to_numpy_scalar(df.frame.columns()[cell->column],
                                                 frame::visible_span(df).hidden + cell->row);
        });
}

std::unexpected<glue::PyErr> no_delete() { return glue::not_implemented_error("can't delete item"); }

// Where an assignment writes: one column, at some visible rows.
struct Target {
    std::uint64_t column;
    Positions rows;
};

// One assignment: deletion refused before anything else, then the subscript's steps; `locate` finds
// the target on the held frame and `convert` makes the value into that many cells of the column's dtype.
template <class Indexer, class Parse, class Locate, class Convert>
PyResult<void> assign(PyObject* self, PyObject* key, PyObject* value, Parse parse, Locate locate, Convert convert) {
    if (!value) return no_delete();
    return on_frame<Indexer, glue::BorrowKind::Exclusive>(
        self, key, parse, [&](DataFrameState& df, const auto& k) -> PyResult<void> {
            auto target = locate(df, k);
            if (!target) return error_of(target);
            auto values = convert(value, df.frame.columns()[target->column].dtype(), target->rows.size());
            if (!values) return error_of(values);
            return write(df, target->column, target->rows, *values);
        });
}

// `at` and `iat` take a scalar only, never the one-item sequence that `loc` and `iloc` would accept.
PyResult<Column> one_cell(PyObject* value, DType dtype, std::uint64_t) {
    return frame_selectors::value_to_column(value, dtype);
}

template <class Indexer, class Key>
PyResult<void> cell_set(PyObject* self, PyObject* key, PyObject* value, PyResult<Key> (*parse)(PyObject*),
                        PyResult<Cell> (*locate)(const DataFrameState&, const Key&)) {
    auto target = [locate](const DataFrameState& df, const Key& k) -> PyResult<Target> {
        auto cell = locate(df, k);
        if (!cell) return error_of(cell);
        return Target{cell->column, Positions{cell->row}};
    };
    return assign<Indexer>(self, key, value, key_argument(parse), target, one_cell);
}

// ---------------------------------------------------------------- reads

// A row selection by labels: a row, a stop-inclusive label slice, a mask or list of labels, a partial
// date, or a (rows, columns) block.
PyResult<Ref> loc_select(const DataFrameState& df, PyObject* key) {
    const frame::VisibleFrame visible = frame::visible_frame(df);
    const Index& index = visible->index();
    const std::uint64_t n = visible->height();
    if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2) {
        PyObject* rows_part = PyTuple_GET_ITEM(key, 0);
        auto mask = frame_selectors::mask_positions(rows_part, n);
        if (!mask) return error_of(mask);
        RowSelector rows;
        if (*mask) {
            rows.value = std::move(**mask);
        } else if (!PySlice_Check(rows_part) && !PyList_Check(rows_part)) {
            auto pos = label_position(rows_part, index);
            if (!pos) return error_of(pos);
            rows.value = *pos;
        } else {
            auto list = frame_selectors::loc_row_selector(rows_part, index, n);
            if (!list) return error_of(list);
            rows.value = std::move(*list);
        }
        auto cols = frame_selectors::loc_column_selector(PyTuple_GET_ITEM(key, 1), visible.get());
        if (!cols) return error_of(cols);
        return frame_selectors::select_block(visible.get(), rows, *cols);
    }
    if (PySlice_Check(key)) {
        auto bounds = frame_selectors::label_slice_bounds(key, index);
        if (!bounds) return error_of(bounds);
        auto [a, b] = index.slice_locs(bounds->first, bounds->second);
        return DataFrame::create_object(frame::derived(visible->slice_rows(a, b)));
    }
    auto mask = frame_selectors::mask_positions(key, n);
    if (!mask) return error_of(mask);
    if (*mask || PyList_Check(key)) {
        auto list = frame_selectors::loc_row_selector(key, index, n);
        if (!list) return error_of(list);
        return DataFrame::create_object(frame::derived(visible->take_rows(*list)));
    }
    if (const auto* dt = index.as<DatetimeLabels>(); dt && PyUnicode_Check(key)) {
        auto text = glue::extract_str(key);
        if (!text) return error_of(text);
        if (auto range = frame_selectors::partial_date_range(*text, dt->tz)) {
            const Positions rows = frame_selectors::rows_in_instant_range(index, n, range->first, range->second);
            if (rows.empty()) return glue::key_error("label " + util::quoted(*text) + " not found");
            return DataFrame::create_object(frame::derived(visible->take_rows(rows)));
        }
    }
    auto pos = label_position(key, index);
    if (!pos) return error_of(pos);
    return Row::create_object(RowRecord{visible->take_rows(Positions{*pos})});
}

// A row selection by positions: a row, a slice, a mask or list of positions, or a (rows, columns) block.
PyResult<Ref> iloc_select(const DataFrameState& df, PyObject* key) {
    const frame::VisibleFrame visible = frame::visible_frame(df);
    const std::uint64_t n = visible->height();
    if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2) {
        PyObject* rows_part = PyTuple_GET_ITEM(key, 0);
        RowSelector rows;
        const long long one = PyLong_AsLongLong(rows_part);
        if (!(one == -1 && PyErr_Occurred())) {
            auto pos = frame_selectors::normalize_position(one, n);
            if (!pos) return error_of(pos);
            rows.value = *pos;
        } else {
            if (!convert::clear_trial_error()) return glue::raised();
            auto list = frame_selectors::iloc_row_selector(rows_part, n);
            if (!list) return error_of(list);
            rows.value = std::move(*list);
        }
        auto cols = frame_selectors::iloc_column_selector(PyTuple_GET_ITEM(key, 1), visible->width());
        if (!cols) return error_of(cols);
        return frame_selectors::select_block(visible.get(), rows, *cols);
    }
    const long long one = PyLong_AsLongLong(key);
    if (!(one == -1 && PyErr_Occurred())) {
        auto pos = frame_selectors::normalize_position(one, n);
        if (!pos) return error_of(pos);
        return Row::create_object(RowRecord{visible->take_rows(Positions{*pos})});
    }
    if (!convert::clear_trial_error()) return glue::raised();
    if (PySlice_Check(key)) {
        auto s = frame_selectors::resolve_slice(key, n);
        if (!s) return error_of(s);
        return DataFrame::create_object(
            frame::derived(frame_selectors::take_slice_rows(visible.get(), (*s)[0], (*s)[1], (*s)[2])));
    }
    auto list = frame_selectors::iloc_row_selector(key, n);
    if (!list) return error_of(list);
    return DataFrame::create_object(frame::derived(visible->take_rows(*list)));
}

PyResult<Ref> loc_get(PyObject* self, PyObject* key) {
    return on_frame<DataFrameLoc, glue::BorrowKind::Shared>(self, key, whole_key, loc_select);
}

PyResult<Ref> iloc_get(PyObject* self, PyObject* key) {
    return on_frame<DataFrameILoc, glue::BorrowKind::Shared>(self, key, whole_key, iloc_select);
}

PyResult<Ref> at_get(PyObject* self, PyObject* key) { return cell_get<DataFrameAt>(self, key, at_key, at_cell); }

PyResult<Ref> iat_get(PyObject* self, PyObject* key) { return cell_get<DataFrameIat>(self, key, iat_key, iat_cell); }

// ---------------------------------------------------------------- assignments

// Where a `loc` assignment writes: rows by label (a mask, a list, a slice or one label) of one named column.
PyResult<Target> loc_target(const DataFrameState& df, PyObject* key) {
    auto parts = frame_selectors::split_assignment_key(key, "loc");
    if (!parts) return error_of(parts);
    if (!PyUnicode_Check(parts->second)) return glue::type_error("loc assignment column must be a single column name");
    auto rows =
        frame_selectors::loc_row_selector(parts->first, frame::visible_index(df), frame::visible_span(df).visible);
    if (!rows) return error_of(rows);
    auto name = glue::extract_str(parts->second);
    if (!name) return error_of(name);
    auto col = column_position(df.frame, *name);
    if (!col) return error_of(col);
    return Target{*col, std::move(*rows)};
}

// Where an `iloc` assignment writes: rows by position of the column at one position (the column is
// checked first).
PyResult<Target> iloc_target(const DataFrameState& df, PyObject* key) {
    auto parts = frame_selectors::split_assignment_key(key, "iloc");
    if (!parts) return error_of(parts);
    auto raw = glue::extract_i64(parts->second);
    if (!raw) return error_of(raw);
    auto col = frame_selectors::normalize_position(*raw, df.frame.width());
    if (!col) return error_of(col);
    auto rows = frame_selectors::iloc_row_selector(parts->first, frame::visible_span(df).visible);
    if (!rows) return error_of(rows);
    return Target{*col, std::move(*rows)};
}

PyResult<void> at_set(PyObject* self, PyObject* key, PyObject* value) {
    return cell_set<DataFrameAt>(self, key, value, at_key, at_cell);
}

PyResult<void> iat_set(PyObject* self, PyObject* key, PyObject* value) {
    return cell_set<DataFrameIat>(self, key, value, iat_key, iat_cell);
}

PyResult<void> loc_set(PyObject* self, PyObject* key, PyObject* value) {
    return assign<DataFrameLoc>(self, key, value, whole_key, loc_target, frame_selectors::value_for_rows);
}

PyResult<void> iloc_set(PyObject* self, PyObject* key, PyObject* value) {
    return assign<DataFrameILoc>(self, key, value, whole_key, iloc_target, frame_selectors::value_for_rows);
}

// ---------------------------------------------------------------- the properties

template <class Indexer>
PyResult<Ref> make_indexer(PyObject* self) {
    if (!DataFrame::is_instance(self)) return glue::conversion_error(self, DataFrame::name);
    return Indexer::create_object(FrameIndexer{Ref::borrow(self)});
}

constexpr const char* AT_DOC =
    "Fast scalar access by label + column name: ``df.at[label, col]`` to get\nor set a single cell "
    "(copy-on-write).\n\nUsage::\n\n    df.at['2021-01-04', 'close']         # one cell\n    df.at['2021-01-04', "
    "'close'] = 100.0 # set it";
constexpr const char* IAT_DOC =
    "Fast scalar access by integer position: ``df.iat[i, j]`` to get or set a\nsingle cell "
    "(copy-on-write).\n\nUsage::\n\n    df.iat[0, 3]        # the cell at row 0, column 3\n    df.iat[0, 3] = 1.5  "
    "# set it";
constexpr const char* LOC_DOC =
    "Label-based indexing for selection and assignment.\n\nGet ``df.loc[label]`` (a row), ``df.loc[a:b]`` (a "
    "stop-inclusive label\nslice), ``df.loc[label, col]`` (a cell), ``df.loc[:, col]`` (a column),\nor "
    "``df.loc[mask, col]``. Assign ``df.loc[mask, 'signal'] = 1``\n(copy-on-write).\n\nUsage::\n\n    "
    "df.loc['2021-01-04']               # row by datetime label\n    df.loc['2021-01':'2021-03']        # inclusive "
    "label slice\n    df.loc[df['close'] > df['open'], 'signal'] = 1";
constexpr const char* ILOC_DOC =
    "Purely integer-location indexing for selection and assignment.\n\nGet ``df.iloc[i]`` (a row), "
    "``df.iloc[a:b]`` (a sub-frame),\n``df.iloc[i, j]`` (a cell), ``df.iloc[:, j]`` (a column as a Series), "
    "or\n``df.iloc[rows, cols]`` (a sub-frame). Assign ``df.iloc[rows, j] = value``\n(copy-on-write; a prior "
    "``copy()`` is unaffected).\n\nUsage::\n\n    df.iloc[0]            # first row\n    df.iloc[-1, 3]        # "
    "last row, 4th column -> scalar\n    df.iloc[:, 0]         # first column as a Series\n    df.iloc[10:20, 0:2]  "
    " # a block\n    df.iloc[mask, 1] = 0  # assign a column where a boolean mask is True";

const PyGetSetDef properties[] = {
    glue::property<make_indexer<DataFrameAt>>("at", AT_DOC),
    glue::property<make_indexer<DataFrameIat>>("iat", IAT_DOC),
    glue::property<make_indexer<DataFrameLoc>>("loc", LOC_DOC),
    glue::property<make_indexer<DataFrameILoc>>("iloc", ILOC_DOC),
};
glue::MethodBlock frame_block{.properties = properties};
const glue::Register frame_registered{DataFrame::registry, frame_block};

const PyType_Slot at_slots[] = {glue::slot<Py_mp_subscript, at_get>(), glue::slot<Py_mp_ass_subscript, at_set>()};
glue::MethodBlock at_block{.slots = at_slots};
const glue::Register at_registered{DataFrameAt::registry, at_block};

const PyType_Slot iat_slots[] = {glue::slot<Py_mp_subscript, iat_get>(), glue::slot<Py_mp_ass_subscript, iat_set>()};
glue::MethodBlock iat_block{.slots = iat_slots};
const glue::Register iat_registered{DataFrameIat::registry, iat_block};

const PyType_Slot loc_slots[] = {glue::slot<Py_mp_subscript, loc_get>(), glue::slot<Py_mp_ass_subscript, loc_set>()};
glue::MethodBlock loc_block{.slots = loc_slots};
const glue::Register loc_registered{DataFrameLoc::registry, loc_block};

const PyType_Slot iloc_slots[] = {glue::slot<Py_mp_subscript, iloc_get>(),
                                  glue::slot<Py_mp_ass_subscript, iloc_set>()};
glue::MethodBlock iloc_block{.slots = iloc_slots};
const glue::Register iloc_registered{DataFrameILoc::registry, iloc_block};

}  // namespace

}  // namespace sarnel::py
