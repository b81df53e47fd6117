/*
 * Turns the keys of loc and iloc access into row and column positions, builds the selected block,
 * and prepares values for assignment. A key is tried as one kind after another: a reading that
 * does not apply gives an empty optional and the next one follows, while a genuine Python error
 * ends the attempt. The resulting positions count from zero, and select_block and
 * columns_at_positions use them without checking them again. For writes, value_for_rows yields one
 * cell or one value per row, and assign_value_at_rows puts a single value into the chosen rows. No
 * state is kept between calls.
 */
#include "python/frame/selectors.h"

#include <cmath>
#include <string>

#include "core/column/ops.h"
#include "core/util/quote.h"
#include "core/util/trim.h"
#include "python/classes.h"
#include "python/frame/construct.h"
#include "python/frame/frame.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/ref.h"
#include "python/interchange/coerce.h"
#include "python/interchange/convert.h"
#include "python/interchange/scalar.h"
#include "python/series/mask.h"
#include "python/series/operands.h"

namespace sarnel::frame_selectors {

using glue::attribute;
using glue::PyResult;
using glue::Ref;

namespace {

std::unexpected<glue::PyErr> out_of_range() { return glue::index_error("index out of range"); }

// The float protocol (__float__, then __index__); none when it does not apply.
constexpr auto read_float = series_ops::float_trial;

// The integer protocol (int, bool, __index__); none when it does not apply or does not fit 64 bits.
PyResult<std::optional<std::int64_t>> read_integer(PyObject* value) {
    Ref index = Ref::steal(PyNumber_Index(value));
    if (!index) {
        if (!convert::clear_trial_error()) return glue::raised();
        return std::nullopt;
    }
    const long long v = PyLong_AsLongLong(index.get());
    // -1 is also a valid result, so only a pending exception tells a failure from the number
    // itself. An error that clear_trial_error does not accept is passed on instead of being read
    // as "no integer".
    if (v == -1 && PyErr_Occurred()) {
        if (!convert::clear_trial_error()) return glue::raised();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
}

// value_to_column has already dealt with missing values, so a value without a float reading is an
// error here and not a gap.
PyResult<Column> float_cell(PyObject* value, DType dtype) {
    auto v = read_float(value);
    if (!v) return error_of(v);
    if (!*v) return glue::type_error("expected a number");
    if (dtype == DType::Float32) return Column::from_f32({ops::narrow_to_f32(**v)});
    return Column::from_f64({**v});
}

// The cell can be wider than the column it is meant for: with Int32, 7 becomes an Int32 cell, but
// 3000000000 becomes an Int64 one and 2.5 a Float64 one.
PyResult<Column> integer_cell(PyObject* value, DType dtype) {
    auto i = read_integer(value);
    if (!i) return error_of(i);
    if (*i) {
        const std::int64_t v = **i;
        if (dtype == DType::Int32 && v >= INT32_MIN && v <= INT32_MAX) return Column::from_i32({static_cast<std::int32_t>(v)});
        return Column::from_i64({v});
    }
    // A float, or an integer beyond 64 bits: whether it fits is decided when it is written.
    return float_cell(value, DType::Float64);
}

std::optional<std::uint64_t> column_position(const Frame& frame, std::string_view name) {
    return frame.column_position(name);
}


// Every item read by the integer protocol; none when some item is no integer.
PyResult<std::optional<std::vector<std::int64_t>>> integer_sequence(PyObject* key) {
    // Text and bytes are sequences too and are ruled out first; the items of a bytes object would
    // even pass as integers.
    if (PyUnicode_Check(key) || PyBytes_Check(key) || !PySequence_Check(key)) return std::nullopt;
    const Py_ssize_t n = PySequence_Size(key);
    if (n < 0) {
        if (!convert::clear_trial_error()) return glue::raised();
        return std::nullopt;
    }
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        Ref item = Ref::steal(PySequence_GetItem(key, k));
        // An item that cannot be fetched is an error of the object itself and is passed on, while
        // an item that is merely no integer makes the whole key "none".
        if (!item) return glue::raised();
        auto v = read_integer(item.get());
        if (!v) return error_of(v);
        if (!*v) return std::nullopt;
        out.push_back(**v);
    }
    return out;
}

// The first position out of range fails the whole list. Order and duplicates are kept: [-1, 0, -1]
// over 4 rows gives 3, 0, 3.
PyResult<Positions> normalize_all(const std::vector<std::int64_t>& raw, std::uint64_t n) {
    Positions out;
    out.reserve(raw.size());
    for (std::int64_t p : raw) {
        auto pos = normalize_position(p, n);
        if (!pos) return error_of(pos);
        out.push_back(*pos);
    }
    return out;
}

}  // namespace

// The tests go from cheap to general: two singletons by identity, exact floats, anything that
// converts to a double, and last the type name, which recognises a foreign NA object without
// importing its library. If the conversion raises something other than a trial error, the answer
// is false with that exception still pending, so a caller has to check PyErr_Occurred afterwards.
bool is_missing_value(PyObject* value) {
    if (value == Py_None) return true;
    if (value == scalar::na().get()) return true;
    if (PyFloat_CheckExact(value)) return std::isnan(PyFloat_AS_DOUBLE(value));
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        if (!convert::clear_trial_error(true)) return false;
    } else if (std::isnan(v)) {
        return true;
    }
    glue::Ref name = glue::Ref::steal(PyType_GetName(Py_TYPE(value)));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "NAType") == 0;
}

