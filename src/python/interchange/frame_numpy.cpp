// A frame's visible rows as NumPy: `to_numpy` builds a new 2-D array, `fill_into` writes into one
// the caller allocated once and hands back on every bar (the live append -> fill_into loop).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/column/ops.h"
#include "core/datetime.h"
#include "python/classes.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/numpy.h"
#include "python/interchange/numpy_export.h"
#include "python/interchange/owned_array.h"

namespace sarnel::frame_numpy {

namespace {

using glue::PyResult;
using glue::Ref;
using numpy_export::astype;

constexpr const char* STALE =
    "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read";

// The rows a user sees: the last `window` rows of a bounded frame, every row otherwise.
Frame visible_rows(const py::DataFrameState& state) {
    const std::uint64_t height = state.frame.height();
    if (!state.window || *state.window >= height) return state.frame.clone();
    return state.frame.slice_rows(height - *state.window, height);
}

bool is_numeric(ColumnKind kind) { return kind != ColumnKind::Str && kind != ColumnKind::Datetime; }

template <class T>
PyResult<Ref> matrix(const RowMajor<T>& m, int type_num) {
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    npy_intp dims[2] = {static_cast<npy_intp>(m.rows), static_cast<npy_intp>(m.cols)};
    Ref array = Ref::steal(PyArray_SimpleNew(2, dims, type_num));
    if (!array) return glue::raised();
    if (!m.values.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), m.values.data(),
                    m.values.size() * sizeof(T));
    return array;
}

// A new float64 array of the frame's shape, filled from the columns in one pass.
PyResult<Ref> f64_matrix(const Frame& frame) {
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    npy_intp dims[2] = {static_cast<npy_intp>(frame.height()), static_cast<npy_intp>(frame.width())};
    auto made = interchange::new_array(2, dims, NPY_FLOAT64, sizeof(double));
    if (!made) return made;
    Ref array = std::move(*made);
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    std::vector<std::uint64_t> positions(frame.width());
    for (std::uint64_t c = 0; c < positions.size(); ++c) positions[c] = c;
    frame.write_row_major(std::span<double>(data, static_cast<std::size_t>(frame.height() * frame.width())), positions, false);
    return array;
}

// One Python object per cell (made by `cell_object(column position, row)`), rows as lists, then a
// (rows, k) object array even when either is 0.
template <class Cell>
PyResult<Ref> object_matrix(const Frame& frame, Cell cell_object) {
    const std::uint64_t rows = frame.height(), k = frame.width();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows)));
    if (!list) return glue::raised();
    for (std::uint64_t r = 0; r < rows; ++r) {
        Ref row = Ref::steal(PyList_New(static_cast<Py_ssize_t>(k)));
        if (!row) return glue::raised();
        for (std::uint64_t c = 0; c < k; ++c) {
            Ref cell = cell_object(c, r);
            if (!cell) return glue::raised();
            PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(c), cell.release());
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), row.release());
    }
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return glue::raised();
    if (auto r = convert::set_dtype_keyword(kwargs.get(), "object"); !r) return error_of(r);
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return glue::raised();
    auto array = convert::call_array(numpy.get(), list.get(), kwargs.get());
    if (!array) return array;
    return convert::call_reshape(array->get(), rows, k);
}

PyResult<Ref> object_matrix(const Frame& frame) {
    return object_matrix(frame, [&](std::uint64_t c, std::uint64_t r) { return convert::cell_to_python(frame.columns()[c], r); });
}

// True at (r, c) where cell r of column c is missing; none when no exported column misses a cell.
PyResult<Ref> missing_mask(const Frame& frame) {
    bool any = false;
    for (const Column& c : frame.columns()) any = any || c.null_count() != 0;
    if (!any) return Ref();
    RowMajor<std::uint8_t> m{std::vector<std::uint8_t>(frame.height() * frame.width(), 0), frame.height(), frame.width()};
    for (std::uint64_t c = 0; c < m.cols; ++c) {
        const Column& column = frame.columns()[c];
        if (column.null_count() == 0) continue;
        for (std::uint64_t r = 0; r < m.rows; ++r) m.values[r * m.cols + c] = column.is_valid(r) ? 0 : 1;
    }
    return matrix(m, NPY_BOOL);
}

// array[mask] = na_value when both are given.
PyResult<Ref> fill_missing(PyResult<Ref> array, const Ref& mask, PyObject* na_value) {
    if (!array || !mask || !na_value) return array;
    if (PyObject_SetItem(array->get(), mask.get(), na_value) < 0) return glue::raised();
    return array;
}

bool has_missing_outside_datetime(const Frame& frame) {
    for (const Column& c : frame.columns())
        if (c.kind() != ColumnKind::Datetime && c.null_count() != 0) return true;
    return false;
}

