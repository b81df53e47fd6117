// One Python value as one cell of a column whose dtype is already fixed (a bar given to append).
#include <cmath>
#include <limits>

#include "python/coerce.h"
#include "python/convert.h"
#include "python/frame_index.h"

namespace sarnel::coerce {

using glue::PyResult;
using glue::Ref;

namespace {

// The nearest float32, ties to even; beyond the float32 range that is the signed infinity (spelled
// out, since a double outside float's range does not convert by a plain cast).
float narrow_to_f32(double v) {
    constexpr double max = std::numeric_limits<float>::max();
    // Halfway between the largest float32 and the next power of two rounds to infinity (even).
    constexpr double overflow = max + 0x1p103;
    if (std::isfinite(v) && std::fabs(v) >= overflow)
        return std::signbit(v) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

PyResult<double> value_as_f64(PyObject* value) {
    if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return glue::raised();
    return v;
}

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

PyResult<Column> value_to_cell_column(PyObject* value, DType dtype) {
    const bool missing = frame_index::is_missing_value(value);
    if (PyErr_Occurred()) return glue::raised();
    if (missing) return Column::all_missing(dtype, 1);
    switch (dtype) {
        case DType::Float64: {
            auto v = value_as_f64(value);
            if (!v) return error_of(v);
            return Column::from_f64({*v});
        }
        case DType::Float32: {
            auto v = value_as_f64(value);
            if (!v) return error_of(v);
            return Column::from_f32({narrow_to_f32(*v)});
        }
        case DType::Bool: {
            auto v = element_as_bool(value);
            if (!v) return error_of(v);
            return Column::from_bool({static_cast<std::uint8_t>(*v ? 1 : 0)});
        }
        case DType::Int64: {
            auto v = value_to_i64(value);
            if (!v) return error_of(v);
            return Column::from_i64({*v});
        }
        case DType::Int32: {
            auto v = value_to_i64(value);
            if (!v) return error_of(v);
            if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
                return glue::overflow_error("value does not fit an int32 column");
            return Column::from_i32({static_cast<std::int32_t>(*v)});
        }
        case DType::Datetime: {
            auto v = convert::object_to_instant(value, TzSpec::naive());
            if (!v) return error_of(v);
            return Column::from_datetime_ns({*v});
        }
        case DType::Str: {
            auto v = element_as_text(value);
            if (!v) return error_of(v);
            return Column::from_strings({std::move(*v)});
        }
    }
    internal_error("value_to_cell_column: unknown dtype");
}

}  // namespace sarnel::coerce