PyResult<Column> value_to_column(PyObject* value, DType dtype) {
    const bool missing = is_missing_value(value);
    // This check has to follow is_missing_value directly: a false answer may carry a pending
    // exception, and the conversions below would run with it set.
    if (PyErr_Occurred()) return glue::raised();
    // Decided before the dtype is looked at, so None gives a missing cell for every dtype, Bool
    // and Str included.
    if (missing) return Column::all_missing(dtype, 1);
    switch (dtype) {
        case DType::Float64:
        case DType::Float32: return float_cell(value, dtype);
        case DType::Bool: {
            auto b = glue::extract_bool(value);
            if (!b) return glue::type_error("expected a bool");
            return Column::from_bool({static_cast<std::uint8_t>(*b ? 1 : 0)});
        }
        case DType::Int64:
        case DType::Int32: return integer_cell(value, dtype);
        case DType::Datetime: {
            auto instant = convert::object_to_instant(value, TzSpec::naive());
            if (!instant) return error_of(instant);
            return Column::from_datetime_ns({*instant});
        }
        case DType::Str: {
            if (!PyUnicode_Check(value)) return glue::type_error("expected a string");
            auto text = glue::extract_str(value);
            if (!text) return error_of(text);
            return Column::from_strings({std::string(*text)});
        }
    }
    internal_error("value_to_column: unknown dtype");
}

PyResult<Column> assign_value_at_rows(const Column& column, std::span<const std::uint64_t> positions, PyObject* value) {
    // With no rows selected the value is never read, so even one that does not fit the dtype
    // raises nothing and a plain copy comes back.
    if (positions.empty()) return column.clone();
    auto cell = value_to_column(value, column.dtype());
    if (!cell) return cell;
    // One cell serves all the positions. Whether its value fits the column is settled here, and a
    // refusal leaves `column` as it was.
    auto put = column.put(positions, *cell);
    if (!put) return std::unexpected(glue::to_exception(std::move(put.error())));
    return std::move(*put);
}