// A Timestamp as pandas prints it: whole seconds, then microseconds or, when they do not suffice,
// nanoseconds written out in full ("03:04:05.500000", "03:04:05.000000001").
std::string timestamp_text(std::int64_t ns) {
    std::string text = datetime::format_naive(ns);
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos && text.size() - dot - 1 == 3) text += "000";
    return text;
}

// A cell as pandas holds it in the object array it casts a frame of several columns from (the frame
// to_pandas gives): a float32 widened to double, an integer column with a missing cell as float64, a
// missing number, bool or str as NaN, a datetime as its Timestamp prints, a missing one as NaT.
Ref pandas_object_cell(const Column& column, bool column_has_missing, std::uint64_t row) {
    if (column.kind() == ColumnKind::Datetime) {
        const std::int64_t ns = column.visit([&](const auto& d) -> std::int64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(d)>, DatetimeData>) return d.values.span()[row];
            else return NAT;
        });
        auto text = convert::make_str(timestamp_text(ns));
        if (text) return std::move(*text);
        std::move(text.error()).restore();
        return Ref();
    }
    if (!column.is_valid(row)) return Ref::steal(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
    Ref cell = convert::cell_to_python(column, row);
    const bool integer = column.kind() == ColumnKind::I64 || column.kind() == ColumnKind::I32;
    if (integer && column_has_missing) return Ref::steal(PyNumber_Float(cell.get()));
    return cell;
}

// A text dtype writes each cell as pandas writes the frame to_pandas gives: one column is cast from
// its own array as its Series is (a float32's shortest digits, a datetime in ISO form to the
// nanosecond, "NaT", "nan"); several columns, and a str column, from the cells' Python objects
// (pandas_object_cell). `na_value` replaces the missing cells' text before the final cast, so it is
// never cut to the width of the column's own text.
PyResult<Ref> text_matrix(const Frame& frame, std::string_view dtype, const Ref& mask, PyObject* na_value) {
    const auto& columns = frame.columns();
    if (columns.size() == 1 && columns[0].kind() != ColumnKind::Str) {
        Ref own = convert::column_to_numpy(columns[0]);
        auto text = astype(own.get(), dtype);
        if (!text) return text;
        auto shaped = convert::call_reshape(text->get(), frame.height(), 1);
        if (!shaped || !mask || !na_value) return shaped;
        auto objects = fill_missing(astype(shaped->get(), "object"), mask, na_value);
        if (!objects) return objects;
        return astype(objects->get(), dtype);
    }
    std::vector<bool> has_missing(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) has_missing[c] = columns[c].null_count() != 0;
    auto objects = fill_missing(object_matrix(frame,
                                              [&](std::uint64_t c, std::uint64_t r) {
                                                  return pandas_object_cell(columns[c], has_missing[c], r);
                                              }),
                                mask, na_value);
    if (!objects) return objects;
    return astype(objects->get(), dtype);
}

PyResult<Ref> export_matrix(const Frame& frame, std::optional<std::string_view> dtype, PyObject* na_value) {
    Ref mask;
    if (na_value) {
        auto made = missing_mask(frame);
        if (!made) return made;
        mask = std::move(*made);
    }
    const auto& columns = frame.columns();
    const bool all_numeric = std::all_of(columns.begin(), columns.end(), [](const Column& c) { return is_numeric(c.kind()); });
    const bool any_str = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.kind() == ColumnKind::Str; });
    if (!dtype) {
        if (all_numeric) return fill_missing(f64_matrix(frame), mask, na_value);
        const bool all_datetime =
            std::all_of(columns.begin(), columns.end(), [](const Column& c) { return c.kind() == ColumnKind::Datetime; });
        if (all_datetime) {
            auto ints = matrix(frame.to_i64_row_major(), NPY_INT64);
            if (!ints) return ints;
            return fill_missing(astype(ints->get(), "datetime64[ns]"), mask, na_value);
        }
        return fill_missing(object_matrix(frame), mask, na_value);
    }
    if (*dtype == "object" || *dtype == "O") return fill_missing(object_matrix(frame), mask, na_value);
    auto kind = convert::numpy_dtype_kind(*dtype);
    if (!kind) return error_of(kind);
    if (*kind == 'U' || *kind == 'S') return text_matrix(frame, *dtype, mask, na_value);
    if (any_str)
        return glue::value_error("cannot convert a string column to " + std::string(*dtype) +
                                 "; use dtype='object' to keep strings");
    // Float and complex dtypes go through the float matrix, so "f8" or "d" never truncate.
    if (*kind == 'f' || *kind == 'c') {
        auto filled = fill_missing(f64_matrix(frame), mask, na_value);
        if (!filled) return filled;
        return astype(filled->get(), *dtype);
    }
    if (!na_value && has_missing_outside_datetime(frame))
        return glue::value_error("cannot convert a frame with missing values to integer NumPy dtype '" +
                                 std::string(*dtype) +
                                 "' (an NA has no integer representation) — pass na_value=, or use a float dtype");
    // Bool reads a float itself (0.5 is true), which the integer matrix truncates first.
    const bool any_float = std::any_of(columns.begin(), columns.end(), [](const Column& c) {
        return c.kind() == ColumnKind::F64 || c.kind() == ColumnKind::F32;
    });
    if (*kind == 'b' && any_float) {
        auto filled = fill_missing(f64_matrix(frame), mask, na_value);
        if (!filled) return filled;
        return astype(filled->get(), *dtype);
    }
    auto filled = fill_missing(matrix(frame.to_i64_row_major(), NPY_INT64), mask, na_value);
    if (!filled) return filled;
    return astype(filled->get(), *dtype);
}

