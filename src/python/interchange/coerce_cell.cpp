// One Python value as one cell of a column whose dtype is already fixed (a bar given to append).
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "core/column/ops.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/interchange/coerce.h"
#include "python/interchange/convert.h"
#include <numpy/arrayscalars.h>  // after the API setup of glue/numpy.h
#include "python/interchange/scalar.h"

namespace sarnel::coerce {

using glue::PyResult;
using glue::Ref;

namespace {

std::unexpected<glue::PyErr> not_an_integer() { return glue::type_error("value for an int column must be an integer"); }

}  // namespace

PyResult<std::int64_t> value_to_i64(PyObject* value) {
    long long v = PyLong_AsLongLong(value);
    if (!(v == -1 && PyErr_Occurred())) return static_cast<std::int64_t>(v);
    if (!convert::clear_trial_error()) return glue::raised();
    // The value's own __index__, found on the instance too.
    Ref index = Ref::steal(PyObject_GetAttrString(value, "__index__"));
    Ref result = index ? Ref::steal(PyObject_CallNoArgs(index.get())) : Ref();
    if (!result) {
        if (!convert::clear_trial_error(true)) return glue::raised();
        return not_an_integer();
    }
    v = PyLong_AsLongLong(result.get());
    if (v == -1 && PyErr_Occurred()) {
        if (!convert::clear_trial_error()) return glue::raised();
        return not_an_integer();
    }
    return static_cast<std::int64_t>(v);
}

namespace {

// Whether the interpreter would call the type's pandas-style name "NAType" (its __name__).
bool is_na_type(PyTypeObject* type) {
    const std::string_view full = type->tp_name;
    if (!full.ends_with("NAType")) return false;
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) return full == "NAType";
    const auto dot = full.rfind('.');
    return (dot == std::string_view::npos ? full : full.substr(dot + 1)) == "NAType";
}

// The pending error is one a trial conversion expects (convert::clear_trial_error's kinds).
bool trial_error_set() {
    return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
           PyErr_ExceptionMatches(PyExc_OverflowError) || PyErr_ExceptionMatches(PyExc_AttributeError);
}

// float() of a value of this type fails without running Python code: no __float__, no __index__.
bool has_no_float_form(PyTypeObject* type) {
    const PyNumberMethods* nb = type->tp_as_number;
    return !nb || (!nb->nb_float && !nb->nb_index);
}

// A value's missing-ness, with its float read once on the way: None, NA, pandas' NA, and anything
// whose float is NaN are missing. `value` is the float when it was read and is not NaN.
struct FloatTrial {
    bool missing = false;
    std::optional<double> value;
};

// `keep_error`: a failed float read is the caller's error (the float dtypes), not a trial.
PyResult<FloatTrial> float_trial(PyObject* value, bool keep_error) {
    if (value == Py_None || value == scalar::na().get()) return FloatTrial{true, std::nullopt};
    PyTypeObject* type = Py_TYPE(value);
    if (PyFloat_CheckExact(value)) {
        const double v = PyFloat_AS_DOUBLE(value);
        return std::isnan(v) ? FloatTrial{true, std::nullopt} : FloatTrial{false, v};
    }
    if (has_no_float_form(type) && !PyFloat_Check(value)) return FloatTrial{is_na_type(type), std::nullopt};
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        if (!trial_error_set()) return glue::raised();
        if (is_na_type(type)) {
            PyErr_Clear();
            return FloatTrial{true, std::nullopt};
        }
        if (keep_error) return glue::raised();
        PyErr_Clear();
        return FloatTrial{};
    }
    if (std::isnan(v) || is_na_type(type)) return FloatTrial{true, std::nullopt};
    return FloatTrial{false, v};
}

// A pandas Timestamp carries its instant as integer nanoseconds (`value`: UTC for a zoned one, the
// wall clock for a naive one), which is what its text reads as in the naive zone; reading it skips
// formatting and parsing the text. None for any other value, and where the nanoseconds overflow
// (the general path then reports it).
std::optional<std::int64_t> pandas_timestamp_ns(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (!std::string_view(type->tp_name).ends_with("Timestamp")) return std::nullopt;
    Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    Py_ssize_t size = 0;
    const char* text = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), &size) : nullptr;
    if (!text || !std::string_view(text, static_cast<std::size_t>(size)).starts_with("pandas")) {
        PyErr_Clear();
        return std::nullopt;
    }
    Ref ns = Ref::steal(PyObject_GetAttrString(value, "value"));
    if (!ns || !PyLong_CheckExact(ns.get())) {
        PyErr_Clear();
        return std::nullopt;
    }
    const long long v = PyLong_AsLongLong(ns.get());
    if ((v == -1 && PyErr_Occurred()) || v == NAT) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
}