// A scalar comes back as a single cell whatever n is, and anything else as exactly n values.
// `dtype` is used only for the scalar; a list-like value is converted without it.
PyResult<Column> value_for_rows(PyObject* value, DType dtype, std::uint64_t n) {
    // Text has a length, so without this test "abc" would be taken for a sequence of values.
    if (PyUnicode_Check(value)) return value_to_column(value, dtype);
    if (!PyObject_HasAttrString(value, "__len__")) return value_to_column(value, dtype);
    Column values;
    glue::Holder holder;
    // The Series is cloned under a shared borrow that the holder keeps. When the borrow is
    // refused, the value takes the general conversion below instead.
    if (py::Series::is_instance(value) && glue::try_borrow_shared(py::Series::flag(value))) {
        holder.hold(value, &py::Series::flag(value), glue::BorrowKind::Shared);
        values = py::Series::value(value).column.clone();
    } else {
        auto col = coerce::values_to_column(value);
        if (!col) return col;
        values = std::move(*col);
    }
    // A list is not stretched: [5] for three rows is refused, although the scalar 5 is accepted.
    if (values.len() != n)
        return glue::value_error("cannot assign " + std::to_string(values.len()) + " values to " + std::to_string(n) +
                                 " selected rows");
    return values;
}

PyResult<std::uint64_t> normalize_position(std::int64_t p, std::uint64_t n) {
    // Capping the count keeps the cast from turning negative. With n = 5, -1 becomes 4, while -6
    // becomes -1 and is refused, as is 5. With n = 0 every position is refused.
    const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
    if (p < 0) p += count;
    if (p < 0 || p >= count) return out_of_range();
    return static_cast<std::uint64_t>(p);
}

PyResult<std::array<std::int64_t, 3>> resolve_slice(PyObject* slice, std::uint64_t n) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0) return glue::raised();
    // From here on a stop of -1 with a negative step means "before row 0" and not the last row:
    // [::-1] over 3 rows gives (2, -1, -1). The triple must go to slice_positions as it is;
    // adjusting it a second time would turn that -1 into 2 and empty the slice.
    PySlice_AdjustIndices(static_cast<Py_ssize_t>(n), &start, &stop, step);
    return std::array<std::int64_t, 3>{start, stop, step};
}

PyResult<std::optional<Positions>> mask_positions(PyObject* key, std::uint64_t rows) {
    auto mask = series::bool_mask_from_key(key, true);
    if (!mask) return error_of(mask);
    // A mask of another length is no error at this point; the caller goes on to its next reading
    // of the key.
    if (!*mask || (*mask)->bytes.size() != rows) return std::nullopt;
    Positions out;
    const auto& bytes = (*mask)->bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i]) out.push_back(i);
    return out;
}

PyResult<std::pair<std::optional<Label>, std::optional<Label>>> label_slice_bounds(PyObject* slice, const Index& index) {
    auto start = attribute(slice, "start");
    if (!start) return error_of(start);
    auto stop = attribute(slice, "stop");
    if (!stop) return error_of(stop);
    // A bound of None leaves its side empty, which marks an open end and cannot be confused with a
    // label.
    std::pair<std::optional<Label>, std::optional<Label>> out;
    if (start->get() != Py_None) {
        auto l = scalar::coerce_label(start->get(), index);
        if (!l) return error_of(l);
        out.first = std::move(*l);
    }
    if (stop->get() != Py_None) {
        auto l = scalar::coerce_label(stop->get(), index);
        if (!l) return error_of(l);
        out.second = std::move(*l);
    }
    return out;
}

// The mask is tried first because a list of bools is also a list and would otherwise be looked up
// label by label. A single label still gives a list of one position, so the result does not tell a
// lone label from a list holding it.
PyResult<Positions> loc_row_selector(PyObject* key, const Index& index, std::uint64_t rows) {
    auto mask = mask_positions(key, rows);
    if (!mask) return error_of(mask);
    if (*mask) return std::move(**mask);
    if (PySlice_Check(key)) {
        auto bounds = label_slice_bounds(key, index);
        if (!bounds) return error_of(bounds);
        // The run is half-open, so b itself is not taken, and an a at or past b selects nothing.
        auto [a, b] = index.slice_locs(bounds->first, bounds->second);
        Positions out;
        for (std::uint64_t p = a; p < b; ++p) out.push_back(p);
        return out;
    }
    if (PyList_Check(key)) {
        Positions out;
        // The size is read again on each pass, so a list that shrinks while a label is being
        // converted is not read past its end.
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(key); ++k) {
            Ref item = Ref::borrow(PyList_GET_ITEM(key, k));
            auto pos = label_position(item.get(), index);
            if (!pos) return error_of(pos);
            out.push_back(*pos);
        }
        return out;
    }
    auto pos = label_position(key, index);
    if (!pos) return error_of(pos);
    return Positions{*pos};
}

