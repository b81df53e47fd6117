/*
 * Turns the Python value beside a series into a column that a kernel can combine with the
 * receiver's. A scalar passes through a chain of trials in which an empty optional means "not this
 * kind, try the next" and an error ends the chain. Bool is tried before integer and integer before
 * float, and that order settles how the value reads. Arithmetic operands come back as another
 * series' column or as one broadcast row, while fill constants are written out to the full length
 * asked for.
 */
#include "python/series/operands.h"

#include <cmath>
#include <string>
#include <vector>

#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/interchange/convert.h"
#include "python/interchange/scalar.h"
#include "python/series/series.h"

namespace sarnel::series_ops {

using glue::PyResult;
using glue::Ref;

namespace {

template <class T>
Column constant_i64(std::int64_t v, T n) {
    return Column::from_i64(std::vector<std::int64_t>(static_cast<std::size_t>(n), v));
}

constexpr const char* FILL_NUMBER = "fill must be a number, a matching-dtype scalar, or a Series";

// How a number filled into a numeric column reads: int32 for an int32 target when it fits, int64
// for any other whole number within the int64 range, float64 otherwise.
DType float_fill_kind(double v, DType target) {
    // isfinite is needed because an infinity equals its own trunc and would otherwise count as
    // whole; NaN fails as well.
    const bool whole = std::isfinite(v) && v == std::trunc(v);
    if (whole && target == DType::Int32 && v >= -2147483648.0 && v <= 2147483647.0) return DType::Int32;
    // The upper bound is strict because 2^63 is a double but lies one past the largest int64. For
    // an int32 target, 3.0 gives Int32, 3e9 gives Int64 and 2.5 gives Float64.
    if (whole && v >= -9223372036854775808.0 && v < 9223372036854775808.0) return DType::Int64;
    return DType::Float64;
}

}  // namespace

PyResult<std::optional<bool>> bool_trial(PyObject* value) {
    if (!glue::is_bool_like(value)) return std::nullopt;
    auto b = glue::extract_bool(value);
    if (!b) return error_of(b);
    return *b;
}

PyResult<std::optional<std::int64_t>> integer_trial(PyObject* value) {
    const long long v = PyLong_AsLongLong(value);
    // -1 is both a legal value and the error signal, so only a pending exception tells them apart.
    if (v == -1 && PyErr_Occurred()) {
        if (!convert::clear_trial_error()) return glue::raised();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
}

PyResult<std::optional<double>> float_trial(PyObject* value) {
    // An exact float cannot fail to convert, so it skips the -1.0 error check below.
    if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        if (!convert::clear_trial_error()) return glue::raised();
        return std::nullopt;
    }
    return v;
}

bool is_missing_marker(PyObject* value) {
    if (value == Py_None) return true;
    if (value == scalar::na().get()) return true;
    // The class is matched by its bare name, so no module has to be imported to recognise its
    // marker.
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(value)));
    if (!name) {
        // The bool result cannot carry an exception, so a failed name lookup is cleared and counts
        // as not missing.
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "NAType") == 0;
}

PyResult<std::optional<Column>> aligned_series_column(const SeriesRecord& receiver, PyObject* value) {
    if (!py::Series::is_instance(value)) return std::nullopt;
    glue::Holder holder;
    auto other = py::Series::extract_ref(value, holder);
    if (!other) return error_of(other);
    const SeriesRecord& s = **other;
    // Identity spares the label comparison. The null test stops two series that both have a null
    // index from matching on that alone; they are compared through index_of instead.
    const bool same = (receiver.index && receiver.index == s.index) ||
                      series::index_of(receiver)->eq(*series::index_of(s));
    if (!same) return glue::value_error(DIFFERENT_INDEXES);
    return s.column.clone();
}