// A NumPy datetime64 scalar of a fixed-length unit, in range and not NaT, as nanoseconds; none for
// anything else (the general path reads calendar units and reports NaT and overflow).
std::optional<std::int64_t> numpy_datetime_ns(PyObject* value) {
    if (std::string_view(Py_TYPE(value)->tp_name) != "numpy.datetime64") return std::nullopt;
    if (auto r = glue::load_numpy(); !r) return std::nullopt;
    if (!PyArray_IsScalar(value, Datetime)) return std::nullopt;
    const auto* scalar = reinterpret_cast<const PyDatetimeScalarObject*>(value);
    if (scalar->obval == NPY_DATETIME_NAT) return std::nullopt;
    constexpr std::int64_t S = 1'000'000'000;
    std::int64_t per_unit = 0;
    switch (scalar->obmeta.base) {
        case NPY_FR_W: per_unit = 7 * 86'400 * S; break;
        case NPY_FR_D: per_unit = 86'400 * S; break;
        case NPY_FR_h: per_unit = 3'600 * S; break;
        case NPY_FR_m: per_unit = 60 * S; break;
        case NPY_FR_s: per_unit = S; break;
        case NPY_FR_ms: per_unit = 1'000'000; break;
        case NPY_FR_us: per_unit = 1'000; break;
        case NPY_FR_ns: per_unit = 1; break;
        default: return std::nullopt;
    }
    std::int64_t step = 0;
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(per_unit, static_cast<std::int64_t>(scalar->obmeta.num), &step) ||
        __builtin_mul_overflow(static_cast<std::int64_t>(scalar->obval), step, &ns) || ns == NAT)
        return std::nullopt;
    return ns;
}

PyResult<double> float_of(PyObject* value, const FloatTrial& trial) {
    if (trial.value) return *trial.value;
    // A type without a float form: the interpreter's own TypeError, raised without running Python code.
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return glue::raised();
    return v;
}

}  // namespace

PyResult<RowCell> value_to_row_cell(PyObject* value, DType dtype) {
    if (dtype == DType::Datetime) {
        // The common instants of a live feed, read without a float trial or a text round trip.
        if (auto ns = numpy_datetime_ns(value)) return RowCell{.present = true, .i = *ns};
        if (auto ns = pandas_timestamp_ns(value)) return RowCell{.present = true, .i = *ns};
    }
    const bool floats = dtype == DType::Float64 || dtype == DType::Float32;
    auto trial = float_trial(value, floats);
    if (!trial) return error_of(trial);
    if (trial->missing) return RowCell{};
    RowCell cell{.present = true};
    switch (dtype) {
        case DType::Float64: {
            auto v = float_of(value, *trial);
            if (!v) return error_of(v);
            cell.f = *v;
            return cell;
        }
        case DType::Float32: {
            auto v = float_of(value, *trial);
            if (!v) return error_of(v);
            cell.f = ops::narrow_to_f32(*v);
            return cell;
        }
        case DType::Bool: {
            auto v = glue::extract_bool(value);
            if (!v) return error_of(v);
            cell.i = *v ? 1 : 0;
            return cell;
        }
        case DType::Int64: {
            auto v = value_to_i64(value);
            if (!v) return error_of(v);
            cell.i = *v;
            return cell;
        }
        case DType::Int32: {
            auto v = value_to_i64(value);
            if (!v) return error_of(v);
            if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
                return glue::overflow_error("value does not fit an int32 column");
            cell.i = *v;
            return cell;
        }
        case DType::Datetime: {
            auto v = convert::object_to_instant(value, TzSpec::naive());
            if (!v) return error_of(v);
            cell.i = *v;
            return cell;
        }
        case DType::Str: {
            if (!PyUnicode_Check(value))
                return glue::type_error("'" + glue::type_qualname(value) + "' object cannot be converted to 'PyString'");
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
            if (!utf8) return glue::raised();
            cell.text = std::string_view(utf8, static_cast<std::size_t>(size));
            return cell;
        }
    }
    internal_error("value_to_row_cell: unknown dtype");
}

PyResult<Column> value_to_cell_column(PyObject* value, DType dtype) {
    auto cell = value_to_row_cell(value, dtype);
    if (!cell) return error_of(cell);
    Column column = Column::all_missing(dtype, 0);
    column.push_cell(*cell);
    return column;
}

}  // namespace sarnel::coerce