// A lone name gives a single position, and a list gives many even when it holds one name.
// select_block relies on that difference to choose between a Series and a DataFrame.
PyResult<ColumnSelector> loc_column_selector(PyObject* key, const Frame& frame) {
    if (PyUnicode_Check(key)) {
        auto name = glue::extract_str(key);
        if (!name) return error_of(name);
        auto pos = column_position(frame, *name);
        if (!pos) return column_not_found(*name);
        return ColumnSelector{*pos};
    }
    if (!PySlice_Check(key) && PySequence_Check(key)) {
        auto names = frame_construct::extract_str_list(key);
        if (names) {
            Positions out;
            for (const std::string& name : *names) {
                auto pos = column_position(frame, name);
                if (!pos) return column_not_found(name);
                out.push_back(*pos);
            }
            return ColumnSelector{std::move(out)};
        }
        // A sequence that does not read as a list of names falls through to the TypeError at the
        // end; other errors raised while reading it are passed on unchanged.
        if (!convert::is_trial_error(names.error())) return error_of(names);
    }
    if (PySlice_Check(key)) {
        auto start = attribute(key, "start");
        if (!start) return error_of(start);
        auto stop = attribute(key, "stop");
        if (!stop) return error_of(stop);
        const std::uint64_t width = frame.width();
        // Name slices include both ends, unlike positional ones, so `last` starts at the final
        // column. Over a, b, c, d the slice 'b':'c' gives 1, 2 and 'b': gives 1, 2, 3. The numbers
        // are signed so that a frame without columns starts with last = -1 and selects nothing.
        std::int64_t first = 0;
        std::int64_t last = static_cast<std::int64_t>(width) - 1;
        for (auto [bound, out] : {std::pair{start->get(), &first}, std::pair{stop->get(), &last}}) {
            if (bound == Py_None) continue;
            auto name = glue::extract_str(bound);
            if (!name) return error_of(name);
            auto pos = column_position(frame, *name);
            if (!pos) return column_not_found(*name);
            *out = static_cast<std::int64_t>(*pos);
        }
        Positions out;
        for (std::int64_t p = first; p <= last; ++p) out.push_back(static_cast<std::uint64_t>(p));
        return ColumnSelector{std::move(out)};
    }
    return glue::type_error("loc column selector must be a name, name list, or name slice");
}

// The mask has to be tried before the integers because bools pass the integer protocol too: [True,
// False, True] over three rows means rows 0 and 2, not positions 1, 0, 1.
PyResult<Positions> iloc_row_selector(PyObject* key, std::uint64_t rows) {
    auto mask = mask_positions(key, rows);
    if (!mask) return error_of(mask);
    if (*mask) return std::move(**mask);
    auto one = read_integer(key);
    if (!one) return error_of(one);
    if (*one) {
        auto pos = normalize_position(**one, rows);
        if (!pos) return error_of(pos);
        return Positions{*pos};
    }
    if (PySlice_Check(key)) {
        auto s = resolve_slice(key, rows);
        if (!s) return error_of(s);
        return slice_positions((*s)[0], (*s)[1], (*s)[2]);
    }
    auto seq = integer_sequence(key);
    if (!seq) return error_of(seq);
    if (*seq) return normalize_all(**seq, rows);
    return glue::type_error("iloc row selector must be an int, slice, int list, or boolean mask");
}