PyResult<OperandColumn> arith_operand(const SeriesRecord& receiver, PyObject* value) {
    auto series = aligned_series_column(receiver, value);
    if (!series) return error_of(series);
    if (*series) return OperandColumn{std::move(**series), false};
    if (is_missing_marker(value)) return OperandColumn{Column::all_missing(receiver.column.dtype(), 1), true};
    auto b = bool_trial(value);
    if (!b) return error_of(b);
    if (*b) return OperandColumn{constant_i64(**b ? 1 : 0, 1), true};
    // Integers go before floats because a double would round large ones: 2^53 + 1 would become
    // 2^53.
    auto i = integer_trial(value);
    if (!i) return error_of(i);
    if (*i) return OperandColumn{constant_i64(**i, 1), true};
    auto f = float_trial(value);
    if (!f) return error_of(f);
    if (*f) return OperandColumn{Column::from_f64({**f}), true};
    return glue::type_error("unsupported operand for a Series operation");
}

// Missing markers have no branch of their own here: None ends in a TypeError for any dtype, so
// callers must deal with it first.
PyResult<std::pair<Column, DType>> fill_value_to_column(PyObject* value, DType dtype, std::uint64_t len) {
    const auto n = static_cast<std::size_t>(len);
    switch (dtype) {
        case DType::Datetime: {
            if (!py::Timestamp::is_instance(value) && !PyUnicode_Check(value))
                return glue::type_error("fill for a datetime column must be a Timestamp or datetime string, not a number");
            auto instant = convert::object_to_instant(value, TzSpec::naive());
            if (!instant) {
                // Expected conversion failures and KeyError become the one ValueError below; any
                // other exception reaches the caller unchanged.
                if (!convert::is_trial_error(instant.error()) && !instant.error().is_exactly(PyExc_KeyError))
                    return error_of(instant);
                return glue::value_error("fill for a datetime column must be a valid datetime string or Timestamp");
            }
            return std::pair{Column::from_datetime_ns(std::vector<std::int64_t>(n, *instant)), DType::Datetime};
        }
        case DType::Str: {
            if (!PyUnicode_Check(value)) return glue::type_error("fill for a str column must be a string");
            auto text = glue::extract_str(value);
            if (!text) return error_of(text);
            return std::pair{Column::from_strings(std::vector<std::string>(n, std::string(*text))), DType::Str};
        }
        case DType::Bool: {
            auto b = bool_trial(value);
            if (!b) return error_of(b);
            if (*b) return std::pair{Column::from_bool(std::vector<std::uint8_t>(n, **b ? 1 : 0)), DType::Bool};
            // Numbers are judged by value: 1 and 1.0 give true, 0 gives false, while 2, 0.5 and
            // NaN fail the test below.
            auto f = float_trial(value);
            if (!f) return error_of(f);
            if (!*f) return glue::type_error(FILL_NUMBER);
            if (**f != 0.0 && **f != 1.0) return glue::type_error("fill for a bool column must be a bool (or 0/1)");
            return std::pair{Column::from_bool(std::vector<std::uint8_t>(n, **f == 1.0 ? 1 : 0)), DType::Bool};
        }
        default: break;
    }
    // A Python bool is also an int, so trying integers first would read True as an Int64 1.
    auto b = bool_trial(value);
    if (!b) return error_of(b);
    if (*b) return std::pair{Column::from_bool(std::vector<std::uint8_t>(n, **b ? 1 : 0)), DType::Bool};
    // A whole number stays an integer so that every one of its bits reaches an integer column.
    auto i = integer_trial(value);
    if (!i) return error_of(i);
    if (*i) {
        // The column is int64 either way; only the reported dtype changes. For an Int32 target, 5
        // reports Int32 and 3000000000 reports Int64.
        const bool fits32 = **i >= -2147483648LL && **i <= 2147483647LL;
        return std::pair{constant_i64(**i, n), dtype == DType::Int32 && fits32 ? DType::Int32 : DType::Int64};
    }
    auto f = float_trial(value);
    if (!f) return error_of(f);
    if (!*f) return glue::type_error(FILL_NUMBER);
    // The column stays float64 even when the reported dtype is an integer one: 2.0 for an Int32
    // target gives cells of 2.0 with Int32.
    return std::pair{Column::from_f64(std::vector<double>(n, **f)), float_fill_kind(**f, dtype)};
}

}  // namespace sarnel::series_ops