// The receiver's visible rows as to_numpy gives them, once the arguments are read.
PyResult<Ref> export_receiver(PyObject* self, std::optional<std::string_view> dtype, PyObject* na_value) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    if ((*state)->frame.has_stale_computed()) return glue::value_error(STALE);
    return export_matrix(visible_rows(**state), dtype, na_value);
}

PyResult<Ref> to_numpy(PyObject* self, const glue::FastArgs& call) {
    auto args = numpy_export::to_numpy_args("DataFrame", call);
    if (!args) return error_of(args);
    return export_receiver(self, args->dtype, args->na_value);
}

// NumPy's array protocol: what to_numpy gives (pandas: np.asarray(df) equals df.to_numpy()).
PyResult<Ref> dunder_array(PyObject* self, const glue::FastArgs& call) {
    auto dtype = numpy_export::array_args("DataFrame", call);
    if (!dtype) return error_of(dtype);
    return export_receiver(self, *dtype, nullptr);
}

// ---- fill_into ----

// A destination this large is written past the caches: a caller's buffer handed back on every call
// is already mapped, and what it holds is read later, if at all, not by this call. (A new array is
// not: its pages are first touched, and zeroed, by the writes themselves, and then streaming is
// slower.)
constexpr std::size_t kStreamBytes = std::size_t{8} << 20;

// Every selected column into `out` through its strides (reversed and strided views included), whole
// rows at a time; memcpy per element, since a view need not be aligned.
template <class T>
void write_strided(PyArrayObject* out, const Frame& frame, std::span<const std::uint64_t> positions) {
    const npy_intp row_stride = PyArray_STRIDE(out, 0), col_stride = PyArray_STRIDE(out, 1);
    const std::size_t w = positions.size();
    frame.for_each_row_block(positions, [&](std::uint64_t first_row, std::span<const double> block) {
        const std::size_t rows = block.size() / w;
        for (std::size_t r = 0; r < rows; ++r) {
            char* row = PyArray_BYTES(out) + static_cast<npy_intp>(first_row + r) * row_stride;
            const double* from = block.data() + r * w;
            for (std::size_t c = 0; c < w; ++c) {
                T v;
                if constexpr (std::is_same_v<T, float>) v = ops::narrow_to_f32(from[c]);
                else v = from[c];
                std::memcpy(row + static_cast<npy_intp>(c) * col_stride, &v, sizeof(T));
            }
        }
    });
}

bool equivalent_to(PyArrayObject* array, int type_num) {
    PyArray_Descr* descr = PyArray_DescrFromType(type_num);
    const bool same = PyArray_EquivTypes(PyArray_DESCR(array), descr);
    Py_DECREF(descr);
    return same;
}

std::string shape_text(PyArrayObject* array) {
    std::string text = "[";
    for (int d = 0; d < PyArray_NDIM(array); ++d) {
        if (d) text += ", ";
        text += std::to_string(PyArray_DIM(array, d));
    }
    return text + "]";
}

// `columns=`: a sequence of str (a single str is refused, not read as its characters).
PyResult<std::vector<std::string>> column_names(PyObject* obj) {
    if (PyUnicode_Check(obj) || !PySequence_Check(obj))
        return glue::type_error("'" + glue::type_qualname(obj) + "' object cannot be converted to 'Sequence'");
    Ref fast = Ref::steal(PySequence_Fast(obj, "columns must be a sequence"));
    if (!fast) return glue::raised();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(fast.get(), i);
        if (!PyUnicode_Check(item))
            return glue::type_error("'" + glue::type_qualname(item) + "' object cannot be converted to 'PyString'");
        auto text = glue::extract_str(item);
        if (!text) return error_of(text);
        names.emplace_back(*text);
    }
    return names;
}