// An integer gives a single position, and a slice or list gives many, which decides the shape
// select_block returns.
PyResult<ColumnSelector> iloc_column_selector(PyObject* key, std::uint64_t columns) {
    auto one = read_integer(key);
    if (!one) return error_of(one);
    if (*one) {
        auto pos = normalize_position(**one, columns);
        if (!pos) return error_of(pos);
        return ColumnSelector{*pos};
    }
    if (PySlice_Check(key)) {
        auto s = resolve_slice(key, columns);
        if (!s) return error_of(s);
        return ColumnSelector{slice_positions((*s)[0], (*s)[1], (*s)[2])};
    }
    auto seq = integer_sequence(key);
    if (!seq) return error_of(seq);
    if (*seq) {
        auto all = normalize_all(**seq, columns);
        if (!all) return error_of(all);
        return ColumnSelector{std::move(*all)};
    }
    return glue::type_error("iloc column selector must be an int, slice, or int list");
}

Positions slice_positions(std::int64_t start, std::int64_t stop, std::int64_t step) {
    // Counted first and stepped in unsigned arithmetic: the step can be as large as the 64-bit range,
    // and the step taken after the last position wraps harmlessly instead of overflowing.
    std::int64_t count = 0;
    // From 0 to 10 by 3 the count is 9 / 3 + 1 = 4, giving 0, 3, 6, 9. From 5 down to -1 by -2 it
    // is 5 / 2 + 1 = 3, giving 5, 3, 1. A slice that runs against its step keeps the count at 0.
    if (step > 0 && start < stop) count = (stop - start - 1) / step + 1;
    if (step < 0 && start > stop) count = (start - stop - 1) / -step + 1;
    Positions out;
    out.reserve(static_cast<std::size_t>(count));
    auto p = static_cast<std::uint64_t>(start);
    for (std::int64_t i = 0; i < count; ++i, p += static_cast<std::uint64_t>(step)) out.push_back(p);
    return out;
}

Frame take_slice_rows(const Frame& frame, std::int64_t start, std::int64_t stop, std::int64_t step) {
    // A step of 1 is one contiguous run and needs no list of positions. The bounds are floored at
    // 0 because a negative number would become a huge one in the unsigned cast.
    if (step == 1)
        return frame.slice_rows(static_cast<std::uint64_t>(std::max<std::int64_t>(start, 0)),
                                static_cast<std::uint64_t>(std::max<std::int64_t>(stop, 0)));
    const Positions positions = slice_positions(start, stop, step);
    return frame.take_rows(positions);
}

// The range is half-open and in UTC nanoseconds: "2024-03" runs from local midnight on 1 March up
// to, but not including, local midnight on 1 April, and "2024" up to 1 January 2025. Text of any
// other shape gives none.
std::optional<std::pair<std::int64_t, std::int64_t>> partial_date_range(std::string_view text, TzSpec zone) {
    const std::string_view t = util::trim_space(text);
    // The length of `t` is checked before each call, so the index stays in range. A sign or inner
    // space counts as a non-digit and fails the whole number.
    auto digits = [&](std::size_t from, std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::optional<std::uint32_t>();
            v = v * 10 + static_cast<std::uint32_t>(t[i] - '0');
        }
        return std::optional<std::uint32_t>(v);
    };
    std::optional<std::uint32_t> year;
    std::uint32_t month = 0;
    if (t.size() == 7 && t[4] == '-') {
        year = digits(0, 4);
        auto m = digits(5, 2);
        if (!year || !m || *m < 1 || *m > 12) return std::nullopt;
        month = *m;
    } else if (t.size() == 4) {
        year = digits(0, 4);
        if (!year) return std::nullopt;
    } else {
        return std::nullopt;
    }
    const auto y = static_cast<std::int32_t>(*year);
    std::optional<std::int64_t> start, end;
    // Month 0 stands for a bare year; a month that was read is at least 1.
    if (month == 0) {
        start = zone.local_to_utc_ns(y, 1, 1, 0, 0, 0);
        end = zone.local_to_utc_ns(y + 1, 1, 1, 0, 0, 0);
    } else {
        start = zone.local_to_utc_ns(y, month, 1, 0, 0, 0);
        // December ends at the next year's January, since month + 1 would be 13.
        end = month == 12 ? zone.local_to_utc_ns(y + 1, 1, 1, 0, 0, 0) : zone.local_to_utc_ns(y, month + 1, 1, 0, 0, 0);
    }
    // A local midnight that the zone cannot convert drops the whole range, not just one end.
    if (!start || !end) return std::nullopt;
    return std::pair{*start, *end};
}

