// Reading method arguments as C++ values. Each failure is the interpreter's own exception (or the
// glue's TypeError naming the expected kind); the caller names the argument with `argument`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "python/glue/args.h"
#include "python/glue/error.h"

namespace sarnel::glue {

// A signed 64-bit integer through the interpreter's integer conversion (int, bool, __index__).
PyResult<std::int64_t> extract_i64(PyObject* obj);
// A non-negative count (int or __index__; a negative value is the interpreter's OverflowError).
PyResult<std::uint64_t> extract_u64(PyObject* obj);
// A 64-bit float: a Python float read directly, any other object through its float conversion.
PyResult<double> extract_f64(PyObject* obj);
// The UTF-8 text of a str (or subclass); valid while the object lives.
PyResult<std::string_view> extract_str(PyObject* obj);
// A Python bool, or a NumPy bool scalar through its truth value.
PyResult<bool> extract_bool(PyObject* obj);
// Whether `obj` is a Python bool or a NumPy bool scalar: what extract_bool takes.
bool is_bool_like(PyObject* obj);

}  // namespace sarnel::glue

namespace sarnel::glue {

// An argument with a default: the default when it was not given, else its conversion, a failure
// naming the argument (see `argument`).
template <class T>
PyResult<T> argument_or(std::string_view name, PyObject* arg, T fallback, PyResult<T> (*extract)(PyObject*)) {
    if (!arg) return fallback;
    return argument(name, extract(arg));
}

// An argument whose default is None: none when it was not given or is None, else its conversion, a
// failure naming the argument.
template <class T>
PyResult<std::optional<T>> optional_argument(std::string_view name, PyObject* arg, PyResult<T> (*extract)(PyObject*)) {
    if (is_none(arg)) return std::optional<T>{};
    auto v = argument(name, extract(arg));
    if (!v) return error_of(v);
    return std::optional<T>(std::move(*v));
}

}  // namespace sarnel::glue