constexpr std::string_view fill_into_params[] = {"out", "columns"};
constexpr glue::ArgSpec fill_into_spec{
    .class_name = "DataFrame", .name = "fill_into", .positional = fill_into_params, .required_positional = 1};

PyResult<Ref> fill_into(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = fill_into_spec.parse(call, args); !r) return error_of(r);
    auto names_arg = glue::optional_argument("columns", args[1], column_names);
    if (!names_arg) return error_of(names_arg);
    const std::optional<std::vector<std::string>>& names = *names_arg;
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    if ((*state)->frame.has_stale_computed()) return glue::value_error(STALE);
    const Frame visible = visible_rows(**state);

    std::vector<std::uint64_t> positions;
    if (names) {
        positions.reserve(names->size());
        for (const std::string& name : *names) {
            auto pos = visible.column_position(name);
            if (!pos) return std::unexpected(glue::to_exception(CoreError::column_not_found(name)));
            positions.push_back(*pos);
        }
    } else {
        for (std::uint64_t c = 0; c < visible.width(); ++c) positions.push_back(c);
    }
    for (std::uint64_t p : positions)
        if (visible.columns()[p].kind() == ColumnKind::Str)
            return glue::value_error("fill_into: column \"" + visible.names()[p] +
                                     "\" is a string column (no float value) — exclude it via columns=");

    if (auto r = glue::load_numpy(); !r) return error_of(r);
    PyObject* target = args[0];
    bool is_f32 = false;
    bool accepted = false;
    if (PyArray_Check(target) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(target)) == 2) {
        auto* a = reinterpret_cast<PyArrayObject*>(target);
        is_f32 = equivalent_to(a, NPY_FLOAT32);
        accepted = is_f32 || equivalent_to(a, NPY_FLOAT64);
    }
    if (!accepted) return glue::type_error("fill_into: `out` must be a float32 or float64 2-D NumPy array");
    auto* out = reinterpret_cast<PyArrayObject*>(target);
    if (PyArray_FailUnlessWriteable(out, "fill_into: `out`") < 0) return glue::raised();
    if (static_cast<std::uint64_t>(PyArray_DIM(out, 0)) != visible.height() ||
        static_cast<std::uint64_t>(PyArray_DIM(out, 1)) != positions.size())
        return glue::value_error("fill_into: `out` shape " + shape_text(out) + " does not match the frame's (" +
                                 std::to_string(visible.height()) + ", " + std::to_string(positions.size()) + ")");

    if (PyArray_IS_C_CONTIGUOUS(out) && PyArray_ISALIGNED(out)) {
        // The usual buffer: whole rows one after another, written in one pass.
        const std::size_t size = static_cast<std::size_t>(visible.height() * positions.size());
        const bool stream = size * (is_f32 ? sizeof(float) : sizeof(double)) >= kStreamBytes;
        if (is_f32) visible.write_row_major(std::span<float>(static_cast<float*>(PyArray_DATA(out)), size), positions, stream);
        else visible.write_row_major(std::span<double>(static_cast<double*>(PyArray_DATA(out)), size), positions, stream);
    } else if (is_f32) {
        write_strided<float>(out, visible, positions);
    } else {
        write_strided<double>(out, visible, positions);
    }
    return Ref::borrow(Py_None);
}

constexpr const char* TO_NUMPY_DOC =
    "to_numpy($self, dtype=None, na_value=None)\n--\n\n"
    "The frame as a 2-D NumPy array (pandas `to_numpy`). All-numeric frames give float64 (missing cells "
    "NaN), all-datetime frames datetime64[ns], mixed frames an object array; `dtype` casts, `na_value` fills "
    "missing cells. The array is always a new copy of the visible rows.";
constexpr const char* FILL_INTO_DOC =
    "fill_into($self, out, columns=None)\n--\n\n"
    "Write the frame's values into a caller-preallocated 2-D NumPy array, in place — the zero-allocation "
    "feature-export hot path for a windowed (NN-input) frame. `out` is a writeable float32 or float64 array of "
    "shape (visible rows, selected columns); missing cells become NaN.";

constexpr const char* ARRAY_DOC =
    "__array__($self, dtype=None, copy=None)\n--\n\n"
    "NumPy array protocol, so `np.asarray(df)` gives what `to_numpy` gives. Always a copy of the visible "
    "rows: `copy=False` is refused.";

const PyMethodDef methods[] = {
    glue::method<to_numpy>("to_numpy", TO_NUMPY_DOC),
    glue::method<dunder_array>("__array__", ARRAY_DOC),
    glue::method<fill_into>("fill_into", FILL_INTO_DOC),
};
glue::MethodBlock block{.methods = methods};
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::frame_numpy