// Each row is tested, so the labels need not be sorted and the positions come out in row order.
// Text labels match nothing, and a label without an integer value is skipped.
Positions rows_in_instant_range(const Index& index, std::uint64_t rows, std::int64_t start, std::int64_t end) {
    Positions out;
    if (index.is_str()) return out;
    for (std::uint64_t p = 0; p < rows; ++p) {
        const Label l = index.label_at(p);
        const std::int64_t* v = l.as_int();
        if (v && *v >= start && *v < end) out.push_back(p);
    }
    return out;
}

// The positions index the names and columns directly, so they must already be below the frame's
// width. Columns come out in the order given, and copies are used throughout because the source
// frame stays in use.
PyResult<Frame> columns_at_positions(const Frame& frame, std::span<const std::uint64_t> positions) {
    NameList names;
    std::vector<Column> cols;
    for (std::uint64_t p : positions) {
        names.push_back(frame.names()[p]);
        cols.push_back(frame.columns()[p].clone());
    }
    auto made = Frame::create(std::move(names), std::move(cols), frame.index().clone());
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return std::move(*made);
}

// The shape follows from which selectors are single: both give a NumPy scalar, a single column
// gives a Series, a single row gives a Row, and neither gives a DataFrame.
PyResult<Ref> select_block(const Frame& frame, const RowSelector& rows, const ColumnSelector& columns) {
    if (const auto* c = std::get_if<std::uint64_t>(&columns.value)) {
        if (const auto* r = std::get_if<std::uint64_t>(&rows.value))
            return convert::cell_to_numpy_scalar(frame.columns()[*c], *r);
        // The single position is viewed as a span of length one so that the same helper serves
        // both cases. Columns are picked before rows, so take_rows gathers only what was asked
        // for.
        auto one = columns_at_positions(frame, std::span<const std::uint64_t>(c, 1));
        if (!one) return error_of(one);
        Frame gathered = one->take_rows(std::get<Positions>(rows.value));
        return py::Series::create_object(
            SeriesRecord{gathered.columns()[0].clone(), gathered.names()[0], gathered.index_shared()});
    }
    auto selected = columns_at_positions(frame, std::get<Positions>(columns.value));
    if (!selected) return error_of(selected);
    // A Row wraps a frame of height one, so its values stay in separate columns and need no common
    // dtype.
    if (const auto* r = std::get_if<std::uint64_t>(&rows.value))
        return py::Row::create_object(RowRecord{selected->take_rows(std::span<const std::uint64_t>(r, 1))});
    return py::DataFrame::create_object(frame::derived(selected->take_rows(std::get<Positions>(rows.value))));
}

// Both parts are borrowed from the tuple: they are valid only while `key` is alive, and the caller
// must not release them. `name` serves only for the error texts.
PyResult<std::pair<PyObject*, PyObject*>> split_assignment_key(PyObject* key, std::string_view name) {
    const std::string n(name);
    if (!PyTuple_Check(key))
        return glue::type_error(n + " assignment needs a (rows, column) key, e.g. df." + n + "[mask, 'col'] = value");
    if (PyTuple_GET_SIZE(key) != 2) return glue::type_error(n + " assignment key must be (rows, column)");
    return std::pair{PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1)};
}

std::unexpected<glue::PyErr> column_not_found(std::string_view name) {
    return glue::key_error("column " + util::quoted(name) + " not found");
}

// Two failures are kept apart: a key that cannot become a label of this index keeps the error of
// coerce_label, while a proper label that is absent gives a KeyError.
PyResult<std::uint64_t> label_position(PyObject* key, const Index& index) {
    auto label = scalar::coerce_label(key, index);
    if (!label) return error_of(label);
    auto pos = index.position_of(*label);
    if (!pos) return glue::key_error("label not found");
    return *pos;
}

}  // namespace sarnel::frame_selectors
